// The command line's UI thread: hand-overs run on the loop's thread, shutting the loop down
// releases whoever waits, and a handle stays safe to call after the loop is gone.
#include "wizard/TaskLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace orn7 {
namespace {

using namespace std::chrono_literals;

TEST(TaskLoop, RunsHandOversOnItsThreadAndPassesErrorsBack)
{
    TaskLoop loop;
    std::thread::id ranOn;
    bool threw = false;
    std::thread worker([&] {
        loop.RunAndWait([&] { ranOn = std::this_thread::get_id(); });
        try {
            loop.RunAndWait([] { throw std::runtime_error("view failed"); });
        } catch (const std::runtime_error&) {
            threw = true;
        }
        loop.Quit();
    });
    loop.Run(10ms, {}, {});
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(threw);
}

TEST(TaskLoop, ShutdownReleasesAWaiterWithoutRunningItsCall)
{
    TaskLoop loop;
    std::atomic<bool> ran{false};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        loop.RunAndWait([&] { ran = true; });
        returned = true;
    });
    std::this_thread::sleep_for(20ms);  // the loop never runs: the call stays queued
    loop.Shutdown();
    worker.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(ran);
    loop.RunAndWait([&] { ran = true; });  // after shutdown nothing runs, nothing waits
    EXPECT_FALSE(ran);
}

TEST(TaskLoop, TicksUntilDone)
{
    TaskLoop loop;
    int ticks = 0;
    EXPECT_TRUE(loop.Run(1ms, [&] { ++ticks; }, [&] { return ticks >= 3; }));
    EXPECT_EQ(ticks, 3);
}

TEST(TaskLoop, AHandleOutlivesItsLoop)
{
    auto loop = std::make_unique<TaskLoop>();
    auto handle = loop->Handle();
    std::atomic<bool> ran{false};
    std::thread caller([&] { handle([&] { ran = true; }); });
    std::this_thread::sleep_for(20ms);  // the loop never runs: the call stays queued
    loop.reset();
    caller.join();
    handle([&] { ran = true; });  // the loop is gone: nothing runs, nothing waits
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace orn7
