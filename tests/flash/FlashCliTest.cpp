// orn7 flash as scripts call it: the real binary against `orn7 simulate`, with the product's
// timing. Exit codes and messages are the contract.
#include "Process.h"

#include "firmware/Firmware.h"
#include "firmware/Image.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace orn7::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string Orn7 = ORN7_BINARY;

class FlashCli : public ::testing::Test {
protected:
    FlashCli() : Dir(fs::temp_directory_path() / ("orn7-flash-" + std::to_string(getpid()) + "-" + Name()))
    {
        fs::create_directories(Dir);
    }
    ~FlashCli() override { fs::remove_all(Dir); }

    static std::string Name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
    std::string Path(const std::string& name) const { return (Dir / name).string(); }

    // Starts the virtual device with extra options; its port is Path("port").
    std::unique_ptr<Process> Simulate(std::vector<std::string> options)
    {
        std::vector<std::string> argv{Orn7, "simulate", "--link", Path("port"), "--out", Path("memory.bin")};
        argv.insert(argv.end(), options.begin(), options.end());
        auto sim = std::make_unique<Process>(argv);
        EXPECT_TRUE(sim->WaitForOutput("/dev/pts/", 10s)) << sim->Err();
        return sim;
    }
    Process Flash(std::vector<std::string> options)
    {
        std::vector<std::string> argv{Orn7, "flash"};
        argv.insert(argv.end(), options.begin(), options.end());
        return Process(argv);
    }

    fs::path Dir;
};

TEST_F(FlashCli, ProgramsTheBuiltInContainer)
{
    auto sim = Simulate({});
    Process flash = Flash({"--port", Path("port"), "--log", Path("traffic.log")});
    ASSERT_EQ(flash.Wait(120s), 0) << flash.Err();
    EXPECT_NE(flash.Err().find("ORN 7 zostało prawidłowo zaprogramowane!"), std::string::npos) << flash.Err();
    EXPECT_NE(flash.Err().find("record"), std::string::npos) << "progress lines";

    ASSERT_TRUE(fs::exists(Path("memory.bin")));
    std::ifstream in(Path("memory.bin"), std::ios::binary);
    const std::vector<std::uint8_t> memory{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    TFirmWare container;
    ASSERT_TRUE(container.LoadFirmware({}));
    EXPECT_EQ(memory, RecordsToMemory(container.RecordList()));

    std::ifstream log(Path("traffic.log"));
    std::string first;
    std::getline(log, first);
    EXPECT_EQ(first, "TX:FF FF 00 80 7E ");
}

// Runs that end without programming, by what the device does or what the user gave.
struct EndCase {
    const char* Name;
    std::vector<std::string> SimOptions;  // empty: no device at all
    std::vector<std::string> FlashOptions;
    int Exit;
    std::string Message;
};

class FlashEnds : public FlashCli, public ::testing::WithParamInterface<EndCase> {};

TEST_P(FlashEnds, WithItsExitCodeAndMessage)
{
    const EndCase& c = GetParam();
    std::unique_ptr<Process> sim;
    if (!c.SimOptions.empty())
        sim = Simulate(c.SimOptions);
    std::vector<std::string> options;
    for (const auto& o : c.FlashOptions)
        options.push_back(o == "PORT" ? Path("port") : o == "MISSING" ? Path("missing.orn") : o);
    Process flash = Flash(options);
    EXPECT_EQ(flash.Wait(60s), c.Exit) << flash.Err();
    EXPECT_NE(flash.Err().find(c.Message), std::string::npos) << flash.Err();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashEnds,
    ::testing::Values(
        EndCase{"NoPort", {}, {"--file", "x"}, 2, "--port is required"},
        EndCase{"MissingFile", {}, {"--port", "PORT", "--file", "MISSING"}, 3, "missing.orn"},
        EndCase{"PortMissing", {}, {"--port", "/dev/orn7-no-such-port"}, 4, "Nie ma portu /dev/orn7-no-such-port"},
        EndCase{"NothingAnswers", {"--silent"}, {"--port", "PORT"}, 1, "Nie wykryto urządzenia"},
        EndCase{"OlderContainerDeclined", {"--version", "110"}, {"--port", "PORT"}, 5,
                "nie jest nowszą wersją programu dla tego urządzenia (1.10)"},
        EndCase{"OtherKindOfDevice", {"--version", "200"}, {"--port", "PORT", "--yes"}, 5,
                "Połączono z urządzeniem ORN-7 v2.00."}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(FlashCli, InterruptClosesThePortAndSaysHowToRecover)
{
    auto sim = Simulate({"--erase-time", "60000"});
    Process flash = Flash({"--port", Path("port")});
    ASSERT_TRUE(flash.WaitForOutput("Czyszczenie pamięci", 30s)) << flash.Err();
    flash.Signal(SIGINT);
    EXPECT_EQ(flash.Wait(10s), 130) << flash.Err();
    EXPECT_NE(flash.Err().find("loader"), std::string::npos) << flash.Err();

    // The port is free again: a new run gets through to the device's loader.
    Process again = Flash({"--port", Path("port")});
    EXPECT_TRUE(again.WaitForOutput("Czyszczenie pamięci", 30s)) << again.Err();
    again.Signal(SIGINT);
    EXPECT_EQ(again.Wait(10s), 130);
}

}  // namespace
}  // namespace orn7::test
