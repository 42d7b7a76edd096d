// What the ledger's cases share: a fresh ledger on the case's database, and short ways to
// make a lot, a station run and a unit's record.
#pragma once

#include "Stores.h"
#include "ledger/Ledger.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace orn7::test {

// Two valid-looking sums, 64 hex digits each, that differ: lots here are made for the first, so
// the second stands for other firmware.
inline const std::string ImageSum(64, 'a');
inline const std::string OtherImageSum(64, 'b');

// Lets an assertion stream the ledger's own text without first checking that there is a failure to
// read.
inline std::string Said(const Failure<ledger::LedgerFailure>& failure)
{
    return failure ? failure->Text : std::string("no failure");
}

// A unit's record as a station would settle it.
inline ledger::UnitRecord Record(const ledger::Claim& claim, const std::string& outcome,
                                 const std::string& failure = {})
{
    ledger::UnitRecord record;
    record.Port = claim.Port;
    record.Outcome = outcome;
    // Zero goes with "programmed" alone; any other outcome gets 1.
    record.ExitCode = outcome == "programmed" ? 0 : 1;
    record.Failure = failure;
    // Copied from the claim, so an exported unit can be matched to the order of its claim.
    record.Sequence = claim.Sequence;
    record.ContainerVersion = "1.05";
    record.ImageSha256 = ImageSum;
    // Agrees with Start and End below: 12:00:00.000 to 12:01:31.250 is 91.25 seconds, a value a
    // double holds exactly.
    record.Seconds = 91.25;
    record.Frames = 530;
    record.Resends = 2;
    record.VersionBefore = "1.04";
    record.Start = "2026-12-16T12:00:00.000Z";
    record.End = "2026-12-16T12:01:31.250Z";
    record.Operator = "Ann";
    record.Host = "bench-7";
    record.SignedBy = "A1B2C3D4E5F60718";
    return record;
}

// Each case runs once for each database given as its parameter.
class LedgerCase : public ::testing::TestWithParam<Backing> {
protected:
    void SetUp() override
    {
        Db = &GetParam().Get();
        Address = Db->Fresh();
        // A fatal failure in SetUp keeps the case's body from running, so the cases may use Main
        // without checking it.
        ASSERT_FALSE(Address.empty());
        Main = Open();
        ASSERT_TRUE(Main);
    }

    // Another connection to the same ledger: another station, another machine.
    std::unique_ptr<ledger::Ledger> Open(const ledger::Options& options = {})
    {
        ledger::Location where;
        std::unique_ptr<ledger::Ledger> opened;
        // The else-if chain opens the ledger only when the address could be read, since where is
        // not filled otherwise.
        if (const auto failed = ledger::Locate(Address, where))
            ADD_FAILURE() << failed->Text;
        else if (const auto refused = ledger::Ledger::Open(where, options, opened))
            ADD_FAILURE() << refused->Text;
        return opened;
    }

    // Without a ledger given, the work goes through Main; the same holds for Begin and StatusOf.
    ledger::Lot MakeLot(const std::string& name, std::uint64_t count, ledger::Ledger* on = nullptr)
    {
        ledger::LotSpec spec;
        spec.Name = name;
        spec.Count = count;
        spec.ImageSha256 = ImageSum;
        ledger::Lot lot;
        const auto failed = (on ? on : Main.get())->CreateLot(spec, lot);
        EXPECT_FALSE(failed) << Said(failed);
        return lot;
    }

    // Uses the sum MakeLot gives, so the run is not refused for its firmware.
    ledger::StationRun Begin(const std::string& lot, const std::string& station = "station-1",
                             ledger::Ledger* on = nullptr)
    {
        ledger::StationRun run;
        const auto failed = (on ? on : Main.get())->BeginRun(lot, ImageSum, station, run);
        EXPECT_FALSE(failed) << Said(failed);
        return run;
    }

    // Returns the state the ledger kept, which can differ from the one asked for: a programmed
    // unit with no place left comes back as Excess.
    ledger::UnitState Settle(ledger::Ledger& on, const ledger::Claim& claim, ledger::UnitState state,
                             const std::string& failure = {})
    {
        // Starts as Claimed, which is no end for a unit, so it cannot pass for a settlement.
        ledger::UnitState stored = ledger::UnitState::Claimed;
        const auto failed = on.Settle(claim, state, Record(claim, ledger::StateName(state), failure), stored);
        EXPECT_FALSE(failed) << Said(failed);
        return stored;
    }

    ledger::LotStatus StatusOf(const std::string& lot, ledger::Ledger* on = nullptr)
    {
        ledger::LotStatus status;
        const auto failed = (on ? on : Main.get())->Status(lot, status);
        EXPECT_FALSE(failed) << Said(failed);
        return status;
    }

    Store* Db = nullptr;
    // Kept so that Open can make further connections to the same database during the case.
    std::string Address;
    std::unique_ptr<ledger::Ledger> Main;
};

// GoogleTest puts this at the end of each case's name, so the names must differ and hold only
// letters, digits and underscores.
inline std::string BackingName(const ::testing::TestParamInfo<Backing>& info)
{
    return info.param.Name;
}

}  // namespace orn7::test
