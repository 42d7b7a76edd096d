// The command line's UI thread: hand-overs run on the loop's thread, shutting the loop down
// releases whoever waits, and a handle stays safe to call after the loop is gone.
#include "wizard/TaskLoop.h"

#include "serial/Comm.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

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

// A port's event thread is not joined. Its owner goes right after events came in, as at
// the end of a run, while the thread is still handing them over: the hand-over may then
// touch nothing of the loop's that has gone.
TEST(TaskLoop, APortsEventThreadMayHandOverWhileItsLoopGoes)
{
    // Each round meets the event thread at another point of its hand-over.
    for (int round = 0; round < 100; ++round) {
        int master = -1;
        int slave = -1;
        char name[128] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        auto loop = std::make_unique<TaskLoop>();
        auto comm = std::make_unique<TComm64>();
        comm->DeviceName = name;
        std::atomic<bool> handled{false};
        comm->OnRxCharSignal = [&](TComm64&, std::int32_t) { handled = true; };
        auto arrived = std::make_shared<std::promise<void>>();
        auto first = std::make_shared<std::once_flag>();
        comm->SetHandOver([handle = loop->Handle(), arrived, first](std::function<void()> fn) {
            std::call_once(*first, [&] { arrived->set_value(); });
            handle(std::move(fn));
        });
        ASSERT_TRUE(comm->Open());
        ASSERT_EQ(write(master, "\x55", 1), 1);
        arrived->get_future().wait();
        comm->Close();
        comm.reset();
        loop.reset();
        EXPECT_FALSE(handled);
        close(master);
        close(slave);
    }
}

}  // namespace
}  // namespace orn7
