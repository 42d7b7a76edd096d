#include "Fixtures.h"
#include "Process.h"

#include "firmware/Firmware.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace orn7 {
namespace {

using namespace std::chrono_literals;
using test::ContainerOf;
using test::HeaderOf;
using test::HeaderText;
using test::ImageOf;
using test::Ramp;

struct Result {
    int Code = -1;
    std::string Out;
    std::string Err;
};

Result Orn7(std::vector<std::string> args)
{
    args.insert(args.begin(), ORN7_BINARY);
    test::Process process(args);
    Result result;
    result.Code = process.Wait(60s);
    result.Out = process.Out();
    result.Err = process.Err();
    return result;
}

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class Cli : public testing::Test {
protected:
    void SetUp() override
    {
        Dir = std::filesystem::temp_directory_path()
              / ("orn7-cli-" + std::to_string(::getpid()) + "-"
                 + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(Dir);
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }

    std::string Write(const std::string& name, const std::string& content)
    {
        const auto path = Dir / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        return Write(name, std::string(bytes.begin(), bytes.end()));
    }
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path Dir;
};

TEST_F(Cli, PackRebuildsTheBuiltInContainerByteForByte)
{
    const auto out = (Dir / "rc_dane.bin").string();
    const auto result = Orn7({"pack", "--version", "105 A2", "--build-time", "1765843200", "--seed", "1",
                              ORN7_SAMPLE_HEX, "-o", out});
    ASSERT_EQ(result.Code, 0) << result.Err;
    EXPECT_TRUE(result.Err.empty()) << result.Err;
    const auto built = ReadAll(out);
    EXPECT_EQ(built, ReadAll(ORN7_RC_DANE));
    const auto compiled = BuiltInContainer();
    EXPECT_EQ(built, std::string(compiled.begin(), compiled.end()));
}

TEST_F(Cli, InfoShowsTheBuiltInContainer)
{
    const auto text = Orn7({"info"});
    ASSERT_EQ(text.Code, 0) << text.Err;
    EXPECT_TRUE(text.Err.empty()) << text.Err;
    for (const char* part : {"1.05 A2", "2025-12-16T00:00:00Z", "built-in", "Records:        154", "38480", "C000h-C95Fh"})
        EXPECT_TRUE(Contains(text.Out, part)) << part << " in\n" << text.Out;

    const auto json = Orn7({"info", "--json"});
    ASSERT_EQ(json.Code, 0) << json.Err;
    for (const char* part :
         {"{\"version\": \"105 A2\", ", "\"version_text\": \"1.05 A2\"", "\"build_time\": \"1765843200\"",
          "\"zero_field\": \"00\"", "\"from_memory\": true", "\"file_path\": \"\"", "\"records\": 154",
          "\"payload_bytes\": 38480", "{\"address\": 65520, \"size\": 16}]}\n"})
        EXPECT_TRUE(Contains(json.Out, part)) << part << " in\n" << json.Out;
}

TEST_F(Cli, WhatPackWritesInfoReportsRight)
{
    const std::string hex = ":0400100001020304E2\n:02FFFE00AABB9C\n:00000001FF\n";
    const auto input = Write("fw.hex", hex);
    const auto output = (Dir / "fw.bin").string();
    const auto pack = Orn7({"pack", "--version=210 B7", "--build-time=86400", input, "-o", output});
    ASSERT_EQ(pack.Code, 0) << pack.Err;
    EXPECT_TRUE(Contains(pack.Out, "2 records")) << pack.Out;

    const auto json = Orn7({"info", "--json", output});
    ASSERT_EQ(json.Code, 0) << json.Err;
    EXPECT_EQ(json.Out, "{\"version\": \"210 B7\", \"version_text\": \"2.10 B7\", \"build_time\": \"86400\", "
                        "\"build_date\": \"1970-01-02T00:00:00Z\", \"zero_field\": \"00\", \"from_memory\": false, "
                        "\"file_path\": \"" + output + "\", \"records\": 2, \"payload_bytes\": 6, "
                        "\"ranges\": [{\"address\": 16, \"size\": 4}, {\"address\": 65534, \"size\": 2}]}\n");
}

TEST_F(Cli, InfoEscapesTheVersionForJson)
{
    const auto input = Write("fw.bin", std::string("\x01\x02", 2));
    const std::pair<std::string, std::string> cases[] = {
        {"105 \"\\", "\"105 \\\"\\\\\""},
        {"105 \xC4\x84", "\"105 \xC4\x84\""},      // valid UTF-8 passes
        {"105 \xFF\xC4", "\"105 \\u00FF\\u00C4\""},  // other bytes are escaped
    };
    for (const auto& [version, json] : cases) {
        const auto output = (Dir / "fw.c").string();
        ASSERT_EQ(Orn7({"pack", "--version", version, "--build-time", "0", input, "-o", output}).Code, 0);
        const auto info = Orn7({"info", "--json", output});
        ASSERT_EQ(info.Code, 0) << info.Err;
        EXPECT_TRUE(Contains(info.Out, "{\"version\": " + json + ", ")) << info.Out;
    }
}

TEST_F(Cli, InfoRefusesInvalidContainersWithTheLoadersMessageAndAReason)
{
    auto badRecord = ContainerOf(ImageOf({{0, Ramp(20)}}));
    badRecord.back() ^= 0x40;
    const auto good = ContainerOf(ImageOf({{0, Ramp(20)}}));
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        bool loaderMessage;
        std::string reason;
    };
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
        EXPECT_EQ(result.Err.starts_with("Wskazany plik nie jest prawidłowym plikiem\n"), c.loaderMessage)
            << c.name << ": " << result.Err;
        EXPECT_TRUE(Contains(result.Err, c.reason)) << c.name << ": " << result.Err;
    }
}

TEST_F(Cli, InfoUsageAndMissingFiles)
{
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{"info", (Dir / "missing.bin").string()}, 1, "no such file"},
        {{"info", Dir.string()}, 1, "is a directory"},
        {{"info", "a", "b"}, 2, "more than one FILE"},
        {{"info", "--jsn"}, 2, "unknown option --jsn"},
        {{"info", "--json=yes"}, 2, "--json takes no value"},
        {{"inf"}, 2, "unknown command 'inf'"},
        {{}, 2, "usage: orn7 COMMAND"},
    };
    for (const auto& c : cases) {
        const auto result = Orn7(c.args);
        EXPECT_EQ(result.Code, c.code) << testing::PrintToString(c.args);
        EXPECT_TRUE(Contains(result.Err, c.err)) << result.Err;
        EXPECT_TRUE(result.Out.empty()) << result.Out;
    }
    for (const std::vector<std::string>& help : {std::vector<std::string>{"--help"}, {"info", "--help"}, {"pack", "-h"}}) {
        const auto result = Orn7(help);
        EXPECT_EQ(result.Code, 0);
        EXPECT_TRUE(result.Out.starts_with("usage: orn7")) << result.Out;
    }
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
    const Case cases[] = {
        {"sum.hex", ":0400100001020304E3\n:00000001FF\n", {}, 1, "line 1: checksum mismatch"},
        {"eof.hex", data, {}, 1, "end-of-file record (:00000001FF) is missing"},
        {"digits.hex", data + ":04001000010203G4E2\n:00000001FF\n", {}, 1, "line 2: not an even number of hexadecimal"},
        {"type.hex", data + ":0400000300001000E9\n:00000001FF\n", {}, 1, "line 2: record type 03h"},
        {"high.hex", ":020000040001F9\n" + data + ":00000001FF\n", {}, 1, "line 1: the extended address 0001h"},
        {"past.hex", ":02FFFF00AABB9B\n:00000001FF\n", {}, 1, "line 1: bytes at FFFFh to 10000h reach past"},
        {"twice.hex", data + data + ":00000001FF\n", {}, 1, "line 2: bytes at 0010h are given twice"},
        {"big.bin", std::string(300, 'x'), {"--base", "0xFF00"}, 1, "do not fit below 10000h"},
        {"empty.bin", "", {}, 1, "the file is empty"},
        {"ok.hex", data + ":00000001FF\n", {"--base", "16"}, 2, "--base applies to raw binary"},
        {"ok.bin", "x", {"--base", "0x10000"}, 2, "--base wants an address"},
        {"ok.bin", "x", {"--seed", "-3"}, 2, "--seed wants a whole number"},
        {"ok.bin", "x", {"--build-time", "1e9"}, 2, "build time \"1e9\""},
        {"ok.bin", "x", {"--version", "12345678901"}, 2, "the header holds 10"},
        {"ok.bin", "x", {"--bogus", "1"}, 2, "unknown option --bogus"},
    };
    const auto output = Write("out.bin", std::string("previous"));
    for (const auto& c : cases) {
        std::vector<std::string> args{"pack", "--version", "105 A2", Write(c.name, c.content), "-o", output};
        args.insert(args.end(), c.options.begin(), c.options.end());  // the last --version counts
        const auto result = Orn7(args);
        EXPECT_EQ(result.Code, c.code) << c.name << ": " << result.Err;
        EXPECT_TRUE(Contains(result.Err, c.err)) << c.name << ": " << result.Err;
        EXPECT_EQ(ReadAll(output), "previous") << c.name;
        std::filesystem::remove(Dir / c.name);
    }
    EXPECT_EQ(Files(), std::vector<std::string>{"out.bin"});  // no temporary file left behind

    const auto missing = Orn7({"pack", "--version", "105", (Dir / "nope.hex").string(), "-o", output});
    EXPECT_EQ(missing.Code, 1);
    EXPECT_TRUE(Contains(missing.Err, "No such file")) << missing.Err;
    const auto noDir = Orn7({"pack", "--version", "105", Write("in.bin", std::string("x")), "-o",
                             (Dir / "no" / "out.bin").string()});
    EXPECT_EQ(noDir.Code, 1);
    EXPECT_TRUE(Contains(noDir.Err, "cannot create a file beside")) << noDir.Err;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"pack", "--version", "105", "in.bin"},
                                                {"pack", "in.bin", "-o", output},
                                                {"pack", "--version", "105", "-o", output},
                                                {"pack", "--version", "105", "a", "b", "-o", output}})
        EXPECT_EQ(Orn7(args).Code, 2) << testing::PrintToString(args);
}

TEST_F(Cli, PackTakesTheBuildTimeFromSourceDateEpoch)
{
    const auto input = Write("fw.bin", std::string("abc"));
    const auto output = (Dir / "fw.c").string();
    ::setenv("SOURCE_DATE_EPOCH", "1234567890", 1);
    const auto pack = Orn7({"pack", "--version", "105", "--base", "0x8000", input, "-o", output});
    ::unsetenv("SOURCE_DATE_EPOCH");
    ASSERT_EQ(pack.Code, 0) << pack.Err;
    const auto info = Orn7({"info", "--json", output});
    EXPECT_TRUE(Contains(info.Out, "\"build_time\": \"1234567890\"")) << info.Out;
    EXPECT_TRUE(Contains(info.Out, "\"ranges\": [{\"address\": 32768, \"size\": 3}]")) << info.Out;
    EXPECT_EQ(std::filesystem::status(output).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::others_read);
}

}  // namespace
}  // namespace orn7
