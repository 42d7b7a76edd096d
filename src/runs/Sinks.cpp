#include "runs/Sinks.h"

#include "firmware/ReadFile.h"
#include "i18n/Messages.h"
#include "runs/ReportFile.h"

#include <cerrno>
#include <cstdio>
#include <span>

namespace orn7::runs {

using i18n::Format;
using i18n::Tr;

namespace {

std::string NotWritten(const std::string& path, const std::string& why)
{
    return Format(Tr("the report %s could not be written: %s"), path.c_str(), why.c_str());
}

}  // namespace

Failure<> AppendedReport::Open(const std::string& path)
{
    Path = path;
    if (auto refused = File.Open(path))
        return refused;
    // Only for what the station says of the file before it starts: one that cannot be read
    // back (a write-only file) is added to all the same.
    std::string text;
    if (File.LinesAtOpen() > 0 && !ReadWholeFile(path, std::size_t(1) << 30, text))
        Runs = StationRunsIn(text);
    return std::nullopt;
}

Failure<> AppendedReport::Keep(const UnitRecord& record)
{
    if (auto error = File.Append(JsonLine(record)))
        return NotWritten(Path, *error);
    return std::nullopt;
}

Failure<> AppendedReport::Finish()
{
    File.Close();
    return std::nullopt;
}

Failure<> ReplacedReport::Keep(const UnitRecord& record)
{
    Lines.push_back(JsonLine(record));
    return std::nullopt;
}

Failure<> ReplacedReport::Finish()
{
    std::string text;
    for (const auto& line : Lines)
        text += line + "\n";
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // Checked before any port was opened, and again here: the file may have changed since.
    auto error = CheckReportToReplace(Path);
    if (!error)
        error = WriteWhole(Path, bytes);
    if (error)
        return NotWritten(Path, *error);
    return std::nullopt;
}

Failure<> ReportOnStandardOutput::Keep(const UnitRecord& record)
{
    errno = 0;
    if (std::fprintf(stdout, "%s\n", JsonLine(record).c_str()) < 0 || std::fflush(stdout) != 0)
        return Format(Tr("the report on standard output could not be written: %s"),
                      i18n::SystemErrorText(errno != 0 ? errno : EIO).c_str());
    return std::nullopt;
}

}  // namespace orn7::runs
