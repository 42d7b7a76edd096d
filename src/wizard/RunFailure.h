// Why a programming run did not program the device: one value, made where the run failed.
#pragma once

#include <string>

namespace orn7 {

enum class FailureKind {
    NoDevice,         // nothing answered the identification
    WrongDevice,      // a device of another kind answered
    Declined,         // the version question was answered No
    PortUnavailable,  // the port cannot be opened; the text says why
    ClearingFailed,   // a clearing request went unanswered
    RecordNotAcked,   // a record went unacknowledged; the text names it
    EndNotAcked,      // the end of the data went unanswered
    LoaderSilent,     // the device never answered from its loader (a headless run's limit)
    DeviceLost,       // the device went away during the run
    Interrupted,      // the run was stopped from outside (Ctrl-C, end of input)
    NotVerified,      // programmed, but the device did not come back as the firmware sent
    OutOfResources,   // the system gave the run no thread for its work; the text says why
};

struct RunFailure {
    FailureKind Kind;
    std::string Text;  // for the user; a "\r" breaks it into lines
};

}  // namespace orn7
