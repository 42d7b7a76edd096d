// What the commands ask of the machine for their records.
#pragma once

#include <string>

namespace orn7::cli {

// The machine's name, as a line's records name the station; empty when it has none.
std::string HostName();

}  // namespace orn7::cli
