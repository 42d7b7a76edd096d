// A UI thread without a window system: a task queue run by the thread that calls Run, with
// a periodic tick. The command line and the tests use it where the window uses Qt's loop.
#pragma once

#include "wizard/UiThread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace orn7 {

class TaskLoop final : public UiThread {
public:
    TaskLoop() = default;
    ~TaskLoop() override;

    void RunAndWait(std::function<void()> fn) override;
    void Shutdown() override;

    // Runs queued tasks on the calling thread, and onTick every tick, until done() holds
    // (checked after every task and tick), Quit is called or the loop is shut down.
    // Returns true when done() held.
    bool Run(std::chrono::milliseconds tick, const std::function<void()>& onTick, const std::function<bool()>& done);
    // Makes Run return; safe from any thread (a signal handler's thread included, not the
    // handler itself).
    void Quit();

private:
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
    bool OnLoopThread() const;

    mutable std::mutex Lock;
    std::condition_variable Wake;
    std::deque<Task> Tasks;
    std::thread::id Owner;
    bool Quitting = false;
    bool ShutDown = false;
};

}  // namespace orn7
