// A run on a terminal: stage lines, a progress bar, questions on the terminal.
#pragma once

#include "cli/RunReport.h"
#include "cli/Terminal.h"
#include "wizard/RunDriver.h"

#include <chrono>
#include <cstdint>
#include <optional>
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

double SecondsSince(std::chrono::steady_clock::time_point start);

// A run's progress with its rate and time left, its records having begun at since.
Progress ProgressOf(const RecordProgress& done, std::chrono::steady_clock::time_point since);

// "record I of N (S of T bytes)": progress as a plain line, where no bar is drawn.
std::string RecordLine(const Progress& progress);

// The command line's runs: checked after the finish (RunOptions::Verify).
RunOptions Checked(RunOptions options = {});

// A stage as a line of the run says it (in Polish, the window's panel captions).
std::string StageText(RunStage stage);
// How a run that did not program its device ended: the failure, where it happened when the
// failure's own text does not say (the record the device was lost at), and, once the device
// may be left in its loader, that a new run programs it. A "\r" breaks it into lines.
std::string FailureText(const RunOutcome& outcome);

// What every command-line view of a run keeps, whatever shows it (one port's lines, a row
// of several): the stage, when the run, the clearing and the records began, and the run's
// times for its record. Each stage is kept first, then handed to ShowStage.
class StagedRun : public RunObserver {
protected:
    using Clock = std::chrono::steady_clock;
    explicit StagedRun(std::string port) : Port(std::move(port)) {}
    virtual void ShowStage(RunStage stage) = 0;
    // "Clearing the memory: 12 s" while the device clears its memory (the seconds show that
    // it goes on); empty in another stage.
    std::string ClearingStatus() const;
    // The records' progress, their rate counted from their start.
    Progress ProgressNow(const RecordProgress& done) const { return ProgressOf(done, ProgrammingSince); }

    const std::string Port;
    std::optional<RunStage> Stage;
    RunTimes Times;
    Clock::time_point RunSince;
    Clock::time_point ProgrammingSince;

private:
    void StageEntered(RunStage stage) final;
    Clock::time_point ClearingSince;
};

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
    void ShowProgress(const Progress& progress);
    void EndStatus();
    // A question was ended by Ctrl-C rather than answered.
    bool AskInterrupted() const { return Interrupted; }

private:
    Answer Policy;
    bool Interactive;
    term::StatusLine& Status;
    bool Interrupted = false;
};

}  // namespace orn7::cli
