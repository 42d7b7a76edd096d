// Output files of the commands (orn7 pack -o, orn7 simulate --out).
#pragma once

#include "base/Failure.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orn7::cli {

// Whether path may take an output: it does not exist yet (in a folder that does), or it is
// a regular file, or a symbolic link to one (the file is written, the link stays), and it
// is none of inputs (the same file under any name: hard and symbolic links count). Nothing
// when it may; otherwise why not.
[[nodiscard]] Failure<> CheckOutput(const std::string& path, const std::vector<std::string>& inputs = {});

// Whether a and b both exist and are one file (under any names: hard and symbolic links
// count).
bool SameFile(const std::string& a, const std::string& b);

// Writes bytes to path (through a symbolic link to the file it names) by a temporary file
// in the same folder, renamed over the file once it is complete: a script never finds half
// a file there, and a failed write leaves the old file as it was. Checks path as
// CheckOutput does first. Nothing on success, otherwise the reason.
[[nodiscard]] Failure<> WriteWhole(const std::string& path, std::span<const std::uint8_t> bytes);

// Adds line and a line break to the end of path (made when missing), and returns once it
// is on the disk: a power cut afterwards loses nothing of it, and nothing before it is ever
// rewritten. A file whose last line was cut short (a crash in the middle of a write) gets
// the new line on a line of its own. Nothing on success, otherwise the reason.
[[nodiscard]] Failure<> AppendLine(const std::string& path, const std::string& line);

}  // namespace orn7::cli
