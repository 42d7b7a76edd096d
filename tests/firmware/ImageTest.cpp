/*
 * Checks how bytes get into a 64 KiB image: directly through Add, from Intel HEX text and from a
 * raw binary placed at a base address. All three return nothing on success and a message on
 * refusal, so the tests look for an empty result or for part of the text. Layout reduces an image
 * to its ranges' addresses and sizes, and the contents are compared separately where they matter.
 * The reader tests give each input a fresh image, so no case sees bytes of another.
 */
#include "Fixtures.h"

#include "firmware/Bytes.h"
#include "firmware/Image.h"
#include "firmware/ImageReader.h"

#include <gtest/gtest.h>

namespace orn7 {
namespace {

using test::Ramp;

// Keeps the order in which Ranges() gives the ranges, so a comparison with a list also proves that
// they are sorted by address.
std::vector<std::pair<std::uint32_t, std::size_t>> Layout(const FirmwareImage& image)
{
    std::vector<std::pair<std::uint32_t, std::size_t>> layout;
    for (const auto& range : image.Ranges())
        layout.emplace_back(range.Address, range.Bytes.size());
    return layout;
}

TEST(FirmwareImage, MergesTouchingRangesInAnyOrderAndRefusesOverlapsAndOverflow)
{
    FirmwareImage image;
    ASSERT_EQ(image.Add(0x20, Ramp(0x10, 0x20)), std::nullopt);
    ASSERT_EQ(image.Add(0x00, Ramp(0x10)), std::nullopt);
    ASSERT_EQ(image.Add(0x40, Ramp(1)), std::nullopt);
    EXPECT_EQ(Layout(image), (decltype(Layout(image)){{0x00, 0x10}, {0x20, 0x10}, {0x40, 1}}));
    // 10h to 1Fh touches the range before it and the one after it. The byte at 40h stays on its
    // own because 30h to 3Fh is still empty.
    ASSERT_EQ(image.Add(0x10, Ramp(0x10, 0x10)), std::nullopt);  // fills the gap: three become one
    EXPECT_EQ(Layout(image), (decltype(Layout(image)){{0x00, 0x30}, {0x40, 1}}));
    EXPECT_EQ(image.Ranges().front().Bytes, Ramp(0x30));

    // In turn: the first byte is taken, the only byte is taken, the second byte hits 40h, the
    // range runs past FFFFh, and it starts past FFFFh.
    const std::pair<std::uint32_t, std::size_t> refused[] = {{0x2F, 2}, {0x00, 1}, {0x3F, 2}, {0xFFFF, 2}, {0x10000, 1}};
    for (const auto& [address, size] : refused) {
        EXPECT_NE(image.Add(address, Ramp(size)), std::nullopt) << address;
        // A refused Add must leave nothing behind, not even those of its bytes that were free,
        // such as 30h in the first case.
        EXPECT_EQ(Layout(image), (decltype(Layout(image)){{0x00, 0x30}, {0x40, 1}})) << address;
    }
    EXPECT_EQ(image.Add(0xFFFF, Ramp(1)), std::nullopt);
    // 30h + 1 + 1 bytes: gaps do not count in Size(), while Memory() shows them as ErasedByte.
    EXPECT_EQ(image.Size(), 0x32u);
    const auto memory = image.Memory();
    EXPECT_EQ(memory[0x2F], 0x2F);
    EXPECT_EQ(memory[0x30], ErasedByte);
    EXPECT_EQ(memory[0xFFFF], 0x00);
}

// One Intel HEX record with its checksum.
std::string HexRecord(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address & 0xFF), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    for (const auto b : bytes)
        sum = static_cast<std::uint8_t>(sum + b);
    // The checksum makes all bytes of the record add up to 0 modulo 256. For two data bytes 01h
    // and 02h at address 0 the sum is 05h, so it is FBh.
    bytes.push_back(static_cast<std::uint8_t>(-sum));
    std::string text = ":" + HexDump(bytes);
    // HexDump puts a blank after each byte, and a record must not contain any.
    std::erase(text, ' ');
    return text + "\n";
}

const std::string Eof = ":00000001FF\n";

TEST(ReadIntelHex, PlacesDataThroughExtendedAddressesInside64KiB)
{
    // The type 2 record sets the base to 0FFFh * 16 = FFF0h, so 16 bytes just reach FFFFh. The
    // type 4 record then puts it back to 0; without that, the byte for 0013h would land past the
    // end instead of joining 0010h to 0012h. The lone line end in between must be skipped.
    const std::string text = HexRecord(0, 0x0010, {1, 2, 3}) + "\r\n" + HexRecord(2, 0, {0x0F, 0xFF})
                             + HexRecord(0, 0x0000, Ramp(16)) + HexRecord(4, 0, {0, 0}) + HexRecord(0, 0x0013, {4})
                             + Eof;
    FirmwareImage image;
    const auto error = ReadIntelHex(text, image);
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(Layout(image), (decltype(Layout(image)){{0x10, 4}, {0xFFF0, 16}}));
    EXPECT_EQ(image.Ranges().front().Bytes, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(ReadIntelHex, NamesTheLineAndTheFault)
{
    const std::string data = HexRecord(0, 0, {1, 2});
    std::string badSum = data;
    // Changes the last checksum digit, which stands just before the line feed, into another valid
    // digit. The record also repeats addresses already filled, so the expected message shows that
    // the checksum is tested before the data is placed.
    badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '0' ? '1' : '0';
    struct Case {
        std::string text;
        std::string expected;
    };
    // The record that announces 3 bytes has a checksum that does not fit either, so the length
    // must be judged first. In a type 2 record 1000h means 10000h, the first address outside.
    const Case cases[] = {
        {data + badSum + Eof, "line 2: checksum"},
        {data, "end-of-file record (:00000001FF) is missing"},
        {data + ":0200000001zz\n" + Eof, "line 2: not an even number of hexadecimal digits"},
        {data + ":020000000102F\n" + Eof, "line 2: not an even number"},
        {"0200000001020B\n" + Eof, "line 1: a record must begin with ':'"},
        {":0300000001020A\n" + Eof, "line 1: the record announces 3 data bytes but holds 2"},
        {":00\n" + Eof, "line 1: the record is too short"},
        {data + HexRecord(3, 0, {0, 0, 0, 0}) + Eof, "line 2: record type 03h is not supported"},
        {data + HexRecord(5, 0, {0, 0, 0, 0}) + Eof, "line 2: record type 05h"},
        {data + HexRecord(4, 0, {0, 1}) + Eof, "line 2: the extended address 0001h moves past FFFFh"},
        {data + HexRecord(2, 0, {0x10, 0x00}) + Eof, "line 2: the extended address 1000h moves past FFFFh"},
        {data + HexRecord(2, 0, {0, 0, 0}) + Eof, "line 2: an extended address record carries two bytes"},
        {HexRecord(2, 0, {0x0F, 0xFF}) + HexRecord(0, 0x0008, Ramp(9)) + Eof, "line 2: bytes at FFF8h to 10000h reach past FFFFh"},
        {HexRecord(0, 0xFFFF, {1, 2}) + Eof, "line 1: bytes at FFFFh to 10000h reach past FFFFh"},
        {data + HexRecord(0, 1, {9}) + Eof, "line 2: bytes at 0001h are given twice"},
        {data + Eof + data, "line 3: text after the end-of-file record"},
        {":01000001AA54\n" + data, "line 1: an end-of-file record carries no data"},
        {Eof, "the file holds no data"},
    };
    for (const auto& c : cases) {
        FirmwareImage image;
        const auto error = ReadIntelHex(c.text, image);
        ASSERT_TRUE(error) << c.text;
        EXPECT_NE(error->find(c.expected), std::string::npos) << *error;
    }
}

TEST(ReadBinary, PlacesTheBytesAtTheBaseWhenTheyFit)
{
    struct Case {
        std::size_t size;
        std::uint32_t base;
        bool fits;
    };
    // 256 bytes from FF00h end exactly at FFFFh and one more is too many. An empty input is
    // refused even at a valid base.
    const Case cases[] = {{256, 0xFF00, true}, {0x10000, 0, true}, {257, 0xFF00, false},
                          {0x10001, 0, false}, {1, 0x10000, false}, {0, 0, false}};
    for (const auto& c : cases) {
        FirmwareImage image;
        const auto error = ReadBinary(Ramp(c.size), c.base, image);
        EXPECT_EQ(!error, c.fits) << c.size << " at " << c.base;
        if (c.fits) {
            EXPECT_EQ(Layout(image), (decltype(Layout(image)){{c.base, c.size}}));
        }
    }
}

TEST(IsIntelHexName, GoesByTheExtensionOnly)
{
    EXPECT_TRUE(IsIntelHexName("a/fw.hex"));
    EXPECT_TRUE(IsIntelHexName("FW.HEX"));
    EXPECT_TRUE(IsIntelHexName("fw.ihx"));
    EXPECT_FALSE(IsIntelHexName("fw.bin"));
    // The dot here belongs to the directory, and a name that is just "hex" has no extension at
    // all.
    EXPECT_FALSE(IsIntelHexName("dir.hex/fw"));
    EXPECT_FALSE(IsIntelHexName("hex"));
}

}  // namespace
}  // namespace orn7
