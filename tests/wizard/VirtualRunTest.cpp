// A whole programming run inside one process, without a pseudo-terminal: the wizard core
// and TComm64 against the virtual ORN-7 behind the in-process port, as --simulate runs it
// on Windows.
#include "RunHarness.h"

#include "firmware/Image.h"
#include "sim/VirtualDevice.h"
#include "wizard/CommandLine.h"
#include "wizard/Texts.h"

#include <gtest/gtest.h>

namespace orn7::test {
namespace {

using namespace std::chrono_literals;

TEST(VirtualPortRun, ProgramsTheInProcessDevice)
{
    const auto container = MakeContainer("105 A2", 3000);
    sim::SimOptions options;
    options.Version = 104;
    options.VersionAfter = 105;
    sim::VirtualDevice device("SYM:ORN-7", options);
    std::atomic<bool> finished{false};
    device.OnFinish([&](const sim::Memory&) { finished = true; });

    TaskLoop loop;
    RecordingView view;
    view.Answers = {true};  // the newer file's question
    TWizard wizard(*container, loop, FastTiming());
    wizard.SetView(&view);
    wizard.SetPortLister([] { return std::vector<SerialPortInfo>{{"SYM:ORN-7", SimulatedPortDescription}}; });
    wizard.SetSelectedPort("SYM:ORN-7");
    wizard.StartWorker();
    auto until = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        return loop.Run(5ms, [&] { wizard.Timer1Timer(); },
                        [&] { return done() || std::chrono::steady_clock::now() > deadline; })
               && done();
    };
    ASSERT_TRUE(until([&] { return wizard.GetStep() == stDipSwitch; }));
    wizard.FillPortList();
    EXPECT_EQ(view.SelectorText, "SYM:ORN-7");
    wizard.ButDalejClick();
    wizard.ButDalejClick();
    ASSERT_TRUE(until([&] { return wizard.GetStep() == stDone; })) << StepName(wizard.GetStep()) << wizard.ErrorText();
    ASSERT_EQ(view.Questions.size(), 1u);
    EXPECT_EQ(view.Captions[StepPanel::KoniecProg], texts::Success);
    EXPECT_TRUE(until([&] { return finished.load(); }));
    const sim::Memory memory = device.MemorySnapshot();
    EXPECT_EQ(std::vector<std::uint8_t>(memory.begin(), memory.end()), RecordsToMemory(container->RecordList()));
    EXPECT_EQ(device.ReportedVersion(), 105);
    wizard.StopWorker();
}

}  // namespace
}  // namespace orn7::test
