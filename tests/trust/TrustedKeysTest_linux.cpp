// The keys a site trusts, read from its folders (the user's configuration folder pointed at
// one of the test's own) and from --trust files, and what that makes of a container.
#include "trust/TrustedKeys.h"

#include "Minisign.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace orn7::trust {
namespace {

using test::Bytes;
using test::kComment;
using test::Minisign;

// Sets the variable (or unsets it for nullopt) while it lives, then puts it back.
class Variable {
public:
    Variable(const char* name, std::optional<std::string> value) : name_(name)
    {
        // getenv points into the environment itself, which Set may overwrite, so the old value is
        // copied before anything changes. A variable that was unset leaves old_ empty, and the
        // destructor then unsets it again instead of leaving an empty string.
        if (const char* old = std::getenv(name))
            old_ = old;
        Set(value);
    }
    ~Variable() { Set(old_); }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

private:
    // An empty string and nullopt differ here: "" leaves the variable set but empty, nullopt
    // removes it. The folder cases below need both.
    void Set(const std::optional<std::string>& value)
    {
        if (value)
            setenv(name_, value->c_str(), 1);
        else
            unsetenv(name_);
    }
    // Only the pointer is kept, and the destructor still uses it, so the name must outlive the
    // object; the tests pass string literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Keeps the order of Keys(), so comparing the result checks the order of the keys as well as which
// ones were loaded.
std::vector<std::string> Ids(const TrustedKeys& keys)
{
    std::vector<std::string> ids;
    for (const auto& key : keys.Keys())
        ids.push_back(KeyIdText(key.Id));
    return ids;
}

// The two key pairs are made once and shared by the tests, while googletest builds a new fixture,
// and so a new site, for each test: files one test writes there are not seen by the next.
class TrustedKeysTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tool = std::make_unique<Minisign>();
        releaseId = tool->MakeKey("release");
        otherId = tool->MakeKey("other");
    }
    // Ends the shared tool with the suite rather than at static destruction; the tests reach the
    // .pub files and signing through it.
    static void TearDownTestSuite() { tool.reset(); }

    static inline std::unique_ptr<Minisign> tool;
    static inline std::string releaseId, otherId;
    Minisign site;  // the folders of this test
};

// The system folder comes first, then the user's. XDG_CONFIG_HOME counts only as an absolute path:
// unset, empty or relative, it gives way to HOME/.config, and without HOME as well only the system
// folder is left.
TEST_F(TrustedKeysTest, TheUsersFolderIsTheXdgConfigurationFolders)
{
    const struct {
        std::optional<std::string> Config;
        std::optional<std::string> Home;
        std::vector<std::string> Folders;
    } cases[] = {
        {"/srv/config", "/home/tech", {"/etc/orn7/trusted-keys", "/srv/config/orn7/trusted-keys"}},
        {std::nullopt, "/home/tech", {"/etc/orn7/trusted-keys", "/home/tech/.config/orn7/trusted-keys"}},
        {"", "/home/tech", {"/etc/orn7/trusted-keys", "/home/tech/.config/orn7/trusted-keys"}},
        {"relative/config", "/home/tech", {"/etc/orn7/trusted-keys", "/home/tech/.config/orn7/trusted-keys"}},
        {std::nullopt, std::nullopt, {"/etc/orn7/trusted-keys"}},
    };
    for (const auto& c : cases) {
        // Both variables live for one round of the loop, so each case starts from the process's
        // own environment and not from the values of the case before.
        const Variable config("XDG_CONFIG_HOME", c.Config);
        const Variable home("HOME", c.Home);
        EXPECT_EQ(SiteKeyFolders(), c.Folders) << c.Config.value_or("(unset)") << ", " << c.Home.value_or("(unset)");
    }
}

TEST_F(TrustedKeysTest, ReadsThePubFilesOfTheUsersFolderAndNothingElse)
{
    const std::string folder = site.Path("config/orn7/trusted-keys");
    site.Write("config/orn7/trusted-keys/release.pub", Minisign::Read(tool->Path("release.pub")));
    // A key under any other name is no key of the site's.
    for (const char* name : {"other.pub.bak", "other.pub~", "other.txt", "other", "pub"})
        site.Write(std::string("config/orn7/trusted-keys/") + name, Minisign::Read(tool->Path("other.pub")));
    site.Write("config/orn7/trusted-keys/README", "Keys of the release managers.\n");
    // A folder with the right ending: it must be passed over silently, giving neither a key nor an
    // entry in Problems().
    std::filesystem::create_directories(folder + "/old.pub");

    const Variable config("XDG_CONFIG_HOME", site.Path("config"));
    TrustedKeys keys;
    const auto failed = LoadSiteTrustedKeys({}, keys);
    // The result holds a message only on failure. The streamed part runs only when the assertion
    // fails, so *failed is never read while empty.
    ASSERT_FALSE(failed) << *failed;
    EXPECT_EQ(Ids(keys), std::vector<std::string>{releaseId});
    EXPECT_EQ(keys.Problems(), std::vector<std::string>{});
    EXPECT_TRUE(keys.SignaturesRequired());
    EXPECT_EQ(keys.Keys().at(0).Source, folder + "/release.pub");
}

// An absent folder is neither a failure nor a problem, unlike a path that exists but is a file,
// which the next test expects to be reported.
TEST_F(TrustedKeysTest, NoFolderNoKeyNoCheck)
{
    TrustedKeys keys;
    const auto failed = LoadTrustedKeys({site.Path("absent"), site.Path("absent/too")}, {}, keys);
    ASSERT_FALSE(failed) << *failed;
    EXPECT_TRUE(keys.Keys().empty());
    EXPECT_TRUE(keys.Problems().empty());
    EXPECT_FALSE(keys.SignaturesRequired());
}

TEST_F(TrustedKeysTest, AFoldersKeyFileThatCannotBeUsedKeepsSignaturesRequired)
{
    const std::string broken = site.Write("keys/broken.pub", "RWQ\n");
    TrustedKeys alone;
    // A bad file in a folder does not fail the load; it is recorded as a problem. That record
    // alone keeps SignaturesRequired() true with no key loaded, so a damaged key file does not
    // switch the check off.
    ASSERT_FALSE(LoadTrustedKeys({site.Path("keys")}, {}, alone));
    EXPECT_TRUE(alone.Keys().empty());
    ASSERT_EQ(alone.Problems().size(), 1U);
    EXPECT_EQ(alone.Problems()[0], broken + ": its key line is cut short");
    EXPECT_TRUE(alone.SignaturesRequired());

    // Beside a good key it trusts nothing more; a folder that is a file says so too.
    site.Write("keys/release.pub", Minisign::Read(tool->Path("release.pub")));
    const std::string notFolder = site.Write("file", "");
    TrustedKeys beside;
    ASSERT_FALSE(LoadTrustedKeys({site.Path("keys"), notFolder}, {}, beside));
    EXPECT_EQ(Ids(beside), std::vector<std::string>{releaseId});
    // Problems come in the order the folders were given: the broken file of the first, then the
    // second, which is no folder.
    EXPECT_EQ(beside.Problems(),
              (std::vector<std::string>{broken + ": its key line is cut short", notFolder + " is not a folder of trusted keys"}));
}

TEST_F(TrustedKeysTest, AGivenKeyFileMustBeAKey)
{
    const std::string garbage = site.Write("garbage.pub", "\x01\x02\x03");
    const std::string missing = site.Path("missing.pub");
    // Three ways to be no key: wrong content, no file, and a folder. The good key given first does
    // not save the load.
    for (const auto& file : {garbage, missing, site.Folder()}) {
        TrustedKeys keys;
        const auto failed = LoadTrustedKeys({}, {tool->Path("release.pub"), file}, keys);
        ASSERT_TRUE(failed) << file;
        // rfind from position 0 can match only at the start, so this checks that the message
        // begins with the path of the file at fault.
        EXPECT_EQ(failed->rfind(file, 0), 0U) << *failed;
    }

    // The same key in a folder and given again is one key.
    site.Write("keys/release.pub", Minisign::Read(tool->Path("release.pub")));
    TrustedKeys keys;
    // Three sources give two keys: the folder's release key comes first, its second copy is
    // dropped, and the other key follows.
    ASSERT_FALSE(LoadTrustedKeys({site.Path("keys")}, {tool->Path("release.pub"), tool->Path("other.pub")}, keys));
    EXPECT_EQ(Ids(keys), (std::vector<std::string>{releaseId, otherId}));
}

TEST_F(TrustedKeysTest, AContainerIsAcceptedWhenNoKeyIsTrustedOrATrustedKeySignedIt)
{
    static constexpr char bytes[] = "\x55\xAA container bytes \0\r\n";
    // The length is passed because the bytes hold a NUL, at which a string built from the pointer
    // alone would end; the 1 taken off is the literal's own terminator.
    const std::string container(bytes, sizeof bytes - 1);
    const std::string path = site.Write("firmware.orn", container);
    const std::string signature = path + ".minisig";
    const auto sign = [&](const char* key) { tool->Sign(key, path, kComment, false, signature); };
    // remove only returns false when there is no such file, so this also works when no signature
    // was left behind.
    const auto removeSignature = [&] { std::filesystem::remove(signature); };

    TrustedKeys none;
    TrustedKeys release;
    // The lambda is called on the spot to fill the key before Add takes it. EXPECT_FALSE fits here
    // where ASSERT_FALSE would not, since that one returns without a value.
    release.Add([] {
        PublicKey key;
        EXPECT_FALSE(ReadPublicKeyFile(tool->Path("release.pub"), key));
        return key;
    }());
    // A problem without a key: signatures are required but no signer is trusted, so even the
    // release key's signature is refused in the last case.
    TrustedKeys brokenOnly;
    brokenOnly.AddProblem("broken.pub: the file is empty");

    const struct {
        const char* Case;
        // A reference, so the three key sets above must outlive the table.
        const TrustedKeys& Keys;
        // Run just before its own check, not while the table is built: the cases share one
        // signature file, and each must put it into the state it needs, whatever the case before
        // left there.
        std::function<void()> Prepare;
        std::string Path;
        // Handed over apart from the path, which lets "changed after signing" add a "!" to the
        // bytes while the signed file on disk stays as it was.
        std::string Bytes;
        std::optional<std::string> Refusal;  // nothing: accepted
    } cases[] = {
        {"no key trusted, not signed", none, removeSignature, path, container, std::nullopt},
        {"no key trusted, signed with a key", none, [&] { sign("other"); }, path, container, std::nullopt},
        {"no key trusted, a malformed signature", none, [&] { site.Write("firmware.orn.minisig", "x"); }, path, container,
         std::nullopt},
        {"signed with the trusted key", release, [&] { sign("release"); }, path, container, std::nullopt},
        {"the built-in container", release, removeSignature, "", container, std::nullopt},
        {"not signed", release, removeSignature, path, container,
         path + " is not signed (there is no " + signature
             + "), and only containers signed with a trusted key are accepted here"},
        {"signed with another key", release, [&] { sign("other"); }, path, container,
         path + " is signed with key " + otherId + ", which is not trusted here"},
        {"changed after signing", release, [&] { sign("release"); }, path, container + "!",
         path + " has a bad signature: the file is not the one that was signed: it was changed after signing, or the "
                "signature is another file's"},
        {"a malformed signature", release, [&] { site.Write("firmware.orn.minisig", "untrusted comment: x\n"); }, path,
         container,
         path + " cannot be checked: its signature file cannot be used (" + signature
             + ": the file ends before its signature line)"},
        {"only a broken key file installed", brokenOnly, [&] { sign("release"); }, path, container,
         path + " is signed with key " + releaseId + ", which is not trusted here"},
    };
    for (const auto& c : cases) {
        c.Prepare();
        const auto refusal = AcceptContainer(c.Path, Bytes(c.Bytes), "", c.Keys);
        // Compares the whole optional: nullopt must match nullopt for an accepted container, and a
        // refusal must match word for word.
        EXPECT_EQ(refusal, c.Refusal) << c.Case;
    }
}

TEST_F(TrustedKeysTest, TheCheckOfAnAcceptedContainerSaysWhoSignedIt)
{
    const std::string container = "container";
    const std::string path = site.Write("firmware.orn", container);
    // --signature: a signature kept elsewhere, and none beside the container.
    const std::string signature = tool->Sign("release", path, kComment, true, site.Path("elsewhere/release.sig"));
    TrustedKeys keys;
    ASSERT_FALSE(LoadTrustedKeys({}, {tool->Path("release.pub")}, keys));

    SignatureCheck check;
    EXPECT_EQ(AcceptContainer(path, Bytes(container), signature, keys, &check), std::nullopt);
    EXPECT_EQ(check.Status, SignatureStatus::Good);
    EXPECT_EQ(check.KeyId, releaseId);
    EXPECT_EQ(check.TrustedComment, kComment);
    EXPECT_EQ(check.SignaturePath, signature);
    EXPECT_FALSE(check.Prehashed);

    // A fresh result, so nothing from the accepted call can pass for this one's. With no signature
    // path given, the place looked at is the container's path plus ".minisig"; it is reported even
    // though no file is there.
    SignatureCheck beside;
    const auto refusal = AcceptContainer(path, Bytes(container), "", keys, &beside);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(beside.Status, SignatureStatus::None);
    EXPECT_EQ(beside.SignaturePath, path + ".minisig");
}

}  // namespace
}  // namespace orn7::trust
