#include "sim/VirtualDevice.h"

namespace orn7::sim {

VirtualDevice::VirtualDevice(const std::string& portName, const SimOptions& options)
    : Dev(options), End(portName, [this](std::span<const std::uint8_t> bytes) { Received(bytes); })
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

void VirtualDevice::Received(std::span<const std::uint8_t> bytes)
{
    std::vector<Reply> replies;
    std::function<void(const Memory&)> finished;
    Memory memory{};
    {
        std::lock_guard lock(Lock);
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
