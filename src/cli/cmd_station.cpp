// orn7 station: a production line's programming station, unattended: on each port one unit
// after another, each traced to the exact firmware it received.
#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/Rows.h"
#include "cli/RunTexts.h"
#include "cli/Terminal.h"
#include "cli/UnitRows.h"
#include "i18n/Messages.h"
#include "runs/Container.h"
#include "runs/FileOut.h"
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
    "                    [--yes] [--count N] [--gone-after SECONDS] [--report FILE|-]\n"
    "                    [--operator NAME]\n"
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
    "  --yes           answer Yes to the version question; without it a unit whose version\n"
    "                  differs from the container's is recorded as declined and waited out\n"
    "  --count N       the lot: stop once N units are programmed (failed ones do not count)\n"
    "  --gone-after SECONDS\n"
    "                  the gone time (default 2; from 0.5 to 600): a line whose units are\n"
    "                  already at the container's version and are swapped faster lowers it,\n"
    "                  at the price of taking an adapter's moment away for a new unit\n"
    "  --report FILE   add one JSON object per unit and line to FILE (- for standard output),\n"
    "                  written to the disk as the unit ends (an existing file is added to,\n"
    "                  never cut): sequence, start, end, port, adapter, version_before,\n"
    "                  version_after, container_version, container_sha256, image_sha256,\n"
    "                  outcome, programmed, failure, exit_code, frames, resends, seconds,\n"
    "                  operator, host\n"
    "  --operator NAME who runs the station, for the report\n"
    "\n"
    "On a terminal: a row per port and a line of totals, redrawn in place, and above them\n"
    "why each unit that was not programmed was not; elsewhere one line per unit and event,\n"
    "each starting with the port. Ctrl-C stops taking new units and lets the runs under way\n"
    "finish; a second Ctrl-C interrupts them (a unit left in its loader is recovered by its\n"
    "next run).\n"
    "\n"
    "Exit status, the first that applies: 130 a run was interrupted; 1 a unit failed, its\n"
    "record could not be written, or a port could not be served; 5 a unit was declined or of\n"
    "another kind; 4 a port cannot be used for a reason that waiting does not cure (held by\n"
    "another program, no permission, another adapter); 0 otherwise. Before any port is\n"
    "watched: 2 usage; 3 container invalid or missing, or not the one --expect-sha256 names.\n");

// Seconds with an optional fraction ("2", "0.5"), from 0.5 to 600.
std::optional<std::chrono::milliseconds> ParseGoneTime(const std::string& text)
{
    double seconds = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, seconds, std::chars_format::fixed);
    if (text.empty() || error != std::errc() || at != end || !(seconds >= 0.5 && seconds <= 600))
        return std::nullopt;
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
}

std::optional<std::uint64_t> ParseCount(const std::string& text)
{
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end || value == 0)
        return std::nullopt;
    return value;
}

// What the command line asks of the station, checked; a usage error's text otherwise.
struct StationCommand {
    std::vector<std::string> Ports;
    std::optional<std::string> File;
    std::optional<std::string> Expected;
    std::optional<std::string> Report;
    std::uint64_t Count = 0;  // 0: no lot
    runs::StationOptions Options;
};

Failure<> ReadCommand(const Args& args, StationCommand& command)
{
    if (auto problem = args.RunProblem())
        return problem;
    command.Ports = args.Values("--port");
    command.File = args.Value("--file");
    command.Expected = args.Value("--expect-sha256");
    command.Report = args.Value("--report");
    command.Options.Yes = args.Has("--yes");
    command.Options.Context.Operator = args.Value("--operator").value_or("");
    if (const auto given = args.Value("--count")) {
        const auto value = ParseCount(*given);
        if (!value)
            return Format(Tr("--count wants a whole number from 1, not \"%s\""), given->c_str());
        command.Count = *value;
    }
    if (const auto gone = args.Value("--gone-after")) {
        const auto value = ParseGoneTime(*gone);
        if (!value)
            return Format(Tr("--gone-after wants seconds from 0.5 to 600, not \"%s\""), gone->c_str());
        command.Options.GoneAfter = *value;
    }
    if (command.Report && *command.Report != "-" && command.File && runs::SameFile(*command.File, *command.Report))
        return "--report: " + Format(Tr("%s is the input %s; the output must be another file"),
                                     command.Report->c_str(), command.File->c_str());
    return std::nullopt;
}

// Lines of an earlier run are added to, never replaced: said once, so that nobody takes the
// file for this lot's alone.
void SayWhatTheReportHolds(const std::string& path, std::uint64_t held)
{
    if (held == 0)
        return;
    std::fprintf(stderr, "%s\n",
                 (held == 1 ? Format(Tr("The report %s already holds 1 line; the station adds its own after it."),
                                     path.c_str())
                            : Format(Tr("The report %s already holds %llu lines; the station adds its own after "
                                        "them."),
                                     path.c_str(), static_cast<unsigned long long>(held)))
                     .c_str());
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
                    {"--port", "--file", "--expect-sha256", "--count", "--gone-after", "--report", "--operator"},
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

    // Other firmware than the one named never reaches a unit: refused before any port is watched.
    TFirmWare container;
    runs::ContainerSums sums;
    if (const auto refused = runs::LoadForRun(command.File, command.Expected, container, sums)) {
        Error(refused->Text);
        return Code(runs::RowOf(refused->Kind).Exit);
    }
    runs::StationOptions& options = command.Options;
    options.Context.ContainerSha256 = sums.Container;
    options.Context.ImageSha256 = sums.Image;
    options.Context.Host = runs::HostName();

    std::fprintf(stderr, "%s\n", Caption(container, command.File).c_str());
    if (command.File && !command.Expected)
        Error(Format(Tr("warning: %s"), runs::UnpinnedNote(*command.File, sums).c_str()));
    if (command.Report)
        SayWhatTheReportHolds(*command.Report, appended.LinesAtOpen());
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
    runs::CountedPlaces places(command.Count);
    runs::Station station(container, command.Ports, options, view, places, sinks);
    const ExitCode result = Serve(station, *rows);
    for (runs::RecordSink* sink : sinks)
        (void)sink->Finish();
    return Code(result);
}

}  // namespace orn7::cli
