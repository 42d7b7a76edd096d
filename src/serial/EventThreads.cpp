#include "serial/EventThreads.h"

#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>

namespace orn7 {
namespace {

struct EventThread {
    std::thread Thread;
    bool Done = false;  // its body has returned: what is left is the thread's own end
};

struct Running {
    std::mutex Lock;
    std::condition_variable Ended;
    std::list<EventThread> Threads;
};

// Never destroyed: a thread may end while the program's statics go.
Running& Counted()
{
    static Running* const running = new Running;
    return *running;
}

// The threads whose bodies have returned, taken out of the list under the lock: joined
// outside it, as each still has to take the lock on its way out.
std::list<EventThread> TakeDone(Running& running)
{
    std::list<EventThread> done;
    for (auto at = running.Threads.begin(); at != running.Threads.end();) {
        const auto next = std::next(at);
        if (at->Done)
            done.splice(done.end(), running.Threads, at);
        at = next;
    }
    return done;
}

void Join(std::list<EventThread>& done)
{
    for (EventThread& ended : done)
        if (ended.Thread.joinable())  // one let go of at the program's end is not
            ended.Thread.join();
}

// At the program's end: the threads that have ended are joined, and those still running are
// let go of (they keep their entry, which they still write to).
void LetGoAtExit()
{
    Running& running = Counted();
    std::list<EventThread> done;
    {
        std::lock_guard lock(running.Lock);
        done = TakeDone(running);
        for (EventThread& thread : running.Threads)
            if (thread.Thread.joinable())
                thread.Thread.detach();
    }
    Join(done);
}

}  // namespace

void StartEventThread(std::function<void()> body)
{
    Running& running = Counted();
    static const bool letGoAtExit = std::atexit(LetGoAtExit) == 0;
    (void)letGoAtExit;
    std::list<EventThread> done;
    {
        std::lock_guard lock(running.Lock);
        done = TakeDone(running);
        EventThread& started = running.Threads.emplace_back();
        try {
            started.Thread = std::thread([body = std::move(body), &running, &started]() mutable {
                body();
                body = nullptr;  // what it holds goes before the thread is counted out
                std::lock_guard ending(running.Lock);
                started.Done = true;
                running.Ended.notify_all();
            });
        } catch (...) {
            running.Threads.pop_back();
            throw;
        }
    }
    Join(done);
}

void WaitForEventThreads()
{
    Running& running = Counted();
    std::list<EventThread> done;
    {
        std::unique_lock lock(running.Lock);
        running.Ended.wait(lock, [&] {
            for (const EventThread& thread : running.Threads)
                if (!thread.Done)
                    return false;
            return true;
        });
        done = TakeDone(running);
    }
    Join(done);
}

}  // namespace orn7
