// A whole programming run in one process: the wizard core with a recording view on a task
// loop driven by the test's thread, the real port code, and the virtual ORN-7 on a
// pseudo-terminal. The clock is shortened; the sequence is the product's.
#pragma once

#include "firmware/ContainerWriter.h"
#include "firmware/Firmware.h"
#include "sim/Simulator.h"
#include "wizard/RunDriver.h"
#include "wizard/TaskLoop.h"
#include "wizard/Wizard.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orn7::test {

class RecordingView final : public WizardView {
public:
    std::map<StepPanel, PanelColor> Colors;
    std::map<StepPanel, std::string> Captions;
    bool NextEnabled = false;
    bool AbortEnabled = false;
    bool SelectorEnabled = false;
    std::string SelectorText = "---";
    std::vector<SerialPortInfo> Items;
    bool ProgressVisible = false;
    int ProgressMax = 0;
    int ProgressPos = 0;
    std::deque<bool> Answers;  // answers to the next questions; No when none is left
    std::vector<std::string> Questions;
    std::vector<std::string> Messages;
    // Runs while a question or a message is open (before it is answered), as the user takes
    // their time; the window's message boxes keep the event loop running meanwhile.
    std::function<void()> WhileOpen;

    void SetPanelColor(StepPanel panel, PanelColor color) override { Colors[panel] = color; }
    void SetPanelCaption(StepPanel panel, const std::string& caption) override { Captions[panel] = caption; }
    void SetNextEnabled(bool enabled) override { NextEnabled = enabled; }
    void SetAbortEnabled(bool enabled) override { AbortEnabled = enabled; }
    void SetPortSelectorEnabled(bool enabled) override { SelectorEnabled = enabled; }
    std::string PortSelectorText() const override { return SelectorText; }
    void SetPortSelectorText(const std::string& text) override { SelectorText = text; }
    void SetPortItems(const std::vector<SerialPortInfo>& ports) override { Items = ports; }
    void SetProgressVisible(bool visible) override { ProgressVisible = visible; }
    void SetProgressRange(int maximum) override { ProgressMax = maximum; }
    void SetProgressPosition(int position) override { ProgressPos = position; }
    bool Ask(const std::string& text) override
    {
        Questions.push_back(text);
        Open();
        if (Answers.empty())
            return false;
        const bool yes = Answers.front();
        Answers.pop_front();
        return yes;
    }
    void Tell(const std::string& text) override
    {
        Messages.push_back(text);
        Open();
    }

    // The panels that are lime, in panel order.
    std::vector<StepPanel> Lime() const;
    PanelColor Color(StepPanel panel) const;

private:
    void Open()
    {
        // Once: a box opened from inside it is answered at once.
        if (auto during = std::exchange(WhileOpen, nullptr))
            during();
    }
};

// Intervals short enough for tests, long enough for an answer over a pseudo-terminal.
WizardTiming FastTiming();

// A container with version text version over a deterministic image of size bytes.
std::shared_ptr<TFirmWare> MakeContainer(const std::string& version, std::size_t size);

// The link's log lines, from whichever thread logs them.
class LinkLog {
public:
    // Logs the wizard's link here and gives its requests a repeatable key sequence.
    void Attach(TWizard& wizard);
    std::vector<std::string> Lines() const;
    // Lines that start with prefix.
    int Count(const std::string& prefix) const;

private:
    mutable std::mutex Lock;
    std::vector<std::string> Logged;
};

class WizardRun {
public:
    explicit WizardRun(std::shared_ptr<TFirmWare> container, sim::SimOptions options = {}, WizardTiming timing = FastTiming());
    ~WizardRun();

    // Runs the loop (and the timer every tick) until done holds or the deadline passes. Called
    // from inside a tick (a question of the timer), the timer stays still, as the window's
    // timer is stopped while its tick runs.
    bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));
    bool UntilStep(std::uint8_t step, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // From the switch step through the port step, as a technician does.
    void NextToIdentify();
    // The lines the link logged ("TX:", "RX:", "... --- wOczek ...").
    std::vector<std::string> Log() const;
    int CountLog(const std::string& prefix) const;

    std::shared_ptr<TFirmWare> Container;
    sim::Simulator Sim;
    TaskLoop Loop;
    RecordingView View;
    TWizard Wizard;

private:
    bool InTick = false;
    LinkLog Logged;
};

// What a run driver told, in order. Its calls all come on the thread of the run.
class RecordingObserver final : public RunObserver {
public:
    std::vector<RunStage> Stages;
    std::vector<RecordProgress> Progress;
    std::vector<std::string> Questions;
    std::deque<bool> Answers;  // to the next questions; No when none is left
    std::optional<RunOutcome> Outcome;
    std::function<void(RunStage)> OnStage;  // after each stage is recorded

    void StageEntered(RunStage stage) override
    {
        Stages.push_back(stage);
        if (OnStage)
            OnStage(stage);
    }
    void RecordsDone(const RecordProgress& progress) override { Progress.push_back(progress); }
    bool Question(const std::string& text) override
    {
        Questions.push_back(text);
        if (Answers.empty())
            return false;
        const bool yes = Answers.front();
        Answers.pop_front();
        return yes;
    }
    void Finished(const RunOutcome& outcome) override { Outcome = outcome; }
};

// The driver's periods shortened as FastTiming shortens the worker's.
RunOptions FastRunOptions();

// A whole run through the run driver against the virtual ORN-7 on a pseudo-terminal.
class DrivenRun {
public:
    // port: the device's port when empty.
    explicit DrivenRun(std::shared_ptr<TFirmWare> container, sim::SimOptions options = {},
                       RunOptions run = FastRunOptions(), std::string port = {});

    std::shared_ptr<TFirmWare> Container;
    sim::Simulator Sim;
    RecordingObserver Observer;
    LinkLog Log;  // outlives the driver, whose threads log into it
    std::unique_ptr<RunDriver> Driver;
};

}  // namespace orn7::test
