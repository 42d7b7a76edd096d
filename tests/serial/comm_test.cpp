// TComm64 against pseudo-terminals: the test holds the master side (the device), the
// component opens the slave side by its path.
#include "serial/Comm.h"
#include "serial/CommDispatch.h"
#include "serial/CommPort.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orn7 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long something that must happen may take before the test calls it a hang. Reaching
// it is a failure, never a measurement.
constexpr auto kPatience = 10s;

bool Eventually(const std::function<bool()>& done)
{
    const auto until = Clock::now() + kPatience;
    while (!done()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class Pty {
public:
    Pty()
    {
        char name[128] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        path_ = name;
    }
    ~Pty()
    {
        HangUp();
        close(slave_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& Path() const { return path_; }

    void Send(const std::string& bytes) const
    {
        for (size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = write(master_, bytes.data() + sent, bytes.size() - sent);
            if (n <= 0)
                throw std::runtime_error("write to the master side failed");
            sent += static_cast<size_t>(n);
        }
    }

    std::string Receive(size_t count) const
    {
        std::string got;
        while (got.size() < count) {
            pollfd ready{master_, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

    // The device goes away: the port side sees a hang-up.
    void HangUp()
    {
        if (master_ >= 0)
            close(master_);
        master_ = -1;
    }

    // Bytes the port side has written that the device side has not read yet.
    size_t Waiting() const
    {
        size_t waiting = 0;
        char buffer[4096];
        for (pollfd ready{master_, POLLIN, 0}; poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN);) {
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            waiting += static_cast<size_t>(n);
        }
        return waiting;
    }

    // Bytes waiting on the port side, seen through the test's own descriptor of it.
    int Queued() const
    {
        int queued = -1;
        ioctl(slave_, FIONREAD, &queued);
        return queued;
    }

    termios PortSettings() const
    {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// The owner's thread for these tests: the test's own thread, which runs handed-over calls
// only while it pumps, so a test can keep its "UI" busy at will. Shut down, it lets every
// waiting hand-over return without running.
class UiLoop {
public:
    UiLoop() : state_(std::make_shared<State>()) {}
    ~UiLoop() { Shutdown(); }
    UiLoop(const UiLoop&) = delete;
    UiLoop& operator=(const UiLoop&) = delete;

    HandOver Hand() const
    {
        return [state = state_](std::function<void()> fn) { state->RunAndWait(std::move(fn)); };
    }

    // Runs handed-over calls until done() holds; false when it did not come.
    bool PumpUntil(const std::function<bool()>& done) { return Pump(done, Clock::now() + kPatience); }

    void PumpFor(std::chrono::milliseconds time)
    {
        Pump([] { return false; }, Clock::now() + time);
    }

    size_t Pending() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->tasks.size();
    }

    void Shutdown()
    {
        {
            std::lock_guard lock(state_->mutex);
            state_->shut = true;
            state_->tasks.clear();
        }
        state_->changed.notify_all();
    }

private:
    struct Task {
        std::function<void()> fn;
        bool done = false;
    };
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::shared_ptr<Task>> tasks;
        bool shut = false;
        const std::thread::id owner = std::this_thread::get_id();

        void RunAndWait(std::function<void()> fn)
        {
            if (std::this_thread::get_id() == owner) {
                fn();
                return;
            }
            auto task = std::make_shared<Task>();
            task->fn = std::move(fn);
            std::unique_lock lock(mutex);
            if (shut)
                return;
            tasks.push_back(task);
            changed.notify_all();
            changed.wait(lock, [&] { return task->done || shut; });
        }
    };

    bool Pump(const std::function<bool()>& done, Clock::time_point until)
    {
        State& s = *state_;
        while (!done()) {
            std::shared_ptr<Task> task;
            {
                std::unique_lock lock(s.mutex);
                s.changed.wait_until(lock, std::min(until, Clock::now() + 2ms), [&] { return !s.tasks.empty(); });
                if (!s.tasks.empty()) {
                    task = s.tasks.front();
                    s.tasks.pop_front();
                }
            }
            if (task) {
                task->fn();
                {
                    std::lock_guard lock(s.mutex);
                    task->done = true;
                }
                s.changed.notify_all();
            } else if (Clock::now() >= until) {
                return done();
            }
        }
        return true;
    }

    std::shared_ptr<State> state_;
};

// Memory the kernel may neither read nor write: a transfer through it fails in the system
// call, which is how a transfer fails on a pseudo-terminal that is still there.
class Unreachable {
public:
    Unreachable() : page_(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
    ~Unreachable() { munmap(page_, 4096); }
    Unreachable(const Unreachable&) = delete;
    Unreachable& operator=(const Unreachable&) = delete;
    void* get() const { return page_; }

private:
    void* page_;
};

class CommTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        comm.DeviceName = pty.Path();
        comm.SetBaudRate(cbr9600);
        comm.SetHandOver(ui.Hand());
    }

    void OpenPort() { ASSERT_TRUE(comm.Open()) << comm.LastOpenError().SystemText; }

    Pty pty;
    UiLoop ui;
    TComm64 comm;
};

TEST_F(CommTest, OpensClosesAndReopens)
{
    OpenPort();
    EXPECT_TRUE(comm.Connected());
    EXPECT_EQ(comm.LastOpenError().Kind, OpenFailure::None);
    EXPECT_EQ(comm.LastOpenError().Path, pty.Path());

    comm.Close();
    EXPECT_FALSE(comm.Connected());
    comm.Close();
    EXPECT_FALSE(comm.Connected());

    OpenPort();
    EXPECT_EQ(comm.Write(nullptr, 1), -1);
    EXPECT_EQ(comm.FailCount(), 1);
    OpenPort();  // on an open port: closes it first and starts counting afresh
    EXPECT_TRUE(comm.Connected());
    EXPECT_EQ(comm.FailCount(), 0);
    EXPECT_EQ(comm.Write("x", 1), 1);
    EXPECT_EQ(pty.Receive(1), "x");
}

TEST_F(CommTest, RunsRawAndPutsTheTerminalBackOnClose)
{
    const termios before = pty.PortSettings();
    OpenPort();
    const termios open = pty.PortSettings();
    EXPECT_FALSE(open.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_EQ(cfgetospeed(&open), B9600);
    EXPECT_EQ(open.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t{CS8});

    comm.Close();
    const termios after = pty.PortSettings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
}

TEST_F(CommTest, APortThatIsHeldIsBusyForASecondComponent)
{
    OpenPort();
    TComm64 second;
    second.DeviceName = pty.Path();
    EXPECT_FALSE(second.Open());
    EXPECT_FALSE(second.Connected());
    EXPECT_EQ(second.LastOpenError().Kind, OpenFailure::Busy);
    EXPECT_EQ(second.LastOpenError().Path, pty.Path());
    EXPECT_FALSE(second.LastOpenError().SystemText.empty());

    EXPECT_EQ(comm.Write("x", 1), 1);  // the holder is not disturbed
    comm.Close();
    EXPECT_TRUE(second.Open());
}

TEST_F(CommTest, BytesOfEveryValueGoBothWays)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    OpenPort();

    EXPECT_EQ(comm.Write(all.data(), 256), 256);
    EXPECT_EQ(pty.Receive(256), all);

    pty.Send(all);
    std::string got(256, '\0');
    EXPECT_EQ(comm.Read(got.data(), 256), 256);  // returns once Count bytes are there
    EXPECT_EQ(got, all);

    pty.Send("0123456789");
    char part[10];
    ASSERT_EQ(comm.Read(part, 4), 4);
    ASSERT_EQ(comm.Read(part + 4, 6), 6);
    EXPECT_EQ(std::string(part, 10), "0123456789");
    EXPECT_EQ(comm.FailCount(), 0);
}

TEST_F(CommTest, AReplyInPiecesComesBackAsOneRead)
{
    OpenPort();
    Clock::time_point firstSent;
    std::thread device([&] {
        firstSent = Clock::now();
        pty.Send("ABCD");
        std::this_thread::sleep_for(100ms);
        pty.Send("EFGH");
    });
    char buffer[64];
    const std::int32_t n = comm.Read(buffer, sizeof buffer);
    const auto returned = Clock::now();
    device.join();

    ASSERT_GT(n, 0);
    std::string got(buffer, static_cast<size_t>(n));
    if (got.size() < 8) {
        // A read may end between the pieces only after 250 ms without a byte; a stalled
        // machine can make that happen, a read that does not wait for the gap cannot.
        EXPECT_GE(returned - firstSent, 250ms);
        const std::int32_t rest = comm.Read(buffer, sizeof buffer);
        ASSERT_GT(rest, 0);
        got.append(buffer, static_cast<size_t>(rest));
    }
    EXPECT_EQ(got, "ABCDEFGH");
}

TEST_F(CommTest, ACountBelowOneIsRefusedWithoutCountingAFailure)
{
    struct Case {
        std::function<std::int32_t(TComm64&)> call;
        std::int32_t result;
    };
    char buffer[4] = {};
    const Case cases[] = {
        {[&](TComm64& c) { return c.Read(buffer, 0); }, -1},
        {[&](TComm64& c) { return c.Read(buffer, -5); }, -1},
        {[&](TComm64& c) { return c.Write(buffer, 0); }, -2},
        {[&](TComm64& c) { return c.Write(buffer, -1); }, -2},
    };
    for (const bool open : {true, false}) {
        if (open)
            OpenPort();
        else
            comm.Close();
        for (int round = 0; round < 2; ++round) {  // more than four would have closed the port
            for (const Case& c : cases) {
                EXPECT_EQ(c.call(comm), c.result);
                EXPECT_EQ(comm.FailCount(), 0);
            }
        }
        EXPECT_EQ(comm.Connected(), open);
    }
}

TEST_F(CommTest, ALargeWriteReturnsWithEveryByteDelivered)
{
    std::string block(256 * 1024, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 7 + i / 251);
    OpenPort();
    auto received = std::async(std::launch::async, [&] { return pty.Receive(block.size()); });
    EXPECT_EQ(comm.Write(block.data(), static_cast<std::int32_t>(block.size())),
              static_cast<std::int32_t>(block.size()));
    EXPECT_TRUE(received.get() == block);
}

// A line that never takes the bytes (here the device's side stopped reading and the
// terminal's buffer is full; on a real port, an adapter that died or a line held back)
// fails the write once its time on the line and a margin are over, instead of holding the
// sender for ever. What it left queued is thrown away: the next request goes out alone.
TEST_F(CommTest, AWriteTheLineNeverTakesFailsOnceItsTimeIsOver)
{
    comm.SetBaudRate(cbr921600);  // 64 KiB are 0.7 s on the line
    OpenPort();
    const std::string block(64 * 1024, 'x');
    auto writing = std::async(std::launch::async,
                              [&] { return comm.Write(block.data(), static_cast<std::int32_t>(block.size())); });
    ASSERT_EQ(writing.wait_for(kPatience), std::future_status::ready) << "the write waits for ever";
    EXPECT_EQ(writing.get(), -1);
    EXPECT_EQ(comm.FailCount(), 1);
    EXPECT_TRUE(comm.Connected());
    // Left: at most what the device side's line discipline took in before the flush (its
    // 4 KiB buffer; the rest of the 13.5 KiB that a terminal buffers was thrown away).
    EXPECT_LE(pty.Waiting(), 4096u);
    EXPECT_EQ(comm.Write("y", 1), 1);
    EXPECT_EQ(pty.Receive(1), "y");
}

TEST_F(CommTest, CloseEndsAWriteThatWaitsForTheLine)
{
    OpenPort();  // at 9600 baud the write may take over a minute
    const std::string block(64 * 1024, 'x');
    auto writing = std::async(std::launch::async,
                              [&] { return comm.Write(block.data(), static_cast<std::int32_t>(block.size())); });
    std::this_thread::sleep_for(50ms);  // lets the write fill the buffer and wait; it ends either way
    comm.Close();
    ASSERT_EQ(writing.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(writing.get(), -1);
}

// The time a write may take: its characters at the line's speed and framing, and a second.
TEST(CommWriteLimit, IsTheLineTimeOfTheBytesAndAMargin)
{
        const struct {
        LineSettings line;
        std::int32_t bytes;
        std::chrono::microseconds charTime;
        std::chrono::milliseconds limit;
    } cases[] = {
        {{cbr9600, paNone, sb1_0, da8}, 277, 1042us, 1289ms},  // a record of the built-in container
        {{cbr9600, paEven, sb2_0, da7}, 277, 1146us, 1318ms},  // 11 bits a character
        {{cbr110, paNone, sb1_5, da5}, 10, 68182us, 1682ms},   // 7.5 bits
        {{cbr921600, paNone, sb1_0, da8}, 65536, 11us, 1721ms},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::CharTime(c.line), c.charTime) << c.bytes;
        EXPECT_EQ(detail::WriteLimit(c.bytes, c.line), c.limit) << c.bytes;
    }
}

TEST_F(CommTest, TheFourthFailedTransferInARowClosesThePort)
{
    const Unreachable nowhere;
    // A read fails only once a byte is there to copy (the failed copy may use it up).
    const auto failRead = [&] {
        pty.Send("d");
        EXPECT_TRUE(Eventually([&] { return pty.Queued() > 0; }));
        return comm.Read(nowhere.get(), 4);
    };
    const auto failWrite = [&] { return comm.Write(nowhere.get(), 4); };
    OpenPort();

    EXPECT_EQ(failRead(), -1);
    EXPECT_EQ(failWrite(), -1);
    EXPECT_EQ(failRead(), -1);
    EXPECT_EQ(comm.FailCount(), 3);
    EXPECT_TRUE(comm.Connected());
    EXPECT_EQ(comm.Write("x", 1), 1);  // a success of either kind starts the count again
    EXPECT_EQ(comm.FailCount(), 0);

    EXPECT_EQ(failWrite(), -1);
    EXPECT_EQ(failRead(), -1);
    EXPECT_EQ(failWrite(), -1);
    EXPECT_TRUE(comm.Connected());
    EXPECT_EQ(failRead(), -1);
    EXPECT_FALSE(comm.Connected());
    EXPECT_EQ(comm.FailCount(), 4);

    EXPECT_EQ(comm.Write("x", 1), -1);  // a closed port transfers nothing
    char buffer[4];
    EXPECT_EQ(comm.Read(buffer, 4), -1);
    EXPECT_EQ(comm.FailCount(), 6);
}

class HangUpTest : public CommTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HangUpTest, ClosesThePortAtOnceAndReportsTheLoss)
{
    const bool whileReading = GetParam();
    int lost = 0;
    std::thread::id reportedOn;
    comm.OnDeviceLost = [&](TComm64& sender) {
        EXPECT_EQ(&sender, &comm);
        ++lost;
        reportedOn = std::this_thread::get_id();
    };
    OpenPort();
    std::future<std::int32_t> reading;
    if (whileReading)
        reading = std::async(std::launch::async, [&] {
            char buffer[8];
            return comm.Read(buffer, sizeof buffer);
        });

    pty.HangUp();
    ASSERT_TRUE(ui.PumpUntil([&] { return lost > 0; }));
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(reportedOn, std::this_thread::get_id());
    EXPECT_FALSE(comm.Connected());
    if (whileReading) {
        ASSERT_EQ(reading.wait_for(kPatience), std::future_status::ready);
        EXPECT_EQ(reading.get(), -1);
    }
    EXPECT_LE(comm.FailCount(), 1);
    EXPECT_EQ(comm.Write("x", 1), -1);
}

INSTANTIATE_TEST_SUITE_P(IdleOrReading, HangUpTest, ::testing::Bool());

TEST_F(CommTest, CloseEndsAReadWaitingOnAnotherThread)
{
    OpenPort();
    auto reading = std::async(std::launch::async, [&] {
        char buffer[4];
        return comm.Read(buffer, sizeof buffer);
    });
    std::this_thread::sleep_for(50ms);  // lets the read reach its wait; it ends either way
    comm.Close();
    ASSERT_EQ(reading.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(reading.get(), -1);
}

TEST_F(CommTest, ReceivedBytesAreReportedWithTheCountQueuedWhenTheHandlerRuns)
{
    std::vector<std::int32_t> counts;
    std::string got;
    std::thread::id ranOn;
    comm.OnRxCharSignal = [&](TComm64& sender, std::int32_t count) {
        counts.push_back(count);
        ranOn = std::this_thread::get_id();
        std::string buffer(static_cast<size_t>(std::max(count, 1)), '\0');
        const std::int32_t n = sender.Read(buffer.data(), count);
        if (n > 0)
            got.append(buffer.data(), static_cast<size_t>(n));
    };
    OpenPort();
    pty.Send("abc");
    // The owner's thread is busy: more bytes come while the event waits for it.
    ASSERT_TRUE(Eventually([&] { return ui.Pending() > 0; }));
    pty.Send("defg");
    ASSERT_TRUE(Eventually([&] { return pty.Queued() == 7; }));

    ASSERT_TRUE(ui.PumpUntil([&] { return got.size() == 7; }));
    EXPECT_EQ(got, "abcdefg");
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.front(), 7);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(CommTest, BytesNobodyReadsAreReportedAgainOnlyWhenMoreCome)
{
    std::vector<std::int32_t> counts;
    comm.OnRxCharSignal = [&](TComm64&, std::int32_t count) { counts.push_back(count); };
    OpenPort();
    pty.Send("ab");
    ASSERT_TRUE(ui.PumpUntil([&] { return !counts.empty(); }));
    ui.PumpFor(300ms);  // room for a thread that spins on the unread bytes to show it
    pty.Send("c");
    ASSERT_TRUE(ui.PumpUntil([&] { return counts.size() >= 2; }));
    EXPECT_EQ(counts, (std::vector<std::int32_t>{2, 3}));

    // The same count again is news after a read: hold the event thread in a hand-over
    // (of the write's evTxEmpty) while the queue is read and refilled to 3.
    ASSERT_EQ(comm.Write("w", 1), 1);
    ASSERT_TRUE(Eventually([&] { return ui.Pending() > 0; }));
    char buffer[3];
    ASSERT_EQ(comm.Read(buffer, 3), 3);
    pty.Send("xyz");
    ASSERT_TRUE(Eventually([&] { return pty.Queued() == 3; }));
    ASSERT_TRUE(ui.PumpUntil([&] { return counts.size() >= 3; }));
    EXPECT_EQ(counts, (std::vector<std::int32_t>{2, 3, 3}));
}

TEST_F(CommTest, HandlersRunInDispatchOrderAndOneThatThrowsEndsItsEvent)
{
    std::vector<std::string> seen;
    int round = 0;
    comm.OnTxEmptySignal = [&](TComm64&) { seen.push_back("TxEmpty"); };
    comm.OnRxCharSignal = [&](TComm64& sender, std::int32_t) {
        ++round;
        seen.push_back("RxChar");
        if (round <= 2) {
            // While this event holds the event thread, a byte comes and a write drains:
            // the next event carries both.
            pty.Send("+");
            ASSERT_TRUE(Eventually([&] { return pty.Queued() == round + 1; }));
            sender.Write("w", 1);
        }
        if (round == 3)
            throw std::runtime_error("handler failed");
    };
    std::vector<std::string> problems;
    comm.OnProblem = [&](TComm64&, const std::string& text) { problems.push_back(text); };
    OpenPort();
    pty.Send("+");
    ASSERT_TRUE(ui.PumpUntil([&] { return round == 3; }));
    EXPECT_EQ(comm.Write("w", 1), 1);  // the component goes on after a throwing handler
    ASSERT_TRUE(ui.PumpUntil([&] { return seen.size() == 5; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"RxChar", "RxChar", "TxEmpty", "RxChar", "TxEmpty"}));
    // ... and tells its owner what went wrong, in the core's language (Polish unless told
    // otherwise), printing nothing itself.
    EXPECT_EQ(problems, std::vector<std::string>{"obsługa zdarzenia portu szeregowego nie powiodła się: handler failed"});
}

TEST_F(CommTest, CloseFromInsideTheReceiveHandler)
{
    int calls = 0;
    comm.OnRxCharSignal = [&](TComm64& sender, std::int32_t) {
        ++calls;
        sender.Close();
    };
    OpenPort();
    pty.Send("x");
    ASSERT_TRUE(ui.PumpUntil([&] { return calls == 1; }));
    EXPECT_FALSE(comm.Connected());

    // The next open has a new event thread of its own.
    std::string got;
    comm.OnRxCharSignal = [&](TComm64& sender, std::int32_t count) {
        char buffer[8];
        const std::int32_t n = sender.Read(buffer, std::min<std::int32_t>(count, 8));
        if (n > 0)
            got.append(buffer, static_cast<size_t>(n));
    };
    OpenPort();
    pty.Send("y");
    ASSERT_TRUE(ui.PumpUntil([&] { return got == "y"; }));
}

// Without a hand-over a handler runs on the event thread, whose Close may still be giving the
// device back when another thread sees the port closed and opens it again: that open waits
// for the device instead of finding it held (by the open being closed).
TEST_F(CommTest, AnOpenRightAfterAHandlersCloseOnTheEventThreadFindsThePortFree)
{
    TComm64 port;
    port.DeviceName = pty.Path();
    port.SetBaudRate(cbr9600);
    std::atomic<int> calls{0};
    port.OnRxCharSignal = [&](TComm64& sender, std::int32_t) {
        ++calls;
        sender.Close();
    };
    for (int round = 1; round <= 50; ++round) {
        ASSERT_TRUE(port.Open()) << "round " << round << ": " << port.LastOpenError().SystemText;
        pty.Send("x");
        // Looked at without a pause: the open follows the close as closely as it can.
        const auto until = Clock::now() + kPatience;
        while (port.Connected() && Clock::now() < until) {
        }
        ASSERT_FALSE(port.Connected());
    }
    ASSERT_TRUE(port.Open()) << port.LastOpenError().SystemText;
}

TEST_F(CommTest, CloseFromAnotherThreadWhileAHandOverWaits)
{
    int calls = 0;
    comm.OnRxCharSignal = [&](TComm64&, std::int32_t) { ++calls; };
    OpenPort();
    pty.Send("x");
    ASSERT_TRUE(Eventually([&] { return ui.Pending() > 0; }));

    // The owner's thread stays busy: Close must not need it.
    auto closing = std::async(std::launch::async, [&] { comm.Close(); });
    ASSERT_EQ(closing.wait_for(kPatience), std::future_status::ready);
    EXPECT_FALSE(comm.Connected());

    ASSERT_TRUE(ui.PumpUntil([&] { return ui.Pending() == 0; }));
    EXPECT_EQ(calls, 0);  // the event belonged to the port that is closed now
}

TEST_F(CommTest, DestroyingTheComponentReleasesAnOpenPort)
{
    auto doomed = std::make_unique<TComm64>();
    doomed->DeviceName = pty.Path();
    doomed->SetHandOver(ui.Hand());
    ASSERT_TRUE(doomed->Open());
    doomed.reset();
    OpenPort();
}

TEST_F(CommTest, AHandOverThatRunsAfterTheComponentIsGoneTouchesNothing)
{
    int calls = 0;
    auto doomed = std::make_unique<TComm64>();
    doomed->DeviceName = pty.Path();
    doomed->SetHandOver(ui.Hand());
    doomed->OnRxCharSignal = [&](TComm64&, std::int32_t) { ++calls; };
    ASSERT_TRUE(doomed->Open());
    pty.Send("x");
    ASSERT_TRUE(Eventually([&] { return ui.Pending() > 0; }));
    doomed.reset();
    ASSERT_TRUE(ui.PumpUntil([&] { return ui.Pending() == 0; }));
    EXPECT_EQ(calls, 0);
}

TEST_F(CommTest, AHandlerMayDestroyItsComponent)
{
    int txEmpty = 0;
    auto doomed = std::make_unique<TComm64>();
    doomed->DeviceName = pty.Path();
    doomed->SetHandOver(ui.Hand());
    doomed->OnRxCharSignal = [&](TComm64& sender, std::int32_t) {
        sender.Write("w", 1);  // so that a later event would carry TxEmpty as well
        doomed.reset();
    };
    doomed->OnTxEmptySignal = [&](TComm64&) { ++txEmpty; };
    ASSERT_TRUE(doomed->Open());
    pty.Send("x");
    ASSERT_TRUE(ui.PumpUntil([&] { return !doomed; }));
    ui.PumpFor(50ms);
    EXPECT_EQ(txEmpty, 0);
}

// Without a hand-over each open's events run on its own event thread, so a late event of
// a port closed since may come and go on another thread while a handler of the open port
// runs. A handler that then destroys its component waits for no dispatch of its own.
TEST(CommDispatch, AHandlerDestroyingItsComponentIsNotHeldByAnotherThreadsFinishedDispatch)
{
    struct Probe : detail::PortProbe {
        explicit Probe(bool open) : Open(open) {}
        bool IsOpen() override { return Open; }
        std::int32_t QueuedBytes() override { return 1; }
        std::optional<bool> Cts() override { return std::nullopt; }
        std::optional<bool> Dsr() override { return std::nullopt; }
        bool Open;
    };
    TComm64 comm;
    const auto link = std::make_shared<detail::OwnerLink>(comm);
    std::promise<void> inHandler;
    std::promise<void> lateEventGone;
    comm.OnRxCharSignal = [&, gone = lateEventGone.get_future().share()](TComm64&, std::int32_t) {
        inHandler.set_value();
        gone.wait();
        link->Detach();  // what the component's destructor does first
    };
    std::thread current([&] { link->PostEvents(std::make_shared<Probe>(true), EventBit(evRxChar), 0); });
    inHandler.get_future().wait();
    link->PostEvents(std::make_shared<Probe>(false), EventBit(evRxChar), 0);
    lateEventGone.set_value();
    current.join();
}

TEST_F(CommTest, SetDtrFailsOnAPseudoTerminalAndOnAClosedPort)
{
    EXPECT_FALSE(comm.SetDTR(true));
    OpenPort();
    EXPECT_FALSE(comm.SetDTR(true));  // a pseudo-terminal has no modem lines
    EXPECT_FALSE(comm.SetDTR(false));
    EXPECT_TRUE(comm.Connected());
}

TEST_F(CommTest, SettersReconfigureAnOpenPortOneSettingAtATime)
{
    OpenPort();
    comm.SetBaudRate(cbr115200);
    termios now = pty.PortSettings();
    EXPECT_EQ(cfgetospeed(&now), B115200);
    EXPECT_FALSE(now.c_cflag & CSTOPB);

    comm.SetStopbits(sb2_0);
    now = pty.PortSettings();
    EXPECT_TRUE(now.c_cflag & CSTOPB);
    EXPECT_EQ(cfgetospeed(&now), B115200);

    comm.SetParity(paEven);  // a pseudo-terminal has no parity: the port stays as it was
    EXPECT_EQ(comm.Parity(), paEven);
    now = pty.PortSettings();
    EXPECT_FALSE(now.c_cflag & PARENB);
    EXPECT_TRUE(now.c_cflag & CSTOPB);
    EXPECT_EQ(cfgetospeed(&now), B115200);
    EXPECT_TRUE(comm.Connected());
}

TEST_F(CommTest, ASettingMadeWhileClosedTakesEffectAtTheNextOpen)
{
    const termios before = pty.PortSettings();
    comm.SetBaudRate(cbr57600);
    EXPECT_EQ(comm.BaudRate(), cbr57600);
    EXPECT_EQ(pty.PortSettings().c_cflag, before.c_cflag);
    OpenPort();
    const termios now = pty.PortSettings();
    EXPECT_EQ(cfgetospeed(&now), B57600);
}

TEST_F(CommTest, EveryBaudRateIsSetAsItsSpeed)
{
    const std::pair<TBaudRate, speed_t> rates[] = {
        {cbr110, B110},       {cbr300, B300},       {cbr1200, B1200},     {cbr2400, B2400},
        {cbr4800, B4800},     {cbr9600, B9600},     {cbr19200, B19200},   {cbr38400, B38400},
        {cbr57600, B57600},   {cbr115200, B115200}, {cbr230400, B230400}, {cbr460800, B460800},
        {cbr500000, B500000}, {cbr921600, B921600},
    };
    for (const auto& [rate, speed] : rates) {
        comm.SetBaudRate(rate);
        OpenPort();
        const termios now = pty.PortSettings();
        EXPECT_EQ(cfgetospeed(&now), speed) << "rate " << int{rate};
        EXPECT_EQ(cfgetispeed(&now), speed) << "rate " << int{rate};
    }
}

TEST_F(CommTest, ASettingThePortCannotTakeFailsTheOpen)
{
    struct Case {
        const char* what;
        std::function<void(TComm64&)> set;
    };
    const Case cases[] = {
        {"1.5 stop bits", [](TComm64& c) { c.SetStopbits(sb1_5); }},
        {"4 data bits", [](TComm64& c) { c.SetDatabits(da4); }},
        // Accepted by tcsetattr, but a pseudo-terminal keeps 8 bits without parity.
        {"even parity", [](TComm64& c) { c.SetParity(paEven); }},
        {"7 data bits", [](TComm64& c) { c.SetDatabits(da7); }},
    };
    const termios before = pty.PortSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TComm64 port;
        port.DeviceName = pty.Path();
        c.set(port);
        EXPECT_FALSE(port.Open());
        EXPECT_FALSE(port.Connected());
        EXPECT_EQ(port.LastOpenError().Kind, OpenFailure::BadSettings);
        const termios after = pty.PortSettings();
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
    }
    OpenPort();  // nothing was left held
}

TEST(CommOpenErrors, AreKeptWithTheirKindPathAndReason)
{
    char file[] = "/tmp/orn7-not-a-port-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    struct Case {
        std::string name;
        OpenFailure kind;
        std::string path;
    };
    const Case cases[] = {
        {"/dev/orn7-no-such-port", OpenFailure::NoSuchPort, "/dev/orn7-no-such-port"},
        {"orn7-no-such-port", OpenFailure::NoSuchPort, "/dev/orn7-no-such-port"},
        {"", OpenFailure::NoSuchPort, "/dev/"},
        {file, OpenFailure::NotATerminal, file},
        {"/dev/null", OpenFailure::NotATerminal, "/dev/null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TComm64 comm;
        comm.DeviceName = c.name;
        EXPECT_FALSE(comm.Open());
        EXPECT_FALSE(comm.Connected());
        const OpenError error = comm.LastOpenError();
        EXPECT_EQ(error.Kind, c.kind);
        EXPECT_EQ(error.Path, c.path);
        EXPECT_FALSE(error.SystemText.empty());
    }
    unlink(file);
}

TEST(CommPortNames, ABareNameIsTheDeviceOfThatNameInDev)
{
    Pty pty;
    const std::string name = "orn7-test-" + std::to_string(getpid());
    const std::string link = "/dev/" + name;
    // A symbolic link, as the names under /dev/serial/by-id are.
    if (symlink(pty.Path().c_str(), link.c_str()) != 0)
        GTEST_SKIP() << "cannot create " << link;
    struct Remove {
        std::string path;
        ~Remove() { unlink(path.c_str()); }
    } remove{link};

    TComm64 comm;
    comm.DeviceName = name;
    ASSERT_TRUE(comm.Open()) << comm.LastOpenError().SystemText;
    EXPECT_EQ(comm.LastOpenError().Path, link);
    EXPECT_EQ(comm.Write("x", 1), 1);
    EXPECT_EQ(pty.Receive(1), "x");
}

TEST(CommPermission, APortTheUserMayNotOpenNamesTheDevicesGroup)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the port to a group and drop privileges";
    const group* dialout = getgrnam("dialout");
    if (!dialout)
        GTEST_SKIP() << "no dialout group";
    const std::string groupName = dialout->gr_name;
    Pty pty;
    ASSERT_EQ(chown(pty.Path().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(pty.Path().c_str(), 0660), 0);

    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root opens everything; the user who may not is "nobody", outside the group.
        close(report[0]);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        TComm64 comm;
        comm.DeviceName = pty.Path();
        const bool opened = comm.Open();
        const OpenError error = comm.LastOpenError();
        const std::string line = std::to_string(static_cast<int>(error.Kind)) + " " + error.Group;
        const bool told = write(report[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
        _exit(opened ? 1 : told ? 0 : 2);
    }
    close(report[1]);
    std::string line;
    char buffer[256];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
        line.append(buffer, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(line, std::to_string(static_cast<int>(OpenFailure::NoPermission)) + " " + groupName);
}

}  // namespace
}  // namespace orn7
