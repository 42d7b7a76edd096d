/*
 * Maps how a unit's run ended onto what reports, scripts and totals need, in two steps that share
 * no state. OutcomeOf turns the failure a run carries, or its absence, into an Outcome; RowOf
 * turns an Outcome into its words, exit status and tally. Station::Settle picks the counter to
 * raise from that tally.
 */
#include "runs/Outcome.h"

#include "i18n/Messages.h"

namespace orn7::runs {

using i18n::TrLater;

OutcomeRow RowOf(Outcome outcome)
{
    // No default label: with one, the compiler would no longer warn of an outcome without a case.
    // The texts are what scripts read in a report, so rewording one changes the report's format.
    switch (outcome) {
    case Outcome::Programmed:
        return {TrLater("programmed"), ExitCode::Ok, Tally::Programmed};
    case Outcome::ContainerUnusable:
        return {TrLater("container unusable"), ExitCode::Container, Tally::Failed};
    case Outcome::OtherFirmware:
        return {TrLater("other firmware"), ExitCode::Container, Tally::Failed};
    case Outcome::NotSigned:
        return {TrLater("not signed"), ExitCode::Container, Tally::Failed};
    case Outcome::PortUnavailable:
        return {TrLater("port unavailable"), ExitCode::Port, Tally::Failed};
    case Outcome::NoDevice:
        return {TrLater("no device"), ExitCode::Failed, Tally::Failed};
    // Tallied as declined, not failed, so a unit of another kind does not by itself make a station
    // end with status 1.
    case Outcome::WrongDevice:
        return {TrLater("wrong device"), ExitCode::Declined, Tally::Declined};
    case Outcome::Declined:
        return {TrLater("declined"), ExitCode::Declined, Tally::Declined};
    case Outcome::ClearingFailed:
        return {TrLater("clearing failed"), ExitCode::Failed, Tally::Failed};
    case Outcome::RecordNotAcked:
        return {TrLater("record not acknowledged"), ExitCode::Failed, Tally::Failed};
    case Outcome::EndNotAcked:
        return {TrLater("end not acknowledged"), ExitCode::Failed, Tally::Failed};
    case Outcome::LoaderSilent:
        return {TrLater("loader silent"), ExitCode::Failed, Tally::Failed};
    case Outcome::DeviceLost:
        return {TrLater("device lost"), ExitCode::Failed, Tally::Failed};
    // Station::Run looks at this tally first: one interrupted unit gives 130 even when others
    // failed.
    case Outcome::Interrupted:
        return {TrLater("interrupted"), ExitCode::Interrupted, Tally::Interrupted};
    case Outcome::NotVerified:
        return {TrLater("not verified"), ExitCode::Failed, Tally::Failed};
    case Outcome::OutOfResources:
        return {TrLater("out of resources"), ExitCode::Failed, Tally::Failed};
    }
    return {TrLater("failed"), ExitCode::Failed, Tally::Failed};  // not reached: every outcome has its row
}

Outcome OutcomeOf(const RunOutcome& outcome)
{
    // Must stay ahead of the switch, which reads through Failure and needs it to be set.
    if (!outcome.Failure)
        return Outcome::Programmed;
    // The outcomes that are decided before a run begins, such as NotSigned, have no failure kind
    // and so no case here.
    switch (outcome.Failure->Kind) {
    case FailureKind::NoDevice:
        return Outcome::NoDevice;
    case FailureKind::WrongDevice:
        return Outcome::WrongDevice;
    case FailureKind::Declined:
        return Outcome::Declined;
    case FailureKind::PortUnavailable:
        return Outcome::PortUnavailable;
    case FailureKind::ClearingFailed:
        return Outcome::ClearingFailed;
    case FailureKind::RecordNotAcked:
        return Outcome::RecordNotAcked;
    case FailureKind::EndNotAcked:
        return Outcome::EndNotAcked;
    case FailureKind::LoaderSilent:
        return Outcome::LoaderSilent;
    case FailureKind::DeviceLost:
        return Outcome::DeviceLost;
    case FailureKind::Interrupted:
        return Outcome::Interrupted;
    case FailureKind::NotVerified:
        return Outcome::NotVerified;
    case FailureKind::OutOfResources:
        return Outcome::OutOfResources;
    }
    return Outcome::OutOfResources;  // not reached
}

}  // namespace orn7::runs
