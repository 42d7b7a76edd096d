// The terminal and the signals of Linux.
#include "cli/Terminal.h"
#include "cli/Signals_linux.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace orn7::cli::term {
namespace {

extern "C" void OnInterrupt(int)
{
    ++detail::InterruptCount;
}

struct sigaction OldInt{};
struct sigaction OldTerm{};
struct sigaction OldHup{};
struct sigaction OldPipe{};
bool KeepsOutput = false;  // the guard set NOFLSH on the terminal of standard error

// Ctrl-C makes a terminal throw away the output it has not shown yet, which may be part of
// rows being redrawn in place: they would be drawn on the wrong lines from then on. The
// terminal keeps it while the guard lives. Only in the terminal's foreground: a background
// program that changes its terminal is stopped.
void KeepOutputOnInterrupt(bool keep)
{
    termios settings{};
    if (!isatty(STDERR_FILENO) || tcgetpgrp(STDERR_FILENO) != getpgrp() || tcgetattr(STDERR_FILENO, &settings) != 0)
        return;
    if (keep == ((settings.c_lflag & NOFLSH) != 0))
        return;
    settings.c_lflag = keep ? settings.c_lflag | NOFLSH : settings.c_lflag & ~static_cast<tcflag_t>(NOFLSH);
    KeepsOutput = tcsetattr(STDERR_FILENO, TCSANOW, &settings) == 0 && keep;
}

}  // namespace

const char* const PortExamples = "/dev/ttyUSB0, ttyUSB0, /dev/serial/by-id/...";

void PrepareConsole() {}

bool IsTerminal(std::FILE* stream)
{
    return isatty(fileno(stream)) != 0;
}

bool SameTerminal(std::FILE* a, std::FILE* b)
{
    struct stat first{};
    struct stat second{};
    return IsTerminal(a) && IsTerminal(b) && fstat(fileno(a), &first) == 0 && fstat(fileno(b), &second) == 0
           && first.st_rdev == second.st_rdev;
}

int Columns(std::FILE* stream)
{
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

int Rows(std::FILE* stream)
{
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_row;
}

// No SA_RESTART: a read that waits for the user ends at once.
InterruptGuard::InterruptGuard()
{
    detail::InterruptCount = 0;
    struct sigaction action{};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &OldInt);
    sigaction(SIGTERM, &action, &OldTerm);
    // A closed terminal or a dropped SSH session: like SIGTERM, the runs under way end
    // their own way instead of leaving a unit half-programmed with nothing said.
    sigaction(SIGHUP, &action, &OldHup);
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &OldPipe);
    KeepOutputOnInterrupt(true);
}

InterruptGuard::~InterruptGuard()
{
    if (KeepsOutput)
        KeepOutputOnInterrupt(false);
    sigaction(SIGINT, &OldInt, nullptr);
    sigaction(SIGTERM, &OldTerm, nullptr);
    sigaction(SIGHUP, &OldHup, nullptr);
    sigaction(SIGPIPE, &OldPipe, nullptr);
}

Reply ReadLine(std::string& line)
{
    line.clear();
    for (;;) {
        // A signal that comes just before a blocking read would not end it: the wait is
        // short and the flag is looked at after each one.
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (Interrupted())
            return Reply::Interrupted;
        const int ready = poll(&input, 1, 100);
        if (ready < 0 && errno != EINTR)
            return Reply::EndOfInput;
        if (ready <= 0)
            continue;
        char c = 0;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Reply::EndOfInput;
        if (n == 0)
            return line.empty() ? Reply::EndOfInput : Reply::Line;
        if (c == '\n')
            return Reply::Line;
        line += c;
    }
}

EndSignals::EndSignals()
{
    sigemptyset(&Set);
    sigaddset(&Set, SIGINT);
    sigaddset(&Set, SIGTERM);
    sigaddset(&Set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &Set, &Old);
}

EndSignals::~EndSignals()
{
    pthread_sigmask(SIG_SETMASK, &Old, nullptr);
}

void EndSignals::Wait() const
{
    int signal = 0;
    while (sigwait(&Set, &signal) != 0) {
    }
}

}  // namespace orn7::cli::term
