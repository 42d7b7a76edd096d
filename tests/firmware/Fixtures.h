// Small images and containers the firmware tests build their cases from.
#pragma once

#include "firmware/Bytes.h"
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
    for (const auto& [address, bytes] : ranges)
        EXPECT_EQ(image.Add(address, bytes), std::nullopt);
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

// Key and header of a container whose header reads text (57 characters, padded with
// blanks), with the right checksum plus checksumError; records may follow.
inline std::vector<std::uint8_t> HeaderOf(std::string text, std::uint16_t key = 0x1234, std::uint8_t checksumError = 0)
{
    text.resize(57, ' ');
    std::uint8_t sum = checksumError;
    for (const char c : text)
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    text.push_back(static_cast<char>(sum));
    std::vector<std::uint8_t> container{static_cast<std::uint8_t>(key & 0xFF), static_cast<std::uint8_t>(key >> 8)};
    container.resize(60);
    std::int32_t count = 0;
    ScrambleBytes(AsBytes(text), 0, 57, std::span(container).subspan(2), count, key);
    return container;
}

// Appends a record of payload at address scrambled from key, with head byte 1 = 0 and its
// checksum, as the writer would with a key of its own choosing.
inline void AppendRecord(std::vector<std::uint8_t>& container, std::uint16_t address,
                         const std::vector<std::uint8_t>& payload, std::uint16_t key)
{
    std::vector<std::uint8_t> plain{0x00, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address & 0xFF),
                                    static_cast<std::uint8_t>(payload.size() & 0xFF)};
    plain.insert(plain.end(), payload.begin(), payload.end());
    std::uint8_t sum = 0;
    for (const auto b : plain)
        sum = static_cast<std::uint8_t>(sum + b);
    plain.push_back(sum);
    container.push_back(static_cast<std::uint8_t>(key & 0xFF));
    container.push_back(static_cast<std::uint8_t>(key >> 8));
    for (const auto b : plain)
        container.push_back(ScrambleByte(b, key));
}

// The header text with version, build time and zero field in their places.
inline std::string HeaderText(const std::string& version, const std::string& buildTime, const std::string& zero)
{
    std::string text = version;
    text.resize(10, ' ');
    text += buildTime;
    text.resize(25, ' ');
    return text + zero;
}

}  // namespace orn7::test
