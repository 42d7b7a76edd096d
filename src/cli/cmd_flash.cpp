// orn7 flash: the whole programming run of the wizard without a window, for production lines
// and scripts. It drives the same core as the window: it presses Next where a technician
// would, answers the version question as told, and reads the outcome from the step.
#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/Container.h"
#include "cli/FileOut.h"
#include "cli/PortProbe.h"
#include "cli/Terminal.h"
#include "cli/TerminalView.h"
#include "wizard/TaskLoop.h"
#include "wizard/Texts.h"
#include "wizard/Wizard.h"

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
    "  --port PORT   serial port: " + term::PortExamples + ";\n"
    "                auto: the one ORN-7 that answers on the listed ports (orn7 ports --probe);\n"
    "                none or several is exit 4, naming what answered where\n"
    "  --file FILE   firmware container; a FILE that does not exist is an error\n"
    "  --yes         answer Tak to the version question. It is asked whenever the device's\n"
    "                version differs from the container's, older or newer; without --yes it\n"
    "                is asked on a terminal and answered Nie otherwise: scripts pass --yes\n"
    "  --log FILE    write the link traffic (TX:/RX: lines) to FILE, or to standard output with -\n"
    "\n"
    "Exit status: 0 programmed; 1 the run failed, or the log could not be written; 2 usage;\n"
    "3 container invalid or missing; 4 the port cannot be opened; 5 declined, or a device of\n"
    "another kind; 130 interrupted (Ctrl-C, or end of input at the switch prompt).\n";

constexpr auto LoaderLimit = std::chrono::seconds(10);
constexpr auto Tick = std::chrono::milliseconds(50);
constexpr int TicksPerTimer = 6;  // the window's 300 ms timer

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

class FlashRun {
public:
    FlashRun(const TFirmWare& container, TerminalView& view, bool interactive)
        : Container(container), View(view), Interactive(interactive), Wizard(container, Loop)
    {
        Wizard.SetView(&View);
        Wizard.SetPortLister([this] { return std::vector<SerialPortInfo>{{View.PortSelectorText(), {}}}; });
        for (const auto& record : container.RecordList())
            TotalBytes += record.Length - 5u;
    }

    void SetLog(TrafficLog& log)
    {
        Wizard.DataMod().SetLog([&log](const std::string& line) { log.Write(line); });
    }

    int Execute()
    {
        term::InterruptGuard guard;
        Wizard.StartWorker();
        Loop.Run(Tick, [this] { OnTick(); }, [this] { return Result >= 0; });
        Wizard.DataMod().Comm.Close();
        Wizard.StopWorker();
        View.EndStatus();
        if (Result == 0 && RunSince) {
            const std::string records =
                ProgrammingSince ? ", the records " + Duration(SecondsSince(*ProgrammingSince)) : "";
            View.Say("The whole run took " + Duration(SecondsSince(*RunSince)) + records + ".");
        }
        return Result;
    }

private:
    void Finish(int result) { Result = result; Loop.Quit(); }

    // Ctrl-C: what the user must know is how far the run got.
    void Interrupt()
    {
        Wizard.DataMod().Comm.Close();
        Reached = std::max(Reached, Wizard.GetStep());
        if (!Opened)
            View.Fail("interrupted: nothing was sent to the device.");
        else if (Reached < stEnterLoader)
            View.Fail("interrupted: the device was only asked for its version; nothing was programmed.");
        else
            View.Fail("interrupted: the port is closed. The device may be left in its loader; "
                      "a new run (orn7 flash) recovers it.");
        Finish(130);
    }

    void OnTick()
    {
        if (term::Interrupted())
            return Interrupt();
        std::uint8_t step = Wizard.GetStep();
        if (Opened && step != stReset && step != stDipSwitch)
            Reached = std::max(Reached, step);
        if (++Ticks % TicksPerTimer == 0) {
            Wizard.Timer1Timer();
            if (View.AskInterrupted() || term::Interrupted())
                return Interrupt();
            const std::uint8_t after = Wizard.GetStep();
            // The question was answered No: back to step 0.
            if ((step == stOlderFile || step == stNewerFile) && after == stReset) {
                View.Fail("the version question was answered Nie: nothing was programmed.");
                return Finish(5);
            }
            // A device of another kind (the message has been told): back to step 0.
            if (step == stWrongDevice && after == stReset)
                return Finish(5);
            step = after;
        }
        switch (step) {
        case stDipSwitch:
            StartRun();
            break;
        case stEnterLoader:
            if (!LoaderSince)
                LoaderSince = Clock::now();
            else if (Clock::now() - *LoaderSince > LoaderLimit) {
                Wizard.DataMod().Comm.Close();
                View.Fail("Program ładujący urządzenia nie odpowiedział w ciągu 10 s");
                Finish(1);
            }
            break;
        case stLoaderFound:
        case stErase1:
        case stErase1Done:
        case stErase2:
        case stEraseDone:
            ShowClearing();
            break;
        case stSendRecord:
        case stRecordAcked:
        case stSendEnd:  // the last record's line, before the success line
        case stFinish:
            ShowProgress();
            break;
        case stDone:
            Finish(0);
            break;
        case stHalted:
            Finish(1);
            break;
        default:
            break;
        }
    }

    // The port first (a missing or held port is told at once), then the switch step, then
    // Next twice, as in the window.
    void StartRun()
    {
        if (Started)
            return;
        Started = true;
        if (!TryPort())
            return Finish(4);
        View.Say(texts::PanelDipSwitch);
        if (Interactive) {
            std::fputs("Press Enter when the switches are set (Ctrl-C to stop). ", stderr);
            std::fflush(stderr);
            std::string line;
            switch (term::ReadLine(line)) {
            case term::Reply::Interrupted:
                std::fputs("\n", stderr);
                return Interrupt();
            case term::Reply::EndOfInput:
                std::fputs("\n", stderr);
                View.Fail("no Enter at the switch prompt (end of input): nothing was sent to the device.");
                return Finish(130);
            case term::Reply::Line:
                break;
            }
        }
        Wizard.ButDalejClick();
        View.Say(texts::PanelRS232 + std::string(": ") + View.PortSelectorText());
        Wizard.ButDalejClick();
        if (Wizard.GetStep() == stSelectPort)
            return Finish(4);
        Opened = true;
        RunSince = Clock::now();
    }

    // Opens the port and closes it again, as the window's selector does.
    bool TryPort()
    {
        TComm64 port;
        port.DeviceName = View.PortSelectorText();
        if (port.Open())
            return true;
        const std::string why = texts::PortErrorText(port.LastOpenError());
        View.Fail(why.empty() ? "cannot open the port " + port.DeviceName : why);
        return false;
    }

    void ShowClearing()
    {
        if (!ClearingSince)
            ClearingSince = Clock::now();
        View.ShowStatus(std::string(texts::PanelClrMemory) + ": "
                        + std::to_string(static_cast<long>(SecondsSince(*ClearingSince))) + " s");
    }

    void ShowProgress()
    {
        const std::int32_t count = Wizard.RecordCount();
        const std::int32_t index = std::min(Wizard.RecordIndex(), count);
        if (index < 0 || index == LastShown)
            return;
        LastShown = index;
        if (!ProgrammingSince)
            ProgrammingSince = Clock::now();
        Progress progress;
        progress.Index = index;
        progress.Count = count;
        progress.Total = TotalBytes;
        for (std::int32_t i = 0; i < index; ++i)
            progress.Sent += Container.RecordList()[static_cast<std::size_t>(i)].Length - 5u;
        const double elapsed = SecondsSince(*ProgrammingSince);
        progress.Rate = elapsed > 0 ? static_cast<double>(progress.Sent) / elapsed : 0;
        progress.LeftSeconds = progress.Rate > 0 ? static_cast<double>(TotalBytes - progress.Sent) / progress.Rate : 0;
        if (term::IsTerminal(stderr)) {
            View.ShowProgress(progress);
        } else if (count > 0 && index * 10 / count != LastTenth) {
            LastTenth = index * 10 / count;
            char line[96];
            std::snprintf(line, sizeof line, "record %d of %d (%llu of %llu bytes)", index, count,
                          static_cast<unsigned long long>(progress.Sent), static_cast<unsigned long long>(TotalBytes));
            View.Say(line);
        }
    }

    const TFirmWare& Container;
    TerminalView& View;
    bool Interactive;
    TaskLoop Loop;
    TWizard Wizard;
    int Result = -1;
    long Ticks = 0;
    bool Started = false;
    bool Opened = false;             // the run's port is open: requests go out
    std::uint8_t Reached = stReset;  // the furthest step of the run
    std::int32_t LastShown = -1;
    std::int32_t LastTenth = -1;  // of the plain progress lines
    std::uint64_t TotalBytes = 0;
    std::optional<Clock::time_point> RunSince;
    std::optional<Clock::time_point> LoaderSince;
    std::optional<Clock::time_point> ClearingSince;
    std::optional<Clock::time_point> ProgrammingSince;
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

    // Found before anything else is shown or asked: the run then goes as with the port named.
    std::optional<FoundPort> found;
    if (*port == AutoPort) {
        found = FindTheOrn7();
        if (found->Port.empty()) {
            Error(found->Text);
            return 4;
        }
    }

    const bool interactive = term::IsTerminal(stdin);
    TerminalView view(found ? found->Port : *port, args.Has("--yes") ? Answer::Yes : Answer::AskTerminal, interactive, status);
    view.Say(std::string(texts::CaptionPrefix) + VersionText(container.Header().Version)
             + (file ? " (" + *file + ")" : std::string(" (built-in container)")));
    if (found)
        view.Say(found->Text);
    int result = 0;
    {
        FlashRun run(container, view, interactive);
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
