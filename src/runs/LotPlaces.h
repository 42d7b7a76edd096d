// The places of a lot that several stations share, kept in its ledger: a unit's place is a
// claim committed there before the first byte goes to the unit, settled with the unit's record
// when its run ends. The station run's lease is renewed while it lasts, so that a station that
// is killed gives its places back once the lease lapses.
//
// A ledger that cannot be reached starts no unit (Take answers Away, asked again later); the
// settlements of the runs under way meanwhile are kept in memory and written, in order, once
// it is back, before the station ends.
#pragma once

#include "ledger/Ledger.h"
#include "runs/Places.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace orn7::runs {

// The exit status of a command that the ledger cannot serve, by what went wrong.
ExitCode ExitOf(ledger::Problem problem);

class LotPlaces final : public Places {
public:
    struct Timing {
        std::chrono::milliseconds Renew = ledger::LeaseRenewal;
        // How often settlements that wait for the ledger are tried again, and the lot's fill
        // looked at (other stations fill it too).
        std::chrono::milliseconds Look{2000};
    };

    LotPlaces(ledger::Ledger& ledger, ledger::StationRun run, Timing timing);
    explicit LotPlaces(ledger::Ledger& ledger, ledger::StationRun run) : LotPlaces(ledger, std::move(run), Timing{}) {}
    ~LotPlaces() override;
    LotPlaces(const LotPlaces&) = delete;
    LotPlaces& operator=(const LotPlaces&) = delete;

    Answer Take(const PlaceFor& unit, Place& place, std::string& why) override;
    [[nodiscard]] Failure<> Settle(const Place& place, const UnitRecord& record) override;
    void GiveBack(const Place& place) override;
    bool Full() const override { return LotFull.load(); }

    // The station is over: every settlement written (the ledger waited for while it is away,
    // told to waiting once, until giveUp says to stop), then the run ended in the ledger.
    // Nothing, or why not (how many settlements are not written).
    [[nodiscard]] Failure<> Finish(const std::function<bool()>& giveUp,
                                   const std::function<void(const std::string&)>& waiting);

private:
    // A settlement or a release that the ledger has not taken yet.
    struct Pending {
        ledger::Claim Claim;
        std::optional<ledger::UnitState> State;  // none: the claim is released
        ledger::UnitRecord Record;
    };

    // Tries the waiting settlements in order; false at the first the ledger cannot take now
    // (its reason in why). One that it refuses is dropped, its reason in refused.
    bool WritePending(std::string& why);
    void LookAtFill();
    void Keep();  // the thread: renews the lease, writes what waits, looks at the fill

    ledger::Ledger& Ledger;
    const ledger::StationRun Run;
    const Timing Every;
    std::atomic<bool> LotFull{false};

    std::mutex Lock;
    std::condition_variable Wake;
    bool Stopping = false;
    std::map<std::uint64_t, ledger::Claim> Claims;  // by the places' id: the claims under way
    std::uint64_t LastId = 0;
    std::deque<Pending> Waiting;
    std::mutex Writing;  // one writer of Waiting's entries at a time, in order
    std::jthread Keeper;
};

}  // namespace orn7::runs
