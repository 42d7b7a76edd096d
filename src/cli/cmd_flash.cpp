// orn7 flash: the whole programming run of the wizard without a window, for production lines
// and scripts, through the core's run driver: it presses Next where a technician would,
// answers the version question as told, and gets the run's outcome as one value.
#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/Container.h"
#include "cli/ExitCode.h"
#include "cli/FileOut.h"
#include "cli/Terminal.h"
#include "cli/TerminalView.h"
#include "wizard/RunDriver.h"
#include "wizard/Texts.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

namespace orn7::cli {
namespace {

const std::string FlashUsage = std::string() +
    "usage: orn7 flash --port PORT [--file FILE] [--yes] [--log FILE|-]\n"
    "\n"
    "Programs an ORN-7 through PORT with the container FILE (the built-in one without --file).\n"
    "\n"
    "  --port PORT   serial port: " + term::PortExamples + "\n"
    "  --file FILE   firmware container; a FILE that does not exist is an error\n"
    "  --yes         answer Tak to the version question. It is asked whenever the device's\n"
    "                version differs from the container's, older or newer; without --yes it\n"
    "                is asked on a terminal and answered Nie otherwise: scripts pass --yes\n"
    "  --log FILE    write the link traffic (TX:/RX: lines) to FILE, or to standard output with -\n"
    "\n"
    "Exit status: 0 programmed; 1 the run failed, or the log could not be written; 2 usage;\n"
    "3 container invalid or missing; 4 the port cannot be opened; 5 declined, or a device of\n"
    "another kind; 130 interrupted (Ctrl-C, or end of input at the switch prompt).\n";

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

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
        Name = path == "-" ? std::string("on standard output") : path;
        File = path == "-" ? stdout : std::fopen(path.c_str(), "w");
        if (!File)
            return "cannot write the log " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    bool IsOpen() const { return File != nullptr; }
    // From the worker and the loop thread alike: the status line serialises the writes.
    void Write(const std::string& line)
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
        return "the log " + Name + " could not be written: " + std::strerror(Error);
    }

private:
    term::StatusLine& Status;
    std::FILE* File = nullptr;
    std::string Name;
    std::atomic<int> Error{0};
};

// The run as a terminal shows it: stage lines, the progress, the version question, and
// the outcome's line.
class FlashRun final : public RunObserver {
public:
    FlashRun(const TFirmWare& container, const std::string& port, TerminalView& view, bool interactive)
        : Port(port), View(view), Interactive(interactive), Driver(container, port, *this)
    {
    }

    void SetLog(TrafficLog& log)
    {
        Driver.Wizard().DataMod().SetLog([&log](const std::string& line) { log.Write(line); });
    }

    int Execute()
    {
        term::InterruptGuard guard;
        return ExitCode(Driver.Run());
    }

private:
    void StageEntered(RunStage stage) override
    {
        switch (stage) {
        case RunStage::Switches:
            RunSince = Clock::now();
            View.Say(texts::PanelDipSwitch);
            AwaitSwitches();
            break;
        case RunStage::Port:
            View.Say(texts::PanelRS232 + std::string(": ") + Port);
            break;
        case RunStage::Identify:
            View.Say(texts::PanelFndORN);
            break;
        case RunStage::Clearing:
            ClearingSince = Clock::now();
            View.Say(texts::PanelClrMemory);
            break;
        case RunStage::Programming:
            ProgrammingSince = Clock::now();
            View.Say(texts::PanelProg);
            break;
        case RunStage::Done:
            View.Say(texts::Success);
            break;
        }
        Current = stage;
    }

    // A person at the terminal says when the switches are set.
    void AwaitSwitches()
    {
        if (!Interactive)
            return;
        std::fputs("Press Enter when the switches are set (Ctrl-C to stop). ", stderr);
        std::fflush(stderr);
        std::string line;
        switch (term::ReadLine(line)) {
        case term::Reply::Interrupted:
            std::fputs("\n", stderr);
            Driver.Interrupt();
            break;
        case term::Reply::EndOfInput:
            std::fputs("\n", stderr);
            Driver.Interrupt("no Enter at the switch prompt (end of input): nothing was sent to the device.");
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
        if (Current == RunStage::Clearing)
            View.ShowStatus(std::string(texts::PanelClrMemory) + ": "
                            + std::to_string(static_cast<long>(SecondsSince(ClearingSince))) + " s");
    }

    void RecordsDone(const RecordProgress& done) override
    {
        Progress progress;
        progress.Index = done.Index;
        progress.Count = done.Count;
        progress.Sent = done.Bytes;
        progress.Total = done.TotalBytes;
        const double elapsed = SecondsSince(ProgrammingSince);
        progress.Rate = elapsed > 0 ? static_cast<double>(progress.Sent) / elapsed : 0;
        progress.LeftSeconds =
            progress.Rate > 0 ? static_cast<double>(progress.Total - progress.Sent) / progress.Rate : 0;
        if (term::IsTerminal(stderr)) {
            View.ShowProgress(progress);
        } else if (done.Count > 0 && done.Index * 10 / done.Count != LastTenth) {
            LastTenth = done.Index * 10 / done.Count;
            char line[96];
            std::snprintf(line, sizeof line, "record %d of %d (%llu of %llu bytes)", done.Index, done.Count,
                          static_cast<unsigned long long>(done.Bytes), static_cast<unsigned long long>(done.TotalBytes));
            View.Say(line);
        }
    }

    void Finished(const RunOutcome& outcome) override
    {
        View.EndStatus();
        if (outcome.Failure) {
            View.Fail(outcome.Failure->Text);
            return;
        }
        const std::string records = ProgrammingSince != Clock::time_point{}
                                        ? ", the records " + Duration(SecondsSince(ProgrammingSince))
                                        : "";
        View.Say("The whole run took " + Duration(SecondsSince(RunSince)) + records + ".");
    }

    const std::string Port;
    TerminalView& View;
    bool Interactive;
    RunDriver Driver;
    std::optional<RunStage> Current;
    std::int32_t LastTenth = -1;  // of the plain progress lines
    Clock::time_point RunSince;
    Clock::time_point ClearingSince;
    Clock::time_point ProgrammingSince;
};

}  // namespace

int CmdFlash(int argc, char** argv)
{
    Args args(argc, argv, {"--port", "--file", "--log"}, {"--yes"});
    if (args.Has("--help")) {
        std::fputs(FlashUsage.c_str(), stdout);
        return 0;
    }
    if (!args.Error().empty())
        return UsageError("flash", args.Error());
    if (!args.Positionals().empty())
        return UsageError("flash", "unexpected argument " + args.Positionals().front());
    const auto port = args.Value("--port");
    if (!port)
        return UsageError("flash", "--port is required");
    // An empty value is what a script passes when its variable is unset: never a default.
    for (const char* option : {"--port", "--file", "--log"}) {
        if (const auto value = args.Value(option); value && value->empty())
            return UsageError("flash", std::string(option) + " is empty");
    }
    const auto file = args.Value("--file");
    const auto logPath = args.Value("--log");
    if (file && logPath && SameFile(*file, *logPath))
        return UsageError("flash", "--log " + *logPath + " is the container; the log would overwrite it");

    TFirmWare container;
    if (const auto problem = LoadContainer(file.value_or(""), container)) {
        Error(problem->Missing ? problem->Text + " (a run never falls back to the built-in container)" : problem->Text);
        return 3;
    }

    term::StatusLine status;
    TrafficLog log(status);
    if (logPath) {
        if (const auto error = log.Open(*logPath))
            return UsageError("flash", *error);
    }

    const bool interactive = term::IsTerminal(stdin);
    TerminalView view(args.Has("--yes") ? Answer::Yes : Answer::AskTerminal, interactive, status);
    view.Say(std::string(texts::CaptionPrefix) + VersionText(container.Header().Version)
             + (file ? " (" + *file + ")" : std::string(" (built-in container)")));
    int result = 0;
    {
        FlashRun run(container, *port, view, interactive);
        if (log.IsOpen())
            run.SetLog(log);
        result = run.Execute();
    }
    if (const auto error = log.Close()) {
        view.Fail(*error);
        if (result == 0)
            result = 1;
    }
    return result;
}

}  // namespace orn7::cli
