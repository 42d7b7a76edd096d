// Signed containers through the real orn7 binary: keys and signatures made by Debian's
// minisign, runs against `orn7 simulate`. A container that the trusted keys do not vouch for
// is refused before anything reaches a port: the refused runs go to a pseudo-terminal of the
// test's own, whose other end hears every byte that would have reached a device.
#include "CommandTest.h"
#include "Minisign.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>

namespace orn7::test {
namespace {

// A serial line that nothing answers on: what is sent through its port stays in its other end.
class Line {
public:
    Line()
    {
        Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(Master, 0);
        EXPECT_EQ(grantpt(Master), 0);
        EXPECT_EQ(unlockpt(Master), 0);
        char name[128] = {};
        EXPECT_EQ(ptsname_r(Master, name, sizeof name), 0);
        Port = name;
        // Held open here too, so that what a program writes stays until it is read.
        Slave = open(Port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(Slave, 0);
    }
    ~Line()
    {
        close(Slave);
        close(Master);
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // The bytes sent through the port so far.
    std::string Heard()
    {
        std::string heard;
        pollfd ready{Master, POLLIN, 0};
        char buffer[256];
        while (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN)) {
            const ssize_t n = read(Master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            heard.append(buffer, static_cast<std::size_t>(n));
        }
        return heard;
    }

    std::string Port;

private:
    int Master = -1;
    int Slave = -1;
};

class Signatures : public CommandTest {
public:
    static void SetUpTestSuite()
    {
        Tool = std::make_unique<Minisign>();
        ReleaseId = Tool->MakeKey("release");
        OtherId = Tool->MakeKey("other");
    }
    static void TearDownTestSuite() { Tool.reset(); }

    Signatures() { fs::create_directories(Path("config")); }

    // orn7 with the test's own configuration folder (no key installed unless a test puts one
    // there), whatever the user running the tests has installed.
    Process Orn7In(std::vector<std::string> arguments)
    {
        std::vector<std::string> argv{"/usr/bin/env", "XDG_CONFIG_HOME=" + Path("config"), Orn7};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return Process(argv);
    }
    // The release's key installed in the user's folder of trusted keys.
    void InstallReleaseKey()
    {
        fs::create_directories(Path("config/orn7/trusted-keys"));
        fs::copy_file(Tool->Path("release.pub"), Path("config/orn7/trusted-keys/release.pub"));
    }
    // SmallContainer, signed with the key named (none: not signed).
    std::string Signed(const std::string& key, const std::string& comment = kComment)
    {
        const std::string file = SmallContainer();
        if (!key.empty())
            Tool->Sign(key, file, comment);
        return file;
    }
    static std::string Read(const std::string& path) { return Minisign::Read(path); }

    static inline std::unique_ptr<Minisign> Tool;
    static inline std::string ReleaseId;
    static inline std::string OtherId;
};

TEST_F(Signatures, ASignedContainerProgramsAndItsSignerIsInTheReport)
{
    const std::string file = Signed("release");
    const struct {
        const char* Name;
        bool Installed;  // the key in the user's folder, not given with --trust
    } cases[] = {{"Trust", false}, {"InstalledKey", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Installed)
            InstallReleaseKey();
        auto sim = Simulate({});
        std::vector<std::string> args{"flash", "--port", Path("port"), "--file", file, "--report", Path("report.jsonl")};
        if (!c.Installed)
            args.insert(args.end(), {"--trust", Tool->Path("release.pub")});
        Process flash = Orn7In(args);
        ASSERT_EQ(flash.Wait(120s), 0) << flash.Err();
        EXPECT_NE(flash.Err().find("Signed with trusted key " + ReleaseId + ": " + kComment + "\n"), std::string::npos)
            << flash.Err();
        ASSERT_TRUE(sim->WaitForOutput("memory written to", 10s)) << sim->Err();
        ExpectProgrammed("memory.bin");
        const std::string report = Read(Path("report.jsonl"));
        EXPECT_NE(report.find("\"outcome\": \"programmed\", "), std::string::npos) << report;
        EXPECT_NE(report.find(", \"signed_by\": \"" + ReleaseId + "\"}"), std::string::npos) << report;
        fs::remove(Path("memory.bin"));
        // The killed simulator's link may name a pseudo-terminal that another test has by now.
        sim.reset();
        fs::remove(Path("port"));
    }
}

// The built-in container is part of the program: it needs no signature, and its records say
// that nobody signed it.
TEST_F(Signatures, TheBuiltInContainerNeedsNone)
{
    auto sim = Simulate({});
    Process flash = Orn7In({"flash", "--port", Path("port"), "--trust", Tool->Path("release.pub"), "--report", "-"});
    ASSERT_EQ(flash.Wait(120s), 0) << flash.Err();
    EXPECT_NE(flash.Out().find("\"outcome\": \"programmed\", "), std::string::npos) << flash.Out();
    EXPECT_NE(flash.Out().find(", \"signed_by\": null}"), std::string::npos) << flash.Out();
    EXPECT_EQ(flash.Err().find("Signed with"), std::string::npos) << flash.Err();
}

// Whatever the trusted keys do not vouch for is refused with exit status 3 and one line that
// says which case it is, the report says "not signed", and not a byte reaches the line: not
// through the port named, and not through --port auto's probe of the listed ports.
TEST_F(Signatures, AContainerNotSignedByATrustedKeyIsRefusedBeforeAnyPort)
{
    const struct {
        const char* Name;
        std::function<std::string(Signatures&)> Make;  // the container, and its signature as the case wants
        std::vector<std::string> Options;              // beside --file and the port
        std::function<std::string(const std::string& file)> Line;
    } cases[] = {
        {"Unsigned", [](Signatures& t) { return t.Signed(""); }, {"--trust", "RELEASE"},
         [](const std::string& f) {
             return f + " is not signed (there is no " + f + ".minisig), and only containers signed with a trusted "
                    "key are accepted here";
         }},
        {"UnsignedWithTheKeyInstalled",
         [](Signatures& t) {
             t.InstallReleaseKey();
             return t.Signed("");
         },
         {},
         [](const std::string& f) {
             return f + " is not signed (there is no " + f + ".minisig), and only containers signed with a trusted "
                    "key are accepted here";
         }},
        {"AnotherKey", [](Signatures& t) { return t.Signed("other"); }, {"--trust", "RELEASE"},
         [](const std::string& f) { return f + " is signed with key " + OtherId + ", which is not trusted here"; }},
        {"AByteChanged",
         [](Signatures& t) {
             const std::string file = t.Signed("release");
             std::string bytes = Read(file);
             bytes[200] = static_cast<char>(bytes[200] ^ 0x40);
             std::ofstream(file, std::ios::binary) << bytes;
             return file;
         },
         {"--trust", "RELEASE"},
         [](const std::string& f) {
             return f + " has a bad signature: the file is not the one that was signed: it was changed after signing, "
                        "or the signature is another file's";
         }},
        {"TheTrustedCommentChanged",
         [](Signatures& t) {
             const std::string file = t.Signed("release");
             std::string signature = Read(file + ".minisig");
             signature.replace(signature.find("1.06 B1"), 7, "1.07 B1");
             std::ofstream(file + ".minisig", std::ios::binary) << signature;
             return file;
         },
         {"--trust", "RELEASE"},
         [](const std::string& f) {
             return f + " has a bad signature: the trusted comment was changed after signing";
         }},
        {"NotASignatureFile",
         [](Signatures& t) {
             const std::string file = t.Signed("");
             std::ofstream(file + ".minisig") << "not a signature\n";
             return file;
         },
         {"--trust", "RELEASE"},
         [](const std::string& f) {
             return f + " cannot be checked: its signature file cannot be used (" + f + ".minisig: not a minisign "
                        "signature (its first line is not an \"untrusted comment:\"))";
         }},
        {"ASignatureNamedThatIsNotThere", [](Signatures& t) { return t.Signed("release"); },
         {"--trust", "RELEASE", "--signature", "MISSING"},
         [](const std::string& f) {
             return f + " is not signed (there is no " + fs::path(f).parent_path().string()
                    + "/missing.minisig), and only containers signed with a trusted key are accepted here";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Path("config"));
        fs::create_directories(Path("config"));
        const std::string file = c.Make(*this);
        std::vector<std::string> chosen{"--file", file};
        for (const auto& option : c.Options)
            chosen.push_back(option == "RELEASE"   ? Tool->Path("release.pub")
                             : option == "MISSING" ? Path("missing.minisig")
                                                   : option);
        std::vector<std::string> options = chosen;
        options.insert(options.end(), {"--report", "-"});
        Line line;
        for (const std::vector<std::string>& ports :
             {std::vector<std::string>{"--port", line.Port}, {"--port", line.Port, "--port", line.Port + "-second"}}) {
            std::vector<std::string> args{"flash"};
            args.insert(args.end(), ports.begin(), ports.end());
            args.insert(args.end(), options.begin(), options.end());
            Process flash = Orn7In(args);
            EXPECT_EQ(flash.Wait(30s), 3) << flash.Err();
            EXPECT_EQ(flash.Err(), "orn7: " + c.Line(file) + "\n");
            const auto records = LinesOf(flash.Out());
            EXPECT_EQ(records.size(), ports.size() / 2) << flash.Out();
            for (const auto& record : records) {
                EXPECT_NE(record.find("\"outcome\": \"not signed\", \"programmed\": false, "), std::string::npos)
                    << record;
                EXPECT_NE(record.find("\"exit_code\": 3, "), std::string::npos) << record;
                EXPECT_NE(record.find(", \"signed_by\": null}"), std::string::npos) << record;
            }
        }
        // --port auto probes the listed ports: not even that.
        std::vector<std::string> argv{"/usr/bin/env", "XDG_CONFIG_HOME=" + Path("config"), "ORN7_PORTS=" + line.Port,
                                      Orn7, "flash", "--port", "auto"};
        argv.insert(argv.end(), options.begin(), options.end());
        Process automatic(argv);
        EXPECT_EQ(automatic.Wait(30s), 3) << automatic.Err();
        EXPECT_EQ(automatic.Err(), "orn7: " + c.Line(file) + "\n");
        // A station refuses it before it watches a port, and no lot is bound to it.
        for (std::vector<std::string> args : {std::vector<std::string>{"station", "--port", line.Port, "--yes"},
                                              {"lot", "create", "L", "--count", "1", "--ledger", Path("lots.sqlite")}}) {
            args.insert(args.end(), chosen.begin(), chosen.end());
            Process refused = Orn7In(args);
            EXPECT_EQ(refused.Wait(30s), 3) << args[0] << ": " << refused.Err();
            EXPECT_EQ(refused.Err(), "orn7: " + c.Line(file) + "\n") << args[0];
        }
        EXPECT_FALSE(fs::exists(Path("lots.sqlite")));
        EXPECT_EQ(line.Heard(), "");
        fs::remove(file + ".minisig");
    }
}

// A lot made from a signed container is bound to the key that signed it: a station on it
// takes a container signed with that key only, even one that another trusted key signed, and
// never one whose signature nothing checked. Each unit's record names the key.
TEST_F(Signatures, ALotOfSignedFirmwareTakesOnlyContainersSignedWithItsKey)
{
    const std::string file = Signed("release");
    const std::string byOther = Tool->Sign("other", file, kComment, false, Path("other.minisig"));
    const std::string release = Tool->Path("release.pub");
    const std::string ledger = Path("lots.sqlite");
    Process create = Orn7In({"lot", "create", "L", "--count", "1", "--ledger", ledger, "--file", file, "--trust", release});
    ASSERT_EQ(create.Wait(30s), 0) << create.Err();
    EXPECT_EQ(create.Err(), "") << "a good signature proves the file whole: no warning to pin it";
    EXPECT_NE(create.Out().find("\nSigned with trusted key " + ReleaseId + ": " + kComment + "\n"), std::string::npos)
        << create.Out();

    const struct {
        const char* Name;
        std::vector<std::string> Options;
        std::string Line;
    } refused[] = {
        {"SignedWithAnotherTrustedKey",
         {"--trust", release, "--trust", Tool->Path("other.pub"), "--signature", byOther},
         "orn7: the lot \"L\" is for firmware signed with the key " + ReleaseId
             + ", and this container is signed with the key " + OtherId},
        {"NoKeyTrustedHere", {},
         "orn7: the lot \"L\" is for firmware signed with the key " + ReleaseId
             + ", and no signature of this container was checked (trust that key with --trust KEY.pub)"},
    };
    Line line;
    for (const auto& c : refused) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args{"station", "--lot", "L", "--ledger", ledger, "--port", line.Port, "--yes",
                                      "--file", file};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        Process station = Orn7In(args);
        EXPECT_EQ(station.Wait(30s), 3) << station.Err();
        EXPECT_EQ(station.Err(), c.Line + "\n");
    }
    EXPECT_EQ(line.Heard(), "");

    auto sim = Simulate({});
    Process station = Orn7In({"station", "--lot", "L", "--ledger", ledger, "--port", Path("port"), "--yes", "--file",
                              file, "--trust", release, "--report", Path("report.jsonl")});
    ASSERT_EQ(station.Wait(120s), 0) << station.Err();
    ASSERT_TRUE(sim->WaitForOutput("memory written to", 10s)) << sim->Err();
    ExpectProgrammed("memory.bin");
    const std::string signedBy = "\"signed_by\": \"" + ReleaseId + "\"";
    EXPECT_NE(Read(Path("report.jsonl")).find(signedBy), std::string::npos) << Read(Path("report.jsonl"));
    Process exported = Orn7In({"lot", "export", "L", "--ledger", ledger});
    ASSERT_EQ(exported.Wait(30s), 0) << exported.Err();
    EXPECT_NE(exported.Out().find("\"outcome\": \"programmed\", "), std::string::npos) << exported.Out();
    EXPECT_NE(exported.Out().find(signedBy), std::string::npos) << exported.Out();
    Process status = Orn7In({"lot", "status", "L", "--ledger", ledger, "--json"});
    ASSERT_EQ(status.Wait(30s), 0) << status.Err();
    EXPECT_NE(status.Out().find(signedBy), std::string::npos) << status.Out();
}

// A key file given with --trust that cannot be used, or a --signature that nothing would check,
// is a usage error, named, before anything else.
TEST_F(Signatures, TrustAndSignatureOptionsThatCannotBeUsedAreUsageErrors)
{
    const std::string garbage = Tool->Write("garbage.pub", "untrusted comment: minisign public key 1234\nnot*base64\n");
    const std::string file = Signed("release");
    const struct {
        const char* Name;
        std::vector<std::string> Options;
        std::string Line;  // the first line of standard error
    } cases[] = {
        {"Garbage", {"--trust", garbage}, "orn7: --trust " + garbage + ": its key line is not base64"},
        {"Missing", {"--trust", Path("none.pub")}, "orn7: --trust " + Path("none.pub") + ": No such file or directory"},
        {"SecretKey", {"--trust", Tool->Path("release.key")},
         "orn7: --trust " + Tool->Path("release.key")
             + ": a minisign secret key, not a public key: install the .pub file made with it"},
        {"Folder", {"--trust", Tool->Folder()}, "orn7: --trust " + Tool->Folder() + " is a directory"},
        {"Empty", {"--trust", ""}, "orn7: --trust is empty"},
        {"SignatureWithoutAKey", {"--file", file, "--signature", file + ".minisig"},
         "orn7: --signature is checked against a trusted key, and none is known here: give one with --trust KEY.pub"},
        {"SignatureOfTheBuiltInContainer", {"--trust", Tool->Path("release.pub"), "--signature", file + ".minisig"},
         "orn7: --signature is the signature of --file FILE; the built-in container needs none"},
    };
    Line line;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args{"flash", "--port", line.Port};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        Process flash = Orn7In(args);
        EXPECT_EQ(flash.Wait(30s), 2) << flash.Err();
        EXPECT_EQ(LinesOf(flash.Err()).at(0), c.Line) << flash.Err();
        if (c.Name == std::string("Garbage")) {
            Process info = Orn7In({"info", "--trust", garbage, file});
            EXPECT_EQ(info.Wait(30s), 2) << info.Err();
            EXPECT_EQ(LinesOf(info.Err()).at(0), c.Line) << info.Err();
        }
    }
    EXPECT_EQ(line.Heard(), "");
}

// A key file of the site's folders that cannot be used trusts nothing, but it says that the
// site wants signed containers: they stay required, and the command says which file it is.
TEST_F(Signatures, ABrokenInstalledKeyKeepsSignaturesRequired)
{
    fs::create_directories(Path("config/orn7/trusted-keys"));
    std::ofstream(Path("config/orn7/trusted-keys/cut.pub")) << "untrusted comment: minisign public key\nRWQ\n";
    const std::string file = Signed("");
    Line line;
    Process flash = Orn7In({"flash", "--port", line.Port, "--file", file});
    EXPECT_EQ(flash.Wait(30s), 3) << flash.Err();
    EXPECT_EQ(flash.Err(), "orn7: warning: " + Path("config/orn7/trusted-keys/cut.pub")
                               + ": its key line is cut short (it trusts no key, and containers still need a good "
                                 "signature)\norn7: "
                               + file + " is not signed (there is no " + file
                               + ".minisig), and only containers signed with a trusted key are accepted here\n");
    EXPECT_EQ(line.Heard(), "");
}

// What orn7 info says of a container file's signature, in text and in JSON: good by a trusted
// key with its trusted comment (made printable for a terminal, escaped for JSON), by a key not
// trusted here (not checked, and no comment shown), bad and why, not a signature, or none.
// The exit status is the container's alone.
TEST_F(Signatures, InfoSaysWhoSignedAndWhetherItIsTrustedHere)
{
    const struct {
        const char* Name;
        const char* Key;  // signs with it; none: not signed
        const char* Comment;
        bool Trust;  // --trust release.pub
        std::function<void(const std::string& file)> Spoil;
        std::vector<std::string> Text;  // the lines after "Signature:"'s label
        std::string Json;               // the value of "signature"
    } cases[] = {
        {"GoodAndTrusted", "release", kComment, true, nullptr,
         {"good, key " + ReleaseId + ", trusted", "trusted comment: ORN-7 firmware 1.06 B1"},
         "{\"status\": \"good\", \"key_id\": \"" + ReleaseId
             + "\", \"trusted\": true, \"trusted_comment\": \"ORN-7 firmware 1.06 B1\", \"why\": null}"},
        {"AnEscapeInTheComment", "release", "ORN-7 \x1b[2J 1.06", true, nullptr,
         {"good, key " + ReleaseId + ", trusted", "trusted comment: ORN-7 \\x1B[2J 1.06"},
         "{\"status\": \"good\", \"key_id\": \"" + ReleaseId
             + "\", \"trusted\": true, \"trusted_comment\": \"ORN-7 \\u001B[2J 1.06\", \"why\": null}"},
        {"NotTrustedHere", "other", kComment, true, nullptr,
         {"key " + OtherId + ", not trusted here (not checked: only a trusted key can check it)"},
         "{\"status\": \"untrusted\", \"key_id\": \"" + OtherId
             + "\", \"trusted\": false, \"trusted_comment\": null, \"why\": \"signed with key " + OtherId
             + ", which is not trusted here\"}"},
        {"NoKeyTrusted", "release", kComment, false, nullptr,
         {"key " + ReleaseId + ", not trusted here (not checked: only a trusted key can check it)"},
         "{\"status\": \"untrusted\", \"key_id\": \"" + ReleaseId
             + "\", \"trusted\": false, \"trusted_comment\": null, \"why\": \"signed with key " + ReleaseId
             + ", which is not trusted here\"}"},
        {"Bad", "release", kComment, true,
         [](const std::string& file) {
             std::string signature = Read(file + ".minisig");
             signature.replace(signature.find("1.06 B1"), 7, "1.07 B1");
             std::ofstream(file + ".minisig", std::ios::binary) << signature;
         },
         {"bad, key " + ReleaseId + ": the trusted comment was changed after signing"},
         "{\"status\": \"bad\", \"key_id\": \"" + ReleaseId
             + "\", \"trusted\": true, \"trusted_comment\": null, \"why\": \"the trusted comment was changed after "
               "signing\"}"},
        {"NotASignature", nullptr, kComment, true,
         [](const std::string& file) { std::ofstream(file + ".minisig") << "untrusted comment: x\n"; },
         {"bad: FILE.minisig: the file ends before its signature line"},
         "{\"status\": \"malformed\", \"key_id\": null, \"trusted\": false, \"trusted_comment\": null, \"why\": "
         "\"FILE.minisig: the file ends before its signature line\"}"},
        {"None", nullptr, kComment, true, nullptr, {"none"},
         "{\"status\": \"none\", \"key_id\": null, \"trusted\": false, \"trusted_comment\": null, \"why\": null}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = Signed(c.Key ? c.Key : "", c.Comment);
        if (c.Spoil)
            c.Spoil(file);
        const auto named = [&file](std::string text) {
            for (std::size_t at; (at = text.find("FILE")) != std::string::npos;)
                text.replace(at, 4, file);
            return text;
        };
        std::vector<std::string> options;
        if (c.Trust)
            options = {"--trust", Tool->Path("release.pub")};
        std::vector<std::string> args{"info"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(file);
        Process text = Orn7In(args);
        ASSERT_EQ(text.Wait(30s), 0) << text.Err();
        // Only a trusted key's good signature proves the file whole; otherwise info says how
        // to pin it.
        const bool good = c.Key && std::string(c.Key) == "release" && c.Trust && !c.Spoil;
        EXPECT_EQ(text.Err().starts_with("orn7: warning: nothing proves " + file + " whole"), !good) << text.Err();
        const auto lines = LinesOf(text.Out());
        const auto at = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("Signature:"); });
        ASSERT_NE(at, lines.end()) << text.Out();
        ASSERT_GE(static_cast<std::size_t>(lines.end() - at), c.Text.size() + 1) << text.Out();
        for (std::size_t i = 0; i < c.Text.size(); ++i)
            EXPECT_EQ(at[static_cast<std::ptrdiff_t>(i)], (i == 0 ? "Signature:      " : "                ") + named(c.Text[i]));
        EXPECT_TRUE(at[static_cast<std::ptrdiff_t>(c.Text.size())].starts_with("Address ranges:")) << text.Out();

        args.insert(args.begin() + 1, "--json");
        Process json = Orn7In(args);
        ASSERT_EQ(json.Wait(30s), 0) << json.Err();
        EXPECT_NE(json.Out().find(", \"signature\": " + named(c.Json) + ", \"ranges\": ["), std::string::npos)
            << json.Out();
        fs::remove(file + ".minisig");
    }
    // The built-in container has no signature to speak of.
    Process builtIn = Orn7In({"info", "--json", "--trust", Tool->Path("release.pub")});
    ASSERT_EQ(builtIn.Wait(30s), 0) << builtIn.Err();
    EXPECT_NE(builtIn.Out().find(", \"signature\": null, "), std::string::npos) << builtIn.Out();
    Process builtInText = Orn7In({"info"});
    ASSERT_EQ(builtInText.Wait(30s), 0) << builtInText.Err();
    EXPECT_EQ(builtInText.Out().find("Signature:"), std::string::npos) << builtInText.Out();
}

}  // namespace
}  // namespace orn7::test
