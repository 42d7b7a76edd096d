// Small images and containers the firmware tests build their cases from.
#pragma once

#include "firmware/ContainerWriter.h"
#include "firmware/Image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace orn7::test {

// count bytes counting up from first.
inline std::vector<std::uint8_t> Ramp(std::size_t count, std::uint8_t first = 0)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

inline FirmwareImage ImageOf(std::initializer_list<std::pair<std::uint32_t, std::vector<std::uint8_t>>> ranges)
{
    FirmwareImage image;
    std::string error;
    for (const auto& [address, bytes] : ranges)
        EXPECT_TRUE(image.Add(address, bytes, error)) << error;
    return image;
}

inline std::vector<std::uint8_t> ContainerOf(const FirmwareImage& image, const std::string& version = "105 A2",
                                             std::uint64_t seed = 1)
{
    std::vector<std::uint8_t> container;
    const auto error = WriteContainer(image, {version, "1700000000", seed}, container);
    EXPECT_FALSE(error) << *error;
    return container;
}

}  // namespace orn7::test
