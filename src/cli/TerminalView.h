// One run on a terminal (orn7 flash with one port): stage lines, a status line with the
// progress bar, the version question asked on the terminal.
#pragma once

#include "cli/Terminal.h"
#include "runs/UnitRun.h"

#include <string>

namespace orn7::cli {

enum class Answer { Yes, AskTerminal };

class TerminalView {
public:
    TerminalView(Answer answer, bool interactive, term::StatusLine& status);

    // The version question: --yes answers Yes, a terminal asks, anything else answers No.
    bool Ask(const std::string& text);

    // A line of the run (stage, notice) on standard error; it ends the status line.
    void Say(const std::string& text);
    // An error line ("orn7: ...") on standard error.
    void Fail(const std::string& text);
    // The status line on a terminal (nothing elsewhere): a text, or the progress bar.
    void ShowStatus(const std::string& text);
    void ShowProgress(const runs::Progress& progress);
    void EndStatus();

private:
    Answer Policy;
    bool Interactive;
    term::StatusLine& Status;
};

}  // namespace orn7::cli
