// How --ledger's value names a ledger, and what a message shows of it.
#include "ledger/Ledger.h"

#include <gtest/gtest.h>

namespace orn7::test {
namespace {

using namespace ledger;

TEST(LocationTest, AnAddressNamesTheDatabaseAndItsPlace)
{
    struct Case {
        const char* Given;
        Backend Kind;
        const char* Target;
        const char* Shown;
    };
    const Case cases[] = {
        {"/var/lib/orn7/ledger.sqlite", Backend::Sqlite, "/var/lib/orn7/ledger.sqlite", "/var/lib/orn7/ledger.sqlite"},
        {"ledger.sqlite", Backend::Sqlite, "ledger.sqlite", "ledger.sqlite"},
        {"sqlite:lots.db", Backend::Sqlite, "lots.db", "lots.db"},
        {"sqlite:///srv/lots.db", Backend::Sqlite, "/srv/lots.db", "/srv/lots.db"},
        {"C:\\orn7\\ledger.sqlite", Backend::Sqlite, "C:\\orn7\\ledger.sqlite", "C:\\orn7\\ledger.sqlite"},
        {"sqlite:C:/orn7/ledger.sqlite", Backend::Sqlite, "C:/orn7/ledger.sqlite", "C:/orn7/ledger.sqlite"},
        {"postgresql://line@db.factory/orn7", Backend::Postgres, "postgresql://line@db.factory/orn7",
         "postgresql://line@db.factory/orn7"},
        {"postgres://line:pa55@db:5433/orn7?sslmode=require", Backend::Postgres,
         "postgres://line:pa55@db:5433/orn7?sslmode=require", "postgres://line:***@db:5433/orn7?sslmode=require"},
    };
    for (const auto& c : cases) {
        Location where;
        ASSERT_FALSE(Locate(c.Given, where)) << c.Given;
        EXPECT_EQ(where.Kind, c.Kind) << c.Given;
        EXPECT_EQ(where.Target, c.Target);
        EXPECT_EQ(where.Shown, c.Shown);
        EXPECT_FALSE(where.Default);
    }
    for (const char* bad : {"mysql://db/orn7", "sqlite:", "http://db/x"}) {
        Location where;
        const auto failed = Locate(bad, where);
        ASSERT_TRUE(failed) << bad;
        EXPECT_EQ(failed->Kind, Problem::Invalid);
    }
}

TEST(LocationTest, APasswordIsNeverShown)
{
    const std::pair<const char*, const char*> cases[] = {
        {"postgresql://u:secret@h/db", "postgresql://u:***@h/db"},
        {"postgresql://:secret@h/db", "postgresql://:***@h/db"},
        {"postgresql://u:se%40cret@h:5432/db", "postgresql://u:***@h:5432/db"},
        {"postgresql://u@h/db?password=secret", "postgresql://u@h/db?password=***"},
        {"postgresql:///db?host=/run/pg&password=secret&sslmode=disable",
         "postgresql:///db?host=/run/pg&password=***&sslmode=disable"},
        {"postgresql://u@h:5432/db", "postgresql://u@h:5432/db"},
        {"postgresql://h/db?user=u", "postgresql://h/db?user=u"},
        {"/tmp/a:b@c.sqlite", "/tmp/a:b@c.sqlite"},
    };
    for (const auto& [given, shown] : cases)
        EXPECT_EQ(Redacted(given), shown);
    Location where;
    const auto failed = Locate("mysql://u:secret@h/db", where);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->Text.find("secret"), std::string::npos) << failed->Text;
}

}  // namespace
}  // namespace orn7::test
