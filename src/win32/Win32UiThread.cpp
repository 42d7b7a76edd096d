#include "win32/Win32UiThread.h"

#include "win32/Look.h"

namespace orn7 {
namespace {

constexpr wchar_t TargetClass[] = L"ORN7UiThread";
constexpr UINT RunQueued = WM_APP + 1;

}  // namespace

// The gate wakes only while it is open, and it is shut before Target is destroyed. A
// message that cannot be posted (a full queue) leaves the call to the next wake-up, or to
// Shutdown.
Win32UiThread::Win32UiThread() : GatedUiThread([this] { PostMessageW(Target, RunQueued, 0, 0); })
{
    Gate().Adopt();
    win32::RegisterWindowClass(TargetClass, TargetProc);
    Target = CreateWindowExW(0, TargetClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(Target, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&Gate()));
}

Win32UiThread::~Win32UiThread()
{
    Shutdown();
    DestroyWindow(Target);
}

LRESULT CALLBACK Win32UiThread::TargetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == RunQueued) {
        if (auto* gate = reinterpret_cast<HandOverGate*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            gate->RunOne();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace orn7
