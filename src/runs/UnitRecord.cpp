#include "runs/UnitRecord.h"

#include "i18n/IsoTime.h"
#include "i18n/Messages.h"
#include "runs/Json.h"
#include "wizard/Texts.h"

#include <algorithm>
#include <cstdio>

namespace orn7::runs {

using i18n::Format;
using i18n::Tr;

namespace {

// "1.05 " for a version without a suffix: a database wants the version alone.
std::string VersionAlone(const TFirmWare& container)
{
    std::string version = VersionText(container.Header().Version);
    version.erase(version.find_last_not_of(' ') + 1);
    return version;
}

// Where a station's unit belongs, after the fields every record has.
std::string StationFields(const UnitRecord& record)
{
    if (record.StationRun.empty())
        return {};
    return ", \"lot\": " + (record.Lot.empty() ? std::string("null") : JsonString(record.Lot))
           + ", \"station_run\": " + JsonString(record.StationRun) + ", \"station\": " + JsonString(record.Station)
           + ", \"port_unit\": " + std::to_string(record.PortUnit);
}

}  // namespace

UnitRecord RecordOf(const std::string& port, Outcome kind, const std::string& why, const TFirmWare* container,
                    const RecordContext& context)
{
    UnitRecord record;
    record.Port = port;
    record.Kind = kind;
    record.Failure = why;
    if (container)
        record.ContainerVersion = VersionAlone(*container);
    record.ContainerSha256 = context.ContainerSha256;
    record.ImageSha256 = context.ImageSha256;
    record.Operator = context.Operator;
    record.Host = context.Host;
    record.SignedBy = context.SignedBy;
    record.Lot = context.Lot;
    record.StationRun = context.StationRun;
    record.Station = context.Station;
    return record;
}

UnitRecord RecordOf(const std::string& port, const RunOutcome& outcome, const TFirmWare& container,
                    const RecordContext& context)
{
    UnitRecord record =
        RecordOf(port, OutcomeOf(outcome), outcome.Failure ? texts::OneLine(FailureText(outcome)) : std::string(),
                 &container, context);
    if (!outcome.VersionAfter.empty())
        record.VersionAfter = outcome.VersionAfter;
    if (!outcome.DeviceVersion.empty())
        record.VersionBefore = outcome.DeviceVersion;
    record.Frames = outcome.Frames;
    record.Resends = outcome.Resends;
    return record;
}

std::string FailureText(const RunOutcome& outcome)
{
    if (!outcome.Failure)
        return {};
    std::string text = outcome.Failure->Text;
    if (outcome.Failure->Kind == FailureKind::DeviceLost && outcome.Records && outcome.Records->Count > 0) {
        const std::int32_t at = std::min(outcome.Records->Index + 1, outcome.Records->Count);
        text += Format(Tr(" at record %d of %d"), at, outcome.Records->Count);
    }
    if (outcome.LoaderEntered) {
        // The advice is a sentence of its own after the failure's.
        if (!text.empty() && text.back() != '.' && text.back() != '!')
            text += '.';
        text += std::string("\r") +
                Tr(outcome.Failure->Kind == FailureKind::NotVerified ? texts::NotVerifiedAdvice : texts::LeftInLoader);
    }
    return text;
}

void RunTimes::Begin(const std::string& port)
{
    if (BeganAt)
        return;
    BeganAt = std::chrono::steady_clock::now();
    Start = i18n::IsoUtcNow();
    Adapter = IdentifyAdapter(port);
}

void RunTimes::End()
{
    EndedAt = std::chrono::steady_clock::now();
    Finish = i18n::IsoUtcNow();
    if (!BeganAt) {
        BeganAt = EndedAt;
        Start = Finish;
    }
}

double RunTimes::Seconds() const
{
    return BeganAt ? std::chrono::duration<double>(EndedAt - *BeganAt).count() : 0;
}

void RunTimes::Fill(UnitRecord& record) const
{
    record.Start = Start;
    record.End = Finish;
    record.Seconds = Seconds();
    record.Adapter = Adapter;
}

std::string JsonLine(const UnitRecord& record)
{
    char figures[160];
    std::snprintf(figures, sizeof figures, "\"exit_code\": %d, \"seconds\": %.3f, \"frames\": %llu, \"resends\": %llu",
                  Code(record.Exit()), record.Seconds, static_cast<unsigned long long>(record.Frames),
                  static_cast<unsigned long long>(record.Resends));
    const auto text = [](const std::string& value) { return value.empty() ? std::string("null") : JsonString(value); };
    const AdapterIdentity& adapter = record.Adapter;
    return "{\"port\": " + JsonString(record.Port) + ", \"outcome\": " + JsonString(record.OutcomeCode())
           + ", \"programmed\": " + (record.Programmed() ? "true" : "false") + ", \"version_before\": "
           + (record.VersionBefore ? JsonString(*record.VersionBefore) : std::string("null"))
           + ", \"container_version\": " + JsonString(record.ContainerVersion) + ", " + figures
           + ", \"failure\": " + text(record.Failure) + ", \"version_after\": "
           + (record.VersionAfter ? JsonString(*record.VersionAfter) : std::string("null"))
           + ", \"container_sha256\": " + text(record.ContainerSha256) + ", \"image_sha256\": "
           + text(record.ImageSha256) + ", \"sequence\": " + std::to_string(record.Sequence) + ", \"start\": "
           + text(record.Start) + ", \"end\": " + text(record.End) + ", \"adapter\": {\"vendor\": "
           + text(adapter.Vendor) + ", \"product\": " + text(adapter.Product) + ", \"serial\": " + text(adapter.Serial)
           + ", \"description\": " + text(adapter.Description) + "}, \"operator\": " + text(record.Operator)
           + ", \"host\": " + text(record.Host) + ", \"signed_by\": "
           + (record.SignedBy ? JsonString(*record.SignedBy) : std::string("null")) + StationFields(record) + "}";
}

ExitCode OverallExitCode(const std::vector<UnitRecord>& records)
{
    const auto failed = std::find_if(records.begin(), records.end(), [](const auto& r) { return !r.Programmed(); });
    return failed == records.end() ? ExitCode::Ok : failed->Exit();
}

}  // namespace orn7::runs
