// A child process with its standard output and error collected, for tests of the commands.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orn7::test {

class Process {
public:
    // Starts argv[0] with the arguments; standard input is /dev/null. The child's locale is
    // lang alone (LANG; LANGUAGE, LC_ALL and LC_MESSAGES unset), whatever the tests' own is:
    // the C locale speaks English.
    explicit Process(std::vector<std::string> argv, const std::string& lang = "C.UTF-8");
    // As a person runs it: standard input, output and error are one pseudo-terminal of the
    // given width, with the line discipline's Ctrl-C and Ctrl-D. Out() is everything written
    // to it, escapes included; Err() stays empty.
    struct Terminal {
        unsigned short Columns = 80;
        std::string Lang = "C.UTF-8";
    };
    Process(std::vector<std::string> argv, Terminal terminal);
    ~Process();  // kills a child that still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Waits until the collected output (both streams) contains text, or the time is up.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);
    // Waits for the exit; -1 when the time is up, 128+N for signal N.
    int Wait(std::chrono::milliseconds limit);
    void Signal(int signal);
    // Keys typed on the terminal (a Terminal process only).
    bool Type(const std::string& keys);
    std::string Out();
    std::string Err();

private:
    void Drain(int timeoutMs);
    pid_t Pid = -1;
    int OutFd = -1;
    int ErrFd = -1;
    std::string OutText;
    std::string ErrText;
    int Status = -1;
};

}  // namespace orn7::test
