#include "ledger/Ledger.h"

#include "i18n/IsoTime.h"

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
        "signed_by", "lot", "station_run", "station", "port_unit", "state", "claimed_at", "settled_at"};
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
            MaybeText(r.SignedBy),
            Field{unit.Lot},
            Field{unit.StationRun},
            Field{unit.Station},
            Count(unit.PortUnit),
            Field{std::string(StateName(unit.State))},
            Field{i18n::IsoUtcMillis(unit.ClaimedAt)},
            unit.SettledAt ? Field{i18n::IsoUtcMillis(*unit.SettledAt)} : Field{}};
}

}  // namespace orn7::ledger
