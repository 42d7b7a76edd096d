// The reports of orn7 flash and orn7 station: one JSON object per device and line, for a
// line's database and for jq.
#pragma once

#include "base/Failure.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orn7::runs {

// Whether text is one JSON object (RFC 8259), blanks around it allowed.
bool IsJsonObject(std::string_view text);

// Whether flash's report, which replaces the file whole, may go to path: it names nothing
// yet, or a file that is empty or already a report (every line a JSON object). Anything else
// is someone's file that a mistyped --report must not replace (as root, /etc/passwd).
// Nothing when it may; otherwise why not.
[[nodiscard]] Failure<> CheckReportToReplace(const std::string& path);

// How many station runs a report's lines come from: the distinct "station_run" ids in text
// (lines of an orn7 before there were ids have none).
std::uint64_t StationRunsIn(std::string_view text);

}  // namespace orn7::runs
