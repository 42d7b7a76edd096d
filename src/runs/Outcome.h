// Every way a unit's run can end, and what each means to a script, a report and a tally: one
// table. A new way for a run to end is a row here (and a case where the run's failure is
// mapped), and the compiler names every switch that misses it.
#pragma once

#include "wizard/RunDriver.h"

namespace orn7::runs {

// The exit status of every orn7 command.
enum class ExitCode : int {
    Ok = 0,
    Failed = 1,      // a run failed, or an output could not be written
    Usage = 2,
    Container = 3,   // the container is invalid, missing, not the one named or not signed as required
    Port = 4,        // a port cannot be used
    Declined = 5,    // the version question was answered No, or the device is of another kind
    Ledger = 6,      // the ledger cannot be reached or refused
    LotExists = 7,
    NoSuchLot = 8,
    Interrupted = 130,
};

constexpr int Code(ExitCode code) { return static_cast<int>(code); }

// How a station's totals count a unit.
enum class Tally { Programmed, Failed, Declined, Interrupted };

enum class Outcome {
    Programmed,
    // Before a run begins.
    ContainerUnusable,  // the container cannot be loaded
    OtherFirmware,      // not the firmware --expect-sha256 names
    NotSigned,          // trusted keys are known, and the container is not signed by one of them
    PortUnavailable,    // the port cannot be opened, or --port auto found no one ORN-7
    // How a run fails.
    NoDevice,
    WrongDevice,
    Declined,
    ClearingFailed,
    RecordNotAcked,
    EndNotAcked,
    LoaderSilent,
    DeviceLost,
    Interrupted,
    NotVerified,
    OutOfResources,
};

struct OutcomeRow {
    // The report's "outcome" as scripts read it, never translated; also the words a person
    // reads for it (i18n::Tr of it: the summary table's column).
    const char* Code;
    ExitCode Exit;
    Tally Counted;
};

OutcomeRow RowOf(Outcome outcome);

// How a run ended, in the table's terms.
Outcome OutcomeOf(const RunOutcome& outcome);

}  // namespace orn7::runs
