// The UI thread of the Qt front end: work from other threads is queued at the hand-over
// gate, a call posted into the Qt event loop wakes the UI thread to run it, and the caller
// waits on a std condition until it has run. A Qt blocking queued call would do the same but
// could not be abandoned when the window goes away.
#pragma once

#include "wizard/HandOver.h"

#include <QObject>

namespace orn7 {

class QtUiThread final : public GatedUiThread {
public:
    // Made on the GUI thread: that thread is the UI thread from then on.
    QtUiThread();
    ~QtUiThread() override;  // shuts down; callers still waiting return without their call
    QtUiThread(const QtUiThread&) = delete;
    QtUiThread& operator=(const QtUiThread&) = delete;

private:
    // Receives the wake-ups; posted calls die with it, after the gate is shut.
    QObject Target;
};

}  // namespace orn7
