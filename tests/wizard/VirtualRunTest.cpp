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

// Runs the wizard's worker against a virtual device while the test's thread plays the user
// interface: it pumps the loop, ticks the timer, clicks and answers through a recording view. The
// view, port and line settings are in place before StartWorker, and StopWorker ends each completed
// run. One test follows a run through to the device's memory, the other changes one line setting
// at a time and expects identification to fail.
TEST(VirtualPortRun, ProgramsTheInProcessDevice)
{
    const auto container = MakeContainer("105 A2", 3000);
    sim::SimOptions options;
    // 104 is below the container's 105, so the wizard asks its question once, and the single
    // answer prepared below is enough.
    options.Version = 104;
    options.VersionAfter = 105;
    sim::VirtualDevice device("SYM:ORN-7", options);
    // Atomic because the device's callback may set it on another thread than the one polling it.
    std::atomic<bool> finished{false};
    device.OnFinish([&](const sim::Memory&) { finished = true; });

    TaskLoop loop;
    // Declared before the wizard, which is given its address, so that it is destroyed after it.
    RecordingView view;
    view.Answers = {true};  // the newer file's question
    TWizard wizard(*container, loop, FastTiming());
    wizard.SetView(&view);
    wizard.SetPortLister([] { return std::vector<SerialPortInfo>{{"SYM:ORN-7", SimulatedPortDescription}}; });
    wizard.SetSelectedPort("SYM:ORN-7");
    wizard.StartWorker();
    // Each call gets its own 30 seconds. Run also ends when the deadline passes, so done() is
    // asked once more to tell success from a timeout.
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
    // The device's finish is waited for separately, as it need not have come by the time the
    // wizard reaches stDone. The memory is read only after it.
    EXPECT_TRUE(until([&] { return finished.load(); }));
    const sim::Memory memory = device.MemorySnapshot();
    EXPECT_EQ(std::vector<std::uint8_t>(memory.begin(), memory.end()), RecordsToMemory(container->RecordList()));
    EXPECT_EQ(device.ReportedVersion(), 105);
    wizard.StopWorker();
}

// The in-process device hears the line as the component is set: otherwise than its 9600
// 8N1, it answers nothing, and the run fails its identification.
TEST(VirtualPortRun, APortSetOtherwiseIsNotHeard)
{
    const auto container = MakeContainer("105 A2", 300);
    const struct {
        // The text expected from the device's LineFault.
        const char* Fault;
        std::function<void(TComm64&)> Set;
    } cases[] = {
        {"linia pracuje z prędkością 19200 bodów; urządzenie 9600", [](TComm64& c) { c.SetBaudRate(cbr19200); }},
        {"linia ma 2 bity stopu; urządzenie 1", [](TComm64& c) { c.SetStopbits(sb2_0); }},
        {"linia ma parzystość parzystą; urządzenie żadnej", [](TComm64& c) { c.SetParity(paEven); }},
        {"linia ma 7 bitów danych; urządzenie 8", [](TComm64& c) { c.SetDatabits(da7); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Fault);
        sim::VirtualDevice device("SYM:ORN-7", {});
        TaskLoop loop;
        RecordingView view;
        TWizard wizard(*container, loop, FastTiming());
        wizard.SetView(&view);
        wizard.SetSelectedPort("SYM:ORN-7");
        // No port lister is set here, so the selector's text is filled in by hand to match the
        // selected port.
        view.SelectorText = "SYM:ORN-7";
        // Set before the worker starts, so the port is already changed when the run first uses it.
        c.Set(wizard.DataMod().Comm);
        wizard.StartWorker();
        // One deadline covers both waits of a case, unlike the helper in the test above.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        const auto until = [&](std::uint8_t step) {
            return loop.Run(5ms, [&] { wizard.Timer1Timer(); },
                            [&] { return wizard.GetStep() == step || std::chrono::steady_clock::now() > deadline; })
                   && wizard.GetStep() == step;
        };
        ASSERT_TRUE(until(stDipSwitch));
        wizard.ButDalejClick();
        wizard.ButDalejClick();
        // The failed run is awaited in stHalted, where its error text can still be read.
        ASSERT_TRUE(until(stHalted)) << StepName(wizard.GetStep());
        EXPECT_EQ(wizard.ErrorText(), "Nie wykryto urządzenia");
        // The wizard reports only that no device was found; the actual mismatch is known on the
        // device's side.
        EXPECT_EQ(device.LineFault(), c.Fault);
        wizard.StopWorker();
    }
}

}  // namespace
}  // namespace orn7::test
