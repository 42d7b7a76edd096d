#include "cli/RunReport.h"

#include "cli/Json.h"
#include "cli/Terminal.h"
#include "cli/TerminalView.h"
#include "i18n/Messages.h"
#include "i18n/Printable.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace orn7::cli {

using i18n::Tr;

std::string SummaryTable(const std::vector<DeviceOutcome>& devices, std::size_t width)
{
    constexpr std::size_t Columns = 5;
    using Line = std::array<std::string, Columns>;
    std::vector<Line> lines{{Tr("PORT"), Tr("OUTCOME"), Tr("BEFORE"), Tr("CONTAINER"), Tr("TIME")}};
    for (const auto& device : devices)
        lines.push_back({i18n::Printable(device.Port), Tr(device.Outcome.c_str()),
                         i18n::Printable(device.VersionBefore.value_or("-")), i18n::Printable(device.ContainerVersion),
                         Duration(device.Seconds)});
    std::array<std::size_t, Columns> widths{};
    for (const auto& line : lines)
        for (std::size_t c = 1; c < Columns; ++c)
            widths[c] = std::max(widths[c], term::DisplayLength(line[c]));
    // The ports (/dev/serial/by-id/...) give up their fronts before a line may wrap.
    std::size_t others = 0;
    for (std::size_t c = 1; c < Columns; ++c)
        others += widths[c] + 2;
    constexpr std::size_t MinPort = 12;
    const std::size_t portRoom = width > others + MinPort ? width - others : MinPort;
    for (auto& line : lines) {
        if (width != 0)
            line[0] = term::LastColumns(line[0], portRoom);
        widths[0] = std::max(widths[0], term::DisplayLength(line[0]));
    }
    std::string table;
    for (const auto& line : lines) {
        std::string text;
        for (std::size_t c = 0; c < Columns; ++c) {
            text += line[c];
            if (c + 1 < Columns)
                text += std::string(widths[c] - term::DisplayLength(line[c]) + 2, ' ');
        }
        table += text + "\n";
    }
    return table;
}

// Each key is written for every device, with null where a value is missing, so a reader can count
// on the same fields in each line.
std::string ReportLine(const DeviceOutcome& device)
{
    char figures[160];
    std::snprintf(figures, sizeof figures, "\"exit_code\": %d, \"seconds\": %.3f, \"frames\": %llu, \"resends\": %llu",
                  device.ExitCode, device.Seconds, static_cast<unsigned long long>(device.Frames),
                  static_cast<unsigned long long>(device.Resends));
    // For fields where empty means not known. The two versions of the device are optionals
    // instead, and null only when unset.
    const auto text = [](const std::string& value) { return value.empty() ? std::string("null") : JsonString(value); };
    const AdapterIdentity& adapter = device.Adapter;
    // "programmed" follows the exit code alone, not the outcome's words.
    return "{\"port\": " + JsonString(device.Port) + ", \"outcome\": " + JsonString(device.Outcome)
           + ", \"programmed\": " + (device.ExitCode == 0 ? "true" : "false") + ", \"version_before\": "
           + (device.VersionBefore ? JsonString(*device.VersionBefore) : std::string("null"))
           + ", \"container_version\": " + JsonString(device.ContainerVersion) + ", " + figures
           + ", \"failure\": " + text(device.Failure) + ", \"version_after\": "
           + (device.VersionAfter ? JsonString(*device.VersionAfter) : std::string("null"))
           + ", \"container_sha256\": " + text(device.ContainerSha256) + ", \"image_sha256\": "
           + text(device.ImageSha256) + ", \"sequence\": " + std::to_string(device.Sequence) + ", \"start\": "
           + text(device.Start) + ", \"end\": " + text(device.End) + ", \"adapter\": {\"vendor\": "
           + text(adapter.Vendor) + ", \"product\": " + text(adapter.Product) + ", \"serial\": " + text(adapter.Serial)
           + ", \"description\": " + text(adapter.Description) + "}, \"operator\": " + text(device.Operator)
           + ", \"host\": " + text(device.Host) + "}";
}

void RunTimes::Begin(const std::string& port)
{
    // Later calls change nothing, so a repeated stage cannot move the start.
    if (BeganAt)
        return;
    BeganAt = std::chrono::steady_clock::now();
    Start = IsoUtcNow();
    Adapter = IdentifyAdapter(port);
}

void RunTimes::End()
{
    // Two clocks are read: the steady one for the duration, which a change of the system time
    // cannot bend, and the wall clock for the record.
    EndedAt = std::chrono::steady_clock::now();
    Finish = IsoUtcNow();
    // A run that never began gets its end as its start, and so a duration of 0.
    if (!BeganAt) {
        BeganAt = EndedAt;
        Start = Finish;
    }
}

// Meaningful only after End, as EndedAt is not set before.
double RunTimes::Seconds() const
{
    return BeganAt ? std::chrono::duration<double>(EndedAt - *BeganAt).count() : 0;
}

// Overwrites Seconds, so DeviceRun can hand OutcomeOf a 0 and have it replaced here.
void RunTimes::Fill(DeviceOutcome& device) const
{
    device.Start = Start;
    device.End = Finish;
    device.Seconds = Seconds();
    device.Adapter = Adapter;
}

// The first failure in the order of devices, not in time: codes 0, 3, 2 give 3. An empty list
// gives 0.
int OverallExitCode(const std::vector<DeviceOutcome>& devices)
{
    const auto failed = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.ExitCode != 0; });
    return failed == devices.end() ? 0 : failed->ExitCode;
}

}  // namespace orn7::cli
