/*
 * Turns counts of seconds or milliseconds since 1970 into ISO 8601 text in UTC by integer
 * arithmetic alone. IsoUtcNow reads the clock and hands milliseconds to IsoUtcMillis, which splits
 * them and leaves the date to IsoUtc.
 */
#include "i18n/IsoTime.h"

#include <chrono>
#include <cstdio>

namespace orn7::i18n {

std::string IsoUtc(std::int64_t seconds, int millis)
{
    std::int64_t days = seconds / 86400;
    std::int64_t secs = seconds % 86400;
    // Division truncates towards zero, so a negative remainder borrows a day: -1 becomes day -1,
    // second 86399, which prints as 1969-12-31T23:59:59Z.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm), with no call to
    // the C library's gmtime, which is not the same on every system.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Years here run from March, so the leap day comes last: day 0 has doy 306 and mp 10, hence 1
    // January.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(secs / 3600),
                  static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
    std::string iso = text;
    if (millis >= 0) {
        std::snprintf(text, sizeof text, ".%03d", millis);
        iso += text;
    }
    return iso + "Z";
}

std::string IsoUtcMillis(std::int64_t milliseconds)
{
    std::int64_t seconds = milliseconds / 1000;
    std::int64_t millis = milliseconds % 1000;
    // -1 ms becomes second -1 and 999 ms; IsoUtc would leave out a negative fraction.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    return IsoUtc(seconds, static_cast<int>(millis));
}

std::string IsoUtcNow()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return IsoUtcMillis(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace orn7::i18n
