// What the PostgreSQL ledger does when its server goes away and comes back, and how a server
// that answers "no" differs from one that is not there.
#include "LedgerFixture.h"
#include "PostgresCluster.h"

namespace orn7::test {
namespace {

using namespace ledger;

std::unique_ptr<Ledger> OpenAt(const std::string& address, Failure<LedgerFailure>& failed)
{
    Location where;
    std::unique_ptr<Ledger> ledger;
    failed = Locate(address, where);
    if (!failed)
        failed = Ledger::Open(where, {}, ledger);
    return ledger;
}

TEST(PostgresLedgerTest, AServerAwayIsUnreachableAndASettlementRepeatedLaterLandsOnce)
{
    PostgresCluster& cluster = SharedCluster();
    ASSERT_TRUE(cluster.Ready()) << cluster.Why();
    const auto store = MakePostgresStore(cluster.SocketUri());
    const std::string address = store->Fresh();
    Failure<LedgerFailure> failed;
    auto ledger = OpenAt(address, failed);
    ASSERT_TRUE(ledger) << Said(failed);
    LotSpec spec{"away", 3, ImageSum, {}, {}, {}, {}};
    Lot lot;
    ASSERT_FALSE(ledger->CreateLot(spec, lot));
    StationRun run;
    ASSERT_FALSE(ledger->BeginRun("away", ImageSum, "s", run));
    Claim done;
    Claim underWay;
    ASSERT_FALSE(ledger->ClaimPlace(run, "A", 1, 1, done));
    ASSERT_FALSE(ledger->ClaimPlace(run, "B", 1, 2, underWay));
    UnitState stored{};
    ASSERT_FALSE(ledger->Settle(done, UnitState::Programmed, Record(done, "programmed"), stored));

    ASSERT_TRUE(cluster.Stop());
    const UnitRecord record = Record(underWay, "programmed");
    failed = ledger->Settle(underWay, UnitState::Programmed, record, stored);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->Kind, Problem::Unreachable) << failed->Text;
    EXPECT_NE(failed->Text.find("cannot be reached"), std::string::npos) << failed->Text;
    Claim none;
    failed = ledger->ClaimPlace(run, "A", 2, 3, none);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->Kind, Problem::Unreachable) << failed->Text;
    LotStatus status;
    failed = ledger->Status("away", status);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->Kind, Problem::Unreachable) << failed->Text;
    EXPECT_FALSE(OpenAt(address, failed));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->Kind, Problem::Unreachable) << failed->Text;

    ASSERT_TRUE(cluster.Start()) << cluster.Why();
    failed = ledger->Settle(underWay, UnitState::Programmed, record, stored);
    ASSERT_FALSE(failed) << failed->Text;
    EXPECT_EQ(stored, UnitState::Programmed);
    // Its answer lost on the way, the settlement is said once more: harmless.
    ASSERT_FALSE(ledger->Settle(underWay, UnitState::Programmed, record, stored));
    std::vector<StoredUnit> units;
    ASSERT_FALSE(ledger->Export("away", units));
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[1].State, UnitState::Programmed);
    ASSERT_FALSE(ledger->Status("away", status));
    EXPECT_EQ(status.Total.Programmed, 2u);
    EXPECT_EQ(status.Left, 1u);
}

TEST(PostgresLedgerTest, AServerThatSaysNoRefusesAndNoPasswordIsShown)
{
    PostgresCluster& cluster = SharedCluster();
    ASSERT_TRUE(cluster.Ready()) << cluster.Why();
    const std::string socket = cluster.SocketUri();
    const std::string host = socket.substr(socket.find('@') + 1, socket.rfind('/') - socket.find('@') - 1);
    struct Case {
        std::string Address;
        Problem Kind;
    };
    const Case cases[] = {
        {cluster.SocketUri("no_such_database"), Problem::Refused},
        {"postgresql://no_such_role@" + host + "/postgres", Problem::Refused},
        {"postgresql://ghost:s3cret-w0rd@" + host + "/postgres", Problem::Refused},
        {"postgresql://ghost@" + host + "/postgres?password=s3cret-w0rd", Problem::Refused},
        {"postgresql://orn7:s3cret-w0rd@%2Fnonexistent%2Ffolder/postgres", Problem::Unreachable},
        {"postgres://orn7:s3cret-w0rd@127.0.0.1:1/postgres", Problem::Unreachable},
    };
    for (const auto& [address, kind] : cases) {
        Failure<LedgerFailure> failed;
        EXPECT_FALSE(OpenAt(address, failed)) << address;
        ASSERT_TRUE(failed) << address;
        EXPECT_EQ(failed->Kind, kind) << failed->Text;
        EXPECT_EQ(failed->Text.find("s3cret"), std::string::npos) << failed->Text;
    }
}

}  // namespace
}  // namespace orn7::test
