/*
 * Runs a child on two pipes or on one pseudo-terminal and gathers what it writes into two strings.
 * Reading happens only in Drain, which WaitForOutput and Wait call in short turns, so Out and Err
 * hold just what those calls have collected so far. A descriptor of -1 marks a stream that has
 * ended or never existed, and a negative Status a child not yet reaped; later calls and the
 * destructor go by these marks.
 */
#include "Process.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orn7::test {
namespace {

// The tests' environment with the locale set to lang and nothing else that chooses one.
std::vector<std::string> Environment(const std::string& lang)
{
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        // Whole names are compared: LANG=de_DE is cut to LANG and dropped, while LC_TIME=de_DE
        // stays.
        if (name != "LANG" && name != "LANGUAGE" && name != "LC_ALL" && name != "LC_MESSAGES")
            variables.push_back(variable);
    }
    variables.push_back("LANG=" + lang);
    return variables;
}

// The pointers lead into the strings' own buffers, so the vector must stay alive and unchanged
// until the exec call; the closing null ends the list.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

Process::Process(std::vector<std::string> argv, const std::string& lang)
{
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args = Pointers(argv);
    std::vector<std::string> environment = Environment(lang);
    std::vector<char*> variables = Pointers(environment);
    if (posix_spawn(&Pid, args[0], &actions, nullptr, args.data(), variables.data()) != 0)
        Pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, read would never return 0 and the last loop in Wait would
    // not finish.
    close(out[1]);
    close(err[1]);
    OutFd = out[0];
    ErrFd = err[0];
}

Process::Process(std::vector<std::string> argv, Terminal terminal)
{
    std::vector<char*> args = Pointers(argv);
    std::vector<std::string> environment = Environment(terminal.Lang);
    std::vector<char*> variables = Pointers(environment);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = terminal.Columns;
    Pid = forkpty(&OutFd, nullptr, nullptr, &size);
    if (Pid == 0) {
        execve(args[0], args.data(), variables.data());
        // _exit skips the exit handlers and stdio buffers copied from the test process; Wait then
        // reports 127.
        _exit(127);
    }
    if (Pid < 0)
        OutFd = -1;
}

Process::~Process()
{
    // Once reaped, the pid may belong to another process, so it must not be signalled.
    if (Pid > 0 && Status < 0) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
    }
    if (OutFd >= 0)
        close(OutFd);
    if (ErrFd >= 0)
        close(ErrFd);
}

void Process::Drain(int timeoutMs)
{
    // poll skips negative descriptors, so an ended stream needs no special case.
    std::array<pollfd, 2> fds{{{OutFd, POLLIN, 0}, {ErrFd, POLLIN, 0}}};
    if (poll(fds.data(), fds.size(), timeoutMs) <= 0)
        return;
    char buffer[4096];
    for (std::size_t i = 0; i < fds.size(); ++i) {
        // A closed pipe with nothing left may report POLLHUP alone; the read that follows returns
        // 0 and retires the stream.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0)
            (i == 0 ? OutText : ErrText).append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {  // a terminal's end reads EIO
            close(fds[i].fd);
            (i == 0 ? OutFd : ErrFd) = -1;
        }
    }
}

bool Process::WaitForOutput(const std::string& text, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (OutText.find(text) == std::string::npos && ErrText.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || (OutFd < 0 && ErrFd < 0))
            return false;
        Drain(20);
    }
    return true;
}

int Process::Wait(std::chrono::milliseconds limit)
{
    if (Pid <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Status < 0) {
        int status = 0;
        if (waitpid(Pid, &status, WNOHANG) == Pid) {
            // A child killed by SIGKILL (9) gives 128 + 9 = 137.
            Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        // Reading while waiting keeps the child from blocking on a full pipe and so never exiting.
        Drain(20);
    }
    // Output can still be buffered after the exit, so both streams are read to their end.
    while (OutFd >= 0 || ErrFd >= 0)
        Drain(100);
    return Status;
}

void Process::Signal(int signal)
{
    if (Pid > 0 && Status < 0)
        kill(Pid, signal);
}

bool Process::Type(const std::string& keys)
{
    return OutFd >= 0 && write(OutFd, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

std::string Process::Out()
{
    return OutText;
}

std::string Process::Err()
{
    return ErrText;
}

}  // namespace orn7::test
