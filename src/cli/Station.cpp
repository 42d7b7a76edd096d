#include "cli/Station.h"

#include "cli/Args.h"
#include "cli/FlashMany.h"
#include "cli/PortProbe.h"
#include "cli/System.h"
#include "cli/TerminalView.h"
#include "i18n/Messages.h"
#include "wizard/Texts.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace orn7::cli {

using Clock = std::chrono::steady_clock;
using i18n::Format;
using i18n::Tr;

namespace {

// What a probe's answer means for a station that waits for a unit to come or to go.
enum class Seen {
    Unit,          // an ORN-7, in its application or its loader
    OtherDevice,   // a device of another kind answered
    Nothing,       // the port is there, nobody answers
    PortAbsent,    // no such port (yet): an adapter not plugged in, or on its way in or out
    Held,          // another program has the port open
    PortUnusable,  // waiting does not cure it: no permission, no serial port
};

Seen Look(const ProbeResult& answer)
{
    if (FoundOrn7(answer))
        return Seen::Unit;
    if (answer.Answer == ProbeAnswer::OtherDevice)
        return Seen::OtherDevice;
    if (answer.Answer != ProbeAnswer::CannotOpen)
        return Seen::Nothing;
    switch (answer.Open.Kind) {
    case OpenFailure::Busy:
        return Seen::Held;
    case OpenFailure::NoPermission:
    case OpenFailure::NotATerminal:
    case OpenFailure::BadSettings:
        return Seen::PortUnusable;
    case OpenFailure::NoSuchPort:
    case OpenFailure::IoError:
    case OpenFailure::Other:
    case OpenFailure::None:
        break;
    }
    return Seen::PortAbsent;
}

// How long a port that is absent is left before it is asked again: it answers at once, and
// asking it as fast as that would keep a core busy for nothing.
constexpr std::chrono::milliseconds AbsentPortPause{100};

}  // namespace

// What the station keeps of one port between its units.
struct Station::Port {
    std::size_t Row = 0;
    std::string Name;
    bool Looked = false;  // the port has been asked at least once
    std::optional<Clock::time_point> HeldSince{};
    std::optional<AdapterIdentity> Adapter{};  // at the port's first unit, where the system tells it
};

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
        serving.reserve(Ports.size());
        for (std::size_t row = 0; row < Ports.size(); ++row) {
            try {
                serving.emplace_back([this, row] { Serve(row); });
            } catch (const std::system_error& failure) {
                // Out of threads (a process limit): this port is not served, the others are.
                Board.Outcome(row, Format(Tr("this port cannot be served: %s"), failure.what()));
                std::lock_guard lock(Lock);
                PortFailed = true;
            }
        }
    }  // joined
    std::lock_guard lock(Lock);
    if (Tally.Interrupted > 0)
        return 130;
    if (Tally.Failed > 0 || RecordLost || PortFailed)
        return 1;
    if (Tally.Declined > 0)
        return 5;
    if (PortUnusable)
        return 4;
    return 0;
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

bool Station::IsStopping() const
{
    std::lock_guard lock(Lock);
    return Stopping;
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

std::string Station::TotalsLine() const
{
    const StationTotals totals = Totals();
    const double hours = SecondsSince(Started) / 3600;
    const double perHour = hours > 0 ? static_cast<double>(totals.Programmed) / hours : 0;
    std::string line = Format(Tr("programmed %llu, failed %llu, declined %llu"),
                              static_cast<unsigned long long>(totals.Programmed),
                              static_cast<unsigned long long>(totals.Failed),
                              static_cast<unsigned long long>(totals.Declined));
    // Only once there are any: a unit cut short by the operator is neither failed nor done.
    if (totals.Interrupted > 0)
        line += Format(Tr(", interrupted %llu"), static_cast<unsigned long long>(totals.Interrupted));
    return line + Format(Tr("; %.0f units an hour; %s since the start"), perHour, Duration(SecondsSince(Started)).c_str());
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
    Port port{.Row = row, .Name = Ports[row]};
    try {
        ServeUnits(port);
    } catch (const std::system_error& failure) {
        // A run's own threads are the run's business; what is left here is the station's
        // (a thread or a lock the system refused): the port is given up, said, and counted.
        Board.Outcome(row, Format(Tr("this port cannot be served: %s"), failure.what()));
        std::lock_guard lock(Lock);
        PortFailed = true;
    }
}

void Station::ServeUnits(Port& port)
{
    ProbeResult unit;
    bool present = false;  // a unit that answered while the last one was waited out
    for (;;) {
        if (!present && !AwaitUnit(port, unit))
            return;
        present = false;
        const auto answered = Clock::now();
        if (!SameAdapter(port))
            return;
        bool programmed = false;
        std::size_t entry = 0;
        if (Look(unit) == Seen::OtherDevice) {
            entry = RecordWrongDevice(port, unit, answered);
        } else {
            if (!TakePlace(port.Row))
                return;
            const auto run = Program(port, answered);
            if (!run)
                continue;  // the port was taken between the look and the run: the unit is untouched
            entry = *run;
            std::lock_guard lock(Lock);
            programmed = UnitTimes[entry].Programmed;
        }
        const Left left = AwaitGone(port, programmed, unit);
        if (left == Left::Stopping)
            return;
        std::lock_guard lock(Lock);
        UnitTimes[entry].SeenGone = Clock::now();
        present = left == Left::Replaced;
    }
}

bool Station::AwaitUnit(Port& port, ProbeResult& unit)
{
    const std::size_t row = port.Row;
    Board.Stage(row, Tr("waiting for a unit"));
    for (;;) {
        if (IsStopping())
            return false;
        const auto now = Clock::now();
        const auto next = now + Options.ProbeEvery;
        const bool first = !std::exchange(port.Looked, true);
        unit = ProbePort(port.Name, Options.ProbeWait);
        const Seen seen = Look(unit);
        if (seen != Seen::Held)
            port.HeldSince.reset();
        switch (seen) {
        case Seen::Unit:
        case Seen::OtherDevice:
            return true;
        case Seen::Held: {
            // A moment's holder (a probe, a modem manager looking at a new adapter) is waited
            // out; one that held the port before the station began, or holds it on, is not
            // going to let go.
            if (!port.HeldSince)
                port.HeldSince = now;
            if (!first && now - *port.HeldSince < Options.HeldAtMost) {
                const std::string holder = PortHolder(port.Name);
                Board.Stage(row, holder.empty() ? std::string(Tr("held by another program: waiting for it"))
                                                : Format(Tr("held by %s: waiting for it"), holder.c_str()));
                break;
            }
            [[fallthrough]];
        }
        case Seen::PortUnusable: {
            Board.Outcome(row, Format(Tr("the port cannot be used: %s"), OneLine(AnswerText(unit)).c_str()));
            std::lock_guard lock(Lock);
            PortUnusable = true;
            return false;
        }
        case Seen::PortAbsent:
            Board.Stage(row, Tr("no such port: waiting for it"));
            break;
        case Seen::Nothing:
            Board.Stage(row, Tr("waiting for a unit"));
            break;
        }
        if (!Pause(next))
            return false;
    }
}

Station::Left Station::AwaitGone(Port& port, bool programmed, ProbeResult& next)
{
    // A unit is gone once nothing of it has been seen for the gone time: asked at once and
    // again straight away, so that it is let go of soon after that time, not some intervals
    // later.
    const int version = VersionNumber(Container.Header().Version);
    auto lastSeen = Clock::now();
    bool missed = false;  // it has been away since it last answered
    for (;;) {
        if (IsStopping())
            return Left::Stopping;
        const ProbeResult answer = ProbePort(port.Name, Options.ProbeWait);
        const auto now = Clock::now();
        switch (Look(answer)) {
        case Seen::Unit:
        case Seen::OtherDevice:
            // Back after a moment away: a unit that reports the firmware just programmed is
            // most likely the same one (its adapter or its cable came back), and is left alone
            // until it has been away for the gone time; one that reports another version cannot
            // be it, and is the next unit.
            if (missed && programmed) {
                if (answer.Answer == ProbeAnswer::Orn7 && answer.Version != version) {
                    next = answer;
                    return Left::Replaced;
                }
                Board.Stage(port.Row, Tr("still the unit just programmed? take it off"));
            }
            missed = false;
            lastSeen = now;
            if (!Pause(now + Options.ProbeEvery))
                return Left::Stopping;
            break;
        case Seen::Held:  // held for a moment by someone else: the unit may be there still
            lastSeen = now;
            if (!Pause(now + Options.ProbeEvery))
                return Left::Stopping;
            break;
        case Seen::Nothing:
        case Seen::PortAbsent:
        case Seen::PortUnusable:
            missed = true;
            if (now - lastSeen >= Options.GoneAfter)
                return Left::Gone;
            if (answer.Answer == ProbeAnswer::CannotOpen && !Pause(now + AbsentPortPause))
                return Left::Stopping;
            break;
        }
    }
}

bool Station::SameAdapter(Port& port)
{
    const AdapterIdentity now = Options.Identify(port.Name);
    if (now.Serial.empty())
        return true;  // the system does not tell one adapter from another here
    if (!port.Adapter) {
        port.Adapter = now;
        return true;
    }
    if (now.Serial == port.Adapter->Serial && now.Vendor == port.Adapter->Vendor && now.Product == port.Adapter->Product)
        return true;
    Board.Outcome(port.Row, Format(Tr("another adapter (serial number %s, not %s) now has the name %s: this port stops"),
                                   now.Serial.c_str(), port.Adapter->Serial.c_str(), port.Name.c_str()));
    std::lock_guard lock(Lock);
    PortUnusable = true;
    return false;
}

bool Station::TakePlace(std::size_t row)
{
    std::unique_lock lock(Lock);
    const auto free = [this] { return Options.Count == 0 || Tally.Programmed + Running < Options.Count; };
    // A run that fails gives its place back: wait for the runs under way before turning away.
    if (!free() && !Stopping) {
        lock.unlock();
        Board.Stage(row, Tr("waiting for a place in the lot (the runs under way may leave one)"));
        lock.lock();
    }
    Changed.wait(lock, [&] { return Stopping || free(); });
    if (Stopping)
        return false;
    ++Running;
    return true;
}

std::size_t Station::RecordWrongDevice(Port& port, const ProbeResult& answer, Clock::time_point answered)
{
    const std::string why = Format(Tr(texts::WrongDevice), answer.Version / 100, answer.Version % 100);
    RunOutcome outcome{.Failure = RunFailure{FailureKind::WrongDevice, why}, .DeviceVersion = answer.VersionText};
    DeviceOutcome unit = OutcomeOf(port.Name, outcome, Container, Options.Context);
    RunTimes times;
    times.Begin(port.Name);
    times.End();
    times.Fill(unit);
    Board.Outcome(port.Row, Format(Tr("a device of another kind: %s Take it off."), OneLine(why).c_str()),
                  Tr("a device of another kind: take it off"));
    return Settle(port, unit, false, {answered, answered, answered, {}});
}

std::optional<std::size_t> Station::Program(Port& port, Clock::time_point answered)
{
    const std::size_t row = port.Row;
    const auto start = Clock::now();
    UnitRun run(*this, row);
    const RunOutcome outcome = run.Go();
    const auto end = Clock::now();
    // Another program took the port after the look that found the unit: nothing reached
    // the unit, which is looked for again as if it had just come (the place goes back).
    if (outcome.Failure && outcome.Failure->Kind == FailureKind::PortUnavailable) {
        {
            std::lock_guard lock(Lock);
            --Running;
        }
        Changed.notify_all();
        return std::nullopt;
    }

    DeviceOutcome unit = OutcomeOf(Ports[row], outcome, Container, run.Wizard(), 0, Options.Context);
    run.Timing().Fill(unit);
    return Settle(port, unit, true, {answered, start, end, {}});
}

std::size_t Station::Settle(Port& port, DeviceOutcome& unit, bool ranAUnit, const StationTimes& times)
{
    const std::size_t row = port.Row;
    {
        std::lock_guard lock(Lock);
        unit.Sequence = ++Units;
    }
    const auto sequence = static_cast<unsigned long long>(unit.Sequence);
    const bool programmed = unit.ExitCode == 0;
    const bool declined = unit.ExitCode == 5;
    const bool interrupted = unit.ExitCode == 130;
    // A failure's reason can be longer than a row: the row says what to do, and the reason
    // stays above the rows, numbered as in the report.
    if (programmed)
        Board.Outcome(row, Format(Tr("unit %llu done in %s: take it off"), sequence, Duration(unit.Seconds).c_str()));
    else if (declined && ranAUnit)
        Board.Outcome(row, Format(Tr("unit %llu declined: %s Take the unit off."), sequence, unit.Failure.c_str()),
                      Format(Tr("unit %llu declined: take it off"), sequence));
    else if (ranAUnit)
        Board.Outcome(row, Format(Tr("unit %llu failed: %s Take the unit off."), sequence, unit.Failure.c_str()),
                      Format(Tr("unit %llu failed: take it off"), sequence));

    bool kept = false;
    {
        std::lock_guard lock(RecordLock);
        kept = Record(unit);
    }
    std::size_t entry = 0;
    {
        std::lock_guard lock(Lock);
        if (ranAUnit)
            --Running;
        if (programmed)
            ++Tally.Programmed;
        else if (declined)
            ++Tally.Declined;
        else if (interrupted)
            ++Tally.Interrupted;
        else
            ++Tally.Failed;
        RecordLost = RecordLost || !kept;
        if (!kept || (Options.Count > 0 && Tally.Programmed >= Options.Count))
            Stopping = true;
        entry = UnitTimes.size();
        UnitTimes.push_back(times);
        UnitTimes.back().Programmed = programmed;
    }
    Changed.notify_all();
    return entry;
}

}  // namespace orn7::cli
