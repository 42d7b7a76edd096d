// Public keys and signatures made by Debian's minisign, checked by ours: both signature kinds,
// every part of a signed file altered, and key and signature files cut short or not minisign's
// at all.
#include "trust/Signature.h"

#include "Minisign.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace orn7::trust {
namespace {

using test::Bytes;
using test::kComment;
using test::Minisign;

// Base64 as minisign writes it (with its padding), to alter what a line holds.
const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into a 24-bit group and takes four 6-bit digits from it, top down. Bytes
// missing from the last group count as zero bits, and the digits that would hold nothing else
// become padding: "Ed" is 0x456400, which gives 17, 22 and 16, so "RWQ=".
std::string Encode(const std::string& bytes)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<std::uint8_t>(bytes[i + 2]);
        text += kAlphabet[group >> 18 & 63];
        text += kAlphabet[group >> 12 & 63];
        text += i + 1 < bytes.size() ? kAlphabet[group >> 6 & 63] : '=';
        text += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    }
    return text;
}

// Collects six bits a character and gives out a byte as soon as eight are held; over four
// characters 6, 4, 2 and 0 bits are left waiting. It stops at the first character outside the
// alphabet, padding included, and drops the bits left over, so it undoes Encode for any length.
std::string Decode(const std::string& text)
{
    std::string bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const auto at = kAlphabet.find(c);
        if (at == std::string::npos)
            break;
        bits = bits << 6 | static_cast<std::uint32_t>(at);
        if ((count += 6) >= 8) {
            count -= 8;
            bytes += static_cast<char>(bits >> count & 0xFF);
        }
    }
    return bytes;
}

// Cuts at each line feed and drops it; a carriage return stays in its line. A last line without a
// line feed counts too, while a text that ends with one gets no empty line after it: "a\nb" and
// "a\nb\n" both give two lines.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start = end + 1))
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// The text with line n (from 0) replaced by what change makes of it.
std::string WithLine(const std::string& text, std::size_t n, const std::function<std::string(std::string)>& change)
{
    // Here at() throws when the text has no line n, so a case aimed at a line that is not there
    // fails the test instead of passing the text on unchanged.
    auto lines = SplitLines(text);
    lines.at(n) = change(lines.at(n));
    return JoinLines(lines);
}

// The text with byte at (from 0) of the base64 line n changed.
std::string WithDecodedByte(const std::string& text, std::size_t n, std::size_t at,
                            std::function<char(char)> change = [](char c) { return static_cast<char>(c ^ 0x01); })
{
    // Changes the bytes rather than the characters, so the line stays valid base64 of the same
    // length and the check gets as far as the altered value. With no change given the lowest bit
    // flips, which alters any byte.
    return WithLine(text, n, [&](std::string line) {
        std::string bytes = Decode(line);
        bytes.at(at) = change(bytes.at(at));
        return Encode(bytes);
    });
}

// Count must not exceed the lines there are, as resize would add empty ones. The result ends with
// a line feed, so a case can append part of a further line to it.
std::string FirstLines(const std::string& text, std::size_t count)
{
    auto lines = SplitLines(text);
    lines.resize(count);
    return JoinLines(lines);
}

// Shares one set of keys and signatures among its tests, since each of them takes a run of the
// tool. The tests only read these members: altered copies are made in memory, and files they write
// have names of their own.
class Signatures : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tool = std::make_unique<Minisign>();
        releaseId = tool->MakeKey("release");
        otherId = tool->MakeKey("other");
        container = Minisign::Read(ORN7_RC_DANE);
        containerPath = tool->Write("firmware.orn", container);
        // This signature goes to the default place, firmware.orn.minisig, where the test of
        // signature files looks for it. The other two get paths of their own so that they do not
        // overwrite it.
        prehashed = Minisign::Read(tool->Sign("release", containerPath, kComment));
        legacy = Minisign::Read(tool->Sign("release", containerPath, kComment, true, tool->Path("legacy.minisig")));
        byOther = Minisign::Read(tool->Sign("other", containerPath, kComment, false, tool->Path("other.minisig")));
    }
    static void TearDownTestSuite() { tool.reset(); }

    static PublicKey Key(const std::string& name)
    {
        PublicKey key;
        // ReadPublicKeyFile returns nothing on success and the reason on failure. What is streamed
        // after the macro is evaluated only when the expectation fails, so an empty result is not
        // dereferenced.
        const auto failed = ReadPublicKeyFile(tool->Path(name + ".pub"), key);
        EXPECT_FALSE(failed) << *failed;
        return key;
    }

    static inline std::unique_ptr<Minisign> tool;
    static inline std::string releaseId, otherId;
    static inline std::string container, containerPath;
    static inline std::string prehashed, legacy, byOther;
};

TEST_F(Signatures, ReadsMinisignsPublicKeysWithTheIdMinisignShows)
{
    const std::string file = Minisign::Read(tool->Path("release.pub"));
    const std::string keyLine = SplitLines(file).at(1);
    // Each form holds the same key, so all must give the same id and key bytes. The byte order
    // mark, carriage returns and blanks are not part of the key and must not disturb its decoding.
    const struct {
        const char* Form;
        std::string Text;
    } cases[] = {
        {"the file minisign wrote", file},
        {"the key line alone", keyLine},
        {"the key line alone, no line end", keyLine.substr(0, keyLine.size())},
        {"CR LF line ends and a byte order mark", "\xEF\xBB\xBF" + SplitLines(file).at(0) + "\r\n" + keyLine + "\r\n"},
        {"blanks around the key", SplitLines(file).at(0) + "\n  " + keyLine + " \t\n"},
    };
    for (const auto& c : cases) {
        PublicKey key;
        const auto failed = ParsePublicKey(c.Text, key);
        ASSERT_FALSE(failed) << c.Form << ": " << *failed;
        EXPECT_EQ(KeyIdText(key.Id), releaseId) << c.Form;
        EXPECT_EQ(key.Key, Key("release").Key) << c.Form;
    }
    EXPECT_EQ(Key("release").Source, tool->Path("release.pub"));
    EXPECT_NE(releaseId, otherId);
}

// The id is eight bytes, lowest first, shown as one hexadecimal number from the highest down. The
// first key line decodes to 45 64 and then the id E7 7D 74 E5 97 C1 30 F0, shown as
// F030C197E5747DE7. The second id ends in 0D, so its number starts with D and has fifteen digits.
TEST(KeyId, IsShownAsMinisignShowsIt)
{
    // Files minisign wrote; one key in sixteen has an id whose first digit is a zero, which
    // minisign leaves out.
    const struct {
        const char* File;
        const char* Id;
    } cases[] = {
        {"untrusted comment: minisign public key F030C197E5747DE7\n"
         "RWTnfXTll8Ew8CD1e0wAUk/G/HDaoY7WZE10FqczaRX7Pud07gXEBERT\n",
         "F030C197E5747DE7"},
        {"untrusted comment: minisign public key D322FDE8E524377\n"
         "RWR3Q1KO3i8yDdKAYm5bAletivWVih80q4szRr99Os2eXLCoq27VzMKf\n",
         "D322FDE8E524377"},
    };
    for (const auto& c : cases) {
        PublicKey key;
        ASSERT_FALSE(ParsePublicKey(c.File, key)) << c.Id;
        EXPECT_EQ(KeyIdText(key.Id), c.Id);
    }
    // Only leading zeros go: an id of nothing but zeros still shows one digit, and 10 in the
    // lowest byte keeps its own zero.
    EXPECT_EQ(KeyIdText({}), "0");
    EXPECT_EQ(KeyIdText({0x10, 0, 0, 0, 0, 0, 0, 0}), "10");
}

TEST_F(Signatures, RefusesAKeyFileThatIsNoPublicKeyWithItsReason)
{
    const std::string file = Minisign::Read(tool->Path("release.pub"));
    const std::string comment = SplitLines(file).at(0);
    const std::string keyLine = SplitLines(file).at(1);
    const std::string keyBytes = Decode(keyLine);
    // A key line is 42 bytes (two of algorithm, eight of id, 32 of key), so 56 characters without
    // padding. Thirty characters are no whole number of base64 groups and show a cut line, while
    // 28 are seven whole groups, 21 bytes, where only the decoded length gives the cut away.
    // Replacing one character keeps the length, so the character itself is what must be refused. A
    // signature file also has a comment and then a base64 line, and is told apart by its 74 bytes.
    const struct {
        const char* Form;
        std::string Text;
        const char* Reason;
    } cases[] = {
        {"empty", "", "the file is empty"},
        {"blank lines", "\n \n", "the file is empty"},
        {"the comment line alone", comment + "\n", "the file ends before its key line"},
        {"cut inside the key line", comment + "\n" + keyLine.substr(0, 30), "its key line is cut short"},
        {"cut at a base64 group", comment + "\n" + keyLine.substr(0, 28), "its key is cut short: 21 bytes instead of 42"},
        {"garbage", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10), "not a minisign public key"},
        {"a text", "hello, world\n", "not a minisign public key"},
        {"a key line of other characters", comment + "\n" + keyLine.substr(0, 20) + "*" + keyLine.substr(21),
         "its key line is not base64"},
        {"padding inside", comment + "\n" + keyLine.substr(0, 20) + "=" + keyLine.substr(21), "its key line is not base64"},
        {"another algorithm", comment + "\n" + Encode("Xd" + keyBytes.substr(2)), "not an Ed25519 key"},
        {"a longer key", comment + "\n" + Encode(keyBytes + "xyz"), "its key is 45 bytes long instead of 42"},
        {"the secret key", Minisign::Read(tool->Path("release.key")), "a minisign secret key, not a public key"},
        {"a signature", prehashed, "its key is 74 bytes long instead of 42"},
    };
    for (const auto& c : cases) {
        PublicKey key;
        const auto failed = ParsePublicKey(c.Text, key);
        ASSERT_TRUE(failed) << c.Form;
        EXPECT_NE(failed->find(c.Reason), std::string::npos) << c.Form << ": " << *failed;
    }
}

TEST_F(Signatures, AKeyFileThatCannotBeUsedIsNamed)
{
    const std::string garbage = tool->Write("garbage.pub", "not a key\n");
    const std::string missing = tool->Path("missing.pub");
    for (const auto& path : {garbage, missing}) {
        PublicKey key;
        const auto failed = ReadPublicKeyFile(path, key);
        ASSERT_TRUE(failed) << path;
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the message begins with the path.
        EXPECT_EQ(failed->rfind(path, 0), 0U) << *failed;
    }
}

TEST_F(Signatures, AGoodSignatureOfEitherKindGivesItsTrustedComment)
{
    const struct {
        const char* Kind;
        std::string Text;
        bool Prehashed;
    } cases[] = {
        {"prehashed (minisign's default)", prehashed, true},
        {"legacy (minisign -l)", legacy, false},
    };
    for (const auto& c : cases) {
        // The signing key is second in the list, so it has to be found among the keys and not just
        // taken from the front.
        const auto check = CheckSignature(c.Text, Bytes(container), {Key("other"), Key("release")});
        EXPECT_EQ(check.Status, SignatureStatus::Good) << c.Kind << ": " << check.Why;
        EXPECT_EQ(check.Why, "") << c.Kind;
        EXPECT_EQ(check.KeyId, releaseId) << c.Kind;
        EXPECT_TRUE(check.KeyTrusted) << c.Kind;
        EXPECT_EQ(check.Prehashed, c.Prehashed) << c.Kind;
        EXPECT_EQ(check.TrustedComment, kComment) << c.Kind;
    }
}

TEST_F(Signatures, AnythingChangedAfterSigningIsABadSignature)
{
    const std::string changedContainer = [] {
        std::string bytes = container;
        bytes[bytes.size() / 2] ^= 0x20;
        return bytes;
    }();
    const auto trustedComment = [](std::string line) { return line.replace(line.find("1.06"), 4, "1.07"); };
    const struct {
        const char* Change;
        std::function<std::string(const std::string&)> Signature;
        std::string Container;
        SignatureStatus Status;
        const char* Reason;
    } cases[] = {
        {"nothing", [](const std::string& s) { return s; }, container, SignatureStatus::Good, ""},
        {"a byte of the container", [](const std::string& s) { return s; }, changedContainer, SignatureStatus::Bad,
         "it was changed after signing"},
        {"the container cut by a byte", [](const std::string& s) { return s; }, container.substr(0, container.size() - 1),
         SignatureStatus::Bad, "it was changed after signing"},
        {"a byte added to the container", [](const std::string& s) { return s; }, container + '\0', SignatureStatus::Bad,
         "it was changed after signing"},
        {"no container at all", [](const std::string& s) { return s; }, "", SignatureStatus::Bad,
         "it was changed after signing"},
        {"a byte of the file's signature", [](const std::string& s) { return WithDecodedByte(s, 1, 40); }, container,
         SignatureStatus::Bad, "it was changed after signing"},
        {"the trusted comment", [&](const std::string& s) { return WithLine(s, 2, trustedComment); }, container,
         SignatureStatus::Bad, "the trusted comment was changed after signing"},
        {"a blank after the trusted comment", [](const std::string& s) { return WithLine(s, 2, [](std::string l) { return l + " "; }); },
         container, SignatureStatus::Bad, "the trusted comment was changed after signing"},
        {"a byte of the trusted comment's signature", [](const std::string& s) { return WithDecodedByte(s, 3, 10); },
         container, SignatureStatus::Bad, "the trusted comment was changed after signing"},
        {"the untrusted comment (anyone may)",
         [](const std::string& s) { return WithLine(s, 0, [](std::string) { return "untrusted comment: trust me"; }); },
         container, SignatureStatus::Good, ""},
        {"CR LF line ends (a copy through Windows)",
         [](const std::string& s) {
             std::string text;
             for (const auto& line : SplitLines(s))
                 text += line + "\r\n";
             return text;
         },
         container, SignatureStatus::Good, ""},
    };
    for (const auto& [kind, text] : {std::pair{"prehashed", prehashed}, std::pair{"legacy", legacy}}) {
        for (const auto& c : cases) {
            const auto check = CheckSignature(c.Signature(text), Bytes(c.Container), {Key("release")});
            EXPECT_EQ(check.Status, c.Status) << kind << ", " << c.Change << ": " << check.Why;
            // An empty Reason is found in any text, so for the good cases it is the status that
            // decides.
            EXPECT_NE(check.Why.find(c.Reason), std::string::npos) << kind << ", " << c.Change << ": " << check.Why;
            EXPECT_EQ(check.KeyId, releaseId) << kind << ", " << c.Change;
            // A comment is given as trusted only once it is verified.
            EXPECT_EQ(check.TrustedComment, c.Status == SignatureStatus::Good ? kComment : "") << kind << ", " << c.Change;
        }
    }
}

TEST_F(Signatures, AnotherKeysSignatureNamesThatKey)
{
    // byOther is a genuine signature over this very container, so only the list of keys decides.
    // Without its key the result is bad, not malformed, and the id still tells which key was used.
    // With the key listed it turns good, and an empty list trusts no key.
    const auto untrusted = CheckSignature(byOther, Bytes(container), {Key("release")});
    EXPECT_EQ(untrusted.Status, SignatureStatus::Bad);
    EXPECT_FALSE(untrusted.KeyTrusted);
    EXPECT_EQ(untrusted.KeyId, otherId);
    EXPECT_EQ(untrusted.Why, "signed with key " + otherId + ", which is not trusted here");
    EXPECT_EQ(untrusted.TrustedComment, "");

    EXPECT_EQ(CheckSignature(byOther, Bytes(container), {Key("release"), Key("other")}).Status, SignatureStatus::Good);
    EXPECT_EQ(CheckSignature(byOther, Bytes(container), {}).Status, SignatureStatus::Bad);

    // A key id altered to a trusted one's does not make another key's signature good.
    const std::string releaseIdBytes = Decode(SplitLines(Minisign::Read(tool->Path("release.pub"))).at(1)).substr(2, 8);
    // Writes the release key's id over bytes 2 to 9 and leaves the signature itself alone.
    // KeyTrusted then turns true, as it tells only that the id is in the list; the status must
    // still be bad, because the listed key does not verify what the other one signed.
    const std::string posing = WithLine(byOther, 1, [&](std::string line) {
        std::string bytes = Decode(line);
        return Encode(bytes.replace(2, 8, releaseIdBytes));
    });
    const auto check = CheckSignature(posing, Bytes(container), {Key("release")});
    EXPECT_EQ(check.Status, SignatureStatus::Bad);
    EXPECT_TRUE(check.KeyTrusted);
    EXPECT_NE(check.Why.find("it was changed after signing"), std::string::npos) << check.Why;

    // And an altered key id is a key that is not trusted, named as the file now names it.
    const auto altered = CheckSignature(WithDecodedByte(prehashed, 1, 2), Bytes(container), {Key("release")});
    EXPECT_EQ(altered.Status, SignatureStatus::Bad);
    EXPECT_FALSE(altered.KeyTrusted);
    // Offset 2 is the first byte of the id, the lowest of the number, so the flipped bit shows
    // only at the end: an id ending in 7DE7 would end in 7DE6. That is why the comparison below
    // leaves out the last two digits.
    EXPECT_NE(altered.KeyId, releaseId);
    // Its last byte, shown last.
    EXPECT_EQ(altered.KeyId.substr(0, altered.KeyId.size() - 2), releaseId.substr(0, releaseId.size() - 2));
    EXPECT_NE(altered.Why.find(altered.KeyId), std::string::npos) << altered.Why;
}

TEST_F(Signatures, RefusesASignatureFileThatIsNotMinisignsWithItsReason)
{
    const auto lines = SplitLines(prehashed);
    // KeyIdKnown is true only for the cases that fail after the signature line, since the key id
    // is read from that line. It is 74 bytes or 100 characters: 50 characters end inside a base64
    // group, while 48 are twelve whole groups, 36 bytes. The last line is 64 bytes or 88
    // characters, and 61 again ends inside a group.
    const struct {
        const char* Form;
        std::string Text;
        const char* Reason;
        bool KeyIdKnown;
    } cases[] = {
        {"empty", "", "the file is empty", false},
        {"garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "not a minisign signature", false},
        {"a text", "hello\n", "not a minisign signature", false},
        {"the trusted comment first", JoinLines({lines[2], lines[1], lines[0], lines[3]}), "not a minisign signature", false},
        {"the comment alone", FirstLines(prehashed, 1), "the file ends before its signature line", false},
        {"cut inside the signature line", lines[0] + "\n" + lines[1].substr(0, 50), "its signature line is cut short", false},
        {"cut at a base64 group", lines[0] + "\n" + lines[1].substr(0, 48), "its signature is cut short: 36 bytes instead of 74",
         false},
        {"the signature line of other characters", WithLine(prehashed, 1, [](std::string l) { return l.replace(7, 1, "!"); }),
         "its signature line is not base64", false},
        {"a longer signature", WithLine(prehashed, 1, [](std::string l) { return Encode(Decode(l) + "abc"); }),
         "its signature is 77 bytes long instead of 74", false},
        {"another algorithm", WithDecodedByte(prehashed, 1, 1, [](char) { return 'x'; }), "none of minisign's", false},
        {"a key's algorithm", WithDecodedByte(prehashed, 1, 0, [](char) { return 'R'; }), "none of minisign's", false},
        {"without the trusted comment", FirstLines(prehashed, 2), "the file ends before its trusted comment", true},
        {"the trusted comment's line not one",
         WithLine(prehashed, 2, [](std::string l) { return l.replace(0, 8, "Trusted:"); }),
         "its third line is not a \"trusted comment:\"", true},
        {"without the trusted comment's signature", FirstLines(prehashed, 3),
         "the file ends before the signature of its trusted comment", true},
        {"cut inside the last line", FirstLines(prehashed, 3) + lines[3].substr(0, 61),
         "the signature of its trusted comment is cut short", true},
        {"the last line of other characters", WithLine(prehashed, 3, [](std::string l) { return l.replace(3, 1, "-"); }),
         "the signature of its trusted comment is not base64", true},
        {"the last line longer", WithLine(prehashed, 3, [](std::string l) { return Encode(Decode(l) + "a"); }),
         "the signature of its trusted comment is 65 bytes long instead of 64", true},
        {"a public key file", Minisign::Read(tool->Path("release.pub")), "its signature is cut short: 42 bytes instead of 74",
         false},
    };
    for (const auto& c : cases) {
        const auto check = CheckSignature(c.Text, Bytes(container), {Key("release")});
        // Malformed is kept apart from Bad: the text does not have the form of a signature file,
        // whatever the container holds.
        EXPECT_EQ(check.Status, SignatureStatus::Malformed) << c.Form;
        EXPECT_NE(check.Why.find(c.Reason), std::string::npos) << c.Form << ": " << check.Why;
        EXPECT_EQ(check.KeyId.empty(), !c.KeyIdKnown) << c.Form;
        EXPECT_EQ(check.TrustedComment, "") << c.Form;
    }
}

TEST_F(Signatures, ASignatureFileIsMissingUnreadableOrChecked)
{
    const std::vector<PublicKey> trusted{Key("release")};
    const auto missing = CheckSignatureFile(tool->Path("nothing.minisig"), Bytes(container), trusted);
    EXPECT_EQ(missing.Status, SignatureStatus::None);
    EXPECT_EQ(missing.Why, "there is no signature file " + tool->Path("nothing.minisig"));

    // The folder exists, so this is not the missing case, but it cannot be read as a file, and the
    // message has to name it.
    const auto folder = CheckSignatureFile(tool->Folder(), Bytes(container), trusted);
    EXPECT_EQ(folder.Status, SignatureStatus::Malformed);
    EXPECT_NE(folder.Why.find(tool->Folder()), std::string::npos) << folder.Why;

    const std::string cut = tool->Write("cut.minisig", FirstLines(prehashed, 2));
    const auto malformed = CheckSignatureFile(cut, Bytes(container), trusted);
    EXPECT_EQ(malformed.Status, SignatureStatus::Malformed);
    // The check of a file puts the path and a colon before the reason.
    EXPECT_EQ(malformed.Why, cut + ": the file ends before its trusted comment");

    // This is the signature made in the set-up, so SignaturePathFor must arrive at the same path
    // that Sign uses when it is given none.
    const auto good = CheckSignatureFile(SignaturePathFor(containerPath), Bytes(container), trusted);
    EXPECT_EQ(good.Status, SignatureStatus::Good) << good.Why;
    EXPECT_EQ(good.SignaturePath, containerPath + ".minisig");
    EXPECT_EQ(good.TrustedComment, kComment);
}

}  // namespace
}  // namespace orn7::trust
