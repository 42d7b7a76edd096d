// The port inside the process (serial/VirtualPort.h) through TComm64's own interface: what
// the device end sends arrives as a receive event and is read, what the program writes
// reaches the device, one open at a time, and a device that goes is a lost device.
#include "serial/Comm.h"
#include "serial/VirtualPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace orn7 {
namespace {

using namespace std::chrono_literals;

// Runs TComm64 against an in-process device and checks names, traffic, line settings, exclusive
// opening, loss and closing. Echo registers a device end under a name, and a TComm64 with that
// DeviceName opens it. Write reaches Echo's callback, which records the bytes and sends back an
// answer, and that comes in through OnRxCharSignal. Events are awaited by polling a condition for
// up to ten seconds, and what a handler shares with the test is atomic or under a mutex.
template <class Condition>
bool WaitFor(Condition condition)
{
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Echo {
    std::mutex Lock;
    std::vector<std::uint8_t> Received;
    std::vector<TBaudRate> Speeds;  // of the line, at each write
    // Declared last so that it is destroyed first: its callback uses the lock and both vectors,
    // which must outlive it.
    std::unique_ptr<VirtualPortEnd> End;

    explicit Echo(const std::string& name)
        : End(std::make_unique<VirtualPortEnd>(name, [this](std::span<const std::uint8_t> bytes, const LineSettings& line) {
              {
                  // Held for the recording alone and released before Send, so the device's lock is
                  // not held while the answer goes into the port.
                  std::lock_guard lock(Lock);
                  Received.insert(Received.end(), bytes.begin(), bytes.end());
                  Speeds.push_back(line.baud);
              }
              // Answers at once, from inside the writer's call.
              std::vector<std::uint8_t> answer(bytes.begin(), bytes.end());
              // Makes the answer differ from what was sent, so a test can tell a reply from its
              // own bytes; 0xFF wraps to 0x00.
              for (auto& b : answer)
                  b = static_cast<std::uint8_t>(b + 1);
              End->Send(answer);
          }))
    {
    }
};

TEST(VirtualPort, NamesThatNoRealPortHas)
{
    EXPECT_TRUE(IsVirtualPortName("SYM:ORN-7"));
    // The prefix counts only in capitals and with something after it.
    for (const char* name : {"COM1", "/dev/ttyS0", "SYM:", "sym:ORN-7", "", "\\\\.\\COM12"})
        EXPECT_FALSE(IsVirtualPortName(name)) << name;
}

TEST(VirtualPort, CarriesBytesBothWaysWithReceiveEvents)
{
    Echo device("SYM:echo");
    TComm64 comm;
    comm.DeviceName = "SYM:echo";
    std::mutex lock;
    std::vector<std::uint8_t> read;
    // The answer may come in several events, so the handler appends what it got and the test waits
    // for the total.
    comm.OnRxCharSignal = [&](TComm64& sender, std::int32_t count) {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(count));
        const std::int32_t got = sender.Read(buffer.data(), count);
        std::lock_guard guard(lock);
        if (got > 0)
            read.insert(read.end(), buffer.begin(), buffer.begin() + got);
    };
    ASSERT_TRUE(comm.Open());
    EXPECT_TRUE(comm.Connected());
    EXPECT_TRUE(comm.SetDTR(true));
    const std::uint8_t frame[] = {0xFF, 0xFF, 0x00, 0x80, 0x7E};
    EXPECT_EQ(comm.Write(frame, 5), 5);
    // An empty write has its own result, -2, apart from the -1 of a closed port.
    EXPECT_EQ(comm.Write(frame, 0), -2);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard guard(lock);
        return read.size() == 5;
    }));
    EXPECT_EQ(read, (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0x81, 0x7F}));
    std::lock_guard guard(device.Lock);
    EXPECT_EQ(device.Received, (std::vector<std::uint8_t>(std::begin(frame), std::end(frame))));
}

// The device's end hears the line as the component has it set at each write: as opened,
// and as changed on the open port.
TEST(VirtualPort, TheDeviceIsToldTheLineOfEachWrite)
{
    Echo device("SYM:line");
    TComm64 comm;
    comm.DeviceName = "SYM:line";
    comm.SetBaudRate(cbr19200);
    ASSERT_TRUE(comm.Open());
    // The device's callback runs inside Write, so Speeds is complete when Write returns and needs
    // no waiting.
    EXPECT_EQ(comm.Write("a", 1), 1);
    comm.SetBaudRate(cbr9600);
    EXPECT_EQ(comm.Write("b", 1), 1);
    std::lock_guard guard(device.Lock);
    EXPECT_EQ(device.Speeds, (std::vector<TBaudRate>{cbr19200, cbr9600}));
}

TEST(VirtualPort, OneOpenAtATimeAndUnknownNamesAreMissingPorts)
{
    Echo device("SYM:single");
    TComm64 first, second, unknown;
    first.DeviceName = second.DeviceName = "SYM:single";
    unknown.DeviceName = "SYM:nobody";
    ASSERT_TRUE(first.Open());
    EXPECT_FALSE(second.Open());
    EXPECT_FALSE(unknown.Open());
    EXPECT_EQ(unknown.LastOpenError().Kind, OpenFailure::NoSuchPort);
    first.Close();
    EXPECT_FALSE(first.Connected());
    // A closed port refuses the write with -1.
    EXPECT_EQ(first.Write("x", 1), -1);
    EXPECT_TRUE(second.Open()) << "free again once closed";
}

TEST(VirtualPort, ADeviceThatGoesIsALostDevice)
{
    auto device = std::make_unique<Echo>("SYM:unplugged");
    TComm64 comm;
    comm.DeviceName = "SYM:unplugged";
    std::atomic<bool> lost{false};
    comm.OnDeviceLost = [&](TComm64&) { lost = true; };
    ASSERT_TRUE(comm.Open());
    // Destroys the device's end while the port is still open, which stands for pulling the cable.
    device.reset();
    EXPECT_TRUE(WaitFor([&] { return lost.load(); }));
    EXPECT_FALSE(comm.Connected());
    EXPECT_EQ(comm.Write("x", 1), -1);
}

TEST(VirtualPort, CloseFromInsideTheReceiveHandler)
{
    Echo device("SYM:close");
    auto comm = std::make_unique<TComm64>();
    comm->DeviceName = "SYM:close";
    std::atomic<int> calls{0};
    comm->OnRxCharSignal = [&](TComm64& sender, std::int32_t) {
        ++calls;
        // Close is called from the port's own event here, so it must not wait for that handler to
        // return.
        sender.Close();
    };
    ASSERT_TRUE(comm->Open());
    comm->Write("ab", 2);
    ASSERT_TRUE(WaitFor([&] { return calls.load() == 1; }));
    EXPECT_FALSE(comm->Connected());
    // Destroying the component after such a close must finish too, and must not bring another
    // event.
    comm.reset();
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace orn7
