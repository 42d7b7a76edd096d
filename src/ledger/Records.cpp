#include "ledger/Ledger.h"

#include <cstdio>

namespace orn7::ledger {

namespace {

Field TextOrNull(const std::string& text)
{
    return text.empty() ? Field{} : Field{text};
}

Field MaybeText(const std::optional<std::string>& text)
{
    return text ? Field{*text} : Field{};
}

Field Count(std::uint64_t n)
{
    return Field{static_cast<std::int64_t>(n)};
}

}  // namespace

// The report's fields under the report's names, then where the unit belongs and what the
// ledger made of it.
const std::vector<std::string>& ExportColumns()
{
    static const std::vector<std::string> columns{
        "port", "outcome", "programmed", "version_before", "container_version", "exit_code", "seconds", "frames",
        "resends", "failure", "version_after", "container_sha256", "image_sha256", "sequence", "start", "end",
        "adapter_vendor", "adapter_product", "adapter_serial", "adapter_description", "operator", "host",
        "lot", "station_run", "station", "port_unit", "state", "claimed_at", "settled_at"};
    return columns;
}

std::vector<Field> ExportFields(const StoredUnit& unit)
{
    const UnitRecord& r = unit.Record;
    const bool settled = unit.State != UnitState::Claimed;
    const auto ifSettled = [&](Field field) { return settled ? field : Field{}; };
    return {Field{r.Port},
            ifSettled(TextOrNull(r.Outcome)),
            ifSettled(Field{unit.State == UnitState::Programmed || unit.State == UnitState::Excess}),
            MaybeText(r.VersionBefore),
            TextOrNull(r.ContainerVersion),
            ifSettled(Field{static_cast<std::int64_t>(r.ExitCode)}),
            ifSettled(Field{r.Seconds}),
            ifSettled(Count(r.Frames)),
            ifSettled(Count(r.Resends)),
            TextOrNull(r.Failure),
            MaybeText(r.VersionAfter),
            TextOrNull(r.ContainerSha256),
            TextOrNull(r.ImageSha256),
            Count(r.Sequence),
            TextOrNull(r.Start),
            TextOrNull(r.End),
            TextOrNull(r.AdapterVendor),
            TextOrNull(r.AdapterProduct),
            TextOrNull(r.AdapterSerial),
            TextOrNull(r.AdapterDescription),
            TextOrNull(r.Operator),
            TextOrNull(r.Host),
            Field{unit.Lot},
            Field{unit.StationRun},
            Field{unit.Station},
            Count(unit.PortUnit),
            Field{std::string(StateName(unit.State))},
            Field{IsoUtc(unit.ClaimedAt)},
            unit.SettledAt ? Field{IsoUtc(*unit.SettledAt)} : Field{}};
}

std::string IsoUtc(std::int64_t milliseconds)
{
    std::int64_t days = milliseconds / 86400000;
    std::int64_t rest = milliseconds % 86400000;
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    // Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm), with no call to
    // the C library's gmtime, which is not the same on every system.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600000),
                  static_cast<long long>(rest / 60000 % 60), static_cast<long long>(rest / 1000 % 60),
                  static_cast<long long>(rest % 1000));
    return text;
}

}  // namespace orn7::ledger
