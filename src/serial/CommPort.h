// What TComm64 (Comm.cpp, the same on every platform) asks of the platform's port
// (Comm_<platform>.cpp, which does the descriptor or handle work). Not part of the
// component's interface.
#pragma once

#include "serial/Comm.h"
#include "serial/CommDispatch.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orn7::detail {

struct LineSettings {
    TBaudRate baud = cbr2400;
    TParity parity = paNone;
    TStopbits stop = sb1_0;
    TDatabits data = da8;
};

struct PortRequest {
    std::string name;
    TC32EventType events = 0;
    std::int32_t readQueue = 0;
    std::int32_t writeQueue = 0;
    LineSettings line;
};

// One open of the platform's port, with its event thread. Every call below is safe from
// any thread and on a port that has been closed meanwhile.
class Port;

// Opens the port and starts its event thread, which reports through link. Null when the
// port cannot be opened; result then tells why, and otherwise names the path opened.
std::shared_ptr<Port> OpenPort(const PortRequest& request, const std::shared_ptr<OwnerLink>& link,
                               OpenError& result);
// Closes the port for the component (not a lost device); returns once nobody uses it.
void ShutPort(Port& port);
bool PortIsOpen(Port& port);
bool SetPortDTR(Port& port, bool value);
// Bytes transferred, or -1. A device found gone on the way closes the port as lost.
std::int32_t ReadPort(Port& port, void* buffer, std::int32_t count);
std::int32_t WritePort(Port& port, const void* buffer, std::int32_t count);
// Changes one line setting of the open port, leaving the others; a setting the driver
// refuses leaves the port as it was. Defined for the four setting types.
template <class T>
void ApplyToPort(Port& port, T value);

}  // namespace orn7::detail
