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

// Pumps this thread's messages until done holds; false when it did not within the test's
// patience. Between looks it sleeps until a message comes, or for 10 ms at most.
template <class Condition>
bool PumpUntil(Condition done)
{
    const auto until = std::chrono::steady_clock::now() + 60s;
    MSG message;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

template <class T>
bool Ready(const std::future<T>& call)
{
    return call.wait_for(0s) == std::future_status::ready;
}

// Waits, pumping nothing, until a message has been posted to this thread: a caller that has
// queued its call has woken the UI thread, and waits for the call from then on.
bool WaitForAWakeUp()
{
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!(HIWORD(GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        Sleep(1);
    }
    return true;
}

TEST(Win32UiThread, RunsHandedOverWorkOnItsOwnThreadAndPassesErrorsBack)
{
    std::future<bool> caller;  // gone after the UI thread, which releases its caller
    Win32UiThread ui;
    const DWORD uiThread = GetCurrentThreadId();
    std::atomic<DWORD> ranOn{0};
    caller = std::async(std::launch::async, [&] {
        ui.RunAndWait([&] { ranOn = GetCurrentThreadId(); });
        bool thrown = false;
        try {
            ui.RunAndWait([] { throw std::runtime_error("from the UI thread"); });
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        return thrown;
    });
    ASSERT_TRUE(PumpUntil([&] { return Ready(caller); }));
    EXPECT_EQ(ranOn.load(), uiThread);
    EXPECT_TRUE(caller.get());

    bool atOnce = false;
    ui.RunAndWait([&] { atOnce = true; });
    EXPECT_TRUE(atOnce) << "on the UI thread itself it runs at once";
}

// A call may open a modal loop (a question to the user): calls queued behind it, or handed
// over while it is open, still run in there, not only once it has closed.
TEST(Win32UiThread, CallsQueuedBehindOneThatOpensAModalLoopRunInThere)
{
    // Gone after the UI thread: should a call never run, the object's end releases its caller
    // before a future waits for that caller's thread.
    std::future<void> calls[2];
    Win32UiThread ui;
    std::atomic<bool> ran[2] = {false, false};
    bool sawTheOther[2] = {false, false};
    for (int i = 0; i < 2; ++i)
        calls[i] = std::async(std::launch::async, [&, i] {
            ui.RunAndWait([&, i] {
                ran[i] = true;
                sawTheOther[i] = PumpUntil([&] { return ran[1 - i].load(); });
            });
        });
    ASSERT_TRUE(PumpUntil([&] { return Ready(calls[0]) && Ready(calls[1]); }));
    EXPECT_TRUE(sawTheOther[0]);
    EXPECT_TRUE(sawTheOther[1]);
}

TEST(Win32UiThread, AWaitingCallerIsReleasedWhenTheObjectGoes)
{
    auto ui = std::make_unique<Win32UiThread>();
    std::atomic<bool> ran{false};
    auto caller = std::async(std::launch::async, [&] { ui->RunAndWait([&] { ran = true; }); });
    // Not before the caller is inside RunAndWait: it would find no object.
    EXPECT_TRUE(WaitForAWakeUp());
    ui.reset();
    EXPECT_EQ(caller.wait_for(60s), std::future_status::ready);
    EXPECT_FALSE(ran.load());
}

TEST(Win32UiThread, AHandleOutlivesTheObjectAndThenRunsNothing)
{
    auto ui = std::make_unique<Win32UiThread>();
    const auto handle = ui->Handle();
    std::atomic<int> runs{0};
    auto first = std::async(std::launch::async, [&] { handle([&] { ++runs; }); });
    ASSERT_TRUE(PumpUntil([&] { return Ready(first); }));
    EXPECT_EQ(runs.load(), 1);

    ui.reset();
    auto after = std::async(std::launch::async, [&] { handle([&] { ++runs; }); });
    EXPECT_EQ(after.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace orn7
