// How each device of a run of several came out: the summary table for a person and one
// JSON object per device for a line's database.
#pragma once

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
};

// The table: a heading and one row per device, columns aligned, each line ending in "\n".
std::string SummaryTable(const std::vector<DeviceOutcome>& devices);
// One JSON object on one line, without the line break.
std::string ReportLine(const DeviceOutcome& device);
// 0 when every device was programmed; otherwise the code of the first one that was not.
int OverallExitCode(const std::vector<DeviceOutcome>& devices);

}  // namespace orn7::cli
