// orn7 inside an emulated PC, through the kernel's real serial drivers: the 8250 driver of a
// 16550 UART (ttyS1) and ftdi_sio with an FTDI adapter behind xHCI (ttyUSB0), each wired to a
// virtual ORN-7 on this host; a third 16550 (ttyS4) leads to one that never answers. What a
// pseudo-terminal cannot show is checked here: the line settings as the hardware gets them,
// DTR, an adapter pulled mid-run, the adapter's latency timer, a port held against root and
// against a user.
//
// One machine serves every test of the executable (it takes seconds to boot); the tests run
// in the order written, each leaving the machine as it found it.
#include "Guest.h"
#include "LineTrace.h"

#include "firmware/Firmware.h"
#include "firmware/Image.h"
#include "serial/Comm.h"
#include "sim/Simulator.h"
#include "wizard/Texts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

namespace orn7::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A command that has not answered by then hangs: the guest bounds each orn7 it runs to 60 s,
// and a command runs two of them at most, one while the other holds its port.
constexpr auto kCommandLimit = 150s;
const LineSetting k9600_8N1{9600, 'N', 8, 1, 0};

sim::SimOptions With(bool sim::SimOptions::*fault)
{
    sim::SimOptions options;
    options.*fault = true;
    return options;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

double Number(const std::string& text)
{
    return text.empty() ? -1 : std::stod(text);
}

std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

// One orn7 flash of the guest (guest-init.sh's flash NAME ...), as the guest told it.
struct FlashRun {
    int Exit = -1;
    std::string StillRunning;  // "yes": the command run during it saw the port held
    double Started = -1;       // the guest's uptime
    double Ended = -1;
    std::string Stderr;
    std::size_t Mark = 0;      // the trace's length while the run held the port

    FlashRun(const GuestReply& reply, const std::string& name)
    {
        const std::string exit = reply.Value(name + " exit");
        Exit = exit.empty() ? -1 : std::stoi(exit);
        StillRunning = reply.Value(name + " still-running");
        Started = Number(reply.Value(name + " started"));
        Ended = Number(reply.Value(name + " ended"));
        for (const auto& line : reply.Values(name + " stderr"))
            Stderr += line + "\n";
        if (const auto mark = reply.Marks.find(name); mark != reply.Marks.end())
            Mark = mark->second;
    }
    double Took() const { return Ended - Started; }
};

class GuestTest : public ::testing::Test {
protected:
    struct Rig {
        sim::Simulator Uart;
        // Replies a byte at a time, as a device at 9600 baud sends them, through the adapter:
        // that also keeps a run long enough for the host to pull the adapter mid-records.
        sim::Simulator Adapter{With(&sim::SimOptions::ByteByByte)};
        sim::Simulator Silent{With(&sim::SimOptions::Silent)};
        std::unique_ptr<Guest> Machine;
        std::string Broken;  // why the machine cannot be used
        std::vector<std::uint8_t> Image;
        int Records = 0;
        Clock::time_point Start = Clock::now();
        std::vector<std::string> Figures;
    };
    static inline std::unique_ptr<Rig> rig;

    static void SetUpTestSuite()
    {
        rig = std::make_unique<Rig>();
        std::remove(ORN7_GUEST_FIGURES);  // figures of an earlier run must not pass for this one's
        TFirmWare container;
        if (!container.LoadFirmware({})) {
            rig->Broken = "the built-in container does not load";
            return;
        }
        rig->Image = RecordsToMemory(container.RecordList());
        rig->Records = static_cast<int>(container.RecordList().size());
        for (auto* device : {&rig->Uart, &rig->Adapter, &rig->Silent}) {
            if (const auto failed = device->Start()) {
                rig->Broken = "a virtual ORN-7 does not start: " + *failed;
                return;
            }
        }
        rig->Machine = std::make_unique<Guest>(
            GuestFiles{ORN7_GUEST_KERNEL "/vmlinux", ORN7_GUEST_KERNEL "/modules.cpio", ORN7_GUEST_INITRAMFS,
                       ORN7_GUEST_WORK},
            GuestWiring{rig->Uart.PortPath(), rig->Adapter.PortPath(), rig->Silent.PortPath()});
        const auto start = Clock::now();
        std::string error;
        if (!rig->Machine->Boot(60s, error)) {
            rig->Broken = "the guest did not boot: " + error + "\n" + rig->Machine->Diagnostics();
            return;
        }
        const std::chrono::duration<double> boot = Clock::now() - start;
        Figure("boot to the guest's init ready: " + Seconds(boot.count()) + " (guest uptime " +
               Seconds(rig->Machine->ReadyUptime()) + ", USB modules and adapter included)");
        if (rig->Machine->BootAdapter() != "ttyUSB0")
            rig->Broken = "the adapter came up as \"" + rig->Machine->BootAdapter() + "\", not ttyUSB0";
    }

    static void TearDownTestSuite()
    {
        if (rig->Machine)
            rig->Machine->Stop();
        const std::chrono::duration<double> total = Clock::now() - rig->Start;
        Figure("whole leg (boot, every run, power-off): " + Seconds(total.count()));
        std::ofstream out(ORN7_GUEST_FIGURES);
        for (const auto& line : rig->Figures)
            out << line << "\n";
        rig.reset();
    }

    // A figure of the leg's cost or behaviour: printed now, and kept for the figures file.
    static void Figure(const std::string& line)
    {
        std::printf("[ guest    ] %s\n", line.c_str());
        std::fflush(stdout);
        rig->Figures.push_back(line);
    }

    void SetUp() override { ASSERT_TRUE(rig->Broken.empty()) << rig->Broken; }

    // A command in the guest. One that does not answer leaves the machine unusable: it is
    // stopped, and the tests after this one say so instead of waiting out their own limits.
    static GuestReply Run(const std::string& command, const std::function<void()>& meanwhile = {})
    {
        GuestReply reply = rig->Machine->Run(command, kCommandLimit, meanwhile);
        if (!reply.Done) {
            rig->Broken = "the guest did not answer \"" + command + "\":\n" + reply.Text() + "\n" +
                          rig->Machine->Diagnostics();
            ADD_FAILURE() << rig->Broken;
            rig->Machine->Stop();
        }
        return reply;
    }

    static ::testing::AssertionResult Programmed(const sim::Simulator& device, int recordsBefore)
    {
        const auto memory = device.MemorySnapshot();
        const int written = device.Stats().Records - recordsBefore;
        if (written != rig->Records)
            return ::testing::AssertionFailure() << "the device acknowledged " << written << " records in this run, not "
                                                 << rig->Records;
        if (!std::equal(memory.begin(), memory.end(), rig->Image.begin(), rig->Image.end()))
            return ::testing::AssertionFailure() << "the device's memory differs from the built-in container's image";
        return ::testing::AssertionSuccess();
    }
};

std::string Sequence(const std::vector<LineSetting>& settings)
{
    std::string text;
    for (std::size_t i = 0; i < settings.size(); ++i)
        if (i == 0 || settings[i] != settings[i - 1])
            text += (text.empty() ? "" : " -> ") + settings[i].Text(false);
    return text;
}

TEST_F(GuestTest, ListsTheWiredPortsAndLeavesOutTheEmptySlots)
{
    const GuestReply reply = Run("orn7 ports | sed 's/^/@@ port /'");
    ASSERT_EQ(reply.Status, 0) << reply.Text();
    std::map<std::string, std::string> listed;  // name -> description
    for (const auto& line : reply.Values("port")) {
        const auto tab = line.find('\t');
        listed[line.substr(0, tab)] = tab == std::string::npos ? "" : line.substr(tab + 1);
    }
    EXPECT_TRUE(listed.contains("/dev/ttyS1")) << "the ISA 16550 is missing:\n" << reply.Text();
    EXPECT_TRUE(listed.contains("/dev/ttyS4")) << "the PCI 16550 is missing:\n" << reply.Text();
    EXPECT_TRUE(listed.contains("/dev/ttyUSB0") && Contains(listed["/dev/ttyUSB0"], "QEMU USB SERIAL"))
        << "the adapter should be listed with its USB description:\n" << reply.Text();
    EXPECT_FALSE(listed.contains("/dev/ttyS2") || listed.contains("/dev/ttyS3"))
        << "empty 8250 slots must be left out:\n" << reply.Text();
}

// A whole run through the 16550; the line as the UART was set, and DTR while the run holds it.
TEST_F(GuestTest, ProgramsThroughThe16550)
{
    const int recordsBefore = rig->Uart.Stats().Records;
    const std::size_t traceBefore = rig->Machine->TraceSize();
    const GuestReply reply = Run("flash uart /dev/ttyS1 'modem_lines ttyS1'");
    const std::size_t traceAfter = rig->Machine->TraceSize();
    const FlashRun run(reply, "uart");
    ASSERT_EQ(run.Exit, 0) << reply.Text();
    EXPECT_TRUE(Programmed(rig->Uart, recordsBefore));
    Figure("whole run on ttyS1 (16550): " + Seconds(run.Took()) + " in the guest, " + Seconds(reply.Took.count()) +
           " for the command");

    ASSERT_EQ(run.StillRunning, "yes") << "the checks during the run came too late:\n" << reply.Text();
    const std::string lines = reply.Value("modem-lines");
    const std::string signals = lines.substr(lines.rfind(' ') + 1);
    EXPECT_TRUE(Contains("|" + signals + "|", "|DTR|")) << "DTR should be up while the run holds the port: " << lines;

    // The setting in force while frames went both ways, then every setting of the whole run.
    const auto working = UartSettings(rig->Machine->TraceLines(traceBefore, run.Mark));
    const auto all = UartSettings(rig->Machine->TraceLines(traceBefore, traceAfter));
    ASSERT_FALSE(working.empty()) << "QEMU's trace shows no setting of the UART before the first frame";
    EXPECT_EQ(working.back().Text(false), k9600_8N1.Text(false)) << "the line while the run exchanged frames";
    Figure("ttyS1 line settings during one run: " + std::to_string(all.size()) + " register updates, " +
           std::to_string(Changes(all)) + " changes: " + Sequence(all));
    EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](const LineSetting& s) { return s == k9600_8N1; }))
        << "every setting of the UART during a run should be 9600 8N1; it went " << Sequence(all);
}

// A whole run through the FTDI adapter; its line as the chip was told, and its latency timer.
TEST_F(GuestTest, ProgramsThroughTheFtdiAdapter)
{
    const int recordsBefore = rig->Adapter.Stats().Records;
    const std::size_t traceBefore = rig->Machine->TraceSize();
    // QEMU's chip reports 0 at first: 16, the driver's usual value, tells a change back.
    const GuestReply reply = Run("echo 16 >/sys/bus/usb-serial/devices/ttyUSB0/latency_timer && latency before && "
                                 "flash usb /dev/ttyUSB0 'latency during'; latency after");
    const std::size_t traceAfter = rig->Machine->TraceSize();
    const FlashRun run(reply, "usb");
    ASSERT_EQ(run.Exit, 0) << reply.Text();
    EXPECT_TRUE(Programmed(rig->Adapter, recordsBefore));
    Figure("whole run on ttyUSB0 (FTDI): " + Seconds(run.Took()) + " in the guest, " + Seconds(reply.Took.count()) +
           " for the command");

    ASSERT_EQ(reply.Value("latency before"), "16") << reply.Text();
    ASSERT_EQ(run.StillRunning, "yes") << "the checks during the run came too late:\n" << reply.Text();
    EXPECT_EQ(reply.Value("latency during"), "1") << "a run should ask for low latency (ASYNC_LOW_LATENCY), which "
                                                     "sets the adapter's latency timer to 1 ms";
    EXPECT_EQ(reply.Value("latency after"), "16") << "the latency timer should be given back after the run";

    const AdapterTrace working = ReadAdapterTrace(rig->Machine->TraceLines(traceBefore, run.Mark));
    const AdapterTrace all = ReadAdapterTrace(rig->Machine->TraceLines(traceBefore, traceAfter));
    EXPECT_EQ(working.Last().Text(true), k9600_8N1.Text(true)) << "the line while the run exchanged frames";
    Figure("ttyUSB0 during one run: " + std::to_string(all.Opens()) + " opens, " + std::to_string(all.Changes()) +
           " changes of the line, " + std::to_string(all.StatusPolls) + " modem-status requests over USB: " + all.Text());
    // From the open (DTR up) until frames went both ways. What the kernel replays at the open
    // (the tty's saved settings) comes before DTR rises, and the close puts the port's
    // original settings back after the last frame: neither is the run's line.
    EXPECT_FALSE(working.FlowWhileUp()) << "no flow control should be on from the open until the frames flow; it went "
                                        << working.Text();
}

// The adapter pulled (QEMU's device_del) once the device has acknowledged 20 records: the run
// ends at once with the loss, and the port is let go, so that the adapter plugged back comes
// up as ttyUSB0 again and the next run programs through it.
TEST_F(GuestTest, AnAdapterPulledMidRunEndsTheRunAndPluggedBackProgramsAgain)
{
    const int recordsBefore = rig->Adapter.Stats().Records;
    bool pulled = false;
    Clock::time_point pulledAt;
    std::string unplugAnswer;
    const GuestReply reply = Run("watch_removal; flash pulled /dev/ttyUSB0; report_removal", [&] {
        if (!pulled && rig->Adapter.Stats().Records >= recordsBefore + 20) {
            unplugAnswer = rig->Machine->Monitor("device_del ftdi");
            pulledAt = Clock::now();
            pulled = true;
        }
    });
    ASSERT_TRUE(pulled) << "the run never reached its 20th record:\n" << reply.Text();
    ASSERT_EQ(unplugAnswer, "") << "device_del";
    const FlashRun run(reply, "pulled");
    EXPECT_EQ(run.Exit, 1) << reply.Text();
    EXPECT_TRUE(Contains(run.Stderr, texts::ConnectionLost)) << run.Stderr;
    EXPECT_LT(rig->Adapter.Stats().Records - recordsBefore, rig->Records) << "the adapter went only after the last record";
    const double removed = Number(reply.Value("removed"));
    ASSERT_GE(removed, 0) << "the guest never saw ttyUSB0 go:\n" << reply.Text();
    const double disconnect = Number(reply.Value("disconnect"));
    Figure("adapter pulled after 20 records (guest clock): the kernel saw the USB disconnect at " +
           Seconds(disconnect) + ", removed ttyUSB0 at " + Seconds(removed) + ", the run ended at " + Seconds(run.Ended));
    EXPECT_LT(run.Ended - removed, 1.0) << "the run should end within 1 s of the adapter's removal";

    // QEMU lets go of the adapter's chardev only once the guest has finished with the
    // device, a while after device_del has answered; until then device_add finds it in use.
    // That can take the kernel's 5 s USB control time-out: QEMU's xHCI drops a detached
    // device's transfers unanswered, and the driver's disconnect waits for one in flight.
    std::string plugAnswer;
    const auto plugStart = Clock::now();
    while (Contains(plugAnswer = rig->Machine->Monitor("device_add usb-serial,id=ftdi,chardev=adapter,bus=hc.0"),
                    "is in use")
           && Clock::now() - plugStart < 15s)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(plugAnswer, "") << "device_add";
    Figure("device_add accepted " + Seconds(std::chrono::duration<double>(Clock::now() - pulledAt).count()) +
           " after device_del");
    const GuestReply plugged = Run("wait_adapter");
    ASSERT_EQ(plugged.Value("adapter"), "ttyUSB0")
        << "the adapter plugged back should come up as ttyUSB0 (a port still held makes it ttyUSB1)";

    const int recordsBeforeAgain = rig->Adapter.Stats().Records;
    const GuestReply again = Run("flash replugged /dev/ttyUSB0");
    const FlashRun rerun(again, "replugged");
    EXPECT_EQ(rerun.Exit, 0) << again.Text();
    EXPECT_TRUE(Programmed(rig->Adapter, recordsBeforeAgain));
    Figure("run after the adapter came back: " + Seconds(rerun.Took()) + " in the guest");
}

// The device that never answers, twice: each run fails identification with its message, and
// while it holds the port a second orn7 flash is refused as held, by root (flock) and by a
// user (TIOCEXCL).
TEST_F(GuestTest, ASilentDeviceIsNotFoundAndItsHeldPortIsRefused)
{
    const std::string held = texts::PortErrorText(OpenError{.Kind = OpenFailure::Busy, .Path = "/dev/ttyS4"});
    for (const std::string who : {"root", "tech"}) {
        SCOPED_TRACE("second orn7 flash by " + who);
        const std::string name = "silent-" + who;
        const GuestReply reply = Run("flash " + name + " /dev/ttyS4 'second_flash " + who + " /dev/ttyS4'");
        const FlashRun run(reply, name);
        EXPECT_EQ(run.Exit, 1) << reply.Text();
        EXPECT_TRUE(Contains(run.Stderr, texts::NotDetected)) << reply.Text();
        Figure("silent device on ttyS4, " + who + " tries it meanwhile: " + Seconds(run.Took()) + " in the guest");

        ASSERT_EQ(run.StillRunning, "yes") << "the second run should have tried while the first held the port:\n"
                                           << reply.Text();
        EXPECT_EQ(reply.Value("second-" + who + " exit"), "4") << reply.Text();
        const auto refusal = reply.Values("second-" + who + " stderr");
        EXPECT_TRUE(std::any_of(refusal.begin(), refusal.end(), [&](const std::string& line) { return Contains(line, held); }))
            << reply.Text();
    }
}

}  // namespace
}  // namespace orn7::test
