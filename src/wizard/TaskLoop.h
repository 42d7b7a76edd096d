// A UI thread without a window system: a task queue run by the thread that calls Run, with
// a periodic tick. The command line and the tests use it where the window uses Qt's loop.
#pragma once

#include "wizard/UiThread.h"

#include <chrono>
#include <functional>
#include <memory>

namespace orn7 {

class TaskLoop final : public UiThread {
public:
    TaskLoop();
    ~TaskLoop() override;  // shuts the loop down
    TaskLoop(const TaskLoop&) = delete;
    TaskLoop& operator=(const TaskLoop&) = delete;

    void RunAndWait(std::function<void()> fn) override;
    void Shutdown() override;
    std::function<void(std::function<void()>)> Handle() const override;

    // Runs queued tasks on the calling thread, and onTick every tick, until done() holds
    // (checked after every task and tick), Quit is called or the loop is shut down.
    // Returns true when done() held.
    bool Run(std::chrono::milliseconds tick, const std::function<void()>& onTick, const std::function<bool()>& done);
    // Makes Run return; safe from any thread (a signal handler's thread included, not the
    // handler itself).
    void Quit();

private:
    // Everything a waiting caller touches, shared with the handles so that a caller may
    // still be on its way out when the loop is destroyed.
    struct Queue;
    std::shared_ptr<Queue> State;
};

}  // namespace orn7
