// The loader as the tests see it, and a directory of its own for each test of its file
// reading.
#pragma once

#include "firmware/Firmware.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace orn7 {

// Keeps the directories of test processes that run at the same time apart.
inline unsigned RunToken()
{
    static const unsigned token = std::random_device{}();
    return token;
}

// A loader that remembers what it told the user.
struct Loader {
    std::vector<std::string> Messages;
    TFirmWare Firmware{[this](const std::string& message) { Messages.push_back(message); }};

    bool Load(const std::vector<std::uint8_t>& container)
    {
        // An exact-size copy: AddressSanitizer reports any read past the data.
        const std::vector<std::uint8_t> exact(container.begin(), container.end());
        return Firmware.LoadFromBytes(exact, false, "c.bin");
    }
};

class LoaderFiles : public testing::Test {
protected:
    void SetUp() override
    {
        Dir = std::filesystem::temp_directory_path()
              / ("orn7-loader-" + std::to_string(RunToken()) + "-"
                 + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(Dir);
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }

    std::string Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    std::filesystem::path Dir;
};

}  // namespace orn7
