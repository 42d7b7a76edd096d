// Where the ledger is when none is named, on Linux: the XDG data folder.
#include "ledger/Ledger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace orn7::test {
namespace {

using namespace ledger;

// Sets (or with nullopt unsets) a variable for the scope.
class Variable {
public:
    Variable(const char* name, std::optional<std::string> value)
        : Name(name)
    {
        if (const char* was = std::getenv(name))
            Was = was;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~Variable()
    {
        if (Was)
            setenv(Name, Was->c_str(), 1);
        else
            unsetenv(Name);
    }

private:
    const char* Name;
    std::optional<std::string> Was;
};

TEST(DefaultLedgerTest, TheUsersDataFolderHoldsIt)
{
    {
        Variable data("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(DefaultLedgerPath(), "/srv/data/orn7/ledger.sqlite");
    }
    Variable home("HOME", "/home/ann");
    for (std::optional<std::string> data : {std::optional<std::string>{}, std::optional<std::string>{""},
                                            std::optional<std::string>{"relative/data"}}) {
        Variable unset("XDG_DATA_HOME", data);
        EXPECT_EQ(DefaultLedgerPath(), "/home/ann/.local/share/orn7/ledger.sqlite");
    }
}

TEST(DefaultLedgerTest, TheEnvironmentNamesOneUnlessTheCommandDoes)
{
    Variable ledger("ORN7_LEDGER", "postgresql://line:pw@db/orn7");
    Location where;
    ASSERT_FALSE(Locate("", where));
    EXPECT_EQ(where.Kind, Backend::Postgres);
    EXPECT_EQ(where.Shown, "postgresql://line:***@db/orn7");
    ASSERT_FALSE(Locate("/tmp/given.sqlite", where));
    EXPECT_EQ(where.Target, "/tmp/given.sqlite");
}

TEST(DefaultLedgerTest, ItsFolderIsMadeOnFirstUse)
{
    const auto root = std::filesystem::temp_directory_path() / ("orn7-default-" + std::to_string(getpid()));
    Variable ledger("ORN7_LEDGER", std::nullopt);
    Variable data("XDG_DATA_HOME", (root / "deep" / "share").string());
    Location where;
    ASSERT_FALSE(Locate("", where));
    EXPECT_TRUE(where.Default);
    EXPECT_EQ(where.Target, (root / "deep" / "share" / "orn7" / "ledger.sqlite").string());
    std::unique_ptr<Ledger> opened;
    const auto failed = Ledger::Open(where, {}, opened);
    ASSERT_FALSE(failed) << failed->Text;
    EXPECT_TRUE(std::filesystem::is_regular_file(where.Target));
    struct stat folder {};
    ASSERT_EQ(stat((root / "deep" / "share" / "orn7").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    opened.reset();
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace orn7::test
