#include "cli/RunReport.h"

#include "cli/Json.h"
#include "cli/Terminal.h"
#include "cli/TerminalView.h"
#include "i18n/Messages.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace orn7::cli {

using i18n::Tr;

std::string SummaryTable(const std::vector<DeviceOutcome>& devices)
{
    constexpr std::size_t Columns = 5;
    using Line = std::array<std::string, Columns>;
    std::vector<Line> lines{{Tr("PORT"), Tr("OUTCOME"), Tr("BEFORE"), Tr("CONTAINER"), Tr("TIME")}};
    for (const auto& device : devices)
        lines.push_back({device.Port, Tr(device.Outcome.c_str()), device.VersionBefore.value_or("-"),
                         device.ContainerVersion, Duration(device.Seconds)});
    std::array<std::size_t, Columns> widths{};
    for (const auto& line : lines)
        for (std::size_t c = 0; c < Columns; ++c)
            widths[c] = std::max(widths[c], term::DisplayLength(line[c]));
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

std::string ReportLine(const DeviceOutcome& device)
{
    char figures[160];
    std::snprintf(figures, sizeof figures, "\"exit_code\": %d, \"seconds\": %.3f, \"frames\": %llu, \"resends\": %llu",
                  device.ExitCode, device.Seconds, static_cast<unsigned long long>(device.Frames),
                  static_cast<unsigned long long>(device.Resends));
    return "{\"port\": " + JsonString(device.Port) + ", \"outcome\": " + JsonString(device.Outcome)
           + ", \"programmed\": " + (device.ExitCode == 0 ? "true" : "false") + ", \"version_before\": "
           + (device.VersionBefore ? JsonString(*device.VersionBefore) : std::string("null"))
           + ", \"container_version\": " + JsonString(device.ContainerVersion) + ", " + figures + ", \"failure\": "
           + (device.Failure.empty() ? std::string("null") : JsonString(device.Failure)) + "}";
}

int OverallExitCode(const std::vector<DeviceOutcome>& devices)
{
    const auto failed = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.ExitCode != 0; });
    return failed == devices.end() ? 0 : failed->ExitCode;
}

}  // namespace orn7::cli
