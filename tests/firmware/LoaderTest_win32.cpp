// The built-in container of a Windows program: the RCDATA resource RC_DANE.
#include "firmware/Firmware.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace orn7 {
namespace {

TEST(BuiltInContainer, IsTheResourceWithTheBytesOfTheLinuxBuild)
{
    // Binary mode matters on Windows, where text mode would turn CR LF into LF and stop at a 1Ah
    // byte.
    std::ifstream file(ORN7_RC_DANE, std::ios::binary);
    ASSERT_TRUE(file) << ORN7_RC_DANE;
    const std::vector<std::uint8_t> expected{std::istreambuf_iterator<char>(file), {}};
    const auto builtIn = BuiltInContainer();
    // Without this, an empty file and an empty resource would count as equal.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(std::vector<std::uint8_t>(builtIn.begin(), builtIn.end()), expected);

    TFirmWare firmware;
    ASSERT_TRUE(firmware.LoadFirmware(""));
    EXPECT_TRUE(firmware.Header().FromMemory);
    EXPECT_EQ(VersionText(firmware.Header().Version), "1.05 A2");
}

}  // namespace
}  // namespace orn7
