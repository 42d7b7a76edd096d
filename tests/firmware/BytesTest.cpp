/*
 * Checks the key roll, the byte scrambler, the conversions between blocks and text, the byte sum
 * and the byte search. Scrambling is a stream: the key rolls on after a byte and depends on the
 * scrambled value, so two runs agree only if they begin at the same position with the same key.
 * Fixed numbers pin down the arithmetic, while round trips and filler bytes show which positions
 * were touched. The tests share no state and can run in any order.
 */
#include "firmware/Bytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace orn7 {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RollKey, AddsRotatesComplementsAndSwaps)
{
    struct Case {
        std::uint16_t key;
        std::uint8_t scrambled;
        std::uint16_t next;
    };
    // Worked through for 1234h and 01h: the sum is 1235h, rotated left by one bit 246Ah,
    // complemented DB95h, and with its two bytes swapped 95DBh.
    const Case cases[] = {
        {0x0000, 0x00, 0xFFFF},
        {0x8000, 0x00, 0xFEFF},  // bit 15 comes round as bit 0 before the complement
        {0x1234, 0x01, 0x95DB},
        {0xFFFF, 0x01, 0xFFFF},  // the sum wraps to 0
        {0x7FFF, 0x01, 0xFEFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RollKey(c.key, c.scrambled), c.next) << std::hex << c.key << " " << int(c.scrambled);
}

// The key after unscrambling bytes[start..] from key, one byte at a time.
std::uint16_t KeyAfterUnscrambling(const Bytes& bytes, std::size_t start, std::uint16_t key)
{
    // UnscrambleByte moves key on with each call, so the bytes must be taken in order; the plain
    // bytes it yields are not needed here.
    for (std::size_t i = start; i < bytes.size(); ++i)
        UnscrambleByte(bytes[i], key);
    return key;
}

TEST(ScrambleBytes, UnscramblingFromTheNextPositionGivesThePlainBytesAndTheSameEndKey)
{
    Bytes plain(20);
    // The values wrap past FFh (F0h, 0Dh, 2Ah and so on). As 29 is odd, the 20 values all differ,
    // so a byte that lands in the wrong place shows.
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<std::uint8_t>(i * 29 + 0xF0);
    for (const std::int32_t start : {0, 1, 5, 19}) {
        Bytes scrambled(plain.size());
        std::int32_t count = 0;
        const auto endKey = ScrambleBytes(plain, start, 19, scrambled, count, 0xBEEF);
        EXPECT_EQ(count, 20);
        EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + start, scrambled.begin())) << start;
        EXPECT_NE(scrambled, plain);
        // Text positions count from 1 and block indexes from 0, hence start + 1. Beginning one
        // byte off would put the key out of step for the rest.
        EXPECT_EQ(UnscrambleText(BytesToText(scrambled, 19), start + 1, 0xBEEF), BytesToText(plain, 19)) << start;
        // The key rolls on the scrambled byte, which both directions see, so they must end on the
        // same key.
        EXPECT_EQ(KeyAfterUnscrambling(scrambled, static_cast<std::size_t>(start), 0xBEEF), endKey) << start;
    }
}

TEST(ScrambleBytes, InPlaceGivesWhatTwoBlocksGive)
{
    Bytes block{0xEE, 0xEE, 0x00, 0x12, 0x34, 'L', 'D', 'R', 0x00, 0xFF};
    Bytes separate(block.size());
    std::int32_t count = 0;
    const auto keySeparate = ScrambleBytes(block, 5, 9, separate, count, 0x1234);
    // This call has to come second, because it overwrites the source that the first one reads.
    const auto keyInPlace = ScrambleBytes(block, 5, 9, block, count, 0x1234);
    EXPECT_EQ(block, separate);
    EXPECT_EQ(keyInPlace, keySeparate);
}

TEST(ScrambleBytes, EdgesOfStartAndLast)
{
    const Bytes source{1, 2, 3, 4};
    struct Case {
        std::int32_t start;
        std::int32_t last;
        std::int32_t count;
        Bytes written;  // what destination holds, from 9s
        bool keyKept;
    };
    // The count is last + 1 and never below 0, whatever start is: with start 9 and last 1, indexes
    // 0 and 1 are copied plain and the count is 2. The key moves only if a byte was scrambled.
    const Case cases[] = {
        {4, 3, 4, {1, 2, 3, 4}, true},   // start past last: a plain copy
        {9, 1, 2, {1, 2, 9, 9}, true},
        {0, -1, 0, {9, 9, 9, 9}, true},  // nothing written
        {0, -5, 0, {9, 9, 9, 9}, true},
        {3, 3, 4, {1, 2, 3, 0}, false},  // only the last byte scrambled (0 stands for "changed")
    };
    for (const auto& c : cases) {
        Bytes destination(4, 9);
        // No case expects -1, so a count that is left unset shows.
        std::int32_t count = -1;
        const auto key = ScrambleBytes(source, c.start, c.last, destination, count, 0x5A5A);
        EXPECT_EQ(count, c.count) << c.start << "/" << c.last;
        EXPECT_EQ(key == 0x5A5A, c.keyKept) << c.start << "/" << c.last;
        for (std::size_t i = 0; i < destination.size(); ++i) {
            if (c.written[i] != 0) {
                EXPECT_EQ(destination[i], c.written[i]) << c.start << "/" << c.last << " at " << i;
            } else {
                EXPECT_NE(destination[i], source[i]) << c.start << "/" << c.last << " at " << i;
            }
        }
    }
}

TEST(ScrambleBytes, NeverGoesPastIndex1024NorPastEitherBlock)
{
    // Exact-size blocks: AddressSanitizer reports any step past them.
    const Bytes big(2000, 0x11);
    Bytes out(2000, 0x99);
    std::int32_t count = 0;
    ScrambleBytes(big, 0, 1999, out, count, 1);
    EXPECT_EQ(count, ScrambleLimit);
    EXPECT_EQ(out[1025], 0x99);

    const Bytes small(10, 0x22);
    Bytes smallOut(3);
    // Here a block's size is the limit, not ScrambleLimit: first the destination has 3 bytes, then
    // the source.
    ScrambleBytes(small, 0, 1500, smallOut, count, 1);
    EXPECT_EQ(count, 3);
    ScrambleBytes(smallOut, 0, 1500, out, count, 1);
    EXPECT_EQ(count, 3);
}

TEST(ByteText, BytesToTextAndBackKeepEveryByte)
{
    const Bytes block{0x00, 0xFF, 0x0D, 0x00, 0x41};
    // The second argument is the last index, not a length: 3 gives four characters and -1 gives
    // none. The expected string needs its length spelt out because it starts with a zero byte.
    EXPECT_EQ(BytesToText(block, 3), std::string("\x00\xFF\x0D\x00", 4));
    EXPECT_EQ(BytesToText(block, -1), "");
    Bytes back(8, 0x77);
    EXPECT_EQ(TextToBytes(BytesToText(block, 4), back), 5);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), back.begin()));
    EXPECT_EQ(back[5], 0x77);
}

TEST(HexText, ValuesAndDumps)
{
    // Digits are padded to whole bytes: 419 is 1A3h and reads 01A3.
    const std::pair<std::uint32_t, const char*> values[] = {
        {0, "00"}, {10, "0A"}, {255, "FF"}, {256, "0100"}, {419, "01A3"}, {0xFFFFFFFF, "FFFFFFFF"}};
    for (const auto& [value, text] : values)
        EXPECT_EQ(HexValue(value), text);
    const Bytes block{0xFF, 0x00, 0x0A};
    EXPECT_EQ(HexDump(block, 3), "FF 00 0A ");
    EXPECT_EQ(HexDump(block, 0), "");
    EXPECT_EQ(HexDump(block, 50), "FF 00 0A ");  // never past the block
}

TEST(ByteSum, AddsAllButTheLastByte)
{
    const Bytes frame{0xFF, 0xFF, 0x00, 0x80, 0x7E};
    // For length 5 the first four bytes add up to 27Eh, of which 7Eh is kept. With length 1 the
    // only byte is the one left out, so the sum is 0.
    const std::pair<std::int32_t, std::uint8_t> cases[] = {{5, 0x7E}, {2, 0xFF}, {1, 0}, {0, 0}, {-3, 0}};
    for (const auto& [length, sum] : cases)
        EXPECT_EQ(ByteSum(frame, length), sum) << length;
}

TEST(FindBytes, FindsTheFirstRealOccurrence)
{
    struct Case {
        Bytes pattern;
        Bytes buffer;
        std::int32_t found;
    };
    // In 01 01 01 02 the try at index 0 fails on its third byte, and the match starts at index 1,
    // inside the bytes already compared. A search that skipped those would miss it.
    const Case cases[] = {
        {{0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}, 0},
        {{0x01, 0x01, 0x02}, {0x01, 0x01, 0x01, 0x02}, 1},  // overlapping a partial match
        {{0xEE, 0xEE, 0x00}, {0x12, 0xEE, 0xEE, 0xEE, 0x00}, 2},
        {{0x4F, 0x01}, {0x00, 0x4F}, -1},
        {{0x01, 0x02, 0x03}, {0x01, 0x02}, -1},  // longer than the buffer
        {{}, {0x01}, -1},
        {{0x01}, {}, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindBytes(c.pattern, static_cast<std::int32_t>(c.pattern.size()), c.buffer,
                            static_cast<std::int32_t>(c.buffer.size())),
                  c.found)
            << HexDump(c.pattern) << "in " << HexDump(c.buffer);
    }
    const Bytes one{0x01};
    EXPECT_EQ(FindBytes(one, -1, one, 1), -1);
    EXPECT_EQ(FindBytes(one, 1, one, -1), -1);
}

}  // namespace
}  // namespace orn7
