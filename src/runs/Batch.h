// Several devices at once (orn7 flash with several ports): one run per port, all at the same
// time, each on a thread of its own with its own driver (and so its own wizard, worker, port
// and UI loop). The version question is answered only by --yes: nobody can be asked on behalf
// of one device among several.
#pragma once

#include "runs/UnitsView.h"

#include <functional>
#include <string>
#include <vector>

namespace orn7::runs {

class BatchView : public UnitsView {
public:
    // A person says when the switches of every device that has come as far are set (devices:
    // how many); false stops every run there. Asked once every port has been opened or found
    // wanting, so that a missing or held port is told first.
    virtual bool SwitchesSet(std::size_t devices) = 0;
};

struct BatchOptions {
    bool Yes = false;          // answer Yes to the version question
    bool Interactive = false;  // a person says when the switches are set (BatchView::SwitchesSet)
    RunOptions Run;
    RecordContext Context;     // what each device's record shares
    std::function<bool()> Interrupted;  // looked at while the runs go: true interrupts them
};

// Programs the devices on ports at once; their records in the order of ports, numbered from 1.
std::vector<UnitRecord> RunBatch(const TFirmWare& container, const std::vector<std::string>& ports,
                                 const BatchOptions& options, BatchView& view);

}  // namespace orn7::runs
