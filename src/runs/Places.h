// Where a station's units take their places from: a count of its own (--count), or a lot that
// several stations share (LotPlaces.h). A place is taken before the first byte goes to a unit
// and settled when its run ends: a programmed unit keeps it, any other gives it back.
#pragma once

#include "base/Failure.h"
#include "runs/UnitRecord.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace orn7::runs {

// Which unit a place is for: its number station-wide and on its port.
struct PlaceFor {
    std::size_t Row = 0;  // the port's place in the list of ports
    std::string Port;
    std::uint64_t PortUnit = 0;
    std::uint64_t Sequence = 0;
};

struct Place {
    PlaceFor For;
    std::uint64_t Id = 0;  // the places' own
};

class Places {
public:
    enum class Answer {
        Taken,
        NoneFree,  // every place left is held by a run under way, which may give its place back
        Full,      // every place is programmed: no unit is taken any more
        Away,      // the places cannot be reached now (a ledger that is down): asked again later
        Refused,   // the places refuse this station any more (a ledger that answers with an error)
    };

    virtual ~Places() = default;
    // A place for the unit; with Away and Refused, why in why.
    virtual Answer Take(const PlaceFor& unit, Place& place, std::string& why) = 0;
    // The unit's run is over, record as it goes to the report. Nothing when the places keep it
    // (or will, once they can be reached again); otherwise why not, in one line.
    [[nodiscard]] virtual Failure<> Settle(const Place& place, const UnitRecord& record) = 0;
    // Nothing reached the unit: its place goes back as if it had never been taken.
    virtual void GiveBack(const Place& place) = 0;
    virtual bool Full() const = 0;
};

// The station's own count: at most count programmed units, never more however the runs of
// its ports interleave; 0 is no end.
class CountedPlaces final : public Places {
public:
    explicit CountedPlaces(std::uint64_t count) : Count(count) {}

    Answer Take(const PlaceFor& unit, Place& place, std::string&) override
    {
        std::lock_guard lock(Lock);
        if (Count > 0 && Programmed >= Count)
            return Answer::Full;
        if (Count > 0 && Programmed + Held >= Count)
            return Answer::NoneFree;
        ++Held;
        place = {unit, 0};
        return Answer::Taken;
    }
    Failure<> Settle(const Place&, const UnitRecord& record) override
    {
        std::lock_guard lock(Lock);
        --Held;
        if (record.Programmed())
            ++Programmed;
        return std::nullopt;
    }
    void GiveBack(const Place&) override
    {
        std::lock_guard lock(Lock);
        --Held;
    }
    bool Full() const override
    {
        std::lock_guard lock(Lock);
        return Count > 0 && Programmed >= Count;
    }

private:
    const std::uint64_t Count;
    mutable std::mutex Lock;
    std::uint64_t Programmed = 0;
    std::uint64_t Held = 0;
};

}  // namespace orn7::runs
