#include "cli/TerminalView.h"

#include "wizard/Texts.h"

#include <iostream>
#include <unistd.h>

namespace orn7::cli {

std::string Lines(const std::string& text)
{
    std::string out = text;
    for (auto& c : out)
        if (c == '\r')
            c = '\n';
    return out;
}

TerminalView::TerminalView(std::string port, Answer answer, bool interactive)
    : Port(std::move(port)), Policy(answer), Interactive(interactive)
{
}

void TerminalView::EndProgressLine()
{
    if (ProgressShown) {
        std::fputs("\n", stderr);
        ProgressShown = false;
    }
}

void TerminalView::ShowProgress(const std::string& line)
{
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    ProgressShown = true;
}

void TerminalView::Say(const std::string& text)
{
    EndProgressLine();
    std::fprintf(stderr, "%s\n", Lines(text).c_str());
    std::fflush(stderr);
}

void TerminalView::SetPanelColor(StepPanel panel, PanelColor color)
{
    if (color != PanelColor::Lime)
        return;
    switch (panel) {
    case StepPanel::FndORN:
        Say(texts::PanelFndORN);
        break;
    case StepPanel::ClrMemory:
        Say(texts::PanelClrMemory);
        break;
    case StepPanel::Prog:
        Say(texts::PanelProg);
        break;
    default:
        break;
    }
}

void TerminalView::SetPanelCaption(StepPanel panel, const std::string& caption)
{
    if (panel == StepPanel::KoniecProg && caption == texts::Success)
        Say(caption);
}

bool TerminalView::Ask(const std::string& text)
{
    Say(text);
    if (Policy == Answer::Yes) {
        Say("--yes: Tak");
        return true;
    }
    if (Policy == Answer::No || !Interactive) {
        Say("Nie (no terminal to ask on; --yes answers Tak)");
        return false;
    }
    std::fprintf(stderr, "[t/N] ");
    std::fflush(stderr);
    std::string reply;
    if (!std::getline(std::cin, reply))
        return false;
    return reply == "t" || reply == "T" || reply == "tak" || reply == "y" || reply == "yes";
}

void TerminalView::Tell(const std::string& text)
{
    Say(text);
}

}  // namespace orn7::cli
