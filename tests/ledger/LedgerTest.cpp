// The ledger's rules on each database: places, settlements, lapsed leases, its layout's
// versions, names as data.
#include "LedgerFixture.h"

#include <algorithm>
#include <cctype>
#include <tuple>

namespace orn7::test {
namespace {

using namespace ledger;
using namespace std::chrono_literals;

class LedgerTest : public LedgerCase {};

// Claims a place that the case expects to get; a refusal fails the case but still returns an empty
// claim, so the case runs on. The port unit counts units on one port, while the sequence counts
// them over the whole run.
Claim Take(Ledger& ledger, const StationRun& run, const std::string& port, std::uint64_t portUnit,
           std::uint64_t sequence)
{
    Claim claim;
    const auto failed = ledger.ClaimPlace(run, port, portUnit, sequence, claim);
    EXPECT_FALSE(failed) << Said(failed);
    return claim;
}

// Turns an expected failure into its kind, ready to compare. If the call succeeded after all, the
// expectation has already failed the case, and the Refused returned only avoids reading a failure
// that is not there.
Problem Refusal(const Failure<LedgerFailure>& failed)
{
    EXPECT_TRUE(failed);
    return failed ? failed->Kind : Problem::Refused;
}

// Takes a lot of 3 through each way a unit can end and checks the counts by lot and by port, then
// fills the lot and reads all its units back.
TEST_P(LedgerTest, ProgrammedTakesAPlaceAndEveryOtherEndGivesItBack)
{
    MakeLot("L-1", 3);
    const StationRun run = Begin("L-1");
    const Claim first = Take(*Main, run, "/dev/ttyUSB0", 1, 1);
    EXPECT_EQ(Settle(*Main, first, UnitState::Programmed), UnitState::Programmed);
    const Claim second = Take(*Main, run, "/dev/ttyUSB1", 1, 2);
    Settle(*Main, second, UnitState::Failed, "record 12 not acknowledged");
    Settle(*Main, Take(*Main, run, "/dev/ttyUSB0", 2, 3), UnitState::Declined);
    Settle(*Main, Take(*Main, run, "/dev/ttyUSB0", 3, 4), UnitState::Interrupted);
    // Left unsettled on purpose, so that the status below has a unit in progress to count.
    const Claim held = Take(*Main, run, "/dev/ttyUSB1", 2, 5);

    LotStatus status = StatusOf("L-1");
    EXPECT_EQ(status.Lot.Spec.Count, 3u);
    EXPECT_EQ(status.Total.Programmed, 1u);
    EXPECT_EQ(status.Total.Failed, 1u);
    EXPECT_EQ(status.Total.Declined, 1u);
    EXPECT_EQ(status.Total.Interrupted, 1u);
    EXPECT_EQ(status.Total.InProgress, 1u);
    // 3 places less 1 programmed and 1 in progress leaves 1; the failed, declined and interrupted
    // units hold none.
    EXPECT_EQ(status.Left, 1u);
    ASSERT_EQ(status.Stations.size(), 1u);
    EXPECT_EQ(status.Stations[0].Name, "station-1");
    // Ports come in the order of their names. The first had units 1 to 3 (programmed, declined,
    // interrupted), the second units 1 and 2 (failed, in progress).
    ASSERT_EQ(status.Ports.size(), 2u);
    EXPECT_EQ(status.Ports[0].Name, "/dev/ttyUSB0");
    EXPECT_EQ(status.Ports[0].Units.Programmed, 1u);
    EXPECT_EQ(status.Ports[0].Units.Declined, 1u);
    EXPECT_EQ(status.Ports[1].Units.Failed, 1u);
    EXPECT_EQ(status.Ports[1].Units.InProgress, 1u);
    // Both times must be there before the next line reads through them.
    ASSERT_TRUE(status.Total.First && status.Total.Last);
    EXPECT_LE(*status.Total.First, *status.Total.Last);

    // This and the next unit bring the programmed count from 1 to 3, the whole lot, so the claim
    // after them finds it full and not merely held.
    Settle(*Main, held, UnitState::Programmed);
    Settle(*Main, Take(*Main, run, "/dev/ttyUSB0", 4, 6), UnitState::Programmed);
    Claim none;
    EXPECT_EQ(Refusal(Main->ClaimPlace(run, "/dev/ttyUSB1", 3, 7, none)), Problem::LotFull);
    EXPECT_EQ(StatusOf("L-1").Left, 0u);

    // Every unit in the order of its claims, with its record and where it belongs.
    std::vector<StoredUnit> units;
    // A Failure is true when something went wrong, so ASSERT_FALSE here means the call succeeded.
    ASSERT_FALSE(Main->Export("L-1", units));
    ASSERT_EQ(units.size(), 6u);
    // Six claims were granted, with sequences 1 to 6; the refused seventh left no unit behind.
    for (std::size_t i = 0; i < units.size(); ++i)
        EXPECT_EQ(units[i].Record.Sequence, i + 1);
    EXPECT_EQ(units[1].State, UnitState::Failed);
    EXPECT_EQ(units[1].Record.Failure, "record 12 not acknowledged");
    EXPECT_EQ(units[1].Record.Port, "/dev/ttyUSB1");
    EXPECT_EQ(units[1].PortUnit, 1u);
    // The fifth claim of the run is only the second on its port: the two counts are kept apart.
    EXPECT_EQ(units[4].PortUnit, 2u);
    EXPECT_EQ(units[0].StationRun, run.Id);
    EXPECT_EQ(units[0].Station, "station-1");
    EXPECT_EQ(units[0].Record.Frames, 530u);
    EXPECT_DOUBLE_EQ(units[0].Record.Seconds, 91.25);
    EXPECT_EQ(units[0].Record.VersionBefore, std::optional<std::string>("1.04"));
    // Record leaves this field unset, and it must come back as absent, not as an empty string.
    EXPECT_EQ(units[0].Record.VersionAfter, std::nullopt);
    EXPECT_EQ(units[0].Record.Operator, "Ann");
    EXPECT_EQ(units[0].Record.SignedBy, std::optional<std::string>("A1B2C3D4E5F60718"));
    // An exported row needs one field for each column, or the values would stand under the wrong
    // headings.
    EXPECT_EQ(ExportFields(units[0]).size(), ExportColumns().size());
}

// A station that lost an answer must be able to ask again. Repeating a claim or a settlement
// changes nothing, while a different answer for a settled unit is refused and the first one
// stands.
TEST_P(LedgerTest, SayingItAgainIsHarmlessAndSayingOtherwiseIsRefused)
{
    MakeLot("again", 2);
    const StationRun run = Begin("again");
    const Claim claim = Take(*Main, run, "COM3", 1, 1);
    // The answer to a claim was lost: the same port unit asked again is the same claim.
    EXPECT_EQ(Take(*Main, run, "COM3", 1, 1).Id, claim.Id);
    // One unit in progress, not two: the repeated claim took no second place.
    EXPECT_EQ(StatusOf("again").Total.InProgress, 1u);

    EXPECT_EQ(Settle(*Main, claim, UnitState::Programmed), UnitState::Programmed);
    EXPECT_EQ(Settle(*Main, claim, UnitState::Programmed), UnitState::Programmed);
    UnitState stored{};
    EXPECT_EQ(Refusal(Main->Settle(claim, UnitState::Failed, Record(claim, "failed"), stored)), Problem::Conflict);
    // Claimed is where a unit starts, not an end, so it is refused as Invalid whatever the unit's
    // state, and not as a Conflict.
    EXPECT_EQ(Refusal(Main->Settle(claim, UnitState::Claimed, Record(claim, "claimed"), stored)), Problem::Invalid);
    Claim again;
    // Once the unit is settled, its port unit is used up for this run; another claim needs the
    // next number.
    EXPECT_EQ(Refusal(Main->ClaimPlace(run, "COM3", 1, 1, again)), Problem::Conflict);

    // The refused calls left their mark nowhere: one unit programmed and one of the two places
    // still free.
    const LotStatus status = StatusOf("again");
    EXPECT_EQ(status.Total.Programmed, 1u);
    EXPECT_EQ(status.Total.Failed, 0u);
    EXPECT_EQ(status.Left, 1u);
}

// Tells apart two reasons for having no place. PlacesHeld can pass, since a unit under way may
// still fail and give its place back; LotFull means the programmed units have used up the count.
TEST_P(LedgerTest, PlacesHeldByRunsUnderWayAreNotAFullLot)
{
    MakeLot("one", 1);
    auto other = Open();
    const StationRun a = Begin("one", "a");
    const StationRun b = Begin("one", "b", other.get());
    const Claim held = Take(*Main, a, "p", 1, 1);
    Claim none;
    EXPECT_EQ(Refusal(other->ClaimPlace(b, "p", 1, 1, none)), Problem::PlacesHeld);
    Settle(*Main, held, UnitState::Failed);
    // The same port and port unit as the first run's claim, without a clash: they are counted
    // within each run.
    const Claim taken = Take(*other, b, "p", 1, 1);
    Settle(*other, taken, UnitState::Programmed);
    EXPECT_EQ(Refusal(Main->ClaimPlace(a, "p", 2, 2, none)), Problem::LotFull);
}

// Goes through the refusals one by one, since callers tell them apart by Kind, and checks at the
// end that none of them changed what is stored.
TEST_P(LedgerTest, WhatCannotBeDoneIsSaidByItsKind)
{
    MakeLot("L", 2);
    // Same name, but another count and sum: the existing lot must win and keep its count of 2, as
    // the last line of the case checks.
    LotSpec spec;
    spec.Name = "L";
    spec.Count = 5;
    spec.ImageSha256 = OtherImageSum;
    Lot lot;
    EXPECT_EQ(Refusal(Main->CreateLot(spec, lot)), Problem::LotExists);
    LotStatus status;
    EXPECT_EQ(Refusal(Main->Status("nothing", status)), Problem::NoSuchLot);
    std::vector<StoredUnit> units;
    EXPECT_EQ(Refusal(Main->Export("nothing", units)), Problem::NoSuchLot);
    EXPECT_EQ(Refusal(Main->FindLot("nothing", lot)), Problem::NoSuchLot);
    StationRun run;
    EXPECT_EQ(Refusal(Main->BeginRun("nothing", ImageSum, "s", run)), Problem::NoSuchLot);
    const auto other = Main->BeginRun("L", OtherImageSum, "s", run);
    EXPECT_EQ(Refusal(other), Problem::OtherFirmware);
    // The text must name the sum the lot was made for, so that whoever reads it can see which
    // firmware is expected.
    EXPECT_NE(Said(other).find(ImageSum), std::string::npos) << Said(other);
    // The same sum in capitals is the same firmware.
    std::string upper = ImageSum;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    EXPECT_FALSE(Main->BeginRun("L", upper, "s", run));

    struct Bad {
        const char* What;
        LotSpec Spec;
    };
    // Each row breaks one rule and keeps the other fields valid, so a refusal can only come from
    // the field under test. The largest 64-bit count does not fit the signed BIGINT column, and
    // the last sum has the right length but is not hexadecimal.
    const Bad bad[] = {
        {"no name", {"", 1, ImageSum, {}, {}, {}, {}}},
        {"a line break", {"a\nb", 1, ImageSum, {}, {}, {}, {}}},
        {"too long", {std::string(201, 'n'), 1, ImageSum, {}, {}, {}, {}}},
        {"no units", {"zero", 0, ImageSum, {}, {}, {}, {}}},
        {"more than can be counted", {"huge", ~std::uint64_t{0}, ImageSum, {}, {}, {}, {}}},
        {"not a sum", {"sum", 1, "abc", {}, {}, {}, {}}},
        {"not a container sum", {"sum", 1, ImageSum, std::string(64, 'g'), {}, {}, {}}},
    };
    // The row's label is printed on failure, since the loop would not otherwise show which row it
    // was.
    for (const auto& [what, given] : bad)
        EXPECT_EQ(Refusal(Main->CreateLot(given, lot)), Problem::Invalid) << what;
    EXPECT_EQ(Refusal(Main->BeginRun("L", ImageSum, "", run)), Problem::Invalid);

    std::vector<LotSummary> lots;
    ASSERT_FALSE(Main->ListLots(lots));
    // Still only the lot made at the start: a refused lot is not stored in part.
    ASSERT_EQ(lots.size(), 1u);
    EXPECT_EQ(lots[0].Lot.Spec.Count, 2u);
}

// A station killed in the middle of its units (kill -9, a power cut) leaves claims that no
// one settles: once their lease has lapsed, the next station to claim or the next status
// settles them as interrupted and the places go back.
TEST_P(LedgerTest, ALapsedLeaseIsSettledAsInterruptedByAnotherRun)
{
    MakeLot("crash", 2);
    Options shortLease;
    // Short enough that the shifted clock below passes it; the case never has to wait.
    shortLease.Lease = 60s;
    auto killed = Open(shortLease);
    const StationRun dead = Begin("crash", "line-1", killed.get());
    const Claim first = Take(*killed, dead, "/dev/ttyUSB0", 1, 1);
    const Claim second = Take(*killed, dead, "/dev/ttyUSB1", 1, 2);
    // Closing the connection does not end the run or settle its claims, which is what a killed
    // station leaves behind.
    killed.reset();  // nothing settled, nothing ended

    const StationRun now = Begin("crash", "line-2");
    Claim none;
    // Main's clock is not shifted, so the dead run's lease still holds and both places stay taken.
    EXPECT_EQ(Refusal(Main->ClaimPlace(now, "/dev/ttyS0", 1, 1, none)), Problem::PlacesHeld);

    // A minute and a bit later, on another machine.
    Options later;
    // One second past the 60 s lease, for this connection only; the others keep the present time.
    later.ClockShift = 61s;
    auto next = Open(later);
    const StationRun after = Begin("crash", "line-3", next.get());
    // Claiming first settles the two lapsed claims as interrupted, which frees both places: this
    // claim takes one and the next takes the other.
    const Claim mine = Take(*next, after, "/dev/ttyS0", 1, 1);
    const Claim also = Take(*next, after, "/dev/ttyS1", 1, 2);

    std::vector<StoredUnit> units;
    ASSERT_FALSE(next->Export("crash", units));
    // The two lapsed units stay as records next to the two new claims; only their places were
    // given back.
    ASSERT_EQ(units.size(), 4u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(units[i].State, UnitState::Interrupted);
        // No station sent a record for these units, so the ledger wrote the outcome and the reason
        // itself.
        EXPECT_EQ(units[i].Record.Outcome, "interrupted");
        EXPECT_EQ(units[i].Record.Failure, "the station stopped during the run: the unit may be half-programmed");
        EXPECT_TRUE(units[i].SettledAt);
    }

    // The killed station's machine comes back and settles what it had finished: the
    // lot's places are all held by line-3, so that unit is counted apart, never over.
    auto back = Open();
    // An interrupted unit may still be settled by its own claim. With 2 of 2 places held by line-3
    // it is stored as Excess, and saying it again gives the same answer.
    EXPECT_EQ(Settle(*back, first, UnitState::Programmed), UnitState::Excess);
    EXPECT_EQ(Settle(*back, first, UnitState::Programmed), UnitState::Excess);
    Settle(*next, mine, UnitState::Failed);
    // Now a place is free: the other late unit takes it.
    EXPECT_EQ(Settle(*back, second, UnitState::Programmed), UnitState::Programmed);
    // One programmed and one still held make 2 of 2, but only one is programmed, so this is
    // PlacesHeld and not LotFull.
    EXPECT_EQ(Refusal(next->ClaimPlace(after, "/dev/ttyS0", 2, 3, none)), Problem::PlacesHeld);
    Settle(*next, also, UnitState::Programmed);

    const LotStatus status = StatusOf("crash", next.get());
    // Programmed are the late second unit and line-3's second; the late first is the excess and
    // line-3's first the failure. The interrupted marks are gone, replaced by the late records.
    EXPECT_EQ(status.Total.Programmed, 2u);
    EXPECT_EQ(status.Total.Excess, 1u);
    EXPECT_EQ(status.Total.Failed, 1u);
    EXPECT_EQ(status.Left, 0u);
}

// Looking at a lot also settles its lapsed claims, and renewing keeps a run's claims out of that.
// Two runs start with 60 s leases, one renews at 50 s, and the status is read at 100 s.
TEST_P(LedgerTest, StatusSettlesLapsedClaimsAndARenewedLeaseHolds)
{
    MakeLot("status", 4);
    Options shortLease;
    shortLease.Lease = 60s;
    auto running = Open(shortLease);
    const StationRun alive = Begin("status", "alive", running.get());
    Take(*running, alive, "A", 1, 1);
    auto killed = Open(shortLease);
    const StationRun dead = Begin("status", "dead", killed.get());
    Take(*killed, dead, "B", 1, 1);

    // 50 s on, the live station renews its lease; the dead one cannot.
    Options fifty;
    fifty.Lease = 60s;
    fifty.ClockShift = 50s;
    auto renewing = Open(fifty);
    // The renewal comes through another connection than the one that began the run: the run is
    // known by what Begin returned, not by its connection. The lease now lasts until 110 s.
    ASSERT_FALSE(renewing->Renew(alive));

    // Read at the unshifted time, when both leases hold, so nothing is settled yet.
    EXPECT_EQ(StatusOf("status").Total.InProgress, 2u);
    Options later;
    later.ClockShift = 100s;
    auto looking = Open(later);
    const LotStatus status = StatusOf("status", looking.get());
    // At 100 s the dead run's lease (60 s) has lapsed and the renewed one (110 s) has not, so one
    // claim is settled.
    EXPECT_EQ(status.SettledNow, 1u);
    EXPECT_EQ(status.Total.Interrupted, 1u);
    EXPECT_EQ(status.Total.InProgress, 1u);
    // Only the live claim holds a place: 4 less 1.
    EXPECT_EQ(status.Left, 3u);
    ASSERT_EQ(status.Stations.size(), 2u);
    EXPECT_EQ(status.Stations[0].Name, "alive");
    EXPECT_EQ(status.Stations[0].Units.InProgress, 1u);
    EXPECT_EQ(status.Stations[1].Units.Interrupted, 1u);
    // SettledNow counts what this very call settled, so a second look finds nothing to do.
    EXPECT_EQ(StatusOf("status", looking.get()).SettledNow, 0u);
}

// The lot of 6 that became 8: a station killed after 2 units and started again, here or on
// another machine, continues the lot instead of starting it over.
TEST_P(LedgerTest, AStationStartedAgainContinuesTheLot)
{
    MakeLot("six", 6);
    std::uint64_t programmed = 0;
    {
        auto first = Open();
        const StationRun run = Begin("six", "bench", first.get());
        // Two units are programmed here, and programmed goes on counting in the second run below.
        for (std::uint64_t unit = 1; unit <= 2; ++unit, ++programmed)
            Settle(*first, Take(*first, run, "P", unit, unit), UnitState::Programmed);
        Take(*first, run, "P", 3, 3);  // killed while programming the third
    }
    Options later;
    // The first run used the default lease, so one second more is enough for its open claim to
    // lapse.
    later.ClockShift = DefaultLease + 1s;
    auto again = Open(later);
    // The same station name, yet a new run: its port units start at 1 again without meeting the
    // old ones.
    const StationRun run = Begin("six", "bench", again.get());
    // Only a refusal ends the loop. After 2 units from before and 4 from here the lot has its 6,
    // and the fifth claim must be refused as LotFull.
    for (std::uint64_t unit = 1;; ++unit) {
        Claim claim;
        const auto failed = again->ClaimPlace(run, "P", unit, unit, claim);
        if (failed) {
            EXPECT_EQ(failed->Kind, Problem::LotFull) << failed->Text;
            break;
        }
        Settle(*again, claim, UnitState::Programmed);
        ++programmed;
        // Stops the case at a seventh unit; a ledger that kept granting places would otherwise
        // loop for ever.
        ASSERT_LE(programmed, 6u);
    }
    EXPECT_EQ(programmed, 6u);
    ASSERT_FALSE(again->EndRun(run));
    const LotStatus status = StatusOf("six", again.get());
    EXPECT_EQ(status.Total.Programmed, 6u);
    // The third unit of the first run: it is recorded, but its place went to another unit.
    EXPECT_EQ(status.Total.Interrupted, 1u);
    EXPECT_GT(status.Total.UnitsAnHour, 0);
}

// Ending a run settles its open claims at once, without waiting for the lease, and closes it to
// new claims and renewals. A late settlement of a claim it already had is still accepted.
TEST_P(LedgerTest, AnEndedRunsLeftoversAreInterruptedAndItTakesNoMore)
{
    MakeLot("end", 3);
    const StationRun run = Begin("end");
    const Claim left = Take(*Main, run, "P", 1, 1);
    ASSERT_FALSE(Main->EndRun(run));
    LotStatus status = StatusOf("end");
    EXPECT_EQ(status.Total.Interrupted, 1u);
    // All 3 places are free again, as the interrupted unit holds none.
    EXPECT_EQ(status.Left, 3u);
    Claim none;
    EXPECT_EQ(Refusal(Main->ClaimPlace(run, "P", 2, 2, none)), Problem::Conflict);
    EXPECT_EQ(Refusal(Main->Renew(run)), Problem::Conflict);
    // The run's own record, late, still replaces the ledger's guess.
    EXPECT_EQ(Settle(*Main, left, UnitState::Failed, "no device"), UnitState::Failed);
    status = StatusOf("end");
    EXPECT_EQ(status.Total.Failed, 1u);
    EXPECT_EQ(status.Total.Interrupted, 0u);
}

// A claim whose unit was never reached (another program took the port first) goes as if it had
// never been made; the lot's fill counts what is programmed and what is under way.
TEST_P(LedgerTest, AClaimNothingReachedIsReleasedAndTheFillSaysWhatIsLeft)
{
    MakeLot("fill", 2);
    const StationRun run = Begin("fill");
    // Reads the fill afresh at each call and returns count, programmed, claimed and full as one
    // tuple to compare. It uses EXPECT because GoogleTest's ASSERT macros cannot stand in a
    // function that returns a value.
    const auto fill = [&] {
        LotFill now;
        EXPECT_FALSE(Main->Fill(run, now));
        return std::tuple(now.Count, now.Programmed, now.Claimed, now.Full());
    };
    EXPECT_EQ(fill(), std::tuple(2u, 0u, 0u, false));
    const Claim untouched = Take(*Main, run, "A", 1, 1);
    const Claim second = Take(*Main, run, "B", 1, 2);
    // Both places are held, but Full stays false: it waits for programmed units.
    EXPECT_EQ(fill(), std::tuple(2u, 0u, 2u, false));
    ASSERT_FALSE(Main->Release(untouched));
    // The claim is gone after the first release, so a second one is a Conflict; unlike settling,
    // releasing cannot be repeated.
    EXPECT_EQ(Refusal(Main->Release(untouched)), Problem::Conflict);
    Settle(*Main, second, UnitState::Programmed);
    EXPECT_EQ(Refusal(Main->Release(second)), Problem::Conflict);  // settled: it stays
    EXPECT_EQ(fill(), std::tuple(2u, 1u, 0u, false));
    // The same port unit claims afresh, and the lot fills.
    Settle(*Main, Take(*Main, run, "A", 1, 1), UnitState::Programmed);
    EXPECT_EQ(fill(), std::tuple(2u, 2u, 0u, true));
    std::vector<StoredUnit> units;
    ASSERT_FALSE(Main->Export("fill", units));
    // Three claims were granted but two units are exported: the released one left no record, where
    // an interrupted one would have.
    EXPECT_EQ(units.size(), 2u);
}

// What version 1 of the layout made, as an orn7 of that time left it: no key id on a lot.
std::string VersionOneLayout(const std::string& key)
{
    // Written out in full and not taken from the ledger's code, so later changes to the layout
    // leave this starting point as it is. The key's definition is passed in because the databases
    // declare a self-numbering key differently. The last statement adds a lot whose data must
    // outlive the upgrade.
    return "CREATE TABLE orn7_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL);"
           "CREATE TABLE orn7_lots (id " + key + ", name TEXT NOT NULL UNIQUE, unit_count BIGINT NOT NULL CHECK"
           " (unit_count > 0), image_sha256 TEXT NOT NULL, container_sha256 TEXT, container_version TEXT,"
           " created_at BIGINT NOT NULL, created_by TEXT);"
           "CREATE TABLE orn7_station_runs (id TEXT PRIMARY KEY, lot_id BIGINT NOT NULL REFERENCES orn7_lots (id),"
           " station TEXT NOT NULL, started_at BIGINT NOT NULL, lease_until BIGINT NOT NULL, ended_at BIGINT);"
           "CREATE INDEX orn7_station_runs_lot ON orn7_station_runs (lot_id, lease_until);"
           "CREATE TABLE orn7_units (id " + key + ", lot_id BIGINT NOT NULL REFERENCES orn7_lots (id),"
           " station_run TEXT NOT NULL REFERENCES orn7_station_runs (id), station TEXT NOT NULL, port TEXT NOT NULL,"
           " port_unit BIGINT NOT NULL, sequence BIGINT NOT NULL, state TEXT NOT NULL CHECK (state IN ('claimed',"
           " 'programmed', 'failed', 'declined', 'interrupted', 'excess')), settled_by TEXT, claimed_at BIGINT NOT"
           " NULL, settled_at BIGINT, outcome TEXT, exit_code INTEGER, version_before TEXT, container_version TEXT,"
           " seconds DOUBLE PRECISION, failure TEXT, frames BIGINT, resends BIGINT, version_after TEXT,"
           " container_sha256 TEXT, image_sha256 TEXT, unit_start TEXT, unit_end TEXT, adapter_vendor TEXT,"
           " adapter_product TEXT, adapter_serial TEXT, adapter_description TEXT, operator TEXT, host TEXT,"
           " UNIQUE (station_run, port, port_unit));"
           "CREATE INDEX orn7_units_lot_state ON orn7_units (lot_id, state);"
           "INSERT INTO orn7_meta (name, value) VALUES ('schema_version', '1');"
           "INSERT INTO orn7_lots (name, unit_count, image_sha256, created_at) VALUES ('old lot', 4, '" + ImageSum +
           "', 1765886400000);";
}

// Does not build on LedgerCase, whose SetUp opens a ledger straight away: these cases must prepare
// or change the tables around the opening.
class SchemaTest : public ::testing::TestWithParam<Backing> {
protected:
    std::unique_ptr<Ledger> OpenAt(const std::string& address, Failure<LedgerFailure>& failed)
    {
        Location where;
        EXPECT_FALSE(Locate(address, where));
        std::unique_ptr<Ledger> ledger;
        // Hands the failure to the caller without judging it, since some cases expect one. Each
        // call overwrites the last result, so one variable serves several openings.
        failed = Ledger::Open(where, {}, ledger);
        return ledger;
    }
};

// Lays down version 1 by hand, then opens it: opening alone must bring the layout up to date, keep
// the old lot and make room for what the old layout could not hold.
TEST_P(SchemaTest, ANewerProgramBringsAnOlderLedgerUpToDate)
{
    Store& db = GetParam().Get();
    const std::string address = db.Fresh();
    const bool sqlite = std::string(GetParam().Name) == "sqlite";
    // Must come before the ledger is opened, or opening would find an empty database and not an
    // old one.
    db.Sql(address, VersionOneLayout(sqlite ? "INTEGER PRIMARY KEY" : "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"));

    Failure<LedgerFailure> failed;
    auto ledger = OpenAt(address, failed);
    ASSERT_FALSE(failed) << Said(failed);
    EXPECT_EQ(db.Sql(address, "SELECT value FROM orn7_meta WHERE name = 'schema_version'"),
              std::to_string(Ledger::SchemaVersion()));
    Lot old;
    ASSERT_FALSE(ledger->FindLot("old lot", old));
    EXPECT_EQ(old.Spec.Count, 4u);
    // The old layout had no such column, so the old lot must read as having no key id.
    EXPECT_EQ(old.Spec.KeyId, std::nullopt);
    // Goes through the column the upgrade added: the value must come back unchanged from the
    // lookup below.
    LotSpec spec{"signed", 2, ImageSum, {}, "1.05", std::string("RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3"), "Ann"};
    Lot made;
    ASSERT_FALSE(ledger->CreateLot(spec, made));
    Lot found;
    ASSERT_FALSE(ledger->FindLot("signed", found));
    EXPECT_EQ(found.Spec.KeyId, spec.KeyId);
    // Opened again: nothing more to do.
    ledger.reset();
    // Guards against upgrade steps that run twice, which would fail on a column that is already
    // there.
    ledger = OpenAt(address, failed);
    EXPECT_FALSE(failed) << Said(failed);
}

// A layout this program does not know must be refused before anything is written, as the stored
// version read back afterwards shows.
TEST_P(SchemaTest, AnOlderProgramRefusesANewerLedgerAndLeavesItAlone)
{
    Store& db = GetParam().Get();
    const std::string address = db.Fresh();
    Failure<LedgerFailure> failed;
    // Opened only to create the current layout, then closed before its version is changed
    // underneath.
    OpenAt(address, failed).reset();
    ASSERT_FALSE(failed) << Said(failed);
    const std::string newer = std::to_string(Ledger::SchemaVersion() + 1);
    db.Sql(address, "UPDATE orn7_meta SET value = '" + newer + "' WHERE name = 'schema_version'");

    // A refused opening also leaves the caller without a ledger.
    EXPECT_FALSE(OpenAt(address, failed));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->Kind, Problem::SchemaTooNew);
    EXPECT_NE(failed->Text.find("newer orn7"), std::string::npos) << failed->Text;
    EXPECT_NE(failed->Text.find("version " + newer), std::string::npos) << failed->Text;
    EXPECT_EQ(db.Sql(address, "SELECT value FROM orn7_meta WHERE name = 'schema_version'"), newer);

    // A version that is not a number is neither older nor newer, so it is refused under the
    // general kind and not as too new.
    db.Sql(address, "UPDATE orn7_meta SET value = 'two' WHERE name = 'schema_version'");
    EXPECT_FALSE(OpenAt(address, failed));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->Kind, Problem::Refused);
}

// Names, the operator and the port are data: whatever they hold is kept as it is, and
// runs no SQL.
TEST_P(LedgerTest, NamesThatLookLikeSqlAreKeptAsData)
{
    // Quotes, statement ends, comment marks, parameter marks, format codes and letters outside
    // ASCII: each would break or change if it were pasted into a statement or converted on the
    // way.
    const std::string names[] = {
        "x'); DROP TABLE orn7_lots; --",
        "Robert\"; DELETE FROM orn7_units WHERE '1'='1",
        "$1 ?1 :a @a %s%n",
        "lot' OR '1'='1",
        "Łódź żółć 東京",
    };
    for (const auto& name : names) {
        // The name serves as lot, station, port, operator and failure text, so it passes through
        // the statements for creating, beginning, claiming and settling.
        MakeLot(name, 1);
        const StationRun run = Begin(name, name);
        Claim claim;
        ASSERT_FALSE(Main->ClaimPlace(run, name, 1, 1, claim)) << name;
        UnitRecord record = Record(claim, "programmed");
        record.Operator = name;
        record.Failure = name;
        UnitState stored{};
        ASSERT_FALSE(Main->Settle(claim, UnitState::Programmed, record, stored)) << name;
    }
    std::vector<LotSummary> lots;
    ASSERT_FALSE(Main->ListLots(lots));
    // All the lots must still be there, in the order they were made; a name that ran as SQL could
    // have dropped or emptied the tables.
    ASSERT_EQ(lots.size(), std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(lots[i].Lot.Spec.Name, names[i]);
        EXPECT_EQ(lots[i].Units.Programmed, 1u);
        std::vector<StoredUnit> units;
        ASSERT_FALSE(Main->Export(names[i], units));
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(units[0].Station, names[i]);
        EXPECT_EQ(units[0].Record.Port, names[i]);
        EXPECT_EQ(units[0].Record.Operator, names[i]);
    }
    LotStatus status;
    // Differs from a stored name in its last character only, and must be looked up whole and found
    // missing.
    EXPECT_EQ(Main->Status("lot' OR '1'='2", status)->Kind, Problem::NoSuchLot);
}

// A TEST_P suite has no cases to run until it is given its parameters; here each one becomes a
// case for each database that Backings returns.
INSTANTIATE_TEST_SUITE_P(On, LedgerTest, ::testing::ValuesIn(Backings()), BackingName);
INSTANTIATE_TEST_SUITE_P(On, SchemaTest, ::testing::ValuesIn(Backings()), BackingName);

}  // namespace
}  // namespace orn7::test
