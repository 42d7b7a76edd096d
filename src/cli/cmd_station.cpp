// orn7 station: a production line's programming station, unattended: on each port one unit
// after another, each traced to the exact firmware it received.
#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/Rows.h"
#include "cli/RunTexts.h"
#include "cli/Terminal.h"
#include "cli/TrustOptions.h"
#include "cli/UnitRows.h"
#include "i18n/Messages.h"
#include "i18n/Printable.h"
#include "runs/Container.h"
#include "runs/FileOut.h"
#include "runs/LotPlaces.h"
#include "runs/Places.h"
#include "runs/Sinks.h"
#include "runs/Station.h"
#include "runs/System.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <future>
#include <memory>
#include <system_error>

namespace orn7::cli {
namespace {

using i18n::Format;
using i18n::Tr;
using runs::ExitCode;

// %s: how this system names its ports.
constexpr const char* StationUsage = i18n::TrLater(
    "usage: orn7 station --port PORT [--port PORT...] [--file FILE] [--expect-sha256 HEX]\n"
    "                    [--trust KEY.pub...] [--signature FILE]\n"
    "                    [--yes] [--count N | --lot NAME [--ledger URL] [--lease SECONDS]]\n"
    "                    [--station-name TEXT]\n"
    "                    [--gone-after SECONDS] [--report FILE|-] [--operator NAME]\n"
    "\n"
    "A production line's station: on each PORT, at the same time as on the others, it waits\n"
    "for a unit, programs it as orn7 flash does (checking afterwards that the unit came back\n"
    "with the firmware sent), waits until the unit is taken off, and starts again with the\n"
    "next one. A unit that still answers after its run is never programmed again; a unit\n"
    "whose run failed is waited out the same way. A unit is gone once its port has been\n"
    "absent, or the unit silent, for the gone time since it last answered: an adapter that\n"
    "drops out for a moment does not make its unit a new one. A unit that answers sooner and\n"
    "reports the firmware just programmed is taken for the one before (its row asks for it\n"
    "to be taken off); one that reports another version is the next unit. A device of\n"
    "another kind is recorded once (wrong device) and waited out. Waiting, the station sends\n"
    "only the identification request (the status query and the loader handshake), about\n"
    "twice a second; a port that does not exist yet (an adapter not plugged in) is waited\n"
    "for, and so is one that another program holds for a moment (up to a minute; one held\n"
    "when the station starts is given up). Name USB adapters by /dev/serial/by-id/... on\n"
    "Linux: a /dev/ttyUSB number can pass to another adapter, and a port whose adapter\n"
    "changes (another serial number) stops.\n"
    "\n"
    "  --port PORT     serial port: %s\n"
    "  --file FILE     firmware container (the built-in one without it)\n"
    "  --expect-sha256 HEX\n"
    "                  start only if HEX (64 hexadecimal digits) is the container's SHA-256\n"
    "                  or its programmed image's, as orn7 info shows them\n"
    "  --trust KEY.pub trust the release manager's minisign public key KEY.pub (again for more),\n"
    "                  beside the keys installed in the trusted-keys folders: with any trusted\n"
    "                  key known, a container FILE must carry a good signature by one of them\n"
    "                  (the built-in container needs none)\n"
    "  --signature FILE\n"
    "                  the container's minisign signature file (default: FILE.minisig)\n"
    "  --yes           answer Yes to the version question; without it a unit whose version\n"
    "                  differs from the container's is recorded as declined and waited out\n"
    "  --count N       stop once this station has programmed N units (failed ones do not\n"
    "                  count)\n"
    "  --lot NAME      each unit takes its place in the lot NAME (made by orn7 lot create),\n"
    "                  which several stations may share, before it is touched: the station\n"
    "                  stops when the lot is full, and a restarted station goes on with it;\n"
    "                  the container must be the lot's firmware (signed with the lot's key,\n"
    "                  when it was made with trusted keys known)\n"
    "  --ledger URL    the lot's ledger: a SQLite file (PATH or sqlite:PATH, on a local\n"
    "                  disk) or a PostgreSQL database (postgresql://...); without it\n"
    "                  $ORN7_LEDGER, else a file in the user's data folder\n"
    "  --lease SECONDS how long the lot keeps this station's places once it is no longer\n"
    "                  heard of (default 120; from 5 to 3600): the unit under way when a\n"
    "                  station is killed or cut off is recorded as interrupted that long\n"
    "                  after, and its place goes back\n"
    "  --station-name TEXT\n"
    "                  the station's name in the records and the lot (default: the host name)\n"
    "  --gone-after SECONDS\n"
    "                  the gone time (default 2; from 0.5 to 600): a line whose units are\n"
    "                  already at the container's version and are swapped faster lowers it,\n"
    "                  at the price of taking an adapter's moment away for a new unit\n"
    "  --report FILE   add one JSON object per unit and line to FILE (- for standard output),\n"
    "                  written to the disk as the unit ends (an existing file is added to,\n"
    "                  never cut): sequence, start, end, port, adapter, version_before,\n"
    "                  version_after, container_version, container_sha256, image_sha256,\n"
    "                  outcome, programmed, failure, exit_code, frames, resends, seconds,\n"
    "                  operator, host, signed_by, lot, station_run, station, port_unit\n"
    "  --operator NAME who runs the station, for the report\n"
    "\n"
    "On a terminal: a row per port and a line of totals, redrawn in place, and above them\n"
    "why each unit that was not programmed was not; elsewhere one line per unit and event,\n"
    "each starting with the port. Ctrl-C stops taking new units and lets the runs under way\n"
    "finish; a second Ctrl-C interrupts them (a unit left in its loader is recovered by its\n"
    "next run).\n"
    "\n"
    "While a lot's ledger cannot be reached, no unit is started (the rows say so) and the\n"
    "runs under way finish; their records are written to it once it is back, and the station\n"
    "waits for that before it ends (Ctrl-C then stops waiting).\n"
    "\n"
    "Exit status, the first that applies: 130 a run was interrupted; 1 a unit failed, its\n"
    "record could not be written, or a port could not be served; 6 the ledger refused the\n"
    "station, or records are not in it at the end; 5 a unit was declined or of another kind;\n"
    "4 a port cannot be used for a reason that waiting does not cure (held by another\n"
    "program, no permission, another adapter); 0 otherwise (a full lot too). Before any port\n"
    "is watched: 2 usage; 3 container invalid or missing, not the one --expect-sha256 names,\n"
    "not signed by a trusted key, or not the lot's firmware; 6 the ledger cannot be reached or\n"
    "refused; 8 no such lot.\n");

// Seconds with an optional fraction ("2", "0.5"), from least to most.
std::optional<std::chrono::milliseconds> ParseSeconds(const std::string& text, double least, double most)
{
    double seconds = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, seconds, std::chars_format::fixed);
    if (text.empty() || error != std::errc() || at != end || !(seconds >= least && seconds <= most))
        return std::nullopt;
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
}

// What the command line asks of the station, checked; a usage error's text otherwise.
struct StationCommand {
    std::vector<std::string> Ports;
    runs::ContainerChoice Container;
    std::optional<std::string> Report;
    std::uint64_t Count = 0;  // 0: no end
    std::optional<std::string> Lot;
    std::string Ledger;  // empty: the default one
    std::string Name;    // the station's
    std::chrono::milliseconds Lease = ledger::DefaultLease;
    runs::StationOptions Options;
};

Failure<> ReadCommand(const Args& args, StationCommand& command)
{
    if (auto problem = args.RunProblem())
        return problem;
    command.Ports = args.Values("--port");
    command.Report = args.Value("--report");
    command.Options.Yes = args.Has("--yes");
    command.Options.Context.Operator = args.Value("--operator").value_or("");
    command.Lot = args.Value("--lot");
    command.Ledger = args.Value("--ledger").value_or("");
    command.Name = args.Value("--station-name").value_or(runs::HostName());
    if (command.Lot && args.Value("--count"))
        return Tr("--count is the lot's own: give --lot or --count, not both");
    if (args.Value("--ledger") && !command.Lot)
        return Tr("--ledger names the ledger of a lot: it goes with --lot");
    if (const auto lease = args.Value("--lease")) {
        const auto value = ParseSeconds(*lease, 5, 3600);
        if (!value)
            return Format(Tr("--lease wants seconds from 5 to 3600, not \"%s\""), lease->c_str());
        if (!command.Lot)
            return Tr("--lease is how long a lot keeps this station's places: it goes with --lot");
        command.Lease = *value;
    }
    if (const auto given = args.Value("--count")) {
        const auto value = ParseCount(*given);
        if (!value)
            return Format(Tr("--count wants a whole number from 1, not \"%s\""), given->c_str());
        command.Count = *value;
    }
    if (const auto gone = args.Value("--gone-after")) {
        const auto value = ParseSeconds(*gone, 0.5, 600);
        if (!value)
            return Format(Tr("--gone-after wants seconds from 0.5 to 600, not \"%s\""), gone->c_str());
        command.Options.GoneAfter = *value;
    }
    // The keys are read before any port is watched: a key file that cannot be used is told
    // first, and so is a --signature that nothing would check.
    if (auto problem = ReadContainerChoice(args, command.Container))
        return problem;
    const auto& file = command.Container.File;
    if (command.Report && *command.Report != "-" && file && runs::SameFile(*file, *command.Report))
        return "--report: " + Format(Tr("%s is the input %s; the output must be another file"),
                                     command.Report->c_str(), file->c_str());
    return std::nullopt;
}

// Lines of an earlier run are added to, never replaced: said once, so that nobody takes the
// file for this lot's alone.
void SayWhatTheReportHolds(const std::string& path, std::uint64_t held, std::uint64_t runs)
{
    const auto lines = static_cast<unsigned long long>(held);
    std::string said;
    if (held == 1)
        said = Format(Tr("The report %s already holds 1 line; the station adds its own after it."), path.c_str());
    else if (runs == 1)
        said = Format(Tr("The report %s already holds %llu lines of one station run; the station adds its own "
                         "after them."),
                      path.c_str(), lines);
    else if (runs > 1)
        said = Format(Tr("The report %s already holds %llu lines of %llu station runs; the station adds its own "
                         "after them."),
                      path.c_str(), lines, static_cast<unsigned long long>(runs));
    else if (held > 1)
        said = Format(Tr("The report %s already holds %llu lines; the station adds its own after them."),
                      path.c_str(), lines);
    if (!said.empty())
        std::fprintf(stderr, "%s\n", said.c_str());
}

// A station on a lot: the lot's ledger and the station's run on it.
struct OnALot {
    std::unique_ptr<ledger::Ledger> Ledger;
    ledger::StationRun Run;
    ledger::LotFill Fill;
};

// Opens the lot's ledger and begins the station's run there, for the container whose image
// has imageSha256 and that signedBy signed: nothing, or the exit status when it cannot be (said).
std::optional<int> BeginOnTheLot(const StationCommand& command, const std::string& imageSha256,
                                 const std::optional<std::string>& signedBy, OnALot& lot)
{
    const auto fail = [](const ledger::LedgerFailure& failure) {
        if (failure.Kind == ledger::Problem::Invalid)
            return UsageError("station", failure.Text);
        Error(failure.Text);
        return Code(runs::ExitOf(failure.Kind));
    };
    ledger::Location where;
    if (const auto failed = ledger::Locate(command.Ledger, where))
        return fail(*failed);
    ledger::Options options;
    options.Lease = command.Lease;
    if (const auto failed = ledger::Ledger::Open(where, options, lot.Ledger))
        return fail(*failed);
    if (const auto failed = lot.Ledger->BeginRun(*command.Lot, imageSha256, command.Name, lot.Run, signedBy))
        return fail(*failed);
    if (const auto failed = lot.Ledger->Fill(lot.Run, lot.Fill))
        return fail(*failed);
    return std::nullopt;
}

// What the station says of its lot before it starts; whether the lot is full already.
bool SayTheLot(const OnALot& lot)
{
    const auto count = static_cast<unsigned long long>(lot.Fill.Count);
    const std::string name = i18n::Printable(lot.Run.LotName);
    const std::string said =
        lot.Fill.Full()
            ? Format(Tr("The lot %s is full: all its %llu units are programmed."), name.c_str(), count)
            : Format(Tr("Lot %s in %s: %llu of %llu units programmed, %llu under way."), name.c_str(),
                     lot.Ledger->Where().Shown.c_str(), static_cast<unsigned long long>(lot.Fill.Programmed), count,
                     static_cast<unsigned long long>(lot.Fill.Claimed));
    std::fprintf(stderr, "%s\n", said.c_str());
    return lot.Fill.Full();
}

// The station is over: the units' records that wait for the lot's ledger are written (waited
// for while it is away, until Ctrl-C), and the run is ended there. Whether anything
// failed (said).
bool FinishOnTheLot(runs::LotPlaces& places)
{
    const int interrupts = term::Interrupts();
    const auto failed = places.Finish([interrupts] { return term::Interrupts() > interrupts; },
                                      [](const std::string& why) {
                                          Error(Format(Tr("waiting to write the units' records to the ledger "
                                                          "(Ctrl-C stops waiting): %s"),
                                                       why.c_str()));
                                      });
    if (failed)
        Error(*failed);
    return failed.has_value();
}

// Runs the station to its end, with the operator's Ctrl-C, once and twice, and the totals'
// clock, once a second, on a terminal.
ExitCode Serve(runs::Station& station, Rows& rows)
{
    std::future<ExitCode> serving;
    try {
        serving = std::async(std::launch::async, [&station] { return station.Run(); });
    } catch (const std::system_error& failure) {
        Error(Format(Tr("the station cannot start: %s"), failure.what()));
        return ExitCode::Failed;
    }
    int told = 0;
    for (int tick = 0; serving.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++tick) {
        const int interrupts = term::Interrupts();
        if (interrupts >= 1 && told < 1) {
            rows.Footer(Tr("Ctrl-C: no new units; the runs under way finish (Ctrl-C again interrupts them)."));
            station.Stop();
        }
        if (interrupts >= 2 && told < 2)
            station.Interrupt();
        told = std::max(told, interrupts);
        if (told == 0 && rows.InPlace() && tick % 10 == 0)
            rows.Footer(TotalsLine(station));
    }
    const ExitCode result = serving.get();
    // Elsewhere than on a terminal the totals are told once, at the end.
    rows.Footer(TotalsLine(station));
    return result;
}

}  // namespace

int CmdStation(int argc, char** argv)
{
    const Args args(argc, argv,
                    {"--port", "--file", "--expect-sha256", "--count", "--gone-after", "--report", "--operator", "--lot",
                     "--ledger", "--station-name", "--lease", "--trust", "--signature"},
                    {"--yes"});
    if (args.Has("--help")) {
        std::printf(Tr(StationUsage), term::PortExamples);
        return Code(ExitCode::Ok);
    }
    StationCommand command;
    if (const auto problem = ReadCommand(args, command))
        return UsageError("station", *problem);
    // Opened once, here, before any port is watched: no unit is programmed only for its line
    // to find that the report cannot be written. Kept open, it is never waited on (a pipe put
    // at its name later is not opened), and a file put at its name meanwhile is not written
    // to: the station stops at that unit's record instead, saying why.
    runs::AppendedReport appended;
    runs::ReportOnStandardOutput printed;
    std::vector<runs::RecordSink*> sinks;
    if (command.Report && *command.Report != "-") {
        if (const auto refused = appended.Open(*command.Report))
            return UsageError("station", "--report: " + *refused);
        sinks.push_back(&appended);
    } else if (command.Report) {
        sinks.push_back(&printed);
    }

    // Other firmware than the one named, or than the trusted keys vouch for, never reaches a
    // unit: refused before any port is watched. Such a station has no unit to record.
    TFirmWare container;
    runs::ContainerSums sums;
    runs::ContainerSigner signer;
    if (const auto refused = runs::LoadForRun(command.Container, container, sums, &signer)) {
        Error(refused->Text);
        return Code(runs::RowOf(refused->Kind).Exit);
    }
    OnALot lot;
    if (command.Lot) {
        if (const auto refused = BeginOnTheLot(command, sums.Image, signer.KeyId, lot))
            return *refused;
    }
    runs::StationOptions& options = command.Options;
    options.Context.ContainerSha256 = sums.Container;
    options.Context.ImageSha256 = sums.Image;
    options.Context.SignedBy = signer.KeyId;
    options.Context.Host = runs::HostName();
    options.Context.Station = command.Name;
    options.Context.StationRun = lot.Ledger ? lot.Run.Id : ledger::FreshRunId();
    options.Context.Lot = lot.Run.LotName;

    const auto& file = command.Container.File;
    std::fprintf(stderr, "%s\n", Caption(container, file).c_str());
    if (const std::string signedBy = SignerLine(signer); !signedBy.empty())
        std::fprintf(stderr, "%s\n", signedBy.c_str());
    else if (file && !command.Container.Expected)
        Error(Format(Tr("warning: %s"), runs::UnpinnedNote(*file, sums).c_str()));
    if (command.Report)
        SayWhatTheReportHolds(*command.Report, appended.LinesAtOpen(), appended.RunsAtOpen());
    if (lot.Ledger && SayTheLot(lot)) {
        (void)lot.Ledger->EndRun(lot.Run);
        return Code(ExitCode::Ok);
    }
    term::InterruptGuard guard;
    // The rows are redrawn by going back up to the first: they and the totals must fit.
    const int lines = term::Rows(stderr);
    // JSON lines written to the terminal that shows the rows would be drawn over by them: the
    // rows are plain lines then too.
    const bool reportOnTheRows = command.Report && *command.Report == "-" && term::SameTerminal(stdout, stderr);
    const bool inPlace = term::IsTerminal(stderr) && !reportOnTheRows
                         && (lines == 0 || command.Ports.size() + 1 < static_cast<std::size_t>(lines));
    const auto rows = RowsOn(command.Ports, stderr, inPlace, [] { return term::Columns(stderr); });
    StationRows view(*rows, command.Ports);
    runs::CountedPlaces counted(command.Count);
    std::optional<runs::LotPlaces> shared;
    if (lot.Ledger)
        shared.emplace(*lot.Ledger, lot.Run, runs::LotPlaces::Timing{command.Lease / 4});
    runs::Station station(container, command.Ports, options, view,
                          shared ? static_cast<runs::Places&>(*shared) : counted, sinks);
    ExitCode result = Serve(station, *rows);
    for (runs::RecordSink* sink : sinks)
        (void)sink->Finish();
    if (shared && FinishOnTheLot(*shared) && (result == ExitCode::Ok || result == ExitCode::Declined
                                               || result == ExitCode::Port))
        result = ExitCode::Ledger;
    return Code(result);
}

}  // namespace orn7::cli
