#include "cli/TerminalView.h"

#include "cli/Args.h"
#include "cli/RunTexts.h"
#include "i18n/Messages.h"
#include "i18n/Printable.h"

#include <algorithm>
#include <cstdio>

namespace orn7::cli {
namespace {

using i18n::Tr;

// text for a person at the terminal: its lines ("\r" breaks one) each broken between words to
// the terminal's width (0: not a terminal, left whole), the lines after the first of each
// indented, and shown without a control character the terminal would act on.
std::string ForTheTerminal(const std::string& text, int columns, std::size_t indent)
{
    const std::size_t width = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    std::string out;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\r', at), text.size());
        for (const auto& line : term::Wrap(i18n::Printable(text.substr(at, end - at)), width, indent))
            out += (out.empty() ? "" : "\n") + line;
        at = end + 1;
    }
    return out;
}

}  // namespace

TerminalView::TerminalView(Answer answer, bool interactive, term::StatusLine& status)
    : Policy(answer), Interactive(interactive), Status(status)
{
}

void TerminalView::Say(const std::string& text)
{
    Status.Clear();
    Status.Print(stderr, ForTheTerminal(text, Status.Width(), 2));
}

void TerminalView::Fail(const std::string& text)
{
    Status.Clear();
    Status.Print(stderr, ForTheTerminal(ErrorLine(text), Status.Width(), 6));
}

void TerminalView::ShowStatus(const std::string& text)
{
    Status.Show(text);
}

void TerminalView::ShowProgress(const runs::Progress& progress)
{
    // The width is asked at every redraw: the terminal may be resized during a run.
    const int columns = Status.Width();
    Status.Show(ProgressLine(progress, columns > 1 ? static_cast<std::size_t>(columns - 1) : 79));
}

void TerminalView::EndStatus()
{
    Status.Clear();
}

bool TerminalView::Ask(const std::string& text)
{
    Say(text);
    if (Policy == Answer::Yes) {
        Say(Tr("--yes: Yes"));
        return true;
    }
    if (!Interactive) {
        Say(Tr("No (no terminal to ask on; --yes answers Yes)"));
        return false;
    }
    std::fputs(Tr("[y/N] "), stderr);
    std::fflush(stderr);
    std::string reply;
    switch (term::ReadLine(reply)) {
    case term::Reply::Interrupted:
        std::fputs("\n", stderr);
        return false;
    case term::Reply::EndOfInput:
        std::fputs("\n", stderr);
        return false;
    case term::Reply::Line:
        break;
    }
    // Either language's yes: the answer of a person who switched languages is still clear.
    return reply == "t" || reply == "T" || reply == "tak" || reply == "y" || reply == "Y" || reply == "yes";
}

}  // namespace orn7::cli
