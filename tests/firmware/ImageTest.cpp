/*
 * Checks how firmware bytes become a FirmwareImage, the 64 KiB address space held as merged ranges
 * in address order: through Add and Merge directly, from Intel HEX text, from raw binary, and from
 * files whose format is settled first. HexRecord and Eof build the HEX input, so that a case can
 * be wrong in one chosen place, while Ramp supplies bytes that can be made equal to their own
 * addresses. Results are compared as Layout's pairs, with the contents checked beside them where
 * values matter. The tables of cases that fill an image give each case a fresh one, so no case
 * leans on an earlier one.
 */
#include "Fixtures.h"
#include "LoaderFiles.h"

#include "firmware/Bytes.h"
#include "firmware/Image.h"
#include "firmware/ImageReader.h"

#include <gtest/gtest.h>

namespace orn7 {
namespace {

using test::Ramp;

// Reduces an image to the address and size of its ranges, in the order the image keeps them.
// Comparing these shows whether neighbours were joined, which a comparison of the bytes alone
// would not.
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
    // Added out of address order on purpose: the layout below must still come out sorted, and the
    // gaps at 10h and 30h must keep the three ranges apart.
    ASSERT_EQ(image.Add(0x20, Ramp(0x10, 0x20)), std::nullopt);
    ASSERT_EQ(image.Add(0x00, Ramp(0x10)), std::nullopt);
    ASSERT_EQ(image.Add(0x40, Ramp(1)), std::nullopt);
    EXPECT_EQ(Layout(image), (decltype(Layout(image)){{0x00, 0x10}, {0x20, 0x10}, {0x40, 1}}));
    ASSERT_EQ(image.Add(0x10, Ramp(0x10, 0x10)), std::nullopt);  // fills the gap: three become one
    EXPECT_EQ(Layout(image), (decltype(Layout(image)){{0x00, 0x30}, {0x40, 1}}));
    EXPECT_EQ(image.Ranges().front().Bytes, Ramp(0x30));

    // In turn: 2Fh is the last byte of the first range, 00h its first, and 3Fh is free but the
    // second byte lands on 40h. The last two pass the end of memory, one by running from FFFFh to
    // 10000h and one by starting there.
    const std::pair<std::uint32_t, std::size_t> refused[] = {{0x2F, 2}, {0x00, 1}, {0x3F, 2}, {0xFFFF, 2}, {0x10000, 1}};
    for (const auto& [address, size] : refused) {
        EXPECT_NE(image.Add(address, Ramp(size)), std::nullopt) << address;
        // A refused Add must leave nothing behind, not even the part that was free, such as the
        // byte at 30h in the first case.
        EXPECT_EQ(Layout(image), (decltype(Layout(image)){{0x00, 0x30}, {0x40, 1}})) << address;
    }
    // FFFFh is the last valid address, so one byte fits where two were refused above.
    EXPECT_EQ(image.Add(0xFFFF, Ramp(1)), std::nullopt);
    // Size counts the bytes held and not the span of addresses: 30h + 1 + 1 = 32h.
    EXPECT_EQ(image.Size(), 0x32u);
    const auto memory = image.Memory();
    EXPECT_EQ(memory[0x2F], 0x2F);
    // 30h lies in the gap before 40h, so the flat memory shows the erased value there.
    EXPECT_EQ(memory[0x30], ErasedByte);
    EXPECT_EQ(memory[0xFFFF], 0x00);
}

// One Intel HEX record with its checksum.
std::string HexRecord(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data)
{
    // The length field is a single byte, so data may hold at most 255 bytes; the address goes high
    // byte first.
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address & 0xFF), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    for (const auto b : bytes)
        sum = static_cast<std::uint8_t>(sum + b);
    // The checksum makes all bytes of the record add up to 0 modulo 256. For {1, 2, 3} at 0010h
    // the sum is 03h + 10h + 01h + 02h + 03h = 19h, so E7h is appended.
    bytes.push_back(static_cast<std::uint8_t>(-sum));
    std::string text = ":" + HexDump(bytes);
    // A record is one unbroken run of digits, so blanks from the dump have to go.
    std::erase(text, ' ');
    return text + "\n";
}

const std::string Eof = ":00000001FF\n";

TEST(ReadIntelHex, PlacesDataThroughExtendedAddressesInside64KiB)
{
    // The segment 0FFFh puts the base at 0FFFh * 16 = FFF0h, so the sixteen bytes end exactly at
    // FFFFh. The type 4 record with 0000h then brings the base back to 0, and the byte at 0013h
    // joins the three at 0010h. The lone CR LF makes an empty line, which must be passed over.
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
    // The record ends in a line break, so the last checksum digit is the second character from the
    // end. It is swapped for another valid digit, which leaves the sum as the only fault.
    badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '0' ? '1' : '0';
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {data + badSum + Eof, "line 2: checksum"},
        {data, "end-of-file record (:00000001FF) is missing"},
        {data + ":0200000001zz\n" + Eof, "line 2: not an even number of hexadecimal digits"},
        {data + ":020000000102F\n" + Eof, "line 2: not an even number"},
        {"0200000001020B\n" + Eof, "line 1: a record must begin with ':'"},
        {":0300000001020A\n" + Eof, "line 1: the record announces 3 data bytes but holds 2"},
        {":00\n" + Eof, "line 1: the record is too short"},
        {data + HexRecord(6, 0, {}) + Eof, "line 2: record type 06h is not supported"},
        {data + HexRecord(3, 0, {0, 0, 0}) + Eof, "line 2: a start address record carries four bytes"},
        {data + HexRecord(5, 0, {0, 0, 0xC0, 0, 0}) + Eof, "line 2: a start address record carries four bytes"},
        {data + HexRecord(4, 0, {0, 1}) + Eof, "line 2: the extended address 0001h moves past FFFFh"},
        {data + HexRecord(2, 0, {0x10, 0x00}) + Eof, "line 2: the extended address 1000h moves past FFFFh"},
        {data + HexRecord(2, 0, {0, 0, 0}) + Eof, "line 2: an extended address record carries two bytes"},
        {HexRecord(2, 0, {0x0F, 0xFF}) + HexRecord(0, 0x0008, Ramp(9)) + Eof, "line 2: bytes at FFF8h to 10000h reach past FFFFh"},
        {HexRecord(0, 0xFFFF, {1, 2}) + Eof, "line 1: bytes at FFFFh to 10000h reach past FFFFh"},
        {data + HexRecord(0, 1, {9}) + Eof, "line 2: bytes at 0001h are given twice"},
        {data + HexRecord(0, 0, {1, 9}) + Eof, "line 2: bytes at 0001h are given twice with different values (02h, then 09h)"},
        {"", "the file is empty"},
        {"\xEF\xBB\xBF", "the file is empty"},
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

// What objcopy and the compilers' tools write beyond 00/01/02/04: a start address (left
// out, and told), a record given again, a byte-order mark from a Windows editor.
TEST(ReadIntelHex, TakesWhatToolchainsWrite)
{
    const std::string data = HexRecord(0, 0x0010, {1, 2, 3, 4});
    struct Case {
        std::string name;
        std::string text;
        // Type and value of the start address expected in the notes; nothing when the text has
        // none.
        std::optional<std::pair<std::uint8_t, std::uint32_t>> start;
    };
    // The four bytes of a start address are read high byte first as one number, for type 03 too,
    // where segment and offset stay side by side. "Repeat and more" gives 1 and 2 twice, adds 3 at
    // 0012h and then 4 at 0013h. The CRLF case cuts the line feed off data to put CR LF in its
    // place.
    const Case cases[] = {
        {"05 linear start", data + HexRecord(5, 0, {0, 0, 0xC0, 0x10}) + Eof, {{5, 0xC010}}},
        {"03 segment start", HexRecord(3, 0, {0x12, 0x34, 0x56, 0x78}) + data + Eof, {{3, 0x12345678}}},
        {"the first start is told", data + HexRecord(5, 0, {0, 0, 0, 1}) + HexRecord(5, 0, {0, 0, 0, 2}) + Eof, {{5, 1}}},
        {"exact repeat", data + data + Eof, std::nullopt},
        {"repeat inside", data + HexRecord(0, 0x0011, {2, 3}) + Eof, std::nullopt},
        {"repeat and more", HexRecord(0, 0x0010, {1, 2}) + HexRecord(0, 0x0010, {1, 2, 3}) + HexRecord(0, 0x0013, {4}) + Eof,
         std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF" + data + Eof, std::nullopt},
        {"byte-order mark, CRLF", "\xEF\xBB\xBF" + data.substr(0, data.size() - 1) + "\r\n:00000001FF\r\n",
         std::nullopt},
    };
    for (const auto& c : cases) {
        FirmwareImage image;
        IntelHexNotes notes;
        const auto error = ReadIntelHex(c.text, image, &notes);
        ASSERT_FALSE(error) << c.name << ": " << *error;
        // One expectation serves all the cases, because neither a start address nor a repeat may
        // add to or change the four bytes.
        EXPECT_EQ(Layout(image), (decltype(Layout(image)){{0x10, 4}})) << c.name;
        EXPECT_EQ(image.Ranges().front().Bytes, (std::vector<std::uint8_t>{1, 2, 3, 4})) << c.name;
        EXPECT_EQ(notes.StartAddress.has_value(), c.start.has_value()) << c.name;
        // The check above does not stop the test, so both sides are looked at before they are
        // read.
        if (notes.StartAddress && c.start) {
            EXPECT_EQ(notes.StartAddress->Type, c.start->first) << c.name;
            EXPECT_EQ(notes.StartAddress->Value, c.start->second) << c.name;
        }
    }
}

TEST(FirmwareImage, MergeTakesBytesGivenAgainOnceAndRefusesOtherValues)
{
    FirmwareImage image;
    ASSERT_EQ(image.Merge(0x10, Ramp(4, 0x10)), std::nullopt);
    ASSERT_EQ(image.Merge(0x20, Ramp(4, 0x20)), std::nullopt);
    // Over both ranges and the gap between them: only the gap is new.
    ASSERT_EQ(image.Merge(0x12, Ramp(0x10, 0x12)), std::nullopt);
    // The merge covered 12h to 21h, of which 14h to 1Fh were new, leaving one range from 10h to
    // 23h, 14h bytes long.
    EXPECT_EQ(Layout(image), (decltype(Layout(image)){{0x10, 0x14}}));
    EXPECT_EQ(image.Ranges().front().Bytes, Ramp(0x14, 0x10));

    // Each byte equals its address, so it agrees with the image wherever they overlap, until index
    // 7 (0Ch + 7 = 13h) is spoilt below.
    auto other = Ramp(0x10, 0x0C);
    other[7] = 0xEE;  // at 0013h
    const auto error = image.Merge(0x0C, other);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("bytes at 0013h are given twice with different values (13h, then EEh)"), std::string::npos)
        << *error;
    // The bytes at 0Ch to 0Fh were free and came before the conflict, yet they must not be kept: a
    // merge is taken whole or not at all.
    EXPECT_EQ(Layout(image), (decltype(Layout(image)){{0x10, 0x14}})) << "unchanged";
    EXPECT_NE(image.Merge(0xFFFF, Ramp(2)), std::nullopt);
}

TEST(ReadBinary, PlacesTheBytesAtTheBaseWhenTheyFit)
{
    struct Case {
        std::size_t size;
        std::uint32_t base;
        bool fits;
    };
    // The limit is base plus size at most 10000h: FF00h + 256 just fits and one byte more does
    // not. An empty input is refused even at a valid base.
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
    // Letter case does not matter, and the extension is that of the last path component: a folder
    // called dir.hex does not count, nor does a bare "hex" without a dot.
    EXPECT_TRUE(IsIntelHexName("a/fw.hex"));
    EXPECT_TRUE(IsIntelHexName("FW.HEX"));
    EXPECT_TRUE(IsIntelHexName("fw.ihx"));
    EXPECT_FALSE(IsIntelHexName("fw.bin"));
    EXPECT_FALSE(IsIntelHexName("dir.hex/fw"));
    EXPECT_FALSE(IsIntelHexName("hex"));
}

// The format comes from the content: HEX under any name, raw binary otherwise, and a HEX
// name over content that is not HEX refused rather than packed as binary.
TEST(ChooseImageFormat, GoesByTheContentAndRefusesAHexNameOverOtherContent)
{
    using enum ImageFormat;
    const std::string hex = HexRecord(0, 0x0010, {1, 2, 3, 4}) + Eof;
    // Puts the 256 byte values 00h to FFh after head, so a head without a line break of its own is
    // followed directly by a zero byte.
    const auto binary = [](std::string head) {
        const auto ramp = Ramp(256);
        return head + std::string(ramp.begin(), ramp.end());
    };
    struct Case {
        std::string path;
        std::string content;
        std::optional<ImageFormat> given;
        std::optional<ImageFormat> chosen;  // nothing: refused
        std::string error = {};
    };
    const std::string refused = "is not Intel HEX (it does not begin with a record: ':' and hexadecimal digits); "
                                "--format binary packs it as raw binary";
    // A record has at least 5 bytes (10 digits) and at most 5 + 255 = 260 bytes (520 digits),
    // hence the cases with 9 and 521 digits. A format given by the caller overrides both name and
    // content, but an empty file is refused even then.
    const Case cases[] = {
        {"fw.hex", hex, {}, IntelHex},
        {"fw.txt", hex, {}, IntelHex},
        {"fw.bin", hex, {}, IntelHex},
        {"dir.hex/fw", hex, {}, IntelHex},
        {"fw.txt", "\xEF\xBB\xBF" + hex, {}, IntelHex},
        {"fw.txt", "\r\n  \n" + hex, {}, IntelHex},
        {"fw.txt", ":0300000001020A\n", {}, IntelHex},  // broken, but HEX: the reader names its line
        {"fw.txt", ":0300000001020A", {}, IntelHex},     // one line, no line break
        {"fw.bin", binary(""), {}, Binary},
        {"fw", binary(":"), {}, Binary},
        {"fw", binary(":0123456789ABCDEF"), {}, Binary},     // hex digits, then no line break
        {"fw", binary(":012345678\n"), {}, Binary},         // shorter than any record
        {"fw", binary(":" + std::string(521, '0') + "\n"), {}, Binary},  // longer than any record
        {"fw", binary("\n:0123456789 0\n"), {}, Binary},
        {"fw.txt", "hello\n", {}, Binary},
        {"fw.hex", binary(""), {}, std::nullopt, refused},
        {"FW.HEX", binary(":"), {}, std::nullopt, refused},
        {"fw.ihx", "hello\n", {}, std::nullopt, refused},
        {"fw.hex", binary(""), Binary, Binary},
        {"fw.txt", hex, Binary, Binary},
        {"fw.bin", binary(""), IntelHex, IntelHex},
        {"fw.hex", "", {}, std::nullopt, "the file is empty"},
        {"fw.txt", "", {}, std::nullopt, "the file is empty"},
        {"fw.hex", "", Binary, std::nullopt, "the file is empty"},
        {"fw.bin", "", IntelHex, std::nullopt, "the file is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + testing::PrintToString(c.content.substr(0, 24)));
        ImageFormat chosen = c.chosen == IntelHex ? Binary : IntelHex;  // never already the answer
        const auto error = ChooseImageFormat(c.path, c.content, c.given, chosen);
        if (c.chosen) {
            EXPECT_FALSE(error) << *error;
            EXPECT_EQ(chosen, *c.chosen);
        } else {
            ASSERT_TRUE(error);
            EXPECT_NE(error->find(c.error), std::string::npos) << *error;
        }
    }
    // 520 digits are the longest record, and the end of the text serves as well as a line break.
    // 522 is even too, so it is the length that refuses it and not an odd digit.
    EXPECT_TRUE(BeginsLikeIntelHex(":" + std::string(520, '0')));
    EXPECT_FALSE(BeginsLikeIntelHex(":" + std::string(522, '0')));
}

// The file as pack reads it: a HEX error names the line, and says how to take the file as raw
// binary where only its content made it HEX.
using ImageFiles = LoaderFiles;
TEST_F(ImageFiles, ReadsTheFormatTheContentSaysAndNamesTheLineOfBrokenHex)
{
    const std::string hex = HexRecord(0, 0x0010, {1, 2, 3, 4}) + Eof;
    // The bytes of the second record before its checksum add up to 17h, which calls for E9h; E8h
    // is one off.
    const std::string broken = HexRecord(0, 0x0010, {1, 2}) + ":0400000300001000E8\n" + Eof;
    // Expected only where the content alone made the file HEX. With a .hex name or a format given
    // by the caller, the advice must be absent.
    const std::string hint = "(read as Intel HEX by its content; --format binary packs it as raw binary)";
    struct Case {
        std::string name;
        std::string content;
        std::optional<ImageFormat> given;
        std::string error;  // empty: read
        bool hinted = false;
    };
    const Case cases[] = {
        {"good.txt", hex, {}, ""},
        {"good", hex, {}, ""},
        {"broken.txt", broken, {}, "broken.txt: line 2: checksum mismatch", true},
        {"broken.hex", broken, {}, "broken.hex: line 2: checksum mismatch"},
        {"broken.txt", broken, ImageFormat::IntelHex, "broken.txt: line 2: checksum mismatch"},
        {"text.bin", "hello\n", ImageFormat::IntelHex, "text.bin: line 1: a record must begin with ':'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = Write(Dir / c.name, std::vector<std::uint8_t>(c.content.begin(), c.content.end()));
        ImageInput input;
        // Opening succeeds for the broken files as well: it settles the format, and the faults
        // inside the records come out when the input is read.
        ASSERT_EQ(OpenImageInput(path, c.given, input), std::nullopt);
        EXPECT_EQ(input.Format, ImageFormat::IntelHex);
        FirmwareImage image;
        IntelHexNotes notes;
        const auto error = ReadImageInput(input, 0, image, notes);
        if (c.error.empty()) {
            EXPECT_FALSE(error) << *error;
            EXPECT_EQ(Layout(image), (decltype(Layout(image)){{0x10, 4}}));
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_NE(error->find(c.error), std::string::npos) << *error;
        // Compared both ways, so a hint that turns up where none is expected fails too.
        EXPECT_EQ(error->find(hint) != std::string::npos, c.hinted) << *error;
    }

    ImageInput input;
    // The bytes 00h to 0Fh do not begin like a record, so the .hex name is refused on opening,
    // before any reading.
    const auto refused = OpenImageInput(Write(Dir / "fw.hex", Ramp(16)), {}, input);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("fw.hex: the name is that of an Intel HEX file"), std::string::npos) << *refused;
    const auto empty = OpenImageInput(Write(Dir / "empty.hex", {}), ImageFormat::IntelHex, input);
    ASSERT_TRUE(empty);
    EXPECT_NE(empty->find("empty.hex: the file is empty"), std::string::npos) << *empty;
}

}  // namespace
}  // namespace orn7
