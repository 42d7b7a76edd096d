// The hand-over that every UiThread shares: a call from another thread waits in a queue
// until the UI thread has run it. A front end supplies only how its UI thread is woken to
// run the next call.
#pragma once

#include "wizard/UiThread.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace orn7 {

class HandOverGate {
public:
    // wake asks the UI thread to call RunOne soon. It is called from any thread with the
    // gate's lock held (so never after Shutdown has returned) and must not call back into
    // the gate. While calls wait, one wake at least is outstanding; a wake that gets lost
    // leaves them to the next one, or to Shutdown.
    explicit HandOverGate(std::function<void()> wake);
    HandOverGate(const HandOverGate&) = delete;
    HandOverGate& operator=(const HandOverGate&) = delete;

    // The calling thread is the UI thread from now on: its own calls run at once.
    void Adopt();
    // An exception thrown by fn reaches the caller.
    void RunAndWait(std::function<void()> fn);
    // On the UI thread: runs the oldest waiting call. False when none was waiting.
    bool RunOne();
    // Calls waiting or to come return without running; one that has started runs to its
    // end first, since fn may use the caller's stack.
    void Shutdown();

private:
    struct Call;

    const std::function<void()> Wake;
    std::mutex Lock;
    std::condition_variable Finished;
    std::deque<std::shared_ptr<Call>> Queue;
    std::thread::id Owner;
    bool Closed = false;
};

// A UiThread over a HandOverGate.
class GatedUiThread : public UiThread {
public:
    void RunAndWait(std::function<void()> fn) override;
    void Shutdown() override;
    std::function<void(std::function<void()>)> Handle() const override;

protected:
    explicit GatedUiThread(std::function<void()> wake);
    HandOverGate& Gate() const { return *State; }

private:
    // Shared with the handles and with every waiting caller, so that a caller may still be
    // on its way out when the UI thread's object is gone.
    std::shared_ptr<HandOverGate> State;
};

}  // namespace orn7
