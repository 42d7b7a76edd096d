// The UI thread of the Win32 front end: work from other threads is queued at the hand-over
// gate, a message posted to a message-only window of the UI thread wakes it (in the main
// loop and in every modal loop, a message box's too), and the caller waits on a std
// condition until the work has run. SendMessage would do the same but could not be
// abandoned when the window goes away.
#pragma once

#include "wizard/HandOver.h"

#include <windows.h>

namespace orn7 {

class Win32UiThread final : public GatedUiThread {
public:
    // Made on the thread that runs the message loop: that thread is the UI thread from then on.
    Win32UiThread();
    ~Win32UiThread() override;  // shuts down; callers still waiting return without their call
    Win32UiThread(const Win32UiThread&) = delete;
    Win32UiThread& operator=(const Win32UiThread&) = delete;

private:
    static LRESULT CALLBACK TargetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // Receives the wake-ups; the gate is shut before it is destroyed.
    HWND Target = nullptr;
};

}  // namespace orn7
