// The part of TComm64 that every platform shares: how an event reaches the owner's
// thread and which handlers it runs there. Not part of the component's interface.
#pragma once

#include "serial/Comm.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orn7::detail {

// What the dispatch asks the port while the handlers run on the owner's thread. Every
// answer is taken at that moment, so a handler never sees a stale count; a port that has
// been closed meanwhile says so and answers nothing from storage it no longer owns.
class PortProbe {
public:
    virtual ~PortProbe() = default;
    virtual bool IsOpen() = 0;
    virtual std::int32_t QueuedBytes() = 0;  // 0 when closed or unknown
    virtual std::optional<bool> Cts() = 0;   // empty when the driver cannot tell
    virtual std::optional<bool> Dsr() = 0;
};

// The event thread's way back to the component. A hand-over may still be queued on the
// owner's thread when the component is destroyed, so the thread holds this link instead
// of the component; once detached, whatever arrives through it touches nothing.
class OwnerLink : public std::enable_shared_from_this<OwnerLink> {
public:
    explicit OwnerLink(TComm64& owner) : owner_(&owner) {}

    void SetHandOver(HandOver handOver);

    // From the component's destructor. Waits for the dispatches running on other threads;
    // one on its own thread (the component destroyed by its own handler) it cannot wait
    // for, and that dispatch stops touching the component as soon as the handler returns.
    void Detach();

    // From the event thread: run the handlers of these events on the owner's thread and
    // return when they have run (or when the owner's thread has gone).
    void PostEvents(std::shared_ptr<PortProbe> port, TC32EventType events, std::int32_t errors);
    void PostDeviceLost();

private:
    void Deliver(std::function<void()> fn);
    void Problem(const std::exception& failure);
    void Dispatch(PortProbe& port, TC32EventType events, std::int32_t errors);
    bool CallHandler(TComm64& comm, TC32EventState event, PortProbe& port, std::int32_t errors);
    TComm64* Enter();
    bool StillAttached();
    void Leave();

    std::mutex mutex_;
    std::condition_variable idle_;
    TComm64* owner_;
    HandOver handOver_;
    // The thread of each dispatch in progress. Without a hand-over each open's events run
    // on its own event thread, so a late event of a port closed since may be dispatched on
    // another thread than the handler that is running.
    std::vector<std::thread::id> running_;
};

}  // namespace orn7::detail
