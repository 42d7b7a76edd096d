#include "serial/VirtualPort.h"

#include "serial/CommDispatch.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <thread>
#include <vector>

namespace orn7 {

bool IsVirtualPortName(const std::string& name)
{
    return name.size() > 4 && name.starts_with("SYM:");
}

// The line between the two ends: the receive queue of the program's side, and the device's
// receiver. Held by the device's end, by the registry and by an open port.
struct VirtualPortEnd::Wire {
    explicit Wire(Receiver written) : Written(std::move(written)) {}

    // The device's receiver, called under DeviceLock so that the end cannot go while it runs.
    std::mutex DeviceLock;
    Receiver Written;

    // The program's side.
    std::mutex Lock;
    std::condition_variable Changed;
    bool Claimed = false;    // a port has it open
    bool Unplugged = false;  // the device's end has gone
    std::deque<std::uint8_t> Queue;
    std::uint64_t Arrivals = 0;  // counts every Send, so the event thread sees new bytes

    void Detach()
    {
        {
            std::lock_guard lock(DeviceLock);
            Written = nullptr;
        }
        std::lock_guard lock(Lock);
        Unplugged = true;
        Changed.notify_all();
    }
};

namespace {

std::mutex RegistryLock;
std::map<std::string, std::weak_ptr<VirtualPortEnd::Wire>>& Registry()
{
    static std::map<std::string, std::weak_ptr<VirtualPortEnd::Wire>> registry;
    return registry;
}

}  // namespace

VirtualPortEnd::VirtualPortEnd(std::string name, Receiver written)
    : name_(std::move(name)), wire_(std::make_shared<Wire>(std::move(written)))
{
    std::lock_guard lock(RegistryLock);
    Registry()[name_] = wire_;
}

VirtualPortEnd::~VirtualPortEnd()
{
    {
        std::lock_guard lock(RegistryLock);
        const auto found = Registry().find(name_);
        if (found != Registry().end() && found->second.lock() == wire_)
            Registry().erase(found);
    }
    wire_->Detach();
}

void VirtualPortEnd::Send(std::span<const std::uint8_t> bytes)
{
    std::lock_guard lock(wire_->Lock);
    if (!wire_->Claimed || bytes.empty())
        return;
    wire_->Queue.insert(wire_->Queue.end(), bytes.begin(), bytes.end());
    ++wire_->Arrivals;
    wire_->Changed.notify_all();
}

namespace detail {

// One open: the claimed wire and the event thread, which reports received bytes through the
// component's link. Nobody joins the thread (a handler may close the port while the thread
// waits in a hand-over to the same thread); it holds this state and ends on its own.
struct VirtualSide::Line : PortProbe, std::enable_shared_from_this<VirtualSide::Line> {
    std::shared_ptr<VirtualPortEnd::Wire> Wire;
    std::shared_ptr<OwnerLink> Link;
    bool Reporting = false;
    bool Closed = false;     // under Wire->Lock
    LineSettings Settings;   // under Wire->DeviceLock

    bool IsOpen() override
    {
        std::lock_guard lock(Wire->Lock);
        return !Closed;
    }
    std::int32_t QueuedBytes() override
    {
        std::lock_guard lock(Wire->Lock);
        return Closed ? 0 : static_cast<std::int32_t>(std::min<std::size_t>(Wire->Queue.size(), INT32_MAX));
    }
    std::optional<bool> Cts() override { return true; }
    std::optional<bool> Dsr() override { return true; }

    void Run()
    {
        std::uint64_t reported = 0;
        std::unique_lock lock(Wire->Lock);
        for (;;) {
            // Reported again only when new bytes came: a count that nobody reads is no news.
            Wire->Changed.wait(lock, [&] { return Closed || Wire->Unplugged || Wire->Arrivals != reported; });
            if (Closed)
                return;
            if (Wire->Unplugged) {
                Closed = true;
                Wire->Claimed = false;
                lock.unlock();
                Link->PostDeviceLost();
                return;
            }
            reported = Wire->Arrivals;
            lock.unlock();
            if (Reporting)
                Link->PostEvents(shared_from_this(), EventBit(evRxChar), 0);
            lock.lock();
        }
    }

    void Shut()
    {
        std::lock_guard lock(Wire->Lock);
        if (Closed)
            return;
        Closed = true;
        Wire->Claimed = false;
        Wire->Queue.clear();
        Wire->Changed.notify_all();
    }
};

VirtualSide::VirtualSide() = default;

VirtualSide::~VirtualSide()
{
    Close();
}

bool VirtualSide::Open(const std::string& name, std::shared_ptr<OwnerLink> link, std::uint16_t events,
                       const LineSettings& settings)
{
    Close();
    std::shared_ptr<VirtualPortEnd::Wire> wire;
    {
        std::lock_guard lock(RegistryLock);
        const auto found = Registry().find(name);
        if (found != Registry().end())
            wire = found->second.lock();
    }
    if (!wire)
        return false;
    auto line = std::make_shared<Line>();
    line->Wire = wire;
    line->Link = std::move(link);
    line->Reporting = (events & EventBit(evRxChar)) != 0;
    line->Settings = settings;
    {
        std::lock_guard lock(wire->Lock);
        if (wire->Claimed || wire->Unplugged)
            return false;
        wire->Claimed = true;
        wire->Queue.clear();
    }
    std::thread([line] { line->Run(); }).detach();
    std::lock_guard lock(mutex_);
    open_ = std::move(line);
    return true;
}

void VirtualSide::Close()
{
    std::shared_ptr<Line> line;
    {
        std::lock_guard lock(mutex_);
        line = std::move(open_);
    }
    if (line)
        line->Shut();
}

void VirtualSide::SetLine(const LineSettings& settings)
{
    std::shared_ptr<Line> line;
    {
        std::lock_guard lock(mutex_);
        line = open_;
    }
    if (!line)
        return;
    std::lock_guard lock(line->Wire->DeviceLock);
    line->Settings = settings;
}

bool VirtualSide::IsOpen() const
{
    std::lock_guard lock(mutex_);
    return open_ && open_->IsOpen();
}

std::int32_t VirtualSide::Read(void* buffer, std::int32_t count)
{
    std::shared_ptr<Line> line;
    {
        std::lock_guard lock(mutex_);
        line = open_;
    }
    if (!line || !buffer || count < 1)
        return -1;
    std::lock_guard lock(line->Wire->Lock);
    if (line->Closed || line->Wire->Queue.empty())
        return -1;
    const std::size_t n = std::min<std::size_t>(line->Wire->Queue.size(), static_cast<std::size_t>(count));
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::copy_n(line->Wire->Queue.begin(), n, out);
    line->Wire->Queue.erase(line->Wire->Queue.begin(), line->Wire->Queue.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<std::int32_t>(n);
}

std::int32_t VirtualSide::Write(const void* buffer, std::int32_t count)
{
    if (count < 1)
        return -2;
    std::shared_ptr<Line> line;
    {
        std::lock_guard lock(mutex_);
        line = open_;
    }
    if (!line || !buffer || !line->IsOpen())
        return -1;
    std::lock_guard lock(line->Wire->DeviceLock);
    if (!line->Wire->Written)
        return -1;
    line->Wire->Written({static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(count)}, line->Settings);
    return count;
}

}  // namespace detail
}  // namespace orn7
