// The Linux side of the Windows tests under Wine. A Windows program under test reaches a
// pseudo-terminal as a COM port through a link in the Wine prefix's dosdevices folder; this
// helper makes the pseudo-terminals and the links, and is steered through files because a
// Windows process can start a Linux program but cannot wait for it or signal it.
//
//   orn7_wine_peer DOSDEVICES CONTROL FIRST pair
//       two pseudo-terminals joined back to back, linked as comA and comB (A, B >= FIRST):
//       what is written to one port is read from the other, as over a null-modem cable.
//   orn7_wine_peer DOSDEVICES CONTROL FIRST run COMMAND ARGS...
//       runs COMMAND (the native `orn7 simulate`) with "{link}" in ARGS replaced by the
//       path of the link comA, which the command makes.
//
// It writes CONTROL/ready ("A" or "A B") once the ports can be opened, closes the port comA
// (the device hangs up) when CONTROL/hangup appears, and ends (the command with SIGTERM,
// the links removed, then CONTROL/done written) when CONTROL/stop appears, when CONTROL
// goes away, or after five minutes: nothing of a test that died may stay behind.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLifetime = std::chrono::minutes(5);

bool Exists(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// A number belongs to the helper that holds its lock file beside dosdevices, from its claim
// until it ends: the kernel lets go of the lock when the helper dies, so a helper killed
// half-way frees its numbers without anybody's help. A link cannot hold a number itself:
// it dangles whenever its device hung up or its command removed it, and a dangling link
// taken for a leftover would hand one test's port to another, or let one test's teardown
// remove the link of the next.
bool LockNumber(const std::string& dosdevices, int n)
{
    const std::string lock = dosdevices + "/../orn7-peer-com" + std::to_string(n) + ".lock";
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;  // held until the helper ends
    close(fd);
    return false;
}

// Claims the first free comN (N >= first) and makes its link, replacing whatever link an
// earlier holder of the number left. Returns N, or -1.
int ClaimLink(const std::string& dosdevices, int first, const std::string& target)
{
    for (int n = first; n < 256; ++n) {
        if (!LockNumber(dosdevices, n))
            continue;
        const std::string link = dosdevices + "/com" + std::to_string(n);
        unlink(link.c_str());
        if (symlink(target.c_str(), link.c_str()) == 0)
            return n;
    }
    return -1;
}

// CONTROL/ready with the port numbers (or "failed"); CONTROL/done once the links are gone.
void WriteReady(const std::string& control, const std::string& text)
{
    const std::string name = text == "done" ? "done" : "ready";
    const std::string temp = control + "/" + name + ".tmp";
    std::ofstream(temp) << text << "\n";
    rename(temp.c_str(), (control + "/" + name).c_str());
}

struct Pty {
    int master = -1;
    int slave = -1;  // held, so that the master reads no EIO while no port is open
    std::string path;
};

bool MakePty(Pty& pty)
{
    pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0)
        return false;
    pty.path = ptsname(pty.master);
    pty.slave = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (pty.slave < 0 || tcgetattr(pty.slave, &raw) != 0)
        return false;
    cfmakeraw(&raw);
    return tcsetattr(pty.slave, TCSANOW, &raw) == 0;
}

void Close(Pty& pty)
{
    for (int* fd : {&pty.master, &pty.slave})
        if (*fd >= 0)
            close(*fd);
    pty.master = pty.slave = -1;
}

bool Forward(int from, int to)
{
    char buffer[4096];
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got <= 0)
        return got < 0 && (errno == EAGAIN || errno == EINTR);
    for (ssize_t put = 0; put < got;) {
        const ssize_t n = write(to, buffer + put, static_cast<size_t>(got - put));
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        put += n > 0 ? n : 0;
    }
    return true;
}

// Whether the helper should go on: no stop asked for, its control folder still there.
bool Running(const std::string& control, Clock::time_point start)
{
    return Clock::now() - start < kLifetime && Exists(control) && !Exists(control + "/stop");
}

int Pair(const std::string& dosdevices, const std::string& control, int first)
{
    Pty a, b;
    if (!MakePty(a) || !MakePty(b))
        return 1;
    const int na = ClaimLink(dosdevices, first, a.path);
    const int nb = ClaimLink(dosdevices, na + 1, b.path);
    if (na < 0 || nb < 0)
        return 1;
    WriteReady(control, std::to_string(na) + " " + std::to_string(nb));
    const auto start = Clock::now();
    while (Running(control, start)) {
        if (a.master >= 0 && Exists(control + "/hangup"))
            Close(a);  // the port side sees the hang-up; its link now leads nowhere
        pollfd fds[] = {{a.master, POLLIN, 0}, {b.master, POLLIN, 0}};
        if (poll(fds, 2, 5) <= 0)
            continue;
        if ((fds[0].revents & POLLIN) && !Forward(a.master, b.master))
            Close(a);
        if ((fds[1].revents & POLLIN) && a.master >= 0)
            Forward(b.master, a.master);
        else if (fds[1].revents & POLLIN)
            Forward(b.master, -1);  // nobody on the other side: dropped
    }
    unlink((dosdevices + "/com" + std::to_string(na)).c_str());
    unlink((dosdevices + "/com" + std::to_string(nb)).c_str());
    Close(a);
    Close(b);
    WriteReady(control, "done");
    return 0;
}

int Run(const std::string& dosdevices, const std::string& control, int first, char** command)
{
    // Until the command replaces it with its own link, the link leads nowhere.
    const int n = ClaimLink(dosdevices, first, control + "/claim");
    if (n < 0)
        return 1;
    const std::string link = dosdevices + "/com" + std::to_string(n);
    std::vector<std::string> args;
    for (char** arg = command; *arg; ++arg)
        args.push_back(std::strcmp(*arg, "{link}") == 0 ? link : *arg);
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return 1;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    const auto start = Clock::now();
    bool ready = false;
    int status = 0;
    bool ended = false;
    while (!ended && Running(control, start)) {
        pollfd fd{out[0], POLLIN, 0};
        if (poll(&fd, 1, 5) > 0) {
            char buffer[256];
            // The command's first line is the port path: the link is made by then.
            if (read(out[0], buffer, sizeof buffer) > 0 && !ready) {
                WriteReady(control, std::to_string(n));
                ready = true;
            }
        }
        ended = waitpid(child, &status, WNOHANG) == child;
    }
    if (!ended) {
        kill(child, SIGTERM);
        waitpid(child, &status, 0);
    }
    if (!ready)
        WriteReady(control, "failed");
    unlink(link.c_str());
    WriteReady(control, "done");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: orn7_wine_peer DOSDEVICES CONTROL FIRST pair|run COMMAND ARGS...\n");
        return 2;
    }
    // Alone: a Wine process that starts it neither waits for it nor passes signals on.
    setsid();
    const std::string dosdevices = argv[1];
    const std::string control = argv[2];
    const int first = std::atoi(argv[3]);
    const std::string mode = argv[4];
    if (mode == "pair")
        return Pair(dosdevices, control, first);
    if (mode == "run" && argc > 5)
        return Run(dosdevices, control, first, argv + 5);
    return 2;
}
