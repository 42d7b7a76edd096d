// What the commands need from the terminal or console they run in; one file per platform.
#pragma once

#include <cstdio>

namespace orn7::cli {

// How this system names serial ports, for the commands' help.
extern const char* const PortExamples;

// Once at start: the texts are UTF-8, and a console must show them (and the progress
// line's erase sequence) as such.
void PrepareConsole();

// Whether a person reads this stream (or types into stdin): progress bars and questions
// only then.
bool IsTerminal(std::FILE* stream);

// While it lives, Ctrl-C (and a request to end the process) sets a flag instead of ending
// the process, so that the run can close the port first. A read from the terminal that
// waits for Enter ends at once.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// Whether an interrupt came since the guard was made.
bool Interrupted();

}  // namespace orn7::cli
