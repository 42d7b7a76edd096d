// The virtual ORN-7 driven through its pseudo-terminal with plain POSIX calls.
#include "Line.h"
#include "firmware/ContainerWriter.h"
#include "firmware/Image.h"
#include "sim/Simulator.h"

#include <gtest/gtest.h>

#include <termios.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

namespace orn7::sim {
namespace {

using namespace line;
using namespace std::chrono_literals;

// Waits until seen() holds; the guard is only against a hang.
bool WaitFor(const std::function<bool()>& seen)
{
    const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(GuardMs);
    while (!seen()) {
        if (std::chrono::steady_clock::now() > guard)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class SimulatorTest : public ::testing::Test {
protected:
    void Start(SimOptions options = {})
    {
        sim_ = std::make_unique<Simulator>(options);
        {
            const std::lock_guard lock(toldLock_);
            told_.clear();
        }
        sim_->OnUnit([this](const UnitEvent& event) {
            static const char* const changes[] = {"plugged in", "taken off", "found no port"};
            Note(event.Unit, changes[static_cast<int>(event.What)] + std::string(event.WithPort ? " with its port" : ""));
        });
        sim_->OnFinish([this](int unit, const Memory&) { Note(unit, "finished"); });
        ASSERT_EQ(sim_->Start(), std::nullopt);
        port_ = std::make_unique<Port>(sim_->PortPath());
        ASSERT_TRUE(port_->IsOpen()) << sim_->PortPath();
    }

    // What the simulator told of its units, in order.
    std::vector<std::string> Told()
    {
        const std::lock_guard lock(toldLock_);
        return told_;
    }

    // The line's unit is on the port, and the program's port is open again.
    void PluggedIn(std::size_t unit)
    {
        ASSERT_TRUE(WaitFor([&] {
            const SimStats stats = sim_->Stats();
            return stats.Units.size() == unit && stats.Units.back().Present;
        }));
        port_ = std::make_unique<Port>(sim_->PortPath());
        ASSERT_TRUE(port_->IsOpen());
    }

    // The program lets go of the port, and the simulator has seen it.
    void Release()
    {
        const int releases = sim_->Stats().Releases;
        port_.reset();
        ASSERT_TRUE(WaitFor([&] { return sim_->Stats().Releases > releases; }));
    }

    // While no unit is on the port, a request reaches nobody: nothing answers it.
    void NobodyAnswers()
    {
        port_ = std::make_unique<Port>(sim_->PortPath());
        const std::uint64_t vacant = sim_->Stats().Vacant;
        port_->Write(StatusQueryFrame);
        ASSERT_TRUE(WaitFor([&] { return sim_->Stats().Vacant == vacant + StatusQueryFrame.size(); }));
        EXPECT_TRUE(port_->Idle());
    }

    std::mutex toldLock_;
    std::vector<std::string> told_;  // guarded by toldLock_
    std::unique_ptr<Simulator> sim_;
    std::unique_ptr<Port> port_;

private:
    void Note(int unit, const std::string& what)
    {
        const std::lock_guard lock(toldLock_);
        told_.push_back("unit " + std::to_string(unit) + " " + what);
    }
};

TEST_F(SimulatorTest, StatusQueryIsAnsweredWithTheVersionDigits)
{
    for (const int version : {105, 110, 200, 999}) {
        SCOPED_TRACE(version);
        SimOptions options;
        options.Version = version;
        Start(options);
        port_->Write(StatusQueryFrame);
        EXPECT_EQ(port_->ReadUntil(StatusReply(version)), StatusReply(version));
    }
}

TEST_F(SimulatorTest, IdentifyReachesOnlyTheSideThatRuns)
{
    // The program's identify request is a status query and a handshake in one write.
    const Request handshake = Command(0x4321, Handshake, HandshakeReply);
    const Bytes identify = Join(StatusQueryFrame, handshake.Frame);

    Start();
    port_->Write(identify);
    EXPECT_EQ(port_->ReadUntil(StatusReply(105)), StatusReply(105));
    port_->Write(StatusQueryFrame);
    EXPECT_EQ(port_->ReadUntil(StatusReply(105)), StatusReply(105)) << "the application answered a command frame";

    SimOptions inLoader;
    inLoader.StartInLoader = true;
    Start(inLoader);
    port_->Write(identify);
    EXPECT_EQ(port_->ReadUntil(handshake.Answer), handshake.Answer) << "the loader answered a status query";
}

TEST_F(SimulatorTest, WholeRunWritesMemoryAndRestartsWithTheNewVersion)
{
    SimOptions options;
    options.Version = 105;
    options.VersionAfter = 110;
    Start(options);
    std::promise<Memory> finished;
    sim_->OnFinish([&finished](int, const Memory& memory) { finished.set_value(memory); });

    port_->Write(StatusQueryFrame);
    port_->ReadUntil(StatusReply(105));
    port_->ReadyForRecords();
    const Bytes low{0x01, 0x02, 0x03, 0xFF, 0xEE, 0x00};
    const Bytes high(256, 0x5A);  // a count byte of 0: 256 bytes
    EXPECT_EQ(port_->Ask(Record(0x3001, 0x1234, low)), Record(0x3001, 0x1234, low).Answer);
    port_->Ask(Record(0x3002, 0x9000, high));

    Memory memory = sim_->MemorySnapshot();
    EXPECT_TRUE(std::equal(low.begin(), low.end(), memory.begin() + 0x1234));
    EXPECT_TRUE(std::equal(high.begin(), high.end(), memory.begin() + 0x9000));
    EXPECT_EQ(memory[0x1233], 0xFF);
    EXPECT_EQ(memory[0x9100], 0xFF);

    port_->Ask(Command(0x0A0A, EndOfData, EndOfData));
    port_->Ask(Command(FinishKeyValue, {0x10}, {0x10}));
    EXPECT_EQ(finished.get_future().get(), memory);

    port_->Write(StatusQueryFrame);
    EXPECT_EQ(port_->ReadUntil(StatusReply(110)), StatusReply(110));
    EXPECT_EQ(sim_->ReportedVersion(), 110);
    const SimStats stats = sim_->Stats();
    EXPECT_TRUE(stats.Finished);
    EXPECT_EQ(stats.Records, 2);
    EXPECT_EQ(stats.Frames, 11);
    EXPECT_EQ(stats.Turnarounds.size(), 2u);  // each ack was followed by a frame
    EXPECT_GT(stats.BytesIn, 0u);
    EXPECT_GT(stats.BytesOut, 0u);
}

TEST_F(SimulatorTest, EachEraseClearsItsOwnHalf)
{
    Start();
    port_->ReadyForRecords();
    port_->Ask(Record(0x3001, 0x0100, {0x11}));
    port_->Ask(Record(0x3002, 0x8100, {0x22}));
    port_->Ask(Erase(0x4444, 1));
    Memory memory = sim_->MemorySnapshot();
    EXPECT_EQ(memory[0x0100], 0xFF);
    EXPECT_EQ(memory[0x8100], 0x22);
    port_->Ask(Erase(0x5555, 2));
    EXPECT_EQ(sim_->MemorySnapshot()[0x8100], 0xFF);
}

TEST_F(SimulatorTest, RecordsTheLoaderIsNotReadyForAreNeitherWrittenNorAcknowledged)
{
    struct Case {
        const char* name;
        std::vector<Request> before;
        std::uint8_t checksumError;
    };
    const Request start = Command(0x1111, {0x12}, {0x12});
    const std::vector<Case> cases{
        {"bad checksum", {Erase(0x2468, 1), Erase(0x0246, 2), start}, 1},
        {"no erase", {start}, 0},
        {"only part 1 erased", {Erase(0x2468, 1), start}, 0},
        {"no start request", {Erase(0x2468, 1), Erase(0x0246, 2)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        port_->IntoLoader();
        for (const Request& r : c.before)
            port_->Ask(r);
        const Request record = Record(0x3001, 0x0200, {0x42}, c.checksumError);
        port_->Write(record.Frame);
        EXPECT_FALSE(Contains(port_->AnswersBeforeProbe(), record.Answer));
        EXPECT_EQ(sim_->MemorySnapshot()[0x0200], 0xFF);
        EXPECT_EQ(sim_->Stats().Records, 0);
    }
}

TEST_F(SimulatorTest, HandshakeReturnsTheLoaderToIdle)
{
    Start();
    port_->ReadyForRecords();
    port_->Ask(Command(0x7777, Handshake, HandshakeReply));
    const Request record = Record(0x3001, 0x0300, {0x42});
    port_->Write(record.Frame);
    EXPECT_FALSE(Contains(port_->AnswersBeforeProbe(), record.Answer));
}

TEST_F(SimulatorTest, DroppedAcknowledgementIsGivenToTheResend)
{
    SimOptions options;
    options.DropRecordReply = 0;
    Start(options);
    port_->ReadyForRecords();
    const Request first = Record(0x3001, 0x0400, {0x01, 0x02});
    port_->Write(first.Frame);
    EXPECT_FALSE(Contains(port_->AnswersBeforeProbe(), first.Answer));
    EXPECT_EQ(sim_->MemorySnapshot()[0x0400], 0x01) << "the record is written; only its answer is lost";

    EXPECT_EQ(port_->Ask(first), first.Answer);
    EXPECT_EQ(port_->Ask(Record(0x3002, 0x0402, {0x03})), Record(0x3002, 0x0402, {0x03}).Answer);
    EXPECT_EQ(sim_->Stats().Records, 2) << "the resend is the same record, not a new one";
}

TEST_F(SimulatorTest, RecordNeverAcknowledgedStaysUnanswered)
{
    SimOptions options;
    options.NeverAckRecord = 1;
    Start(options);
    port_->ReadyForRecords();
    port_->Ask(Record(0x3001, 0x0500, {0x01}));
    const Request second = Record(0x3002, 0x0501, {0x02});
    port_->Write(second.Frame);
    port_->Write(second.Frame);
    EXPECT_FALSE(Contains(port_->AnswersBeforeProbe(), second.Answer));
    EXPECT_EQ(sim_->Stats().Records, 1);
}

TEST_F(SimulatorTest, CutFramesAndGarbageDoNotWedgeTheLoader)
{
    Start();
    port_->ReadyForRecords();
    // The first part of a record, then the program's resend of the whole record.
    const Request record = Record(0x3001, 0x0600, Bytes(200, 0x33));
    port_->Write(Bytes(record.Frame.begin(), record.Frame.begin() + 40));
    EXPECT_EQ(port_->Ask(record), record.Answer);
    EXPECT_EQ(sim_->MemorySnapshot()[0x06C7], 0x33);

    // The first part of a record, then a short request that does not fill its length.
    port_->Write(Bytes(record.Frame.begin(), record.Frame.begin() + 40));
    const Request handshake = Command(0x2222, Handshake, HandshakeReply);
    EXPECT_EQ(port_->Ask(handshake), handshake.Answer);

    // Stray bytes and broken frame starts ahead of a request.
    port_->Write({0x00, 0xEE, 0x13, 0xFF, 0x01, 0xEE, 0xEE, 0x01, 0xFF, 0xFF, 0x00});
    EXPECT_EQ(port_->Ask(Command(0x2223, Handshake, HandshakeReply)), Command(0x2223, Handshake, HandshakeReply).Answer);
}

TEST_F(SimulatorTest, CorruptedReplyIsDamagedOnce)
{
    SimOptions options;
    options.CorruptReply = 0;
    Start(options);
    port_->Write(StatusQueryFrame);
    port_->Write(StatusQueryFrame);
    const Bytes both = port_->ReadUntil(StatusReply(105));
    ASSERT_EQ(both.size(), 20u);
    const Bytes first(both.begin(), both.begin() + 10);
    EXPECT_NE(first, StatusReply(105));
    EXPECT_TRUE(std::equal(first.begin(), first.end() - 1, StatusReply(105).begin())) << "only the checksum differs";
}

TEST_F(SimulatorTest, RepliesInPiecesAndAfterNoiseArriveWhole)
{
    struct Case {
        bool byteByByte;
        int noise;
    };
    for (const Case c : {Case{true, 0}, Case{false, 7}, Case{true, 3}}) {
        SCOPED_TRACE(testing::Message() << "byte by byte " << c.byteByByte << ", noise " << c.noise);
        SimOptions options;
        options.ByteByByte = c.byteByByte;
        options.NoiseBytes = c.noise;
        Start(options);
        port_->Write(StatusQueryFrame);
        const Bytes status = port_->ReadUntil(StatusReply(105));
        ASSERT_EQ(status.size(), 10u + static_cast<std::size_t>(c.noise));
        EXPECT_TRUE(std::none_of(status.begin(), status.begin() + c.noise,
                                 [](std::uint8_t b) { return b == 0xFF || b == 0xEE; }));
        port_->Write(EnterLoaderFrame);
        const Request handshake = Command(0x1357, Handshake, HandshakeReply);
        EXPECT_EQ(port_->Ask(handshake).size(), handshake.Answer.size() + static_cast<std::size_t>(c.noise));
    }
}

TEST_F(SimulatorTest, SlowEraseAnswersInOrder)
{
    SimOptions options;
    options.EraseTime = 30ms;
    Start(options);
    port_->IntoLoader();
    const Request erase = Erase(0x2468, 1);
    port_->Write(erase.Frame);
    const Bytes answers = port_->AnswersBeforeProbe();
    EXPECT_TRUE(Contains(answers, erase.Answer)) << "the erase answer comes before the next one";
}

TEST_F(SimulatorTest, HangUpIsSeenAsPollHup)
{
    SimOptions options;
    options.HangUpAfterRecords = 1;
    Start(options);
    port_->ReadyForRecords();
    EXPECT_EQ(port_->Ask(Record(0x3001, 0x0700, {0x01})), Record(0x3001, 0x0700, {0x01}).Answer);
    port_->Write(Record(0x3002, 0x0701, {0x02}).Frame);  // the cable goes while this one travels
    EXPECT_TRUE(port_->WaitForEvents() & POLLHUP);
    EXPECT_EQ(sim_->Stats().Records, 1);

    Start();
    sim_->HangUp();
    EXPECT_TRUE(port_->WaitForEvents() & POLLHUP);
}

TEST_F(SimulatorTest, SilentDeviceAnswersNothing)
{
    SimOptions options;
    options.Silent = true;
    Start(options);
    port_->Write(StatusQueryFrame);
    port_->Write(EnterLoaderFrame);
    port_->Write(Command(0x1357, Handshake, HandshakeReply).Frame);
    // A frame is answered in the same pass that reads it, so once all three are counted any
    // answer would already be on the line.
    EXPECT_TRUE(WaitFor([&] { return sim_->Stats().Frames == 3; }));
    EXPECT_TRUE(port_->Idle());
    EXPECT_EQ(sim_->Stats().BytesOut, 0u);
}

// The device runs at 9600 8N1 without flow control: over a line set otherwise it hears
// garbage and answers nothing, and it tells what is wrong once, not for every byte. Set
// right again, the line carries the next request.
TEST_F(SimulatorTest, ALineSetOtherwiseIsNotHeard)
{
    const struct {
        const char* Fault;
        std::function<void(termios&)> Spoil;
    } cases[] = {
        {"the line runs at 19200 baud; the device at 9600", [](termios& t) { cfsetspeed(&t, B19200); }},
        {"the line has 2 stop bits; the device 1", [](termios& t) { t.c_cflag |= CSTOPB; }},
        {"the line has RTS/CTS flow control; the device none", [](termios& t) { t.c_cflag |= CRTSCTS; }},
        {"the line has XON/XOFF flow control; the device none", [](termios& t) { t.c_iflag |= IXON; }},
        {"the line has XON/XOFF flow control; the device none", [](termios& t) { t.c_iflag |= IXOFF; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Fault);
        Start();
        std::mutex lock;
        std::vector<std::string> told;
        sim_->OnLineFault([&](const std::string& fault) {
            std::lock_guard guard(lock);
            told.push_back(fault);
        });
        port_->Set(c.Spoil);
        for (int request = 0; request < 3; ++request)
            port_->Write(StatusQueryFrame);
        EXPECT_TRUE(WaitFor([&] { return sim_->Stats().Unheard == 3 * StatusQueryFrame.size(); }));
        EXPECT_EQ(sim_->Stats().Frames, 0);
        EXPECT_TRUE(port_->Idle());
        {
            std::lock_guard held(lock);
            EXPECT_EQ(told, std::vector<std::string>{c.Fault});
        }
        port_->Set([](termios& t) {
            cfmakeraw(&t);
            cfsetspeed(&t, B9600);
            t.c_cflag &= ~(CSTOPB | CRTSCTS);
            t.c_iflag &= ~IXOFF;  // which cfmakeraw leaves as it was
        });
        port_->Write(StatusQueryFrame);
        EXPECT_EQ(port_->ReadUntil(StatusReply(105)), StatusReply(105));
    }
}

TEST_F(SimulatorTest, PortCanBeClosedAndOpenedAgain)
{
    Start();
    port_.reset();
    port_ = std::make_unique<Port>(sim_->PortPath());
    ASSERT_TRUE(port_->IsOpen());
    port_->Write(StatusQueryFrame);
    EXPECT_EQ(port_->ReadUntil(StatusReply(105)), StatusReply(105));
}

// A production line: three units one after another on the port, the second one faulty (in its
// loader, and never acknowledging record 2). Each unit is a fresh device; one that was only
// asked who it is stays when the program lets go of the port, one whose run failed is taken
// off then, one that was programmed once the program has asked it who it is again (the check
// after the run, on a port opened anew); no unit answers while none is on the port, nor after
// the last.
TEST_F(SimulatorTest, ALineOfUnitsComesOneUnitAfterAnother)
{
    SimOptions options;
    options.VersionAfter = 110;
    options.Units = 3;
    options.Away = std::chrono::hours(1);  // the test plugs the next unit in itself
    options.FaultUnit = 2;
    options.StartInLoader = true;
    options.NeverAckRecord = 1;
    Start(options);
    Memory fresh;
    fresh.fill(0xFF);
    const Request handshake = Command(0x4321, Handshake, HandshakeReply);
    for (int unit = 1; unit <= 3; ++unit) {
        SCOPED_TRACE(unit);
        const bool faulty = unit == 2;
        EXPECT_EQ(sim_->MemorySnapshot(unit), fresh);

        // Identified, then let go of, as a station's probe or a declined run does.
        port_->Write(Join(StatusQueryFrame, handshake.Frame));
        port_->ReadUntil(faulty ? handshake.Answer : StatusReply(105));
        Release();
        port_ = std::make_unique<Port>(sim_->PortPath());
        ASSERT_EQ(sim_->Stats().Units.size(), static_cast<std::size_t>(unit));
        EXPECT_TRUE(sim_->Stats().Units.back().Present);
        EXPECT_FALSE(sim_->Stats().Units.back().RunBegan);

        const auto byte = static_cast<std::uint8_t>(0x11 * unit);
        port_->ReadyForRecords();
        EXPECT_EQ(port_->Ask(Record(0x3001, 0x4000, {byte})), Record(0x3001, 0x4000, {byte}).Answer);
        const Request second = Record(0x3002, 0x4001, {byte});
        port_->Write(second.Frame);
        EXPECT_EQ(Contains(port_->AnswersBeforeProbe(), second.Answer), !faulty);
        if (!faulty) {
            port_->Ask(Command(0x0A0A, EndOfData, EndOfData));
            port_->Ask(Command(FinishKeyValue, {0x10}, {0x10}));
            Release();
            port_ = std::make_unique<Port>(sim_->PortPath());
            EXPECT_TRUE(sim_->Stats().Units.back().Present) << "taken off before its check";
            port_->Write(StatusQueryFrame);
            EXPECT_EQ(port_->ReadUntil(StatusReply(110)), StatusReply(110));
        }
        const Memory memory = sim_->MemorySnapshot(unit);
        EXPECT_EQ(memory[0x4000], byte);
        EXPECT_EQ(memory[0x4001], faulty ? 0xFF : byte);

        // Let go of and opened again at once, as by a station that probes right after its run.
        port_.reset();
        port_ = std::make_unique<Port>(sim_->PortPath());
        ASSERT_TRUE(WaitFor([&] { return !sim_->Stats().Units.back().Present; }));
        NobodyAnswers();
        port_.reset();
        sim_->PlugIn();
        if (unit < 3)
            PluggedIn(static_cast<std::size_t>(unit) + 1);
    }
    NobodyAnswers();

    const std::vector<std::string> told{"unit 1 plugged in", "unit 1 finished",   "unit 1 taken off",
                                        "unit 2 plugged in", "unit 2 taken off",  "unit 3 plugged in",
                                        "unit 3 finished",   "unit 3 taken off"};
    EXPECT_EQ(Told(), told);
    const SimStats stats = sim_->Stats();
    ASSERT_EQ(stats.Units.size(), 3u);
    for (int unit = 1; unit <= 3; ++unit) {
        SCOPED_TRACE(unit);
        const UnitStats& u = stats.Units[static_cast<std::size_t>(unit - 1)];
        EXPECT_EQ(u.Finishes, unit == 2 ? 0 : 1);
        EXPECT_EQ(u.Records, unit == 2 ? 1 : 2);
        EXPECT_TRUE(u.RunBegan);
        EXPECT_FALSE(u.Present);
    }
}

// A unit that stays after its run is still there, programmed, for a program that comes back
// to it: programmed again, it counts a second finish.
TEST_F(SimulatorTest, AUnitThatStaysCountsEachTimeItIsProgrammed)
{
    SimOptions options;
    options.VersionAfter = 110;
    options.Units = 2;
    options.Stay = true;
    Start(options);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        port_->Write(StatusQueryFrame);
        EXPECT_EQ(port_->ReadUntil(StatusReply(run == 1 ? 105 : 110)), StatusReply(run == 1 ? 105 : 110));
        port_->ReadyForRecords();
        port_->Ask(Record(0x3001, 0x4000, {0x42}));
        port_->Ask(Command(0x0A0A, EndOfData, EndOfData));
        port_->Ask(Command(FinishKeyValue, {0x10}, {0x10}));
        Release();
        port_ = std::make_unique<Port>(sim_->PortPath());
    }
    const SimStats stats = sim_->Stats();
    ASSERT_EQ(stats.Units.size(), 1u);
    EXPECT_TRUE(stats.Units.front().Present);
    EXPECT_EQ(stats.Units.front().Finishes, 2);
    EXPECT_EQ(Told(), (std::vector<std::string>{"unit 1 plugged in", "unit 1 finished", "unit 1 finished"}));
}

// A unit of a line that hangs up takes its port with it; the next one comes on a new port,
// healthy.
TEST_F(SimulatorTest, AUnitThatHangsUpGoesWithItsPort)
{
    SimOptions options;
    options.Units = 2;
    options.Away = std::chrono::hours(1);
    options.FaultUnit = 1;
    options.HangUpAfterRecords = 1;
    Start(options);
    const Request first = Record(0x3001, 0x0700, {0x01});
    const Request second = Record(0x3002, 0x0701, {0x02});
    port_->ReadyForRecords();
    EXPECT_EQ(port_->Ask(first), first.Answer);
    port_->Write(second.Frame);
    EXPECT_TRUE(port_->WaitForEvents() & POLLHUP);
    port_.reset();
    ASSERT_TRUE(WaitFor([&] { return !sim_->Stats().Units.back().Present; }));

    sim_->PlugIn();
    PluggedIn(2);
    port_->ReadyForRecords();
    EXPECT_EQ(port_->Ask(first), first.Answer);
    EXPECT_EQ(port_->Ask(second), second.Answer);
    EXPECT_EQ(Told(), (std::vector<std::string>{"unit 1 plugged in", "unit 1 taken off with its port",
                                                "unit 2 plugged in"}));
}

// The memory a container leaves, and what the device knows of it.
struct Firmware {
    std::vector<std::uint8_t> Memory;
    KnownFirmware Known;
};

Firmware BuiltIn()
{
    TFirmWare container;
    EXPECT_TRUE(container.LoadFirmware({})) << container.FailureReason();
    return {RecordsToMemory(container.RecordList()), FirmwareOf(container)};
}

// A container of our own: a few records at 2000h, version "107 T1".
Firmware OwnContainer()
{
    FirmwareImage image;
    Bytes bytes(700);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 11 + 3);
    EXPECT_EQ(image.Add(0x2000, bytes), std::nullopt);
    std::vector<std::uint8_t> data;
    EXPECT_FALSE(WriteContainer(image, {"107 T1", "1700000000", 5}, data));
    TFirmWare container;
    EXPECT_TRUE(container.LoadFromBytes(data, false, "own.orn")) << container.FailureReason();
    return {RecordsToMemory(container.RecordList()), FirmwareOf(container)};
}

// A whole run that leaves memory in the device (its bytes other than FF, 256 at a time),
// then the check after it: the version the application reports, which must be reports.
void ProgramAndCheck(Port& port, const std::vector<std::uint8_t>& memory, int reports)
{
    port.Write(StatusQueryFrame);
    port.ReadUntil({0xFF, 0xFF, 0x00, 0x06});
    port.ReadyForRecords();
    std::uint16_t key = 0x3001;
    for (std::size_t at = 0; at < memory.size(); at += 256) {
        const Bytes block(memory.begin() + static_cast<std::ptrdiff_t>(at),
                          memory.begin() + static_cast<std::ptrdiff_t>(at + 256));
        if (std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0xFF; }))
            continue;
        const Request record = Record(key++, static_cast<std::uint16_t>(at), block);
        ASSERT_EQ(port.Ask(record), record.Answer);
    }
    port.Ask(Command(0x0A0A, EndOfData, EndOfData));
    port.Ask(Command(FinishKeyValue, {0x10}, {0x10}));
    port.Write(StatusQueryFrame);
    EXPECT_EQ(port.ReadUntil(StatusReply(reports)), StatusReply(reports));
}

// A device reports the version built into the firmware it runs: once programmed, the
// virtual one reports the version of the container whose image its memory holds, among
// those it knows (the built-in one always); of other firmware the version it was told to
// take, else the one it had, so that the program's check finds other firmware.
TEST_F(SimulatorTest, OnceProgrammedItReportsTheFirmwareItsMemoryHolds)
{
    const Firmware builtIn = BuiltIn();
    const Firmware own = OwnContainer();
    ASSERT_EQ(builtIn.Known.Version, 105);
    const struct {
        const char* Name;
        const std::vector<std::uint8_t>& Memory;
        std::vector<KnownFirmware> Told;
        int VersionAfter;
        int Reports;
    } cases[] = {
        {"the built-in container", builtIn.Memory, {}, -1, 105},
        {"the built-in container, with a version after for other firmware", builtIn.Memory, {}, 110, 105},
        {"a container it was told of", own.Memory, {own.Known}, -1, 107},
        {"firmware it does not know, with a version to take", own.Memory, {}, 110, 110},
        {"firmware it does not know", own.Memory, {}, -1, 104},
        // One told of goes first, the built-in container's image under another version too.
        {"the built-in container's image told of as other firmware", builtIn.Memory, {{builtIn.Known.Image, 103}}, -1,
         103},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SimOptions options;
        options.Version = 104;
        options.VersionAfter = c.VersionAfter;
        options.Firmware = c.Told;
        Start(options);
        ProgramAndCheck(*port_, c.Memory, c.Reports);
        EXPECT_EQ(sim_->ReportedVersion(), c.Reports);
    }
}

// Every unit of a line knows the firmware, the healthy ones beside a faulty one too.
TEST_F(SimulatorTest, EveryUnitOfALineKnowsTheFirmware)
{
    const Firmware own = OwnContainer();
    SimOptions options;
    options.Version = 104;
    options.Firmware = {own.Known};
    options.Units = 2;
    options.Away = std::chrono::hours(1);
    options.FaultUnit = 1;
    options.EraseTime = std::chrono::milliseconds(1);
    Start(options);
    for (std::size_t unit = 1; unit <= 2; ++unit) {
        SCOPED_TRACE(unit);
        ProgramAndCheck(*port_, own.Memory, 107);
        Release();
        if (unit == 1) {
            ASSERT_TRUE(WaitFor([&] { return !sim_->Stats().Units.back().Present; }));
            sim_->PlugIn();
            PluggedIn(2);
        }
    }
}

// A real line loses what it carries to a port that is closed: what was on its way to a
// program that let go of the port (written and not read, or not written yet) never reaches
// the next one to open it.
TEST_F(SimulatorTest, WhatWasOnItsWayToAProgramThatLetGoIsLost)
{
    for (const bool paced : {false, true}) {
        SCOPED_TRACE(paced ? "paced" : "fast");
        SimOptions options;
        options.Paced = paced;
        Start(options);
        port_->Write(StatusQueryFrame);
        // Fast, the answer is written at once; paced, it is on its way a byte at a time.
        ASSERT_TRUE(WaitFor([&] { return paced ? sim_->Stats().Frames == 1 : sim_->Stats().BytesOut == 10; }));
        Release();
        port_ = std::make_unique<Port>(sim_->PortPath());
        port_->Write(EnterLoaderFrame);
        const Request handshake = Command(0x1357, Handshake, HandshakeReply);
        EXPECT_EQ(port_->Ask(handshake), handshake.Answer) << "the answer to the program before came first";
    }
}

// A pseudo-terminal's drain returns at once, so a program that times its resends from the
// end of its write sends a record again while the first copy is still on a paced line: the
// copy is dropped, as on a real port the program would still be draining and send nothing.
// A copy that comes once the line has carried the record is the resend that it is.
TEST_F(SimulatorTest, OnAPacedLineACopyOfAFrameStillOnItsWayIsDropped)
{
    SimOptions options;
    options.Paced = true;
    Start(options);
    port_->ReadyForRecords();
    const Request record = Record(0x3001, 0x4000, Bytes(256, 0x42));  // 266 bytes: 277 ms on the line
    const std::uint64_t before = sim_->Stats().BytesIn;
    port_->Write(record.Frame);
    ASSERT_TRUE(WaitFor([&] { return sim_->Stats().BytesIn == before + record.Frame.size(); }));
    port_->Write(record.Frame);
    const Bytes answers = port_->AnswersBeforeProbe();
    const auto acknowledged = [&answers, &record] {
        int count = 0;
        for (auto at = answers.begin();
             (at = std::search(at, answers.end(), record.Answer.begin(), record.Answer.end())) != answers.end(); ++at)
            ++count;
        return count;
    };
    EXPECT_EQ(acknowledged(), 1) << HexDump(answers);
    EXPECT_EQ(sim_->Stats().Repeats, record.Frame.size());

    EXPECT_EQ(port_->Ask(record), record.Answer) << "a resend after the line carried the record";
    EXPECT_EQ(sim_->Stats().Records, 1);
}

TEST(SimulatorOptions, OutOfRangeValuesAreRefused)
{
    SimOptions tooNew;
    tooNew.Version = 1000;
    SimOptions badAfter;
    badAfter.VersionAfter = -2;
    SimOptions negativeNoise;
    negativeNoise.NoiseBytes = -1;
    SimOptions tooManyUnits;
    tooManyUnits.Units = 1001;
    SimOptions negativeAway;
    negativeAway.Units = 2;
    negativeAway.Away = -1ms;
    SimOptions noSuchUnit;
    noSuchUnit.Units = 2;
    noSuchUnit.FaultUnit = 3;
    for (const SimOptions& options : {tooNew, badAfter, negativeNoise, tooManyUnits, negativeAway, noSuchUnit}) {
        Simulator sim(options);
        const auto failed = sim.Start();
        ASSERT_NE(failed, std::nullopt);
        EXPECT_FALSE(failed->empty());
    }
}

}  // namespace
}  // namespace orn7::sim
