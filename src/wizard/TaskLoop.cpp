#include "wizard/TaskLoop.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace orn7 {

struct TaskLoop::Queue {
    // How far a waited-for task got, under Lock. A waiter leaves at shutdown only if its
    // task has not started: a running task may still use what the waiter owns.
    struct Progress {
        bool Started = false;
        bool Done = false;
        std::exception_ptr Error;  // what fn threw, rethrown to the waiter
    };
    struct Task {
        std::function<void()> Fn;
        std::shared_ptr<Progress> State;
    };

    std::mutex Lock;
    std::condition_variable Wake;
    std::deque<Task> Tasks;
    std::thread::id Owner;
    bool Quitting = false;
    bool ShutDown = false;

    void RunAndWait(std::function<void()> fn)
    {
        std::unique_lock lock(Lock);
        if (ShutDown)
            return;
        if (Owner == std::this_thread::get_id()) {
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

    void Shutdown()
    {
        // The calls are dropped outside the lock: what they hold is not the loop's to
        // destroy under it.
        std::deque<Task> dropped;
        {
            std::lock_guard lock(Lock);
            ShutDown = true;
            dropped.swap(Tasks);
        }
        Wake.notify_all();
    }
};

TaskLoop::TaskLoop() : State(std::make_shared<Queue>()) {}

TaskLoop::~TaskLoop()
{
    Shutdown();
}

void TaskLoop::RunAndWait(std::function<void()> fn)
{
    // Held for the whole call: a caller still waiting when the loop goes is released.
    const auto queue = State;
    queue->RunAndWait(std::move(fn));
}

void TaskLoop::Shutdown()
{
    State->Shutdown();
}

std::function<void(std::function<void()>)> TaskLoop::Handle() const
{
    return [queue = State](std::function<void()> fn) { queue->RunAndWait(std::move(fn)); };
}

void TaskLoop::Quit()
{
    std::lock_guard lock(State->Lock);
    State->Quitting = true;
    State->Wake.notify_all();
}

bool TaskLoop::Run(std::chrono::milliseconds tick, const std::function<void()>& onTick, const std::function<bool()>& done)
{
    using Clock = std::chrono::steady_clock;
    Queue& queue = *State;
    {
        std::lock_guard lock(queue.Lock);
        queue.Owner = std::this_thread::get_id();
        queue.Quitting = false;
    }
    auto nextTick = Clock::now() + tick;
    for (;;) {
        if (done && done())
            return true;
        Queue::Task task;
        {
            std::unique_lock lock(queue.Lock);
            queue.Wake.wait_until(lock, nextTick, [&] { return !queue.Tasks.empty() || queue.Quitting || queue.ShutDown; });
            if (queue.Quitting || queue.ShutDown)
                return false;
            if (!queue.Tasks.empty()) {
                task = std::move(queue.Tasks.front());
                queue.Tasks.pop_front();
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
            std::lock_guard lock(queue.Lock);
            task.State->Error = error;
            task.State->Done = true;
            queue.Wake.notify_all();
        } else if (Clock::now() >= nextTick) {
            nextTick = Clock::now() + tick;
            if (onTick)
                onTick();
        }
    }
}

}  // namespace orn7
