#include "win32/Win32UiThread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace orn7 {
namespace {

constexpr wchar_t TargetClass[] = L"ORN7UiThread";
constexpr UINT RunQueued = WM_APP + 1;

// One hand-over. Shared between the waiting thread and the queue, so that whichever of the
// two ends last frees it.
struct Call {
    std::function<void()> Fn;
    bool Started = false;  // taken from the queue: the caller waits for the end
    bool Done = false;
    std::exception_ptr Error;
};

}  // namespace

struct Win32UiThread::Gate {
    const DWORD UiThreadId = GetCurrentThreadId();
    HWND Target = nullptr;  // posted to only under Lock while not Closed
    std::mutex Lock;
    std::condition_variable Finished;
    bool Closed = false;
    // Calls not yet taken. A call leaves it only on the UI thread or at Shutdown, so none is
    // lost with a posted message: the message only says "look at the queue".
    std::deque<std::shared_ptr<Call>> Queue;

    bool IsClosed()
    {
        std::lock_guard lock(Lock);
        return Closed;
    }

    void RunAndWait(std::function<void()> fn)
    {
        if (GetCurrentThreadId() == UiThreadId) {
            if (!IsClosed())
                fn();
            return;
        }
        auto call = std::make_shared<Call>();
        call->Fn = std::move(fn);
        std::unique_lock lock(Lock);
        if (Closed)
            return;
        Queue.push_back(call);
        // One wake-up for a queue that was empty; the UI thread empties it whole. A message
        // that cannot be posted (a full queue) leaves the call to the next one, or to
        // Shutdown.
        if (Queue.size() == 1)
            PostMessageW(Target, RunQueued, 0, 0);
        // A call that has started runs to its end on the UI thread even when Shutdown comes
        // meanwhile: fn may use the caller's stack.
        Finished.wait(lock, [&] { return call->Done || (Closed && !call->Started); });
        if (call->Done && call->Error)
            std::rethrow_exception(call->Error);
    }

    // On the UI thread, from the posted message.
    void RunAll()
    {
        for (;;) {
            std::shared_ptr<Call> call;
            {
                std::lock_guard lock(Lock);
                if (Closed || Queue.empty())
                    return;
                call = std::move(Queue.front());
                Queue.pop_front();
                call->Started = true;
            }
            try {
                call->Fn();
            } catch (...) {
                call->Error = std::current_exception();
            }
            {
                std::lock_guard lock(Lock);
                call->Done = true;
            }
            Finished.notify_all();
        }
    }

    void Shutdown()
    {
        {
            std::lock_guard lock(Lock);
            Closed = true;
            Queue.clear();
        }
        Finished.notify_all();
    }
};

Win32UiThread::Win32UiThread() : State(std::make_shared<Gate>())
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = TargetProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = TargetClass;
    RegisterClassExW(&windowClass);  // fails harmlessly when a second object registers it again
    Target = CreateWindowExW(0, TargetClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
    SetWindowLongPtrW(Target, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(State.get()));
    State->Target = Target;
}

Win32UiThread::~Win32UiThread()
{
    Shutdown();
    DestroyWindow(Target);
}

LRESULT CALLBACK Win32UiThread::TargetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == RunQueued) {
        if (auto* gate = reinterpret_cast<Gate*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            gate->RunAll();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void Win32UiThread::RunAndWait(std::function<void()> fn)
{
    // Held for the whole call: a caller still waiting when this object goes is released.
    const auto gate = State;
    gate->RunAndWait(std::move(fn));
}

void Win32UiThread::Shutdown()
{
    State->Shutdown();
}

std::function<void(std::function<void()>)> Win32UiThread::Handle() const
{
    return [gate = State](std::function<void()> fn) { gate->RunAndWait(std::move(fn)); };
}

}  // namespace orn7
