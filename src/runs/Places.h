// Where a station's units take their places from: a count of its own (--count), or a lot that
// several stations share. A place is taken before the first byte goes to a unit and settled
// when its run ends: a programmed unit keeps it, any other gives it back.
#pragma once

#include "runs/UnitRecord.h"

#include <cstdint>
#include <mutex>

namespace orn7::runs {

struct Place {
    std::uint64_t Id = 0;
};

class Places {
public:
    enum class Answer {
        Taken,
        NoneFree,  // every place left is held by a run under way, which may give its place back
        Full,      // every place is programmed: no unit is taken any more
    };

    virtual ~Places() = default;
    // A place for the next unit on row (the port's place in the list).
    virtual Answer Take(std::size_t row, Place& place) = 0;
    // The unit's run is over, record as it goes to the report.
    virtual void Settle(const Place& place, const UnitRecord& record) = 0;
    // Nothing reached the unit: its place goes back as if it had never been taken.
    virtual void GiveBack(const Place& place) = 0;
    virtual bool Full() const = 0;
};

// The station's own count: at most count programmed units, never more however the runs of
// its ports interleave; 0 is no end.
class CountedPlaces final : public Places {
public:
    explicit CountedPlaces(std::uint64_t count) : Count(count) {}

    Answer Take(std::size_t, Place&) override
    {
        std::lock_guard lock(Lock);
        if (Count == 0) {
            ++Held;
            return Answer::Taken;
        }
        if (Programmed >= Count)
            return Answer::Full;
        if (Programmed + Held >= Count)
            return Answer::NoneFree;
        ++Held;
        return Answer::Taken;
    }
    void Settle(const Place&, const UnitRecord& record) override
    {
        std::lock_guard lock(Lock);
        --Held;
        if (record.Programmed())
            ++Programmed;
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
