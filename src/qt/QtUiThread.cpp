#include "qt/QtUiThread.h"

#include <QThread>

#include <exception>
#include <memory>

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

QtUiThread::QtUiThread() = default;

QtUiThread::~QtUiThread()
{
    Shutdown();
}

void QtUiThread::RunAndWait(std::function<void()> fn)
{
    if (QThread::currentThread() == Target.thread()) {
        if (!IsShutDown())
            fn();
        return;
    }
    auto call = std::make_shared<Call>();
    call->Fn = std::move(fn);
    {
        std::lock_guard lock(Lock);
        if (Closed)
            return;
    }
    QMetaObject::invokeMethod(
        &Target,
        [this, call] {
            {
                std::lock_guard lock(Lock);
                call->Started = !Closed;
            }
            if (call->Started) {
                try {
                    call->Fn();
                } catch (...) {
                    call->Error = std::current_exception();
                }
            }
            {
                std::lock_guard lock(Lock);
                call->Done = true;
            }
            Finished.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(Lock);
    // A call that has started runs to its end on the UI thread even when Shutdown comes
    // meanwhile: fn may use the caller's stack.
    Finished.wait(lock, [&] { return call->Done || (Closed && !call->Started); });
    if (call->Done && call->Error)
        std::rethrow_exception(call->Error);
}

void QtUiThread::Shutdown()
{
    {
        std::lock_guard lock(Lock);
        Closed = true;
    }
    Finished.notify_all();
}

bool QtUiThread::IsShutDown() const
{
    std::lock_guard lock(Lock);
    return Closed;
}

}  // namespace orn7
