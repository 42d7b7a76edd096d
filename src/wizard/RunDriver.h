// RunDriver: one whole programming run without a window, for the command line and the tests.
// It does what a technician does at the window (presses Next at the switch step, opens the
// port, answers the version question) and tells an observer how the run goes, ending with
// one outcome. Each driver owns its wizard, its worker, its port and its UI thread (the
// thread that calls Run): several drivers run side by side in one process, one per port,
// and share nothing.
#pragma once

#include "firmware/Firmware.h"
#include "wizard/RunFailure.h"
#include "wizard/TaskLoop.h"
#include "wizard/Wizard.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orn7 {

// The stages a run goes through, as the window's panels show them.
// Verify comes only with RunOptions::Verify, between the finish and Done.
enum class RunStage { Switches, Port, Identify, Clearing, Programming, Verify, Done };

struct RecordProgress {
    std::int32_t Index = 0;  // records acknowledged
    std::int32_t Count = 0;
    std::uint64_t Bytes = 0;  // payload bytes acknowledged
    std::uint64_t TotalBytes = 0;
};

struct RunOutcome {
    std::optional<RunFailure> Failure{};  // none: the device was programmed
    std::string DeviceVersion{};          // as the device told it ("1.05"); empty when it never did
    std::string VersionAfter{};           // as it told it once programmed (RunOptions::Verify)
    // How far the run got: the device was told to switch to its loader (a run that ends
    // unprogrammed from then on may leave it there), and the records it acknowledged (empty
    // before the records began).
    bool LoaderEntered = false;
    std::optional<RecordProgress> Records{};
    // The link's figures: frames sent to the device, and of them the requests sent again for
    // want of an answer.
    std::uint64_t Frames = 0;
    std::uint64_t Resends = 0;
    bool Programmed() const { return !Failure; }
};

// What a run tells. Every call comes on the thread that runs RunDriver::Run.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // Each stage once, in order; Switches comes before the switch step is answered (an
    // observer that wants a person to set them waits here, or calls Interrupt).
    virtual void StageEntered(RunStage) {}
    // Whenever the count of acknowledged records has changed (polled, so steps may be
    // skipped), and once with every record before Done.
    virtual void RecordsDone(const RecordProgress&) {}
    // The version question (a "\r" breaks its text); true answers Yes. No is the default.
    virtual bool Question(const std::string&) { return false; }
    // Every poll period while the run goes on: time for a status line or a look at Ctrl-C.
    virtual void Tick() {}
    // What went wrong beside the run, where nobody waits for an answer (a port event's
    // handler, the timer's tick), in words; unlike the other calls it may come from the
    // port's event thread.
    virtual void Problem(const std::string&) {}
    virtual void Finished(const RunOutcome&) {}
};

struct RunOptions {
    WizardTiming Timing;                              // the product's intervals unless a test shortens them
    std::chrono::milliseconds TimerPeriod{300};       // the window's timer: questions, failures
    std::chrono::milliseconds Poll{50};               // progress, Tick, the loader's limit
    // Nobody is there to press Abort: a device whose loader never answers fails the run
    // after this long instead of holding the port for ever.
    std::chrono::milliseconds LoaderLimit{std::chrono::seconds(10)};
    // After the finish the device restarts into its application: ask it again, as the
    // identification asks, and call the run programmed only when it reports the container's
    // version. The window ends with the finish, as it always has.
    bool Verify = false;
};

class RunDriver {
public:
    RunDriver(const TFirmWare& container, std::string port, RunObserver& observer, RunOptions options = {});
    ~RunDriver();
    RunDriver(const RunDriver&) = delete;
    RunDriver& operator=(const RunDriver&) = delete;

    // Before Run: the link's log, its key source.
    TWizard& Wizard() { return Wiz; }

    // The whole run, on the calling thread, which is the run's UI thread until it returns.
    // Once per driver: the worker and the loop are gone afterwards.
    RunOutcome Run();

    // Ends the run as interrupted, from any thread (an observer's call included). why
    // replaces the text that says how far the run got.
    void Interrupt(std::string why = {});

private:
    class HeadlessView;
    friend class HeadlessView;

    void OnTick();
    bool Over();
    void StartRun();
    bool TryPort();
    void Enter(RunStage stage);
    void ReportProgress();
    RecordProgress Progress() const;
    void Verify();
    void WaitFor(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
    void Fail(RunFailure failure);
    RunFailure InterruptedHere();

    const TFirmWare& Container;
    const std::string Port;
    RunObserver& Observer;
    const RunOptions Options;
    std::uint64_t TotalBytes = 0;

    TaskLoop Loop;
    std::unique_ptr<HeadlessView> View;
    TWizard Wiz;

    std::mutex InterruptLock;
    std::atomic<bool> InterruptAsked{false};
    std::string InterruptWhy;

    // On the run's thread only.
    std::optional<RunOutcome> Outcome;
    std::optional<RunStage> Stage;
    bool Started = false;
    bool Opened = false;             // the run's port is open: requests go out
    std::uint8_t Reached = stReset;  // the furthest step while the port was open
    std::int32_t LastReported = -1;
    std::chrono::steady_clock::time_point NextTimer;
    std::optional<std::chrono::steady_clock::time_point> LoaderSince;
};

}  // namespace orn7
