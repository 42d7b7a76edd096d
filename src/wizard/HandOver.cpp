#include "wizard/HandOver.h"

#include <exception>

namespace orn7 {

// One hand-over, shared between the waiting thread and the queue, so that whichever of the
// two ends last frees it.
struct HandOverGate::Call {
    std::function<void()> Fn;
    bool Started = false;  // taken from the queue: the caller waits for the end
    bool Done = false;
    std::exception_ptr Error;  // what Fn threw, rethrown to the caller
};

HandOverGate::HandOverGate(std::function<void()> wake) : Wake(std::move(wake)) {}

void HandOverGate::Adopt()
{
    std::lock_guard lock(Lock);
    Owner = std::this_thread::get_id();
}

void HandOverGate::RunAndWait(std::function<void()> fn)
{
    std::shared_ptr<Call> call;  // outlives the lock: what fn holds is not the gate's to destroy under it
    std::unique_lock lock(Lock);
    if (Closed)
        return;
    if (Owner == std::this_thread::get_id()) {
        lock.unlock();
        fn();
        return;
    }
    call = std::make_shared<Call>();
    call->Fn = std::move(fn);
    Queue.push_back(call);
    if (Queue.size() == 1)
        Wake();
    Finished.wait(lock, [&] { return call->Done || (Closed && !call->Started); });
    if (call->Done && call->Error)
        std::rethrow_exception(call->Error);
}

bool HandOverGate::RunOne()
{
    std::shared_ptr<Call> call;
    {
        std::lock_guard lock(Lock);
        if (Closed || Queue.empty())
            return false;
        call = std::move(Queue.front());
        Queue.pop_front();
        call->Started = true;
        // The call may open a modal loop (a question to the user): the next one still gets
        // its turn in there.
        if (!Queue.empty())
            Wake();
    }
    try {
        call->Fn();
    } catch (...) {
        // Whatever it is, it goes on to the caller that waits for the call, which throws it
        // again on its own thread.
        call->Error = std::current_exception();
    }
    {
        std::lock_guard lock(Lock);
        call->Done = true;
    }
    Finished.notify_all();
    return true;
}

void HandOverGate::Shutdown()
{
    std::deque<std::shared_ptr<Call>> dropped;  // destroyed outside the lock, as in RunAndWait
    {
        std::lock_guard lock(Lock);
        Closed = true;
        dropped.swap(Queue);
    }
    Finished.notify_all();
}

GatedUiThread::GatedUiThread(std::function<void()> wake) : State(std::make_shared<HandOverGate>(std::move(wake))) {}

void GatedUiThread::RunAndWait(std::function<void()> fn)
{
    // Held for the whole call: a caller still waiting when this object goes is released.
    const auto gate = State;
    gate->RunAndWait(std::move(fn));
}

void GatedUiThread::Shutdown()
{
    State->Shutdown();
}

std::function<void(std::function<void()>)> GatedUiThread::Handle() const
{
    return [gate = State](std::function<void()> fn) { gate->RunAndWait(std::move(fn)); };
}

}  // namespace orn7
