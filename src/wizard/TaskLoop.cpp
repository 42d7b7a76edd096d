/*
 * Parks the thread that calls Run on one condition variable until a flag set under Lock (a task in
 * the gate, Quit, shutdown) or the next tick's time wakes it. Between waits it runs one task or
 * one tick, then asks done() again, so the work stays on that single thread.
 */
#include "wizard/TaskLoop.h"

namespace orn7 {

// The gate wakes only while it is open, and it is shut before the members go.
TaskLoop::TaskLoop()
    : GatedUiThread([this] {
          std::lock_guard lock(Lock);
          Woken = true;
          Wake.notify_all();
      })
{
}

TaskLoop::~TaskLoop()
{
    Shutdown();
}

void TaskLoop::Shutdown()
{
    GatedUiThread::Shutdown();
    std::lock_guard lock(Lock);
    ShutDown = true;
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
    Gate().Adopt();
    {
        std::lock_guard lock(Lock);
        // A Quit made before Run is forgotten here, while ShutDown stays set for good.
        Quitting = false;
    }
    auto nextTick = Clock::now() + tick;
    for (;;) {
        if (done && done())
            return true;
        bool woken = false;
        {
            std::unique_lock lock(Lock);
            Wake.wait_until(lock, nextTick, [&] { return Woken || Quitting || ShutDown; });
            if (Quitting || ShutDown)
                return false;
            woken = std::exchange(Woken, false);
        }
        if (woken && Gate().RunOne())
            continue;
        if (Clock::now() >= nextTick) {
            // Counted from now, so ticks missed behind a long task are dropped, not made up.
            nextTick = Clock::now() + tick;
            if (onTick)
                onTick();
        }
    }
}

}  // namespace orn7
