// The virtual ORN-7 behind a port inside the process (serial/VirtualPort.h): where there is
// no pseudo-terminal, --simulate runs it in the program itself. It answers as the device's
// behaviour (Device) gives it, at once or at the line's pace (SimOptions::Paced); the line's
// faults belong to the pseudo-terminal simulator.
#pragma once

#include "serial/VirtualPort.h"
#include "sim/Device.h"

#include <functional>
#include <mutex>
#include <string>

namespace orn7::sim {

class VirtualDevice {
public:
    // Registers the port name (IsVirtualPortName) for as long as this object lives.
    VirtualDevice(const std::string& portName, const SimOptions& options);
    ~VirtualDevice();
    VirtualDevice(const VirtualDevice&) = delete;
    VirtualDevice& operator=(const VirtualDevice&) = delete;

    const std::string& PortName() const { return End.Name(); }
    // Called when the loader is told to finish, with the memory, on the thread that wrote.
    void OnFinish(std::function<void(const Memory&)> callback);
    Memory MemorySnapshot() const;
    int ReportedVersion() const;
    // Why the last bytes that came were not heard (the port set otherwise than the device's
    // line); empty when they were.
    std::string LineFault() const;

private:
    void Received(std::span<const std::uint8_t> bytes, const LineSettings& line);

    mutable std::mutex Lock;
    Device Dev;
    std::function<void(const Memory&)> Finished;
    std::string Fault;
    VirtualPortEnd End;  // last: it goes first, and with it every call into Received
};

}  // namespace orn7::sim
