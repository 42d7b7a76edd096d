#include "serial/CommDispatch.h"

#include "i18n/Messages.h"

#include <algorithm>
#include <exception>

namespace orn7::detail {

namespace {

// The order in which the handlers of one event run. It is not the enumeration's order.
constexpr TC32EventState kDispatchOrder[] = {
    evRxChar, evRxFlag, evCTS, evBreak, evDSR, evError, evRing, evRlsd, evTxEmpty,
};

// Calls a copy of the handler: a handler may reassign itself, or destroy the component
// that holds it, while it runs.
template <class Handler, class... Args>
void CallCopy(const Handler& handler, TComm64& comm, Args... args)
{
    if (Handler copy = handler)
        copy(comm, args...);
}

}  // namespace

void OwnerLink::SetHandOver(HandOver handOver)
{
    std::lock_guard lock(mutex_);
    handOver_ = std::move(handOver);
}

void OwnerLink::Detach()
{
    HandOver released;  // the owner's, let go of outside the lock
    std::unique_lock lock(mutex_);
    owner_ = nullptr;
    released = std::move(handOver_);
    handOver_ = nullptr;
    const auto self = std::this_thread::get_id();
    idle_.wait(lock, [&] { return std::ranges::all_of(running_, [&](auto runner) { return runner == self; }); });
}

void OwnerLink::PostEvents(std::shared_ptr<PortProbe> port, TC32EventType events, std::int32_t errors)
{
    Deliver([link = shared_from_this(), port = std::move(port), events, errors] {
        link->Dispatch(*port, events, errors);
    });
}

void OwnerLink::PostDeviceLost()
{
    Deliver([link = shared_from_this()] {
        TComm64* comm = link->Enter();
        if (!comm)
            return;
        try {
            CallCopy(comm->OnDeviceLost, *comm);
        } catch (const std::exception& failure) {
            link->Problem(failure);
        }
        link->Leave();
    });
}

void OwnerLink::Deliver(std::function<void()> fn)
{
    HandOver handOver;
    {
        std::lock_guard lock(mutex_);
        // Once the component is gone no hand-over starts. One that started before may
        // still be under way when the owner goes: the hand-over itself must outlive it.
        if (!owner_)
            return;
        handOver = handOver_;
    }
    try {
        if (handOver)
            handOver(std::move(fn));
        else
            fn();
    } catch (const std::exception& failure) {
        // A hand-over that cannot run the call loses this one event, nothing more.
        Problem(failure);
    }
}

// A handler's exception never leaves the component, whose event thread must go on; it ends
// what the event was doing and goes to the owner as text, to be shown where it shows such
// things (standard error, a window's log).
void OwnerLink::Problem(const std::exception& failure)
{
    TComm64* comm = Enter();
    if (!comm)
        return;
    const std::string text = i18n::Format(i18n::Tr("a serial port event's handler failed: %s"), failure.what());
    try {
        CallCopy(comm->OnProblem, *comm, text);
    } catch (const std::exception&) {
        // The owner could not take the text either: nothing is left to tell it to.
    }
    Leave();
}

TComm64* OwnerLink::Enter()
{
    std::lock_guard lock(mutex_);
    if (!owner_)
        return nullptr;
    running_.push_back(std::this_thread::get_id());
    return owner_;
}

bool OwnerLink::StillAttached()
{
    std::lock_guard lock(mutex_);
    return owner_ != nullptr;
}

void OwnerLink::Leave()
{
    {
        std::lock_guard lock(mutex_);
        running_.erase(std::ranges::find(running_, std::this_thread::get_id()));
    }
    idle_.notify_all();
}

void OwnerLink::Dispatch(PortProbe& port, TC32EventType events, std::int32_t errors)
{
    TComm64* comm = Enter();
    if (!comm)
        return;
    for (TC32EventState event : kDispatchOrder) {
        if (!(events & EventBit(event)))
            continue;
        // An event of a port that has been closed since (by a handler before this one, or
        // by another thread while the event waited) belongs to no one any more.
        if (!StillAttached() || !port.IsOpen())
            break;
        if (!CallHandler(*comm, event, port, errors))
            break;
    }
    Leave();
}

bool OwnerLink::CallHandler(TComm64& comm, TC32EventState event, PortProbe& port, std::int32_t errors)
{
    try {
        switch (event) {
        case evRxChar:
            if (comm.OnRxCharSignal)
                CallCopy(comm.OnRxCharSignal, comm, port.QueuedBytes());
            break;
        case evRxFlag:
            CallCopy(comm.OnRxFlagSignal, comm);
            break;
        case evCTS:
            if (comm.OnCTSSignal)
                if (const auto cts = port.Cts())
                    CallCopy(comm.OnCTSSignal, comm, *cts);
            break;
        case evBreak:
            CallCopy(comm.OnBreakSignal, comm);
            break;
        case evDSR:
            if (comm.OnDSRSignal)
                if (const auto dsr = port.Dsr())
                    CallCopy(comm.OnDSRSignal, comm, *dsr);
            break;
        case evError:
            CallCopy(comm.OnErrorSignal, comm, errors);
            break;
        case evRing:
            CallCopy(comm.OnRingSignal, comm);
            break;
        case evRlsd:
            CallCopy(comm.OnRLSDSignal, comm);
            break;
        case evTxEmpty:
            CallCopy(comm.OnTxEmptySignal, comm);
            break;
        }
        return true;
    } catch (const std::exception& failure) {
        Problem(failure);
        return false;  // the handlers after it do not run for this event
    }
}

}  // namespace orn7::detail
