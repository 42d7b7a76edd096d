#include "wizard/Wizard.h"

#include "wizard/CommandLine.h"
#include "wizard/Texts.h"

#include <algorithm>
#include <system_error>

namespace orn7 {

using i18n::Format;
using i18n::Tr;

namespace {

// The steps in which a run talks to the device: stopping it there leaves the device
// half-programmed, so the user is asked first.
bool InRun(std::uint8_t step)
{
    return step >= stIdentify && step <= stFinish;
}

}  // namespace

TWizard::TWizard(const TFirmWare& container, UiThread& ui, WizardTiming timing)
    : Container(container),
      Ui(ui),
      Clock(std::move(timing)),
      Ports(ListSerialPorts),
      Link(*this, container.RecordList(), ui.Handle()),
      Worker(*this)
{
    container.GetHeaderInfo(Header);
    FileVersion = VersionText(Header.Version);
    Link.Comm.OnProblem = [this](TComm64&, const std::string& text) {
        if (Problem)
            Problem(text);
    };
}

TWizard::~TWizard()
{
    StopWorker();
}

bool TWizard::StartWorker()
{
    try {
        Worker.Start();
        return true;
    } catch (const std::system_error& refused) {
        // A system out of threads (a limit on a user's processes) ends the run that cannot
        // begin without its worker, telling why, instead of taking the program down.
        Fail(Step.load(), {FailureKind::OutOfResources, Format(Tr("Cannot start the run's worker thread: %s"),
                                                               i18n::SystemErrorText(refused.code().value()).c_str())});
        return false;
    }
}

void TWizard::StopWorker()
{
    // A worker waiting in a hand-over would never be joined: release it first.
    Ui.Shutdown();
    Worker.Stop();
}

std::string TWizard::ErrorText() const
{
    std::lock_guard lock(TextLock);
    return Error;
}

std::string TWizard::DeviceVersionText() const
{
    std::lock_guard lock(TextLock);
    return DeviceVersionString;
}

std::optional<StepPanel> TWizard::FailPanel() const
{
    std::lock_guard lock(TextLock);
    return Failing;
}

void TWizard::SetFailPanel(std::optional<StepPanel> panel)
{
    std::lock_guard lock(TextLock);
    Failing = panel;
}

std::optional<RunFailure> TWizard::Failure() const
{
    std::lock_guard lock(TextLock);
    return LastFailure;
}

void TWizard::RecordFailure(RunFailure failure)
{
    std::lock_guard lock(TextLock);
    LastFailure = std::move(failure);
}

void TWizard::SetStep(std::uint8_t step)
{
    if (step == stFailed) {
        Fail(Step.load());
        return;
    }
    Step.store(step);
    Entered(step);
}

// Why a run fails in a step: the request of that step's stage went unanswered.
RunFailure TWizard::FailureIn(std::uint8_t step) const
{
    if (step >= stLoaderFound && step <= stEraseDone)
        return {FailureKind::ClearingFailed, Tr(texts::EraseFailed)};
    if (step >= stStartProgramming && step <= stRecordAcked)
        return {FailureKind::RecordNotAcked, Format(Tr(texts::RecordNotAcked), std::max(Record.load(), 0) + 1, RecordCount())};
    if (step >= stSendEnd && step <= stDone)
        return {FailureKind::EndNotAcked, Tr(texts::EndNotAcked)};
    return {FailureKind::NoDevice, Tr(texts::NotDetected)};
}

bool TWizard::Fail(std::uint8_t from)
{
    if (from == stFailed || from == stHalted) {
        // Failed already: its reason stands.
        Link.Comm.Close();
        return false;
    }
    return Fail(from, FailureIn(from));
}

bool TWizard::Fail(std::uint8_t from, RunFailure failure)
{
    {
        // The step and its reason change together: whoever finds the failed step finds why.
        std::lock_guard lock(TextLock);
        if (!Step.compare_exchange_strong(from, stFailed))
            return false;
        Error = failure.Text;
        LastFailure = std::move(failure);
    }
    Link.Comm.Close();
    Entered(stFailed);
    return true;
}

bool TWizard::MoveStep(std::uint8_t from, std::uint8_t to)
{
    if (!Step.compare_exchange_strong(from, to))
        return false;
    Entered(to);
    return true;
}

void TWizard::Entered(std::uint8_t step)
{
    AttemptCount.store(0);
    if (step == stReset || step == stDone || step == stFailed)
        RunEnds.fetch_add(1);
    Worker.StepChanged();
}

bool TWizard::RunGoesOn(const Asked& asked) const
{
    return InRun(Step.load()) && RunEnds.load() == asked.RunEnds;
}

void TWizard::CountAttempt(std::uint8_t step, std::int32_t limit)
{
    // Failing is a move from the step of the request: a reply, or Abort, that moved the
    // run on since then stands.
    if (AttemptCount.load() > limit)
        Fail(step);
    AttemptCount.fetch_add(1);
}

void TWizard::HandleVersionReply(std::span<const std::uint8_t> frame)
{
    const auto reported = VersionInStatusReply(frame);
    if (!reported)
        return;
    const std::int32_t device = reported->Number;
    DeviceVersionNumber.store(device);
    {
        std::lock_guard lock(TextLock);
        DeviceVersionString = reported->Text;
    }
    const std::int32_t file = VersionNumber(Header.Version);
    std::uint8_t next = stSameVersion;
    if (device >= 200)
        next = stWrongDevice;
    else if (device > file)
        next = stOlderFile;
    else if (device < file)
        next = stNewerFile;
    MoveStep(stIdentify, next);
}

void TWizard::HandleLoaderReply(std::span<const std::uint8_t>)
{
    if (!MoveStep(stIdentify, stLoaderFound))
        MoveStep(stEnterLoader, stLoaderFound);
}

void TWizard::HandleDeviceLost()
{
    // The run may move on between the look and the move (the reply that was on its way):
    // it is lost all the same.
    for (std::uint8_t step = Step.load(); InRun(step); step = Step.load()) {
        if (Fail(step, {FailureKind::DeviceLost, Tr(texts::ConnectionLost)}))
            return;
    }
}

void TWizard::Timer1Timer()
{
    try {
        switch (GetStep()) {
        case stDipSwitch:
            View->SetPanelColor(StepPanel::DipSwitch, PanelColor::Lime);
            break;
        case stOlderFile:
        case stNewerFile: {
            const Asked asked = Here();
            const std::string question = asked.Step == stOlderFile
                                             ? Format(Tr(texts::OlderFile), FileVersion.c_str(), DeviceVersionText().c_str())
                                             : Format(Tr(texts::NewerFile), FileVersion.c_str());
            const bool yes = View->Ask(question);
            // The device may have gone (the run failed) while the question was open: then
            // the answer is for a run that no longer exists.
            if (!StillAt(asked))
                break;
            if (yes) {
                MoveStep(asked.Step, stEnterLoader);
            } else if (MoveStep(asked.Step, stReset)) {
                RecordFailure({FailureKind::Declined, Tr(texts::Declined)});
                View->SetPanelColor(StepPanel::FndORN, PanelColor::ButtonFace);
            }
            break;
        }
        case stSameVersion:
            MoveStep(stSameVersion, stEnterLoader);
            break;
        case stWrongDevice: {
            Link.Comm.Close();
            if (!MoveStep(stWrongDevice, stReset))
                break;
            const std::int32_t device = DeviceVersion();
            const std::string message = Format(Tr(texts::WrongDevice), device / 100, device % 100);
            RecordFailure({FailureKind::WrongDevice, message});
            View->Tell(message);
            break;
        }
        case stEnterLoader:
            View->SetNextEnabled(false);
            break;
        case stFailed:
            if (const auto panel = FailPanel())
                View->SetPanelColor(*panel, PanelColor::Red);
            View->Tell(ErrorText());
            // Abort may have started over while the message was open.
            MoveStep(stFailed, stHalted);
            break;
        default:
            break;
        }
    } catch (const std::exception& failure) {
        // A tick never takes the program down; the next one tries again. What went wrong
        // goes to the owner, to be said where a log or a console finds it.
        if (Problem)
            Problem(Format(Tr("the window's timer failed: %s"), failure.what()));
    }
}

void TWizard::ButDalejClick()
{
    AttemptCount.store(0);
    switch (GetStep()) {
    case stReset:
        View->SetAbortEnabled(false);
        break;
    case stDipSwitch:
        FillPortList();
        View->SetAbortEnabled(true);
        View->SetPortSelectorEnabled(true);
        View->SetPanelColor(StepPanel::DipSwitch, PanelColor::ButtonFace);
        View->SetPanelColor(StepPanel::RS232, PanelColor::Lime);
        SetFailPanel(StepPanel::RS232);
        View->SetProgressPosition(0);
        View->SetProgressRange(RecordCount());
        SetStep(stSelectPort);
        break;
    case stSelectPort: {
        const std::string port = View->PortSelectorText();
        const bool held = Held.exchange(false) && Link.Comm.DeviceName == port && Link.Comm.Connected();
        Link.Comm.DeviceName = port;
        Link.Comm.SetDTR(true);
        if (held)
            Link.ResetRxBuffer();  // what came while the switches were set answers nothing
        if (held || Link.Comm.Open()) {
            View->SetPortSelectorEnabled(false);
            View->SetPanelColor(StepPanel::RS232, PanelColor::ButtonFace);
            View->SetPanelColor(StepPanel::FndORN, PanelColor::Lime);
            SetFailPanel(StepPanel::FndORN);
            SetStep(stIdentify);
        } else {
            const std::string why = texts::PortErrorText(Link.Comm.LastOpenError());
            RecordFailure({FailureKind::PortUnavailable, why.empty() ? texts::CannotOpenPort(Link.Comm.DeviceName) : why});
            View->Tell(why.empty() ? std::string(texts::ChoosePort) : std::string(texts::ChoosePort) + "\r" + why);
        }
        break;
    }
    case stDone:
        SetStep(stReset);
        break;
    default:
        break;
    }
}

void TWizard::ButStopClick()
{
    StopRun();
}

bool TWizard::CloseQuery()
{
    return !InRun(GetStep()) || StopRun();
}

bool TWizard::StopRun()
{
    const Asked asked = Here();
    if (InRun(asked.Step)) {
        if (!View->Ask(texts::AbortQuestion))
            return false;
        // The run may have ended on its own while the question was open: its success or
        // its failure stays on the panels. Steps within the run (a record acknowledged, the
        // next one sent) do not count as an end.
        if (!RunGoesOn(asked))
            return true;
    }
    Link.Comm.Close();
    SetStep(stReset);
    return true;
}

void TWizard::AddSimulatedPort(const std::string& port)
{
    SetPortLister([port] {
        std::vector<SerialPortInfo> ports = ListSerialPorts();
        ports.push_back({port, SimulatedPortDescription});
        return ports;
    });
    SetSelectedPort(port);
}

void TWizard::FillPortList()
{
    View->SetPortItems(Ports ? Ports() : std::vector<SerialPortInfo>{});
    if (!Selected.empty())
        View->SetPortSelectorText(Selected);
}

bool TWizard::HoldPort(const std::string& port)
{
    Link.Comm.DeviceName = port;
    Link.Comm.SetDTR(true);
    Held = Link.Comm.Open();
    return Held;
}

void TWizard::ComboBox1Change(const std::optional<std::string>& item)
{
    Selected = item.value_or(std::string());
    Link.Comm.DeviceName = Selected;
    Link.Comm.Open();
    Link.Comm.Close();
}

void TWizard::UpdateProgress()
{
    const std::int32_t index = Record.load();
    View->SetProgressVisible(index >= 0);
    if (index >= 0)
        View->SetProgressPosition(index);
}

void TWizard::ResetView()
{
    View->SetPanelCaption(StepPanel::KoniecProg, texts::PanelKoniecProg);
    View->SetPanelColor(StepPanel::DipSwitch, PanelColor::Lime);
    for (const auto panel : {StepPanel::RS232, StepPanel::ClrMemory, StepPanel::FndORN, StepPanel::KoniecProg, StepPanel::Prog})
        View->SetPanelColor(panel, PanelColor::ButtonFace);
    View->SetNextEnabled(true);
    View->SetAbortEnabled(false);
    Record.store(-1);
    // The step moves with the view, on the UI thread: a Dalej that the window takes once it
    // shows the switch step (a click that waited in its queue) finds the step there, not the
    // one before it, which takes no Dalej. A step set meanwhile (a close) stands.
    MoveStep(stReset, stDipSwitch);
}

void TWizard::ShowClearMemoryStep()
{
    View->SetPanelColor(StepPanel::FndORN, PanelColor::ButtonFace);
    View->SetPanelColor(StepPanel::ClrMemory, PanelColor::Lime);
    SetFailPanel(StepPanel::ClrMemory);
}

void TWizard::ShowProgrammingStep()
{
    View->SetPanelColor(StepPanel::ClrMemory, PanelColor::ButtonFace);
    View->SetPanelColor(StepPanel::Prog, PanelColor::Lime);
    SetFailPanel(StepPanel::Prog);
}

void TWizard::ShowSuccess()
{
    View->SetPanelColor(StepPanel::Prog, PanelColor::ButtonFace);
    View->SetPanelColor(StepPanel::KoniecProg, PanelColor::Lime);
    View->SetNextEnabled(true);
    View->SetAbortEnabled(false);
    View->SetPanelCaption(StepPanel::KoniecProg, texts::Success);
}

void TWizard::HandToUi(void (TWizard::*change)())
{
    Ui.RunAndWait([this, change] { (this->*change)(); });
}

void TWizard::HandRunChangeToUi(void (TWizard::*change)())
{
    Ui.RunAndWait([this, change] {
        const std::uint8_t step = GetStep();
        if (InRun(step) || step == stDone)
            (this->*change)();
    });
}

// The worker.

TMyThr::TMyThr(TWizard& wizard) : Wizard(wizard) {}

TMyThr::~TMyThr()
{
    Stop();
}

void TMyThr::Start()
{
    if (Thread.joinable())
        return;
    StopFlag.store(false);
    Thread = std::thread([this] { Execute(); });
}

void TMyThr::Stop()
{
    {
        std::lock_guard lock(SleepLock);
        StopFlag.store(true);
    }
    SleepWake.notify_all();
    if (Thread.joinable())
        Thread.join();
}

bool TMyThr::Due(std::uint32_t ms) const
{
    // LastSend 0 means due at once, whatever the clock reads.
    return LastSend == 0 || static_cast<std::uint32_t>(Wizard.Clock.Tick() - LastSend) >= ms;
}

void TMyThr::StepChanged()
{
    // Through the lock: a worker between its look at the step and its wait would otherwise
    // miss the notification and sleep out its interval.
    { std::lock_guard lock(SleepLock); }
    SleepWake.notify_all();
}

// A pass comes every Interval, and at once when the step is no longer the one the last pass
// acted on: an acknowledgement is followed by the next record within the host's turnaround
// instead of two passes later, and a pass that moves the step on goes straight on to the
// next step's request. What is sent when stays with the steps' own spacing (Due) and
// attempt counts; a step that has not changed never brings a pass forward, so a reply that
// matches nothing, or none at all, changes no resend.
void TMyThr::Execute()
{
    const WizardTiming& clock = Wizard.Clock;
    Interval = clock.FastInterval;
    LastSend = 0;
    PassStep = Wizard.GetStep();
    for (;;) {
        {
            std::unique_lock lock(SleepLock);
            SleepWake.wait_for(lock, std::chrono::milliseconds(Interval),
                               [this] { return StopFlag.load() || Wizard.GetStep() != PassStep; });
        }
        if (StopFlag.load())
            return;
        PassStep = Wizard.GetStep();
        Pass(PassStep);
    }
}

// The worker moves the step only from the one it read: a step the UI thread set meanwhile
// (Abort, a failure) stands.
void TMyThr::Pass(std::uint8_t step)
{
    const WizardTiming& clock = Wizard.Clock;
    TDataMod& link = Wizard.Link;
    switch (step) {
    case stReset:
        // A window that is closing shuts its UI thread down: the view is not reset, and the
        // wizard does not start over behind it.
        Wizard.HandToUi(&TWizard::ResetView);
        break;
    case stIdentify:
        Interval = clock.SlowInterval;
        link.SendIdentify();
        Wizard.CountAttempt(step, 10);
        break;
    case stEnterLoader:
        link.SendEnterLoader();
        break;
    case stLoaderFound:
        LastSend = 0;
        Wizard.HandRunChangeToUi(&TWizard::ShowClearMemoryStep);
        Wizard.MoveStep(step, stErase1);
        break;
    case stErase1:
    case stErase2:
        if (Due(clock.EraseSpacing)) {
            link.SendErase(step == stErase1 ? 1 : 2);
            Wizard.CountAttempt(step, 3);
            LastSend = clock.Tick();
        }
        break;
    case stErase1Done:
        LastSend = 0;
        Wizard.MoveStep(step, stErase2);
        break;
    case stEraseDone:
        Wizard.HandRunChangeToUi(&TWizard::ShowProgrammingStep);
        Wizard.MoveStep(step, stStartProgramming);
        break;
    case stStartProgramming:
        link.SendStartProgramming();
        Wizard.MoveStep(step, stFirstRecord);
        break;
    case stFirstRecord:
        Wizard.Record.store(0);
        LastSend = 0;
        Wizard.MoveStep(step, stSendRecord);
        Interval = clock.FastInterval;
        break;
    case stSendRecord:
        if (Wizard.Record.load() >= Wizard.RecordCount()) {
            Interval = clock.FastInterval;
            Wizard.MoveStep(step, stSendEnd);
        } else if (Due(clock.RecordSpacing)) {
            link.SendRecord(Wizard.Record.load());
            Wizard.CountAttempt(step, 10);
            LastSend = clock.Tick();
        }
        break;
    case stRecordAcked:
        Wizard.Record.store(Wizard.Record.load() + 1);
        Wizard.AttemptCount.store(0);
        LastSend = 0;
        Wizard.MoveStep(step, stSendRecord);
        break;
    case stSendEnd:
        Interval = clock.SlowInterval;
        link.SendEndOfData();
        Wizard.CountAttempt(step, 10);
        break;
    case stFinish:
        link.SendFinish();
        Wizard.HandRunChangeToUi(&TWizard::ShowSuccess);
        Wizard.MoveStep(step, stDone);
        Interval = clock.DoneInterval;
        break;
    default:
        break;
    }
}

}  // namespace orn7
