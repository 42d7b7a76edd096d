// What the commands ask of the machine for their records and their rows.
#pragma once

#include <string>

namespace orn7::runs {

// The machine's name, as a line's records name the station; empty when it has none.
std::string HostName();

// Who holds the port open, as a person would look it up: "ModemManager (pid 812)", or
// empty when the system does not say (or does not let us see).
std::string PortHolder(const std::string& port);

}  // namespace orn7::runs
