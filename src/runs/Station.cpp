#include "runs/Station.h"

#include "i18n/Messages.h"
#include "runs/PortProbe.h"
#include "runs/System.h"
#include "wizard/Texts.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace orn7::runs {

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
    std::uint64_t Units = 0;                   // units numbered on this port
    // A place taken for a unit that another program's hold on the port kept from its run: the
    // next unit on the port takes it, and the port gives it back when it stops.
    std::optional<Place> Spare{};
};

// One unit's run, told on its port's row.
class Station::Unit final : public RunView {
public:
    Unit(Station& station, std::size_t row)
        : Owner(station), Row(row),
          Run(station.Container, station.Ports[row], *this,
              {station.Options.Run, station.Options.Yes, station.Options.Context,
               [&station] { return station.Interrupting.load(); }})
    {
    }
    UnitRecord Go() { return Run.Go(); }

private:
    void Stage(RunStage stage) override { Owner.View.Stage(Row, stage); }
    void Clearing(double seconds) override { Owner.View.Clearing(Row, seconds); }
    void Records(const Progress& progress) override { Owner.View.Records(Row, progress); }
    void Problem(const std::string& text) override { Owner.View.Problem(Row, text); }
    bool Question(const std::string& text, bool yes) override
    {
        Owner.View.Answered(Row, text, yes);
        return yes;
    }

    Station& Owner;
    const std::size_t Row;
    UnitRun Run;
};

Station::Station(const TFirmWare& container, std::vector<std::string> ports, StationOptions options, StationView& view,
                 Places& places, std::vector<RecordSink*> sinks)
    : Container(container), Ports(std::move(ports)), Options(std::move(options)), View(view), Lot(places),
      Sinks(std::move(sinks))
{
}

Station::~Station() = default;

ExitCode Station::Run()
{
    {
        std::vector<std::jthread> serving;
        serving.reserve(Ports.size());
        for (std::size_t row = 0; row < Ports.size(); ++row) {
            try {
                serving.emplace_back([this, row] { Serve(row); });
            } catch (const std::system_error& failure) {
                // Out of threads (a process limit): this port is not served, the others are.
                View.PortNotServed(row, failure.what());
                std::lock_guard lock(Lock);
                PortFailed = true;
            }
        }
    }  // joined
    std::lock_guard lock(Lock);
    if (Tally.Interrupted > 0)
        return ExitCode::Interrupted;
    if (Tally.Failed > 0 || RecordLost || PortFailed)
        return ExitCode::Failed;
    if (PlacesLost)
        return ExitCode::Ledger;
    if (Tally.Declined > 0)
        return ExitCode::Declined;
    if (PortUnusable)
        return ExitCode::Port;
    return ExitCode::Ok;
}

void Station::Stop()
{
    {
        std::lock_guard lock(Lock);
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

bool Station::Pause(Clock::time_point until)
{
    std::unique_lock lock(Lock);
    return !Changed.wait_until(lock, until, [this] { return Stopping; });
}

void Station::Serve(std::size_t row)
{
    Port port{.Row = row, .Name = Ports[row]};
    try {
        ServeUnits(port);
        if (port.Spare)
            Lot.GiveBack(*port.Spare);
    } catch (const std::system_error& failure) {
        // A run's own threads are the run's business; what is left here is the station's
        // (a thread or a lock the system refused): the port is given up, said, and counted.
        View.PortNotServed(row, failure.what());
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
            const auto place = TakePlace(port);
            if (!place)
                return;
            const auto run = Program(port, *place, answered);
            if (!run) {
                // The port was taken between the look and the run: the unit is untouched, and is
                // looked for again with its place.
                port.Spare = place;
                continue;
            }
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
    View.State(row, PortState::WaitingForAUnit, {});
    for (;;) {
        // A lot that other stations filled meanwhile takes no more units here either.
        if (Lot.Full())
            Stop();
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
        case Seen::Held:
            // A moment's holder (a probe, a modem manager looking at a new adapter) is waited
            // out; one that held the port before the station began, or holds it on, is not
            // going to let go.
            if (!port.HeldSince)
                port.HeldSince = now;
            if (!first && now - *port.HeldSince < Options.HeldAtMost) {
                View.State(row, PortState::Held, PortHolder(port.Name));
                break;
            }
            [[fallthrough]];
        case Seen::PortUnusable: {
            View.PortUnusable(row, texts::OneLine(AnswerText(unit)));
            std::lock_guard lock(Lock);
            PortUnusable = true;
            return false;
        }
        case Seen::PortAbsent:
            View.State(row, PortState::NoSuchPort, {});
            break;
        case Seen::Nothing:
            View.State(row, PortState::WaitingForAUnit, {});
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
                View.State(port.Row, PortState::StillTheUnitJustProgrammed, {});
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
    View.AdapterChanged(port.Row, now.Serial, port.Adapter->Serial);
    std::lock_guard lock(Lock);
    PortUnusable = true;
    return false;
}

PlaceFor Station::NextUnit(const Port& port) const
{
    return {port.Row, port.Name, port.Units + 1, Units + 1};
}

std::optional<Place> Station::TakePlace(Port& port)
{
    if (port.Spare)
        return std::exchange(port.Spare, std::nullopt);
    const std::size_t row = port.Row;
    std::optional<PortState> told;
    std::string toldAway;
    for (;;) {
        if (IsStopping())
            return std::nullopt;
        Place place;
        std::string why;
        Places::Answer answer;
        {
            std::lock_guard numbering(PlaceLock);
            answer = Lot.Take(NextUnit(port), place, why);
            if (answer == Places::Answer::Taken) {
                ++Units;
                ++port.Units;
            }
        }
        switch (answer) {
        case Places::Answer::Taken:
            return place;
        case Places::Answer::Full:
            Stop();
            return std::nullopt;
        case Places::Answer::NoneFree:
            // A run that fails gives its place back: wait for the runs under way before
            // turning away. A place another station gives back is found at the next look.
            if (told != PortState::WaitingForAPlace)
                View.State(row, PortState::WaitingForAPlace, {});
            told = PortState::WaitingForAPlace;
            break;
        case Places::Answer::Away:
            // No unit is started without its place: the unit waits on its port until the
            // places can be reached again.
            if (told != PortState::PlacesAway || why != toldAway)
                View.State(row, PortState::PlacesAway, why);
            told = PortState::PlacesAway;
            toldAway = why;
            break;
        case Places::Answer::Refused: {
            View.PlacesRefused(row, why);
            {
                std::lock_guard lock(Lock);
                PlacesLost = true;
            }
            Stop();
            return std::nullopt;
        }
        }
        // Woken when a run under way ends here, or when the station stops.
        std::unique_lock lock(Lock);
        if (!Stopping)
            Changed.wait_for(lock, Options.ProbeEvery);
    }
}

std::size_t Station::RecordWrongDevice(Port& port, const ProbeResult& answer, Clock::time_point answered)
{
    const std::string why = Format(Tr(texts::WrongDevice), answer.Version / 100, answer.Version % 100);
    UnitRecord record = RecordOf(port.Name, Outcome::WrongDevice, texts::OneLine(why), &Container, Options.Context);
    record.VersionBefore = answer.VersionText;
    {
        // Numbered as a unit of its port, though it takes no place.
        std::lock_guard numbering(PlaceLock);
        const PlaceFor numbers = NextUnit(port);
        record.Sequence = numbers.Sequence;
        record.PortUnit = numbers.PortUnit;
        ++Units;
        ++port.Units;
    }
    RunTimes times;
    times.Begin(port.Name);
    times.End();
    times.Fill(record);
    return Settle(port, record, std::nullopt, {answered, answered, answered, {}});
}

std::optional<std::size_t> Station::Program(Port& port, const Place& place, Clock::time_point answered)
{
    const auto start = Clock::now();
    UnitRecord record = Unit(*this, port.Row).Go();
    const auto end = Clock::now();
    // Another program took the port after the look that found the unit: nothing reached
    // the unit, which is looked for again as if it had just come.
    if (record.Kind == Outcome::PortUnavailable)
        return std::nullopt;
    record.Sequence = place.For.Sequence;
    record.PortUnit = place.For.PortUnit;
    return Settle(port, record, place, {answered, start, end, {}});
}

std::size_t Station::Settle(Port& port, UnitRecord& record, const std::optional<Place>& place,
                            const StationTimes& times)
{
    const std::size_t row = port.Row;
    std::optional<std::string> lost;
    if (place)
        lost = Lot.Settle(*place, record);
    View.Ended(row, record);
    {
        std::lock_guard lock(RecordLock);
        for (RecordSink* sink : Sinks) {
            if (auto error = sink->Keep(record); error && !lost)
                lost = std::move(error);
        }
    }
    if (lost)
        View.RecordNotKept(row, *lost);
    std::size_t entry = 0;
    {
        std::lock_guard lock(Lock);
        switch (RowOf(record.Kind).Counted) {
        case Tally::Programmed:
            ++Tally.Programmed;
            break;
        case Tally::Declined:
            ++Tally.Declined;
            break;
        case Tally::Interrupted:
            ++Tally.Interrupted;
            break;
        case Tally::Failed:
            ++Tally.Failed;
            break;
        }
        RecordLost = RecordLost || lost.has_value();
        if (lost || Lot.Full())
            Stopping = true;
        entry = UnitTimes.size();
        UnitTimes.push_back(times);
        UnitTimes.back().Programmed = record.Programmed();
    }
    Changed.notify_all();
    return entry;
}

}  // namespace orn7::runs
