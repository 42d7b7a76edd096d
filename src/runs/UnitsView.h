// What runs on several ports at once show: one row per port, each told what its unit's run is
// at. The several-ports batch and the station tell their views through this; the command line
// draws it as rows on a terminal or as plain lines, a test records it.
#pragma once

#include "runs/UnitRun.h"

#include <cstddef>
#include <string>

namespace orn7::runs {

class UnitsView {
public:
    virtual ~UnitsView() = default;
    // row: the port's place in the list of ports. Calls come from the ports' threads, one
    // row's calls in order.
    virtual void Stage(std::size_t row, RunStage stage) = 0;
    virtual void Clearing(std::size_t row, double seconds) = 0;
    virtual void Records(std::size_t row, const Progress& progress) = 0;
    // The version question, and how the --yes policy answered it (nobody is asked on behalf
    // of one unit among several).
    virtual void Answered(std::size_t row, const std::string& question, bool yes) = 0;
    // The unit's run is over: its record, as it goes to the report.
    virtual void Ended(std::size_t row, const UnitRecord& record) = 0;
    // What went wrong beside the row's run (a port event's handler that failed), in words;
    // it may come from the port's event thread.
    virtual void Problem(std::size_t row, const std::string& text) = 0;
};

}  // namespace orn7::runs
