// Output files of the commands.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orn7::cli {

// Writes bytes to path through a temporary file in the same directory, renamed over path
// once it is complete, so that a script never finds half a file there. Nothing on
// success, otherwise the reason.
std::optional<std::string> WriteWhole(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace orn7::cli
