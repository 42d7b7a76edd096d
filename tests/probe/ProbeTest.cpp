// The probe through the real port code: against the virtual ORN-7 (its application, its
// loader, a device of another kind) and against bare pseudo-terminals whose device side the
// test plays, to see what the probe sends and how it reads what comes back.
#include "link/Probe.h"

#include "firmware/Bytes.h"
#include "link/LoaderConstants.h"
#include "sim/Simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

namespace orn7 {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Where an answer is due: only a guard, since an answer ends the wait at once.
constexpr auto AnswerDue = 10s;
// Where none comes: the result is the same for any wait.
constexpr auto Silence = 100ms;

bool Contains(const Bytes& bytes, std::span<const std::uint8_t> part)
{
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// Ports that answer only once every one of them has been asked.
struct Together {
    explicit Together(int count) : Count(count) {}
    const int Count;
    std::atomic<int> Asked{0};
};

// What the device side does once the status query has come.
struct Behaviour {
    Bytes Reply;  // answers with these bytes; nothing when empty
    bool HangUp = false;
    std::shared_ptr<Together> With;  // answers only when all of these have been asked
};

// A pseudo-terminal whose device side is the test: it keeps what arrives and behaves as
// told.
class BarePort {
public:
    BarePort() : BarePort(Behaviour{{}, false, nullptr}) {}
    explicit BarePort(Behaviour behaviour) : Does(std::move(behaviour))
    {
        char name[256] = {};
        if (openpty(&Master, &Slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        Name = name;
        Device = std::jthread([this](std::stop_token stop) { Serve(stop); });
    }
    ~BarePort()
    {
        Device.request_stop();
        Device.join();
        if (Master >= 0)
            close(Master);
        close(Slave);
    }
    BarePort(const BarePort&) = delete;
    BarePort& operator=(const BarePort&) = delete;

    const std::string& Path() const { return Name; }
    Bytes Received() const
    {
        std::lock_guard lock(Mutex);
        return Got;
    }

private:
    void Serve(const std::stop_token& stop)
    {
        bool asked = false;
        bool answered = false;
        while (!stop.stop_requested() && Master >= 0) {
            pollfd p{Master, POLLIN, 0};
            if (poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
                std::uint8_t buffer[256];
                const ssize_t n = read(Master, buffer, sizeof buffer);
                if (n > 0) {
                    std::lock_guard lock(Mutex);
                    Got.insert(Got.end(), buffer, buffer + n);
                }
            }
            if (!asked && Contains(Received(), StatusQuery)) {
                asked = true;
                if (Does.With)
                    ++Does.With->Asked;
            }
            if (!asked || answered || (Does.With && Does.With->Asked < Does.With->Count))
                continue;
            answered = true;
            if (Does.HangUp) {
                close(Master);
                Master = -1;
            } else if (!Does.Reply.empty()) {
                ASSERT_EQ(write(Master, Does.Reply.data(), Does.Reply.size()), static_cast<ssize_t>(Does.Reply.size()));
            }
        }
    }

    const Behaviour Does;
    int Master = -1;
    int Slave = -1;  // held, so that the line stays up between the probe's opens
    std::string Name;
    mutable std::mutex Mutex;
    Bytes Got;
    std::jthread Device;
};

Bytes WithSum(Bytes frame)
{
    frame.push_back(static_cast<std::uint8_t>(ByteSum(frame, static_cast<std::int32_t>(frame.size()) + 1)));
    return frame;
}

struct SimCase {
    const char* Name;
    sim::SimOptions Options;
    ProbeAnswer Answer;
    std::string VersionText;
};

void PrintTo(const SimCase& c, std::ostream* out) { *out << c.Name; }

class ProbeOfTheVirtualDevice : public ::testing::TestWithParam<SimCase> {};

TEST_P(ProbeOfTheVirtualDevice, SaysWhatAnsweredAndLeavesTheDeviceAsItWas)
{
    const SimCase& c = GetParam();
    sim::Simulator device(c.Options);
    ASSERT_EQ(device.Start(), std::nullopt);
    // Twice: what a probe sends changes nothing on the device, so the second finds it as the
    // first did (an application is not switched into its loader).
    for (int round = 0; round < 2; ++round) {
        const ProbeResult result = ProbePort(device.PortPath(), AnswerDue);
        EXPECT_EQ(result.Port, device.PortPath());
        EXPECT_EQ(result.Answer, c.Answer) << round;
        EXPECT_EQ(result.VersionText, c.VersionText) << round;
    }
    EXPECT_FALSE(device.Stats().Finished);
}

sim::SimOptions Version(int version)
{
    sim::SimOptions options;
    options.Version = version;
    return options;
}

sim::SimOptions InLoader()
{
    sim::SimOptions options;
    options.StartInLoader = true;
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeOfTheVirtualDevice,
    ::testing::Values(SimCase{"Application", Version(105), ProbeAnswer::Orn7, "1.05"},
                      SimCase{"LastVersionOfTheKind", Version(199), ProbeAnswer::Orn7, "1.99"},
                      SimCase{"Loader", InLoader(), ProbeAnswer::Loader, ""},
                      SimCase{"DeviceOfAnotherKind", Version(200), ProbeAnswer::OtherDevice, "2.00"}),
    [](const auto& p) { return std::string(p.param.Name); });

// Exactly the identify request of a run: the status query, then the loader handshake
// scrambled from the key in its head; nothing more, even when nothing answers.
TEST(Probe, SendsTheIdentifyRequestOnlyAndHearsNothingOnASilentPort)
{
    BarePort port;
    const ProbeResult result = ProbePort(port.Path(), Silence);
    EXPECT_EQ(result.Answer, ProbeAnswer::Nothing);
    EXPECT_EQ(result.BytesReceived, 0u);
    EXPECT_FALSE(result.DeviceLost);

    const Bytes sent = port.Received();
    ASSERT_EQ(sent.size(), StatusQuery.size() + CommandHeaderSize + HandshakeQuery.size());
    EXPECT_TRUE(std::equal(StatusQuery.begin(), StatusQuery.end(), sent.begin()));
    const auto command = std::span(sent).subspan(StatusQuery.size());
    EXPECT_EQ(Bytes(command.begin(), command.begin() + 3), (Bytes{0xEE, 0xEE, 0x00}));
    std::uint16_t key = static_cast<std::uint16_t>(command[3] << 8 | command[4]);
    for (std::size_t i = 0; i < HandshakeQuery.size(); ++i)
        EXPECT_EQ(command[CommandHeaderSize + i], ScrambleByte(HandshakeQuery[i], key)) << i;
}

// What comes back that is no ORN-7's answer: a status reply that carries no version of
// this program's devices, line noise, a status frame of another code, a hang-up.
struct LineCase {
    const char* Name;
    Behaviour Device;
    std::chrono::milliseconds Wait;
    ProbeAnswer Answer;
    std::size_t BytesReceived;
    bool StatusReplyKept;
    bool DeviceLost;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.Name; }

class ProbeOfALine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ProbeOfALine, TellsWhatCameBack)
{
    const LineCase& c = GetParam();
    BarePort port(c.Device);
    const ProbeResult result = ProbePort(port.Path(), c.Wait);
    EXPECT_EQ(result.Answer, c.Answer);
    EXPECT_EQ(result.BytesReceived, c.BytesReceived);
    EXPECT_EQ(result.StatusReply, c.StatusReplyKept ? c.Device.Reply : Bytes{});
    EXPECT_EQ(result.Version, -1);
    EXPECT_EQ(result.DeviceLost, c.DeviceLost);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeOfALine,
    ::testing::Values(
        // Byte 5 not 0: the run would pass it over and go on asking.
        LineCase{"StatusReplyWithoutAVersion", {WithSum({0xFF, 0xFF, 0x00, 0x06, 0x80, 0x01, 0x01, 0x00, 0x05}), false, nullptr},
                 AnswerDue, ProbeAnswer::OtherDevice, 10, true, false},
        // The noise has the whole wait to arrive in.
        LineCase{"Noise", {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, false, nullptr}, ProbeWait, ProbeAnswer::Nothing, 7, false, false},
        LineCase{"StatusFrameOfAnotherCode", {WithSum({0xFF, 0xFF, 0x00, 0x02, 0x81, 0x00}), false, nullptr}, ProbeWait,
                 ProbeAnswer::Nothing, 7, false, false},
        LineCase{"HangUp", {{}, true, nullptr}, AnswerDue, ProbeAnswer::Nothing, 0, false, true}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST(Probe, APortThatCannotBeOpenedSaysWhy)
{
    BarePort port;
    const int held = open(port.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const ProbeResult busy = ProbePort(port.Path(), Silence);
    EXPECT_EQ(busy.Answer, ProbeAnswer::CannotOpen);
    EXPECT_EQ(busy.Open.Kind, OpenFailure::Busy);
    close(held);
    EXPECT_TRUE(port.Received().empty()) << "nothing reaches a port another program holds";

    const ProbeResult missing = ProbePort("/dev/orn7-no-such-port", Silence);
    EXPECT_EQ(missing.Answer, ProbeAnswer::CannotOpen);
    EXPECT_EQ(missing.Open.Kind, OpenFailure::NoSuchPort);
    EXPECT_EQ(missing.Port, "/dev/orn7-no-such-port");
}

// Each of these devices answers only once all of them have been asked: probed one after
// the other, the first would hear nothing within its wait, and the rest would never be
// reached in time. Probed at once, all answer.
TEST(Probe, AsksEveryPortAtTheSameTime)
{
    constexpr int Count = 4;
    const auto together = std::make_shared<Together>(Count);
    std::vector<std::unique_ptr<BarePort>> ports;
    std::vector<std::string> names;
    for (int i = 0; i < Count; ++i) {
        ports.push_back(std::make_unique<BarePort>(
            Behaviour{WithSum({0xFF, 0xFF, 0x00, 0x06, 0x80, 0x00, 0x01, 0x00, static_cast<std::uint8_t>(i)}),
                                false, together}));
        names.push_back(ports.back()->Path());
    }
    const auto results = ProbePorts(names);
    ASSERT_EQ(results.size(), names.size());
    for (int i = 0; i < Count; ++i) {
        EXPECT_EQ(results[i].Port, names[i]) << "in the order given";
        EXPECT_EQ(results[i].Answer, ProbeAnswer::Orn7) << names[i];
        EXPECT_EQ(results[i].VersionText, "1.0" + std::to_string(i));
    }

    // The figure: silent ports each wait out the whole of one wait, all in about one.
    std::vector<std::unique_ptr<BarePort>> silent;
    std::vector<std::string> silentNames;
    for (int i = 0; i < Count; ++i) {
        silent.push_back(std::make_unique<BarePort>());
        silentNames.push_back(silent.back()->Path());
    }
    const auto start = std::chrono::steady_clock::now();
    const auto quiet = ProbePorts(silentNames, 200ms);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    for (const auto& result : quiet)
        EXPECT_EQ(result.Answer, ProbeAnswer::Nothing);
    std::printf("%d silent ports probed with a wait of 200 ms: %lld ms\n", Count, static_cast<long long>(took.count()));
}

TEST(Probe, NoPortsNoResults)
{
    EXPECT_TRUE(ProbePorts({}).empty());
}

}  // namespace
}  // namespace orn7
