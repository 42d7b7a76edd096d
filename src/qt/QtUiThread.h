// The UI thread of the Qt front end: work from other threads is queued into the Qt event
// loop, and the caller waits on a std condition until it has run. A Qt blocking queued call
// would do the same but could not be abandoned when the window goes away.
#pragma once

#include "wizard/UiThread.h"

#include <QObject>

#include <condition_variable>
#include <mutex>

namespace orn7 {

class QtUiThread final : public UiThread {
public:
    // Made on the GUI thread: that thread is the UI thread from then on. Whoever calls
    // RunAndWait from another thread must have finished before this object is destroyed.
    QtUiThread();
    ~QtUiThread() override;
    QtUiThread(const QtUiThread&) = delete;
    QtUiThread& operator=(const QtUiThread&) = delete;

    // An exception thrown by fn reaches the caller.
    void RunAndWait(std::function<void()> fn) override;
    void Shutdown() override;
    bool IsShutDown() const;

private:
    // Receives the queued calls; posted calls die with it.
    QObject Target;
    mutable std::mutex Lock;
    std::condition_variable Finished;
    bool Closed = false;
};

}  // namespace orn7
