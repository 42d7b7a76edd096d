#include "wizard/RunDriver.h"

#include "link/Probe.h"
#include "wizard/Texts.h"

#include <algorithm>

namespace orn7 {

// The window's panels as the stages of a run; everything else a view shows is the window's
// alone. The sequence's messages are all failures, and those reach the outcome as values.
class RunDriver::HeadlessView final : public WizardView {
public:
    explicit HeadlessView(RunDriver& driver) : Driver(driver) {}

    void SetPanelColor(StepPanel panel, PanelColor color) override
    {
        if (color != PanelColor::Lime)
            return;
        switch (panel) {
        case StepPanel::FndORN:
            Driver.Enter(RunStage::Identify);
            break;
        case StepPanel::ClrMemory:
            Driver.Enter(RunStage::Clearing);
            break;
        case StepPanel::Prog:
            Driver.Enter(RunStage::Programming);
            break;
        case StepPanel::KoniecProg:
            // With the check after the finish, the run is done once the device has passed it.
            Driver.Enter(Driver.Options.Verify ? RunStage::Verify : RunStage::Done);
            break;
        case StepPanel::DipSwitch:  // lit on every reset and tick; the driver enters it itself
        case StepPanel::RS232:
            break;
        }
    }
    void SetPanelCaption(StepPanel, const std::string&) override {}
    void SetNextEnabled(bool) override {}
    void SetAbortEnabled(bool) override {}
    void SetPortSelectorEnabled(bool) override {}
    std::string PortSelectorText() const override { return Driver.Port; }
    void SetPortSelectorText(const std::string&) override {}
    void SetPortItems(const std::vector<SerialPortInfo>&) override {}
    void SetProgressVisible(bool) override {}
    void SetProgressRange(int) override {}
    void SetProgressPosition(int) override {}
    bool Ask(const std::string& text) override { return Driver.Observer.Question(text); }
    void Tell(const std::string&) override {}

private:
    RunDriver& Driver;
};

RunDriver::RunDriver(const TFirmWare& container, std::string port, RunObserver& observer, RunOptions options)
    : Container(container),
      Port(std::move(port)),
      Observer(observer),
      Options(std::move(options)),
      View(std::make_unique<HeadlessView>(*this)),
      Wiz(container, Loop, Options.Timing)
{
    Wiz.SetView(View.get());
    Wiz.SetProblemHandler([this](const std::string& text) { Observer.Problem(text); });
    Wiz.SetPortLister([this] { return std::vector<SerialPortInfo>{{Port, {}}}; });
    for (const auto& record : container.RecordList())
        TotalBytes += record.Length - 5u;
}

// The wizard goes first (its worker stopped and joined), then the view it draws on.
RunDriver::~RunDriver() = default;

void RunDriver::Interrupt(std::string why)
{
    {
        std::lock_guard lock(InterruptLock);
        if (!InterruptAsked.load())
            InterruptWhy = std::move(why);
        InterruptAsked.store(true);
    }
    Loop.Quit();
}

RunOutcome RunDriver::Run()
{
    NextTimer = std::chrono::steady_clock::now() + Options.TimerPeriod;
    // A system out of threads ends the run here, as a failure with its reason, before
    // anything was sent; Over finds it.
    Wiz.StartWorker();
    // The loop ends early only through Interrupt's Quit, which Over then sees.
    Loop.Run(Options.Poll, [this] { OnTick(); }, [this] { return Over(); });
    if (!Over())
        Outcome = RunOutcome{.Failure = InterruptedHere()};
    // The check asks on the run's port, still open, and through the run's loop, which still
    // runs the port's events: no other program can take the port between the two.
    if (Outcome->Programmed() && Options.Verify)
        Verify();
    Wiz.DataMod().Comm.Close();
    Wiz.StopWorker();
    Outcome->DeviceVersion = Wiz.DeviceVersionText();
    Outcome->LoaderEntered = Reached >= stEnterLoader;
    Outcome->Frames = Wiz.DataMod().FramesSent();
    Outcome->Resends = Wiz.DataMod().Resends();
    if (Stage && *Stage >= RunStage::Programming)
        Outcome->Records = Progress();
    // Also where the finish's panel change, still on its way from the worker, was dropped
    // with the loop.
    if (Outcome->Programmed())
        Enter(RunStage::Done);
    Observer.Finished(*Outcome);
    return *Outcome;
}

bool RunDriver::Over()
{
    if (Outcome)
        return true;
    // The steps of the run itself: a failed or halted run went no further than where it failed.
    const std::uint8_t step = Wiz.GetStep();
    if (Opened && step >= stIdentify && step <= stDone)
        Reached = std::max(Reached, step);
    if (InterruptAsked.load()) {
        Wiz.DataMod().Comm.Close();
        Outcome = RunOutcome{.Failure = InterruptedHere()};
    } else if (auto failure = Wiz.Failure()) {
        Outcome = RunOutcome{.Failure = std::move(failure)};
    } else if (step == stDone) {
        Outcome = RunOutcome{};
    }
    return Outcome.has_value();
}

RunFailure RunDriver::InterruptedHere()
{
    std::lock_guard lock(InterruptLock);
    if (!InterruptWhy.empty())
        return {FailureKind::Interrupted, InterruptWhy};
    if (!Opened)
        return {FailureKind::Interrupted, i18n::Tr(texts::InterruptedBeforeSending)};
    if (Reached < stEnterLoader)
        return {FailureKind::Interrupted, i18n::Tr(texts::InterruptedIdentifying)};
    return {FailureKind::Interrupted, i18n::Tr(texts::InterruptedInLoader)};
}

void RunDriver::Fail(RunFailure failure)
{
    Wiz.DataMod().Comm.Close();
    Outcome = RunOutcome{.Failure = std::move(failure)};
}

void RunDriver::OnTick()
{
    if (Over())
        return;
    Observer.Tick();
    if (Over())
        return;
    if (std::chrono::steady_clock::now() >= NextTimer) {
        Wiz.Timer1Timer();
        NextTimer = std::chrono::steady_clock::now() + Options.TimerPeriod;
        if (Over())
            return;
    }
    switch (Wiz.GetStep()) {
    case stDipSwitch:
        StartRun();
        break;
    case stEnterLoader:
        if (!LoaderSince) {
            LoaderSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - *LoaderSince > Options.LoaderLimit) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Options.LoaderLimit).count();
            Fail({FailureKind::LoaderSilent, i18n::Format(i18n::Tr(texts::LoaderSilent), static_cast<int>(seconds))});
        }
        break;
    default:
        break;
    }
    ReportProgress();
}

// The port first (a missing or held port is told before anyone is asked to set switches),
// then the switch step, then Next twice, as at the window.
void RunDriver::StartRun()
{
    if (Started)
        return;
    Started = true;
    if (!TryPort())
        return;
    Enter(RunStage::Switches);
    if (Over())
        return;
    Wiz.ButDalejClick();
    Enter(RunStage::Port);
    if (Over())
        return;
    Wiz.ButDalejClick();
    Opened = Wiz.GetStep() == stIdentify;
}

// Opens the run's port, and holds it for the run: nobody takes it while the switches are
// set, and the device sees one open (one DTR edge, one setting of the line).
bool RunDriver::TryPort()
{
    if (Wiz.HoldPort(Port))
        return true;
    const std::string why = texts::PortErrorText(Wiz.DataMod().Comm.LastOpenError());
    Fail({FailureKind::PortUnavailable, why.empty() ? texts::CannotOpenPort(Port) : why});
    return false;
}

void RunDriver::Enter(RunStage stage)
{
    if (Stage && *Stage >= stage)
        return;
    // The last of the records is told before the stage after them.
    if (stage >= RunStage::Verify)
        ReportProgress();
    Stage = stage;
    Observer.StageEntered(stage);
}

// The identification's number of requests, sent as the identification sends them, on the
// port held open since the run; each is given two and a half of the identification's
// intervals (250 ms), for a device that restarts after its programming and takes a moment to
// start: a run that checks a sound unit never ends in a false alarm for want of patience, and
// an answer ends the wait at once. The requests and the answers go through the run's link,
// into its log like the rest of the run. A port that closed itself meanwhile (a device that
// took its adapter with it as it restarted) is opened again, tried as often, as far apart.
void RunDriver::Verify()
{
    constexpr int kAttempts = 12;
    const auto wait = std::chrono::milliseconds(Options.Timing.SlowInterval * 5 / 2);
    Enter(RunStage::Verify);
    TDataMod& link = Wiz.DataMod();
    ProbeListener listener;
    // The replies come on this thread (the loop runs the port's events), so the link is lent
    // and given back between two of them.
    link.LendReplies(&listener);
    // What came before the first request (the loader's last answers, the restart) answers
    // nothing: a status reply comes only when asked, and the first request arms the command
    // reply it expects before any byte after this is parsed.
    link.ResetRxBuffer();
    bool opened = true;
    for (int attempt = 0; attempt < kAttempts && !InterruptAsked.load(); ++attempt) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        opened = link.Comm.Connected() || link.Comm.Open();
        if (opened)
            link.SendIdentify();
        WaitFor([&] { return opened && listener.Settled(); }, deadline);
        if (opened && listener.Settled())
            break;
    }
    link.LendReplies(nullptr);
    ProbeResult answer = listener.Result();
    if (!opened)
        answer.Answer = ProbeAnswer::CannotOpen;
    Outcome->VersionAfter = answer.VersionText;
    const std::string sent = VersionText(Container.Header().Version);
    if (answer.Answer == ProbeAnswer::Orn7 && answer.Version == VersionNumber(Container.Header().Version))
        return;
    std::string why;
    if (InterruptAsked.load())
        why = i18n::Tr("the check was interrupted");
    else if (answer.Answer == ProbeAnswer::Orn7 || answer.Answer == ProbeAnswer::OtherDevice)
        why = i18n::Format(i18n::Tr("it reports v%s, the firmware sent is v%s"), answer.VersionText.c_str(), sent.c_str());
    else if (answer.Answer == ProbeAnswer::Loader)
        why = i18n::Tr("its loader still answers");
    else
        why = i18n::Tr("it does not answer");
    Outcome->Failure = RunFailure{FailureKind::NotVerified,
                                  i18n::Format(i18n::Tr("The device did not come back as the firmware just sent: %s"),
                                               why.c_str())};
}

// The run's loop goes on (the port's events, the worker's hand-overs, Tick every poll period)
// until done holds, the deadline passes or the run is interrupted. The last tick falls on the
// deadline.
void RunDriver::WaitFor(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (done() || InterruptAsked.load() || left.count() <= 0)
            return;
        bool ticked = false;
        const auto tick = std::min(left, Options.Poll);
        // False: Quit (Interrupt) or a loop shut down, which no wait outlasts.
        if (!Loop.Run(tick, [&] { ticked = true; }, [&] { return ticked || done() || InterruptAsked.load(); }))
            return;
        if (ticked)
            Observer.Tick();
    }
}

RecordProgress RunDriver::Progress() const
{
    RecordProgress progress;
    progress.Count = Wiz.RecordCount();
    progress.Index = std::clamp(Wiz.RecordIndex(), 0, progress.Count);
    progress.TotalBytes = TotalBytes;
    for (std::int32_t i = 0; i < progress.Index; ++i)
        progress.Bytes += Container.RecordList()[static_cast<std::size_t>(i)].Length - 5u;
    return progress;
}

void RunDriver::ReportProgress()
{
    const std::int32_t index = std::min(Wiz.RecordIndex(), Wiz.RecordCount());
    if (index < 0 || index == LastReported || !Stage || *Stage < RunStage::Programming)
        return;
    LastReported = index;
    Observer.RecordsDone(Progress());
}

}  // namespace orn7
