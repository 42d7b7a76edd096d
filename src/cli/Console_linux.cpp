#include "cli/Console.h"

#include <csignal>
#include <unistd.h>

namespace orn7::cli {

namespace {

volatile std::sig_atomic_t Flag = 0;
struct sigaction OldInt {};
struct sigaction OldTerm {};

extern "C" void OnInterrupt(int)
{
    Flag = 1;
}

}  // namespace

const char* const PortExamples = "/dev/ttyUSB0, ttyUSB0, /dev/serial/by-id/...";

void PrepareConsole() {}

bool IsTerminal(std::FILE* stream)
{
    return isatty(fileno(stream)) != 0;
}

// SIGINT and SIGTERM. No SA_RESTART: a read from the terminal that waits for Enter ends.
InterruptGuard::InterruptGuard()
{
    Flag = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &OldInt);
    sigaction(SIGTERM, &action, &OldTerm);
}

InterruptGuard::~InterruptGuard()
{
    sigaction(SIGINT, &OldInt, nullptr);
    sigaction(SIGTERM, &OldTerm, nullptr);
}

bool Interrupted()
{
    return Flag != 0;
}

}  // namespace orn7::cli
