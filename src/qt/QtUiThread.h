// The UI thread of the Qt front end: work from other threads is queued into the Qt event
// loop, and the caller waits on a std condition until it has run. A Qt blocking queued call
// would do the same but could not be abandoned when the window goes away.
#pragma once

#include "wizard/UiThread.h"

#include <QObject>

#include <memory>

namespace orn7 {

class QtUiThread final : public UiThread {
public:
    // Made on the GUI thread: that thread is the UI thread from then on.
    QtUiThread();
    ~QtUiThread() override;  // shuts down; callers still waiting return without their call
    QtUiThread(const QtUiThread&) = delete;
    QtUiThread& operator=(const QtUiThread&) = delete;

    // An exception thrown by fn reaches the caller.
    void RunAndWait(std::function<void()> fn) override;
    void Shutdown() override;
    std::function<void(std::function<void()>)> Handle() const override;

private:
    // Receives the queued calls; posted calls die with it.
    QObject Target;
    // Everything a caller touches, shared with the handles; it reaches Target only until
    // Shutdown, which comes before Target goes.
    struct Gate;
    std::shared_ptr<Gate> State;
};

}  // namespace orn7
