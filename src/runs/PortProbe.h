// What `orn7 ports --probe` and `orn7 flash --port auto` share: which ports there are, how
// an answer reads, and the one ORN-7 among the answers.
#pragma once

#include "link/Probe.h"
#include "serial/Comm.h"

#include <string>
#include <vector>

namespace orn7::runs {

// The environment variable that, when set, replaces the system's list of ports.
inline constexpr const char* PortsVariable = "ORN7_PORTS";

// The ports to list and to probe: those of PortsVariable (names separated by commas; set
// but empty, none), otherwise the system's.
std::vector<SerialPortInfo> ListedPorts();

// What answered, as one line reads it: "ORN-7 v1.05", "ORN-7 loader", "another device (...)",
// "nothing", "cannot be opened: REASON".
std::string AnswerText(const ProbeResult& result);

// The port that --port auto stands for.
inline constexpr const char* AutoPort = "auto";

struct FoundPort {
    std::string Port;     // empty when there is not exactly one ORN-7
    std::string Text;     // the ORN-7 and its port, or why there is none to take
};

// Probes the listed ports and takes the one ORN-7 that answers.
FoundPort FindTheOrn7();

}  // namespace orn7::runs
