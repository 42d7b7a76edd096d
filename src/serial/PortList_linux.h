// The Linux port list, read from a sysfs tree that a test can replace by its own.
#pragma once

#include "serial/Comm.h"

#include <string>
#include <vector>

namespace orn7 {

// The serial ports that the sysfs tree at sysfsRoot (normally "/sys") shows, as /dev names.
std::vector<SerialPortInfo> ListSerialPortsIn(const std::string& sysfsRoot);
// The adapter behind the tty named tty ("ttyUSB0") in that tree.
AdapterIdentity IdentifyAdapterIn(const std::string& sysfsRoot, const std::string& tty);

}  // namespace orn7
