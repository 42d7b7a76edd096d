// TComm64 on the Win32 comm API, under Wine: the component opens one COM port of a pair
// that the native helper joins back to back; the test plays the device on the other port
// with plain Win32 calls.
#include "WineSupport.h"

#include "serial/Comm_win32.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace orn7::test {
namespace {

bool Eventually(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        Sleep(1);
    }
    return true;
}

// The device's end of the cable: reads return at once with what has come.
class DeviceEnd {
public:
    explicit DeviceEnd(const std::string& port)
        : handle_(CreateFileA(("\\\\.\\" + port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr))
    {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        GetCommState(handle_, &dcb);
        dcb.BaudRate = 9600;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fOutX = dcb.fInX = FALSE;
        dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = FALSE;
        SetCommState(handle_, &dcb);
        COMMTIMEOUTS immediate{MAXDWORD, 0, 0, 0, 0};
        SetCommTimeouts(handle_, &immediate);
    }
    ~DeviceEnd() { CloseHandle(handle_); }
    DeviceEnd(const DeviceEnd&) = delete;
    DeviceEnd& operator=(const DeviceEnd&) = delete;

    bool Open() const { return handle_ != INVALID_HANDLE_VALUE; }

    void Send(const std::string& bytes) const
    {
        DWORD put = 0;
        ASSERT_TRUE(WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
        ASSERT_EQ(put, bytes.size());
    }

    std::string Receive(std::size_t count) const
    {
        std::string got;
        Eventually([&] {
            char buffer[4096];
            DWORD n = 0;
            if (ReadFile(handle_, buffer, static_cast<DWORD>(std::min(sizeof buffer, count - got.size())), &n, nullptr))
                got.append(buffer, n);
            return got.size() >= count;
        });
        return got;
    }

private:
    HANDLE handle_;
};

class CommWin32 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.Ready());
        comm.DeviceName = peer.Port(0);
        comm.SetBaudRate(cbr9600);
    }

    void OpenPort() { ASSERT_TRUE(comm.Open()) << comm.LastOpenError().SystemText; }

    // Received bytes as the receive handler reads them, on the event thread.
    void CollectReceived()
    {
        comm.OnRxCharSignal = [this](TComm64& sender, std::int32_t count) {
            if (count < 1)
                return;
            std::string buffer(static_cast<std::size_t>(count), '\0');
            const std::int32_t got = sender.Read(buffer.data(), count);
            std::lock_guard lock(mutex);
            counts.push_back(count);
            if (got > 0)
                received.append(buffer.data(), static_cast<std::size_t>(got));
        };
    }

    std::string Received()
    {
        std::lock_guard lock(mutex);
        return received;
    }

    Peer peer{10, {Peer::kPair}};
    TComm64 comm;
    std::mutex mutex;
    std::string received;
    std::vector<std::int32_t> counts;
};

TEST_F(CommWin32, OpensFromCOM10OnThroughTheDeviceNamespaceAndReopens)
{
    // "COM1x" is no DOS device name: the second attempt, "\\.\COM1x", opens it.
    OpenPort();
    EXPECT_TRUE(comm.Connected());
    EXPECT_EQ(comm.LastOpenError().Kind, OpenFailure::None);
    EXPECT_EQ(comm.LastOpenError().Path, "\\\\.\\" + peer.Port(0));

    comm.Close();
    EXPECT_FALSE(comm.Connected());
    comm.Close();
    EXPECT_FALSE(comm.SetDTR(true));

    comm.DeviceName = "\\\\.\\" + peer.Port(0);
    OpenPort();
    EXPECT_EQ(comm.Write(nullptr, 1), -1);
    EXPECT_EQ(comm.FailCount(), 1);
    OpenPort();  // on an open port: closes it first and starts counting afresh
    EXPECT_EQ(comm.FailCount(), 0);
    EXPECT_TRUE(comm.SetDTR(true));
    EXPECT_TRUE(comm.SetDTR(false));
}

TEST_F(CommWin32, BytesOfEveryValueGoBothWays)
{
    CollectReceived();
    OpenPort();
    DeviceEnd device(peer.Port(1));
    ASSERT_TRUE(device.Open());
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);

    EXPECT_EQ(comm.Write(all.data(), 256), 256);
    EXPECT_EQ(device.Receive(256), all);

    device.Send(all);
    ASSERT_TRUE(Eventually([&] { return Received().size() >= 256; })) << Received().size();
    EXPECT_EQ(Received(), all);
    std::lock_guard lock(mutex);
    for (const std::int32_t count : counts)
        EXPECT_GT(count, 0);
}

TEST_F(CommWin32, ACountBelowOneIsRefusedWithoutCountingAFailure)
{
    OpenPort();
    char byte = 0;
    EXPECT_EQ(comm.Read(&byte, 0), -1);
    EXPECT_EQ(comm.Write(&byte, 0), -2);
    EXPECT_EQ(comm.FailCount(), 0);
    EXPECT_TRUE(comm.Connected());
}

TEST_F(CommWin32, TheFourthFailedTransferInARowClosesThePort)
{
    OpenPort();
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(i % 2 ? comm.Write(nullptr, 4) : comm.Read(nullptr, 4), -1);
    EXPECT_EQ(comm.FailCount(), 3);
    EXPECT_EQ(comm.Write("ok", 2), 2);
    EXPECT_EQ(comm.FailCount(), 0);
    for (int i = 1; i <= 4; ++i)
        comm.Write(nullptr, 4);
    EXPECT_FALSE(comm.Connected());
}

TEST_F(CommWin32, AHangUpDuringAReadClosesThePortAtOnceAndReportsTheLoss)
{
    std::atomic<int> lost{0};
    comm.OnDeviceLost = [&](TComm64&) { ++lost; };
    OpenPort();
    auto reading = std::async(std::launch::async, [&] {
        char buffer[8];
        return comm.Read(buffer, sizeof buffer);
    });
    peer.HangUp();
    ASSERT_TRUE(Eventually([&] { return lost > 0; }));
    EXPECT_FALSE(comm.Connected());
    ASSERT_EQ(reading.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(reading.get(), -1);
    EXPECT_EQ(lost, 1);
}

// Wine does not end a pending WaitCommEvent when the line hangs up (Windows ends it when a
// USB adapter goes); the next transfer fails with ERROR_NOT_READY, and that one failure,
// not the fourth, closes the port.
TEST_F(CommWin32, AHangUpWhileIdleClosesThePortAtTheNextWrite)
{
    std::atomic<int> lost{0};
    comm.OnDeviceLost = [&](TComm64&) { ++lost; };
    OpenPort();
    peer.HangUp();
    ASSERT_TRUE(Eventually([&] { return lost > 0 || comm.Write("x", 1) == -1; }));
    ASSERT_TRUE(Eventually([&] { return lost > 0; }));
    EXPECT_FALSE(comm.Connected());
    EXPECT_LE(comm.FailCount(), 1);
    EXPECT_EQ(lost, 1);
}

TEST_F(CommWin32, CloseEndsAReadWaitingOnAnotherThread)
{
    OpenPort();
    auto reading = std::async(std::launch::async, [&] {
        char buffer[8];
        return comm.Read(buffer, sizeof buffer);
    });
    EXPECT_EQ(reading.wait_for(100ms), std::future_status::timeout);  // nothing has come
    comm.Close();
    ASSERT_EQ(reading.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(reading.get(), -1);
}

TEST_F(CommWin32, CloseFromInsideTheReceiveHandlerEndsThePortCleanly)
{
    std::atomic<int> calls{0};
    comm.OnRxCharSignal = [&](TComm64& sender, std::int32_t) {
        ++calls;
        sender.Close();
    };
    OpenPort();
    DeviceEnd device(peer.Port(1));
    device.Send("ab");
    ASSERT_TRUE(Eventually([&] { return !comm.Connected(); }));
    device.Send("cd");  // a closed port runs no handler
    Sleep(200);
    EXPECT_EQ(calls, 1);
    OpenPort();  // and it opens again
}

TEST_F(CommWin32, SettersReconfigureAnOpenPort)
{
    OpenPort();
    // Only the speed: a pseudo-terminal keeps 8 data bits without parity whatever it is told.
    comm.SetBaudRate(cbr19200);
    // Wine, unlike Windows, lets a second handle open the port: it shows the driver's state.
    const HANDLE second = CreateFileA(("\\\\.\\" + peer.Port(0)).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(second, &dcb));
    CloseHandle(second);
    EXPECT_EQ(dcb.BaudRate, 19200u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_FALSE(dcb.fOutX);
    EXPECT_FALSE(dcb.fInX);
    EXPECT_EQ(comm.BaudRate(), cbr19200);
}

TEST(CommWin32Open, AMissingPortOrAFileIsNoPort)
{
    TComm64 comm;
    comm.DeviceName = "COM237";
    EXPECT_FALSE(comm.Open());
    EXPECT_EQ(comm.LastOpenError().Kind, OpenFailure::NoSuchPort);
    EXPECT_EQ(comm.LastOpenError().Path, "COM237");
    EXPECT_FALSE(comm.LastOpenError().SystemText.empty());

    // Bytes meant for a device must not land in a file of that name.
    TempDir dir;
    const std::string file = dir.Win("not-a-port");
    CloseHandle(CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    comm.DeviceName = file;
    EXPECT_FALSE(comm.Open());
    EXPECT_EQ(comm.LastOpenError().Kind, OpenFailure::NoSuchPort);
    EXPECT_FALSE(comm.Connected());
}

// Wine opens a COM port twice without complaint, where Windows refuses the second open with
// ERROR_ACCESS_DENIED; a held port is therefore shown by what that error means here.
TEST(CommWin32Open, WindowsReasonsMapToTheUsersReasons)
{
    const std::pair<DWORD, OpenFailure> cases[] = {
        {ERROR_ACCESS_DENIED, OpenFailure::Busy},        {ERROR_SHARING_VIOLATION, OpenFailure::Busy},
        {ERROR_FILE_NOT_FOUND, OpenFailure::NoSuchPort}, {ERROR_PATH_NOT_FOUND, OpenFailure::NoSuchPort},
        {ERROR_INVALID_NAME, OpenFailure::NoSuchPort},   {ERROR_INVALID_PARAMETER, OpenFailure::BadSettings},
        {ERROR_GEN_FAILURE, OpenFailure::Other},         {ERROR_SUCCESS, OpenFailure::None},
    };
    for (const auto& [error, kind] : cases)
        EXPECT_EQ(OpenFailureOf(error), kind) << error;
    EXPECT_FALSE(Win32ErrorText(ERROR_ACCESS_DENIED).empty());
    EXPECT_NE(Win32ErrorText(ERROR_ACCESS_DENIED).back(), '\n');
}

TEST(PortListWin32, HoldsTheRegistrysTextValuesAndSkipsOthers)
{
    const auto has = [](const std::string& name) {
        for (const auto& port : ListSerialPorts())
            if (port.Name == name)
                return true;
        return false;
    };
    const std::string name = "COM" + std::to_string(150 + GetCurrentProcessId() % 50);
    {
        ListedPort text("\\Device\\Orn7Text" + name, name);
        ListedPort number("\\Device\\Orn7Number" + name, 7u);
        EXPECT_TRUE(has(name));
        EXPECT_TRUE(has("COM1"));  // Wine's own entry
    }
    EXPECT_FALSE(has(name));
}

}  // namespace
}  // namespace orn7::test
