#include "serial/VirtualPort.h"

#include "serial/CommDispatch.h"
#include "serial/EventThreads.h"

#include "i18n/Messages.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace orn7 {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

bool IsVirtualPortName(const std::string& name)
{
    return name.size() > 4 && name.starts_with("SYM:");
}

// The line between the two ends: the receive queue of the program's side, and the device's
// receiver. Held by the device's end, by the registry and by an open port.
struct VirtualPortEnd::Wire {
    Wire(Receiver written, std::chrono::nanoseconds byteTime) : Written(std::move(written)), ByteTime(byteTime) {}

    bool Paced() const { return ByteTime.count() > 0; }

    // The device's receiver, called under DeviceLock so that the end cannot go while it runs.
    std::mutex DeviceLock;
    Receiver Written;
    const std::chrono::nanoseconds ByteTime;  // zero: the line has no pace
    std::mutex WriteLock;                     // one write of the program's on the line at a time

    // The program's side.
    std::mutex Lock;
    std::condition_variable Changed;
    bool Claimed = false;    // a port has it open
    bool Unplugged = false;  // the device's end has gone
    std::deque<std::uint8_t> Queue;  // arrived at the program's side
    // On a paced line: what the device sent and has not arrived yet, each byte with the time
    // it does.
    std::deque<std::pair<Clock::time_point, std::uint8_t>> OnTheLine;
    // When each way of a paced line has carried the last byte given to it.
    Clock::time_point LineOutAt;
    Clock::time_point LineInAt;
    std::uint64_t Arrivals = 0;  // counts every arrival, so the event thread sees new bytes

    // Under Lock: what has arrived by now moves into the receive queue.
    void Arrive(Clock::time_point now)
    {
        bool arrived = false;
        for (; !OnTheLine.empty() && OnTheLine.front().first <= now; OnTheLine.pop_front()) {
            Queue.push_back(OnTheLine.front().second);
            arrived = true;
        }
        if (arrived)
            ++Arrivals;
    }

    // Under Lock: a port opens or closes. Whatever was on its way to the program is lost,
    // as a real line loses what it carries to a closed port.
    void Reset()
    {
        Queue.clear();
        OnTheLine.clear();
        LineOutAt = {};
    }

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

VirtualPortEnd::VirtualPortEnd(std::string name, Receiver written, std::chrono::nanoseconds byteTime)
    : name_(std::move(name)), wire_(std::make_shared<Wire>(std::move(written), byteTime))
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
    if (wire_->Paced()) {
        auto at = std::max(Clock::now(), wire_->LineOutAt);
        for (const std::uint8_t byte : bytes)
            wire_->OnTheLine.emplace_back(at += wire_->ByteTime, byte);
        wire_->LineOutAt = at;
    } else {
        wire_->Queue.insert(wire_->Queue.end(), bytes.begin(), bytes.end());
        ++wire_->Arrivals;
    }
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
        Wire->Arrive(Clock::now());
        return Closed ? 0 : static_cast<std::int32_t>(std::min<std::size_t>(Wire->Queue.size(), INT32_MAX));
    }
    std::optional<bool> Cts() override { return true; }
    std::optional<bool> Dsr() override { return true; }

    void Run()
    {
        std::uint64_t reported = 0;
        std::unique_lock lock(Wire->Lock);
        for (;;) {
            Wire->Arrive(Clock::now());
            if (Closed)
                return;
            if (Wire->Unplugged) {
                Closed = true;
                Wire->Claimed = false;
                lock.unlock();
                Link->PostDeviceLost();
                return;
            }
            // Reported again only when new bytes came: a count that nobody reads is no news.
            if (Wire->Arrivals != reported) {
                reported = Wire->Arrivals;
                lock.unlock();
                if (Reporting)
                    Link->PostEvents(shared_from_this(), EventBit(evRxChar), 0);
                lock.lock();
                continue;
            }
            if (Wire->OnTheLine.empty()) {
                Wire->Changed.wait(lock);
            } else {
                const Clock::time_point next = Wire->OnTheLine.front().first;  // the queue may change meanwhile
                Wire->Changed.wait_until(lock, next);
            }
        }
    }

    // The program's bytes over a paced line: the device gets them as they arrive, and the
    // write returns once the last one has, or when the port closes or the device goes.
    std::int32_t Carry(const std::uint8_t* bytes, std::int32_t count)
    {
        const std::lock_guard writing(Wire->WriteLock);
        std::unique_lock lock(Wire->Lock);
        const auto start = std::max(Clock::now(), Wire->LineInAt);
        const auto arrival = [&](std::int32_t byte) { return start + Wire->ByteTime * (byte + 1); };
        Wire->LineInAt = arrival(count - 1);
        std::int32_t given = 0;
        while (given < count) {
            if (Closed || Wire->Unplugged)
                return given > 0 ? given : -1;
            const auto now = Clock::now();
            std::int32_t arrived = given;
            while (arrived < count && arrival(arrived) <= now)
                ++arrived;
            if (arrived == given) {
                Wire->Changed.wait_until(lock, arrival(given));
                continue;
            }
            lock.unlock();
            {
                std::lock_guard device(Wire->DeviceLock);
                if (!Wire->Written)
                    return given > 0 ? given : -1;
                Wire->Written({bytes + given, static_cast<std::size_t>(arrived - given)}, Settings);
            }
            given = arrived;
            lock.lock();
        }
        return count;
    }

    void Shut()
    {
        std::lock_guard lock(Wire->Lock);
        if (Closed)
            return;
        Closed = true;
        Wire->Claimed = false;
        Wire->Reset();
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
        wire->Reset();
    }
    try {
        StartEventThread([line] { line->Run(); });
    } catch (const std::system_error& refused) {
        // Out of threads: the port is let go of again, and the open fails saying so.
        line->Shut();
        throw std::runtime_error(i18n::Format(i18n::Tr("%s: cannot start the port's event thread: %s"), name.c_str(),
                                              i18n::SystemErrorText(refused.code().value()).c_str()));
    }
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
    line->Wire->Arrive(Clock::now());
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
    if (line->Wire->Paced())
        return line->Carry(static_cast<const std::uint8_t*>(buffer), count);
    std::lock_guard lock(line->Wire->DeviceLock);
    if (!line->Wire->Written)
        return -1;
    line->Wire->Written({static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(count)}, line->Settings);
    return count;
}

}  // namespace detail
}  // namespace orn7
