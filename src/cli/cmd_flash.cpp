// orn7 flash: the whole programming run of the wizard without a window, for production lines
// and scripts. It drives the same core as the window: it presses Next where a technician
// would, answers the version question as told, and reads the outcome from the step.
#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/TerminalView.h"
#include "wizard/TaskLoop.h"
#include "wizard/Texts.h"
#include "wizard/Wizard.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>

namespace orn7::cli {
namespace {

constexpr const char* FlashUsage =
    "usage: orn7 flash --port PORT [--file FILE] [--yes] [--log FILE|-]\n"
    "\n"
    "Programs an ORN-7 through PORT with the container FILE (the built-in one without --file).\n"
    "\n"
    "  --port PORT   serial port: /dev/ttyUSB0, ttyUSB0, /dev/serial/by-id/...\n"
    "  --file FILE   firmware container; a FILE that does not exist is an error\n"
    "  --yes         answer Yes when the container is not newer than the device's firmware\n"
    "                (without it the question is asked on a terminal, and answered No otherwise)\n"
    "  --log FILE    write the link traffic (TX:/RX: lines) to FILE, or to standard output with -\n"
    "\n"
    "Exit status: 0 programmed; 1 the run failed; 2 usage; 3 container invalid or missing;\n"
    "4 the port cannot be opened; 5 declined, or a device of another kind; 130 interrupted.\n";

constexpr auto LoaderLimit = std::chrono::seconds(10);
constexpr auto Tick = std::chrono::milliseconds(50);
constexpr int TicksPerTimer = 6;  // the window's 300 ms timer

std::string FormatDuration(double seconds)
{
    const auto s = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

class FlashRun {
public:
    FlashRun(const TFirmWare& container, TerminalView& view, bool interactive, bool progressBar)
        : Container(container), View(view), Interactive(interactive), ProgressBar(progressBar), Wizard(container, Loop)
    {
        Wizard.SetView(&View);
        Wizard.SetPortLister([this] { return std::vector<SerialPortInfo>{{View.PortSelectorText(), {}}}; });
        for (const auto& record : container.RecordList())
            TotalBytes += record.Length - 5u;
    }

    void SetLog(LogSink log) { Wizard.DataMod().SetLog(std::move(log)); }

    int Execute()
    {
        InterruptGuard guard;
        Wizard.StartWorker();
        Loop.Run(Tick, [this] { OnTick(); }, [this] { return Result >= 0; });
        Wizard.DataMod().Comm.Close();
        Wizard.StopWorker();
        View.EndProgressLine();
        return Result;
    }

private:
    void Finish(int result, const std::string& message = {})
    {
        if (!message.empty())
            View.Say(message);
        Result = result;
        Loop.Quit();
    }

    void OnTick()
    {
        if (Interrupted()) {
            Wizard.DataMod().Comm.Close();
            Finish(130,
                   "Interrupted: the port is closed. The device may be left in its loader; "
                   "a new run (orn7 flash) recovers it.");
            return;
        }
        std::uint8_t step = Wizard.GetStep();
        if (++Ticks % TicksPerTimer == 0) {
            Wizard.Timer1Timer();
            const std::uint8_t after = Wizard.GetStep();
            // The question was answered No, or the device is of another kind: back to step 0.
            if ((step == stOlderFile || step == stNewerFile || step == stWrongDevice) && after == stReset) {
                Finish(5);
                return;
            }
            step = after;
        }
        switch (step) {
        case stDipSwitch:
            StartRun();
            break;
        case stEnterLoader:
            if (!LoaderSince)
                LoaderSince = std::chrono::steady_clock::now();
            else if (std::chrono::steady_clock::now() - *LoaderSince > LoaderLimit) {
                Wizard.DataMod().Comm.Close();
                Finish(1, "Program ładujący urządzenia nie odpowiedział w ciągu 10 s");
            }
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

    // The switch step, then the port: Next twice, as in the window.
    void StartRun()
    {
        if (Started)
            return;
        Started = true;
        View.Say(texts::PanelDipSwitch);
        if (Interactive) {
            std::fprintf(stderr, "Press Enter when the switches are set (Ctrl-C to stop). ");
            std::fflush(stderr);
            std::string line;
            std::getline(std::cin, line);
            if (Interrupted())
                return;
        }
        Wizard.ButDalejClick();
        View.Say(texts::PanelRS232 + std::string(": ") + View.PortSelectorText());
        Wizard.ButDalejClick();
        if (Wizard.GetStep() == stSelectPort)
            Finish(4);
    }

    void ShowProgress()
    {
        const std::int32_t count = Wizard.RecordCount();
        const std::int32_t index = std::min(Wizard.RecordIndex(), count);
        if (index < 0 || index == LastShown)
            return;
        LastShown = index;
        const auto now = std::chrono::steady_clock::now();
        if (!ProgrammingSince)
            ProgrammingSince = now;
        std::uint64_t sent = 0;
        for (std::int32_t i = 0; i < index; ++i)
            sent += Container.RecordList()[static_cast<std::size_t>(i)].Length - 5u;
        const double elapsed = std::chrono::duration<double>(now - *ProgrammingSince).count();
        const double rate = elapsed > 0 ? static_cast<double>(sent) / elapsed : 0;
        const double left = rate > 0 ? static_cast<double>(TotalBytes - sent) / rate : 0;
        char line[160];
        if (ProgressBar) {
            constexpr int width = 30;
            const int filled = count > 0 ? index * width / count : width;
            std::snprintf(line, sizeof line, "[%s%s] record %d of %d  %llu/%llu B  %.0f B/s  left %s",
                          std::string(static_cast<std::size_t>(filled), '#').c_str(),
                          std::string(static_cast<std::size_t>(width - filled), '.').c_str(), index, count,
                          static_cast<unsigned long long>(sent), static_cast<unsigned long long>(TotalBytes), rate,
                          FormatDuration(left).c_str());
            View.ShowProgress(line);
        } else if (count > 0 && index * 10 / count != LastTenth) {
            LastTenth = index * 10 / count;
            std::snprintf(line, sizeof line, "record %d of %d (%llu of %llu bytes)", index, count,
                          static_cast<unsigned long long>(sent), static_cast<unsigned long long>(TotalBytes));
            View.Say(line);
        }
    }

    const TFirmWare& Container;
    TerminalView& View;
    bool Interactive;
    bool ProgressBar;
    TaskLoop Loop;
    TWizard Wizard;
    int Result = -1;
    long Ticks = 0;
    bool Started = false;
    std::int32_t LastShown = -1;
    std::int32_t LastTenth = -1;  // of the plain progress lines
    std::uint64_t TotalBytes = 0;
    std::optional<std::chrono::steady_clock::time_point> LoaderSince;
    std::optional<std::chrono::steady_clock::time_point> ProgrammingSince;
};

}  // namespace

int CmdFlash(int argc, char** argv)
{
    Args args(argc, argv, {"--port", "--file", "--log"}, {"--yes"});
    if (args.Has("--help")) {
        std::fputs(FlashUsage, stdout);
        return 0;
    }
    if (!args.Error().empty() || !args.Positionals().empty() || !args.Value("--port")) {
        std::fprintf(stderr, "orn7 flash: %s\n%s",
                     !args.Error().empty() ? args.Error().c_str()
                     : args.Value("--port") ? "unexpected argument"
                                            : "--port is required",
                     FlashUsage);
        return 2;
    }

    const std::string file = args.Value("--file").value_or("");
    std::error_code ec;
    if (!file.empty() && !std::filesystem::is_regular_file(file, ec)) {
        std::fprintf(stderr, "orn7 flash: no container file %s (a run never falls back to the built-in container)\n",
                     file.c_str());
        return 3;
    }
    TFirmWare container([](const std::string& message) { std::fprintf(stderr, "%s\n", Lines(message).c_str()); });
    if (!container.LoadFirmware(file)) {
        std::fprintf(stderr, "orn7 flash: invalid container: %s\n", container.FailureReason().c_str());
        return 3;
    }
    if (container.Header().ZeroField != "00") {
        std::fprintf(stderr, "orn7 flash: invalid container: its zero field reads \"%s\", not \"00\"\n",
                     container.Header().ZeroField.c_str());
        return 3;
    }

    std::ofstream logFile;
    std::mutex logLock;
    LogSink log;
    if (const auto logPath = args.Value("--log")) {
        std::ostream* out = &std::cout;
        if (*logPath != "-") {
            logFile.open(*logPath, std::ios::out | std::ios::trunc);
            if (!logFile) {
                std::fprintf(stderr, "orn7 flash: cannot write the log %s\n", logPath->c_str());
                return 2;
            }
            out = &logFile;
        }
        log = [out, &logLock](const std::string& line) {
            std::lock_guard lock(logLock);
            *out << line << '\n' << std::flush;
        };
    }

    const bool interactive = IsTerminal(stdin);
    TerminalView view(*args.Value("--port"), args.Has("--yes") ? Answer::Yes : Answer::AskTerminal, interactive);
    view.Say(std::string(texts::CaptionPrefix) + VersionText(container.Header().Version)
             + (file.empty() ? std::string(" (built-in container)") : " (" + file + ")"));
    FlashRun run(container, view, interactive, IsTerminal(stderr));
    if (log)
        run.SetLog(log);
    return run.Execute();
}

}  // namespace orn7::cli
