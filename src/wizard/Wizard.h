// TWizard: the state of a programming run and everything that moves it: the step
// operations, the reactions to the device's replies, the 300 ms timer, Next and Abort, the
// port selector, and the worker TMyThr that sends the requests. It draws through a
// WizardView on the UI thread; front ends (the window, the command line, tests) give it one.
#pragma once

#include "firmware/Bytes.h"
#include "firmware/Firmware.h"
#include "link/DataMod.h"
#include "link/StepHost.h"
#include "link/Steps.h"
#include "wizard/RunFailure.h"
#include "wizard/UiThread.h"
#include "wizard/View.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orn7 {

// The sequence's clock. The product uses the values below; tests shorten them.
struct WizardTiming {
    std::uint32_t FastInterval = 20;     // worker passes while records are sent
    std::uint32_t SlowInterval = 100;    // identification, loader, clearing, end of data
    std::uint32_t DoneInterval = 200;    // after success
    std::uint32_t EraseSpacing = 20000;  // between clearing requests
    std::uint32_t RecordSpacing = 100;   // between sends of one record
    std::function<std::uint32_t()> Tick = TickCount;
};

using PortLister = std::function<std::vector<SerialPortInfo>()>;

class TWizard;

// The worker: wakes every Interval milliseconds, and whenever the step changes, reads the
// step once and sends what belongs to it. Stopped and joined by its owner.
class TMyThr {
public:
    explicit TMyThr(TWizard& wizard);
    ~TMyThr();  // sets StopFlag and waits for the loop to end
    void Start();
    void Stop();
    // The step has changed (a reply, a button, a pass of the worker's own): the next pass
    // starts now instead of after the rest of Interval.
    void StepChanged();

private:
    void Execute();
    void Pass(std::uint8_t step);
    bool Due(std::uint32_t ms) const;

    TWizard& Wizard;
    std::atomic<bool> StopFlag{false};
    std::thread Thread;
    std::mutex SleepLock;
    std::condition_variable SleepWake;
    std::uint32_t Interval = 20;
    std::uint32_t LastSend = 0;
    std::uint8_t PassStep = stReset;  // the step the last pass acted on
};

class TWizard final : public StepHost {
public:
    // container: the loaded firmware; ui: the view's thread; view may be set later.
    TWizard(const TFirmWare& container, UiThread& ui, WizardTiming timing = {});
    ~TWizard() override;
    TWizard(const TWizard&) = delete;
    TWizard& operator=(const TWizard&) = delete;

    void SetView(WizardView* view) { View = view; }
    void SetPortLister(PortLister lister) { Ports = std::move(lister); }
    // What went wrong where nobody waits for the answer (the timer's tick, a port event's
    // handler), in words, for the owner to show where it shows such things; it may come from
    // the port's event thread. Set before the run starts.
    void SetProblemHandler(std::function<void(const std::string&)> handler) { Problem = std::move(handler); }
    // The port of the virtual device (--simulate) joins the machine's ports and is chosen.
    void AddSimulatedPort(const std::string& port);
    TDataMod& DataMod() { return Link; }

    // Starts the worker (the end of start-up) and stops it (before the view goes away). A
    // worker the system gives no thread fails the run from the step it is in, the reason told
    // (Failure, ErrorText): false then.
    bool StartWorker();
    void StopWorker();

    // Step state.
    std::uint8_t GetStep() const override { return Step.load(); }
    // stFailed fails the run from the step it is in, with the reason of that step's stage.
    void SetStep(std::uint8_t step);
    // Moves the step on only if it is still from: an actor that read the step and then
    // waited (for the user, for the UI thread, for a reply) must not undo what another did
    // meanwhile.
    bool MoveStep(std::uint8_t from, std::uint8_t to) override;
    // After a request of step (the step the worker read before sending it): past limit
    // earlier requests, the run fails from that step, unless it has moved on meanwhile.
    void CountAttempt(std::uint8_t step, std::int32_t limit);
    void HandleVersionReply(std::span<const std::uint8_t> frame) override;
    void HandleLoaderReply(std::span<const std::uint8_t> frame) override;
    void HandleDeviceLost() override;

    // UI-thread handlers.
    void Timer1Timer();
    void ButDalejClick();
    void ButStopClick();
    // The window is being closed: in steps 3 to 22 the Abort question decides; false keeps
    // the window (and the run) going.
    bool CloseQuery();
    void FillPortList();
    // Opens port ahead of the port step, which then goes on with it instead of opening it
    // again (a headless run checks its port before the switch step). False, with the
    // port's open error, when it cannot be opened.
    bool HoldPort(const std::string& port);
    // item: the selector's chosen item, or nullopt when none is chosen.
    void ComboBox1Change(const std::optional<std::string>& item);
    void UpdateProgress();

    // The worker's view changes, run on the UI thread.
    void ResetView();
    void ShowClearMemoryStep();
    void ShowProgrammingStep();
    void ShowSuccess();

    // Run state, for front ends that watch it.
    std::int32_t Attempts() const { return AttemptCount.load(); }
    std::int32_t RecordIndex() const { return Record.load(); }
    std::int32_t RecordCount() const { return static_cast<std::int32_t>(Container.RecordList().size()); }
    std::int32_t DeviceVersion() const { return DeviceVersionNumber.load(); }
    std::string ErrorText() const;
    // Why the last run that ended without programming ended so, told where it happened:
    // a failed step, the device lost, a device of another kind, the question answered No,
    // a port that could not be opened. Nothing before the first such end.
    std::optional<RunFailure> Failure() const;
    std::string DeviceVersionText() const;
    const std::string& FileVersionText() const { return FileVersion; }
    const std::string& SelectedPort() const { return Selected; }
    void SetSelectedPort(const std::string& port) { Selected = port; }
    std::optional<StepPanel> FailPanel() const;
    const WizardTiming& Timing() const { return Clock; }

private:
    friend class TMyThr;
    void SetFailPanel(std::optional<StepPanel> panel);
    // Step 24 from step from, the failure recorded (its text becomes ErrorText) and the port
    // closed; false, and nothing changed, when the step is no longer from.
    bool Fail(std::uint8_t from, RunFailure failure);
    // The same with the failure of from's stage.
    bool Fail(std::uint8_t from);
    RunFailure FailureIn(std::uint8_t step) const;
    void RecordFailure(RunFailure failure);
    // Where a question was asked: its answer counts only while the run is still there.
    struct Asked {
        std::uint8_t Step;
        std::uint32_t RunEnds;
    };
    Asked Here() const { return {Step.load(), RunEnds.load()}; }
    // Still the step of the question, and no run has ended in between.
    bool StillAt(const Asked& asked) const { return Step.load() == asked.Step && RunEnds.load() == asked.RunEnds; }
    // The run of the question still goes on, in whichever of its steps.
    bool RunGoesOn(const Asked& asked) const;
    void Entered(std::uint8_t step);
    // Asks before a run in progress is stopped; false when the user said No.
    bool StopRun();
    // Makes the change on the UI thread; none once it is gone (shut down).
    void HandToUi(void (TWizard::*change)());
    // A change of the run's panels is dropped when the run was stopped or failed while the
    // worker waited for the UI thread: the reset or the red panel stands.
    void HandRunChangeToUi(void (TWizard::*change)());

    const TFirmWare& Container;
    UiThread& Ui;
    WizardTiming Clock;
    WizardView* View = nullptr;
    PortLister Ports;
    THeaderInfo Header;
    std::string FileVersion;
    std::string Selected;
    std::atomic<bool> Held{false};  // the port was opened by HoldPort and not used since

    std::atomic<std::uint8_t> Step{stReset};
    std::atomic<std::int32_t> AttemptCount{0};
    std::atomic<std::int32_t> Record{-1};
    std::atomic<std::int32_t> DeviceVersionNumber{0};
    // How often a run has ended (reset, success, failure): tells an answer that its run is
    // gone, even where a new one has reached the same step.
    std::atomic<std::uint32_t> RunEnds{0};

    std::function<void(const std::string&)> Problem;
    mutable std::mutex TextLock;  // ErrorText, DeviceVersionText, FailPanel, Failure
    std::string Error;
    std::optional<RunFailure> LastFailure;
    std::string DeviceVersionString;
    std::optional<StepPanel> Failing;

    TDataMod Link;
    TMyThr Worker;
};

}  // namespace orn7
