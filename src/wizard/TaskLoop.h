// A UI thread without a window system: a task queue run by the thread that calls Run, with
// a periodic tick. The command line and the tests use it where the window uses Qt's loop.
#pragma once

#include "wizard/HandOver.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

namespace orn7 {

class TaskLoop final : public GatedUiThread {
public:
    TaskLoop();
    ~TaskLoop() override;  // shuts the loop down
    TaskLoop(const TaskLoop&) = delete;
    TaskLoop& operator=(const TaskLoop&) = delete;

    void Shutdown() override;

    // Runs queued tasks on the calling thread, and onTick every tick, until done() holds
    // (checked after every task and tick), Quit is called or the loop is shut down.
    // Returns true when done() held.
    bool Run(std::chrono::milliseconds tick, const std::function<void()>& onTick, const std::function<bool()>& done);
    // Makes Run return; safe from any thread (a signal handler's thread included, not the
    // handler itself).
    void Quit();

private:
    std::mutex Lock;
    std::condition_variable Wake;
    bool Woken = false;  // the gate has a task for Run
    bool Quitting = false;
    bool ShutDown = false;
};

}  // namespace orn7
