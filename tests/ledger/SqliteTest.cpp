// What is the SQLite ledger's own: the file shared in WAL mode, a file held by another
// program, a file that cannot be a ledger.
#include "LedgerFixture.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>

namespace orn7::test {
namespace {

using namespace ledger;
using namespace std::chrono_literals;

Failure<LedgerFailure> OpenFile(const std::string& address, std::unique_ptr<Ledger>& ledger, Options options = {})
{
    Location where;
    if (auto failed = Locate(address, where))
        return failed;
    return Ledger::Open(where, options, ledger);
}

TEST(SqliteLedgerTest, TheFileIsSharedInWalModeAndHeldOnlyBriefly)
{
    const std::string path = SqliteStore().Fresh();
    std::unique_ptr<Ledger> ledger;
    ASSERT_FALSE(OpenFile("sqlite:" + path, ledger));
    EXPECT_EQ(SqliteStore().Sql(path, "PRAGMA journal_mode"), "wal");
    LotSpec spec{"held", 1, ImageSum, {}, {}, {}, {}};
    Lot lot;
    ASSERT_FALSE(ledger->CreateLot(spec, lot));
    StationRun run;
    ASSERT_FALSE(ledger->BeginRun("held", ImageSum, "s", run));

    // Another program holds the write lock longer than the ledger waits: busy, which is a
    // ledger away for a while, not a refusal.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    Options impatient;
    impatient.BusyWait = 1ms;
    std::unique_ptr<Ledger> waiting;
    ASSERT_FALSE(OpenFile(path, waiting, impatient));
    Claim claim;
    const auto failed = waiting->ClaimPlace(run, "P", 1, 1, claim);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->Kind, Problem::Unreachable) << failed->Text;
    // Readers are not held up by the writer.
    Lot found;
    EXPECT_FALSE(waiting->FindLot("held", found));
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_FALSE(waiting->ClaimPlace(run, "P", 1, 1, claim));
}

TEST(SqliteLedgerTest, AFileThatCannotBeALedgerIsRefused)
{
    const std::filesystem::path folder = std::filesystem::path(SqliteStore().Fresh()).parent_path();
    const auto text = [](const std::filesystem::path& path) {
        const auto name = path.u8string();
        return std::string(name.begin(), name.end());
    };
    const auto garbage = folder / "garbage.sqlite";
    std::ofstream(garbage) << std::string(4096, 'x');
    std::filesystem::create_directories(folder / "a-folder");
    for (const auto& path : {folder / "no" / "such" / "folder" / "ledger.sqlite", folder / "a-folder", garbage}) {
        std::unique_ptr<Ledger> ledger;
        const auto failed = OpenFile(text(path), ledger);
        ASSERT_TRUE(failed) << path;
        EXPECT_EQ(failed->Kind, Problem::Refused) << failed->Text;
        EXPECT_NE(failed->Text.find(text(path)), std::string::npos) << failed->Text;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "no"));
}

}  // namespace
}  // namespace orn7::test
