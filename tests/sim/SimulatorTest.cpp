// The virtual ORN-7 driven through its pseudo-terminal with plain POSIX calls. The frames are
// built here from the scrambler alone, not with the link code, so that the simulator and the
// program's side each check the other.
#include "firmware/Bytes.h"
#include "sim/Simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace orn7::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Only a guard against a hang: every wait ends as soon as its bytes are there.
constexpr int GuardMs = 5000;

const Bytes StatusQueryFrame{0xFF, 0xFF, 0x00, 0x80, 0x7E};
const Bytes EnterLoaderFrame{0xFF, 0xFF, 0x02, 0x0E, 0x0E};
const Bytes Handshake{0x4C, 0x44, 0x52};
const Bytes HandshakeReply{0x4F, 0x4B, 0x37};
const Bytes EndOfData{0x45, 0x4E};
const Bytes Ack{0x4F, 0x01};
constexpr std::uint16_t FinishKeyValue = 0x2E5D;

Bytes Join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool Contains(const Bytes& haystack, const Bytes& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

Bytes StatusReply(int version)
{
    Bytes reply{0xFF, 0xFF, 0x00, 0x06, 0x80, 0x00, static_cast<std::uint8_t>(version / 100),
                static_cast<std::uint8_t>(version / 10 % 10), static_cast<std::uint8_t>(version % 10)};
    std::uint8_t sum = 0;
    for (const auto b : reply)
        sum = static_cast<std::uint8_t>(sum + b);
    reply.push_back(sum);
    return reply;
}

// A command frame and the answer the loader owes it (scrambled on from where the request ended).
struct Request {
    Bytes Frame;
    Bytes Answer;
};

Bytes Scrambled(const Bytes& plain, std::uint16_t& key)
{
    Bytes out;
    for (const auto b : plain)
        out.push_back(ScrambleByte(b, key));
    return out;
}

Request Command(std::uint16_t key, const Bytes& plain, const Bytes& answer)
{
    Request request{{0xEE, 0xEE, 0x00, static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key)}, {}};
    request.Frame = Join(request.Frame, Scrambled(plain, key));
    request.Answer = Join({0xEE, 0xEE, 0x00}, Scrambled(answer, key));
    return request;
}

Request Erase(std::uint16_t key, std::uint8_t part)
{
    return Command(key, {part}, {part, 3});
}

// A record as a container stores it, sent with its own key; the acknowledgement is scrambled
// from that key.
Request Record(std::uint16_t key, std::uint16_t address, const Bytes& data, std::uint8_t checksumError = 0)
{
    Bytes plain{0x00, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
                static_cast<std::uint8_t>(data.size())};
    plain = Join(plain, data);
    std::uint8_t sum = 0;
    for (const auto b : plain)
        sum = static_cast<std::uint8_t>(sum + b);
    plain.push_back(static_cast<std::uint8_t>(sum + checksumError));
    Request request = Command(key, plain, {});
    std::uint16_t ackKey = key;
    request.Answer = Join({0xEE, 0xEE, 0x00}, Scrambled(Ack, ackKey));
    return request;
}

// The program's end of the line, with nothing of the project's serial code in it.
class Port {
public:
    explicit Port(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    ~Port()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    bool IsOpen() const { return fd_ >= 0; }

    void Write(const Bytes& bytes) const
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                ADD_FAILURE() << "write failed: " << std::strerror(errno);
                return;
            }
            done += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }

    // Everything received up to and including the pattern; what follows it stays for later.
    Bytes ReadUntil(const Bytes& pattern)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(GuardMs);
        for (;;) {
            const auto at = std::search(held_.begin(), held_.end(), pattern.begin(), pattern.end());
            if (at != held_.end()) {
                const auto end = at + static_cast<std::ptrdiff_t>(pattern.size());
                Bytes result(held_.begin(), end);
                held_.erase(held_.begin(), end);
                return result;
            }
            if (std::chrono::steady_clock::now() > deadline || !WaitAndRead()) {
                ADD_FAILURE() << "no " << HexDump(pattern) << "in " << HexDump(held_);
                return std::exchange(held_, {});
            }
        }
    }

    // What the line carries once the device has had its say: nothing waiting, nothing held.
    bool Idle()
    {
        pollfd p{fd_, POLLIN, 0};
        return held_.empty() && poll(&p, 1, 0) == 0;
    }

    short WaitForEvents() const
    {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, GuardMs) > 0 ? p.revents : 0;
    }

private:
    bool WaitAndRead()
    {
        if (!(WaitForEvents() & POLLIN))
            return false;
        std::uint8_t buffer[512];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n > 0)
            held_.insert(held_.end(), buffer, buffer + n);
        return n > 0 || (n < 0 && errno == EAGAIN);
    }

    int fd_;
    Bytes held_;
};

class SimulatorTest : public ::testing::Test {
protected:
    void Start(SimOptions options = {})
    {
        sim_ = std::make_unique<Simulator>(options);
        std::string error;
        ASSERT_TRUE(sim_->Start(&error)) << error;
        port_ = std::make_unique<Port>(sim_->PortPath());
        ASSERT_TRUE(port_->IsOpen()) << sim_->PortPath();
    }

    // Sends the request and gives everything that arrived up to its answer.
    Bytes Ask(const Request& request)
    {
        port_->Write(request.Frame);
        return port_->ReadUntil(request.Answer);
    }

    // An end-of-data request changes nothing in the loader, and the device answers in order:
    // whatever it said about the frames before arrives ahead of this answer.
    Bytes AnswersBeforeProbe() { return Ask(Command(0x0F0F, EndOfData, EndOfData)); }

    void IntoLoader()
    {
        port_->Write(EnterLoaderFrame);
        Ask(Command(0x1357, Handshake, HandshakeReply));
    }

    void ReadyForRecords()
    {
        IntoLoader();
        Ask(Erase(0x2468, 1));
        Ask(Erase(0x0246, 2));
        Ask(Command(0x1111, {0x12}, {0x12}));
    }

    std::unique_ptr<Simulator> sim_;
    std::unique_ptr<Port> port_;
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
    sim_->OnFinish([&finished](const Memory& memory) { finished.set_value(memory); });

    port_->Write(StatusQueryFrame);
    port_->ReadUntil(StatusReply(105));
    ReadyForRecords();
    const Bytes low{0x01, 0x02, 0x03, 0xFF, 0xEE, 0x00};
    const Bytes high(256, 0x5A);  // a count byte of 0: 256 bytes
    EXPECT_EQ(Ask(Record(0x3001, 0x1234, low)), Record(0x3001, 0x1234, low).Answer);
    Ask(Record(0x3002, 0x9000, high));

    Memory memory = sim_->MemorySnapshot();
    EXPECT_TRUE(std::equal(low.begin(), low.end(), memory.begin() + 0x1234));
    EXPECT_TRUE(std::equal(high.begin(), high.end(), memory.begin() + 0x9000));
    EXPECT_EQ(memory[0x1233], 0xFF);
    EXPECT_EQ(memory[0x9100], 0xFF);

    Ask(Command(0x0A0A, EndOfData, EndOfData));
    Ask(Command(FinishKeyValue, {0x10}, {0x10}));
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
    ReadyForRecords();
    Ask(Record(0x3001, 0x0100, {0x11}));
    Ask(Record(0x3002, 0x8100, {0x22}));
    Ask(Erase(0x4444, 1));
    Memory memory = sim_->MemorySnapshot();
    EXPECT_EQ(memory[0x0100], 0xFF);
    EXPECT_EQ(memory[0x8100], 0x22);
    Ask(Erase(0x5555, 2));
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
        IntoLoader();
        for (const Request& r : c.before)
            Ask(r);
        const Request record = Record(0x3001, 0x0200, {0x42}, c.checksumError);
        port_->Write(record.Frame);
        EXPECT_FALSE(Contains(AnswersBeforeProbe(), record.Answer));
        EXPECT_EQ(sim_->MemorySnapshot()[0x0200], 0xFF);
        EXPECT_EQ(sim_->Stats().Records, 0);
    }
}

TEST_F(SimulatorTest, HandshakeReturnsTheLoaderToIdle)
{
    Start();
    ReadyForRecords();
    Ask(Command(0x7777, Handshake, HandshakeReply));
    const Request record = Record(0x3001, 0x0300, {0x42});
    port_->Write(record.Frame);
    EXPECT_FALSE(Contains(AnswersBeforeProbe(), record.Answer));
}

TEST_F(SimulatorTest, DroppedAcknowledgementIsGivenToTheResend)
{
    SimOptions options;
    options.DropRecordReply = 0;
    Start(options);
    ReadyForRecords();
    const Request first = Record(0x3001, 0x0400, {0x01, 0x02});
    port_->Write(first.Frame);
    EXPECT_FALSE(Contains(AnswersBeforeProbe(), first.Answer));
    EXPECT_EQ(sim_->MemorySnapshot()[0x0400], 0x01) << "the record is written; only its answer is lost";

    EXPECT_EQ(Ask(first), first.Answer);
    EXPECT_EQ(Ask(Record(0x3002, 0x0402, {0x03})), Record(0x3002, 0x0402, {0x03}).Answer);
    EXPECT_EQ(sim_->Stats().Records, 2) << "the resend is the same record, not a new one";
}

TEST_F(SimulatorTest, RecordNeverAcknowledgedStaysUnanswered)
{
    SimOptions options;
    options.NeverAckRecord = 1;
    Start(options);
    ReadyForRecords();
    Ask(Record(0x3001, 0x0500, {0x01}));
    const Request second = Record(0x3002, 0x0501, {0x02});
    port_->Write(second.Frame);
    port_->Write(second.Frame);
    EXPECT_FALSE(Contains(AnswersBeforeProbe(), second.Answer));
    EXPECT_EQ(sim_->Stats().Records, 1);
}

TEST_F(SimulatorTest, CutFramesAndGarbageDoNotWedgeTheLoader)
{
    Start();
    ReadyForRecords();
    // The first part of a record, then the program's resend of the whole record.
    const Request record = Record(0x3001, 0x0600, Bytes(200, 0x33));
    port_->Write(Bytes(record.Frame.begin(), record.Frame.begin() + 40));
    EXPECT_EQ(Ask(record), record.Answer);
    EXPECT_EQ(sim_->MemorySnapshot()[0x06C7], 0x33);

    // The first part of a record, then a short request that does not fill its length.
    port_->Write(Bytes(record.Frame.begin(), record.Frame.begin() + 40));
    const Request handshake = Command(0x2222, Handshake, HandshakeReply);
    EXPECT_EQ(Ask(handshake), handshake.Answer);

    // Stray bytes and broken frame starts ahead of a request.
    port_->Write({0x00, 0xEE, 0x13, 0xFF, 0x01, 0xEE, 0xEE, 0x01, 0xFF, 0xFF, 0x00});
    EXPECT_EQ(Ask(Command(0x2223, Handshake, HandshakeReply)), Command(0x2223, Handshake, HandshakeReply).Answer);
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
        EXPECT_EQ(Ask(handshake).size(), handshake.Answer.size() + static_cast<std::size_t>(c.noise));
    }
}

TEST_F(SimulatorTest, SlowEraseAnswersInOrder)
{
    SimOptions options;
    options.EraseTime = 30ms;
    Start(options);
    IntoLoader();
    const Request erase = Erase(0x2468, 1);
    port_->Write(erase.Frame);
    const Bytes answers = AnswersBeforeProbe();
    EXPECT_TRUE(Contains(answers, erase.Answer)) << "the erase answer comes before the next one";
}

TEST_F(SimulatorTest, HangUpIsSeenAsPollHup)
{
    SimOptions options;
    options.HangUpAfterRecords = 1;
    Start(options);
    ReadyForRecords();
    EXPECT_EQ(Ask(Record(0x3001, 0x0700, {0x01})), Record(0x3001, 0x0700, {0x01}).Answer);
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
    const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(GuardMs);
    while (sim_->Stats().Frames < 3 && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(sim_->Stats().Frames, 3);
    EXPECT_TRUE(port_->Idle());
    EXPECT_EQ(sim_->Stats().BytesOut, 0u);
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

TEST(SimulatorOptions, OutOfRangeValuesAreRefused)
{
    SimOptions tooNew;
    tooNew.Version = 1000;
    SimOptions badAfter;
    badAfter.VersionAfter = -2;
    SimOptions negativeNoise;
    negativeNoise.NoiseBytes = -1;
    for (const SimOptions& options : {tooNew, badAfter, negativeNoise}) {
        Simulator sim(options);
        std::string error;
        EXPECT_FALSE(sim.Start(&error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace orn7::sim
