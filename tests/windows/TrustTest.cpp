// The signature check of the Windows build (libsodium built for MinGW) against keys and
// signatures that Debian's minisign made on the build machine, and the site's key folders as
// a Windows user has them (%PROGRAMDATA%, %APPDATA%).
#include "trust/TrustedKeys.h"

#include "MinisignFixtures.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>

namespace orn7::trust {
namespace {

namespace fs = std::filesystem;

std::string Fixture(const std::string& name)
{
    return ORN7_TRUST_FIXTURES "/" + name;
}

// A missing file is recorded as a failure but does not stop the test: the caller then gets an
// empty string. Binary mode matters because a signature covers exact bytes, and Windows text mode
// would turn "\r\n" into "\n".
std::string Read(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    return {std::istreambuf_iterator<char>(file), {}};
}

// A view, not a copy: text must outlive the span. A temporary such as container + '\0' lasts until
// the call it is passed to has returned.
std::span<const std::uint8_t> Bytes(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// EXPECT rather than ASSERT, since ASSERT can only return from a void function. The streamed
// *failed is evaluated only when there is an error to print, so an empty optional is never
// dereferenced.
PublicKey Key(const std::string& name)
{
    PublicKey key;
    const auto failed = ReadPublicKeyFile(Fixture(name + ".pub"), key);
    EXPECT_FALSE(failed) << *failed;
    return key;
}

std::string Utf8(const fs::path& path)
{
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Going through char8_t marks the bytes as UTF-8, whatever the process's code page: the two bytes
// C5 81 become the single UTF-16 unit of "Ł".
fs::path PathOf(const std::string& utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// Sets an environment variable of this process (UTF-8; nullopt unsets it) while it lives.
class Variable {
public:
    // Keeps the name's pointer for the destructor, so the name must outlive the object; the tests
    // pass literals.
    Variable(const wchar_t* name, const std::optional<std::string>& value) : name_(name)
    {
        // 32767 characters is the most Windows allows for a variable, terminator included, so one
        // call is enough.
        std::wstring old(32767, L'\0');
        const DWORD size = GetEnvironmentVariableW(name, old.data(), static_cast<DWORD>(old.size()));
        // On success the size leaves out the terminator: "C:\ProgramData" gives 14, and substr
        // drops the zeros after it. With 0, old_ stays empty and the destructor removes the
        // variable.
        if (size > 0 && size < old.size())
            old_ = old.substr(0, size);
        if (value)
            SetEnvironmentVariableW(name, PathOf(*value).wstring().c_str());
        else
            SetEnvironmentVariableW(name, nullptr);
    }
    ~Variable() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
    // A copy's destructor would put the old value back while the original still needs the new one.
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

private:
    const wchar_t* name_;
    std::optional<std::wstring> old_;
};

// A folder of the test's own under the user's temporary folder, removed with what it holds.
class Folder {
public:
    Folder()
    {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("orn7-trust-" + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~Folder()
    {
        std::error_code ignored;
        // The error_code overload does not throw for a file that cannot be removed, which in a
        // destructor would end the test program.
        fs::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    // The empty name is handled apart because appending an empty path would add a trailing
    // separator. Nothing is created here, so the result may name a file that does not exist.
    std::string Path(const std::string& name = {}) const { return Utf8(name.empty() ? path_ : path_ / PathOf(name)); }
    std::string Write(const std::string& name, const std::string& content) const
    {
        const fs::path file = path_ / PathOf(name);
        fs::create_directories(file.parent_path());
        // The temporary stream closes at the end of this statement, so the content is written out
        // before a test loads it and no open handle hinders the folder's removal.
        std::ofstream(file, std::ios::binary) << content;
        return Utf8(file);
    }

private:
    fs::path path_;
};

TEST(TrustWin32, ChecksWhatMinisignSignedOfBothKinds)
{
    const std::string container = Read(Fixture("firmware.orn"));
    const std::vector<PublicKey> trusted{Key("release")};
    EXPECT_EQ(KeyIdText(trusted[0].Id), ORN7_RELEASE_KEY_ID);
    for (const char* name : {"firmware.orn.minisig", "legacy.minisig"}) {
        const auto check = CheckSignatureFile(Fixture(name), Bytes(container), trusted);
        EXPECT_EQ(check.Status, SignatureStatus::Good) << name << ": " << check.Why;
        EXPECT_EQ(check.KeyId, ORN7_RELEASE_KEY_ID) << name;
        EXPECT_EQ(check.TrustedComment, ORN7_TRUSTED_COMMENT) << name;
        // Only firmware.orn.minisig signs a hash of the file; the legacy kind signs the content
        // itself.
        EXPECT_EQ(check.Prehashed, std::string(name) == "firmware.orn.minisig") << name;

        // One zero byte more must break the signature. The span carries the string's size, so the
        // zero counts as content.
        const auto changed = CheckSignatureFile(Fixture(name), Bytes(container + '\0'), trusted);
        EXPECT_EQ(changed.Status, SignatureStatus::Bad) << name;
        EXPECT_NE(changed.Why.find("it was changed after signing"), std::string::npos) << name << ": " << changed.Why;
        // The comment is handed out only with a good signature.
        EXPECT_EQ(changed.TrustedComment, "") << name;
    }
    // An unknown key gives the same Bad status as changed content; KeyTrusted and Why tell the two
    // apart.
    const auto other = CheckSignatureFile(Fixture("other.minisig"), Bytes(container), trusted);
    EXPECT_EQ(other.Status, SignatureStatus::Bad);
    EXPECT_FALSE(other.KeyTrusted);
    EXPECT_EQ(other.Why, "signed with key " ORN7_OTHER_KEY_ID ", which is not trusted here");
}

TEST(TrustWin32, TheFoldersAreTheMachinesAndTheUsers)
{
    // The machine's folder comes before the user's, and an unset variable adds no folder.
    const struct {
        std::optional<std::string> ProgramData;
        std::optional<std::string> AppData;
        std::vector<std::string> Folders;
    } cases[] = {
        {"C:\\ProgramData", "C:\\Users\\tech\\AppData\\Roaming",
         {"C:\\ProgramData\\orn7\\trusted-keys", "C:\\Users\\tech\\AppData\\Roaming\\orn7\\trusted-keys"}},
        {"C:\\ProgramData", std::nullopt, {"C:\\ProgramData\\orn7\\trusted-keys"}},
        {std::nullopt, "D:\\Użytkownicy\\Łucja", {"D:\\Użytkownicy\\Łucja\\orn7\\trusted-keys"}},
    };
    for (const auto& c : cases) {
        // Named objects, so that both values hold until the iteration ends; the next case then
        // starts from the original environment.
        const Variable programData(L"PROGRAMDATA", c.ProgramData);
        const Variable appData(L"APPDATA", c.AppData);
        EXPECT_EQ(SiteKeyFolders(), c.Folders) << c.ProgramData.value_or("(unset)") << ", " << c.AppData.value_or("(unset)");
    }
}

TEST(TrustWin32, ReadsTheKeysInstalledUnderAppDataAndProgramData)
{
    const Folder machine;
    const Folder user;
    // A user folder with Polish letters, as a Windows account may have.
    const std::string appData = user.Path("Użytkownik Łódź");
    machine.Write("orn7\\trusted-keys\\other.pub", Read(Fixture("other.pub")));
    // The upper-case extension must count as .pub too.
    user.Write("Użytkownik Łódź\\orn7\\trusted-keys\\release.PUB", Read(Fixture("release.pub")));
    // Not a .pub: no key of the site's, though it holds one.
    user.Write("Użytkownik Łódź\\orn7\\trusted-keys\\other.pub.txt", Read(Fixture("other.pub")));
    user.Write("Użytkownik Łódź\\orn7\\trusted-keys\\desktop.ini", "[.ShellClassInfo]\r\n");

    const std::string container = Read(Fixture("firmware.orn"));
    const std::string containerPath = Fixture("firmware.orn");
    {
        const Variable programData(L"PROGRAMDATA", std::nullopt);
        const Variable appDataVariable(L"APPDATA", appData);
        TrustedKeys keys;
        const auto failed = LoadSiteTrustedKeys({}, keys);
        ASSERT_FALSE(failed) << *failed;
        // Exactly one key shows that other.pub.txt was passed over. ASSERT, because the next line
        // reads the first element.
        ASSERT_EQ(keys.Keys().size(), 1U);
        EXPECT_EQ(KeyIdText(keys.Keys()[0].Id), ORN7_RELEASE_KEY_ID);
        // Files that are not keys, such as desktop.ini, are not reported as problems either.
        EXPECT_TRUE(keys.Problems().empty());

        // No signature path is given, so the one beside the container is used; nullopt means
        // accepted.
        EXPECT_EQ(AcceptContainer(containerPath, Bytes(container), "", keys), std::nullopt);
        EXPECT_EQ(AcceptContainer(containerPath, Bytes(container), Fixture("other.minisig"), keys),
                  containerPath + " is signed with key " ORN7_OTHER_KEY_ID ", which is not trusted here");
    }
    {
        const Variable programData(L"PROGRAMDATA", machine.Path());
        const Variable appDataVariable(L"APPDATA", appData);
        TrustedKeys keys;
        ASSERT_FALSE(LoadSiteTrustedKeys({}, keys));
        ASSERT_EQ(keys.Keys().size(), 2U);
        // Machine keys come first. With this key loaded, the signature refused in the block above
        // is accepted.
        EXPECT_EQ(KeyIdText(keys.Keys()[0].Id), ORN7_OTHER_KEY_ID);
        EXPECT_EQ(AcceptContainer(containerPath, Bytes(container), Fixture("other.minisig"), keys), std::nullopt);
    }
    {
        // --trust with a file that is not there names it.
        const Variable programData(L"PROGRAMDATA", std::nullopt);
        const Variable appDataVariable(L"APPDATA", std::nullopt);
        TrustedKeys keys;
        const std::string missing = user.Path("missing.pub");
        const auto failed = LoadSiteTrustedKeys({missing}, keys);
        ASSERT_TRUE(failed);
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // message begins with the path.
        EXPECT_EQ(failed->rfind(missing, 0), 0U) << *failed;
    }
}

}  // namespace
}  // namespace orn7::trust
