// The wizard's view on a terminal: stage lines, a progress bar, questions on the terminal.
#pragma once

#include "wizard/View.h"

#include <cstdio>
#include <optional>
#include <string>

namespace orn7::cli {

enum class Answer { Yes, AskTerminal, No };

class TerminalView final : public WizardView {
public:
    TerminalView(std::string port, Answer answer, bool interactive);

    void SetPanelColor(StepPanel panel, PanelColor color) override;
    void SetPanelCaption(StepPanel panel, const std::string& caption) override;
    void SetNextEnabled(bool) override {}
    void SetAbortEnabled(bool) override {}
    void SetPortSelectorEnabled(bool) override {}
    std::string PortSelectorText() const override { return Port; }
    void SetPortSelectorText(const std::string&) override {}
    void SetPortItems(const std::vector<SerialPortInfo>&) override {}
    void SetProgressVisible(bool) override {}
    void SetProgressRange(int) override {}
    void SetProgressPosition(int) override {}
    bool Ask(const std::string& text) override;
    void Tell(const std::string& text) override;

    // Clears a progress line before other output.
    void EndProgressLine();
    void ShowProgress(const std::string& line);
    // Prints a line of the run (stage, notice) on stderr.
    void Say(const std::string& text);

private:
    std::string Port;
    Answer Policy;
    bool Interactive;
    bool ProgressShown = false;
};

// "\r" in the system's texts breaks a line.
std::string Lines(const std::string& text);

}  // namespace orn7::cli
