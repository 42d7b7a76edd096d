// orn7's exit status for the outcome of a programming run: one code per kind of failure, the
// same for one device and for several.
#pragma once

#include "wizard/RunDriver.h"

namespace orn7::cli {

inline int ExitCode(FailureKind kind)
{
    switch (kind) {
    case FailureKind::PortUnavailable:
        return 4;
    case FailureKind::Declined:
    case FailureKind::WrongDevice:
        return 5;
    case FailureKind::Interrupted:
        return 130;
    case FailureKind::NoDevice:
    case FailureKind::ClearingFailed:
    case FailureKind::RecordNotAcked:
    case FailureKind::EndNotAcked:
    case FailureKind::LoaderSilent:
    case FailureKind::DeviceLost:
    case FailureKind::NotVerified:
    case FailureKind::OutOfResources:
        break;
    }
    return 1;
}

inline int ExitCode(const RunOutcome& outcome)
{
    return outcome.Failure ? ExitCode(outcome.Failure->Kind) : 0;
}

}  // namespace orn7::cli
