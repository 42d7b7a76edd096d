// orn7 simulate as scripts call it: the real binary, its link, its image and its options.
#include "Line.h"
#include "Process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace orn7::sim {
namespace {

using namespace line;
using namespace std::chrono_literals;
using test::Process;
namespace fs = std::filesystem;

class SimulateCli : public ::testing::Test {
protected:
    SimulateCli() : dir_(fs::temp_directory_path() / ("orn7-simulate-" + std::to_string(getpid()))) {}
    void SetUp() override { fs::create_directories(dir_); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    static std::unique_ptr<Process> Simulate(std::vector<std::string> options)
    {
        options.insert(options.begin(), {ORN7_BINARY, "simulate"});
        return std::make_unique<Process>(options);
    }

    // The port the command printed on its first line.
    static std::string PortOf(Process& sim)
    {
        EXPECT_TRUE(sim.WaitForOutput("\n", 10s)) << sim.Err();
        const std::string out = sim.Out();
        return out.substr(0, out.find('\n'));
    }

    fs::path dir_;
};

TEST_F(SimulateCli, SignalEndsItCleanlyAndTakesItsLinkAway)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        fs::create_symlink("/dev/null", Path("port"));  // an old link is replaced
        auto sim = Simulate({"--link", Path("port")});
        const std::string port = PortOf(*sim);
        EXPECT_EQ(port.rfind("/dev/pts/", 0), 0u) << port;
        EXPECT_EQ(fs::read_symlink(Path("port")).string(), port);
        sim->Signal(signal);
        EXPECT_EQ(sim->Wait(10s), 0) << sim->Err();
        EXPECT_FALSE(fs::exists(fs::symlink_status(Path("port"))));
    }
}

TEST_F(SimulateCli, LeavesAnythingButALinkAlone)
{
    std::ofstream(Path("file")) << "keep";
    fs::create_directory(Path("dir"));
    for (const char* name : {"file", "dir"}) {
        SCOPED_TRACE(name);
        auto sim = Simulate({"--link", Path(name)});
        EXPECT_EQ(sim->Wait(10s), 1);
        EXPECT_NE(sim->Err().find("not a symbolic link"), std::string::npos) << sim->Err();
    }
    std::ifstream in(Path("file"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    EXPECT_TRUE(fs::is_directory(Path("dir")));
}

TEST_F(SimulateCli, BadValuesAreUsageErrors)
{
    const std::vector<std::vector<std::string>> cases{
        {"--version", "1000"},   {"--version", "1a"},      {"--version-after", "-1"}, {"--noise", "-1"},
        {"--noise", "1001"},     {"--drop-ack", "0"},      {"--never-ack", "x"},     {"--corrupt-reply", ""},
        {"--erase-time", "-5"},  {"--hang-up-after", "0"}, {"--erase-time"},         {"--bogus"},
        {"unexpected"},
    };
    for (const auto& options : cases) {
        SCOPED_TRACE(options.front());
        auto sim = Simulate(options);
        EXPECT_EQ(sim->Wait(10s), 2);
        EXPECT_NE(sim->Err().find("usage:"), std::string::npos) << sim->Err();
        EXPECT_EQ(sim->Out(), "");
    }
}

TEST_F(SimulateCli, OptionsReachTheDeviceAndTheImageIsWrittenOnFinish)
{
    auto sim = Simulate({"--version", "105", "--version-after", "110", "--drop-ack", "1", "--link", Path("port"),
                         "--out", Path("memory.bin")});
    PortOf(*sim);
    Port port(Path("port"));
    ASSERT_TRUE(port.IsOpen());
    port.Write(StatusQueryFrame);
    port.ReadUntil(StatusReply(105));

    port.ReadyForRecords();
    const Request first = Record(0x3001, 0x4000, {0xA1, 0xA2});
    port.Write(first.Frame);
    EXPECT_FALSE(Contains(port.AnswersBeforeProbe(), first.Answer)) << "--drop-ack counts records from 1";
    EXPECT_EQ(port.Ask(first), first.Answer);
    port.Ask(Command(0x0A0A, EndOfData, EndOfData));
    port.Ask(Command(FinishKeyValue, {0x10}, {0x10}));

    // The image is in place before the answer to the finish request leaves.
    std::ifstream in(Path("memory.bin"), std::ios::binary);
    const std::vector<std::uint8_t> memory{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(memory.size(), 65536u);
    EXPECT_EQ(memory[0x4000], 0xA1);
    EXPECT_EQ(memory[0x4001], 0xA2);
    EXPECT_EQ(memory[0x4002], 0xFF);

    port.Write(StatusQueryFrame);
    EXPECT_EQ(port.ReadUntil(StatusReply(110)), StatusReply(110));
    sim->Signal(SIGTERM);
    EXPECT_EQ(sim->Wait(10s), 0);
}

}  // namespace
}  // namespace orn7::sim
