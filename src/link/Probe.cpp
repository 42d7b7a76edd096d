#include "link/Probe.h"

#include "link/DataMod.h"
#include "link/Steps.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

namespace orn7 {
namespace {

// From version 2.00 on the status reply belongs to a device of another kind, as the run
// judges it (stWrongDevice).
constexpr std::int32_t OtherKindFrom = 200;

// The port's events run on its own event thread, through this gate: once the probe is done
// with the port, Shut waits for an event under way and lets no later one run, so none
// reaches the probe's objects as they go.
class EventGate {
public:
    void Run(const std::function<void()>& fn)
    {
        {
            std::lock_guard lock(Mutex);
            if (Closed)
                return;
            ++Running;
        }
        // Left however fn ends, or Shut would wait for ever.
        struct Leave {
            EventGate& Gate;
            ~Leave()
            {
                {
                    std::lock_guard lock(Gate.Mutex);
                    --Gate.Running;
                }
                Gate.Idle.notify_all();
            }
        } leave{*this};
        // Not under the lock: a handler may itself hand over the loss of the device.
        fn();
    }

    void Shut()
    {
        std::unique_lock lock(Mutex);
        Closed = true;
        Idle.wait(lock, [this] { return Running == 0; });
    }

private:
    std::mutex Mutex;
    std::condition_variable Idle;
    int Running = 0;
    bool Closed = false;
};

}  // namespace

std::uint8_t ProbeListener::GetStep() const
{
    return stIdentify;
}

void ProbeListener::HandleVersionReply(std::span<const std::uint8_t> frame)
{
    ProbeResult found;
    // The run passes over a reply whose byte 5 is not 0; to a probe it is still a status
    // reply, of some device that is no ORN-7 this program knows.
    if (const auto reported = VersionInStatusReply(frame)) {
        found.Version = reported->Number;
        found.VersionText = reported->Text;
        found.Answer = found.Version >= OtherKindFrom ? ProbeAnswer::OtherDevice : ProbeAnswer::Orn7;
    } else {
        found.Answer = ProbeAnswer::OtherDevice;
    }
    if (found.Answer == ProbeAnswer::OtherDevice)
        found.StatusReply.assign(frame.begin(), frame.end());
    Settle(std::move(found));
}

void ProbeListener::HandleLoaderReply(std::span<const std::uint8_t>)
{
    ProbeResult found;
    found.Answer = ProbeAnswer::Loader;
    Settle(std::move(found));
}

void ProbeListener::HandleDeviceLost()
{
    {
        std::lock_guard lock(Mutex);
        Lost = true;
    }
    Changed.notify_all();
}

bool ProbeListener::Settled() const
{
    std::lock_guard lock(Mutex);
    return Answered || Lost;
}

bool ProbeListener::WaitUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(Mutex);
    return Changed.wait_until(lock, deadline, [this] { return Answered || Lost; });
}

ProbeResult ProbeListener::Result() const
{
    std::lock_guard lock(Mutex);
    ProbeResult result = Found;
    result.DeviceLost = !Answered && Lost;
    return result;
}

void ProbeListener::Settle(ProbeResult found)
{
    {
        std::lock_guard lock(Mutex);
        if (Answered)
            return;
        Answered = true;
        Found = std::move(found);
    }
    Changed.notify_all();
}

ProbeResult ProbePort(const std::string& port, std::chrono::milliseconds wait, int requests)
{
    ProbeListener host;
    static const std::vector<TLDane> noRecords;
    // The parser runs on the port's event thread; this thread only waits for what it finds.
    // A hand-over may outlive the port component, so the gate is shared with it.
    const auto gate = std::make_shared<EventGate>();
    TDataMod link(host, noRecords, [gate](std::function<void()> fn) { gate->Run(fn); });
    link.Comm.DeviceName = port;
    ProbeResult result;
    if (!link.Comm.Open()) {
        result.Answer = ProbeAnswer::CannotOpen;
        result.Open = link.Comm.LastOpenError();
    } else {
        // The wait counts from when the request has left the port. A device still starting
        // may miss a request: the next one goes out on the same open port, whose answer
        // to an earlier one counts as well.
        for (int sent = 0; sent < std::max(requests, 1); ++sent) {
            link.SendIdentify();
            if (host.WaitUntil(std::chrono::steady_clock::now() + wait))
                break;
        }
        link.Comm.Close();
        gate->Shut();
        result = host.Result();
        result.BytesReceived = link.BytesReceived();
    }
    result.Port = port;
    return result;
}

std::vector<ProbeResult> ProbePorts(const std::vector<std::string>& ports, std::chrono::milliseconds wait)
{
    std::vector<ProbeResult> results(ports.size());
    {
        std::vector<std::jthread> probes;
        probes.reserve(ports.size());
        for (std::size_t i = 0; i < ports.size(); ++i) {
            try {
                probes.emplace_back([&results, &ports, i, wait] { results[i] = ProbePort(ports[i], wait); });
            } catch (const std::system_error&) {
                // No thread to be had: this port is probed here, late but not lost.
                results[i] = ProbePort(ports[i], wait);
            }
        }
    }  // joined
    return results;
}

bool FoundOrn7(const ProbeResult& result)
{
    return result.Answer == ProbeAnswer::Orn7 || result.Answer == ProbeAnswer::Loader;
}

}  // namespace orn7
