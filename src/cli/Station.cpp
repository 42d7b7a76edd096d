/*
 * Runs one thread per port, each looping through four steps: probe until a unit answers, reserve a
 * place in the lot, program the unit, probe until it is gone. The threads share the counters, the
 * stop flag and UnitTimes under Lock, and sleep on Changed, which is notified when a stop is asked
 * for and when a run ends. Records are handed out under a mutex of their own. A stop lets the runs
 * under way finish; an interrupt also reaches them, through an atomic flag read at each tick. Run
 * joins the threads first and then turns the shared flags into the exit status.
 */
#include "cli/Station.h"

#include "cli/Args.h"
#include "cli/FlashMany.h"
#include "cli/PortProbe.h"
#include "cli/TerminalView.h"
#include "i18n/Messages.h"
#include "link/Probe.h"

#include <algorithm>
#include <thread>

namespace orn7::cli {

using Clock = std::chrono::steady_clock;
using i18n::Format;
using i18n::Tr;

namespace {

// What a probe's answer means for a station that waits for a unit to come or to go.
enum class Seen { Unit, Nothing, PortAbsent, PortUnusable };

// Sorts an answer by what the two waiting loops do with it. PortAbsent keeps AwaitUnit waiting but
// tells AwaitGone that the unit has left; PortUnusable ends AwaitUnit, while AwaitGone just starts
// its silent count again.
Seen Look(const ProbeResult& answer)
{
    if (FoundOrn7(answer))
        return Seen::Unit;
    if (answer.Answer != ProbeAnswer::CannotOpen)
        return Seen::Nothing;  // silence, or another kind of device, which the station leaves alone
    switch (answer.Open.Kind) {
    case OpenFailure::Busy:
    case OpenFailure::NoPermission:
    case OpenFailure::NotATerminal:
    case OpenFailure::BadSettings:
        return Seen::PortUnusable;
    case OpenFailure::NoSuchPort:
    case OpenFailure::IoError:  // an adapter on its way in or out
    case OpenFailure::Other:
    case OpenFailure::None:
        break;
    }
    return Seen::PortAbsent;
}

}  // namespace

// One unit's run, told on its port's row.
class Station::UnitRun final : public StagedRun {
public:
    UnitRun(Station& station, std::size_t row)
        : StagedRun(station.Ports[row]), Owner(station), Row(row),
          Driver(station.Container, station.Ports[row], *this, Checked(station.Options.Run))
    {
    }

    RunOutcome Go()
    {
        const RunOutcome outcome = Driver.Run();
        // Closes the span that StageEntered opened at the Port stage; Program copies these times
        // into the unit's record afterwards.
        Times.End();
        return outcome;
    }
    TWizard& Wizard() { return Driver.Wizard(); }
    const RunTimes& Timing() const { return Times; }

private:
    void ShowStage(RunStage stage) override
    {
        // Nobody sets switches or chooses a port here; the unit's end has a row of its own.
        if (stage != RunStage::Switches && stage != RunStage::Port && stage != RunStage::Done)
            Owner.Board.Stage(Row, StageText(stage));
    }

    void RecordsDone(const RecordProgress& done) override { Owner.Board.Records(Row, ProgressNow(done)); }

    bool Question(const std::string& text) override
    {
        // Nobody is asked: the answer is fixed by the options, and the row shows the question
        // together with the answer given.
        Owner.Board.Note(Row, OneLine(text) + " "
                                  + (Owner.Options.Yes ? Tr("--yes: Yes") : Tr("No: the station answers Yes only with --yes")));
        return Owner.Options.Yes;
    }

    void Tick() override
    {
        // Reads the atomic flag without Lock. Stopping is not looked at here, which is why a plain
        // Stop lets the run finish.
        if (Owner.Interrupting.load())
            return Driver.Interrupt();
        if (const std::string clearing = ClearingStatus(); !clearing.empty())
            Owner.Board.Stage(Row, clearing);
    }

    Station& Owner;
    const std::size_t Row;
    RunDriver Driver;
};

Station::Station(const TFirmWare& container, std::vector<std::string> ports, StationOptions options, DeviceBoard& board,
                 std::function<bool(const DeviceOutcome&)> record)
    : Container(container), Ports(std::move(ports)), Options(std::move(options)), Board(board), Record(std::move(record))
{
}

Station::~Station() = default;

int Station::Run()
{
    {
        std::vector<std::jthread> serving;
        // Each thread uses this object until it returns, so the inner scope must close, joining
        // them all, before the results are read.
        for (std::size_t row = 0; row < Ports.size(); ++row)
            serving.emplace_back([this, row] { Serve(row); });
    }  // joined
    std::lock_guard lock(Lock);
    // The order is a ranking: an interrupted run hides an unusable port, which hides failures. One
    // failed unit and one busy port give 4, not 1.
    if (Interrupted)
        return 130;
    if (PortUnusable)
        return 4;
    return Tally.Failed > 0 || RecordLost ? 1 : 0;
}

void Station::Stop()
{
    {
        std::lock_guard lock(Lock);
        // Set under Lock so that a thread which has just tested the flag, and is about to sleep on
        // Changed, cannot miss the notification.
        Stopping = true;
    }
    Changed.notify_all();
}

void Station::Interrupt()
{
    Interrupting = true;
    Stop();
}

StationTotals Station::Totals() const
{
    std::lock_guard lock(Lock);
    return Tally;
}

std::vector<StationTimes> Station::Times() const
{
    std::lock_guard lock(Lock);
    return UnitTimes;
}

// Counts programmed units alone in the hourly rate: 30 of them after 1800 s is 0.5 hours, so 60 an
// hour. Totals takes Lock itself, so the caller must not hold it.
std::string Station::TotalsLine() const
{
    const StationTotals totals = Totals();
    const double hours = SecondsSince(Started) / 3600;
    const double perHour = hours > 0 ? static_cast<double>(totals.Programmed) / hours : 0;
    return Format(Tr("programmed %llu, failed %llu, declined %llu; %.0f units an hour; %s since the start"),
                  static_cast<unsigned long long>(totals.Programmed), static_cast<unsigned long long>(totals.Failed),
                  static_cast<unsigned long long>(totals.Declined), perHour, Duration(SecondsSince(Started)).c_str());
}

bool Station::Pause(Clock::time_point until)
{
    std::unique_lock lock(Lock);
    // The wait gives the predicate's value: false when the time ran out, true when stopping. With
    // Stopping already set it returns without sleeping.
    return !Changed.wait_until(lock, until, [this] { return Stopping; });
}

void Station::Serve(std::size_t row)
{
    while (AwaitUnit(row)) {
        const auto answered = Clock::now();
        if (!TakePlace())
            break;
        const std::size_t unit = Program(row, answered);
        if (!AwaitGone(row))
            break;
        std::lock_guard lock(Lock);
        // Found again by index, not by a kept reference: another port's push_back may have moved
        // the vector's entries meanwhile. A unit not waited out keeps the empty time.
        UnitTimes[unit].SeenGone = Clock::now();
    }
}

bool Station::AwaitUnit(std::size_t row)
{
    Board.Stage(row, Tr("waiting for a unit"));
    for (;;) {
        {
            std::lock_guard lock(Lock);
            if (Stopping)
                return false;
        }
        // Taken before the probe, so the probe's own time counts towards the interval: with 500 ms
        // between looks and a probe of 200 ms, the pause is 300 ms.
        const auto next = Clock::now() + Options.ProbeEvery;
        const ProbeResult answer = ProbePort(Ports[row], Options.ProbeWait);
        switch (Look(answer)) {
        case Seen::Unit:
            return true;
        case Seen::PortUnusable: {
            Board.Outcome(row, Format(Tr("the port cannot be used: %s"), OneLine(AnswerText(answer)).c_str()));
            std::lock_guard lock(Lock);
            // Ends this port's thread alone. Stopping stays as it is, so the other ports go on,
            // and Run reports the port at the end.
            PortUnusable = true;
            return false;
        }
        case Seen::Nothing:
        case Seen::PortAbsent:  // an adapter not plugged in yet is waited for
            break;
        }
        if (!Pause(next))
            return false;
    }
}

bool Station::AwaitGone(std::size_t row)
{
    // Asked at once and again straight away: the unit's going is noticed within the few
    // silent answers that prove it, not some intervals later.
    int silent = 0;
    for (;;) {
        {
            std::lock_guard lock(Lock);
            if (Stopping)
                return false;
        }
        const ProbeResult answer = ProbePort(Ports[row], Options.ProbeWait);
        switch (Look(answer)) {
        case Seen::PortAbsent:
            return true;
        case Seen::Nothing:
            // The count is of answers in a row, since a unit seen again sets it back to 0. With 3
            // probes of 200 ms each, a silent port is taken as empty after about 0.6 s.
            if (++silent >= Options.SilentProbes)
                return true;
            break;
        case Seen::Unit:
        case Seen::PortUnusable:  // held for a moment by someone else: the unit is there still
            silent = 0;
            if (!Pause(Clock::now() + Options.ProbeEvery))
                return false;
            break;
        }
    }
}

// Keeps Programmed + Running from passing Count. With a lot of 10, 8 programmed and 2 running, a
// third port waits; if one run fails, 8 + 1 is below 10 and it goes ahead, and if both succeed,
// Stopping turns it away. The place is held until Program gives it back.
bool Station::TakePlace()
{
    std::unique_lock lock(Lock);
    // A run that fails gives its place back: wait for the runs under way before turning away.
    Changed.wait(lock, [this] { return Stopping || Options.Count == 0 || Tally.Programmed + Running < Options.Count; });
    if (Stopping)
        return false;
    ++Running;
    return true;
}

std::size_t Station::Program(std::size_t row, Clock::time_point answered)
{
    std::uint64_t sequence = 0;
    {
        std::lock_guard lock(Lock);
        // Numbered as the run starts, so failed, declined and interrupted units use up a number
        // too.
        sequence = ++Units;
    }
    const auto start = Clock::now();
    UnitRun run(*this, row);
    const RunOutcome outcome = run.Go();
    const auto end = Clock::now();

    DeviceOutcome unit = OutcomeOf(Ports[row], outcome, Container, run.Wizard(), 0, Options.Context);
    run.Timing().Fill(unit);
    unit.Sequence = sequence;
    const bool programmed = outcome.Programmed();
    const bool declined = outcome.Failure && outcome.Failure->Kind == FailureKind::Declined;
    // A failure's reason can be longer than a row: the row says what to do, and the reason
    // stays above the rows, numbered as in the report.
    if (programmed)
        Board.Outcome(row, Format(Tr("unit %llu done in %s: take it off"), static_cast<unsigned long long>(sequence),
                                  Duration(unit.Seconds).c_str()));
    else if (declined)
        Board.Outcome(row,
                      Format(Tr("unit %llu declined: %s Take the unit off."), static_cast<unsigned long long>(sequence),
                             OneLine(FailureText(outcome)).c_str()),
                      Format(Tr("unit %llu declined: take it off"), static_cast<unsigned long long>(sequence)));
    else
        Board.Outcome(row,
                      Format(Tr("unit %llu failed: %s Take the unit off."), static_cast<unsigned long long>(sequence),
                             OneLine(FailureText(outcome)).c_str()),
                      Format(Tr("unit %llu failed: take it off"), static_cast<unsigned long long>(sequence)));

    bool kept = false;
    {
        // Separate from Lock, so a slow Record holds up neither the probing ports nor Totals, and
        // Record may itself call Stop or Totals without a deadlock.
        std::lock_guard lock(RecordLock);
        kept = Record(unit);
    }
    std::size_t entry = 0;
    {
        std::lock_guard lock(Lock);
        // The place is given back and the success counted under one lock. Were they apart,
        // TakePlace could see a free place in between and let the lot run over.
        --Running;
        if (programmed)
            ++Tally.Programmed;
        else if (declined)
            ++Tally.Declined;
        else if (outcome.Failure->Kind == FailureKind::Interrupted)
            Interrupted = true;
        else
            ++Tally.Failed;
        RecordLost = RecordLost || !kept;
        // Ends every port's loop, this one's too: AwaitGone returns at once, so the lot's last
        // unit gets no SeenGone.
        if (!kept || (Options.Count > 0 && Tally.Programmed >= Options.Count))
            Stopping = true;
        entry = UnitTimes.size();
        UnitTimes.push_back({answered, start, end, {}});
    }
    // Wakes ports waiting in TakePlace for a place, and those in Pause if the station is now
    // stopping.
    Changed.notify_all();
    return entry;
}

}  // namespace orn7::cli
