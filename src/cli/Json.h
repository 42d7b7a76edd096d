// The little JSON the commands write for scripts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orn7::cli {

// A JSON string, quotes included. What a command prints may hold bytes, not text (a
// container's header, a port's name): valid UTF-8 passes as it is, and any other byte
// stands for the character of the same code (\u00XX).
std::string JsonString(std::string_view text);

// A time as ISO 8601 in UTC ("2026-12-16T14:03:05Z"), from seconds since 1970; with
// millis (0 to 999), to the millisecond ("...05.123Z").
std::string IsoUtc(std::int64_t seconds, int millis = -1);
// The time now, to the millisecond.
std::string IsoUtcNow();

}  // namespace orn7::cli
