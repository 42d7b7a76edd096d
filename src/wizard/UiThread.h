// The thread that owns the view.
#pragma once

#include <functional>

namespace orn7 {

class UiThread {
public:
    virtual ~UiThread() = default;
    // Runs fn on the UI thread and returns once it has run. Called on the UI thread itself,
    // runs fn at once. After Shutdown, returns without running fn, so that nothing waits for
    // ever on a UI that is gone.
    virtual void RunAndWait(std::function<void()> fn) = 0;
    virtual void Shutdown() = 0;
    // RunAndWait for a thread that nobody joins before this object goes (a port's event
    // thread): the handle keeps alive everything it uses, and once this object is gone it
    // acts as after Shutdown.
    virtual std::function<void(std::function<void()>)> Handle() const = 0;
};

}  // namespace orn7
