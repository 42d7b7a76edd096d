#include "qt/QtUiThread.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace orn7 {
namespace {

// One hand-over. Shared between the waiting thread and the queued call, so that whichever
// of the two ends last frees it.
struct Call {
    std::function<void()> Fn;
    bool Started = false;  // past the test for Shutdown: the caller waits for the end
    bool Done = false;
    std::exception_ptr Error;
};

}  // namespace

struct QtUiThread::Gate : std::enable_shared_from_this<Gate> {
    explicit Gate(QObject& target) : Target(&target) {}

    const std::thread::id UiThreadId = std::this_thread::get_id();
    QObject* const Target;  // posted to only under Lock while not Closed
    mutable std::mutex Lock;
    std::condition_variable Finished;
    bool Closed = false;

    bool IsClosed() const
    {
        std::lock_guard lock(Lock);
        return Closed;
    }

    void RunAndWait(std::function<void()> fn)
    {
        if (std::this_thread::get_id() == UiThreadId) {
            if (!IsClosed())
                fn();
            return;
        }
        auto call = std::make_shared<Call>();
        call->Fn = std::move(fn);
        std::unique_lock lock(Lock);
        if (Closed)
            return;
        // Posted under the lock: Shutdown, which comes before Target is destroyed, cannot
        // slip in between the test and the post.
        QMetaObject::invokeMethod(
            Target, [gate = shared_from_this(), call] { gate->Run(*call); }, Qt::QueuedConnection);
        // A call that has started runs to its end on the UI thread even when Shutdown comes
        // meanwhile: fn may use the caller's stack.
        Finished.wait(lock, [&] { return call->Done || (Closed && !call->Started); });
        if (call->Done && call->Error)
            std::rethrow_exception(call->Error);
    }

    // On the UI thread, from the queued call.
    void Run(Call& call)
    {
        {
            std::lock_guard lock(Lock);
            call.Started = !Closed;
        }
        if (call.Started) {
            try {
                call.Fn();
            } catch (...) {
                call.Error = std::current_exception();
            }
        }
        {
            std::lock_guard lock(Lock);
            call.Done = true;
        }
        Finished.notify_all();
    }

    void Shutdown()
    {
        {
            std::lock_guard lock(Lock);
            Closed = true;
        }
        Finished.notify_all();
    }
};

QtUiThread::QtUiThread() : State(std::make_shared<Gate>(Target)) {}

QtUiThread::~QtUiThread()
{
    Shutdown();
}

void QtUiThread::RunAndWait(std::function<void()> fn)
{
    // Held for the whole call: a caller still waiting when this object goes is released.
    const auto gate = State;
    gate->RunAndWait(std::move(fn));
}

void QtUiThread::Shutdown()
{
    State->Shutdown();
}

std::function<void(std::function<void()>)> QtUiThread::Handle() const
{
    return [gate = State](std::function<void()> fn) { gate->RunAndWait(std::move(fn)); };
}

}  // namespace orn7
