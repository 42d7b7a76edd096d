// The task loop with a real port's event thread, over a pseudo-terminal.
#include "wizard/TaskLoop.h"

#include "serial/Comm.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>

namespace orn7 {
namespace {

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
