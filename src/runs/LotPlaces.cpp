#include "runs/LotPlaces.h"

#include "i18n/Messages.h"

namespace orn7::runs {

using i18n::Format;
using i18n::Tr;

namespace {

ledger::UnitState StateOf(const UnitRecord& record)
{
    switch (RowOf(record.Kind).Counted) {
    case Tally::Programmed:
        return ledger::UnitState::Programmed;
    case Tally::Failed:
        return ledger::UnitState::Failed;
    case Tally::Declined:
        return ledger::UnitState::Declined;
    case Tally::Interrupted:
        return ledger::UnitState::Interrupted;
    }
    return ledger::UnitState::Failed;  // not reached: every tally has its state
}

ledger::UnitRecord LedgerRecord(const UnitRecord& r)
{
    return {.Port = r.Port,
            .Outcome = r.OutcomeCode(),
            .ExitCode = Code(r.Exit()),
            .VersionBefore = r.VersionBefore,
            .ContainerVersion = r.ContainerVersion,
            .Seconds = r.Seconds,
            .Failure = r.Failure,
            .Frames = r.Frames,
            .Resends = r.Resends,
            .VersionAfter = r.VersionAfter,
            .ContainerSha256 = r.ContainerSha256,
            .ImageSha256 = r.ImageSha256,
            .Sequence = r.Sequence,
            .Start = r.Start,
            .End = r.End,
            .AdapterVendor = r.Adapter.Vendor,
            .AdapterProduct = r.Adapter.Product,
            .AdapterSerial = r.Adapter.Serial,
            .AdapterDescription = r.Adapter.Description,
            .Operator = r.Operator,
            .Host = r.Host,
            .SignedBy = r.SignedBy};
}

}  // namespace

ExitCode ExitOf(ledger::Problem problem)
{
    switch (problem) {
    case ledger::Problem::Invalid:
        return ExitCode::Usage;
    case ledger::Problem::OtherFirmware:
        return ExitCode::Container;
    case ledger::Problem::LotExists:
        return ExitCode::LotExists;
    case ledger::Problem::NoSuchLot:
        return ExitCode::NoSuchLot;
    case ledger::Problem::Unreachable:
    case ledger::Problem::Refused:
    case ledger::Problem::SchemaTooNew:
    case ledger::Problem::LotFull:
    case ledger::Problem::PlacesHeld:
    case ledger::Problem::Conflict:
        break;
    }
    return ExitCode::Ledger;
}

LotPlaces::LotPlaces(ledger::Ledger& ledger, ledger::StationRun run, Timing timing)
    : Ledger(ledger), Run(std::move(run)), Every(timing), Keeper([this] { Keep(); })
{
}

LotPlaces::~LotPlaces()
{
    {
        std::lock_guard lock(Lock);
        Stopping = true;
    }
    Wake.notify_all();
}

Places::Answer LotPlaces::Take(const PlaceFor& unit, Place& place, std::string& why)
{
    ledger::Claim claim;
    if (const auto failed = Ledger.ClaimPlace(Run, unit.Port, unit.PortUnit, unit.Sequence, claim)) {
        why = failed->Text;
        switch (failed->Kind) {
        case ledger::Problem::LotFull:
            LotFull = true;
            return Answer::Full;
        case ledger::Problem::PlacesHeld:
            return Answer::NoneFree;
        case ledger::Problem::Unreachable:
            return Answer::Away;
        default:
            return Answer::Refused;
        }
    }
    std::lock_guard lock(Lock);
    place = {unit, ++LastId};
    Claims.emplace(place.Id, claim);
    return Answer::Taken;
}

Failure<> LotPlaces::Settle(const Place& place, const UnitRecord& record)
{
    ledger::Claim claim;
    {
        std::lock_guard lock(Lock);
        const auto held = Claims.find(place.Id);
        if (held == Claims.end())
            return Tr("the unit's place in the lot is not this station's");
        claim = held->second;
        Claims.erase(held);
    }
    const ledger::UnitState state = StateOf(record);
    const ledger::UnitRecord kept = LedgerRecord(record);
    ledger::UnitState stored = state;
    std::lock_guard writing(Writing);
    if (const auto failed = Ledger.Settle(claim, state, kept, stored)) {
        if (failed->Kind != ledger::Problem::Unreachable)
            return failed->Text;
        // Kept until the ledger is back; the record is in the report meanwhile, if there is one.
        {
            std::lock_guard lock(Lock);
            Waiting.push_back({claim, state, kept});
        }
        Wake.notify_all();
        return std::nullopt;
    }
    if (state == ledger::UnitState::Programmed)
        LookAtFill();
    return std::nullopt;
}

void LotPlaces::GiveBack(const Place& place)
{
    std::optional<ledger::Claim> claim;
    {
        std::lock_guard lock(Lock);
        if (const auto held = Claims.find(place.Id); held != Claims.end()) {
            claim = held->second;
            Claims.erase(held);
        }
    }
    if (!claim)
        return;
    std::lock_guard writing(Writing);
    if (const auto failed = Ledger.Release(*claim); failed && failed->Kind == ledger::Problem::Unreachable) {
        {
            std::lock_guard lock(Lock);
            Waiting.push_back({*claim, std::nullopt, {}});
        }
        Wake.notify_all();
    }
}

bool LotPlaces::WritePending(std::string& why)
{
    std::lock_guard writing(Writing);
    for (;;) {
        Pending next;
        {
            std::lock_guard lock(Lock);
            if (Waiting.empty())
                return true;
            next = Waiting.front();
        }
        ledger::UnitState stored{};
        const auto failed = next.State ? Ledger.Settle(next.Claim, *next.State, next.Record, stored)
                                       : Ledger.Release(next.Claim);
        if (failed && failed->Kind == ledger::Problem::Unreachable) {
            why = failed->Text;
            return false;
        }
        // Taken, or refused for good (settled otherwise meanwhile): either way not to be tried
        // again; the unit's record stays in the report.
        std::lock_guard lock(Lock);
        Waiting.pop_front();
    }
}

void LotPlaces::LookAtFill()
{
    ledger::LotFill fill;
    if (!Ledger.Fill(Run, fill) && fill.Full())
        LotFull = true;
}

void LotPlaces::Keep()
{
    auto renewAt = std::chrono::steady_clock::now() + Every.Renew;
    std::unique_lock lock(Lock);
    while (!Stopping) {
        Wake.wait_for(lock, Every.Look, [this] { return Stopping; });
        if (Stopping)
            return;
        lock.unlock();
        if (std::chrono::steady_clock::now() >= renewAt) {
            // Claiming and settling renew it too; a ledger away now is asked again at the next look.
            if (!Ledger.Renew(Run))
                renewAt = std::chrono::steady_clock::now() + Every.Renew;
        }
        std::string why;
        if (WritePending(why))
            LookAtFill();
        lock.lock();
    }
}

Failure<> LotPlaces::Finish(const std::function<bool()>& giveUp,
                            const std::function<void(const std::string&)>& waiting)
{
    std::string told;
    const auto away = [&](const std::string& why) {
        if (why != told)
            waiting(why);
        told = why;
        std::unique_lock lock(Lock);
        Wake.wait_for(lock, Every.Look, [this] { return Stopping; });
    };
    for (;;) {
        std::string why;
        if (WritePending(why))
            break;
        if (giveUp()) {
            std::lock_guard lock(Lock);
            return Format(Tr("%zu units' records are not in the ledger %s, which cannot be reached: %s"),
                          Waiting.size(), Ledger.Where().Shown.c_str(), why.c_str());
        }
        away(why);
    }
    for (;;) {
        const auto failed = Ledger.EndRun(Run);
        if (!failed)
            return std::nullopt;
        if (failed->Kind != ledger::Problem::Unreachable || giveUp())
            return failed->Text;
        away(failed->Text);
    }
}

}  // namespace orn7::runs
