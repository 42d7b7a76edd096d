#include "RunHarness.h"

#include <gtest/gtest.h>

namespace orn7::test {

std::vector<StepPanel> RecordingView::Lime() const
{
    std::vector<StepPanel> lime;
    for (const auto& [panel, color] : Colors)
        if (color == PanelColor::Lime)
            lime.push_back(panel);
    return lime;
}

PanelColor RecordingView::Color(StepPanel panel) const
{
    const auto it = Colors.find(panel);
    return it == Colors.end() ? PanelColor::ButtonFace : it->second;
}

WizardTiming FastTiming()
{
    WizardTiming timing;
    // Each request must outlive its answer, which takes up to 20 ms when the virtual
    // device sends byte by byte, and a resent request gets a fresh key. A sanitizer build
    // on a loaded machine can take several times that to hand an answer over, and a run
    // whose answers come late fails as a device that stays silent: the margins are wide.
    timing.FastInterval = 2;
    timing.SlowInterval = 100;
    timing.DoneInterval = 20;
    timing.EraseSpacing = 600;
    timing.RecordSpacing = 150;
    return timing;
}

std::shared_ptr<TFirmWare> MakeContainer(const std::string& version, std::size_t size)
{
    FirmwareImage image;
    // Two ranges with a gap, so that records differ in length.
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    const std::size_t first = size / 3;
    if (first > 0) {
        EXPECT_EQ(image.Add(0x0100, std::span(bytes).first(first)), std::nullopt);
    }
    if (size > first) {
        EXPECT_EQ(image.Add(0x9000, std::span(bytes).subspan(first)), std::nullopt);
    }
    std::vector<std::uint8_t> data;
    const auto failure = WriteContainer(image, {version, "1765843200", 7}, data);
    EXPECT_FALSE(failure) << *failure;
    auto container = std::make_shared<TFirmWare>();
    EXPECT_TRUE(container->LoadFromBytes(data, false, "test.orn")) << container->FailureReason();
    return container;
}

void LinkLog::Attach(TWizard& wizard)
{
    wizard.DataMod().SetLog([this](const std::string& line) {
        std::lock_guard lock(Lock);
        Logged.push_back(line);
    });
    std::uint16_t key = 0x2222;
    wizard.DataMod().SetKeySource([key]() mutable { return key = static_cast<std::uint16_t>(key * 5 + 1) % 65535; });
}

std::vector<std::string> LinkLog::Lines() const
{
    std::lock_guard lock(Lock);
    return Logged;
}

int LinkLog::Count(const std::string& prefix) const
{
    int n = 0;
    for (const auto& line : Lines())
        n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

WizardRun::WizardRun(std::shared_ptr<TFirmWare> container, sim::SimOptions options, WizardTiming timing)
    : Container(std::move(container)), Sim(options), Wizard(*Container, Loop, std::move(timing))
{
    EXPECT_EQ(Sim.Start(), std::nullopt);
    View.SelectorText = Sim.PortPath();
    Wizard.SetView(&View);
    Wizard.SetPortLister([this] { return std::vector<SerialPortInfo>{{Sim.PortPath(), "virtual ORN-7"}}; });
    Logged.Attach(Wizard);
    Wizard.StartWorker();
}

WizardRun::~WizardRun()
{
    Wizard.StopWorker();
}

bool WizardRun::Until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto tick = [this] {
        if (InTick)
            return;
        InTick = true;
        Wizard.Timer1Timer();
        InTick = false;
    };
    return Loop.Run(std::chrono::milliseconds(5), tick,
                    [&] { return done() || std::chrono::steady_clock::now() > deadline; })
           && done();
}

bool WizardRun::UntilStep(std::uint8_t step, std::chrono::milliseconds limit)
{
    return Until([&] { return Wizard.GetStep() == step; }, limit);
}

void WizardRun::NextToIdentify()
{
    ASSERT_TRUE(UntilStep(stDipSwitch));
    Wizard.ButDalejClick();
    ASSERT_EQ(Wizard.GetStep(), stSelectPort);
    Wizard.ButDalejClick();
    ASSERT_EQ(Wizard.GetStep(), stIdentify) << (View.Messages.empty() ? "" : View.Messages.back());
}

std::vector<std::string> WizardRun::Log() const
{
    return Logged.Lines();
}

int WizardRun::CountLog(const std::string& prefix) const
{
    return Logged.Count(prefix);
}

RunOptions FastRunOptions()
{
    RunOptions options;
    options.Timing = FastTiming();
    options.TimerPeriod = std::chrono::milliseconds(5);
    options.Poll = std::chrono::milliseconds(5);
    // Step 9 lasts one request when the loader answers; a sanitizer build may take a while.
    options.LoaderLimit = std::chrono::seconds(1);
    return options;
}

DrivenRun::DrivenRun(std::shared_ptr<TFirmWare> container, sim::SimOptions options, RunOptions run, std::string port)
    : Container(std::move(container)), Sim(options)
{
    EXPECT_EQ(Sim.Start(), std::nullopt);
    Driver = std::make_unique<RunDriver>(*Container, port.empty() ? Sim.PortPath() : port, Observer, std::move(run));
    Log.Attach(Driver->Wizard());
}

}  // namespace orn7::test
