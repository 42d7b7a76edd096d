// orn7 flash: the whole programming run of the wizard without a window, for production lines
// and scripts, through the core's run driver: it presses Next where a technician would,
// answers the version question as told, and gets the run's outcome as one value.
#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/Container.h"
#include "cli/ExitCode.h"
#include "cli/FileOut.h"
#include "cli/FlashMany.h"
#include "cli/PortProbe.h"
#include "cli/ReportFile.h"
#include "cli/System.h"
#include "cli/Terminal.h"
#include "cli/Json.h"
#include "cli/TerminalView.h"
#include "wizard/RunDriver.h"
#include "i18n/Messages.h"
#include "i18n/Printable.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

namespace orn7::cli {
namespace {

using i18n::Format;
using i18n::Tr;

// %s: how this system names its ports.
constexpr const char* FlashUsage = i18n::TrLater(
    "usage: orn7 flash --port PORT [--port PORT...] [--file FILE] [--expect-sha256 HEX] [--yes]\n"
    "                  [--log FILE|-] [--report FILE|-] [--operator NAME]\n"
    "\n"
    "Programs an ORN-7 through PORT with the container FILE (the built-in one without --file),\n"
    "then asks it who it is once more: a device that does not come back with the container's\n"
    "version is a failed run. With several ports, programs one device on each at the same\n"
    "time: one line per device (redrawn in place on a terminal), then a table of the outcomes.\n"
    "\n"
    "  --port PORT     serial port: %s;\n"
    "                  auto: the one ORN-7 that answers on the listed ports (orn7 ports\n"
    "                  --probe); none or several is exit 4, naming what answered where\n"
    "  --file FILE     firmware container; a FILE that does not exist is an error\n"
    "  --expect-sha256 HEX\n"
    "                  program only if HEX (64 hexadecimal digits) is the SHA-256 of the memory\n"
    "                  image the container gives the device, or of the container itself (both\n"
    "                  are shown by orn7 info); otherwise exit 3 before any port is opened\n"
    "  --yes           answer Yes to the version question. It is asked whenever the device's\n"
    "                  version differs from the container's, older or newer; without --yes it\n"
    "                  is asked on a terminal (with one port) and answered No otherwise:\n"
    "                  scripts pass --yes\n"
    "  --log FILE      write the link traffic (TX:/RX: lines) to FILE, or to standard output\n"
    "                  with -; one port only\n"
    "  --report FILE   write one JSON object per device and line to FILE (replaced whole at the\n"
    "                  end; only an empty file or an earlier report is replaced), or to standard\n"
    "                  output with -: port, outcome, programmed, version_before,\n"
    "                  container_version, exit_code, seconds, frames, resends, failure,\n"
    "                  version_after, container_sha256, image_sha256, sequence, start, end,\n"
    "                  adapter, operator, host\n"
    "  --operator NAME who runs the programming, for the report\n"
    "\n"
    "Exit status: 0 programmed (every device); 1 the run failed, or the log or the report could\n"
    "not be written; 2 usage; 3 container invalid or missing, or not the one --expect-sha256\n"
    "names; 4 the port cannot be opened; 5 declined, or a device of another kind;\n"
    "130 interrupted (Ctrl-C, or end of input at the switch prompt). With several ports: the\n"
    "status of the first port in the command line whose device was not programmed.\n");

using Clock = std::chrono::steady_clock;

// Where --log goes, and whether every line got there.
class TrafficLog {
public:
    explicit TrafficLog(term::StatusLine& status) : Status(status) {}
    ~TrafficLog()
    {
        if (File && File != stdout)
            std::fclose(File);
    }
    TrafficLog(const TrafficLog&) = delete;
    TrafficLog& operator=(const TrafficLog&) = delete;

    // Nothing when the log is open; otherwise why not.
    std::optional<std::string> Open(const std::string& path)
    {
        Name = path == "-" ? std::string(Tr("on standard output")) : path;
        if (path == "-") {
            File = stdout;
            return std::nullopt;
        }
        if (auto why = OpenStream(path, File))
            return Format(Tr("cannot write the log %s: %s"), path.c_str(), why->c_str());
        return std::nullopt;
    }
    bool IsOpen() const { return File != nullptr; }
    // The run has begun: its lines are timed from now.
    void Begin() { BeganAt = Clock::now(); }
    // From the worker and the loop thread alike: the status line serialises the writes. A
    // line of the traffic gets the seconds since the run began, to the millisecond.
    void Write(const std::string& line)
    {
        const auto began = BeganAt.load();
        const double seconds = began == Clock::time_point{} ? 0 : SecondsSince(began);
        Print(Format("[%9.3f] %s", seconds, line.c_str()));
    }
    // A line of its own, untimed (the log's header).
    void Print(const std::string& line)
    {
        if (const int error = Status.Print(File, line); error != 0) {
            int none = 0;
            Error.compare_exchange_strong(none, error);  // the first reason is the one told
        }
    }
    // Nothing when every line was written (and the file closed well); otherwise why not.
    std::optional<std::string> Close()
    {
        if (File && File != stdout && std::fclose(File) != 0) {
            int none = 0;
            Error.compare_exchange_strong(none, errno);
        }
        File = nullptr;
        if (Error == 0)
            return std::nullopt;
        return Format(Tr("the log %s could not be written: %s"), Name.c_str(), i18n::SystemErrorText(Error).c_str());
    }

private:
    term::StatusLine& Status;
    std::FILE* File = nullptr;
    std::string Name;
    std::atomic<int> Error{0};
    std::atomic<Clock::time_point> BeganAt{};
};

// The run as a terminal shows it: stage lines, the progress, the version question, and
// the outcome's line.
class FlashRun final : public StagedRun {
public:
    FlashRun(const TFirmWare& container, const std::string& port, TerminalView& view, bool interactive)
        : StagedRun(port), View(view), Interactive(interactive), Driver(container, port, *this, Checked())
    {
    }

    void SetLog(TrafficLog& log)
    {
        Log = &log;
        Driver.Wizard().DataMod().SetLog([&log](const std::string& line) { log.Write(line); });
    }

    int Execute()
    {
        term::InterruptGuard guard;
        Outcome = Driver.Run();
        Times.End();
        return ExitCode(Outcome);
    }
    // The run's line of the report, once it has ended.
    DeviceOutcome Report(const TFirmWare& container, const RecordContext& context)
    {
        DeviceOutcome device = OutcomeOf(Port, Outcome, container, Driver.Wizard(), 0, context);
        Times.Fill(device);
        device.Sequence = 1;
        return device;
    }

private:
    void ShowStage(RunStage stage) override
    {
        if (stage == RunStage::Port && Log)
            Log->Begin();
        View.Say(stage == RunStage::Port ? StageText(stage) + ": " + Port : StageText(stage));
        if (stage == RunStage::Switches)
            AwaitSwitches();
    }

    // A person at the terminal says when the switches are set.
    void AwaitSwitches()
    {
        if (!Interactive)
            return;
        std::fputs(Tr("Press Enter when the switches are set (Ctrl-C to stop). "), stderr);
        std::fflush(stderr);
        std::string line;
        switch (term::ReadLine(line)) {
        case term::Reply::Interrupted:
            std::fputs("\n", stderr);
            Driver.Interrupt();
            break;
        case term::Reply::EndOfInput:
            std::fputs("\n", stderr);
            Driver.Interrupt(Tr("No Enter at the switch prompt (end of input): nothing was sent to the device."));
            break;
        case term::Reply::Line:
            break;
        }
    }

    bool Question(const std::string& text) override
    {
        const bool yes = View.Ask(text);
        if (View.AskInterrupted() || term::Interrupted())
            Driver.Interrupt();
        return yes;
    }

    void Tick() override
    {
        if (term::Interrupted())
            return Driver.Interrupt();
        if (const std::string clearing = ClearingStatus(); !clearing.empty())
            View.ShowStatus(clearing);
    }

    void RecordsDone(const RecordProgress& done) override
    {
        const Progress progress = ProgressNow(done);
        if (term::IsTerminal(stderr)) {
            View.ShowProgress(progress);
        } else if (done.Count > 0 && done.Index * 10 / done.Count != LastTenth) {
            LastTenth = done.Index * 10 / done.Count;
            LastSaid = done.Index;
            View.Say(RecordLine(progress));
        }
    }

    void Finished(const RunOutcome& outcome) override
    {
        View.EndStatus();
        if (outcome.Failure) {
            // A log in a file says how far the records got, not only the tenth before.
            if (outcome.Records && !term::IsTerminal(stderr) && outcome.Records->Index != LastSaid)
                View.Say(RecordLine(ProgressNow(*outcome.Records)));
            View.Fail(FailureText(outcome));
            return;
        }
        const std::string whole = Duration(SecondsSince(RunSince));
        View.Say(ProgrammingSince != Clock::time_point{}
                     ? Format(Tr("The whole run took %s, the records %s."), whole.c_str(),
                              Duration(SecondsSince(ProgrammingSince)).c_str())
                     : Format(Tr("The whole run took %s."), whole.c_str()));
    }

    TerminalView& View;
    bool Interactive;
    RunDriver Driver;
    RunOutcome Outcome;
    TrafficLog* Log = nullptr;
    std::int32_t LastTenth = -1;  // of the plain progress lines
    std::int32_t LastSaid = -1;   // the records acknowledged as the last plain line told
};

// The traffic log's first line: what made it, through which port, with which firmware.
std::string LogHeader(const std::string& port, const std::optional<std::string>& file, const TFirmWare& container,
                      const RecordContext& context)
{
    return Format(Tr("orn7 %s flash, port %s, container %s (%s), SHA-256 %s, image SHA-256 %s"), ORN7_VERSION,
                  i18n::Printable(port).c_str(), file ? i18n::Printable(*file).c_str() : Tr("built-in container"),
                  i18n::Printable(VersionText(container.Header().Version)).c_str(), context.ContainerSha256.c_str(),
                  context.ImageSha256.c_str());
}

// Several ports: the runs at once, then the table, on standard error like every line of a run.
int FlashSeveral(const TFirmWare& container, const std::vector<std::string>& ports, bool yes,
                 const RecordContext& context, std::vector<DeviceOutcome>& outcomes)
{
    term::InterruptGuard guard;
    ManyOptions options;
    options.Yes = yes;
    options.Context = context;
    options.Interactive = term::IsTerminal(stdin);
    // The rows are redrawn by going back up to the first: all of them must fit on the screen,
    // with the line of the cursor below them.
    const int lines = term::Rows(stderr);
    options.Terminal = term::IsTerminal(stderr) && (lines == 0 || ports.size() < static_cast<std::size_t>(lines));
    DeviceBoard board(ports, stderr, {options.Terminal, [] { return term::Columns(stderr); }});
    outcomes = FlashMany(container, ports, options, board);
    const int columns = options.Terminal ? term::Columns(stderr) : 0;
    std::fputs(("\n" + SummaryTable(outcomes, columns > 1 ? static_cast<std::size_t>(columns - 1) : 0)).c_str(), stderr);
    std::fflush(stderr);
    return OverallExitCode(outcomes);
}

}  // namespace

int CmdFlash(int argc, char** argv)
{
    Args args(argc, argv, {"--port", "--file", "--expect-sha256", "--log", "--report", "--operator"}, {"--yes"});
    if (args.Has("--help")) {
        std::printf(Tr(FlashUsage), term::PortExamples);
        return 0;
    }
    if (!args.Error().empty())
        return UsageError("flash", args.Error());
    if (!args.Positionals().empty())
        return UsageError("flash", Format(Tr("unexpected argument %s"), args.Positionals().front().c_str()));
    if (const auto problem = args.PortsProblem({"--port", "--file", "--expect-sha256", "--log", "--report", "--operator"}))
        return UsageError("flash", *problem);
    const auto ports = args.Values("--port");
    // auto finds one device: beside named ports it could find one of theirs.
    if (ports.size() > 1 && std::find(ports.begin(), ports.end(), AutoPort) != ports.end())
        return UsageError("flash", Tr("--port auto programs the one ORN-7 found and stands alone"));
    for (const auto& value : args.Values("--expect-sha256")) {
        if (const auto problem = ExpectedSha256Problem(value))
            return UsageError("flash", *problem);
    }
    const auto file = args.Value("--file");
    const auto expected = args.Value("--expect-sha256");
    const auto logPath = args.Value("--log");
    const auto reportPath = args.Value("--report");
    if (logPath && ports.size() > 1)
        return UsageError("flash",
                          Tr("--log takes the traffic of one port; with several, --report tells each device's outcome"));
    if (file && logPath && SameFile(*file, *logPath))
        return UsageError("flash", Format(Tr("--log %s is the container; the log would overwrite it"), logPath->c_str()));
    if (reportPath && logPath && (*reportPath == *logPath || SameFile(*reportPath, *logPath)))
        return UsageError("flash", Format(Tr("--report and --log both name %s"), reportPath->c_str()));
    if (reportPath && *reportPath != "-") {
        if (const auto refused = CheckOutput(*reportPath, file ? std::vector{*file} : std::vector<std::string>{}))
            return UsageError("flash", "--report: " + *refused);
        if (const auto refused = CheckReportToReplace(*reportPath))
            return UsageError("flash", "--report: " + *refused);
    }

    RecordContext context;
    context.Operator = args.Value("--operator").value_or("");
    context.Host = HostName();
    std::string containerVersion;  // once the container is loaded
    // A run that ends before it starts still leaves its line in the report, saying why.
    const auto refuse = [&](const char* outcome, int code, const std::string& why) {
        Error(i18n::Printable(why));  // it may quote the container's header
        if (reportPath) {
            std::vector<DeviceOutcome> lines;
            for (const auto& port : ports) {
                DeviceOutcome line;
                line.Port = port;
                line.Outcome = outcome;
                line.ExitCode = code;
                line.Failure = why;
                line.Sequence = lines.size() + 1;
                line.Start = line.End = IsoUtcNow();
                line.ContainerSha256 = context.ContainerSha256;
                line.ImageSha256 = context.ImageSha256;
                line.ContainerVersion = containerVersion;
                line.Operator = context.Operator;
                line.Host = context.Host;
                lines.push_back(line);
            }
            if (const auto error = WriteReport(*reportPath, lines))
                Error(*error);
        }
        return code;
    };

    TFirmWare container;
    ContainerSums sums;
    if (const auto problem = LoadContainer(file.value_or(""), container, sums))
        return refuse(i18n::TrLater("container unusable"), 3,
                      problem->Missing
                          ? Format(Tr("%s (a run never falls back to the built-in container)"), problem->Text.c_str())
                          : problem->Text);
    context.ContainerSha256 = sums.Container;
    context.ImageSha256 = sums.Image;
    containerVersion = OutcomeOf({}, {}, container, context).ContainerVersion;
    // Firmware other than the one named is refused before any port is opened or probed.
    if (expected) {
        if (const auto refused = CheckExpectedSha256(file.value_or(""), sums, *expected))
            return refuse(i18n::TrLater("other firmware"), 3, *refused);
    }

    // The container's version is its header's bytes: shown, never acted on by the terminal.
    const std::string caption =
        Format(Tr("ORN-7 programmer  %s (%s)"), i18n::Printable(VersionText(container.Header().Version)).c_str(),
               file ? i18n::Printable(*file).c_str() : Tr("built-in container"));
    // Opened before --port auto probes: a log that cannot be written is told before any port
    // is touched.
    term::StatusLine status;
    TrafficLog log(status);
    if (logPath) {
        if (const auto error = log.Open(*logPath))
            return UsageError("flash", *error);
    }
    // Found before anything else is shown or asked: the run then goes as with the port named.
    std::optional<FoundPort> found;
    if (ports.front() == AutoPort) {
        found = FindTheOrn7();
        if (found->Port.empty())
            return refuse(i18n::TrLater("port unavailable"), 4, found->Text);
    }
    int result = 0;
    std::vector<DeviceOutcome> outcomes;
    if (ports.size() > 1) {
        std::fprintf(stderr, "%s\n", caption.c_str());
        result = FlashSeveral(container, ports, args.Has("--yes"), context, outcomes);
    } else {
        if (logPath)
            log.Print(LogHeader(found ? found->Port : ports.front(), file, container, context));
        const bool interactive = term::IsTerminal(stdin);
        TerminalView view(args.Has("--yes") ? Answer::Yes : Answer::AskTerminal, interactive, status);
        view.Say(caption);
        if (found)
            view.Say(found->Text);
        {
            FlashRun run(container, found ? found->Port : ports.front(), view, interactive);
            if (log.IsOpen())
                run.SetLog(log);
            result = run.Execute();
            outcomes.push_back(run.Report(container, context));
        }
        if (const auto error = log.Close()) {
            view.Fail(*error);
            if (result == 0)
                result = 1;
        }
    }
    if (reportPath) {
        if (const auto error = WriteReport(*reportPath, outcomes)) {
            Error(*error);
            if (result == 0)
                result = 1;
        }
    }
    return result;
}

}  // namespace orn7::cli
