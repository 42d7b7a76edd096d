// Many stations, each with several ports, racing for the last places of one lot: never more
// programmed than the lot, at no moment more places held than it has.
#include "LedgerFixture.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace orn7::test {
namespace {

using namespace ledger;

class RaceTest : public LedgerCase {};

TEST_P(RaceTest, RacingStationsNeverOvershootTheLot)
{
    constexpr int Stations = 4;
    constexpr int Ports = 3;
    constexpr std::uint64_t Count = 30;
    MakeLot("race", Count);

    std::vector<std::unique_ptr<Ledger>> ledgers;
    std::vector<StationRun> runs;
    for (int s = 0; s < Stations; ++s) {
        ledgers.push_back(Open());
        ASSERT_TRUE(ledgers.back());
        runs.push_back(Begin("race", "station-" + std::to_string(s), ledgers.back().get()));
    }
    // Each settlement is an event: a port whose places were all held waits for one, as the
    // status below does.
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t events = 0;
    int working = Stations * Ports;
    bool broken = false;
    const auto happened = [&](bool failed, bool done) {
        {
            std::lock_guard hold(lock);
            ++events;
            broken = broken || failed;
            working -= done ? 1 : 0;
        }
        changed.notify_all();
    };
    std::atomic<std::uint64_t> programmed{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < Stations; ++s)
        for (int p = 0; p < Ports; ++p)
            threads.emplace_back([&, s, p] {
                Ledger& ledger = *ledgers[static_cast<std::size_t>(s)];
                const StationRun& run = runs[static_cast<std::size_t>(s)];
                const std::string port = "port-" + std::to_string(p);
                for (std::uint64_t unit = 1;;) {
                    std::uint64_t seen = 0;
                    {
                        std::lock_guard hold(lock);
                        seen = events;
                    }
                    Claim claim;
                    if (const auto failed = ledger.ClaimPlace(run, port, unit, unit * Ports + p, claim)) {
                        if (failed->Kind == Problem::LotFull)
                            break;
                        if (failed->Kind != Problem::PlacesHeld) {
                            ADD_FAILURE() << failed->Text;
                            happened(true, true);
                            return;
                        }
                        std::unique_lock hold(lock);
                        changed.wait(hold, [&] { return events != seen || broken; });
                        if (broken)
                            break;
                        continue;
                    }
                    // Every fourth unit of a port fails and gives its place back.
                    const UnitState state = unit % 4 == 0 ? UnitState::Failed : UnitState::Programmed;
                    UnitState stored{};
                    const auto failed = ledger.Settle(claim, state, Record(claim, StateName(state)), stored);
                    if (failed) {
                        ADD_FAILURE() << failed->Text;
                        happened(true, true);
                        return;
                    }
                    if (stored == UnitState::Programmed)
                        ++programmed;
                    happened(false, false);
                    ++unit;
                }
                happened(false, true);
            });
    // The lot as a status sees it after each settlement, on a connection of its own.
    auto watching = Open();
    std::uint64_t looks = 0;
    for (std::uint64_t seen = 0;;) {
        {
            std::unique_lock hold(lock);
            changed.wait(hold, [&] { return events != seen || working == 0 || broken; });
            if (broken || (working == 0 && looks > 0))
                break;
            seen = events;
        }
        LotStatus status;
        if (const auto failed = watching->Status("race", status)) {
            ADD_FAILURE() << failed->Text;
            happened(true, false);
            break;
        }
        EXPECT_LE(status.Total.Programmed + status.Total.InProgress, Count);
        EXPECT_EQ(status.Total.Excess, 0u);
        ++looks;
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(programmed, Count);
    const LotStatus status = StatusOf("race");
    EXPECT_EQ(status.Total.Programmed, Count);
    EXPECT_EQ(status.Total.InProgress, 0u);
    EXPECT_EQ(status.Total.Excess, 0u);
    EXPECT_EQ(status.Left, 0u);
    EXPECT_GT(looks, 0u);
}

INSTANTIATE_TEST_SUITE_P(On, RaceTest, ::testing::ValuesIn(Backings()), BackingName);

}  // namespace
}  // namespace orn7::test
