// One unit's run as every production front end runs it: the run driver of the wizard, checked
// after the finish, its stages timed, its version question answered by the --yes policy or by
// whoever the view asks, an interrupt looked for at every tick, and its record made at the end.
// What it shows goes to a RunView; the front end only draws.
#pragma once

#include "runs/UnitRecord.h"
#include "wizard/RunDriver.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orn7::runs {

// What the records' progress bar shows.
struct Progress {
    std::int32_t Index = 0;  // records acknowledged
    std::int32_t Count = 0;
    std::uint64_t Sent = 0;  // payload bytes acknowledged
    std::uint64_t Total = 0;
    double Rate = 0;         // payload bytes a second, 0 while unknown
    double LeftSeconds = 0;
};

double SecondsSince(std::chrono::steady_clock::time_point start);

// A run's progress with its rate and time left, its records having begun at since.
Progress ProgressOf(const RecordProgress& done, std::chrono::steady_clock::time_point since);

// How long a run took: from its port stage, and from its first record (none when the records
// never began).
struct RunDurations {
    double Whole = 0;
    std::optional<double> Records{};
};

// What one run shows while it goes. Every call comes on the run's thread.
class RunView {
public:
    virtual ~RunView() = default;
    virtual void Stage(RunStage) {}
    // Every tick while the device clears its memory: the seconds show that it goes on.
    virtual void Clearing(double /*seconds*/) {}
    virtual void Records(const Progress&) {}
    // At the switch step, where a person may have to set them: false stops the run there,
    // why saying why (empty: as an interrupt says it).
    virtual bool SwitchesSet(std::string& /*why*/) { return true; }
    // The version question (a "\r" breaks its text); yes is the --yes policy's answer. The
    // answer is the view's: it tells the policy's, or asks a person where there is one.
    virtual bool Question(const std::string& /*text*/, bool yes) { return yes; }
    virtual void Ended(const UnitRecord&, const RunOutcome&, const RunDurations&) {}
    // What went wrong beside the run (a port event's handler that failed), in words; it may
    // come from the port's event thread.
    virtual void Problem(const std::string&) {}
};

struct UnitRunOptions {
    RunOptions Run;       // checked after the finish, whatever it says
    bool Yes = false;     // --yes: the version question is answered Yes
    RecordContext Context;
    // Looked at every tick: true interrupts the run.
    std::function<bool()> Interrupted;
};

class UnitRun final : private RunObserver {
public:
    UnitRun(const TFirmWare& container, std::string port, RunView& view, UnitRunOptions options);
    UnitRun(const UnitRun&) = delete;
    UnitRun& operator=(const UnitRun&) = delete;

    // Before Go: the link's log, its key source.
    TWizard& Wizard() { return Driver.Wizard(); }
    // From any thread: the run ends as interrupted (why replaces the text that says how far it
    // got).
    void Interrupt(std::string why = {}) { Driver.Interrupt(std::move(why)); }

    // The whole run on the calling thread, then its record (numbered 0: the caller numbers
    // its units).
    UnitRecord Go();
    const RunOutcome& Outcome() const { return Result; }

private:
    using Clock = std::chrono::steady_clock;
    void StageEntered(RunStage stage) override;
    void RecordsDone(const RecordProgress& done) override;
    bool Question(const std::string& text) override;
    void Tick() override;
    void Finished(const RunOutcome& outcome) override;
    void Problem(const std::string& text) override { View.Problem(text); }
    bool Interrupted() const { return Options.Interrupted && Options.Interrupted(); }
    UnitRecord Record() const;

    const TFirmWare& Container;
    const std::string Port;
    RunView& View;
    const UnitRunOptions Options;
    RunDriver Driver;
    // On the run's thread.
    std::optional<RunStage> Stage;
    RunTimes Times;
    Clock::time_point RunSince = Clock::now();
    Clock::time_point ClearingSince{};
    std::optional<Clock::time_point> ProgrammingSince;
    RunOutcome Result;
};

}  // namespace orn7::runs
