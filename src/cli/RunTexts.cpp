#include "cli/RunTexts.h"

#include "cli/Terminal.h"
#include "i18n/Messages.h"
#include "i18n/Printable.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace orn7::cli {

using i18n::Format;
using i18n::Tr;

std::string Caption(const TFirmWare& container, const std::optional<std::string>& file)
{
    return Format(Tr("ORN-7 programmer  %s (%s)"), i18n::Printable(VersionText(container.Header().Version)).c_str(),
                  file ? i18n::Printable(*file).c_str() : Tr("built-in container"));
}

std::string StageText(RunStage stage)
{
    switch (stage) {
    case RunStage::Switches:
        return Tr("Set all of the device's switches to OFF");
    case RunStage::Port:
        return Tr("Connect the RS 232 cable and choose the port");
    case RunStage::Identify:
        return Tr("Identifying the device");
    case RunStage::Clearing:
        return Tr("Clearing the memory");
    case RunStage::Programming:
        return Tr("Programming");
    case RunStage::Verify:
        return Tr("Checking that the device came back with the new firmware");
    case RunStage::Done:
        return Tr("ORN 7 has been programmed correctly!");
    }
    return {};
}

std::string Duration(double seconds)
{
    const auto s = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

std::string Bar(std::uint64_t done, std::uint64_t total, std::size_t width)
{
    const std::size_t filled = total > 0 ? static_cast<std::size_t>(std::min(done, total) * width / total) : width;
    return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
}

std::string ProgressLine(const runs::Progress& progress, std::size_t width)
{
    constexpr std::size_t MinBar = 10;
    constexpr std::size_t MaxBar = 30;
    const std::string record = Format(Tr("record %d of %d"), progress.Index, progress.Count);
    const std::string bytes = Format("%llu/%llu B", static_cast<unsigned long long>(progress.Sent),
                                     static_cast<unsigned long long>(progress.Total));
    const std::string rate = Format("%.0f B/s", progress.Rate);
    const std::string left = Format(Tr("left %s"), Duration(progress.LeftSeconds).c_str());

    // Shown in this order; dropped from the last of Keep first.
    enum Part { Bytes, Rate, Left };
    constexpr Part Keep[] = {Left, Bytes, Rate};
    const auto compose = [&](std::size_t parts) {
        std::string line = record;
        for (const Part part : {Bytes, Rate, Left}) {
            if (std::find(Keep, Keep + parts, part) == Keep + parts)
                continue;
            line += "  " + (part == Bytes ? bytes : part == Rate ? rate : left);
        }
        return line;
    };
    const auto index = static_cast<std::uint64_t>(std::max(progress.Index, 0));
    const auto count = static_cast<std::uint64_t>(std::max(progress.Count, 0));
    for (std::size_t parts = std::size(Keep) + 1; parts-- > 0;) {
        const std::string line = compose(parts);
        const std::size_t length = term::DisplayLength(line);
        if (length + MinBar + 3 <= width)
            return Bar(index, count, std::min(MaxBar, width - length - 3)) + " " + line;
    }
    for (std::size_t parts = std::size(Keep) + 1; parts-- > 0;) {
        const std::string line = compose(parts);
        if (term::DisplayLength(line) <= width || parts == 0)
            return line;
    }
    return record;
}

std::string RowProgress(const runs::Progress& progress)
{
    constexpr std::size_t BarWidth = 20;
    // By the bytes where they are known, else by the records.
    const bool bytes = progress.Total > 0;
    const std::uint64_t done = bytes ? progress.Sent : static_cast<std::uint64_t>(std::max(progress.Index, 0));
    const std::uint64_t total = bytes ? progress.Total : static_cast<std::uint64_t>(std::max(progress.Count, 0));
    const int percent = total > 0 ? static_cast<int>(std::min(done, total) * 100 / total) : 100;
    std::string line = Bar(done, total, BarWidth) + " " + Format(Tr("record %d of %d"), progress.Index, progress.Count)
                       + Format("  %3d%%", percent);
    if (progress.Rate > 0)
        line += "  " + Format(Tr("left %s"), Duration(progress.LeftSeconds).c_str());
    return line;
}

std::string RecordLine(const runs::Progress& progress)
{
    return Format(Tr("record %d of %d (%llu of %llu bytes)"), progress.Index, progress.Count,
                  static_cast<unsigned long long>(progress.Sent), static_cast<unsigned long long>(progress.Total));
}

std::string SummaryTable(const std::vector<runs::UnitRecord>& records, std::size_t width)
{
    constexpr std::size_t Columns = 5;
    using Line = std::array<std::string, Columns>;
    std::vector<Line> lines{{Tr("PORT"), Tr("OUTCOME"), Tr("BEFORE"), Tr("CONTAINER"), Tr("TIME")}};
    for (const auto& record : records)
        lines.push_back({i18n::Printable(record.Port), Tr(record.OutcomeCode()),
                         i18n::Printable(record.VersionBefore.value_or("-")), i18n::Printable(record.ContainerVersion),
                         Duration(record.Seconds)});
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

}  // namespace orn7::cli
