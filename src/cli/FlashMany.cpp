#include "cli/FlashMany.h"

#include "cli/Args.h"
#include "cli/ExitCode.h"
#include "cli/FileOut.h"
#include "cli/ReportFile.h"
#include "cli/Terminal.h"
#include "cli/TerminalView.h"
#include "i18n/Messages.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace orn7::cli {
namespace {

using i18n::Format;
using i18n::Tr;
using i18n::TrLater;

// The outcome in a few words, for the report's field (as it stands) and the table's column
// (translated).
const char* OutcomeName(const std::optional<RunFailure>& failure)
{
    if (!failure)
        return TrLater("programmed");
    switch (failure->Kind) {
    case FailureKind::NoDevice:
        return TrLater("no device");
    case FailureKind::WrongDevice:
        return TrLater("wrong device");
    case FailureKind::Declined:
        return TrLater("declined");
    case FailureKind::PortUnavailable:
        return TrLater("port unavailable");
    case FailureKind::ClearingFailed:
        return TrLater("clearing failed");
    case FailureKind::RecordNotAcked:
        return TrLater("record not acknowledged");
    case FailureKind::EndNotAcked:
        return TrLater("end not acknowledged");
    case FailureKind::LoaderSilent:
        return TrLater("loader silent");
    case FailureKind::DeviceLost:
        return TrLater("device lost");
    case FailureKind::Interrupted:
        return TrLater("interrupted");
    case FailureKind::NotVerified:
        return TrLater("not verified");
    case FailureKind::OutOfResources:
        return TrLater("out of resources");
    }
    return TrLater("failed");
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
class DeviceRun final : public StagedRun {
public:
    DeviceRun(const TFirmWare& container, std::string port, std::size_t row, const ManyOptions& options,
              DeviceBoard& board, SwitchGate* gate)
        : StagedRun(std::move(port)), Container(container), Row(row), Options(options), Board(board), Gate(gate),
          Driver(container, Port, *this, Checked(options.Run))
    {
    }

    void Run() { Driver.Run(); }
    // The run could not get a thread of its own: it ends there, and is recorded so.
    void CannotStart(const std::string& why)
    {
        Finished(RunOutcome{.Failure = RunFailure{FailureKind::OutOfResources,
                                                  Format(Tr("Cannot start the run's thread: %s"), why.c_str())}});
    }
    const DeviceOutcome& Result() const { return Outcome; }

private:
    void ShowStage(RunStage stage) override
    {
        if (stage != RunStage::Done)  // the outcome's row follows
            Board.Stage(Row, StageText(stage));
        if (stage == RunStage::Switches) {
            Arrived = true;
            if (Gate && !Gate->Arrive())
                Driver.Interrupt();
        }
    }

    void RecordsDone(const RecordProgress& done) override
    {
        Board.Records(Row, ProgressNow(done));
    }

    bool Question(const std::string& text) override
    {
        Board.Note(Row, OneLine(text) + " "
                            + (Options.Yes ? Tr("--yes: Yes") : Tr("No: with several ports only --yes answers Yes")));
        return Options.Yes;
    }

    void Tick() override
    {
        if (term::Interrupted())
            return Driver.Interrupt();
        // Clearing can take its time: on a terminal the seconds show that it goes on.
        if (const std::string clearing = ClearingStatus(); Options.Terminal && !clearing.empty())
            Board.Stage(Row, clearing);
    }

    void Finished(const RunOutcome& outcome) override
    {
        if (Gate && !Arrived)
            Gate->Gone();
        Times.End();
        Outcome = OutcomeOf(Port, outcome, Container, Driver.Wizard(), 0, Options.Context);
        Times.Fill(Outcome);
        Outcome.Sequence = Row + 1;
        Board.Outcome(Row, outcome.Failure ? Outcome.Failure
                                           : StageText(RunStage::Done) + " (" + Duration(Outcome.Seconds) + ")");
    }

    const TFirmWare& Container;
    const std::size_t Row;
    const ManyOptions& Options;
    DeviceBoard& Board;
    SwitchGate* Gate;
    RunDriver Driver;
    // On the run's thread only, and the owner's once it is joined.
    bool Arrived = false;
    DeviceOutcome Outcome;
};

// Asks the person at the terminal to set the switches of every device; false to stop.
bool SwitchesSet(std::size_t devices, DeviceBoard& board)
{
    board.Prompt(devices == 1 ? std::string(Tr("Press Enter when the switches of the device are set (Ctrl-C to stop). "))
                              : Format(Tr("Press Enter when the switches of all the devices (%zu) are set (Ctrl-C to "
                                          "stop). "),
                                       devices));
    std::string line;
    const term::Reply reply = term::ReadLine(line);
    if (reply != term::Reply::Line)
        std::fputs("\n", stderr);
    return reply == term::Reply::Line;
}

}  // namespace

DeviceOutcome OutcomeOf(const std::string& port, const RunOutcome& outcome, const TFirmWare& container,
                        TWizard& wizard, double seconds, const RecordContext& context)
{
    DeviceOutcome device = OutcomeOf(port, outcome, container, context);
    device.Seconds = seconds;
    device.Frames = wizard.DataMod().FramesSent();
    device.Resends = wizard.DataMod().Resends();
    return device;
}

DeviceOutcome OutcomeOf(const std::string& port, const RunOutcome& outcome, const TFirmWare& container,
                        const RecordContext& context)
{
    DeviceOutcome device;
    device.Port = port;
    device.ContainerSha256 = context.ContainerSha256;
    device.ImageSha256 = context.ImageSha256;
    device.Operator = context.Operator;
    device.Host = context.Host;
    if (!outcome.VersionAfter.empty())
        device.VersionAfter = outcome.VersionAfter;
    device.Outcome = OutcomeName(outcome.Failure);
    device.ExitCode = ExitCode(outcome);
    if (!outcome.DeviceVersion.empty())
        device.VersionBefore = outcome.DeviceVersion;
    // "1.05 " for a version without a suffix: a database wants the version alone.
    device.ContainerVersion = VersionText(container.Header().Version);
    device.ContainerVersion.erase(device.ContainerVersion.find_last_not_of(' ') + 1);
    if (outcome.Failure)
        device.Failure = OneLine(FailureText(outcome));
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
    threads.reserve(runs.size());
    for (auto& run : runs) {
        try {
            threads.emplace_back([&run] { run->Run(); });
        } catch (const std::system_error& failure) {
            run->CannotStart(failure.what());
        }
    }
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

Failure<> WriteReport(const std::string& path, const std::vector<DeviceOutcome>& devices)
{
    std::string text;
    for (const auto& device : devices)
        text += ReportLine(device) + "\n";
    if (path != "-") {
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        // Checked before any port was opened, and again here: the file may have changed since.
        auto error = CheckReportToReplace(path);
        if (!error)
            error = WriteWhole(path, bytes);
        if (error)
            return Format(Tr("the report %s could not be written: %s"), path.c_str(), error->c_str());
        return std::nullopt;
    }
    errno = 0;
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
        return Format(Tr("the report on standard output could not be written: %s"),
                      i18n::SystemErrorText(errno != 0 ? errno : EIO).c_str());
    return std::nullopt;
}

}  // namespace orn7::cli
