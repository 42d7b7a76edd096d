#include "Fixtures.h"

#include "firmware/Bytes.h"
#include "firmware/ContainerWriter.h"
#include "firmware/Firmware.h"
#include "firmware/Image.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>

namespace orn7 {
namespace {

using test::ContainerOf;
using test::ImageOf;
using test::Ramp;

TFirmWare Loaded(const std::vector<std::uint8_t>& container)
{
    TFirmWare firmware;
    EXPECT_TRUE(firmware.LoadFromBytes(container, false, "x.bin")) << firmware.FailureReason();
    return firmware;
}

TEST(ContainerWriter, WhatItWritesTheLoaderReadsBackAsTheSameMemory)
{
    // A range of exactly 256, one just over 512, a single byte, and one that ends at FFFF.
    const auto image = ImageOf({{0x0000, Ramp(256)}, {0x1000, Ramp(513, 7)}, {0x2000, {0x42}}, {0xFF00, Ramp(256, 3)}});
    const auto firmware = Loaded(ContainerOf(image));

    EXPECT_EQ(firmware.Header().Version, "105 A2");
    EXPECT_EQ(firmware.Header().BuildTime, "1700000000");
    EXPECT_EQ(firmware.Header().ZeroField, "00");
    EXPECT_EQ(RecordsToMemory(firmware.RecordList()), image.Memory());

    std::vector<std::size_t> counts;
    for (const auto& record : firmware.RecordList()) {
        const auto decoded = DecodeRecord(record);
        counts.push_back(decoded.Payload.size());
        EXPECT_TRUE(decoded.ChecksumHolds);
        EXPECT_EQ(decoded.Head, 0);
        EXPECT_EQ(record.Length, decoded.Payload.size() + 5);
    }
    // Records never cross the gap between two ranges.
    EXPECT_EQ(counts, (std::vector<std::size_t>{256, 256, 256, 1, 1, 256}));
}

// A late acknowledgement of one record must never pass for the next one's: neighbours never
// share an acknowledgement (so never a key either), whatever the seed.
TEST(ContainerWriter, NeighboursNeverShareAnAckAndNoAckLooksLikeStatus)
{
    const auto image = ImageOf({{0, Ramp(0x10000 - 1)}});
    for (std::uint64_t seed : {1ull, 99ull, 340ull, 0xFFFFFFFFFFFFFFFFull}) {
        const auto firmware = Loaded(ContainerOf(image, "105 A2", seed));
        ASSERT_EQ(firmware.RecordList().size(), 256u);
        EXPECT_EQ(SameAckNeighbours(firmware.RecordList()), std::vector<std::size_t>{}) << "seed " << seed;
        for (const auto& record : firmware.RecordList())
            EXPECT_FALSE(AckLooksLikeStatus(record.Key)) << "seed " << seed;
    }
    // Many seeds through the picker alone: 2000 seeds of 256 records each.
    for (std::uint64_t seed = 0; seed < 2000; ++seed) {
        auto draw = SeededKeys(seed);
        draw();  // the header's key
        RecordKeyPicker picker(draw);
        auto before = RecordAckFor(picker.Next());
        for (int i = 1; i < 256; ++i) {
            const auto ack = RecordAckFor(picker.Next());
            ASSERT_NE(ack, before) << "seed " << seed << ", record " << i;
            before = ack;
        }
    }
}

TEST(ContainerWriter, SameAckNeighboursNamesTheFirstOfEachPair)
{
    // Keys 4BA2 and 4B22 both give the acknowledgement 3F FF.
    EXPECT_EQ(RecordAckFor(0x4BA2), (std::array<std::uint8_t, 2>{0x3F, 0xFF}));
    EXPECT_EQ(RecordAckFor(0x4B22), RecordAckFor(0x4BA2));
    auto container = test::HeaderOf(test::HeaderText("105 A2", "1700000000", "00"));
    for (const std::uint16_t key : {0x1234, 0x4BA2, 0x4B22, 0x4B22, 0x1234})
        test::AppendRecord(container, static_cast<std::uint16_t>(container.size()), {1, 2, 3}, key);
    const auto firmware = Loaded(container);
    EXPECT_EQ(SameAckNeighbours(firmware.RecordList()), (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(SameAckNeighbours({}), std::vector<std::size_t>{});
}

TEST(ContainerWriter, TheSameSeedGivesTheSameBytes)
{
    const auto image = ImageOf({{0x0100, Ramp(600)}});
    EXPECT_EQ(ContainerOf(image, "105 A2", 5), ContainerOf(image, "105 A2", 5));
    EXPECT_NE(ContainerOf(image, "105 A2", 5), ContainerOf(image, "105 A2", 6));
}

// The acknowledgement as the link computes its expected reply: 'O' 01 put at index 5 of a
// frame and scrambled from there with the record's key.
bool AckHasFFFF(std::uint16_t key)
{
    std::array<std::uint8_t, 7> frame{0xEE, 0xEE, 0x00, 0, 0, 'O', 0x01};
    std::int32_t count = 0;
    ScrambleBytes(frame, 5, 6, frame, count, key);
    return frame[5] == 0xFF && frame[6] == 0xFF;
}

TEST(RecordKeyPicker, KnowsEveryKeyWhoseAckReadsFFFF)
{
    // With the present addend no key gives FF FF; the check guards the guarantee should the
    // addend ever be another.
    for (std::uint32_t key = 0; key <= 0xFFFF; ++key)
        ASSERT_EQ(AckLooksLikeStatus(static_cast<std::uint16_t>(key)), AckHasFFFF(static_cast<std::uint16_t>(key)))
            << key;
}

TEST(RecordKeyPicker, PassesOverAKeyWhoseAckEqualsTheOneBefore)
{
    std::deque<std::uint16_t> draws{0x4BA2, 0x4B22, 0x4BA2, 0x1234, 0x4B22};
    RecordKeyPicker picker([&] {
        const auto key = draws.front();
        draws.pop_front();
        return key;
    });
    EXPECT_EQ(picker.Next(), 0x4BA2);
    EXPECT_EQ(picker.Next(), 0x1234);
    EXPECT_EQ(picker.Next(), 0x4B22);
    EXPECT_TRUE(draws.empty());
}

TEST(RecordKeyPicker, NeverRepeatsTheKeyBefore)
{
    std::deque<std::uint16_t> draws{7, 7, 7, 9, 9, 7};
    RecordKeyPicker picker([&] {
        const auto key = draws.front();
        draws.pop_front();
        return key;
    });
    EXPECT_EQ(picker.Next(), 7);
    EXPECT_EQ(picker.Next(), 9);
    EXPECT_EQ(picker.Next(), 7);
    EXPECT_TRUE(draws.empty());
}

TEST(ContainerWriter, RefusesSettingsTheHeaderCannotCarry)
{
    struct Case {
        const char* version;
        const char* buildTime;
        bool fits;
    };
    const Case cases[] = {
        {"105 A2", "1700000000", true},
        {"1234567890", "123456789012345", true},
        {"105 \xC3\x84\xC3\x96", "0", true},  // UTF-8: eight bytes
        {"12345678901", "1", false},          // eleven characters
        {"A05", "1", false},                   // no version digits
        {"10", "1", false},
        {"105\tA2", "1", false},
        {"105 A2 ", "1", false},  // the loader would trim the blank away
        {"105", "", false},
        {"105", "1234567890123456", false},
        {"105", "17e8", false},
        {"105", "-1", false},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> container{1, 2, 3};
        const auto error = WriteContainer(ImageOf({{0, {1}}}), {c.version, c.buildTime, 1}, container);
        EXPECT_EQ(!error, c.fits) << c.version << " / " << c.buildTime;
        if (error) {
            EXPECT_TRUE(container.empty());
        }
    }
}

}  // namespace
}  // namespace orn7
