// Loading the container a command names, with one plain reason when it cannot be used.
#pragma once

#include "firmware/Firmware.h"

#include <optional>
#include <string>

namespace orn7::cli {

struct ContainerProblem {
    bool Missing = false;  // there is no file of that name
    std::string Text;      // the reason, one line
};

// Loads the container in path into firmware, the built-in one when path is empty. Unlike the
// window's start-up it never falls back to the built-in container for a missing file, and
// it holds the header's zero field to "00" as the start-up does.
std::optional<ContainerProblem> LoadContainer(const std::string& path, TFirmWare& firmware);

}  // namespace orn7::cli
