// orn7 flash: the whole programming run of the wizard without a window, for production lines
// and scripts, through the core's run driver: it presses Next where a technician would,
// answers the version question as told, and gets the run's outcome as one value.
#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/Rows.h"
#include "cli/RunTexts.h"
#include "cli/Terminal.h"
#include "cli/TerminalView.h"
#include "cli/TrustOptions.h"
#include "cli/UnitRows.h"
#include "i18n/IsoTime.h"
#include "i18n/Messages.h"
#include "i18n/Printable.h"
#include "runs/Batch.h"
#include "runs/Container.h"
#include "runs/FileOut.h"
#include "runs/PortProbe.h"
#include "runs/ReportFile.h"
#include "runs/Sinks.h"
#include "runs/System.h"
#include "runs/UnitRun.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

namespace orn7::cli {
namespace {

using i18n::Format;
using i18n::Tr;
using runs::ExitCode;

// %s: how this system names its ports.
constexpr const char* FlashUsage = i18n::TrLater(
    "usage: orn7 flash --port PORT [--port PORT...] [--file FILE] [--expect-sha256 HEX] [--yes]\n"
    "                  [--trust KEY.pub...] [--signature FILE] [--log FILE|-] [--report FILE|-]\n"
    "                  [--operator NAME]\n"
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
    "  --trust KEY.pub trust the release manager's minisign public key KEY.pub (again for more),\n"
    "                  beside the keys installed in the trusted-keys folders. With any trusted\n"
    "                  key known, a container FILE must carry a good signature by one of them,\n"
    "                  otherwise exit 3 before any port is opened: not signed, a bad\n"
    "                  signature, a key not trusted here (its id named), or a signature file\n"
    "                  that is none. The built-in container needs no signature. A KEY.pub that\n"
    "                  cannot be read or is no public key is a usage error\n"
    "  --signature FILE\n"
    "                  the container's minisign signature file (default: the container's name\n"
    "                  with .minisig added, as minisign writes it)\n"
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
    "                  adapter, operator, host, signed_by (the key id of the container's good\n"
    "                  signature, or null)\n"
    "  --operator NAME who runs the programming, for the report\n"
    "\n"
    "Exit status: 0 programmed (every device); 1 the run failed, or the log or the report could\n"
    "not be written; 2 usage; 3 container invalid or missing, not signed by a trusted key, or\n"
    "not the one --expect-sha256 names; 4 the port cannot be opened; 5 declined, or a device of\n"
    "another kind; 130 interrupted (Ctrl-C, or end of input at the switch prompt). With several\n"
    "ports: the status of the first port in the command line whose device was not programmed.\n");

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
    [[nodiscard]] Failure<> Open(const std::string& path)
    {
        Name = path == "-" ? std::string(Tr("on standard output")) : path;
        if (path == "-") {
            File = stdout;
            return std::nullopt;
        }
        if (auto why = runs::OpenStream(path, File))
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
        const double seconds = began == Clock::time_point{} ? 0 : runs::SecondsSince(began);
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
    [[nodiscard]] Failure<> Close()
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
class FlashView final : public runs::RunView {
public:
    FlashView(const std::string& port, TerminalView& view, bool interactive, TrafficLog* log)
        : Port(port), View(view), Interactive(interactive), Log(log)
    {
    }

private:
    void Stage(RunStage stage) override
    {
        if (stage == RunStage::Port && Log)
            Log->Begin();
        View.Say(stage == RunStage::Port ? StageText(stage) + ": " + Port : StageText(stage));
    }

    // A person at the terminal says when the switches are set.
    bool SwitchesSet(std::string& why) override
    {
        if (!Interactive)
            return true;
        std::fputs(Tr("Press Enter when the switches are set (Ctrl-C to stop). "), stderr);
        std::fflush(stderr);
        std::string line;
        switch (term::ReadLine(line)) {
        case term::Reply::Interrupted:
            std::fputs("\n", stderr);
            return false;
        case term::Reply::EndOfInput:
            std::fputs("\n", stderr);
            why = Tr("No Enter at the switch prompt (end of input): nothing was sent to the device.");
            return false;
        case term::Reply::Line:
            break;
        }
        return true;
    }

    bool Question(const std::string& text, bool) override { return View.Ask(text); }
    void Problem(const std::string& text) override { View.Fail(text); }

    void Clearing(double seconds) override { View.ShowStatus(ClearingText(seconds)); }

    void Records(const runs::Progress& progress) override
    {
        if (term::IsTerminal(stderr)) {
            View.ShowProgress(progress);
        } else if (progress.Count > 0 && progress.Index * 10 / progress.Count != LastTenth) {
            LastTenth = progress.Index * 10 / progress.Count;
            LastSaid = progress.Index;
            View.Say(RecordLine(progress));
        }
        Last = progress;
    }

    void Ended(const runs::UnitRecord&, const RunOutcome& outcome, const runs::RunDurations& took) override
    {
        View.EndStatus();
        if (outcome.Failure) {
            // A log in a file says how far the records got, not only the tenth before.
            if (outcome.Records && !term::IsTerminal(stderr) && outcome.Records->Index != LastSaid) {
                runs::Progress at = Last;
                at.Index = outcome.Records->Index;
                at.Count = outcome.Records->Count;
                at.Sent = outcome.Records->Bytes;
                at.Total = outcome.Records->TotalBytes;
                View.Say(RecordLine(at));
            }
            View.Fail(runs::FailureText(outcome));
            return;
        }
        const std::string whole = Duration(took.Whole);
        View.Say(took.Records ? Format(Tr("The whole run took %s, the records %s."), whole.c_str(),
                                       Duration(*took.Records).c_str())
                              : Format(Tr("The whole run took %s."), whole.c_str()));
    }

    const std::string Port;
    TerminalView& View;
    const bool Interactive;
    TrafficLog* Log;
    runs::Progress Last;
    std::int32_t LastTenth = -1;  // of the plain progress lines
    std::int32_t LastSaid = -1;   // the records acknowledged as the last plain line told
};

// The traffic log's first line: what made it, through which port, with which firmware.
std::string LogHeader(const std::string& port, const std::optional<std::string>& file, const TFirmWare& container,
                      const runs::RecordContext& context)
{
    return Format(Tr("orn7 %s flash, port %s, container %s (%s), SHA-256 %s, image SHA-256 %s"), ORN7_VERSION,
                  i18n::Printable(port).c_str(), file ? i18n::Printable(*file).c_str() : Tr("built-in container"),
                  i18n::Printable(VersionText(container.Header().Version)).c_str(), context.ContainerSha256.c_str(),
                  context.ImageSha256.c_str());
}

// One port: the run with its lines on standard error, the traffic in the log.
runs::UnitRecord FlashOne(const TFirmWare& container, const std::string& port, bool yes, const runs::RecordContext& context,
                          TerminalView& view, TrafficLog& log)
{
    term::InterruptGuard guard;
    const bool interactive = term::IsTerminal(stdin);
    FlashView shown(port, view, interactive, log.IsOpen() ? &log : nullptr);
    runs::UnitRun run(container, port, shown, {{}, yes, context, [] { return term::Interrupted(); }});
    if (log.IsOpen())
        run.Wizard().DataMod().SetLog([&log](const std::string& line) { log.Write(line); });
    runs::UnitRecord record = run.Go();
    record.Sequence = 1;
    return record;
}

// Several ports: the runs at once, then the table, on standard error like every line of a run.
std::vector<runs::UnitRecord> FlashSeveral(const TFirmWare& container, const std::vector<std::string>& ports, bool yes,
                                           const runs::RecordContext& context)
{
    term::InterruptGuard guard;
    runs::BatchOptions options;
    options.Yes = yes;
    options.Context = context;
    options.Interactive = term::IsTerminal(stdin);
    options.Interrupted = [] { return term::Interrupted(); };
    // The rows are redrawn by going back up to the first: all of them must fit on the screen,
    // with the line of the cursor below them.
    const int lines = term::Rows(stderr);
    const bool inPlace = term::IsTerminal(stderr) && (lines == 0 || ports.size() < static_cast<std::size_t>(lines));
    const auto rows = RowsOn(ports, stderr, inPlace, [] { return term::Columns(stderr); });
    BatchRows view(*rows);
    std::vector<runs::UnitRecord> records = runs::RunBatch(container, ports, options, view);
    const int columns = inPlace ? term::Columns(stderr) : 0;
    std::fputs(("\n" + SummaryTable(records, columns > 1 ? static_cast<std::size_t>(columns - 1) : 0)).c_str(), stderr);
    std::fflush(stderr);
    return records;
}

// Where --report goes: the file, replaced whole at the end, or standard output.
std::unique_ptr<runs::RecordSink> ReportTo(const std::optional<std::string>& path)
{
    if (!path)
        return nullptr;
    if (*path == "-")
        return std::make_unique<runs::ReportOnStandardOutput>();
    return std::make_unique<runs::ReplacedReport>(*path);
}

// Every record to the report, and the report written; nothing, or why not.
Failure<> Report(runs::RecordSink* report, const std::vector<runs::UnitRecord>& records)
{
    if (!report)
        return std::nullopt;
    for (const auto& record : records) {
        if (auto error = report->Keep(record))
            return error;
    }
    return report->Finish();
}

// What the command line asks of flash, checked; a usage error's text otherwise.
struct FlashCommand {
    std::vector<std::string> Ports;
    std::optional<std::string> File;
    std::optional<std::string> Log;
    std::optional<std::string> Report;
};

Failure<> ReadCommand(const Args& args, FlashCommand& command)
{
    if (auto problem = args.RunProblem())
        return problem;
    const auto& ports = command.Ports = args.Values("--port");
    // auto finds one device: beside named ports it could find one of theirs.
    if (ports.size() > 1 && std::find(ports.begin(), ports.end(), runs::AutoPort) != ports.end())
        return Tr("--port auto programs the one ORN-7 found and stands alone");
    const auto& file = command.File = args.Value("--file");
    const auto& log = command.Log = args.Value("--log");
    const auto& report = command.Report = args.Value("--report");
    if (log && ports.size() > 1)
        return Tr("--log takes the traffic of one port; with several, --report tells each device's outcome");
    if (file && log && runs::SameFile(*file, *log))
        return Format(Tr("--log %s is the container; the log would overwrite it"), log->c_str());
    if (report && log && (*report == *log || runs::SameFile(*report, *log)))
        return Format(Tr("--report and --log both name %s"), report->c_str());
    if (report && *report != "-") {
        if (auto refused = runs::CheckOutput(*report, file ? std::vector{*file} : std::vector<std::string>{}))
            return "--report: " + *refused;
        if (auto refused = runs::CheckReportToReplace(*report))
            return "--report: " + *refused;
    }
    return std::nullopt;
}

// A run that ends before it starts: said, and still a line in the report for each port, saying
// why. Its exit status.
int Refuse(const std::vector<std::string>& ports, runs::Outcome kind, const std::string& why,
           const TFirmWare* container, const runs::RecordContext& context, runs::RecordSink* report)
{
    Error(why);
    std::vector<runs::UnitRecord> records;
    for (const auto& port : ports) {
        runs::UnitRecord record = runs::RecordOf(port, kind, why, container, context);
        record.Sequence = records.size() + 1;
        record.Start = record.End = i18n::IsoUtcNow();
        records.push_back(record);
    }
    if (const auto error = Report(report, records))
        Error(*error);
    return Code(runs::RowOf(kind).Exit);
}

}  // namespace

int CmdFlash(int argc, char** argv)
{
    const Args args(argc, argv,
                    {"--port", "--file", "--expect-sha256", "--trust", "--signature", "--log", "--report", "--operator"},
                    {"--yes"});
    if (args.Has("--help")) {
        std::printf(Tr(FlashUsage), term::PortExamples);
        return Code(ExitCode::Ok);
    }
    FlashCommand command;
    if (const auto problem = ReadCommand(args, command))
        return UsageError("flash", *problem);
    const auto& [ports, file, logPath, reportPath] = command;
    // The keys are read before anything else is: a key file that cannot be used is told before
    // any port is touched, and so is a --signature that nothing would check.
    runs::ContainerChoice choice;
    if (const auto problem = ReadContainerChoice(args, choice))
        return UsageError("flash", *problem);
    const auto report = ReportTo(reportPath);

    runs::RecordContext context;
    context.Operator = args.Value("--operator").value_or("");
    context.Host = runs::HostName();
    const auto refuse = [&](runs::Outcome kind, const std::string& why, const TFirmWare* container) {
        return Refuse(ports, kind, why, container, context, report.get());
    };

    TFirmWare container;
    runs::ContainerSums sums;
    runs::ContainerSigner signer;
    // Firmware other than the one named, or not signed as the trusted keys want, is refused
    // before any port is opened or probed; its records name it by its sums (a container refused
    // for its signature is never parsed: by its file's sum alone).
    const auto refused = runs::LoadForRun(choice, container, sums, &signer);
    context.ContainerSha256 = sums.Container;
    context.ImageSha256 = sums.Image;
    context.SignedBy = signer.KeyId;
    if (refused)
        return refuse(refused->Kind, refused->Text,
                      refused->Kind == runs::Outcome::OtherFirmware ? &container : nullptr);
    const std::string caption = Caption(container, file);
    const std::string signedBy = SignerLine(signer);
    // Opened before --port auto probes: a log that cannot be written is told before any port
    // is touched.
    term::StatusLine status;
    TrafficLog log(status);
    if (logPath) {
        if (const auto error = log.Open(*logPath))
            return UsageError("flash", *error);
    }
    // Found before anything else is shown or asked: the run then goes as with the port named.
    std::optional<runs::FoundPort> found;
    if (ports.front() == runs::AutoPort) {
        found = runs::FindTheOrn7();
        if (found->Port.empty())
            return refuse(runs::Outcome::PortUnavailable, found->Text, &container);
    }
    std::vector<runs::UnitRecord> records;
    ExitCode result = ExitCode::Ok;
    if (ports.size() > 1) {
        std::fprintf(stderr, "%s\n", caption.c_str());
        if (!signedBy.empty())
            std::fprintf(stderr, "%s\n", signedBy.c_str());
        records = FlashSeveral(container, ports, args.Has("--yes"), context);
        result = runs::OverallExitCode(records);
    } else {
        const std::string port = found ? found->Port : ports.front();
        if (logPath)
            log.Print(LogHeader(port, file, container, context));
        TerminalView view(args.Has("--yes") ? Answer::Yes : Answer::AskTerminal, term::IsTerminal(stdin), status);
        view.Say(caption);
        if (!signedBy.empty())
            view.Say(signedBy);
        if (found)
            view.Say(found->Text);
        records.push_back(FlashOne(container, port, args.Has("--yes"), context, view, log));
        result = records.back().Exit();
        if (const auto error = log.Close()) {
            view.Fail(*error);
            if (result == ExitCode::Ok)
                result = ExitCode::Failed;
        }
    }
    if (const auto error = Report(report.get(), records)) {
        Error(*error);
        if (result == ExitCode::Ok)
            result = ExitCode::Failed;
    }
    return Code(result);
}

}  // namespace orn7::cli
