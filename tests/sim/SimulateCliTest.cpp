// orn7 simulate as scripts call it: the real binary, its link, its image and its options.
#include "Line.h"
#include "Process.h"
#include "firmware/ContainerWriter.h"
#include "firmware/Image.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace orn7::sim {
namespace {

using namespace line;
using namespace std::chrono_literals;
using test::Process;
namespace fs = std::filesystem;

class SimulateCli : public ::testing::Test {
protected:
    // The process id keeps test processes that run at the same time out of each other's directory.
    SimulateCli() : dir_(fs::temp_directory_path() / ("orn7-simulate-" + std::to_string(getpid()))) {}
    void SetUp() override { fs::create_directories(dir_); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Takes the options by value, since the binary and its subcommand are put in front of them.
    static std::unique_ptr<Process> Simulate(std::vector<std::string> options)
    {
        options.insert(options.begin(), {ORN7_BINARY, "simulate"});
        return std::make_unique<Process>(options);
    }

    // The port the command printed on its first line.
    static std::string PortOf(Process& sim)
    {
        // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
        // value. Without a newline, the text so far is returned whole.
        EXPECT_TRUE(sim.WaitForOutput("\n", 10s)) << sim.Err();
        const std::string out = sim.Out();
        return out.substr(0, out.find('\n'));
    }

    // A container of our own of that many records of 256 bytes, written to Path(name).
    std::string OwnContainer(const std::string& name, const std::string& version, std::size_t records) const
    {
        std::vector<std::uint8_t> bytes(records * 256);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
        FirmwareImage image;
        EXPECT_EQ(image.Add(0x0100, bytes), std::nullopt);
        std::vector<std::uint8_t> container;
        EXPECT_FALSE(WriteContainer(image, {version, "1700000000", 7}, container));
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(container.data()), static_cast<std::streamsize>(container.size()));
        return Path(name);
    }

    static Process Flash(std::vector<std::string> options, std::optional<Process::Terminal> terminal = {})
    {
        options.insert(options.begin(), {ORN7_BINARY, "flash"});
        return terminal ? Process(options, *terminal) : Process(options);
    }

    fs::path dir_;
};

TEST_F(SimulateCli, SignalEndsItCleanlyAndTakesItsLinkAway)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // Creating a link fails if the name exists, so the second round also relies on the first
        // having removed its link.
        fs::create_symlink("/dev/pts/orn7-gone", Path("port"));  // a dangling link is replaced
        auto sim = Simulate({"--link", Path("port")});
        const std::string port = PortOf(*sim);
        // rfind from position 0 tests for a prefix.
        EXPECT_EQ(port.rfind("/dev/pts/", 0), 0u) << port;
        EXPECT_EQ(fs::read_symlink(Path("port")).string(), port);
        sim->Signal(signal);
        EXPECT_EQ(sim->Wait(10s), 0) << sim->Err();
        // symlink_status looks at the link itself. A plain exists would follow it and also report
        // false for a leftover link whose port is gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(Path("port"))));
    }
}

// A simulator killed with SIGKILL leaves its link behind, dangling, and the next one often
// gets the same pseudo-terminal: the link is judged before that is opened, and replaced.
TEST_F(SimulateCli, ADanglingLinkToThePseudoTerminalItGetsIsReplaced)
{
    bool reused = false;
    for (int attempt = 0; attempt < 10 && !reused; ++attempt) {
        SCOPED_TRACE(attempt);
        // What a killed simulator leaves: a link to a pseudo-terminal that is gone.
        const int gone = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(gone, 0);
        ASSERT_EQ(grantpt(gone), 0);
        ASSERT_EQ(unlockpt(gone), 0);
        const std::string stale = ptsname(gone);
        fs::remove(Path("port"));
        fs::create_symlink(stale, Path("port"));
        close(gone);

        auto sim = Simulate({"--link", Path("port")});
        ASSERT_TRUE(sim->WaitForOutput("\n", 10s)) << sim->Err();
        if (sim->Out().empty()) {
            // Another program took the number before the simulator looked: the link was in use
            // then, and is refused before any port is made. Refused once the simulator's own
            // port is open (exit status 1), it would be the fault.
            EXPECT_EQ(sim->Wait(10s), 2) << sim->Err();
            EXPECT_NE(sim->Err().find("is a symbolic link in use"), std::string::npos) << sim->Err();
            continue;
        }
        const std::string port = PortOf(*sim);
        reused = port == stale;  // another program may have taken the number meanwhile
        EXPECT_EQ(fs::read_symlink(Path("port")).string(), port) << sim->Err();
        {
            Port line(Path("port"));
            ASSERT_TRUE(line.IsOpen());
            line.Write(StatusQueryFrame);
            EXPECT_EQ(line.ReadUntil(StatusReply(105)), StatusReply(105));
        }
        sim->Signal(SIGTERM);
        EXPECT_EQ(sim->Wait(10s), 0) << sim->Err();
        EXPECT_FALSE(fs::exists(fs::symlink_status(Path("port"))));
    }
    if (!reused)
        GTEST_SKIP() << "no pseudo-terminal number came back to the simulator";
}

TEST_F(SimulateCli, LeavesAnythingButANewOrDanglingLinkAlone)
{
    std::ofstream(Path("file")) << "keep";
    fs::create_directory(Path("dir"));
    // The target exists, so this link is not a dangling one and must be left alone.
    fs::create_symlink("/dev/null", Path("live"));
    for (const char* name : {"file", "dir", "live"}) {
        SCOPED_TRACE(name);
        auto sim = Simulate({"--link", Path(name)});
        EXPECT_EQ(sim->Wait(10s), 2);
        EXPECT_TRUE(sim->Err().starts_with("orn7: --link: " + Path(name))) << sim->Err();
        // The refusal comes before a port is announced, so a script reading standard output gets
        // nothing.
        EXPECT_EQ(sim->Out(), "");
    }
    std::ifstream in(Path("file"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    EXPECT_TRUE(fs::is_directory(Path("dir")));
    EXPECT_EQ(fs::read_symlink(Path("live")), "/dev/null");
}

// A second simulator on the same --link neither takes the first one's link nor removes it.
TEST_F(SimulateCli, ASecondSimulatorLeavesTheFirstOnesLinkAlone)
{
    auto first = Simulate({"--link", Path("port")});
    // Waiting for the port here makes sure the first link is in place before the second simulator
    // starts.
    const std::string port = PortOf(*first);
    auto second = Simulate({"--link", Path("port")});
    EXPECT_EQ(second->Wait(10s), 2);
    EXPECT_EQ(second->Err(), "orn7: --link: " + Path("port") +
                                 " is a symbolic link in use; --link makes a new link or replaces a dangling one only\n"
                                 "See 'orn7 simulate --help' for the usage.\n");
    EXPECT_EQ(fs::read_symlink(Path("port")).string(), port);
    {
        Port line(Path("port"));
        ASSERT_TRUE(line.IsOpen());
        line.Write(StatusQueryFrame);
        // The first device still answers through its link after the second simulator has given up.
        EXPECT_EQ(line.ReadUntil(StatusReply(105)), StatusReply(105));
    }

    // A link that somebody put in its place after it started is not the first one's to remove.
    fs::remove(Path("port"));
    // The new link has the same target as the old one, so the target alone does not tell whose
    // link it is.
    fs::create_symlink(port, Path("port"));
    first->Signal(SIGTERM);
    EXPECT_EQ(first->Wait(10s), 0);
    EXPECT_TRUE(fs::is_symlink(Path("port")));
}

TEST_F(SimulateCli, SaysWhatItAnswersWithAndWhichFaults)
{
    struct Case {
        std::vector<std::string> options;
        std::string says;
    };
    const std::string own = OwnContainer("own.orn", "107 T1", 2);
    const std::string other = OwnContainer("other.orn", "110", 3);
    const Case cases[] = {
        {{}, "answers as ORN-7 v1.05; faults: none"},
        {{"--version", "7", "--version-after", "110"},
         "answers as ORN-7 v0.07, v1.10 once programmed with firmware it does not know; faults: none"},
        {{"--firmware", own, "--firmware", other, "--paced"},
         "answers as ORN-7 v1.05; knows v1.07 (" + own + "), v1.10 (" + other + "); at the line's pace (9600 baud); "
         "faults: none"},
        {{"--drop-ack", "2", "--noise", "3", "--erase-time", "50", "--in-loader"},
         "answers as ORN-7 v1.05; faults: starts in its loader, loses the acknowledgement of record 2 once, "
         "3 noise bytes before each reply, each erase takes 50 ms"},
        {{"--silent", "--never-ack", "4", "--corrupt-reply", "1", "--byte-by-byte", "--hang-up-after", "9"},
         "answers as ORN-7 v1.05; faults: answers nothing, never acknowledges record 4, damages reply 1 once, "
         "sends replies a byte at a time, hangs up after 9 records"},
        {{"--inject", "8:ffFF0006"}, "answers as ORN-7 v1.05; faults: sends FF FF 00 06 before reply 8 once"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        auto sim = Simulate(c.options);
        const std::string port = PortOf(*sim);
        EXPECT_TRUE(sim->WaitForOutput(c.says, 10s)) << sim->Err();
        EXPECT_EQ(sim->Err(), port + ": " + c.says + "\n");
        sim->Signal(SIGINT);
        EXPECT_EQ(sim->Wait(10s), 0);
    }
}

TEST_F(SimulateCli, BadValuesAreUsageErrors)
{
    const std::vector<std::vector<std::string>> cases{
        {"--version", "1000"},   {"--version", "1a"},      {"--version-after", "-1"}, {"--noise", "-1"},
        {"--noise", "1001"},     {"--drop-ack", "0"},      {"--never-ack", "x"},     {"--corrupt-reply", ""},
        {"--erase-time", "-5"},  {"--hang-up-after", "0"}, {"--erase-time"},         {"--bogus"},
        {"unexpected"},          {"--inject", "FFFF"},     {"--inject", "0:FF"},      {"--inject", "1:"},
        {"--inject", "1:FFF"},   {"--inject", "1:GG"},     {"--inject", "1:+F"},      {"--inject", "1: FF"},
        {"--count", "0"},        {"--count", "65"},        {"--count", "2x"},
        {"--units", "0"},        {"--units", "1001"},      {"--units", "2", "--away", "600001"},
        {"--away", "100"},       {"--stay"},               {"--fault-unit", "1"},
        {"--units", "2", "--fault-unit", "3"},
        {"--firmware", ""},        {"--firmware"},           {"--paced=1"},
        // Device 11's link would be device 1's image.
        {"--count", "11", "--link", "orn7-test-1", "--out", "orn7-test-"},
        // So would unit 1's.
        {"--units", "3", "--link", "orn7-test-1", "--out", "orn7-test"},
    };
    for (const auto& options : cases) {
        SCOPED_TRACE(options.front());
        auto sim = Simulate(options);
        EXPECT_EQ(sim->Wait(10s), 2);
        EXPECT_TRUE(sim->Err().starts_with("orn7: ")) << sim->Err();
        EXPECT_TRUE(sim->Err().ends_with("\nSee 'orn7 simulate --help' for the usage.\n")) << sim->Err();
        EXPECT_EQ(sim->Out(), "");
    }
}

// A --firmware container that cannot be used ends the command before any port, as a missing
// or invalid container does everywhere (exit status 3).
TEST_F(SimulateCli, AFirmwareThatCannotBeLoadedIsRefused)
{
    std::ofstream(Path("short.orn")) << "too short";
    const struct {
        std::string File;
        std::string Says;
    } cases[] = {
        {Path("missing.orn"), "orn7: --firmware: no such file " + Path("missing.orn") + "\n"},
        {Path("short.orn"), "orn7: --firmware: The file given is not a valid container (" + Path("short.orn") + "): "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        auto sim = Simulate({"--firmware", c.File, "--link", Path("port")});
        EXPECT_EQ(sim->Wait(10s), 3);
        EXPECT_TRUE(sim->Err().starts_with(c.Says)) << sim->Err();
        EXPECT_EQ(sim->Out(), "");
        EXPECT_FALSE(fs::exists(fs::symlink_status(Path("port"))));
    }
}

// orn7 flash checks what the device reports once programmed. The virtual device reports
// the firmware its memory holds: the built-in container's, and one's own container given
// with --firmware; other firmware comes back as the version the device had, and fails the
// check as it would on a real device.
TEST_F(SimulateCli, Orn7FlashFindsTheFirmwareItSentOnlyWhereTheDeviceKnowsIt)
{
    const std::string own = OwnContainer("own.orn", "107 T1", 3);
    const struct {
        const char* Name;
        std::vector<std::string> Simulate;
        std::vector<std::string> Flash;
        int Exit;
        std::string Says;
    } cases[] = {
        {"the built-in container", {"--version", "104"}, {}, 0, "ORN 7 has been programmed correctly!"},
        {"one's own, known", {"--version", "104", "--firmware", own}, {"--file", own}, 0,
         "ORN 7 has been programmed correctly!"},
        {"one's own, unknown", {"--version", "104"}, {"--file", own}, 1,
         "orn7: The device did not come back as the firmware just sent: it reports v1.04"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> options = c.Simulate;
        options.insert(options.end(), {"--link", Path("port")});
        auto sim = Simulate(options);
        PortOf(*sim);
        std::vector<std::string> flash{"--port", Path("port"), "--yes"};
        flash.insert(flash.end(), c.Flash.begin(), c.Flash.end());
        Process run = Flash(flash);
        EXPECT_EQ(run.Wait(120s), c.Exit) << run.Err();
        EXPECT_NE(run.Err().find(c.Says), std::string::npos) << run.Err();
        sim->Signal(SIGTERM);
        EXPECT_EQ(sim->Wait(10s), 0);
    }
}

// At the line's pace a run takes its time, as on a bench: on a terminal, orn7 flash's time
// left counts down while the records go.
TEST_F(SimulateCli, OnAPacedLineTheTimeLeftCountsDown)
{
    const std::string file = OwnContainer("paced.orn", "105 T1", 30);  // about 8.5 s of records
    auto sim = Simulate({"--paced", "--link", Path("port")});
    PortOf(*sim);
    Process run = Flash({"--port", Path("port"), "--file", file, "--yes"}, Process::Terminal{100});
    ASSERT_TRUE(run.WaitForOutput("Press Enter", 30s)) << run.Out();
    ASSERT_TRUE(run.Type("\n"));  // the switches are set
    EXPECT_TRUE(run.WaitForOutput("left 0:05", 120s)) << run.Out();
    EXPECT_TRUE(run.WaitForOutput("left 0:02", 120s)) << run.Out();
    EXPECT_EQ(run.Wait(120s), 0) << run.Out();
    sim->Signal(SIGTERM);
    EXPECT_EQ(sim->Wait(10s), 0);
}

TEST_F(SimulateCli, OptionsReachTheDeviceAndTheImageIsWrittenOnFinish)
{
    // --out through a symbolic link: the file it names is replaced, the link stays.
    std::ofstream(Path("memory.bin")) << "old";
    // The target is relative, so it is resolved against the directory of the link, not the working
    // directory of the simulator.
    fs::create_symlink("memory.bin", Path("image"));
    auto sim = Simulate({"--version", "105", "--version-after", "110", "--drop-ack", "1", "--link", Path("port"),
                         "--out", Path("image")});
    // Called for its wait alone; the port is opened through the link.
    PortOf(*sim);
    Port port(Path("port"));
    ASSERT_TRUE(port.IsOpen());
    port.Write(StatusQueryFrame);
    port.ReadUntil(StatusReply(105));

    // Enters the loader, erases both parts and sends the start request; without these a record is
    // neither written nor acknowledged.
    port.ReadyForRecords();
    const Request first = Record(0x3001, 0x4000, {0xA1, 0xA2});
    port.Write(first.Frame);
    // The device answers in order, so a missing acknowledgement ahead of the probe's answer shows
    // that it was dropped, with no timeout to sit through.
    EXPECT_FALSE(Contains(port.AnswersBeforeProbe(), first.Answer)) << "--drop-ack counts records from 1";
    // The same frame sent again gets its acknowledgement, as the drop happens once.
    EXPECT_EQ(port.Ask(first), first.Answer);
    port.Ask(Command(0x0A0A, EndOfData, EndOfData));
    // Ask returns when the answer has arrived, so the image can be read straight after it.
    port.Ask(Command(FinishKeyValue, {0x10}, {0x10}));

    // The image is in place before the answer to the finish request leaves.
    std::ifstream in(Path("memory.bin"), std::ios::binary);
    const std::vector<std::uint8_t> memory{std::istreambuf_iterator<char>(in), {}};
    // The image is the full 64 KB whatever was programmed. ASSERT stops here on a short file,
    // before the indexing below.
    ASSERT_EQ(memory.size(), 65536u);
    EXPECT_EQ(memory[0x4000], 0xA1);
    EXPECT_EQ(memory[0x4001], 0xA2);
    // The byte after the record still has its erased value.
    EXPECT_EQ(memory[0x4002], 0xFF);
    EXPECT_EQ(fs::read_symlink(Path("image")), "memory.bin");

    port.Write(StatusQueryFrame);
    // The version given with --version-after is reported once the run is finished.
    EXPECT_EQ(port.ReadUntil(StatusReply(110)), StatusReply(110));
    sim->Signal(SIGTERM);
    EXPECT_EQ(sim->Wait(10s), 0);
}

// A program that sets the port otherwise than the device's 9600 8N1 gets no answer, and
// the simulator says once what is wrong, naming the port.
TEST_F(SimulateCli, ALineSetOtherwiseIsToldOnce)
{
    auto sim = Simulate({"--link", Path("port")});
    const std::string path = PortOf(*sim);
    Port port(Path("port"));
    ASSERT_TRUE(port.IsOpen());
    // Changes the speed alone, so the message can name just that.
    port.Set([](termios& t) { cfsetspeed(&t, B19200); });
    for (int request = 0; request < 3; ++request)
        port.Write(StatusQueryFrame);
    // Names the port itself, although the program opened it through the link.
    const std::string told = path + ": the line runs at 19200 baud; the device at 9600: the device hears garbage and "
                                    "answers nothing\n";
    // The speed must not be set back before this message, or the simulator might find the line
    // right again when it looks at the requests.
    ASSERT_TRUE(sim->WaitForOutput(told, 10s)) << sim->Err();
    port.Set([](termios& t) { cfsetspeed(&t, B9600); });
    port.Write(StatusQueryFrame);
    EXPECT_EQ(port.ReadUntil(StatusReply(105)), StatusReply(105));
    sim->Signal(SIGTERM);
    EXPECT_EQ(sim->Wait(10s), 0);
    // Taken after the process has ended, so nothing can be added to it. First and last occurrence
    // at the same place means the message was given once.
    const std::string err = sim->Err();
    EXPECT_EQ(err.find(told), err.rfind(told)) << err;
}

// --count: each device answers on its own port, behind its own link, and programs its own
// memory into its own image.
TEST_F(SimulateCli, CountStartsDevicesWithTheirOwnPortsLinksAndImages)
{
    auto sim = Simulate({"--count", "2", "--link", Path("port"), "--out", Path("image")});
    // PortOf would return after the first device's line, so the wait is for the second device's
    // link.
    ASSERT_TRUE(sim->WaitForOutput("(" + Path("port2") + ")", 10s)) << sim->Err();
    const std::string out = sim->Out();
    const std::string first = out.substr(0, out.find('\n'));
    EXPECT_EQ(fs::read_symlink(Path("port1")).string(), first);
    // Cuts out the second line. With "/dev/pts/3" first, its size is 10, so the second line starts
    // at 11; if its newline is at 21, the length is 21 - 10 - 1 = 10.
    EXPECT_EQ(out.substr(first.size() + 1, out.find('\n', first.size() + 1) - first.size() - 1),
              fs::read_symlink(Path("port2")).string());
    EXPECT_NE(fs::read_symlink(Path("port1")), fs::read_symlink(Path("port2")));

    // The two are programmed one within the other, each with a byte of its own.
    Port one(Path("port1"));
    Port two(Path("port2"));
    ASSERT_TRUE(one.IsOpen());
    ASSERT_TRUE(two.IsOpen());
    one.ReadyForRecords();
    two.ReadyForRecords();
    // Both devices get the same key and address and differ in the data byte, so memory shared
    // between them would show in the images.
    EXPECT_EQ(one.Ask(Record(0x3001, 0x4000, {0x11})), Record(0x3001, 0x4000, {0x11}).Answer);
    EXPECT_EQ(two.Ask(Record(0x3001, 0x4000, {0x22})), Record(0x3001, 0x4000, {0x22}).Answer);
    // Finished in the reverse order, so an image's number has to follow the device and not who
    // finishes first.
    for (Port* port : {&two, &one}) {
        port->Ask(Command(0x0A0A, EndOfData, EndOfData));
        port->Ask(Command(FinishKeyValue, {0x10}, {0x10}));
    }
    for (const auto& [image, byte] : {std::pair{"image1", 0x11}, std::pair{"image2", 0x22}}) {
        SCOPED_TRACE(image);
        std::ifstream in(Path(image), std::ios::binary);
        const std::vector<std::uint8_t> memory{std::istreambuf_iterator<char>(in), {}};
        ASSERT_EQ(memory.size(), 65536u);
        EXPECT_EQ(memory[0x4000], byte);
    }
    // With --count the bare name is just a stem; no file is written under it.
    EXPECT_FALSE(fs::exists(Path("image")));
    sim->Signal(SIGTERM);
    EXPECT_EQ(sim->Wait(10s), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(Path("port1"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Path("port2"))));
}

// Drives a unit through the port behind link: identified, cleared, one record with byte at
// 4000h, finished and asked who it is once more (the check after which a programmed unit
// is taken off), unless it hangs up first (then true).
bool ProgramUnit(const std::string& link, std::uint8_t byte)
{
    // Closed when the function returns, so the caller waits for the unit to be taken off with the
    // port already let go.
    Port port(link);
    EXPECT_TRUE(port.IsOpen());
    port.Write(StatusQueryFrame);
    EXPECT_EQ(port.ReadUntil(StatusReply(105)), StatusReply(105));
    port.ReadyForRecords();
    const Request record = Record(0x3001, 0x4000, {byte});
    EXPECT_EQ(port.Ask(record), record.Answer);
    const Request end = Command(0x0A0A, EndOfData, EndOfData);
    // Written without Ask, because Ask would record a test failure if the unit hangs up instead of
    // answering.
    port.Write(end.Frame);
    // poll reports a hang-up even though just input was asked for. It consumes nothing, so an
    // answer that has arrived is still there for ReadUntil.
    if (port.WaitForEvents() & POLLHUP)
        return true;
    port.ReadUntil(end.Answer);
    port.Ask(Command(FinishKeyValue, {0x10}, {0x10}));
    port.Write(StatusQueryFrame);
    // Still 105 after the run, as the callers give no --version-after.
    EXPECT_EQ(port.ReadUntil(StatusReply(105)), StatusReply(105));
    return false;
}

// Picks one device's messages out of output where several devices' lines may be mixed, in order
// and with their newlines. For the text "a1\nb\na2\n" and the start "a" it gives "a1\na2\n".
std::string LinesStartingWith(const std::string& text, const std::string& start)
{
    std::string lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        // The length takes in the newline: a line starting at 3 whose newline is at 5 gives 3
        // characters.
        const std::string line = text.substr(at, end - at + 1);
        if (line.starts_with(start))
            lines += line;
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// --units: a line of units on each port, one after another; each programmed unit's memory in
// an image of its own, and each unit's coming and going on standard error.
TEST_F(SimulateCli, ALineOfUnitsWritesAnImageForEachUnit)
{
    // Options that set the number of devices, with the part they add to the names.
    struct Case {
        std::vector<std::string> count;
        std::string device;  // the one programmed: its link's and its images' names
    };
    // Without --count the names are port and img-1; for device 2 of two they are port2 and img2-1.
    const Case cases[] = {{{}, ""}, {{"--count", "2"}, "2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        std::vector<std::string> options{"--units", "2", "--away", "0", "--link", Path("port"), "--out", Path("img")};
        options.insert(options.end(), c.count.begin(), c.count.end());
        auto sim = Simulate(options);
        const std::string link = Path("port" + c.device);
        // The link may be read once the first unit is announced on it.
        ASSERT_TRUE(sim->WaitForOutput("(" + link + "): unit 1 of 2 plugged in", 10s)) << sim->Err();
        const std::string port = fs::read_symlink(link).string();
        for (int unit = 1; unit <= 2; ++unit) {
            SCOPED_TRACE(unit);
            // Writes 0x11 for unit 1 and 0x22 for unit 2, so that their images can be told apart.
            EXPECT_FALSE(ProgramUnit(link, static_cast<std::uint8_t>(0x11 * unit)));
            ASSERT_TRUE(sim->WaitForOutput(port + ": unit " + std::to_string(unit) + " of 2 taken off", 10s))
                << sim->Err();
            // Unit 2 must be on the port before the next round writes, since a request sent while
            // no unit is there reaches nobody.
            if (unit == 1) {
                ASSERT_TRUE(sim->WaitForOutput(port + " (" + link + "): unit 2 of 2 plugged in", 10s)) << sim->Err();
            }
        }
        const std::string image = Path("img" + c.device + "-");
        // The device's full record in its exact order: plugged in, programmed, taken off, for both
        // units. The filter drops the lines of the other device in the second case.
        EXPECT_EQ(LinesStartingWith(sim->Err(), port),
                  port + " (" + link + "): unit 1 of 2 plugged in: answers as ORN-7 v1.05; faults: none\n" +
                      port + ": unit 1 of 2 programmed; memory written to " + image + "1\n" +
                      port + ": unit 1 of 2 taken off; the next one comes in 0 ms\n" +
                      port + " (" + link + "): unit 2 of 2 plugged in: answers as ORN-7 v1.05; faults: none\n" +
                      port + ": unit 2 of 2 programmed; memory written to " + image + "2\n" +
                      port + ": unit 2 of 2 taken off; no more units come\n");
        for (int unit = 1; unit <= 2; ++unit) {
            std::ifstream in(image + std::to_string(unit), std::ios::binary);
            const std::vector<std::uint8_t> memory{std::istreambuf_iterator<char>(in), {}};
            ASSERT_EQ(memory.size(), 65536u);
            // Holds if the units have separate memories and each image was taken from its own
            // unit.
            EXPECT_EQ(memory[0x4000], 0x11 * unit);
            EXPECT_EQ(memory[0x4001], 0xFF);
        }
        EXPECT_FALSE(fs::exists(Path("img1-1"))) << "device 1 was not programmed";
        const std::string out = sim->Out();
        // One line for each device, although two units came on each port.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.count.empty() ? 1 : 2)
            << "standard output is the ports alone: " << out;
        sim->Signal(SIGTERM);
        EXPECT_EQ(sim->Wait(10s), 0);
    }
}

// A faulty unit that hangs up takes its port with it: the next unit, healthy, comes on a new
// port, and the link follows it (and goes at the end like the first one).
TEST_F(SimulateCli, TheLinkFollowsTheNextUnitToItsNewPort)
{
    // The hang-up is tied to unit 1 by --fault-unit, so unit 2 can complete the same run.
    auto sim = Simulate({"--units", "2", "--away", "0", "--fault-unit", "1", "--hang-up-after", "1", "--link",
                         Path("port")});
    ASSERT_TRUE(sim->WaitForOutput("unit 1 of 2 plugged in: answers as ORN-7 v1.05; faults: hangs up after 1 records",
                                   10s))
        << sim->Err();
    // Read before the run, while the link still points to the first unit's port.
    const std::string first = fs::read_symlink(Path("port")).string();
    // True means that the unit hung up: its one record was acknowledged, but the end-of-data
    // request was not answered.
    EXPECT_TRUE(ProgramUnit(Path("port"), 0x11));
    // The link is read again after this message, when it already leads to the new port.
    ASSERT_TRUE(sim->WaitForOutput("unit 2 of 2 plugged in", 10s)) << sim->Err();
    const std::string second = fs::read_symlink(Path("port")).string();
    // Searched as one string, so the two messages must follow each other directly, the first with
    // the old port and the second with the new one.
    EXPECT_NE(sim->Err().find(first + ": unit 1 of 2 taken off with its port; the next one comes in 0 ms on a new "
                                      "port\n" +
                              second + " (" + Path("port") + "): unit 2 of 2 plugged in: answers as ORN-7 v1.05; "
                                                             "faults: none\n"),
              std::string::npos)
        << sim->Err();
    EXPECT_FALSE(ProgramUnit(Path("port"), 0x22));
    sim->Signal(SIGTERM);
    EXPECT_EQ(sim->Wait(10s), 0);
    // The link was moved during the run and must still be removed at the end.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Path("port"))));
}

}  // namespace
}  // namespace orn7::sim
