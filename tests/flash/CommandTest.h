// The orn7 command as scripts call it: the real binary against `orn7 simulate`, each test in
// a folder of its own.
#pragma once

#include "Process.h"

#include "firmware/ContainerWriter.h"
#include "firmware/Firmware.h"
#include "firmware/Image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include <unistd.h>

namespace orn7::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline const std::string Orn7 = ORN7_BINARY;

class CommandTest : public ::testing::Test {
protected:
    CommandTest() : Dir(fs::temp_directory_path() / ("orn7-" + std::to_string(getpid()) + "-" + Name()))
    {
        fs::create_directories(Dir);
    }
    ~CommandTest() override { fs::remove_all(Dir); }

    // The test's name, a parameterised one's included, as one folder's name.
    static std::string Name()
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        return name;
    }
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
    // count virtual devices with extra options, device K behind Path("okK") with its image
    // Path("memK").
    std::unique_ptr<Process> SimulateMany(int count, std::vector<std::string> options = {})
    {
        std::vector<std::string> argv{Orn7, "simulate", "--count", std::to_string(count), "--link", Path("ok"), "--out",
                                      Path("mem")};
        argv.insert(argv.end(), options.begin(), options.end());
        auto sim = std::make_unique<Process>(argv);
        EXPECT_TRUE(sim->WaitForOutput("(" + Path("ok" + std::to_string(count)) + ")", 10s)) << sim->Err();
        return sim;
    }
    Process Command(const std::string& command, std::vector<std::string> options)
    {
        std::vector<std::string> argv{Orn7, command};
        argv.insert(argv.end(), options.begin(), options.end());
        return Process(argv);
    }

    // A container of a few records, version 1.05 as the virtual device's, written to
    // Path("small.orn") and loaded into Container.
    std::string SmallContainer()
    {
        std::vector<std::uint8_t> bytes(1500);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
        FirmwareImage image;
            EXPECT_EQ(image.Add(0x0200, bytes), std::nullopt);
        std::vector<std::uint8_t> data;
        EXPECT_FALSE(WriteContainer(image, {"105", "1765843200", 3}, data));
        std::ofstream(Path("small.orn"), std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                                 static_cast<std::streamsize>(data.size()));
        EXPECT_TRUE(Container.LoadFirmware(Path("small.orn"))) << Container.FailureReason();
        return Path("small.orn");
    }
    // The memory image holds Container's records.
    void ExpectProgrammed(const std::string& image)
    {
        std::ifstream in(Path(image), std::ios::binary);
        const std::vector<std::uint8_t> memory{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(memory, RecordsToMemory(Container.RecordList())) << image;
    }
    static std::vector<std::string> LinesOf(const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    fs::path Dir;
    TFirmWare Container;
};

}  // namespace orn7::test
