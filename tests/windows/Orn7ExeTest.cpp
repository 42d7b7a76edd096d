// orn7.exe as scripts on Windows call it, under Wine: the commands' contract, and whole runs
// of `orn7.exe flash` through a COM port against the virtual ORN-7 (the native `orn7
// simulate` on a pseudo-terminal linked as that port).
#include "LinuxSums.h"
#include "MinisignFixtures.h"
#include "WineSupport.h"

#include "firmware/Firmware.h"
#include "firmware/Image.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>

namespace orn7::test {
namespace {

const std::string Orn7Exe = ORN7_EXE;

struct Result {
    int Code = -1;
    std::string Out;
    std::string Err;
};

Result Orn7(std::vector<std::string> args)
{
    args.insert(args.begin(), Orn7Exe);
    Program program(args);
    Result result;
    result.Code = program.Wait(120s);
    result.Out = program.Out();
    result.Err = program.Err();
    return result;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::uint8_t> ReadAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The locale's variables, as a user's environment passes them on, for the commands started
// while it lives.
class Locale {
public:
    explicit Locale(const char* lang)
    {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            SetEnvironmentVariableA(name, nullptr);
        SetEnvironmentVariableA("LANG", lang);
    }
    ~Locale() { SetEnvironmentVariableA("LANG", nullptr); }
    Locale(const Locale&) = delete;
    Locale& operator=(const Locale&) = delete;
};

// In the user's language, the Polish letters intact in UTF-8 wherever the output goes.
TEST(Orn7Exe, InfoShowsTheBuiltInContainerInTheUsersLanguageInUtf8)
{
    const struct {
        const char* Lang;
        const char* Origin;
        const char* HexAdvice;
    } cases[] = {
        {"C.UTF-8", "built-in container (RC_DANE)", "is an Intel HEX file, not a firmware container: make a container"},
        {"pl_PL.UTF-8", "wbudowany kontener (RC_DANE)", "jest plikiem Intel HEX, nie kontenerem oprogramowania: kontener "
                                                        "można z niego zrobić"},
    };
    for (const auto& c : cases) {
        const Locale locale(c.Lang);
        const Result r = Orn7({"info"});
        ASSERT_EQ(r.Code, 0) << r.Err;
        EXPECT_TRUE(Contains(r.Out, "1.05 A2")) << r.Out;
        EXPECT_TRUE(Contains(r.Out, c.Origin)) << r.Out;
        const Result bad = Orn7({"info", ORN7_SAMPLE_HEX});
        EXPECT_EQ(bad.Code, 1);
        EXPECT_TRUE(Contains(bad.Err, c.HexAdvice)) << bad.Err;
    }
}

TEST(Orn7Exe, PackWritesAContainerThatInfoReadsBackAndReplacesAnOldOne)
{
    TempDir dir;
    const std::string out = dir.Win("packed.orn");
    std::ofstream(out) << "an older file";  // replaced whole, as a script expects
    const Result pack = Orn7({"pack", "--version", "106 B1", "--build-time", "1765843200", ORN7_SAMPLE_HEX, "-o", out});
    ASSERT_EQ(pack.Code, 0) << pack.Err;
    const Result info = Orn7({"info", out});
    EXPECT_EQ(info.Code, 0) << info.Err;
    EXPECT_TRUE(Contains(info.Out, "1.06 B1")) << info.Out;

    TFirmWare packed;
    ASSERT_TRUE(packed.LoadFirmware(out)) << packed.FailureReason();
    EXPECT_FALSE(packed.RecordList().empty());
}

// The sums through CNG are the Linux orn7's through libcrypto, for the built-in container and
// for one packed here as the Linux side packed it; a sum that is neither is refused before
// the port (which does not exist) is opened.
TEST(Orn7Exe, InfoGivesTheSumsTheLinuxOrn7Gives)
{
    const Locale english("C.UTF-8");
    TempDir dir;
    const std::string packed = dir.Win("packed.orn");
    const Result pack = Orn7({"pack", "--version", "106 B1", "--build-time", "1765843200", "--seed", "7", ORN7_SAMPLE_HEX,
                              "-o", packed});
    ASSERT_EQ(pack.Code, 0) << pack.Err;
    const struct {
        std::string File;  // empty: the built-in container
        std::string Container;
        std::string Image;
    } cases[] = {
        {"", ORN7_LINUX_BUILTIN_SHA256, ORN7_LINUX_BUILTIN_IMAGE_SHA256},
        {packed, ORN7_LINUX_PACKED_SHA256, ORN7_LINUX_PACKED_IMAGE_SHA256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        std::vector<std::string> args{"info", "--json"};
        if (!c.File.empty())
            args.push_back(c.File);
        const Result json = Orn7(args);
        ASSERT_EQ(json.Code, 0) << json.Err;
        EXPECT_TRUE(Contains(json.Out, "\"sha256\": \"" + c.Container + "\", \"image_sha256\": \"" + c.Image + "\""))
            << json.Out;
        args.erase(args.begin() + 1);
        const Result text = Orn7(args);
        ASSERT_EQ(text.Code, 0) << text.Err;
        EXPECT_TRUE(Contains(text.Out, "SHA-256:        " + c.Container)) << text.Out;
        EXPECT_TRUE(Contains(text.Out, "Image SHA-256:  " + c.Image)) << text.Out;

        args = {"flash", "--port", "COM249", "--expect-sha256", std::string(64, '0')};
        if (!c.File.empty())
            args.insert(args.end(), {"--file", c.File});
        const Result refused = Orn7(args);
        EXPECT_EQ(refused.Code, 3) << refused.Err;
        EXPECT_TRUE(Contains(refused.Err, "its memory image's SHA-256 is " + c.Image + " and the container's " + c.Container))
            << refused.Err;
    }
}

// A signed container's signature as orn7.exe tells it, against keys and signatures the build
// machine's minisign made: good by a trusted key with its trusted comment, by a key not
// trusted here, none; the exit status is the container's alone.
TEST(Orn7Exe, InfoSaysWhoSignedTheContainer)
{
    const Locale english("C.UTF-8");
    TempDir dir;
    const std::string firmware = ORN7_TRUST_FIXTURES "/firmware.orn";
    const std::string release = ORN7_TRUST_FIXTURES "/release.pub";
    const std::string unsignedCopy = dir.Win("unsigned.orn");
    ASSERT_TRUE(CopyFileA(firmware.c_str(), unsignedCopy.c_str(), FALSE));
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        std::string Text;  // the Signature line and what follows it
        std::string Json;
    } cases[] = {
        {"GoodAndTrusted", {"--trust", release, firmware},
         "Signature:      good, key " ORN7_RELEASE_KEY_ID ", trusted\r\n                trusted comment: "
         ORN7_TRUSTED_COMMENT "\r\n",
         "\"signature\": {\"status\": \"good\", \"key_id\": \"" ORN7_RELEASE_KEY_ID "\", \"trusted\": true, "
         "\"trusted_comment\": \"" ORN7_TRUSTED_COMMENT "\", \"why\": null}"},
        {"NotTrustedHere", {firmware},
         "Signature:      key " ORN7_RELEASE_KEY_ID ", not trusted here (not checked: only a trusted key can check "
         "it)\r\nAddress ranges:",
         "\"signature\": {\"status\": \"untrusted\", \"key_id\": \"" ORN7_RELEASE_KEY_ID "\", \"trusted\": false, "
         "\"trusted_comment\": null, "},
        {"None", {"--trust", release, unsignedCopy}, "Signature:      none\r\nAddress ranges:",
         "\"signature\": {\"status\": \"none\", \"key_id\": null, \"trusted\": false, \"trusted_comment\": null, "
         "\"why\": null}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args{"info"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const Result text = Orn7(args);
        ASSERT_EQ(text.Code, 0) << text.Err;
        EXPECT_TRUE(Contains(text.Out, c.Text)) << text.Out;
        args.insert(args.begin() + 1, "--json");
        const Result json = Orn7(args);
        ASSERT_EQ(json.Code, 0) << json.Err;
        EXPECT_TRUE(Contains(json.Out, c.Json)) << json.Out;
    }
    // A container given for a key: a usage error, naming it.
    const Result garbage = Orn7({"info", "--trust", firmware, firmware});
    EXPECT_EQ(garbage.Code, 2) << garbage.Err;
    EXPECT_TRUE(Contains(garbage.Err, "orn7: --trust " + firmware + ": ")) << garbage.Err;
}

// With a trusted key, a container that it did not sign is refused before the port (which does
// not exist here) is opened: exit status 3, not 4, and the report says why.
TEST(Orn7Exe, FlashRefusesAContainerNotSignedByATrustedKey)
{
    const Locale english("C.UTF-8");
    TempDir dir;
    const std::string firmware = ORN7_TRUST_FIXTURES "/firmware.orn";
    const std::string release = ORN7_TRUST_FIXTURES "/release.pub";
    const std::string unsignedCopy = dir.Win("unsigned.orn");
    const std::string otherCopy = dir.Win("other.orn");
    ASSERT_TRUE(CopyFileA(firmware.c_str(), unsignedCopy.c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(firmware.c_str(), otherCopy.c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(ORN7_TRUST_FIXTURES "/other.minisig", (otherCopy + ".minisig").c_str(), FALSE));
    const struct {
        std::string File;
        std::string Line;
    } cases[] = {
        {unsignedCopy, "orn7: " + unsignedCopy + " is not signed (there is no " + unsignedCopy
                           + ".minisig), and only containers signed with a trusted key are accepted here\r\n"},
        {otherCopy, "orn7: " + otherCopy + " is signed with key " ORN7_OTHER_KEY_ID ", which is not trusted here\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const Result r = Orn7({"flash", "--port", "COM247", "--trust", release, "--file", c.File, "--report", "-"});
        EXPECT_EQ(r.Code, 3) << r.Err;
        EXPECT_EQ(r.Err, c.Line);
        EXPECT_TRUE(Contains(r.Out, "\"outcome\": \"not signed\", ")) << r.Out;
        EXPECT_TRUE(Contains(r.Out, ", \"signed_by\": null}")) << r.Out;
    }
}

TEST(Orn7Exe, SimulateSaysInOneLineThatItIsLinuxOnly)
{
    const Result r = Orn7({"simulate", "--version", "105"});
    EXPECT_EQ(r.Code, 2);
    EXPECT_TRUE(r.Out.empty()) << r.Out;
    EXPECT_TRUE(Contains(r.Err, "Linux only")) << r.Err;
    EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << r.Err;
}

TEST(Orn7Exe, UsageErrorsExitTwo)
{
    EXPECT_EQ(Orn7({}).Code, 2);
    EXPECT_EQ(Orn7({"flash"}).Code, 2);
    EXPECT_EQ(Orn7({"ports", "extra"}).Code, 2);
    EXPECT_EQ(Orn7({"--help"}).Code, 0);
}

// A lot on a SQLite file, made and looked at as a script on Windows does: the built-in
// container's image bound to it; without --ledger ORN7_LEDGER, else the user's local data
// folder.
TEST(Orn7Exe, ALotIsMadeOnASqliteFileAndItsStatusShown)
{
    const Locale english("C.UTF-8");
    TempDir dir;
    const std::string ledger = dir.Win("lots.sqlite");
    const Result made = Orn7({"lot", "create", "L-1", "--count", "3", "--ledger", ledger});
    ASSERT_EQ(made.Code, 0) << made.Err;
    EXPECT_TRUE(Contains(made.Out, "Made the lot \"L-1\" of 3 units in the ledger " + ledger + ".")) << made.Out;
    EXPECT_TRUE(Contains(made.Out, "image SHA-256 " ORN7_LINUX_BUILTIN_IMAGE_SHA256)) << made.Out;
    EXPECT_EQ(Orn7({"lot", "create", "L-1", "--count", "3", "--ledger", ledger}).Code, 7);

    const Result json = Orn7({"lot", "status", "L-1", "--ledger", ledger, "--json"});
    ASSERT_EQ(json.Code, 0) << json.Err;
    for (const char* part : {"{\"lot\": \"L-1\", \"count\": 3, ", "\"programmed\": 0, ", "\"left\": 3, ",
                             "\"image_sha256\": \"" ORN7_LINUX_BUILTIN_IMAGE_SHA256 "\"",
                             "\"container_sha256\": \"" ORN7_LINUX_BUILTIN_SHA256 "\""})
        EXPECT_TRUE(Contains(json.Out, part)) << part << "\n" << json.Out;
    const Result text = Orn7({"lot", "status", "L-1", "--ledger", ledger});
    ASSERT_EQ(text.Code, 0) << text.Err;
    EXPECT_TRUE(Contains(text.Out, "Count:           3")) << text.Out;
    EXPECT_TRUE(Contains(text.Out, "Left:            3")) << text.Out;
    const Result none = Orn7({"lot", "status", "L-2", "--ledger", ledger});
    EXPECT_EQ(none.Code, 8);
    EXPECT_TRUE(Contains(none.Err, "there is no lot \"L-2\" in the ledger " + ledger)) << none.Err;

    ASSERT_TRUE(SetEnvironmentVariableA("ORN7_LEDGER", ledger.c_str()));
    const Result listed = Orn7({"lot", "list"});
    SetEnvironmentVariableA("ORN7_LEDGER", nullptr);
    EXPECT_EQ(listed.Code, 0) << listed.Err;
    EXPECT_TRUE(Contains(listed.Out, "\nL-1      3  ")) << listed.Out;

    char local[MAX_PATH] = "";
    const DWORD kept = GetEnvironmentVariableA("LOCALAPPDATA", local, sizeof local);
    ASSERT_TRUE(SetEnvironmentVariableA("LOCALAPPDATA", dir.Win("local").c_str()));
    const Result home = Orn7({"lot", "create", "at-home", "--count", "1"});
    SetEnvironmentVariableA("LOCALAPPDATA", kept > 0 && kept < sizeof local ? local : nullptr);
    EXPECT_EQ(home.Code, 0) << home.Err;
    EXPECT_TRUE(Contains(home.Out, "in the ledger " + dir.Win("local") + "\\orn7\\ledger.sqlite.")) << home.Out;
}

TEST(Orn7Exe, PortsListsTheRegistrysSerialPorts)
{
    const std::string name = "COM" + std::to_string(200 + GetCurrentProcessId() % 50);
    {
        ListedPort port("\\Device\\Orn7Test" + name, name);
        const Result r = Orn7({"ports"});
        EXPECT_EQ(r.Code, 0) << r.Err;
        EXPECT_TRUE(Contains(r.Out, name + "\r\n") || Contains(r.Out, name + "\t")) << r.Out;
    }
    EXPECT_FALSE(Contains(Orn7({"ports"}).Out, name)) << "the value is gone, and so is the port";
}

class Flash : public ::testing::Test {
protected:
    // The virtual ORN-7 with extra options, on a COM port of the prefix; it writes its
    // memory to memory.bin when the run finishes.
    std::unique_ptr<Peer> Device(std::vector<std::string> options)
    {
        std::vector<std::string> mode{"run", NativeOrn7(), "simulate", "--link", "{link}", "--out", "{dir}/memory.bin"};
        mode.insert(mode.end(), options.begin(), options.end());
        auto peer = std::make_unique<Peer>(2, mode);
        EXPECT_TRUE(peer->Ready());
        return peer;
    }
};

TEST_F(Flash, ProgramsTheBuiltInContainerThroughACOMPort)
{
    auto device = Device({});
    const Result r = Orn7({"flash", "--port", device->Port(), "--yes"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_TRUE(Contains(r.Err, "ORN 7 has been programmed correctly!")) << r.Err;
    // A pipe is no console: plain progress lines, no bar redrawn in place.
    EXPECT_TRUE(Contains(r.Err, "record ")) << r.Err;
    EXPECT_FALSE(Contains(r.Err, "\033[")) << r.Err;
    TFirmWare container;
    ASSERT_TRUE(container.LoadFirmware({}));
    // The device writes its memory once it has read the final request, which may be after
    // orn7.exe, which awaits no answer to it, has ended.
    const auto expected = RecordsToMemory(container.RecordList());
    EXPECT_TRUE(WaitFor([&] { return ReadAll(device->Win("memory.bin")) == expected; }));
}

// A container signed by the trusted key programs through a COM port, and the report names
// the key that signed it.
TEST_F(Flash, ASignedContainerProgramsThroughACOMPort)
{
    auto device = Device({});
    const Result r = Orn7({"flash", "--port", device->Port(), "--yes", "--trust", ORN7_TRUST_FIXTURES "/release.pub",
                           "--file", ORN7_TRUST_FIXTURES "/firmware.orn", "--report", "-"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_TRUE(Contains(r.Err, "Signed with trusted key " ORN7_RELEASE_KEY_ID ": " ORN7_TRUSTED_COMMENT)) << r.Err;
    EXPECT_TRUE(Contains(r.Out, "\"outcome\": \"programmed\", ")) << r.Out;
    EXPECT_TRUE(Contains(r.Out, ", \"signed_by\": \"" ORN7_RELEASE_KEY_ID "\"}")) << r.Out;
    TFirmWare container;
    ASSERT_TRUE(container.LoadFirmware(ORN7_TRUST_FIXTURES "/firmware.orn"));
    const auto expected = RecordsToMemory(container.RecordList());
    EXPECT_TRUE(WaitFor([&] { return ReadAll(device->Win("memory.bin")) == expected; }));
}

TEST_F(Flash, ADroppedAcknowledgementIsSentAgainAndTheRunSucceeds)
{
    auto device = Device({"--drop-ack", "5"});
    const Result r = Orn7({"flash", "--port", "\\\\.\\" + device->Port(), "--yes"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    TFirmWare container;
    ASSERT_TRUE(container.LoadFirmware({}));
    const auto expected = RecordsToMemory(container.RecordList());
    EXPECT_TRUE(WaitFor([&] { return ReadAll(device->Win("memory.bin")) == expected; }));
}

TEST_F(Flash, AHangUpFailsTheRunAtOnce)
{
    auto device = Device({"--hang-up-after", "10"});
    const Result r = Orn7({"flash", "--port", device->Port(), "--yes"});
    EXPECT_EQ(r.Code, 1) << r.Err;
    // The loss itself, not the record's attempts running out.
    EXPECT_TRUE(Contains(r.Err, "The connection to the device was lost at record 11 of 154.")) << r.Err;
}

// Two devices at once through two COM ports, one of them silent: the other is programmed,
// and the exit status and the report say which one failed.
TEST_F(Flash, TwoDevicesAtOnceOneOfThemSilent)
{
    auto device = Device({});
    auto silent = Device({"--silent"});
    const Result r = Orn7({"flash", "--port", device->Port(), "--port", silent->Port(), "--yes", "--report", "-"});
    EXPECT_EQ(r.Code, 1) << r.Err;
    EXPECT_TRUE(Contains(r.Out, "{\"port\": \"" + device->Port() + "\", \"outcome\": \"programmed\", ")) << r.Out;
    EXPECT_TRUE(Contains(r.Out, "{\"port\": \"" + silent->Port() + "\", \"outcome\": \"no device\", ")) << r.Out;
    EXPECT_TRUE(Contains(r.Err, silent->Port() + ": No device was detected")) << r.Err;
    TFirmWare container;
    ASSERT_TRUE(container.LoadFirmware({}));
    const auto expected = RecordsToMemory(container.RecordList());
    EXPECT_TRUE(WaitFor([&] { return ReadAll(device->Win("memory.bin")) == expected; }));
}

// Finding the device through COM ports: the probe says what is on each port, and
// --port auto runs on the one ORN-7 (ORN7_PORTS stands for the registry's list).
TEST_F(Flash, TheProbeFindsTheDeviceAndPortAutoTakesIt)
{
    auto device = Device({"--version", "110"});
    const Result probe = Orn7({"ports", "--probe", device->Port(), "COM238"});
    EXPECT_EQ(probe.Code, 0) << probe.Err;
    EXPECT_TRUE(Contains(probe.Out, device->Port() + "\tORN-7 v1.10")) << probe.Out;
    EXPECT_TRUE(Contains(probe.Out, "COM238\tcannot be opened: There is no port COM238")) << probe.Out;

    ASSERT_TRUE(SetEnvironmentVariableA("ORN7_PORTS", ("COM238," + device->Port()).c_str()));
    // Without --yes the older container's question is answered No: the run reached the device.
    const Result flash = Orn7({"flash", "--port", "auto"});
    SetEnvironmentVariableA("ORN7_PORTS", nullptr);
    EXPECT_EQ(flash.Code, 5) << flash.Err;
    EXPECT_TRUE(Contains(flash.Err, "--port auto: ORN-7 v1.10 on " + device->Port())) << flash.Err;
}

// A line of units behind a COM port: orn7.exe station programs one unit after another
// until its lot of two is done, each unit's report line coming as the unit ends.
TEST_F(Flash, AStationProgramsALotThroughACOMPort)
{
    auto line = Device({"--units", "3", "--away", "2500"});
    // Well within the units' 2.5 s apart: a unit is seen gone before the next one comes.
    const Result r =
        Orn7({"station", "--port", line->Port(), "--yes", "--count", "2", "--gone-after", "1", "--report", "-"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_TRUE(Contains(r.Err, "programmed 2, failed 0, declined 0; ")) << r.Err;
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = r.Out.find("\"outcome\": \"programmed\"", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 2u) << r.Out;
    EXPECT_TRUE(Contains(r.Out, "\"sequence\": 2, ")) << r.Out;
    TFirmWare container;
    ASSERT_TRUE(container.LoadFirmware({}));
    const auto expected = RecordsToMemory(container.RecordList());
    for (const char* image : {"memory.bin-1", "memory.bin-2"})
        EXPECT_TRUE(WaitFor([&] { return ReadAll(line->Win(image)) == expected; })) << image;
}

// A station on a lot through a COM port, with the lot in a SQLite file and in the Linux
// side's PostgreSQL server on 127.0.0.1: it programs the lot's units and ends when the lot is
// full, every report line naming the lot, and the ledger says so afterwards.
TEST_F(Flash, AStationProgramsALotKeptInSqliteOrPostgresql)
{
    TempDir dir;
    PostgresPeer server;
    ASSERT_EQ(server.Uri().rfind("postgresql://", 0), 0u) << server.Uri();
    for (const std::string& ledger : {dir.Win("lots.sqlite"), server.Uri()}) {
        SCOPED_TRACE(ledger);
        const Result made = Orn7({"lot", "create", "L", "--count", "2", "--ledger", ledger});
        ASSERT_EQ(made.Code, 0) << made.Err;
        auto line = Device({"--units", "3", "--away", "2500"});
        const Result r = Orn7({"station", "--lot", "L", "--ledger", ledger, "--station-name", "wine", "--port",
                               line->Port(), "--yes", "--gone-after", "1", "--report", "-"});
        ASSERT_EQ(r.Code, 0) << r.Err;
        std::size_t lines = 0;
        for (std::size_t at = 0; (at = r.Out.find("\"outcome\": \"programmed\"", at)) != std::string::npos; ++at)
            ++lines;
        EXPECT_EQ(lines, 2u) << r.Out;
        EXPECT_TRUE(Contains(r.Out, "\"lot\": \"L\", ")) << r.Out;
        EXPECT_TRUE(Contains(r.Out, "\"station\": \"wine\", \"port_unit\": 2}")) << r.Out;
        const Result status = Orn7({"lot", "status", "L", "--ledger", ledger, "--json"});
        ASSERT_EQ(status.Code, 0) << status.Err;
        for (const char* part : {"\"programmed\": 2, ", "\"in_progress\": 0, ", "\"left\": 0, "})
            EXPECT_TRUE(Contains(status.Out, part)) << part << "\n" << status.Out;
    }
}

TEST_F(Flash, AMissingPortSaysSo)
{
    const Result r = Orn7({"flash", "--port", "COM239", "--yes"});
    EXPECT_EQ(r.Code, 4) << r.Err;
    EXPECT_TRUE(Contains(r.Err, "There is no port COM239")) << r.Err;
}

}  // namespace
}  // namespace orn7::test
