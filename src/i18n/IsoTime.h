// Times as the reports, the ledger and the commands write them: ISO 8601 in UTC.
#pragma once

#include <cstdint>
#include <string>

namespace orn7::i18n {

// Seconds since 1970 as "2026-12-16T14:03:05Z"; with millis (0 to 999), to the millisecond
// ("...05.123Z"). Times before 1970 too.
std::string IsoUtc(std::int64_t seconds, int millis = -1);
// Milliseconds since 1970, to the millisecond.
std::string IsoUtcMillis(std::int64_t milliseconds);
// The time now, to the millisecond.
std::string IsoUtcNow();

}  // namespace orn7::i18n
