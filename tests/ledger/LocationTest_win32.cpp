// Where the ledger is when none is named, on Windows: the user's local application data.
#include "ledger/Ledger.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

namespace orn7::test {
namespace {

using namespace ledger;

TEST(DefaultLedgerTest, ItIsInTheLocalAppDataFolderWhichIsMadeOnFirstUse)
{
    const auto root = std::filesystem::temp_directory_path() / ("orn7-default-" + std::to_string(GetCurrentProcessId()));
    const std::wstring folder = (root / "Local").wstring();
    ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", folder.c_str()));
    SetEnvironmentVariableW(L"ORN7_LEDGER", nullptr);
    Location where;
    ASSERT_FALSE(Locate("", where));
    EXPECT_TRUE(where.Default);
    EXPECT_EQ(std::filesystem::path(where.Target), root / "Local" / "orn7" / "ledger.sqlite");
    std::unique_ptr<Ledger> opened;
    const auto failed = Ledger::Open(where, {}, opened);
    ASSERT_FALSE(failed) << failed->Text;
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "Local" / "orn7" / "ledger.sqlite"));
    opened.reset();
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace orn7::test
