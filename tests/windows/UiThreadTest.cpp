// The Win32 front end's UI thread: work handed over from other threads runs on the thread
// that pumps the messages, and nobody is left waiting when the object goes, including a
// port's event thread that holds only the handle.
#include "win32/Win32UiThread.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace orn7 {
namespace {

using namespace std::chrono_literals;

// Pumps this thread's messages until done holds (or ten seconds pass).
template <class Condition>
bool PumpUntil(Condition done)
{
    const auto until = std::chrono::steady_clock::now() + 10s;
    MSG message;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        Sleep(1);
    }
    return true;
}

TEST(Win32UiThread, RunsHandedOverWorkOnItsOwnThreadAndPassesErrorsBack)
{
    Win32UiThread ui;
    const DWORD uiThread = GetCurrentThreadId();
    std::atomic<DWORD> ranOn{0};
    auto caller = std::async(std::launch::async, [&] {
        ui.RunAndWait([&] { ranOn = GetCurrentThreadId(); });
        bool thrown = false;
        try {
            ui.RunAndWait([] { throw std::runtime_error("from the UI thread"); });
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        return thrown;
    });
    ASSERT_TRUE(PumpUntil([&] { return caller.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(ranOn.load(), uiThread);
    EXPECT_TRUE(caller.get());

    bool atOnce = false;
    ui.RunAndWait([&] { atOnce = true; });
    EXPECT_TRUE(atOnce) << "on the UI thread itself it runs at once";
}

// A call may open a modal loop (a question to the user): calls queued behind it still run in
// there, not only once it has closed.
TEST(Win32UiThread, CallsQueuedBehindOneThatOpensAModalLoopRunInThere)
{
    Win32UiThread ui;
    std::atomic<bool> ran[2] = {false, false};
    bool sawTheOther[2] = {false, false};
    std::atomic<int> calling{0};
    auto call = [&](int i) {
        ++calling;
        ui.RunAndWait([&, i] {
            ran[i] = true;
            sawTheOther[i] = PumpUntil([&] { return ran[1 - i].load(); });
        });
    };
    auto first = std::async(std::launch::async, call, 0);
    auto second = std::async(std::launch::async, call, 1);
    while (calling < 2)
        Sleep(1);
    Sleep(50);  // let both reach the queue; no message is pumped meanwhile
    ASSERT_TRUE(PumpUntil([&] {
        return first.wait_for(0s) == std::future_status::ready && second.wait_for(0s) == std::future_status::ready;
    }));
    EXPECT_TRUE(sawTheOther[0]);
    EXPECT_TRUE(sawTheOther[1]);
}

TEST(Win32UiThread, AWaitingCallerIsReleasedWhenTheObjectGoes)
{
    auto ui = std::make_unique<Win32UiThread>();
    std::atomic<bool> ran{false};
    std::atomic<bool> waiting{false};
    auto caller = std::async(std::launch::async, [&] {
        waiting = true;
        ui->RunAndWait([&] { ran = true; });
    });
    while (!waiting)
        Sleep(1);
    Sleep(50);  // let the caller reach its wait; no message is pumped meanwhile
    ui.reset();
    EXPECT_EQ(caller.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(ran.load());
}

TEST(Win32UiThread, AHandleOutlivesTheObjectAndThenRunsNothing)
{
    auto ui = std::make_unique<Win32UiThread>();
    const auto handle = ui->Handle();
    std::atomic<int> runs{0};
    auto first = std::async(std::launch::async, [&] { handle([&] { ++runs; }); });
    ASSERT_TRUE(PumpUntil([&] { return first.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(runs.load(), 1);

    ui.reset();
    auto after = std::async(std::launch::async, [&] { handle([&] { ++runs; }); });
    EXPECT_EQ(after.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace orn7
