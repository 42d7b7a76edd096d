/*
 * Turns byte strings and times into the text that JSON output needs. JsonString walks its input
 * and asks Utf8Length at each byte above ASCII whether a whole valid character starts there, so
 * its result is valid UTF-8 whatever the input holds. IsoUtcNow reads the clock and leaves the
 * formatting to IsoUtc.
 */
#include "cli/Json.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace orn7::cli {
namespace {

// Length of the valid UTF-8 sequence at the start of text, or 0.
std::size_t Utf8Length(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Reads the first byte unchecked, so text must not be empty.
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t min = 0;
    // C0 and C1 could only begin overlong forms, and F5 upward would pass 10FFFF, so neither is
    // taken as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    // The shift leaves just the lead's payload bits: 1F for two bytes, 0F for three, 07 for four.
    // C3 A9 gives 3, then 3 * 64 + 29 hex = E9.
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // min refuses overlong forms: E0 80 80 decodes to 0, below 800. ED A0 80 decodes to D800, a
    // surrogate, and is refused too.
    return code >= min && code <= 0x10FFFF && !surrogate ? length : 0;
}

}  // namespace

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        std::size_t take = 1;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (const auto n = c >= 0x80 ? Utf8Length(text) : 0; n > 0) {
            // The sequence is copied whole and skipped whole, so its later bytes are never judged
            // on their own.
            out.append(text.substr(0, n));
            take = n;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", c);
            out += escape;
        }
        text.remove_prefix(take);
    }
    return out + "\"";
}

// Meant for times from 1970 on, as the divisions round toward zero.
std::string IsoUtc(std::int64_t seconds, int millis)
{
    // Days to a civil date (H. Hinnant's algorithm), valid for any day count here.
    const std::int64_t days = seconds / 86400;
    const std::int64_t secs = seconds % 86400;
    // Counts days from 1 March of year 0, which puts the leap day last in its year; 146097 days
    // make a 400-year era. Day 11016 gives z 730484, era 4, doe 146096, yoe 399, doy 365, mp 11,
    // and so 2000-02-29.
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(secs / 3600),
                  static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
    std::string iso = text;
    // A negative millis leaves the fraction out; 5 gives ".005".
    if (millis >= 0) {
        std::snprintf(text, sizeof text, ".%03d", millis);
        iso += text;
    }
    return iso + "Z";
}

std::string IsoUtcNow()
{
    // Seconds and milliseconds come from one reading, so they cannot disagree at the turn of a
    // second.
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return IsoUtc(millis / 1000, static_cast<int>(millis % 1000));
}

}  // namespace orn7::cli
