// Reading a whole input file with the system's reason on failure.
#pragma once

#include "base/Failure.h"

#include <cstddef>
#include <optional>
#include <string>

namespace orn7 {

// Reads the file at path into content. Nothing on success; otherwise the reason in plain
// words (the system's own where it gives one). A file longer than limit is refused rather
// than read on: a device such as /dev/zero never ends.
[[nodiscard]] Failure<> ReadWholeFile(const std::string& path, std::size_t limit, std::string& content);

}  // namespace orn7
