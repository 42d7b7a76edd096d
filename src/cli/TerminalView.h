// The wizard's view on a terminal: stage lines, a progress bar, questions on the terminal.
#pragma once

#include "cli/Terminal.h"
#include "wizard/View.h"

#include <cstdint>
#include <string>

namespace orn7::cli {

enum class Answer { Yes, AskTerminal };

// What the progress bar shows.
struct Progress {
    std::int32_t Index = 0;  // records acknowledged
    std::int32_t Count = 0;
    std::uint64_t Sent = 0;  // payload bytes acknowledged
    std::uint64_t Total = 0;
    double Rate = 0;         // payload bytes a second, 0 while unknown
    double LeftSeconds = 0;
};

// The progress bar in at most width characters: the bar and "record I of N" first, then
// the time left, the bytes and the rate as far as they fit, the bar between 10 and 30
// characters wide; without room for a bar of 10, the texts alone.
std::string ProgressLine(const Progress& progress, std::size_t width);

// Minutes and seconds, "1:05".
std::string Duration(double seconds);

class TerminalView final : public WizardView {
public:
    TerminalView(std::string port, Answer answer, bool interactive, term::StatusLine& status);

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
    // The wizard's plain messages are its errors: an error line each.
    void Tell(const std::string& text) override;

    // A line of the run (stage, notice) on standard error; it ends the status line.
    void Say(const std::string& text);
    // An error line ("orn7: ...") on standard error.
    void Fail(const std::string& text);
    // The status line on a terminal (nothing elsewhere): a text, or the progress bar.
    void ShowStatus(const std::string& text);
    void ShowProgress(const Progress& progress);
    void EndStatus();
    // A question was ended by Ctrl-C rather than answered.
    bool AskInterrupted() const { return Interrupted; }

private:
    std::string Port;
    Answer Policy;
    bool Interactive;
    term::StatusLine& Status;
    bool Interrupted = false;
};

}  // namespace orn7::cli
