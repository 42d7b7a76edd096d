#include "cli/FlashMany.h"

#include "cli/Args.h"
#include "cli/ExitCode.h"
#include "cli/FileOut.h"
#include "cli/Terminal.h"
#include "wizard/Texts.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace orn7::cli {
namespace {

using Clock = std::chrono::steady_clock;

// The outcome in a few words, for the table's column and the report's field.
const char* OutcomeName(const std::optional<RunFailure>& failure)
{
    if (!failure)
        return "programmed";
    switch (failure->Kind) {
    case FailureKind::NoDevice:
        return "no device";
    case FailureKind::WrongDevice:
        return "wrong device";
    case FailureKind::Declined:
        return "declined";
    case FailureKind::PortUnavailable:
        return "port unavailable";
    case FailureKind::ClearingFailed:
        return "clearing failed";
    case FailureKind::RecordNotAcked:
        return "record not acknowledged";
    case FailureKind::EndNotAcked:
        return "end not acknowledged";
    case FailureKind::LoaderSilent:
        return "loader silent";
    case FailureKind::DeviceLost:
        return "device lost";
    case FailureKind::Interrupted:
        return "interrupted";
    }
    return "failed";
}

// A text of the system on one line, its "\r" breaks joined as an error line joins them.
std::string OneLine(const std::string& text)
{
    return ErrorLine(text).substr(ErrorLine({}).size());
}

// Where the runs wait, at the switch step, for the person who sets the switches: once every
// port has been opened or found wanting, so that a missing or held port is told first.
class SwitchGate {
public:
    explicit SwitchGate(std::size_t runs) : Runs(runs) {}

    // A run is at the switch step; true once the switches are set, false when the runs stop.
    bool Arrive()
    {
        std::unique_lock lock(Lock);
        ++Arrived;
        Changed.notify_all();
        Changed.wait(lock, [this] { return Decided; });
        return Go;
    }
    // A run ended without reaching the switch step.
    void Gone()
    {
        std::lock_guard lock(Lock);
        ++Left;
        Changed.notify_all();
    }
    // Waits until every run has arrived or gone; how many arrived. Gives up (nullopt) on
    // Ctrl-C.
    std::optional<std::size_t> AllThere()
    {
        std::unique_lock lock(Lock);
        while (!Changed.wait_for(lock, std::chrono::milliseconds(100), [this] { return Arrived + Left == Runs; })) {
            if (term::Interrupted())
                return std::nullopt;
        }
        return Arrived;
    }
    void Decide(bool go)
    {
        std::lock_guard lock(Lock);
        Decided = true;
        Go = go;
        Changed.notify_all();
    }

private:
    const std::size_t Runs;
    std::mutex Lock;
    std::condition_variable Changed;
    std::size_t Arrived = 0;
    std::size_t Left = 0;
    bool Decided = false;
    bool Go = false;
};

// One device's run, told on its row of the board.
class DeviceRun final : public RunObserver {
public:
    DeviceRun(const TFirmWare& container, std::string port, std::size_t row, const ManyOptions& options,
              DeviceBoard& board, SwitchGate* gate)
        : Container(container), Port(std::move(port)), Row(row), Options(options), Board(board), Gate(gate),
          Driver(container, Port, *this, options.Run)
    {
    }

    void Run()
    {
        Since = Clock::now();
        Driver.Run();
    }
    const DeviceOutcome& Result() const { return Outcome; }

private:
    void StageEntered(RunStage stage) override
    {
        Stage = stage;
        switch (stage) {
        case RunStage::Switches:
            Board.Stage(Row, texts::PanelDipSwitch);
            Arrived = true;
            if (Gate && !Gate->Arrive())
                Driver.Interrupt();
            break;
        case RunStage::Port:
            Board.Stage(Row, texts::PanelRS232);
            break;
        case RunStage::Identify:
            Board.Stage(Row, texts::PanelFndORN);
            break;
        case RunStage::Clearing:
            ClearingSince = Clock::now();
            Board.Stage(Row, texts::PanelClrMemory);
            break;
        case RunStage::Programming:
            ProgrammingSince = Clock::now();
            Board.Stage(Row, texts::PanelProg);
            break;
        case RunStage::Done:
            break;  // the outcome's row follows
        }
    }

    void RecordsDone(const RecordProgress& done) override
    {
        const Progress progress = ProgressOf(done, ProgrammingSince);
        Board.Records(Row, progress);
    }

    bool Question(const std::string& text) override
    {
        Board.Note(Row, OneLine(text) + (Options.Yes ? " --yes: Tak" : " Nie: with several ports only --yes answers Tak"));
        return Options.Yes;
    }

    void Tick() override
    {
        if (term::Interrupted())
            return Driver.Interrupt();
        // Clearing can take its time: on a terminal the seconds show that it goes on.
        if (Options.Terminal && Stage == RunStage::Clearing)
            Board.Stage(Row, std::string(texts::PanelClrMemory) + ": "
                                 + std::to_string(static_cast<long>(SecondsSince(ClearingSince))) + " s");
    }

    void Finished(const RunOutcome& outcome) override
    {
        if (Gate && !Arrived)
            Gate->Gone();
        Outcome = OutcomeOf(Port, outcome, Container, Driver.Wizard(), SecondsSince(Since));
        Board.Outcome(Row, outcome.Failure ? Outcome.Failure
                                           : std::string(texts::Success) + " (" + Duration(Outcome.Seconds) + ")");
    }

    const TFirmWare& Container;
    const std::string Port;
    const std::size_t Row;
    const ManyOptions& Options;
    DeviceBoard& Board;
    SwitchGate* Gate;
    RunDriver Driver;
    // On the run's thread only, and the owner's once it is joined.
    std::optional<RunStage> Stage;
    bool Arrived = false;
    Clock::time_point Since;
    Clock::time_point ClearingSince;
    Clock::time_point ProgrammingSince;
    DeviceOutcome Outcome;
};

// Asks the person at the terminal to set the switches of every device; false to stop.
bool SwitchesSet(std::size_t devices, DeviceBoard& board)
{
    board.Prompt("Press Enter when the switches of " + (devices == 1 ? std::string("the device") : "the "
                 + std::to_string(devices) + " devices") + " are set (Ctrl-C to stop). ");
    std::string line;
    const term::Reply reply = term::ReadLine(line);
    if (reply != term::Reply::Line)
        std::fputs("\n", stderr);
    return reply == term::Reply::Line;
}

}  // namespace

DeviceOutcome OutcomeOf(const std::string& port, const RunOutcome& outcome, const TFirmWare& container,
                        TWizard& wizard, double seconds)
{
    DeviceOutcome device;
    device.Port = port;
    device.Outcome = OutcomeName(outcome.Failure);
    device.ExitCode = ExitCode(outcome);
    if (!outcome.DeviceVersion.empty())
        device.VersionBefore = outcome.DeviceVersion;
    // "1.05 " for a version without a suffix: a database wants the version alone.
    device.ContainerVersion = VersionText(container.Header().Version);
    device.ContainerVersion.erase(device.ContainerVersion.find_last_not_of(' ') + 1);
    device.Seconds = seconds;
    if (outcome.Failure)
        device.Failure = OneLine(outcome.Failure->Text);
    device.Frames = wizard.DataMod().FramesSent();
    device.Resends = wizard.DataMod().Resends();
    return device;
}

std::vector<DeviceOutcome> FlashMany(const TFirmWare& container, const std::vector<std::string>& ports,
                                     const ManyOptions& options, DeviceBoard& board)
{
    std::optional<SwitchGate> gate;
    if (options.Interactive)
        gate.emplace(ports.size());
    std::vector<std::unique_ptr<DeviceRun>> runs;
    for (std::size_t row = 0; row < ports.size(); ++row)
        runs.push_back(std::make_unique<DeviceRun>(container, ports[row], row, options, board, gate ? &*gate : nullptr));
    std::vector<std::thread> threads;
    for (auto& run : runs)
        threads.emplace_back([&run] { run->Run(); });
    if (gate) {
        const auto arrived = gate->AllThere();
        gate->Decide(arrived && *arrived > 0 && SwitchesSet(*arrived, board));
    }
    for (auto& thread : threads)
        thread.join();
    std::vector<DeviceOutcome> outcomes;
    for (const auto& run : runs)
        outcomes.push_back(run->Result());
    return outcomes;
}

std::optional<std::string> WriteReport(const std::string& path, const std::vector<DeviceOutcome>& devices)
{
    std::string text;
    for (const auto& device : devices)
        text += ReportLine(device) + "\n";
    if (path != "-") {
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        if (auto error = WriteWhole(path, bytes))
            return "the report " + path + " could not be written: " + *error;
        return std::nullopt;
    }
    errno = 0;
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
        return std::string("the report on standard output could not be written: ")
               + std::strerror(errno != 0 ? errno : EIO);
    return std::nullopt;
}

}  // namespace orn7::cli
