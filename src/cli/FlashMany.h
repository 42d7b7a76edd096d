// orn7 flash with several ports: one run per port, all at the same time, each on a thread
// of its own with its own driver (and so its own wizard, worker, port and UI loop). The
// version question is answered only by --yes: nobody can be asked on behalf of one device
// among several.
#pragma once

#include "base/Failure.h"
#include "cli/DeviceBoard.h"
#include "cli/RunReport.h"
#include "wizard/RunDriver.h"

#include <optional>
#include <string>
#include <vector>

namespace orn7::cli {

struct ManyOptions {
    bool Yes = false;          // answer Tak to the version question
    bool Interactive = false;  // a person at standard input says when the switches are set
    bool Terminal = false;     // the board is redrawn in place
    RunOptions Run;
    RecordContext Context;     // what each device's record shares
};

// Programs the devices on ports at once; their outcomes in the order of ports.
std::vector<DeviceOutcome> FlashMany(const TFirmWare& container, const std::vector<std::string>& ports,
                                     const ManyOptions& options, DeviceBoard& board);

// One device's line of the report and the table.
DeviceOutcome OutcomeOf(const std::string& port, const RunOutcome& outcome, const TFirmWare& container,
                        TWizard& wizard, double seconds, const RecordContext& context);
// The same for a device that no run talked to (nothing sent, nothing resent).
DeviceOutcome OutcomeOf(const std::string& port, const RunOutcome& outcome, const TFirmWare& container,
                        const RecordContext& context);

// Writes one JSON line per device to path (standard output for "-"); nothing, or why not.
[[nodiscard]] Failure<> WriteReport(const std::string& path, const std::vector<DeviceOutcome>& devices);

}  // namespace orn7::cli
