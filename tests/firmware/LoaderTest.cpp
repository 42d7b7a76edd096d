/*
 * Checks how the loader turns container bytes into a header and a list of records, and what it
 * reports when it refuses them. The first tests build a container in memory with the shared
 * fixtures, damage or shorten some of them, and pass them through Loader, which collects the
 * messages meant for the user. The later ones go through LoadFirmware with real paths, where the
 * choice between a file and the built-in container is made. Offsets are written as sums of the
 * layout: 60 bytes of key and header, then per record a two-byte key, four head bytes, the payload
 * and a checksum, so a payload of n bytes takes n + 7.
 */
#include "Fixtures.h"
#include "LoaderFiles.h"

#include "firmware/Bytes.h"
#include "firmware/Firmware.h"
#include "firmware/Image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orn7 {
namespace {

using test::ContainerOf;
using test::HeaderOf;
using test::HeaderText;
using test::ImageOf;
using test::Ramp;

// Compared with the whole message list, so a refusal must give this message exactly once and no
// other.
const std::vector<std::string> Rejected{InvalidContainerMessage};

TEST(LoadFirmware, CountByteZeroIsARecordOf256Bytes)
{
    const auto container = ContainerOf(ImageOf({{0x0100, Ramp(256)}}));
    // One record of 256 payload bytes: 2 + 4 + 256 + 1 = 263.
    ASSERT_EQ(container.size(), 60u + 263u);
    Loader loader;
    ASSERT_TRUE(loader.Load(container)) << loader.Firmware.FailureReason();
    ASSERT_EQ(loader.Firmware.RecordList().size(), 1u);
    const auto& record = loader.Firmware.RecordList().front();
    // Length leaves the two key bytes out: 4 + 256 + 1 = 261.
    EXPECT_EQ(record.Length, 261);
    EXPECT_EQ(record.Address, 0x0100);
    EXPECT_EQ(record.Data.size(), 261u);
    // Index 3 is the count byte; in the container it lies behind the 60 header bytes and the two
    // key bytes.
    EXPECT_EQ(AsBytes(record.Data)[3], container[60 + 2 + 3]);  // kept as stored, scrambled
}

TEST(LoadFirmware, KeyAndHeaderAloneAreAValidContainerWithoutRecords)
{
    Loader loader;
    ASSERT_TRUE(loader.Load(HeaderOf(HeaderText("105 A2", "1700000000", "00"))));
    EXPECT_TRUE(loader.Firmware.RecordList().empty());
    EXPECT_TRUE(loader.Messages.empty());
    const auto& header = loader.Firmware.Header();
    EXPECT_EQ(header.Version, "105 A2");
    EXPECT_EQ(header.BuildTime, "1700000000");
    EXPECT_EQ(header.ZeroField, "00");
    EXPECT_FALSE(header.FromMemory);
    EXPECT_EQ(header.FilePath, "c.bin");
}

TEST(LoadFirmware, KeysAreStoredLowByteFirst)
{
    // A record made by hand with key ABCDh: address 1234h, two payload bytes.
    auto container = HeaderOf(HeaderText("105 A2", "1", "00"), 0x1234);
    // The header's key 1234h starts with its low byte, the same order the record's key has below.
    ASSERT_EQ(container[0], 0x34);
    const std::uint16_t key = 0xABCD;
    // The checksum is the low byte of the sum of the bytes before it: 1ADh gives ADh. The leading
    // 00 adds nothing.
    const std::vector<std::uint8_t> plain{0x00, 0x12, 0x34, 0x02, 0xAA, 0xBB, (0x12 + 0x34 + 0x02 + 0xAA + 0xBB) & 0xFF};
    std::vector<std::uint8_t> scrambled(plain.size());
    std::int32_t count = 0;
    // Both ends of the range count, so 0 to 6 covers all seven bytes, the checksum too. The key
    // itself is stored unscrambled.
    ScrambleBytes(plain, 0, 6, scrambled, count, key);
    container.insert(container.end(), {0xCD, 0xAB});
    container.insert(container.end(), scrambled.begin(), scrambled.end());

    Loader loader;
    ASSERT_TRUE(loader.Load(container)) << loader.Firmware.FailureReason();
    ASSERT_EQ(loader.Firmware.RecordList().size(), 1u);
    EXPECT_EQ(loader.Firmware.RecordList()[0].Key, key);
    EXPECT_EQ(loader.Firmware.RecordList()[0].Address, 0x1234);
    EXPECT_EQ(DecodeRecord(loader.Firmware.RecordList()[0]).Payload, (std::vector<std::uint8_t>{0xAA, 0xBB}));

    // Swapped, the header's key reads as 3412h, so the header no longer unscrambles to what was
    // written.
    std::swap(container[0], container[1]);
    EXPECT_FALSE(loader.Load(container));
}

TEST(LoadFirmware, HeaderFieldsAreTrimmedOfControlCharactersAndBlanks)
{
    struct Case {
        std::string version;
        std::string trimmed;
        std::string shown;
    };
    // The version shown takes character 0, a point, characters 1 and 2, a blank, then characters 4
    // and 5: 0991234567 becomes 0.99 23. The third text needs its explicit length because it
    // begins with a NUL; 9 counts its eight characters and the literal's closing NUL.
    const Case cases[] = {
        {"105 A2", "105 A2", "1.05 A2"},
        {"   105 A2", "105 A2", "1.05 A2"},
        {std::string("\x00\x01\t210 B", 9), "210 B", "2.10 B"},
        {"0991234567", "0991234567", "0.99 23"},
    };
    for (const auto& c : cases) {
        Loader loader;
        ASSERT_TRUE(loader.Load(HeaderOf(HeaderText(c.version, "  1700000000  ", "00")))) << c.version;
        EXPECT_EQ(loader.Firmware.Header().Version, c.trimmed);
        EXPECT_EQ(VersionText(loader.Firmware.Header().Version), c.shown);
        EXPECT_EQ(loader.Firmware.Header().BuildTime, "1700000000");
    }
}

TEST(LoadFirmware, ZeroFieldMustReadAsZeroAndIsRejectedWithoutAMessage)
{
    // A blank may stand beside the zero but not replace it, and a leading 0 does not excuse the x
    // after it.
    const std::pair<const char*, bool> cases[] = {{"00", true},  {" 0", true},  {"0 ", true},  {"01", false},
                                                  {"-1", false}, {"AB", false}, {"  ", false}, {"0x", false}};
    for (const auto& [zero, loads] : cases) {
        Loader loader;
        EXPECT_EQ(loader.Load(HeaderOf(HeaderText("105 A2", "1", zero))), loads) << '"' << zero << '"';
        EXPECT_TRUE(loader.Messages.empty()) << zero;
    }
}

TEST(LoadFirmware, HeaderChecksumOffByOneIsRejectedWithTheMessageAndNoRecords)
{
    auto container = HeaderOf(HeaderText("105 A2", "1", "00"), 0x4321, 1);
    const auto records = ContainerOf(ImageOf({{0, Ramp(40)}}));
    // Sound records follow the bad header, so an empty list shows that loading stopped at the
    // header.
    container.insert(container.end(), records.begin() + 60, records.end());
    Loader loader;
    EXPECT_FALSE(loader.Load(container));
    EXPECT_EQ(loader.Messages, Rejected);
    EXPECT_TRUE(loader.Firmware.RecordList().empty());
}

TEST(LoadFirmware, RecordChecksumWrongStopsWithTheMessageKeepingTheRecordsRead)
{
    auto container = ContainerOf(ImageOf({{0, Ramp(10)}, {0x100, Ramp(10)}, {0x200, Ramp(10)}}));
    ASSERT_EQ(container.size(), 60u + 3 * 17);
    // The last of the record's 17 bytes. It is stored scrambled, but one flipped bit still changes
    // the checksum it decodes to.
    container[60 + 17 + 16] ^= 0x01;  // the checksum of record 2
    Loader loader;
    EXPECT_FALSE(loader.Load(container));
    EXPECT_EQ(loader.Messages, Rejected);
    // Two, because the failing record is already in the list when its checksum is refused; the
    // third is not added.
    EXPECT_EQ(loader.Firmware.RecordList().size(), 2u);
    EXPECT_NE(loader.Firmware.FailureReason().find("record 2"), std::string::npos) << loader.Firmware.FailureReason();
}

TEST(LoadFirmware, ContainersThatEndEarlyAreRejectedWithTheMessage)
{
    // Two records: 256 and 10 bytes.
    const auto full = ContainerOf(ImageOf({{0, Ramp(266)}}));
    ASSERT_EQ(full.size(), 60u + 263 + 17);
    // Sizes 60 and 323 are left out, since they end on a boundary and form valid containers. At 62
    // the key is whole but no head byte follows, at 65 one of the four is missing, and at 66 the
    // head is complete without its payload. At 322 only the checksum of record 1 is missing.
    const std::pair<std::size_t, const char*> cuts[] = {
        {0, "fewer than its 60"},     {1, "fewer than its 60"},        {59, "fewer than its 60"},
        {61, "first key byte"},       {62, "head of record 1"},        {65, "head of record 1"},
        {66, "inside record 1"},      {60 + 262, "inside record 1"},   {60 + 263 + 1, "first key byte"},
        {full.size() - 1, "inside record 2"},
    };
    for (const auto& [size, reason] : cuts) {
        Loader loader;
        EXPECT_FALSE(loader.Load({full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size)})) << size;
        EXPECT_EQ(loader.Messages, Rejected) << size;
        EXPECT_NE(loader.Firmware.FailureReason().find(reason), std::string::npos)
            << size << ": " << loader.Firmware.FailureReason();
    }
}

TEST_F(LoaderFiles, APathThatNamesNoFileFallsBackToTheBuiltInContainer)
{
    TFirmWare builtIn;
    ASSERT_TRUE(builtIn.LoadFromBytes(BuiltInContainer(), true, ""));
    // An empty path, a missing file and a directory all count as naming no file.
    for (const std::string& path : {std::string(), (Dir / "missing.bin").string(), Dir.string()}) {
        Loader loader;
        ASSERT_TRUE(loader.Firmware.LoadFirmware(path)) << path << ": " << loader.Firmware.FailureReason();
        EXPECT_TRUE(loader.Firmware.Header().FromMemory) << path;
        EXPECT_EQ(loader.Firmware.Header().FilePath, "") << path;
        EXPECT_EQ(loader.Firmware.RecordList().size(), builtIn.RecordList().size()) << path;
    }
}

TEST_F(LoaderFiles, AFileIsReadWithItsPathKeptTo255Characters)
{
    const auto container = ContainerOf(ImageOf({{0x10, Ramp(300)}}));
    // Just over 255 characters: Windows keeps a whole path under 260.
    auto deep = Dir;
    // Directory names stay at 60 characters or fewer, as file systems limit a single name. With
    // its separators the path ends the loop at 240 or 241 characters.
    for (char c = 'a'; deep.string().size() < 240; ++c)
        deep /= std::string(std::min<std::size_t>(60, 240 - deep.string().size()), c);
    // Separator and extension add five to the 252, so the path has 257 characters, provided Dir
    // itself is no longer than 252.
    deep /= std::string(252 - deep.string().size(), 'z') + ".bin";
    const std::string path = Write(deep, container);
    ASSERT_GT(path.size(), 255u);
    Loader loader;
    ASSERT_TRUE(loader.Firmware.LoadFirmware(path)) << loader.Firmware.FailureReason();
    EXPECT_FALSE(loader.Firmware.Header().FromMemory);
    // Only the remembered path is cut; the file was opened by its full one.
    EXPECT_EQ(loader.Firmware.Header().FilePath, path.substr(0, 255));
    EXPECT_EQ(loader.Firmware.RecordList().size(), 2u);
}

// A check of a file's bytes (a signature's) sees them as read, before they are loaded, and
// the bytes it passes are the ones loaded; one that refuses them leaves nothing loaded and no
// message. The built-in container is never put to it.
TEST_F(LoaderFiles, ACheckSeesTheFilesBytesBeforeTheyAreLoaded)
{
    const auto container = ContainerOf(ImageOf({{0x10, Ramp(300)}}));
    const std::string path = Write(Dir / "checked.bin", container);
    for (const bool accept : {true, false}) {
        Loader loader;
        std::vector<std::vector<std::uint8_t>> seen;
        const bool loaded = loader.Firmware.LoadFirmware(path, [&](std::span<const std::uint8_t> bytes) {
            // Copied, because the span only views the bytes and is not theirs to keep after the
            // call.
            seen.emplace_back(bytes.begin(), bytes.end());
            EXPECT_TRUE(loader.Firmware.RecordList().empty()) << "asked before the records are read";
            return accept;
        });
        EXPECT_EQ(loaded, accept);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], container);
        EXPECT_TRUE(loader.Messages.empty());
        EXPECT_EQ(loader.Firmware.RecordList().size(), accept ? 2u : 0u);
        EXPECT_EQ(loader.Firmware.Header().FilePath, accept ? path : "");
        // A refusal by the check leaves the reason empty, unlike a container the loader itself
        // rejects.
        EXPECT_EQ(loader.Firmware.FailureReason(), "");
    }
    for (const std::string& builtIn : {std::string(), (Dir / "missing.bin").string()}) {
        Loader loader;
        EXPECT_TRUE(loader.Firmware.LoadFirmware(builtIn, [](std::span<const std::uint8_t>) {
            ADD_FAILURE() << "the built-in container was checked";
            return false;
        }));
        EXPECT_TRUE(loader.Firmware.Header().FromMemory);
    }
}

TEST(UnixToDateTime, CountsDaysFrom1899)
{
    // The Unix epoch is day 25569. Half a day is a fraction, so 129600 seconds add 1.5, and times
    // before 1970 count backwards.
    EXPECT_DOUBLE_EQ(UnixToDateTime(0), 25569.0);
    EXPECT_DOUBLE_EQ(UnixToDateTime(86400 + 43200), 25570.5);
    EXPECT_DOUBLE_EQ(UnixToDateTime(-86400), 25568.0);
}

}  // namespace
}  // namespace orn7
