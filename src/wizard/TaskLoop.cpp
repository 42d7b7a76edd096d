#include "wizard/TaskLoop.h"

namespace orn7 {

TaskLoop::~TaskLoop()
{
    Shutdown();
}

bool TaskLoop::OnLoopThread() const
{
    return Owner == std::this_thread::get_id();
}

void TaskLoop::RunAndWait(std::function<void()> fn)
{
    std::unique_lock lock(Lock);
    if (ShutDown)
        return;
    if (OnLoopThread()) {
        lock.unlock();
        fn();
        return;
    }
    auto state = std::make_shared<Progress>();
    Tasks.push_back({std::move(fn), state});
    Wake.notify_all();
    Wake.wait(lock, [&] { return state->Done || (ShutDown && !state->Started); });
    if (state->Done && state->Error)
        std::rethrow_exception(state->Error);
}

void TaskLoop::Shutdown()
{
    std::lock_guard lock(Lock);
    ShutDown = true;
    Tasks.clear();
    Wake.notify_all();
}

void TaskLoop::Quit()
{
    std::lock_guard lock(Lock);
    Quitting = true;
    Wake.notify_all();
}

bool TaskLoop::Run(std::chrono::milliseconds tick, const std::function<void()>& onTick, const std::function<bool()>& done)
{
    using Clock = std::chrono::steady_clock;
    {
        std::lock_guard lock(Lock);
        Owner = std::this_thread::get_id();
        Quitting = false;
    }
    auto nextTick = Clock::now() + tick;
    for (;;) {
        if (done && done())
            return true;
        Task task;
        {
            std::unique_lock lock(Lock);
            Wake.wait_until(lock, nextTick, [&] { return !Tasks.empty() || Quitting || ShutDown; });
            if (Quitting || ShutDown)
                return false;
            if (!Tasks.empty()) {
                task = std::move(Tasks.front());
                Tasks.pop_front();
                task.State->Started = true;
            }
        }
        if (task.Fn) {
            std::exception_ptr error;
            try {
                task.Fn();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(Lock);
            task.State->Error = error;
            task.State->Done = true;
            Wake.notify_all();
        } else if (Clock::now() >= nextTick) {
            nextTick = Clock::now() + tick;
            if (onTick)
                onTick();
        }
    }
}

}  // namespace orn7
