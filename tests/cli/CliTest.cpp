/*
 * Runs the built orn7 command as a child process and checks its exit status, its standard output
 * and its standard error, for the most part text for text. A test hands its arguments to Orn7,
 * which puts the program's path in front and passes them to RunCommand; that waits for the end and
 * returns a Result. Tests of the Cli fixture write their input files into a folder of their own,
 * which is removed afterwards. Expected sums come from the system's sha256sum, and expected
 * containers and memory images from the firmware code linked into the test. No device takes part:
 * the runs end at a missing port or earlier, or a simulation is interrupted.
 */
#include "Fixtures.h"
#include "Process.h"

#include "firmware/Firmware.h"
#include "firmware/Sha256.h"

#include "i18n/Catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace orn7 {
namespace {

using namespace std::chrono_literals;
using test::ContainerOf;
using test::HeaderOf;
using test::HeaderText;
using test::ImageOf;
using test::Ramp;

// Code stays -1 until a process has been waited for, which is no exit status a command can return.
struct Result {
    int Code = -1;
    std::string Out;
    std::string Err;
};

// lang: the locale the command runs in (C: English).
Result RunCommand(const std::vector<std::string>& args, const std::string& lang = "C.UTF-8")
{
    // The output is collected after Wait has returned, so it holds what the command wrote up to
    // its end. The 60 seconds bound a command that hangs.
    test::Process process(args, lang);
    Result result;
    result.Code = process.Wait(60s);
    result.Out = process.Out();
    result.Err = process.Err();
    return result;
}

// args is taken by value because the program's path is inserted in front; the caller's list stays
// as it was and can be used for a second run.
Result Orn7(std::vector<std::string> args, const std::string& lang = "C.UTF-8")
{
    args.insert(args.begin(), ORN7_BINARY);
    return RunCommand(args, lang);
}

// Which language a line of the command speaks, judged by the words only one language's
// messages use (from the catalog compiled into the program: the originals are English, the
// translations Polish). Names the user gave (paths, options, quoted values) are left out.
class LanguageOfLines {
public:
    // Collects the words of both sides of the catalog, then keeps those found on one side alone. A
    // word in both languages, such as a product term, says nothing about the language and drops
    // out. The sets also give set_difference the sorted ranges it requires.
    LanguageOfLines()
    {
        std::set<std::string> english;
        std::set<std::string> polish;
        const auto& catalog = i18n::PolishCatalog();
        for (std::uint32_t i = 1; i < catalog.Size(); ++i) {  // 0 is the catalog's header
            for (const auto& word : Words(std::string(catalog.Original(i))))
                english.insert(word);
            for (const auto& word : Words(std::string(catalog.Translation(i))))
                polish.insert(word);
        }
        std::set_difference(english.begin(), english.end(), polish.begin(), polish.end(),
                            std::inserter(EnglishOnly, EnglishOnly.end()));
        std::set_difference(polish.begin(), polish.end(), english.begin(), english.end(),
                            std::inserter(PolishOnly, PolishOnly.end()));
    }

    // Empty when the line speaks language alone; otherwise what gives it away.
    std::string Mixed(const std::string& line, i18n::Language language) const
    {
        // Words that belong to neither set are passed over, so a name or a technical term in the
        // line does not fail it.
        const auto& own = language == i18n::Language::Polish ? PolishOnly : EnglishOnly;
        const auto& other = language == i18n::Language::Polish ? EnglishOnly : PolishOnly;
        // A line without a foreign word is not enough: at least one word must be the language's
        // own, otherwise an empty line or one made of names would pass for either language.
        bool spoken = false;
        for (const auto& word : Words(line)) {
            if (other.contains(word))
                return "\"" + word + "\" is the other language's";
            spoken = spoken || own.contains(word);
        }
        return spoken ? std::string() : "no word of the language";
    }

private:
    // Cuts text into lower-case words, the catalog's messages and the command's lines alike, so
    // that both sides compare. Chunks with a slash, a quotation mark or a percent sign and chunks
    // that begin with a hyphen are skipped whole: they are paths, quoted values, placeholders and
    // options. "orn7: --json takes no value" yields orn, takes and value.
    static std::vector<std::string> Words(const std::string& text)
    {
        std::vector<std::string> words;
        std::istringstream chunks(text);
        for (std::string chunk; chunks >> chunk;) {
            if (chunk.find_first_of("/'\"%") != std::string::npos || chunk.starts_with("-"))
                continue;
            std::string word;
            // The added blank ends the last word; without it a chunk that ends in a letter would
            // lose its word.
            for (const char c : chunk + " ") {
                // isalpha and tolower are undefined for negative values, which a plain char holds
                // for bytes from 80h up on many platforms.
                const auto u = static_cast<unsigned char>(c);
                // Bytes from 80h up are parts of UTF-8 letters. Counting them as letters keeps a
                // Polish word in one piece instead of cutting it at each accent.
                if (std::isalpha(u) || u >= 0x80) {
                    word += static_cast<char>(std::tolower(u));
                } else {
                    // Words under three bytes are too likely to occur in both languages by chance.
                    // The length is in bytes, so a two-letter word with one Polish letter counts
                    // three and is kept.
                    if (word.size() >= 3)
                        words.push_back(word);
                    word.clear();
                }
            }
        }
        return words;
    }

    std::set<std::string> EnglishOnly;
    std::set<std::string> PolishOnly;
};

// Reads the bytes unchanged. A file that does not exist gives an empty string, which the pack
// tests use to see that no output was made.
std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Gives each test an empty folder and removes it with its contents at the end.
class Cli : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name together keep tests apart that run at the same time
        // in several processes.
        Dir = std::filesystem::temp_directory_path()
              / ("orn7-cli-" + std::to_string(::getpid()) + "-"
                 + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(Dir);
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }

    std::string Write(const std::string& name, const std::string& content)
    {
        const auto path = Dir / name;
        // The stream is a temporary that is closed at the end of the statement, so the content is
        // in the file before a command opens it. An existing file of that name is replaced.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        return Write(name, std::string(bytes.begin(), bytes.end()));
    }
    // What sha256sum, a tool apart from ours, says of the file: 64 lower-case digits.
    static std::string Sha256sum(const std::string& path)
    {
        const auto result = RunCommand({"/usr/bin/sha256sum", "-b", path});
        EXPECT_EQ(result.Code, 0) << result.Err;
        // The tool prints the digits first, then the file's name, which is cut off here.
        return result.Out.substr(0, 64);
    }
    // sha256sum of the 64 KiB memory that a device holds once programmed with the container
    // in path (the built-in one when empty).
    std::string ImageSha256sum(const std::string& path)
    {
        // The image is worked out in the test's own process from the container's records,
        // independently of what orn7 info prints. The call leaves image.bin in the test's folder,
        // where Files() would list it.
        TFirmWare container;
        EXPECT_TRUE(path.empty() ? container.LoadFromBytes(BuiltInContainer(), true, {}) : container.LoadFirmware(path))
            << container.FailureReason();
        return Sha256sum(Write("image.bin", RecordsToMemory(container.RecordList())));
    }
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Dir))
            names.push_back(entry.path().filename().string());
        // A directory is listed in no particular order; sorting lets a test compare the names with
        // a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path Dir;
};

TEST_F(Cli, PackRebuildsTheBuiltInContainerByteForByte)
{
    const auto out = (Dir / "rc_dane.bin").string();
    // The build time and the seed are given because a container depends on both; with them fixed,
    // the same HEX file must give the same bytes.
    const auto result = Orn7({"pack", "--version", "105 A2", "--build-time", "1765843200", "--seed", "1",
                              ORN7_SAMPLE_HEX, "-o", out});
    ASSERT_EQ(result.Code, 0) << result.Err;
    EXPECT_TRUE(result.Err.empty()) << result.Err;
    const auto built = ReadAll(out);
    EXPECT_EQ(built, ReadAll(ORN7_RC_DANE));
    // The third comparison ties the container compiled into the program to the resource file, so
    // that neither can change without the other.
    const auto compiled = BuiltInContainer();
    EXPECT_EQ(built, std::string(compiled.begin(), compiled.end()));
}

// Records 118 and 119 of this one once got keys 4BA2 and 4B22, whose acknowledgements are equal.
TEST_F(Cli, PackGivesNeighboursDifferentAcks)
{
    const auto out = (Dir / "seed340.bin").string();
    const auto pack = Orn7({"pack", "--version", "105 A2", "--build-time", "0", "--seed", "340", ORN7_SAMPLE_HEX, "-o", out});
    ASSERT_EQ(pack.Code, 0) << pack.Err;
    // info serves as the judge: it reports such neighbours both as a warning and in its JSON list.
    // The warning is searched for by a word, since standard error is not empty here: for a file,
    // info also says that nothing proves it whole.
    const auto info = Orn7({"info", "--json", out});
    EXPECT_EQ(info.Code, 0);
    EXPECT_FALSE(Contains(info.Err, "acknowledgement")) << info.Err;
    EXPECT_TRUE(Contains(info.Out, "\"same_ack_neighbours\": []}")) << info.Out;
}

// A container cut at the end of a record loads as a whole one: info says once, for a file,
// that nothing proves it whole and gives the sum that pins it; the built-in one is the
// program's own.
TEST_F(Cli, InfoSaysOnceThatNothingProvesAFileWhole)
{
    const auto builtIn = BuiltInContainer();
    // A copy of the built-in container, so its image's sum is the one that ImageSha256sum gives
    // for an empty path.
    const auto file = Write("fw.orn", std::string(builtIn.begin(), builtIn.end()));
    for (const char* format : {"", "--json"}) {
        std::vector<std::string> args{"info", file};
        // The option goes right after the command's name, before the file. The empty string stands
        // for the plain text format and adds no argument.
        if (*format)
            args.insert(args.begin() + 1, format);
        const auto info = Orn7(args);
        EXPECT_EQ(info.Code, 0);
        // All of standard error is compared, not a part of it: a second warning or a repeated one
        // would fail.
        EXPECT_EQ(info.Err, "orn7: warning: nothing proves " + file + " whole (a file cut at the end of a record still "
                            "loads): pin it with --expect-sha256 " + ImageSha256sum("") + ", its image's SHA-256\n");
    }
    EXPECT_EQ(Orn7({"info"}).Err, "");
}

TEST_F(Cli, InfoShowsTheBuiltInContainer)
{
    const auto text = Orn7({"info"});
    ASSERT_EQ(text.Code, 0) << text.Err;
    EXPECT_TRUE(text.Err.empty()) << text.Err;
    // Samples from the whole report: the version, the build time as a date, the source, the counts
    // and one address range. C000h-C95Fh includes its last address, which makes 2400 bytes.
    for (const char* part : {"1.05 A2", "2025-12-16T00:00:00Z", "built-in", "Records:        154", "38480", "C000h-C95Fh"})
        EXPECT_TRUE(Contains(text.Out, part)) << part << " in\n" << text.Out;

    const auto json = Orn7({"info", "--json"});
    ASSERT_EQ(json.Code, 0) << json.Err;
    // The first and the last part carry the object's opening and closing brace, and the last one
    // also the line break. The final range begins at 65520 and is 16 bytes long, so it ends with
    // the 64 KiB memory.
    for (const char* part :
         {"{\"version\": \"105 A2\", ", "\"version_text\": \"1.05 A2\"", "\"build_time\": \"1765843200\"",
          "\"zero_field\": \"00\"", "\"from_memory\": true", "\"file_path\": \"\"", "\"records\": 154",
          "\"payload_bytes\": 38480", "{\"address\": 65520, \"size\": 16}], \"same_ack_neighbours\": []}\n"})
        EXPECT_TRUE(Contains(json.Out, part)) << part << " in\n" << json.Out;
}

// The system's SHA-256 gives what sha256sum gives, on the edge cases and on a whole memory image.
TEST_F(Cli, Sha256AgreesWithSha256sum)
{
    TFirmWare builtIn;
    ASSERT_TRUE(builtIn.LoadFromBytes(BuiltInContainer(), true, {}));
    const auto image = RecordsToMemory(builtIn.RecordList());
    // An image covers the whole 64 KiB whatever the records fill; the sum would differ for a
    // shorter one.
    ASSERT_EQ(image.size(), 0x10000u);
    const std::pair<std::string, std::string> files[] = {
        {"empty", ""}, {"abc", "abc"}, {"image.bin", std::string(image.begin(), image.end())}};
    for (const auto& [name, content] : files)
        EXPECT_EQ(Sha256Hex(AsBytes(content)), Sha256sum(Write(name, content))) << name;
}

// orn7 info's two sums, in text and in JSON: the container's is sha256sum's of its file (of
// resources/rc_dane.bin for the built-in one), the image's sha256sum's of the memory its
// records leave (flash_cli_tests hold it to what a programmed device holds).
TEST_F(Cli, InfoGivesTheContainersAndTheImagesSums)
{
    // A second container from the same HEX file under another version, build time and seed, so
    // that the sums are checked for a file given by name as well as for the built-in one.
    const auto packed = (Dir / "packed.bin").string();
    const auto pack = Orn7({"pack", "--version", "107 C1", "--seed", "9", ORN7_SAMPLE_HEX, "-o", packed});
    ASSERT_EQ(pack.Code, 0) << pack.Err;
    // The built-in container has no file for sha256sum to read when info runs; the resource file
    // it equals byte for byte stands in for it.
    const struct {
        std::string Given;  // the FILE argument; empty: the built-in container
        std::string File;   // the bytes it stands for
    } cases[] = {{"", ORN7_RC_DANE}, {packed, packed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const std::string container = Sha256sum(c.File);
        const std::string image = ImageSha256sum(c.Given);
        std::vector<std::string> args{"info"};
        if (!c.Given.empty())
            args.push_back(c.Given);
        const auto text = Orn7(args);
        ASSERT_EQ(text.Code, 0) << text.Err;
        // The text begins and ends with a line break, so both sums must be on neighbouring lines
        // of their own with nothing after them.
        EXPECT_TRUE(Contains(text.Out, "\nSHA-256:        " + container + "\nImage SHA-256:  " + image + "\n"))
            << text.Out;
        // The list is extended in place: "info" is its first element with or without a file, so
        // the option lands behind it in both cases.
        args.insert(args.begin() + 1, "--json");
        const auto json = Orn7(args);
        ASSERT_EQ(json.Code, 0) << json.Err;
        EXPECT_TRUE(Contains(json.Out, "\"sha256\": \"" + container + "\", \"image_sha256\": \"" + image + "\""))
            << json.Out;
    }
    // The same firmware under other keys: another container, the same memory.
    EXPECT_NE(Sha256sum(packed), Sha256sum(ORN7_RC_DANE));
    // The image is built from addresses and data alone; version, build time and keys leave it
    // unchanged, so a device programmed with either container holds the same memory.
    EXPECT_EQ(ImageSha256sum(packed), ImageSha256sum(""));
}

TEST_F(Cli, WhatPackWritesInfoReportsRight)
{
    // Two data records with a gap: four bytes at 0010h and two at FFFEh, the last two addresses of
    // the memory. The checksums make each line add up to 0 modulo 256: the first sums to 1Eh, so
    // it ends in E2.
    const std::string hex = ":0400100001020304E2\n:02FFFE00AABB9C\n:00000001FF\n";
    const auto input = Write("fw.hex", hex);
    const auto output = (Dir / "fw.bin").string();
    // The options are written with an equals sign here, the other form the command line accepts. A
    // build time of 86400 is one day after the epoch, hence 1970-01-02 below.
    const auto pack = Orn7({"pack", "--version=210 B7", "--build-time=86400", input, "-o", output});
    ASSERT_EQ(pack.Code, 0) << pack.Err;
    // The gap keeps the two ranges in records of their own.
    EXPECT_TRUE(Contains(pack.Out, "2 records")) << pack.Out;

    const auto json = Orn7({"info", "--json", output});
    ASSERT_EQ(json.Code, 0) << json.Err;
    // The whole object is compared, which fixes the names, the order and the spacing of its
    // members for programs that read it. A member added to the output has to be added here.
    EXPECT_EQ(json.Out, "{\"version\": \"210 B7\", \"version_text\": \"2.10 B7\", \"build_time\": \"86400\", "
                        "\"build_date\": \"1970-01-02T00:00:00Z\", \"zero_field\": \"00\", \"from_memory\": false, "
                        "\"file_path\": \"" + output + "\", \"records\": 2, \"payload_bytes\": 6, "
                        "\"sha256\": \"" + Sha256sum(output) + "\", \"image_sha256\": \"" + ImageSha256sum(output) + "\", "
                        "\"signature\": {\"status\": \"none\", \"key_id\": null, \"trusted\": false, "
                        "\"trusted_comment\": null, \"why\": null}, "
                        "\"ranges\": [{\"address\": 16, \"size\": 4}, {\"address\": 65534, \"size\": 2}], "
                        "\"same_ack_neighbours\": []}\n");
}

// A container from elsewhere whose neighbouring records share an acknowledgement is still
// valid, but a late acknowledgement of one could pass for the next one's.
TEST_F(Cli, InfoWarnsAboutNeighboursWithTheSameAck)
{
    auto container = test::HeaderOf(test::HeaderText("105 A2", "1700000000", "00"));
    // 4BA2 and 4B22 both give the acknowledgement 3F FF.
    for (const std::uint16_t key : {0x1234, 0x4BA2, 0x4B22, 0x0101, 0x4B22, 0x4BA2})
        test::AppendRecord(container, static_cast<std::uint16_t>(container.size() * 4), {1, 2, 3}, key);
    const auto file = Write("other.bin", container);
    // Of the six keys in the loop, the second and third and the fifth and sixth are the equal
    // pair, once in each order. The fourth separates them, so exactly two pairs are expected,
    // counted from 1.
    const std::string warning = "orn7: warning: neighbouring records 2 and 3, 5 and 6 (counted from 1) have the same "
                                "acknowledgement: a late acknowledgement of the first can pass for the next one's; "
                                "repack with orn7 pack\n";
    const auto text = Orn7({"info", file});
    EXPECT_EQ(text.Code, 0);
    // The warning comes first, and the general one for files follows it, so the start of standard
    // error is compared and not the whole.
    EXPECT_TRUE(text.Err.starts_with(warning)) << text.Err;
    EXPECT_TRUE(Contains(text.Out, "Records:        6")) << text.Out;
    const auto json = Orn7({"info", "--json", file});
    EXPECT_EQ(json.Code, 0);
    EXPECT_TRUE(json.Err.starts_with(warning)) << json.Err;
    EXPECT_TRUE(Contains(json.Out, "\"same_ack_neighbours\": [[2, 3], [5, 6]]}\n")) << json.Out;
}

TEST_F(Cli, InfoEscapesTheVersionForJson)
{
    // C4 84 is one letter in UTF-8 and passes as it is. In the last case FF can begin no character
    // and C4 lacks its second byte, so each is written as the escape of its own value and the
    // output stays valid JSON.
    const std::pair<std::string, std::string> cases[] = {
        {"105 \"\\", "\"105 \\\"\\\\\""},
        {"105 \xC4\x84", "\"105 \xC4\x84\""},      // valid UTF-8 passes
        {"105 \xFF\xC4", "\"105 \\u00FF\\u00C4\""},  // other bytes are escaped
    };
    for (const auto& [version, json] : cases) {
        // pack takes only versions shown as given; the writer makes the others.
        const auto info = Orn7({"info", "--json", Write("fw.c", ContainerOf(ImageOf({{0, {1, 2}}}), version))});
        ASSERT_EQ(info.Code, 0) << info.Err;
        EXPECT_TRUE(Contains(info.Out, "{\"version\": " + json + ", ")) << info.Out;
    }
}

TEST_F(Cli, InfoRefusesInvalidContainersWithTheLoadersMessageAndAReason)
{
    auto badRecord = ContainerOf(ImageOf({{0, Ramp(20)}}));
    // One flipped bit in the container's last byte, inside its only record, is enough to make the
    // record's checksum fail.
    badRecord.back() ^= 0x40;
    const auto good = ContainerOf(ImageOf({{0, Ramp(20)}}));
    // loaderMessage says whether the error line opens with the loader's general sentence.
    // Containers refused for their zero field get a line of their own, which must not begin that
    // way.
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        bool loaderMessage;
        std::string reason;
    };
    // 40 bytes are fewer than the 60 of key and header, while one byte cut from the end is found
    // later, inside the record. The field \" 0\" is reported as \"0\" because its blank is trimmed
    // before the comparison, which then fails for want of the second digit.
    const Case cases[] = {
        {"sum.bin", HeaderOf(HeaderText("105 A2", "1", "00"), 7, 1), true, "header checksum"},
        {"record.bin", badRecord, true, "checksum of record 1"},
        {"short.bin", {good.begin(), good.begin() + 40}, true, "fewer than its 60"},
        {"cut.bin", {good.begin(), good.end() - 1}, true, "inside record 1"},
        {"zero.bin", HeaderOf(HeaderText("105 A2", "1", "01")), false, "zero field reads \"01\", not 0"},
        {"zero1.bin", HeaderOf(HeaderText("105 A2", "1", " 0")), false, "zero field reads \"0\", not \"00\""},
        {"empty.bin", {}, true, "fewer than its 60"},
    };
    for (const auto& c : cases) {
        const auto result = Orn7({"info", Write(c.name, c.bytes)});
        EXPECT_EQ(result.Code, 1) << c.name;
        EXPECT_TRUE(result.Out.empty()) << c.name << ": " << result.Out;
        EXPECT_EQ(result.Err.starts_with("orn7: The file given is not a valid container ("), c.loaderMessage)
            << c.name << ": " << result.Err;
        EXPECT_TRUE(Contains(result.Err, c.reason)) << c.name << ": " << result.Err;
        // A refused container ends with its error alone; the warning that nothing proves a file
        // whole would be a second line.
        EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << "one line: " << result.Err;
    }
}

// Every command line that ends before any work: its exit status and its one error line
// ("orn7: ..."), followed for a usage error by the one pointer to the command's help; the
// same in Polish, each line in that language alone.
TEST_F(Cli, CommandLinesEndWithTheirCodeAndOneErrorLineInEitherLanguage)
{
    const std::string d = Dir.string();
    const auto container = Write("fw.orn", ContainerOf(ImageOf({{0, Ramp(20)}})));
    const auto containerBytes = ReadAll(container);
    // A valid container that nobody may read, so the error can come from its permissions and not
    // from its content.
    const auto secret = Write("secret.orn", ContainerOf(ImageOf({{0, Ramp(20)}})));
    std::filesystem::permissions(secret, std::filesystem::perms::none);
    const auto tooShort = Write("short.orn", std::string("12345"));
    const auto file = Write("file.txt", std::string("keep"));
    // Has the form of a SHA-256 sum, so the cases spoil it in one way each: one digit fewer, one
    // digit more, and a letter that is no hexadecimal digit.
    const std::string sum(64, 'a');
    const std::string wrong(64, '0');
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string error;  // the first line of standard error
        bool unprivileged = false;  // run as a user whom permissions bind
    };
    // The exit status tells the kinds of failure apart: 1 for a file that info cannot use, 2 for a
    // command line or an output that is refused, and 3 for a container that flash will not
    // program. The missing port in the row with the wrong sum would give another status, which
    // shows that the container is checked before the port.
    const Case cases[] = {
        {{"info", "/dev/zero"}, 1, "orn7: /dev/zero is larger than 16777216 bytes"},
        {{"info", d + "/missing.orn"}, 1, "orn7: no such file " + d + "/missing.orn"},
        {{"info", d}, 1, "orn7: " + d + " is a directory"},
        {{"info", secret}, 1, "orn7: " + secret + ": Permission denied", true},
        {{"info", "a", "b"}, 2, "orn7: more than one FILE given"},
        {{"info", "--jsn"}, 2, "orn7: unknown option --jsn"},
        {{"info", "--json=yes"}, 2, "orn7: --json takes no value"},
        {{"info", ""}, 2, "orn7: the FILE name is empty"},
        {{"inf"}, 2, "orn7: unknown command 'inf'"},
        {{"help", "inf"}, 2, "orn7: unknown command 'inf'"},
        {{"help", "info", "flash"}, 2, "orn7: help takes one COMMAND"},
        {{"pack", "--version", "105", container}, 2, "orn7: no OUTPUT given (-o OUTPUT)"},
        {{"ports", "extra"}, 2, "orn7: unexpected argument extra"},
        {{"flash"}, 2, "orn7: --port is required"},
        {{"flash", "--port", ""}, 2, "orn7: --port is empty"},
        {{"flash", "--port", "p", "--file", ""}, 2, "orn7: --file is empty"},
        {{"flash", "--port", "p", "--log", ""}, 2, "orn7: --log is empty"},
        {{"flash", "--port", "p", "--expect-sha256", ""}, 2, "orn7: --expect-sha256 is empty"},
        {{"flash", "--port", "p", "--expect-sha256", "abc"}, 2,
         "orn7: --expect-sha256 takes a SHA-256 sum, 64 hexadecimal digits; \"abc\" is not one"},
        {{"flash", "--port", "p", "--expect-sha256", sum.substr(1)}, 2,
         "orn7: --expect-sha256 takes a SHA-256 sum, 64 hexadecimal digits; \"" + sum.substr(1) + "\" is not one"},
        {{"flash", "--port", "p", "--expect-sha256", sum + "0"}, 2,
         "orn7: --expect-sha256 takes a SHA-256 sum, 64 hexadecimal digits; \"" + sum + "0\" is not one"},
        {{"flash", "--port", "p", "--expect-sha256", "g" + sum.substr(1)}, 2,
         "orn7: --expect-sha256 takes a SHA-256 sum, 64 hexadecimal digits; \"g" + sum.substr(1) + "\" is not one"},
        // A malformed sum is refused whichever comes last.
        {{"flash", "--port", "p", "--expect-sha256", "abc", "--expect-sha256", sum}, 2,
         "orn7: --expect-sha256 takes a SHA-256 sum, 64 hexadecimal digits; \"abc\" is not one"},
        // Other firmware than expected is refused before the port: not "There is no port".
        {{"flash", "--port", "/dev/orn7-no-such-port", "--file", container, "--expect-sha256", wrong}, 3,
         "orn7: " + container + " is not the firmware expected: --expect-sha256 " + wrong
             + ", but its memory image's SHA-256 is " + ImageSha256sum(container) + " and the container's "
             + Sha256sum(container)},
        {{"flash", "--port", "p", "--file", d + "/missing.orn"}, 3,
         "orn7: no such file " + d + "/missing.orn (a run never falls back to the built-in container)"},
        {{"flash", "--port", "p", "--file", "/dev/zero"}, 3, "orn7: /dev/zero is larger than 16777216 bytes"},
        {{"flash", "--port", "p", "--file", secret}, 3, "orn7: " + secret + ": Permission denied", true},
        {{"flash", "--port", "p", "--file", tooShort}, 3,
         "orn7: The file given is not a valid container (" + tooShort
             + "): the container holds 5 bytes, fewer than its 60 bytes of key and header"},
        {{"flash", "--port", "p", "--log", d + "/no/traffic.log"}, 2,
         "orn7: cannot write the log " + d + "/no/traffic.log: No such file or directory"},
        {{"flash", "--port", "p", "--file", container, "--log", container}, 2,
         "orn7: --log " + container + " is the container; the log would overwrite it"},
        {{"simulate", "--out", d + "/no/memory.bin"}, 2,
         "orn7: --out: cannot write " + d + "/no/memory.bin: the folder " + d + "/no: No such file or directory"},
        {{"simulate", "--out", "/dev/full"}, 2, "orn7: --out: /dev/full is a device; only a regular file is replaced"},
        {{"simulate", "--out", d}, 2, "orn7: --out: " + d + " is a folder; only a regular file is replaced"},
        {{"simulate", "--link", file}, 2,
         "orn7: --link: " + file + " exists; --link makes a new link or replaces a dangling one only"},
        {{"simulate", "--link", ""}, 2, "orn7: --link is empty"},
    };
    const LanguageOfLines languages;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Runs the case once per language, from a fresh copy of its arguments, because the prefix
        // for an unprivileged run is inserted into them.
        const auto run = [&](const std::string& lang) {
            auto args = c.args;
            // Root reads any file. The user's folders of trusted keys are then the test's (a
            // folder that user cannot read, such as root's, would make signatures required).
            if (c.unprivileged && ::geteuid() == 0)
                args.insert(args.begin(), {"/usr/bin/env", "-u", "XDG_CONFIG_HOME", "HOME=" + d, "/usr/bin/setpriv",
                                           "--reuid=65534", "--regid=65534", "--clear-groups", ORN7_BINARY});
            // The prefix already ends with the program's path, so this run goes to RunCommand;
            // Orn7 would put the path in a second time.
            return c.unprivileged && ::geteuid() == 0 ? RunCommand(args, lang) : Orn7(args, lang);
        };
        const auto result = run("C.UTF-8");
        EXPECT_EQ(result.Code, c.code);
        EXPECT_TRUE(result.Out.empty()) << result.Out;
        std::string expected = c.error + "\n";
        if (c.code == 2) {
            // The pointer names the command when there is one to name: "info --jsn" leads to 'orn7
            // info --help'. For help and for the unknown word inf it is the general 'orn7 --help'.
            const bool command = c.args.front() != "help" && c.args.front() != "inf";
            expected += "See 'orn7 " + (command ? c.args.front() + " " : std::string()) + "--help' for the usage.\n";
        }
        EXPECT_EQ(result.Err, expected);
        // The language is judged on the first line alone; the pointer to the help was compared in
        // full above.
        EXPECT_EQ(languages.Mixed(result.Err.substr(0, result.Err.find('\n')), i18n::Language::English), "")
            << result.Err;

        // The machine may lack the Polish locale's data: the language is still Polish.
        const auto polish = run("pl_PL.UTF-8");
        EXPECT_EQ(polish.Code, c.code);
        const std::string line = polish.Err.substr(0, polish.Err.find('\n'));
        EXPECT_TRUE(line.starts_with("orn7: ")) << polish.Err;
        EXPECT_EQ(languages.Mixed(line, i18n::Language::Polish), "") << polish.Err;
        // A Polish text is not compared word for word, so the number of lines is checked instead:
        // two for a usage error, one for the others.
        EXPECT_EQ(std::count(polish.Err.begin(), polish.Err.end(), '\n'), c.code == 2 ? 2 : 1) << polish.Err;
    }
    EXPECT_EQ(ReadAll(container), containerBytes);  // --log was refused before it was opened
    EXPECT_EQ(ReadAll(file), "keep");
    // Run by root, a replacement of the output by a finished file would turn the device into a
    // regular file; it must still be a device.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

TEST_F(Cli, VersionAndHelp)
{
    const auto version = Orn7({"--version"});
    EXPECT_EQ(version.Code, 0);
    EXPECT_EQ(version.Out, "orn7 " ORN7_VERSION "\n");
    // The general help and a command's help can each be asked for in more than one way, and even
    // help itself takes the option.
    const std::vector<std::vector<std::string>> helps{{"--help"}, {"help"}, {"help", "-h"}, {"info", "--help"}, {"pack", "-h"}};
    for (const auto& args : helps) {
        const auto result = Orn7(args);
        EXPECT_EQ(result.Code, 0);
        EXPECT_TRUE(result.Out.starts_with("usage: orn7")) << result.Out;
    }
    for (const char* command : {"info", "pack", "ports", "flash", "simulate"}) {
        const auto help = Orn7({"help", command});
        EXPECT_EQ(help.Code, 0) << command;
        // Both ways of asking must print the same text, so neither can fall behind the other.
        EXPECT_EQ(help.Out, Orn7({command, "--help"}).Out);
        EXPECT_TRUE(help.Out.starts_with("usage: orn7 " + std::string(command))) << help.Out;
    }
    // Without a command the usage is an error message: it goes to standard error with status 2,
    // where a help that was asked for goes to standard output with 0.
    const auto bare = Orn7({});
    EXPECT_EQ(bare.Code, 2);
    EXPECT_TRUE(bare.Err.starts_with("usage: orn7 COMMAND")) << bare.Err;
}

TEST_F(Cli, PackRefusesBadInputAndLeavesTheOutputAsItWas)
{
    const std::string data = ":0400100001020304E2\n";
    struct Case {
        std::string name;
        std::string content;
        std::vector<std::string> options;
        int code;
        std::string err;
    };
    // Each input is faulty in one respect. Two bytes from FFFFh on would reach 10000h, the first
    // address past the memory. The second line for 0010h has a correct checksum but another fourth
    // byte, hence the clash at 0013h. 300 bytes from FF00h on do not fit, as 256 addresses are
    // left there. Faulty content gives status 1, a faulty option 2.
    const Case cases[] = {
        {"sum.hex", ":0400100001020304E3\n:00000001FF\n", {}, 1, "line 1: checksum mismatch"},
        {"eof.hex", data, {}, 1, "end-of-file record (:00000001FF) is missing"},
        {"digits.hex", data + ":04001000010203G4E2\n:00000001FF\n", {}, 1, "line 2: not an even number of hexadecimal"},
        {"type.hex", data + ":00000006FA\n:00000001FF\n", {}, 1, "line 2: record type 06h is not supported"},
        {"start.hex", data + ":03000005000010E8\n:00000001FF\n", {}, 1, "line 2: a start address record carries four"},
        {"high.hex", ":020000040001F9\n" + data + ":00000001FF\n", {}, 1, "line 1: the extended address 0001h"},
        {"past.hex", ":02FFFF00AABB9B\n:00000001FF\n", {}, 1, "line 1: bytes at FFFFh to 10000h reach past"},
        {"twice.hex", data + ":0400100001020305E1\n:00000001FF\n", {}, 1,
         "line 2: bytes at 0013h are given twice with different values (04h, then 05h)"},
        {"broken.txt", ":0400100001020304E3\n:00000001FF\n", {}, 1, "broken.txt: line 1: checksum mismatch"},
        {"binary.hex", std::string("\x00\x01\x02:\n", 5), {}, 1, "--format binary packs it as raw binary"},
        {"empty.hex", "", {}, 1, "empty.hex: the file is empty"},
        {"empty.hex", "", {"--format", "binary"}, 1, "empty.hex: the file is empty"},
        {"big.bin", std::string(300, 'x'), {"--base", "0xFF00"}, 1, "do not fit below 10000h"},
        {"empty.bin", "", {}, 1, "the file is empty"},
        {"ok.hex", data + ":00000001FF\n", {"--base", "16"}, 2, "--base applies to raw binary"},
        {"ok.txt", data + ":00000001FF\n", {"--base", "16"}, 2, "ok.txt is read as Intel HEX, which places its own"},
        {"ok.bin", "x", {"--format", "ihex"}, 2, "--format wants hex or binary, not \"ihex\""},
        {"ok.bin", "x", {"--base", "0x10000"}, 2, "--base wants an address"},
        {"ok.bin", "x", {"--seed", "-3"}, 2, "--seed wants a whole number"},
        {"ok.bin", "x", {"--build-time", "1e9"}, 2, "build time \"1e9\""},
        {"ok.bin", "x", {"--version", "12345678901"}, 2, "would not be shown as given"},
        {"ok.bin", "x", {"--bogus", "1"}, 2, "unknown option --bogus"},
    };
    // The output exists beforehand, so each refused run can be seen to leave its content alone.
    const auto output = Write("out.bin", std::string("previous"));
    for (const auto& c : cases) {
        std::vector<std::string> args{"pack", "--version", "105 A2", Write(c.name, c.content), "-o", output};
        args.insert(args.end(), c.options.begin(), c.options.end());  // the last --version counts
        const auto result = Orn7(args);
        EXPECT_EQ(result.Code, c.code) << c.name << ": " << result.Err;
        EXPECT_TRUE(Contains(result.Err, c.err)) << c.name << ": " << result.Err;
        EXPECT_EQ(ReadAll(output), "previous") << c.name;
        // Several cases use the same name, and the list of files after the loop must show the
        // output alone.
        std::filesystem::remove(Dir / c.name);
    }
    EXPECT_EQ(Files(), std::vector<std::string>{"out.bin"});  // no temporary file left behind

    // An input that is missing counts as a failure to read, status 1.
    const auto missing = Orn7({"pack", "--version", "105", (Dir / "nope.hex").string(), "-o", output});
    EXPECT_EQ(missing.Code, 1);
    EXPECT_TRUE(Contains(missing.Err, "No such file")) << missing.Err;
    // An output folder that is missing counts as a wrong argument, status 2, and the message names
    // the folder, not the file in it.
    const auto noDir = Orn7({"pack", "--version", "105", Write("in.bin", std::string("x")), "-o",
                             (Dir / "no" / "out.bin").string()});
    EXPECT_EQ(noDir.Code, 2);
    EXPECT_TRUE(Contains(noDir.Err, "the folder " + (Dir / "no").string() + ": No such file")) << noDir.Err;
    // In turn: no output, no version, no input, two inputs.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"pack", "--version", "105", "in.bin"},
                                                {"pack", "in.bin", "-o", output},
                                                {"pack", "--version", "105", "-o", output},
                                                {"pack", "--version", "105", "a", "b", "-o", output}})
        EXPECT_EQ(Orn7(args).Code, 2) << testing::PrintToString(args);
}

// The format is the content's: a HEX file under any name packs as HEX, and only --format
// binary packs a file named .hex that is not HEX.
TEST_F(Cli, PackTellsIntelHexByItsContentWhateverItsName)
{
    const auto hex = ReadAll(ORN7_SAMPLE_HEX);
    // Packs input into a file beside it and returns the result together with the bytes written.
    // The build time is fixed and no seed is given; the comparisons below rely on the same data
    // then giving the same container each time.
    const auto pack = [&](const std::string& input, std::vector<std::string> options = {}) {
        const auto output = input + ".orn";
        std::vector<std::string> args{"pack", "--version", "105 A2", "--build-time", "0", input, "-o", output};
        args.insert(args.end(), options.begin(), options.end());
        auto result = Orn7(args);
        return std::make_pair(result, ReadAll(output));
    };
    const auto [byName, container] = pack(Write("good.hex", hex));
    ASSERT_EQ(byName.Code, 0) << byName.Err;
    EXPECT_TRUE(Contains(byName.Out, "154 records")) << byName.Out;
    // The names say text, raw binary or nothing at all. The same HEX content must give the
    // container of good.hex, without a warning.
    for (const char* name : {"good.txt", "good.bin", "good"}) {
        const auto [result, bytes] = pack(Write(name, hex));
        EXPECT_EQ(result.Code, 0) << name << ": " << result.Err;
        EXPECT_EQ(result.Err, "") << name;
        EXPECT_TRUE(bytes == container) << name << " packs other than good.hex";
    }
    // 20 and 12 characters with their line breaks. Packed as raw binary, the text itself becomes
    // the firmware, hence 32 payload bytes and not the 4 it describes.
    const std::string small = ":0400100001020304E2\n:00000001FF\n";
    const auto [asBinary, text] = pack(Write("text.txt", small), {"--format", "binary"});
    ASSERT_EQ(asBinary.Code, 0) << asBinary.Err;
    EXPECT_TRUE(Contains(asBinary.Out, "1 records, 32 payload bytes")) << asBinary.Out;

    const std::string image(300, '\x5A');
    // The name promises HEX and the content is not: packing it as binary unasked could hide a
    // damaged file, so the run is refused and leaves no output.
    const auto [refused, nothing] = pack(Write("image.hex", image));
    EXPECT_EQ(refused.Code, 1);
    EXPECT_TRUE(Contains(refused.Err, "image.hex: the name is that of an Intel HEX file, but the content is not "
                                      "Intel HEX"))
        << refused.Err;
    EXPECT_EQ(nothing, "");
    // The option settles the question for the same file. Its 300 bytes are more than one record
    // takes and go into two.
    const auto [forced, raw] = pack(Write("image.hex", image), {"--format", "binary", "--base", "0x100"});
    EXPECT_EQ(forced.Code, 0) << forced.Err;
    EXPECT_TRUE(Contains(forced.Out, "2 records, 300 payload bytes")) << forced.Out;

    // What objcopy writes: a start address, told once and left out of the same container.
    const std::string data = ":0400100001020304E2\n";
    const auto plain = pack(Write("plain.hex", small)).second;
    // The data line and the start address line each appear twice. Bytes given again with the same
    // values are no clash, unlike in twice.hex, and the repeated start address is warned about
    // once.
    const auto [started, withStart] =
        pack(Write("start.txt", data + ":040000050000C01027\n" + data + ":040000050000C01027\n:00000001FF\n"));
    EXPECT_EQ(started.Code, 0) << started.Err;
    EXPECT_EQ(started.Err, "orn7: warning: " + (Dir / "start.txt").string()
                               + ": the start address 0000C010h (record type 05h) is left out; a container has no "
                                 "place for it\n");
    EXPECT_TRUE(withStart == plain) << "the start address changes the container";
}

// -o - writes the container to standard output, never onto a terminal, with the summary on
// standard error; a failed write is a failure.
TEST_F(Cli, PackWritesTheContainerToStandardOutput)
{
    const auto input = Write("fw.txt", ReadAll(ORN7_SAMPLE_HEX));
    // The complete argument list with the program's path in front, because the same command is run
    // in three ways: into a pipe, on a terminal and under a shell.
    const std::vector<std::string> args{ORN7_BINARY, "pack", "--version", "105 A2", "--build-time", "1765843200",
                                        "--seed", "1", input, "-o", "-"};
    const auto piped = RunCommand(args);
    ASSERT_EQ(piped.Code, 0) << piped.Err;
    EXPECT_TRUE(piped.Out == ReadAll(ORN7_RC_DANE)) << "standard output is not the container";
    // The summary must stay out of the container's bytes, so it goes to standard error; its byte
    // count is that of what arrived.
    EXPECT_EQ(piped.Err, "standard output: version 1.05 A2, 154 records, 38480 payload bytes, "
                             + std::to_string(piped.Out.size()) + " bytes\n");
    // A hyphen taken for a file name would leave a file called "-" in the folder the test runs in.
    EXPECT_FALSE(std::filesystem::exists("-"));
    EXPECT_EQ(Files(), std::vector<std::string>{"fw.txt"});

    // On a terminal the run must end with its message before a byte of the container or the
    // summary is written.
    test::Process terminal(args, test::Process::Terminal{});
    EXPECT_EQ(terminal.Wait(60s), 2);
    EXPECT_TRUE(terminal.Out().starts_with("orn7: -o - writes the container to standard output, which is a "
                                           "terminal here"))
        << terminal.Out();
    EXPECT_FALSE(Contains(terminal.Out(), "version 1.05")) << terminal.Out();

    std::string line;
    // Single quotes keep an argument with a blank, "105 A2", in one piece when the shell splits
    // the line.
    for (const auto& arg : args)
        line += "'" + arg + "' ";
    // /dev/full accepts being opened and fails each write for want of space, so the failure shows
    // up after the container has been made. It must still turn into status 1 and no summary.
    const auto full = RunCommand({"/bin/sh", "-c", line + "> /dev/full"});
    EXPECT_EQ(full.Code, 1);
    EXPECT_EQ(full.Err, "orn7: cannot write to standard output: No space left on device\n");
}

// The output is never the input, never a device or a folder, and never half written; a
// symbolic link to a regular file is written through and stays a link.
TEST_F(Cli, PackRefusesOutputsItMustNotTouch)
{
    const auto input = Write("in.bin", std::string("abc"));
    // The input is reachable under two more names. For the hard link no path resolution leads back
    // to the first name, so the files themselves have to be compared.
    std::filesystem::create_symlink(input, Dir / "to-input");
    std::filesystem::create_hard_link(input, Dir / "input-again");
    std::filesystem::create_symlink("/dev/null", Dir / "to-device");
    std::filesystem::create_symlink(Dir / "nothing", Dir / "dangling");
    std::filesystem::create_directory(Dir / "folder");
    const std::string d = Dir.string();
    const std::pair<std::string, std::string> cases[] = {
        {input, input + " is the input " + input + "; the output must be another file"},
        {d + "/to-input", d + "/to-input is the input " + input + "; the output must be another file"},
        {d + "/input-again", d + "/input-again is the input " + input + "; the output must be another file"},
        {"/dev/full", "/dev/full is a device; only a regular file is replaced"},
        {d + "/to-device", d + "/to-device leads to /dev/null: /dev/null is a device; only a regular file is replaced"},
        {d + "/folder", d + "/folder is a folder; only a regular file is replaced"},
        {d + "/dangling",
         d + "/dangling is a symbolic link to nothing that exists (No such file or directory); it is left alone"},
    };
    for (const auto& [output, error] : cases) {
        // The output is refused as an argument, with status 2 and the pointer to the help; the
        // reasons in the table are compared in full.
        const auto result = Orn7({"pack", "--version", "105", input, "-o", output});
        EXPECT_EQ(result.Code, 2) << output;
        EXPECT_EQ(result.Err, "orn7: " + error + "\nSee 'orn7 pack --help' for the usage.\n");
    }
    // The refusals must also have had no effect: the input keeps its content, the device is still
    // a device, and the dangling link has neither been replaced nor had its target created.
    EXPECT_EQ(ReadAll(input), "abc");
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    EXPECT_TRUE(std::filesystem::is_symlink(Dir / "dangling"));
    EXPECT_FALSE(std::filesystem::exists(Dir / "nothing"));

    // The target gets rights narrower than a new file's, so that it shows if they are replaced
    // along with the content.
    const auto target = Write("target.bin", std::string("old"));
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The link's target is relative and has to be resolved from the link's folder, not from the
    // folder the command runs in.
    std::filesystem::create_symlink("target.bin", Dir / "link.bin");
    const auto through = Orn7({"pack", "--version", "105", input, "-o", (Dir / "link.bin").string()});
    ASSERT_EQ(through.Code, 0) << through.Err;
    EXPECT_TRUE(std::filesystem::is_symlink(Dir / "link.bin"));
    EXPECT_EQ(std::filesystem::read_symlink(Dir / "link.bin"), "target.bin");
    EXPECT_EQ(ReadAll(target).size(), 60u + 2 + 8);  // header, one record of three bytes
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);  // kept
    const auto info = Orn7({"info", (Dir / "link.bin").string()});
    EXPECT_EQ(info.Code, 0) << info.Err;
    const auto names = Files();
    // A leftover would carry the output's name followed by a dot and more, such as target.bin.x;
    // the finished files end in .bin.
    const auto temporary = [](const std::string& name) { return name.find(".bin.") != std::string::npos; };
    EXPECT_EQ(std::count_if(names.begin(), names.end(), temporary), 0) << "no temporary file left";
}

// Only a version that the window and orn7 info show back as it was given: "%s.%s%s %s%s" of
// characters 1-3 and 5-6, the fourth not shown, the first three compared as digits.
TEST_F(Cli, PackTakesOnlyVersionsShownAsGiven)
{
    const auto input = Write("fw.bin", std::string("abc"));
    const auto output = (Dir / "fw.orn").string();
    // The first digit stands before the point and the next two after it, so 210 reads 2.10. The
    // marks after the blank may be any visible characters, a quotation mark and a backslash among
    // them.
    const std::pair<std::string, std::string> accepted[] = {
        {"105", "Version:        1.05  (header text \"105\")"},
        {"105 A", "Version:        1.05 A (header text \"105 A\")"},
        {"105 A2", "Version:        1.05 A2 (header text \"105 A2\")"},
        {"210 \"\\", "Version:        2.10 \"\\ (header text \"210 \"\\\")"},
        {"000 ~!", "Version:        0.00 ~! (header text \"000 ~!\")"},
    };
    for (const auto& [version, line] : accepted) {
        const auto pack = Orn7({"pack", "--version", version, "--build-time", "0", input, "-o", output});
        ASSERT_EQ(pack.Code, 0) << version << ": " << pack.Err;
        const auto info = Orn7({"info", output});
        EXPECT_TRUE(info.Out.starts_with(line + "\n")) << info.Out;
    }
    // What the last accepted version left behind; none of the refused ones below may change it.
    const auto previous = ReadAll(output);
    for (const std::string version : {"105A2", "105 A2XYZ", "1234567890", "105 \xC4\x84", "107 ", " 107", "107  A",
                                      "107 A ", "10", "10x A2", "105\tA2", "105 A\x7F", ""}) {
        // Among the refused are a missing blank, a blank at either end or doubled, two digits in
        // place of three, a letter among the digits, a tab for the blank, a control character, and
        // no text at all. A letter outside ASCII is refused as well, since its two bytes would
        // count as two characters.
        const auto pack = Orn7({"pack", "--version", version, input, "-o", output});
        EXPECT_EQ(pack.Code, 2) << version;
        EXPECT_TRUE(Contains(pack.Err, "would not be shown as given; it must be three digits, then optionally a "
                                       "blank and one or two visible ASCII characters (\"105\", \"105 A\", \"105 A2\")"))
            << pack.Err;
    }
    EXPECT_EQ(ReadAll(output), previous);
}

TEST_F(Cli, PackTakesTheBuildTimeFromSourceDateEpoch)
{
    const auto input = Write("fw.bin", std::string("abc"));
    const auto output = (Dir / "fw.c").string();
    ::setenv("SOURCE_DATE_EPOCH", "1234567890", 1);
    // The child inherits the variable from the test's process. It is removed again before the
    // first assertion, because an assertion that fails leaves the test at once and the variable
    // would reach the tests after it.
    const auto pack = Orn7({"pack", "--version", "105", "--base", "0x8000", input, "-o", output});
    ::unsetenv("SOURCE_DATE_EPOCH");
    ASSERT_EQ(pack.Code, 0) << pack.Err;
    const auto info = Orn7({"info", "--json", output});
    EXPECT_TRUE(Contains(info.Out, "\"build_time\": \"1234567890\"")) << info.Out;
    // 0x8000 on the command line is 32768 in the JSON, which writes addresses in decimal.
    EXPECT_TRUE(Contains(info.Out, "\"ranges\": [{\"address\": 32768, \"size\": 3}]")) << info.Out;
    // A new output gets the rights of an ordinary new file, readable by others unless the umask
    // says otherwise, and not the narrow ones a temporary file is often made with.
    EXPECT_EQ(std::filesystem::status(output).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::others_read);
}


// Every output follows a symbolic link in a folder that anyone may write to (sticky, as /tmp)
// only when the link is the user's own or the folder owner's, and writes another user's file
// there never, as the kernel's fs.protected_symlinks and fs.protected_regular would: anything
// else is refused with exit status 2 before any port is opened, and the file is left as it was.
TEST_F(Cli, OutputsInASharedFolderUseOnlyWhatTheKernelWould)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link or a file of another user takes root to make";
    constexpr uid_t Nobody = 65534;
    // Makes a folder with exactly this owner and mode. The mode is set by chmod afterwards because
    // the umask trims what a folder is created with, and the sticky bit is needed.
    const auto folder = [&](const std::string& name, mode_t mode, uid_t owner) {
        const auto path = Dir / name;
        std::filesystem::create_directory(path);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    };
    // Four folders: two that anyone may write to, owned by root and by another user, and two
    // ordinary ones. real holds the file that the links lead to, outside the folder being tried.
    const auto shared = folder("shared", 01777, 0);       // as /tmp
    const auto theirs = folder("theirs", 01777, Nobody);  // as shared, but nobody's own
    const auto plain = folder("plain", 0755, 0);
    const auto real = folder("real", 0755, 0);
    const std::string input = Write("in.bin", std::string("abc"));

    // A link can stand for the output itself or for a folder on the way to it; both have to be
    // judged, not just the last part of the path.
    enum class Entry { LinkToTheFile, LinkToTheFolder, TheFile };  // what lot.json in the folder is
    // Used says what the rules decide for the entry. The last row is the counterpart: the same
    // foreign link is followed when the folder is not open to everyone.
    const struct {
        const char* Name;
        std::filesystem::path Folder;
        uid_t Owner;  // of lot.json
        Entry What;
        bool Used;
    } cases[] = {
        {"a link of another user in a shared folder", shared, Nobody, Entry::LinkToTheFile, false},
        {"a link of another user to the folder, in a shared folder", shared, Nobody, Entry::LinkToTheFolder, false},
        {"a file of another user in a shared folder", shared, Nobody, Entry::TheFile, false},
        {"a link of one's own in a shared folder", shared, 0, Entry::LinkToTheFile, true},
        {"a link of the folder's owner in a shared folder", theirs, Nobody, Entry::LinkToTheFile, true},
        {"a file of the folder's owner in a shared folder", theirs, Nobody, Entry::TheFile, true},
        {"a link of another user in a plain folder", plain, Nobody, Entry::LinkToTheFile, true},
    };
    // Status 4 is the end of a run whose port cannot be used, so it shows that the output was
    // accepted and the run went on to the port. flash has written its log or report by then;
    // station and the interrupted simulation leave the file as it was.
    const struct {
        const char* Name;
        std::vector<std::string> Args;  // OUT: the output
        int Used;                       // the exit status when the output is used
        bool Writes;                    // then the file is written
    } commands[] = {
        {"pack -o", {"pack", "--version", "105", input, "-o", "OUT"}, 0, true},
        {"simulate --out", {"simulate", "--out", "OUT"}, 0, false},  // interrupted once it runs
        {"flash --log", {"flash", "--port", "/dev/orn7-no-such-port", "--log", "OUT"}, 4, true},
        {"flash --report", {"flash", "--port", "/dev/orn7-no-such-port", "--report", "OUT"}, 4, true},
        {"station --report", {"station", "--port", "/dev/null", "--report", "OUT"}, 4, false},
    };
    // The content must pass as an earlier report, otherwise flash --report would refuse the file
    // for what it holds and the folder's rules would not be what is tested.
    const std::string earlier = "{\"sequence\": 1}\n";  // a report: only the folder's rules decide
    for (const auto& c : cases) {
        for (const auto& command : commands) {
            SCOPED_TRACE(std::string(command.Name) + " to " + c.Name);
            const auto name = c.Folder / "lot.json";
            // Each run starts from a fresh entry, since an accepted output has replaced the file
            // of the run before. Removing a link takes away the link and not what it leads to.
            std::filesystem::remove(name);
            // The file another user wants ours written to: a root-owned 0600 file; or theirs.
            const auto file = c.What == Entry::TheFile ? name : real / "secret";
            std::filesystem::remove(file);
            std::ofstream(file) << earlier;
            // The mode is set explicitly because the umask applies to a file made by a stream.
            // With 0666 the other user's file is writable by its permissions, so a refusal can
            // come from the folder's rules alone.
            ASSERT_EQ(::chmod(file.c_str(), c.What == Entry::TheFile ? 0666 : 0600), 0);
            if (c.What != Entry::TheFile)
                std::filesystem::create_symlink(c.What == Entry::LinkToTheFolder ? real : file, name);
            // lchown changes the owner of the link itself; chown would follow it and give away the
            // file behind it.
            ASSERT_EQ(::lchown(name.c_str(), c.Owner, c.Owner), 0);
            std::vector<std::string> argv{ORN7_BINARY};
            // OUT is replaced by the path to try. With a link to the folder the path goes on
            // through the link, lot.json/secret, so the link is in the middle and the last part is
            // a plain file.
            for (const auto& arg : command.Args)
                argv.push_back(arg != "OUT"                          ? arg
                               : c.What == Entry::LinkToTheFolder ? (name / "secret").string()
                                                                   : name.string());
            test::Process run(argv);
            // An accepted simulation runs until it is interrupted. Its port name in the output
            // shows that the check of --out is behind it; a signal sent earlier could end it
            // before the check. A refused one ends by itself.
            if (c.Used && command.Args.front() == "simulate") {
                ASSERT_TRUE(run.WaitForOutput("/dev/pts/", 10s)) << run.Err();
                run.Signal(SIGINT);
            }
            const int code = run.Wait(60s);
            if (c.Used) {
                EXPECT_EQ(code, command.Used) << run.Err();
                EXPECT_FALSE(Contains(run.Err(), "a folder anyone may write to")) << run.Err();
                // The content has to change exactly for the commands marked as writing, so a run
                // that accepts the output without using it fails too.
                EXPECT_EQ(ReadAll(file) != earlier, command.Writes);
                continue;
            }
            EXPECT_EQ(code, 2) << run.Err();
            // The reason names the entry's owner and the folder, and differs between a file and a
            // link. For a path through a linked folder the message names the link, not the file
            // beyond it.
            const std::string why = c.What == Entry::TheFile
                                        ? " belongs to nobody (uid 65534) and lies in " + c.Folder.string()
                                              + ", a folder anyone may write to; only your own files and the folder "
                                                "owner's are written there"
                                        : " is a symbolic link that nobody (uid 65534) made in " + c.Folder.string()
                                              + ", a folder anyone may write to; only your own links and the folder "
                                                "owner's are followed there";
            EXPECT_TRUE(Contains(run.Err(), name.string() + why)) << run.Err();
            // After a refusal the file behind the link, or the other user's own file, still has
            // its content.
            EXPECT_EQ(ReadAll(file), earlier);
        }
    }
}

// flash --report replaces its file whole: only one that is empty or already a report (each
// line a JSON object), never someone's file named by mistake (as root, the password file).
// Anything else is refused before any port is opened.
TEST_F(Cli, FlashReplacesOnlyAnEmptyFileOrAnEarlierReport)
{
    // Either kind of line break is accepted, and the last line may lack one as long as its object
    // is complete; half an object or a blank line is not. The binary sample is written in two
    // literals, since E would otherwise be read as part of the hexadecimal escape, and with its
    // length, since it contains null bytes.
    const struct {
        const char* Name;
        std::string Content;
        int NotAReport;  // the first line that is no JSON object; 0: the file is replaced
    } cases[] = {
        {"empty", "", 0},
        {"a report", "{\"port\": \"/dev/ttyUSB0\", \"programmed\": true}\r\n{\"port\": \"COM3\", \"failure\": null}\n", 0},
        {"a report without its last line break", "{\"sequence\": 1}", 0},
        {"the password file", "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1::/usr/sbin:/usr/sbin/nologin\n", 1},
        {"a report and more", "{\"sequence\": 1}\nnotes\n", 2},
        {"a report whose last line a crash cut", "{\"sequence\": 1}\n{\"sequence\": 2, \"outco", 2},
        {"a blank line", "{\"sequence\": 1}\n\n{\"sequence\": 2}\n", 2},
        {"JSON but not objects", "[1, 2]\n", 1},
        {"binary", std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10), 1},
    };
    // A port that does not exist lets an accepted run end quickly, with status 4 and a report of
    // one line.
    const std::string port = "/dev/orn7-no-such-port";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = Write("report.jsonl", c.Content);
        const auto flash = Orn7({"flash", "--port", port, "--report", file});
        if (c.NotAReport == 0) {
            EXPECT_EQ(flash.Code, 4) << flash.Err;
            const std::string report = ReadAll(file);
            // The new report starts at the first byte and has a single line, so nothing of the old
            // content is kept before or after it.
            EXPECT_TRUE(report.starts_with("{\"port\": \"" + port + "\", \"outcome\": \"port unavailable\"")) << report;
            EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
            continue;
        }
        EXPECT_EQ(flash.Code, 2);
        EXPECT_EQ(flash.Err, "orn7: --report: " + file + " holds something other than a report (its line "
                                 + std::to_string(c.NotAReport)
                                 + " is not a JSON object); only an empty file or an earlier report is replaced\n"
                                   "See 'orn7 flash --help' for the usage.\n");
        EXPECT_EQ(ReadAll(file), c.Content);
    }
}

// Text from outside (a container's header, a file's or a port's name) reaches the terminal
// with its control characters shown as \xNN, never acted on: an escape sequence in a version
// could otherwise move the cursor and rewrite the SHA-256 lines that an operator compares.
// JSON stays escaped as JSON.
TEST_F(Cli, ControlCharactersFromOutsideAreShownNotActedOn)
{
    // Counts the control characters a terminal would act on. Line breaks and tabs are left out, as
    // the output's own layout uses them; tabs inside names are checked separately below.
    const auto acted = [](const std::string& text) {
        return std::count_if(text.begin(), text.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return (u < 0x20 && c != '\n' && c != '\t') || u == 0x7F;  // the line breaks and tabs of the format
        });
    };
    // Version and build time both carry escape sequences in an otherwise valid header, so that the
    // container loads and its text gets as far as the output. The literal is split before the 5,
    // which would otherwise belong to the hexadecimal escape.
    auto bytes = HeaderOf(HeaderText("1\x1B]0;T\x07" "5 Z", "\x1B[5m\x1B[31m", "00"));
    test::AppendRecord(bytes, 0x0100, {1, 2, 3}, 0x1234);
    // The file's own name carries a sequence that clears the screen, since the name is printed as
    // well.
    const std::string file = Write("fw\x1B[2J.orn", bytes);
    const std::string shownFile = (Dir / "fw\\x1B[2J.orn").string();

    const auto info = Orn7({"info", file});
    ASSERT_EQ(info.Code, 0) << info.Err;
    EXPECT_EQ(acted(info.Out), 0) << info.Out;
    // The build time appears without its first escape character, which the loader has trimmed; the
    // one in the middle remains and is spelled out.
    for (const std::string& part :
         {std::string("(header text \"1\\x1B]0;T\\x075 Z\")\n"), std::string("([5m\\x1B[31m)\n"), shownFile + "\n"})
        EXPECT_TRUE(Contains(info.Out, part)) << part << " in\n" << info.Out;
    const auto json = Orn7({"info", "--json", file});
    ASSERT_EQ(json.Code, 0) << json.Err;
    EXPECT_TRUE(Contains(json.Out, "{\"version\": \"1\\u001B]0;T\\u00075 Z\", ")) << json.Out;
    EXPECT_TRUE(Contains(json.Out, "\"build_time\": \"[5m\\u001B[31m\", ")) << json.Out;  // trimmed by the loader

    // The captions of a run, which end with a port that cannot be used.
    for (const std::vector<std::string>& run :
         {std::vector<std::string>{"flash", "--port", "/dev/orn7-no-such-port", "--file", file},
          std::vector<std::string>{"station", "--port", "/dev/null", "--file", file}}) {
        const auto ended = Orn7(run);
        EXPECT_EQ(ended.Code, 4) << ended.Err;
        EXPECT_EQ(acted(ended.Err), 0) << ended.Err;
        // The caption shows characters 1 to 3 and 5 to 6 of the version and drops the fourth. Of
        // 1, escape, ], 0, ; and T that leaves "1.", the spelled-out escape, "]", a blank and
        // ";T".
        EXPECT_TRUE(ended.Err.starts_with("ORN-7 programmer  1.\\x1B] ;T (" + shownFile + ")\n")) << ended.Err;
    }

    // Port names, as the list gives them and as they are probed.
    const std::string listed = "ORN7_PORTS=/dev/orn7-\x1B[2J,/dev/orn7-\x9B" "2J\ttab";
    const auto ports = RunCommand({"/usr/bin/env", listed, ORN7_BINARY, "ports"});
    // The tab within the second name is spelled out too: the list uses tabs between its columns,
    // and a raw one would look like a column's end.
    EXPECT_EQ(ports.Out, "/dev/orn7-\\x1B[2J\n/dev/orn7-\\x9B2J\\x09tab\n");
    const auto portsJson = RunCommand({"/usr/bin/env", listed, ORN7_BINARY, "ports", "--json"});
    EXPECT_TRUE(Contains(portsJson.Out, "{\"port\": \"/dev/orn7-\\u001B[2J\", ")) << portsJson.Out;
    // Here the name comes from the command line and not from the list. The tab after it is the
    // output's own separator and stays a real one.
    const auto probe = Orn7({"ports", "--probe", "/dev/orn7-\x1B]0;T\x07"});
    EXPECT_EQ(acted(probe.Out), 0) << probe.Out;
    EXPECT_TRUE(probe.Out.starts_with("/dev/orn7-\\x1B]0;T\\x07\tcannot be opened: ")) << probe.Out;
    // The search for a device repeats the name of each port it tried in its error line, one more
    // way for a name to reach the terminal.
    const auto found = RunCommand({"/usr/bin/env", listed, ORN7_BINARY, "flash", "--port", "auto"});
    EXPECT_EQ(found.Code, 4) << found.Err;
    EXPECT_EQ(acted(found.Err), 0) << found.Err;
    EXPECT_TRUE(Contains(found.Err, "orn7: --port auto: no ORN-7 answered (/dev/orn7-\\x1B[2J: ")) << found.Err;
}

}  // namespace
}  // namespace orn7
