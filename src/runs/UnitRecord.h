// The record of one unit's run: what traces the unit to the exact firmware it received, and
// when, where and by whom. Each record is one JSON object on one line of a report, for a
// line's database and for jq.
#pragma once

#include "firmware/Firmware.h"
#include "runs/Outcome.h"
#include "serial/Comm.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orn7::runs {

struct UnitRecord {
    std::string Port;
    Outcome Kind = Outcome::Programmed;
    std::optional<std::string> VersionBefore{};  // the device's version, when it told it
    std::string ContainerVersion{};
    double Seconds = 0;                          // from the start of the run to its end
    std::string Failure{};                       // what failed, as the run told it; empty when programmed
    std::uint64_t Frames = 0;                    // frames sent to the device
    std::uint64_t Resends = 0;                   // of them, requests sent again for want of an answer
    std::optional<std::string> VersionAfter{};   // read back after programming
    std::string ContainerSha256{};               // of the container's bytes
    std::string ImageSha256{};                   // of the 64 KiB the device holds once programmed
    std::uint64_t Sequence = 0;                  // the unit's (or device's) number in this run of orn7
    std::string Start{};                         // ISO 8601 UTC, to the millisecond; empty: never began
    std::string End{};
    AdapterIdentity Adapter{};
    std::string Operator{};                      // empty: none given
    std::string Host{};
    std::optional<std::string> SignedBy{};       // the key id of the container's good signature, if any
    // Where a station's unit belongs (a station run's id is never empty).
    std::string Lot{};                           // the lot's name; empty: the station has no lot
    std::string StationRun{};                    // the station run's id: 32 hexadecimal digits
    std::string Station{};                       // the station's name
    std::uint64_t PortUnit = 0;                  // first, second, ... unit on its port in its station run

    // The report's "outcome", and the exit status a run of this one unit gives.
    const char* OutcomeCode() const { return RowOf(Kind).Code; }
    ExitCode Exit() const { return RowOf(Kind).Exit; }
    bool Programmed() const { return Kind == Outcome::Programmed; }
};

// What every record of one run of orn7 shares: the firmware's identity, who and where.
struct RecordContext {
    std::string ContainerSha256;
    std::string ImageSha256;
    std::string Operator;
    std::string Host;
    std::optional<std::string> SignedBy;
    std::string Lot;
    std::string StationRun;  // a station's run only
    std::string Station;
};

// A unit's record from its run's outcome (without the times: RunTimes::Fill), or, for one that
// ended before any run (kind and why given), from the container and the context alone.
UnitRecord RecordOf(const std::string& port, const RunOutcome& outcome, const TFirmWare& container,
                    const RecordContext& context);
UnitRecord RecordOf(const std::string& port, Outcome kind, const std::string& why, const TFirmWare* container,
                    const RecordContext& context);

// How a run that did not program its device ended: the failure, where it happened when the
// failure's own text does not say (the record the device was lost at), and, once the device
// may be left in its loader, that a new run programs it. A "\r" breaks it into lines.
std::string FailureText(const RunOutcome& outcome);

// When a run began and ended, for its record. It begins when the device is first talked to
// (the port stage: a wait at the switch prompt is not the run's); a run that never got
// there began when it ended. Also takes the adapter's identity while it is connected.
class RunTimes {
public:
    void Begin(const std::string& port);  // the first call counts
    void End();
    bool Began() const { return BeganAt.has_value(); }
    double Seconds() const;
    // Start, End, Seconds and Adapter of record.
    void Fill(UnitRecord& record) const;

private:
    std::optional<std::chrono::steady_clock::time_point> BeganAt;
    std::chrono::steady_clock::time_point EndedAt{};
    std::string Start;
    std::string Finish;
    AdapterIdentity Adapter;
};

// One JSON object on one line, without the line break. A station's unit has its lot (null
// without one), station run, station and port unit besides.
std::string JsonLine(const UnitRecord& record);
// Ok when every unit was programmed; otherwise the status of the first one that was not.
ExitCode OverallExitCode(const std::vector<UnitRecord>& records);

}  // namespace orn7::runs
