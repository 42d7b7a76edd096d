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

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <future>

namespace orn7::cli {
namespace {

using i18n::Format;
using i18n::Tr;

// %s: how this system names its ports.
constexpr const char* StationUsage = i18n::TrLater(
    "usage: orn7 station --port PORT [--port PORT...] [--file FILE] [--expect-sha256 HEX]\n"
    "                    [--yes] [--count N] [--report FILE|-] [--operator NAME]\n"
    "\n"
    "A production line's station: on each PORT, at the same time as on the others, it waits\n"
    "for a unit, programs it as orn7 flash does (checking afterwards that the unit came back\n"
    "with the firmware sent), waits until the unit is taken off, and starts again with the\n"
    "next one. A unit that still answers after its run is never programmed again; a unit\n"
    "whose run failed is waited out the same way. A unit is gone once its port disappears or\n"
    "it leaves three requests in a row unanswered (under a second): one plugged in sooner is\n"
    "taken for the one before. Waiting, the station sends only the identification request\n"
    "(the status query and the loader handshake), about twice a second; a port that does not\n"
    "exist yet (an adapter not plugged in) is waited for. Name USB adapters by\n"
    "/dev/serial/by-id/... on Linux: a /dev/ttyUSB number can pass to another adapter.\n"
    "\n"
    "  --port PORT     serial port: %s\n"
    "  --file FILE     firmware container (the built-in one without it)\n"
    "  --expect-sha256 HEX\n"
    "                  start only if HEX (64 hexadecimal digits) is the container's SHA-256\n"
    "                  or its programmed image's, as orn7 info shows them\n"
    "  --yes           answer Yes to the version question; without it a unit whose version\n"
    "                  differs from the container's is recorded as declined and waited out\n"
    "  --count N       the lot: stop once N units are programmed (failed ones do not count)\n"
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
    "Exit status: 0 stopped with no failed unit; 1 a unit failed, or its record could not be\n"
    "written; 2 usage; 3 container invalid or missing, or not the one --expect-sha256 names;\n"
    "4 a port cannot be used for a reason that waiting does not cure (held by another\n"
    "program, no permission); 130 a run was interrupted.\n");

// Takes the whole text as decimal digits or refuses it: "12" gives 12, while "", "0", "-1", "+5",
// " 5" and "12x" all give nullopt.
std::optional<std::uint64_t> ParseCount(const std::string& text)
{
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // from_chars calls "12x" a success and stops at the x, so only the comparison with end refuses
    // what follows the digits. A number past 64 bits, such as 18446744073709551616, comes back as
    // an error and not as a wrapped value.
    if (text.empty() || error != std::errc() || at != end || value == 0)
        return std::nullopt;
    return value;
}

}  // namespace

// Whatever can be refused is refused before the station starts: the arguments first, then the
// report's path, the container and its SHA-256. After that Station::Run works on a thread of its
// own, while this one polls for Ctrl-C and refreshes the totals; what Run returns is the exit
// status.
int CmdStation(int argc, char** argv)
{
    const Args args(argc, argv, {"--port", "--file", "--expect-sha256", "--count", "--report", "--operator"}, {"--yes"});
    // Looked at before args.Error(), so that asking for help is answered with the usage text and
    // status 0 even beside a mistaken argument.
    if (args.Has("--help")) {
        std::printf(Tr(StationUsage), term::PortExamples);
        return 0;
    }
    if (!args.Error().empty())
        return UsageError("station", args.Error());
    if (!args.Positionals().empty())
        return UsageError("station", Format(Tr("unexpected argument %s"), args.Positionals().front().c_str()));
    if (const auto problem = args.PortsProblem({"--port", "--file", "--expect-sha256", "--count", "--report", "--operator"}))
        return UsageError("station", *problem);
    const auto ports = args.Values("--port");
    // Only the form of each value is judged here, as a usage error; whether it names this
    // container can be told only once the sums are known, and a mismatch there ends with 3
    // instead.
    for (const auto& value : args.Values("--expect-sha256")) {
        if (const auto problem = ExpectedSha256Problem(value))
            return UsageError("station", *problem);
    }
    StationOptions options;
    options.Yes = args.Has("--yes");
    // Without --count, options.Count keeps the value StationOptions gives it.
    if (const auto count = args.Value("--count")) {
        const auto value = ParseCount(*count);
        if (!value)
            return UsageError("station", Format(Tr("--count wants a whole number from 1, not \"%s\""), count->c_str()));
        options.Count = *value;
    }
    const auto file = args.Value("--file");
    const auto reportPath = args.Value("--report");
    if (reportPath && *reportPath != "-") {
        if (const auto refused = CheckOutput(*reportPath, file ? std::vector{*file} : std::vector<std::string>{}))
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
    // Set before Station is constructed from options; these four values are the same for each unit
    // of this run.
    options.Context.ContainerSha256 = sums.Container;
    options.Context.ImageSha256 = sums.Image;
    options.Context.Operator = args.Value("--operator").value_or("");
    options.Context.Host = HostName();

    std::fprintf(stderr, "%s\n",
                 Format(Tr("ORN-7 programmer  %s (%s)"), VersionText(container.Header().Version).c_str(),
                        file ? file->c_str() : Tr("built-in container"))
                     .c_str());
    // In place before the station's thread starts and, being declared before board and station,
    // destroyed after them, so that presses of Ctrl-C are counted for the whole run.
    term::InterruptGuard guard;
    // The rows are redrawn by going back up to the first: they and the totals must fit.
    const int lines = term::Rows(stderr);
    // A height of 0 counts as unknown and is taken to fit. Three ports and the totals fill 4 rows,
    // and the strict comparison wants at least 5; with 4 the board falls back to plain lines. This
    // is decided once, whereas the width is handed over as a function the board can ask again.
    const bool terminal = term::IsTerminal(stderr) && (lines == 0 || ports.size() + 1 < static_cast<std::size_t>(lines));
    DeviceBoard board(ports, stderr, {terminal, [] { return term::Columns(stderr); }});
    // Each unit's line goes to the report as the unit ends: through to the disk, or to
    // standard output ("-") at once.
    const auto keep = [&reportPath](const DeviceOutcome& unit) -> std::optional<std::string> {
        const std::string line = ReportLine(unit);
        if (*reportPath != "-")
            return AppendLine(*reportPath, line);
        // Cleared first, so that a failure that sets no errno is not reported with the reason of
        // an earlier one.
        errno = 0;
        // Output to a pipe or file is buffered, so fprintf can succeed and the write still fail at
        // the flush: testing both ties the error to the unit whose line was lost.
        if (std::fprintf(stdout, "%s\n", line.c_str()) < 0 || std::fflush(stdout) != 0)
            return i18n::SystemErrorText(errno);
        return std::nullopt;
    };
    // The callback answers whether the unit's record is kept: without --report there is nothing to
    // lose, so it is true. It holds references to keep, board and reportPath, which must outlive
    // the run.
    Station station(container, ports, options, board, [&](const DeviceOutcome& unit) {
        if (!reportPath)
            return true;
        if (const auto error = keep(unit)) {
            board.Note(0, Format(Tr("the report %s could not be written: %s"), reportPath->c_str(), error->c_str()));
            return false;
        }
        return true;
    });
    // launch::async is needed: a deferred task would never become ready under wait_for, and the
    // loop below would not end. The future is declared after station, so on any early exit its
    // destructor waits for the thread before station goes.
    auto serving = std::async(std::launch::async, [&station] { return station.Run(); });
    // The operator's Ctrl-C, once and twice; the totals' clock, once a second.
    int told = 0;
    // Each pass waits up to 100 ms, so Ctrl-C is noticed within about that time, and the loop ends
    // as soon as Run has returned.
    for (int tick = 0; serving.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++tick) {
        const int interrupts = term::Interrupts();
        // told is the highest count already acted on, so each step happens once. Two presses
        // within one pass (interrupts 2, told 0) go through both branches, Stop and then
        // Interrupt; a third press changes nothing.
        if (interrupts >= 1 && told < 1) {
            board.Footer(Tr("Ctrl-C: no new units; the runs under way finish (Ctrl-C again interrupts them)."));
            station.Stop();
        }
        if (interrupts >= 2 && told < 2)
            station.Interrupt();
        told = std::max(told, interrupts);
        // Ticks 0, 10, 20 and so on redraw the totals. After the first Ctrl-C told is no longer 0,
        // and the notice stays in the footer instead of being overwritten.
        if (told == 0 && terminal && tick % 10 == 0)
            board.Footer(station.TotalsLine());
    }
    // An exception thrown in Run is rethrown here, on the main thread, where main turns it into a
    // message and status 1.
    const int result = serving.get();
    // Elsewhere than on a terminal the totals are told once, at the end.
    board.Footer(station.TotalsLine());
    return result;
}

}  // namespace orn7::cli
