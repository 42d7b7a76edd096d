// The UI thread of the Win32 front end: work from other threads is queued, a message posted
// to a message-only window of the UI thread wakes it (in the main loop and in every modal
// loop, a message box's too), and the caller waits on a std condition until the work has
// run. SendMessage would do the same but could not be abandoned when the window goes away.
#pragma once

#include "wizard/UiThread.h"

#include <windows.h>

#include <memory>

namespace orn7 {

class Win32UiThread final : public UiThread {
public:
    // Made on the thread that runs the message loop: that thread is the UI thread from then on.
    Win32UiThread();
    ~Win32UiThread() override;  // shuts down; callers still waiting return without their call
    Win32UiThread(const Win32UiThread&) = delete;
    Win32UiThread& operator=(const Win32UiThread&) = delete;

    // An exception thrown by fn reaches the caller.
    void RunAndWait(std::function<void()> fn) override;
    void Shutdown() override;
    std::function<void(std::function<void()>)> Handle() const override;

private:
    static LRESULT CALLBACK TargetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // Everything a caller touches, shared with the handles; it posts to Target only until
    // Shutdown, which comes before Target is destroyed.
    struct Gate;
    std::shared_ptr<Gate> State;
    HWND Target = nullptr;
};

}  // namespace orn7
