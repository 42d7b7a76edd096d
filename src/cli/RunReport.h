// How each device of a run of several came out: the summary table for a person and one
// JSON object per device for a line's database.
#pragma once

#include "serial/Comm.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orn7::cli {

struct DeviceOutcome {
    std::string Port;
    // "programmed", or what went wrong in a few words ("no device", "record not acknowledged").
    std::string Outcome;
    int ExitCode = 0;                           // 0 programmed; otherwise the single run's code
    std::optional<std::string> VersionBefore;   // the device's version, when it told it
    std::string ContainerVersion;
    double Seconds = 0;                         // from the start of the run to its end
    std::string Failure;                        // what failed, as the run told it; empty when programmed
    std::uint64_t Frames = 0;                   // frames sent to the device
    std::uint64_t Resends = 0;                  // of them, requests sent again for want of an answer
    // What traces the unit to the exact firmware it received, and when, where and by whom.
    std::optional<std::string> VersionAfter{};  // read back after programming
    std::string ContainerSha256{};              // of the container's bytes
    std::string ImageSha256{};                  // of the 64 KiB the device holds once programmed
    std::uint64_t Sequence = 0;                 // the unit's (or device's) number in this run of orn7
    std::string Start{};                        // ISO 8601 UTC, to the millisecond; empty: never began
    std::string End{};
    AdapterIdentity Adapter{};
    std::string Operator{};                     // empty: none given
    std::string Host{};
};

// What every record of one run of orn7 shares: the firmware's identity, who and where.
struct RecordContext {
    std::string ContainerSha256;
    std::string ImageSha256;
    std::string Operator;
    std::string Host;
};

// When a run began and ended, for its record. It begins when the device is first talked to
// (the port stage: a wait at the switch prompt is not the run's); a run that never got
// there began when it ended. Also takes the adapter's identity while it is connected.
class RunTimes {
public:
    void Begin(const std::string& port);  // the first call counts
    void End();
    bool Began() const { return BeganAt.has_value(); }
    double Seconds() const;
    // Start, End, Seconds and Adapter of device.
    void Fill(DeviceOutcome& device) const;

private:
    std::optional<std::chrono::steady_clock::time_point> BeganAt;
    std::chrono::steady_clock::time_point EndedAt{};
    std::string Start;
    std::string Finish;
    AdapterIdentity Adapter;
};

// The table: a heading and one row per device, columns aligned, each line ending in "\n",
// no wider than width (0: no limit) as far as shortening the ports can make it.
std::string SummaryTable(const std::vector<DeviceOutcome>& devices, std::size_t width = 0);
// One JSON object on one line, without the line break.
std::string ReportLine(const DeviceOutcome& device);
// 0 when every device was programmed; otherwise the code of the first one that was not.
int OverallExitCode(const std::vector<DeviceOutcome>& devices);

}  // namespace orn7::cli
