#include "runs/UnitRun.h"

namespace orn7::runs {

namespace {

// Production runs ask the device again after the finish: a unit that does not come back as
// the firmware sent is a failed run.
RunOptions Checked(RunOptions options)
{
    options.Verify = true;
    return options;
}

}  // namespace

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Progress ProgressOf(const RecordProgress& done, std::chrono::steady_clock::time_point since)
{
    Progress progress;
    progress.Index = done.Index;
    progress.Count = done.Count;
    progress.Sent = done.Bytes;
    progress.Total = done.TotalBytes;
    const double elapsed = SecondsSince(since);
    progress.Rate = elapsed > 0 ? static_cast<double>(progress.Sent) / elapsed : 0;
    progress.LeftSeconds = progress.Rate > 0 ? static_cast<double>(progress.Total - progress.Sent) / progress.Rate : 0;
    return progress;
}

UnitRun::UnitRun(const TFirmWare& container, std::string port, RunView& view, UnitRunOptions options)
    : Container(container), Port(std::move(port)), View(view), Options(std::move(options)),
      Driver(container, Port, *this, Checked(Options.Run))
{
}

UnitRecord UnitRun::Go()
{
    Driver.Run();
    return Record();
}

UnitRecord UnitRun::Record() const
{
    UnitRecord record = RecordOf(Port, Result, Container, Options.Context);
    Times.Fill(record);
    return record;
}

void UnitRun::StageEntered(RunStage stage)
{
    Stage = stage;
    const auto now = Clock::now();
    if (stage == RunStage::Port) {
        RunSince = now;
        Times.Begin(Port);
    }
    if (stage == RunStage::Clearing)
        ClearingSince = now;
    if (stage == RunStage::Programming)
        ProgrammingSince = now;
    View.Stage(stage);
    if (stage == RunStage::Switches) {
        std::string why;
        if (!View.SwitchesSet(why))
            Driver.Interrupt(why);
    }
}

void UnitRun::RecordsDone(const RecordProgress& done)
{
    View.Records(ProgressOf(done, ProgrammingSince.value_or(Clock::now())));
}

bool UnitRun::Question(const std::string& text)
{
    const bool yes = View.Question(text, Options.Yes);
    // Asked on a terminal, the question may have been ended by Ctrl-C rather than answered.
    if (Interrupted())
        Driver.Interrupt();
    return yes;
}

void UnitRun::Tick()
{
    if (Interrupted())
        return Driver.Interrupt();
    if (Stage == RunStage::Clearing)
        View.Clearing(SecondsSince(ClearingSince));
}

void UnitRun::Finished(const RunOutcome& outcome)
{
    Times.End();
    Result = outcome;
    RunDurations took;
    took.Whole = SecondsSince(RunSince);
    if (ProgrammingSince)
        took.Records = SecondsSince(*ProgrammingSince);
    View.Ended(Record(), Result, took);
}

}  // namespace orn7::runs
