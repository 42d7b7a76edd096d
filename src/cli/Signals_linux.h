// Waiting for the end signals, for the commands that run until they are told to stop.
#pragma once

#include <signal.h>

namespace orn7::cli::term {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and in every thread it starts
// afterwards; Wait takes the first of them. No handler then runs in the middle of anything.
class EndSignals {
public:
    EndSignals();
    ~EndSignals();
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;
    void Wait() const;

private:
    sigset_t Set{};
    sigset_t Old{};
};

}  // namespace orn7::cli::term
