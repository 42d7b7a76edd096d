// A production line's station: on each port, at the same time as the others, wait for a
// unit, program it (checked after the finish), wait until that unit is gone, and again, until
// no place is left or the operator stops it. Every unit leaves one record.
#pragma once

#include "firmware/Firmware.h"
#include "link/Probe.h"
#include "runs/Places.h"
#include "runs/Sinks.h"
#include "runs/UnitsView.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orn7::runs {

// What a port is at between its units.
enum class PortState {
    WaitingForAUnit,
    NoSuchPort,                  // an adapter not plugged in yet, or on its way in or out
    Held,                        // another program has the port open for a moment
    WaitingForAPlace,            // every place left is held by a run under way
    StillTheUnitJustProgrammed,  // back after a moment away, with the firmware just programmed
    PlacesAway,                  // the lot's ledger cannot be reached: no unit is started
};

class StationView : public UnitsView {
public:
    // detail: who holds the port, for Held (empty when the system does not say); why the
    // places cannot be reached, for PlacesAway.
    virtual void State(std::size_t row, PortState state, const std::string& detail) = 0;
    // The row stops: its port cannot be used (why: the answer's text), has no thread of its
    // own, or is another adapter's now (its serial number, the one before, the port's name).
    virtual void PortUnusable(std::size_t row, const std::string& why) = 0;
    virtual void PortNotServed(std::size_t row, const std::string& why) = 0;
    virtual void AdapterChanged(std::size_t row, const std::string& serial, const std::string& before) = 0;
    // The places refuse the station (why: their reason): it stops.
    virtual void PlacesRefused(std::size_t row, const std::string& why) = 0;
    // A unit's record could not be kept (why: the sink's or the places' reason): the station
    // stops.
    virtual void RecordNotKept(std::size_t row, const std::string& why) = 0;
};

struct StationOptions {
    bool Yes = false;       // answer Yes to the version question; otherwise a differing unit is declined
    RunOptions Run;         // each unit's run (checked after the finish)
    RecordContext Context;  // what every unit's record shares
    // How often a port is asked whether a unit is there, or still there: only the
    // identification request is sent, and the answer is waited for ProbeWait.
    std::chrono::milliseconds ProbeEvery{500};
    std::chrono::milliseconds ProbeWait{200};
    // A unit is gone once its port has been absent, or the unit silent, this long since it
    // last answered: a USB adapter that re-enumerates after a hub reset or an electrostatic
    // discharge is away for up to a second or so, and must not make its unit a new one.
    std::chrono::milliseconds GoneAfter{2000};
    // A port that another program holds while a unit is awaited is waited for this long (a
    // probe by ModemManager, brltty or a second `orn7 ports --probe`), then given up.
    std::chrono::milliseconds HeldAtMost{std::chrono::minutes(1)};
    // The adapter behind a port, to notice another one taking the port's name over.
    std::function<AdapterIdentity(const std::string&)> Identify = IdentifyAdapter;
};

struct StationTotals {
    std::uint64_t Programmed = 0;
    std::uint64_t Failed = 0;
    std::uint64_t Declined = 0;     // declined, or a device of another kind
    std::uint64_t Interrupted = 0;  // cut short by the operator, maybe left in the loader
};

// When the station saw each unit: its first answer, its run's start and end, and when the
// station found it gone (no time: it was not waited out, the station stopping first). What
// the station adds to a run lies between them.
struct StationTimes {
    using TimePoint = std::chrono::steady_clock::time_point;
    TimePoint Answered;
    TimePoint Started;
    TimePoint Ended;
    TimePoint SeenGone;
    bool Programmed = false;
};

class Station {
public:
    // Each unit's record goes to every sink as soon as the unit ends (from the port's thread,
    // one unit at a time); one that cannot keep it stops the station.
    Station(const TFirmWare& container, std::vector<std::string> ports, StationOptions options, StationView& view,
            Places& places, std::vector<RecordSink*> sinks);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Serves every port until the station stops; the exit status, the first that applies:
    // Interrupted a run was interrupted; Failed a unit failed, its record could not be kept,
    // or a port could not be served; Ledger the places refused the station; Declined a unit
    // was declined or of another kind; Port a
    // port could not be used for a reason that waiting does not cure (held, no permission,
    // another adapter); Ok otherwise.
    ExitCode Run();

    // From any thread: no new unit is taken; the runs under way finish.
    void Stop();
    // From any thread: the runs under way are interrupted too.
    void Interrupt();

    StationTotals Totals() const;
    std::chrono::steady_clock::time_point Started() const { return StartedAt; }
    // One entry per unit, in the order their runs began.
    std::vector<StationTimes> Times() const;

private:
    class Unit;
    struct Port;
    // How the wait for a unit to leave ended.
    enum class Left { Stopping, Gone, Replaced };

    void Serve(std::size_t row);
    void ServeUnits(Port& port);
    // Waits for a device on the port; false when the station stops, or the port cannot be
    // used at all (told on its row).
    bool AwaitUnit(Port& port, ProbeResult& unit);
    // Waits until the unit that was there has gone for Options.GoneAfter; Replaced when a
    // unit that cannot be it answered meanwhile (into next).
    Left AwaitGone(Port& port, bool programmed, ProbeResult& next);
    // Whether the unit came through the adapter the port began with; otherwise the row stops.
    bool SameAdapter(Port& port);
    // Records a device of another kind once; its entry in UnitTimes.
    std::size_t RecordWrongDevice(Port& port, const ProbeResult& answer, std::chrono::steady_clock::time_point answered);
    // Programs the unit that answered in the place taken for it; its entry in UnitTimes, none
    // when the port could not be opened for its run (nothing reached the unit, nothing is
    // recorded, the place waits for the port's next unit).
    std::optional<std::size_t> Program(Port& port, const Place& place, std::chrono::steady_clock::time_point answered);
    // Keeps a unit's record and counts it; its entry in UnitTimes.
    std::size_t Settle(Port& port, UnitRecord& record, const std::optional<Place>& place, const StationTimes& times);
    // A place for the next unit on the port, with its numbers; none once no place is left or
    // the station stops.
    std::optional<Place> TakePlace(Port& port);
    // The next unit's numbers on the port, station-wide and on the port; under PlaceLock.
    PlaceFor NextUnit(const Port& port) const;
    // Waits until the next look is due; false when the station stops meanwhile.
    bool Pause(std::chrono::steady_clock::time_point until);
    bool IsStopping() const;

    const TFirmWare& Container;
    const std::vector<std::string> Ports;
    const StationOptions Options;
    StationView& View;
    Places& Lot;
    const std::vector<RecordSink*> Sinks;
    const std::chrono::steady_clock::time_point StartedAt = std::chrono::steady_clock::now();

    mutable std::mutex Lock;
    std::condition_variable Changed;
    bool Stopping = false;
    std::atomic<bool> Interrupting{false};
    // Held while a unit takes its numbers (and its place): a unit's sequence is its own even
    // when it takes no place at all.
    std::mutex PlaceLock;
    std::uint64_t Units = 0;  // units numbered, under PlaceLock
    StationTotals Tally;
    bool PortUnusable = false;
    bool PortFailed = false;  // a port that could not be served at all (no thread for it)
    bool RecordLost = false;
    bool PlacesLost = false;  // the places refused the station
    std::vector<StationTimes> UnitTimes;
    std::mutex RecordLock;
};

}  // namespace orn7::runs
