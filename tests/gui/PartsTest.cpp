// The front end's own parts: the JPEG decoder, the UI-thread hand-over, the About window's
// date and the --simulate option.
#include "GuiSupport.h"

#include "qt/JpegImage.h"
#include "qt/Look.h"
#include "qt/QtUiThread.h"
#include "qt/UAbout.h"
#include "qt/URoot.h"
#include "serial/Comm.h"

#include <QCoreApplication>
#include <QDate>
#include <QLocale>
#include <QThread>

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace orn7::test {
namespace {

std::vector<std::uint8_t> Board()
{
    const auto data = BoardJpeg();
    return {data.begin(), data.end()};
}

TEST(Jpeg, DecodesTheBoardPicture)
{
    QImage image;
    const auto failed = DecodeJpeg(BoardJpeg(), image);
    ASSERT_FALSE(image.isNull()) << failed.value_or("");
    EXPECT_EQ(image.size(), QSize(300, 203));
    // A green board: green outweighs red and blue over the picture.
    qint64 red = 0, green = 0, blue = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            red += pixel.red();
            green += pixel.green();
            blue += pixel.blue();
        }
    EXPECT_GT(green, red);
    EXPECT_GT(green, blue);
}

struct BadJpeg {
    const char* Name;
    std::function<std::vector<std::uint8_t>()> Make;
};
void PrintTo(const BadJpeg& c, std::ostream* out)
{
    *out << c.Name;
}


class JpegErrors : public testing::TestWithParam<BadJpeg> {};

TEST_P(JpegErrors, AreReportedNotFatal)
{
    const auto bytes = GetParam().Make();
    QImage image;
    const auto failed = DecodeJpeg(bytes, image);
    EXPECT_TRUE(image.isNull());
    ASSERT_NE(failed, std::nullopt);
    EXPECT_FALSE(failed->empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JpegErrors,
    testing::Values(BadJpeg{"Empty", [] { return std::vector<std::uint8_t>{}; }},
                    BadJpeg{"NotAJpeg", [] { return std::vector<std::uint8_t>{'P', '6', ' ', '1', ' ', '1'}; }},
                    BadJpeg{"HeaderOnly", [] { auto b = Board(); b.resize(20); return b; }},
                    BadJpeg{"Truncated", [] { auto b = Board(); b.resize(b.size() / 2); return b; }},
                    BadJpeg{"CorruptScan",
                            [] {
                                auto b = Board();
                                for (std::size_t i = b.size() / 3; i < b.size() / 3 + 64; ++i)
                                    b[i] = 0xFF;
                                return b;
                            }}),
    [](const testing::TestParamInfo<BadJpeg>& param) { return std::string(param.param.Name); });

TEST(UiHandOver, RunsOnTheUiThreadAndWaits)
{
    QtUiThread ui;
    bool ranOnUi = false;
    bool called = false;
    std::thread caller([&] {
        ui.RunAndWait([&] {
            ranOnUi = QThread::currentThread() == QCoreApplication::instance()->thread();
            called = true;
        });
        // The call has run before RunAndWait returned.
        EXPECT_TRUE(called);
    });
    EXPECT_TRUE(WaitUntil([&] {
        return called;
    }));
    caller.join();
    EXPECT_TRUE(ranOnUi);
}

TEST(UiHandOver, OnTheUiThreadRunsAtOnce)
{
    QtUiThread ui;
    bool called = false;
    ui.RunAndWait([&] { called = true; });
    EXPECT_TRUE(called);
}

TEST(UiHandOver, PassesAnExceptionToTheCaller)
{
    QtUiThread ui;
    std::atomic<bool> caught{false};
    std::thread caller([&] {
        try {
            ui.RunAndWait([] { throw std::runtime_error("drawing failed"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
    });
    EXPECT_TRUE(WaitUntil([&] { return caught.load(); }));
    caller.join();
}

TEST(UiHandOver, ShutdownReleasesAWaitingCallerWithoutRunningIt)
{
    QtUiThread ui;
    std::atomic<bool> called{false};
    std::atomic<bool> returned{false};
    // The UI thread runs no events here, so the call stays pending until Shutdown.
    std::thread caller([&] {
        ui.RunAndWait([&] { called = true; });
        returned = true;
    });
    ui.Shutdown();
    caller.join();
    EXPECT_TRUE(returned);
    Spin(std::chrono::milliseconds(20));  // the queued call comes through and does nothing
    EXPECT_FALSE(called);

    // New calls after Shutdown return at once, on any thread.
    std::thread late([&] { ui.RunAndWait([&] { called = true; }); });
    late.join();
    ui.RunAndWait([&] { called = true; });
    EXPECT_FALSE(called);
}

TEST(UiHandOver, AHandleOutlivesItsUiThread)
{
    auto ui = std::make_unique<QtUiThread>();
    auto handle = ui->Handle();
    std::atomic<bool> called{false};
    // The UI thread runs no events until the object has gone, so the call is still queued
    // (or not yet made) then.
    std::thread caller([&] { handle([&] { called = true; }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ui.reset();
    caller.join();
    Spin(std::chrono::milliseconds(20));
    // Gone: calls return at once, from any thread, and run nothing.
    handle([&] { called = true; });
    std::thread late([&] { handle([&] { called = true; }); });
    late.join();
    EXPECT_FALSE(called);
}

// The window goes right after the port's events came in, while its event thread is still
// handing them over.
TEST(UiHandOver, APortsEventThreadMayHandOverWhileTheUiThreadGoes)
{
    for (int round = 0; round < 50; ++round) {
        int master = -1;
        int slave = -1;
        char name[128] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        auto ui = std::make_unique<QtUiThread>();
        auto comm = std::make_unique<TComm64>();
        comm->DeviceName = name;
        bool handled = false;
        comm->OnRxCharSignal = [&](TComm64&, std::int32_t) { handled = true; };
        auto arrived = std::make_shared<std::promise<void>>();
        auto first = std::make_shared<std::once_flag>();
        comm->SetHandOver([handle = ui->Handle(), arrived, first](std::function<void()> fn) {
            std::call_once(*first, [&] { arrived->set_value(); });
            handle(std::move(fn));
        });
        ASSERT_TRUE(comm->Open());
        ASSERT_EQ(write(master, "\x55", 1), 1);
        arrived->get_future().wait();
        comm->Close();
        comm.reset();
        ui.reset();
        Spin(std::chrono::milliseconds(1));  // whatever was posted comes through now
        EXPECT_FALSE(handled);
        close(master);
        close(slave);
    }
}

struct DateCase {
    const char* BuildTime;
    QDate Date;
};
void PrintTo(const DateCase& c, std::ostream* out)
{
    *out << c.BuildTime;
}


class AboutDate : public testing::TestWithParam<DateCase> {};

TEST_P(AboutDate, IsTheUtcDayInTheShortFormat)
{
    EXPECT_EQ(BuildDateText(GetParam().BuildTime), QLocale::system().toString(GetParam().Date, QLocale::ShortFormat));
}

INSTANTIATE_TEST_SUITE_P(Cases, AboutDate,
                         testing::Values(DateCase{"1700000000", QDate(2023, 11, 14)},
                                         // 23:59:59 of a day is that day, whatever the time zone.
                                         DateCase{"1700006399", QDate(2023, 11, 14)},
                                         DateCase{"1700006400", QDate(2023, 11, 15)},
                                         DateCase{"86399", QDate(1970, 1, 1)},
                                         DateCase{"-1", QDate(1969, 12, 31)},
                                         // Not a number: the day of 0.
                                         DateCase{"12ab", QDate(1970, 1, 1)},
                                         DateCase{"", QDate(1970, 1, 1)}));

TEST(CommandLineSimulate, TakesAThreeDigitVersionOrNone)
{
    EXPECT_TRUE(ReadCommandLine({"--simulate"}).Simulate);
    EXPECT_FALSE(ReadCommandLine({"--simulate"}).SimulateVersion);
    EXPECT_EQ(ReadCommandLine({"--simulate=104"}).SimulateVersion, 104);
    for (const char* bad : {"--simulate=", "--simulate=1a5", "--simulate=1050", "--simulate-fast=", "--simulate-fast=10"}) {
        const CommandLine command = ReadCommandLine({bad});
        EXPECT_NE(command.Error.find(bad), std::string::npos) << bad;
    }
}

// The virtual device keeps the line's pace (training, trying Przerwij) unless --simulate-fast
// asks for it answering at once; the last of the two decides, a version given to either counts.
TEST(CommandLineSimulate, KeepsTheLinesPaceUnlessAskedToBeFast)
{
    const struct {
        std::vector<std::string> Arguments;
        bool Fast;
        std::optional<int> Version;
    } cases[] = {
        {{"--simulate"}, false, std::nullopt},
        {{"--simulate-fast"}, true, std::nullopt},
        {{"--simulate-fast=104"}, true, 104},
        {{"--simulate=104", "--simulate-fast"}, true, 104},
        {{"--simulate-fast=110", "--simulate"}, false, 110},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments.back());
        const CommandLine command = ReadCommandLine(c.Arguments);
        EXPECT_TRUE(command.Simulate);
        EXPECT_EQ(command.SimulateFast, c.Fast);
        EXPECT_EQ(command.SimulateVersion, c.Version);
        EXPECT_TRUE(command.Error.empty()) << command.Error;
        EXPECT_TRUE(command.FirmwarePath.empty() && command.MissingFiles.empty()) << "not taken for a file";
    }
}

}  // namespace
}  // namespace orn7::test
