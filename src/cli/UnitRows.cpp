/*
 * Puts the events of a batch and of a station into words and hands them to the rows, which draw
 * them. Passing states go to Board.Stage, the end of a unit or of a port's service to
 * Board.Outcome, and reasons to be told beside the row to Board.Note. A row is addressed by its
 * index, which in the station is also the index of its port's name in Ports. The totals line
 * stands apart: it is computed from the station itself.
 */
#include "cli/UnitRows.h"

#include "cli/RunTexts.h"
#include "cli/Terminal.h"
#include "i18n/Messages.h"
#include "wizard/Texts.h"

#include <cstdio>

namespace orn7::cli {

using i18n::Format;
using i18n::Tr;

// The cast drops the fraction, so 12.9 seconds reads "12 s": the number shown never runs ahead of
// the time passed.
std::string ClearingText(double seconds)
{
    return StageText(RunStage::Clearing) + ": " + std::to_string(static_cast<long>(seconds)) + " s";
}

// The words for No come from the caller, since the batch and the station explain a No differently;
// Yes has one wording because only --yes gives it in either.
std::string AnsweredText(const std::string& question, bool yes, const char* no)
{
    return texts::OneLine(question) + " " + (yes ? Tr("--yes: Yes") : no);
}

// The base class keeps the pointer to the No text, not a copy, so that text must outlive the view.
BatchRows::BatchRows(Rows& rows) : UnitRowsOf(rows, Tr("No: with several ports only --yes answers Yes")) {}

void BatchRows::Stage(std::size_t row, RunStage stage)
{
    if (stage != RunStage::Done)  // the outcome's row follows
        Board.Stage(row, StageText(stage));
}

void BatchRows::Clearing(std::size_t row, double seconds)
{
    // Clearing can take its time: on a terminal the seconds show that it goes on.
    if (Board.InPlace())
        Board.Stage(row, ClearingText(seconds));
}

void BatchRows::Ended(std::size_t row, const runs::UnitRecord& record)
{
    Board.Outcome(row, record.Programmed() ? StageText(RunStage::Done) + " (" + Duration(record.Seconds) + ")"
                                           : record.Failure);
}

// Any line counts as the go-ahead, whatever was typed, even text cut off by the end of input. An
// interrupt, or an end of input with nothing typed, returns false.
bool BatchRows::SwitchesSet(std::size_t devices)
{
    Board.Prompt(devices == 1 ? std::string(Tr("Press Enter when the switches of the device are set (Ctrl-C to stop). "))
                              : Format(Tr("Press Enter when the switches of all the devices (%zu) are set (Ctrl-C to "
                                          "stop). "),
                                       devices));
    std::string line;
    const term::Reply reply = term::ReadLine(line);
    // No Enter moved the cursor down, so the newline keeps later output off the prompt's line.
    if (reply != term::Reply::Line)
        std::fputs("\n", stderr);
    return reply == term::Reply::Line;
}

StationRows::StationRows(Rows& rows, std::vector<std::string> ports)
    : UnitRowsOf(rows, Tr("No: the station answers Yes only with --yes")), Ports(std::move(ports))
{
}

void StationRows::Stage(std::size_t row, RunStage stage)
{
    // Nobody sets switches or chooses a port here; the unit's end has a row of its own.
    if (stage != RunStage::Switches && stage != RunStage::Port && stage != RunStage::Done)
        Board.Stage(row, StageText(stage));
}

void StationRows::Clearing(std::size_t row, double seconds)
{
    Board.Stage(row, ClearingText(seconds));
}

void StationRows::Ended(std::size_t row, const runs::UnitRecord& record)
{
    // A failure's reason can be longer than a row: the row says what to do, and the reason
    // stays above the rows, numbered as in the report.
    const auto sequence = static_cast<unsigned long long>(record.Sequence);
    // The kind is tested before the exit code because a device of another kind shares exit status
    // 5 with a declined unit: the other way round it would be reported as declined. Where two
    // texts are passed, the first carries the reason and the second is the short one for the row.
    // Unit 7 failing gives "unit 7 failed: REASON Take the unit off." and "unit 7 failed: take it
    // off".
    if (record.Programmed())
        Board.Outcome(row, Format(Tr("unit %llu done in %s: take it off"), sequence, Duration(record.Seconds).c_str()));
    else if (record.Kind == runs::Outcome::WrongDevice)
        Board.Outcome(row, Format(Tr("a device of another kind: %s Take it off."), record.Failure.c_str()),
                      Tr("a device of another kind: take it off"));
    else if (record.Exit() == runs::ExitCode::Declined)
        Board.Outcome(row, Format(Tr("unit %llu declined: %s Take the unit off."), sequence, record.Failure.c_str()),
                      Format(Tr("unit %llu declined: take it off"), sequence));
    else
        Board.Outcome(row, Format(Tr("unit %llu failed: %s Take the unit off."), sequence, record.Failure.c_str()),
                      Format(Tr("unit %llu failed: take it off"), sequence));
}

// The detail matters in two states only: for Held it names the holder, or is empty when there is
// no name to give, and for PlacesAway it is the reason. There is no default case, so a state added
// to PortState leaves the row as it was until it gets a case here.
void StationRows::State(std::size_t row, runs::PortState state, const std::string& detail)
{
    switch (state) {
    case runs::PortState::WaitingForAUnit:
        return Board.Stage(row, Tr("waiting for a unit"));
    case runs::PortState::NoSuchPort:
        return Board.Stage(row, Tr("no such port: waiting for it"));
    case runs::PortState::Held:
        return Board.Stage(row, detail.empty() ? std::string(Tr("held by another program: waiting for it"))
                                               : Format(Tr("held by %s: waiting for it"), detail.c_str()));
    case runs::PortState::WaitingForAPlace:
        return Board.Stage(row, Tr("waiting for a place in the lot (the runs under way may leave one)"));
    case runs::PortState::StillTheUnitJustProgrammed:
        return Board.Stage(row, Tr("still the unit just programmed? take it off"));
    case runs::PortState::PlacesAway:
        // Said once above the rows, the reason is too long for a row.
        Board.Note(row, detail);
        return Board.Stage(row, Tr("the ledger cannot be reached: no unit is started; waiting for it"));
    }
}

void StationRows::PortUnusable(std::size_t row, const std::string& why)
{
    Board.Outcome(row, Format(Tr("the port cannot be used: %s"), why.c_str()));
}

void StationRows::PortNotServed(std::size_t row, const std::string& why)
{
    Board.Outcome(row, Format(Tr("this port cannot be served: %s"), why.c_str()));
}

// The port's name is looked up by row, so the constructor's ports must be in the order of the
// rows; at() throws for a row beyond them.
void StationRows::AdapterChanged(std::size_t row, const std::string& serial, const std::string& before)
{
    Board.Outcome(row, Format(Tr("another adapter (serial number %s, not %s) now has the name %s: this port stops"),
                              serial.c_str(), before.c_str(), Ports.at(row).c_str()));
}

void StationRows::PlacesRefused(std::size_t row, const std::string& why)
{
    // The full reason goes out as a note, which leaves the row's outcome short.
    Board.Note(row, why);
    Board.Outcome(row, Tr("the ledger refused the station: it stops"));
}

void StationRows::RecordNotKept(std::size_t row, const std::string& why)
{
    Board.Note(row, why);
}

// The rate counts programmed units only, over the whole time since the start, waiting included: 30
// units in 5400 s are 1.5 hours, so 20 an hour. The test for hours above zero avoids a division by
// zero right at the start. The totals are copied once, so the counts on the line come from a
// single reading.
std::string TotalsLine(const runs::Station& station)
{
    const runs::StationTotals totals = station.Totals();
    const double since = runs::SecondsSince(station.Started());
    const double hours = since / 3600;
    const double perHour = hours > 0 ? static_cast<double>(totals.Programmed) / hours : 0;
    std::string line = Format(Tr("programmed %llu, failed %llu, declined %llu"),
                              static_cast<unsigned long long>(totals.Programmed),
                              static_cast<unsigned long long>(totals.Failed),
                              static_cast<unsigned long long>(totals.Declined));
    // Only once there are any: a unit cut short by the operator is neither failed nor done.
    if (totals.Interrupted > 0)
        line += Format(Tr(", interrupted %llu"), static_cast<unsigned long long>(totals.Interrupted));
    return line + Format(Tr("; %.0f units an hour; %s since the start"), perHour, Duration(since).c_str());
}

}  // namespace orn7::cli
