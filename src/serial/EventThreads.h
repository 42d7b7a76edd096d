// The ports' event threads. No port's close joins its thread: the thread may be waiting in a
// hand-over to the very thread that closes the port, and it ends on its own once its port is
// closed and its last hand-over has returned. They are kept here instead, joined once they
// have ended (when the next one starts, and by WaitForEventThreads), so that a program can
// end with none of them still on its way out: Wine now and then kills a process that ends so.
// At the program's end those that have ended are joined and the others let go of.
#pragma once

#include <functional>

namespace orn7 {

// Runs body on a thread of its own, kept here; std::system_error as std::thread when the
// system gives no thread.
void StartEventThread(std::function<void()> body);

// Returns once every event thread started so far has ended and is joined. Only where no port
// is open any more and nothing can keep a hand-over waiting (the UI thread shut down or gone).
void WaitForEventThreads();

}  // namespace orn7
