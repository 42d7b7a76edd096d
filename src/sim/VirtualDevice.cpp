/*
 * Connects a simulated device to a port inside the process. Bytes written to the port reach
 * Received, which feeds them to Dev and sends the replies back through End. Dev, Finished and
 * Fault are touched only under Lock.
 */
#include "sim/VirtualDevice.h"

#include "sim/LineCheck.h"

namespace orn7::sim {

VirtualDevice::VirtualDevice(const std::string& portName, const SimOptions& options)
    : Dev(options),
      End(
          portName, [this](std::span<const std::uint8_t> bytes, const LineSettings& line) { Received(bytes, line); },
          options.Paced ? LineByteTime : std::chrono::nanoseconds{})
{
}

VirtualDevice::~VirtualDevice() = default;

void VirtualDevice::OnFinish(std::function<void(const Memory&)> callback)
{
    std::lock_guard lock(Lock);
    Finished = std::move(callback);
}

Memory VirtualDevice::MemorySnapshot() const
{
    std::lock_guard lock(Lock);
    return Dev.Mem();
}

int VirtualDevice::ReportedVersion() const
{
    std::lock_guard lock(Lock);
    return Dev.ReportedVersion();
}

std::string VirtualDevice::LineFault() const
{
    std::lock_guard lock(Lock);
    return Fault;
}

void VirtualDevice::Received(std::span<const std::uint8_t> bytes, const LineSettings& line)
{
    std::vector<Reply> replies;
    // Copied under the lock and used after it: Lock is not recursive, so a callback that asked for
    // MemorySnapshot while it was held would block on its own thread.
    std::function<void(const Memory&)> finished;
    Memory memory{};
    {
        std::lock_guard lock(Lock);
        Fault = sim::LineFault(LineOf(line));
        if (!Fault.empty())
            return;  // garbage at the device's own settings: nothing it could answer
        if (Dev.Feed(bytes, replies) && Finished) {
            finished = Finished;
            memory = Dev.Mem();
        }
    }
    for (const Reply& reply : replies)
        End.Send(reply.Bytes);
    if (finished)
        finished(memory);
}

}  // namespace orn7::sim
