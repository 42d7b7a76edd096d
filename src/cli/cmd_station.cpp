// orn7 station: a production line's programming station, unattended: on each port one unit
// after another, each traced to the exact firmware it received.
#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/Container.h"
#include "cli/FileOut.h"
#include "cli/Json.h"
#include "cli/Station.h"
#include "cli/System.h"
#include "cli/Terminal.h"
#include "i18n/Messages.h"
#include "i18n/Printable.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <future>
#include <system_error>

namespace orn7::cli {
namespace {

using i18n::Format;
using i18n::Tr;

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

}  // namespace

int CmdStation(int argc, char** argv)
{
    const Args args(argc, argv,
                    {"--port", "--file", "--expect-sha256", "--count", "--gone-after", "--report", "--operator"},
                    {"--yes"});
    if (args.Has("--help")) {
        std::printf(Tr(StationUsage), term::PortExamples);
        return 0;
    }
    if (!args.Error().empty())
        return UsageError("station", args.Error());
    if (!args.Positionals().empty())
        return UsageError("station", Format(Tr("unexpected argument %s"), args.Positionals().front().c_str()));
    if (const auto problem = args.PortsProblem(
            {"--port", "--file", "--expect-sha256", "--count", "--gone-after", "--report", "--operator"}))
        return UsageError("station", *problem);
    const auto ports = args.Values("--port");
    for (const auto& value : args.Values("--expect-sha256")) {
        if (const auto problem = ExpectedSha256Problem(value))
            return UsageError("station", *problem);
    }
    StationOptions options;
    options.Yes = args.Has("--yes");
    if (const auto count = args.Value("--count")) {
        const auto value = ParseCount(*count);
        if (!value)
            return UsageError("station", Format(Tr("--count wants a whole number from 1, not \"%s\""), count->c_str()));
        options.Count = *value;
    }
    if (const auto gone = args.Value("--gone-after")) {
        const auto value = ParseGoneTime(*gone);
        if (!value)
            return UsageError("station",
                              Format(Tr("--gone-after wants seconds from 0.5 to 600, not \"%s\""), gone->c_str()));
        options.GoneAfter = *value;
    }
    const auto file = args.Value("--file");
    const auto reportPath = args.Value("--report");
    // Opened once, here, before any port is watched: no unit is programmed only for its line
    // to find that the report cannot be written. Kept open, it is never waited on (a pipe put
    // at its name later is not opened), and a file put at its name meanwhile is not written
    // to: the station stops at that unit's record instead, saying why.
    LineFile report;
    if (reportPath && *reportPath != "-") {
        if (file && SameFile(*file, *reportPath))
            return UsageError("station", "--report: "
                                             + Format(Tr("%s is the input %s; the output must be another file"),
                                                      reportPath->c_str(), file->c_str()));
        if (const auto refused = report.Open(*reportPath))
            return UsageError("station", "--report: " + *refused);
    }

    TFirmWare container;
    ContainerSums sums;
    if (const auto problem = LoadContainer(file.value_or(""), container, sums)) {
        Error(problem->Missing ? Format(Tr("%s (a run never falls back to the built-in container)"), problem->Text.c_str())
                               : problem->Text);
        return 3;
    }
    // Other firmware than the one named never reaches a unit: refused before any port is watched.
    if (const auto expected = args.Value("--expect-sha256")) {
        if (const auto refused = CheckExpectedSha256(file.value_or(""), sums, *expected)) {
            Error(*refused);
            return 3;
        }
    }
    options.Context.ContainerSha256 = sums.Container;
    options.Context.ImageSha256 = sums.Image;
    options.Context.Operator = args.Value("--operator").value_or("");
    options.Context.Host = HostName();

    std::fprintf(stderr, "%s\n",
                 Format(Tr("ORN-7 programmer  %s (%s)"),
                        i18n::Printable(VersionText(container.Header().Version)).c_str(),
                        file ? i18n::Printable(*file).c_str() : Tr("built-in container"))
                     .c_str());
    if (file && !args.Value("--expect-sha256"))
        Error(Format(Tr("warning: %s"), UnpinnedNote(i18n::Printable(*file), sums).c_str()));
    // Lines of an earlier run are added to, never replaced: said once, so that nobody takes
    // the file for this lot's alone.
    if (const auto held = report.LinesAtOpen(); held > 0)
        std::fprintf(stderr, "%s\n",
                     (held == 1 ? Format(Tr("The report %s already holds 1 line; the station adds its own after it."),
                                         reportPath->c_str())
                                : Format(Tr("The report %s already holds %llu lines; the station adds its own after "
                                            "them."),
                                         reportPath->c_str(), static_cast<unsigned long long>(held)))
                         .c_str());
    term::InterruptGuard guard;
    // The rows are redrawn by going back up to the first: they and the totals must fit.
    const int lines = term::Rows(stderr);
    // JSON lines written to the terminal that shows the rows would be drawn over by them: the
    // rows are plain lines then too.
    const bool reportOnTheRows = reportPath && *reportPath == "-" && term::SameTerminal(stdout, stderr);
    const bool terminal = term::IsTerminal(stderr) && !reportOnTheRows
                          && (lines == 0 || ports.size() + 1 < static_cast<std::size_t>(lines));
    DeviceBoard board(ports, stderr, {terminal, [] { return term::Columns(stderr); }});
    // Each unit's line goes to the report as the unit ends: through to the disk, or to
    // standard output ("-") at once.
    const auto keep = [&reportPath, &report](const DeviceOutcome& unit) -> std::optional<std::string> {
        const std::string line = ReportLine(unit);
        if (*reportPath != "-")
            return report.Append(line);
        errno = 0;
        if (std::fprintf(stdout, "%s\n", line.c_str()) < 0 || std::fflush(stdout) != 0)
            return i18n::SystemErrorText(errno);
        return std::nullopt;
    };
    Station station(container, ports, options, board, [&](const DeviceOutcome& unit) {
        if (!reportPath)
            return true;
        if (const auto error = keep(unit)) {
            // On the unit's own row: the line lost is this unit's.
            const auto row = static_cast<std::size_t>(std::find(ports.begin(), ports.end(), unit.Port) - ports.begin());
            board.Note(row < ports.size() ? row : 0,
                       Format(Tr("the report %s could not be written: %s"), reportPath->c_str(), error->c_str()));
            return false;
        }
        return true;
    });
    std::future<int> serving;
    try {
        serving = std::async(std::launch::async, [&station] { return station.Run(); });
    } catch (const std::system_error& failure) {
        Error(Format(Tr("the station cannot start: %s"), failure.what()));
        return 1;
    }
    // The operator's Ctrl-C, once and twice; the totals' clock, once a second.
    int told = 0;
    for (int tick = 0; serving.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++tick) {
        const int interrupts = term::Interrupts();
        if (interrupts >= 1 && told < 1) {
            board.Footer(Tr("Ctrl-C: no new units; the runs under way finish (Ctrl-C again interrupts them)."));
            station.Stop();
        }
        if (interrupts >= 2 && told < 2)
            station.Interrupt();
        told = std::max(told, interrupts);
        if (told == 0 && terminal && tick % 10 == 0)
            board.Footer(station.TotalsLine());
    }
    const int result = serving.get();
    // Elsewhere than on a terminal the totals are told once, at the end.
    board.Footer(station.TotalsLine());
    return result;
}

}  // namespace orn7::cli
