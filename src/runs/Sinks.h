// Where the records of units go as the units end: a report file, standard output, and (for a
// lot) its ledger. A station keeps each unit's record at once; a command that writes its
// report whole does so when it finishes.
#pragma once

#include "base/Failure.h"
#include "runs/FileOut.h"
#include "runs/UnitRecord.h"

#include <string>
#include <vector>

namespace orn7::runs {

class RecordSink {
public:
    virtual ~RecordSink() = default;
    // One unit's record. Nothing when it is kept; otherwise why not, in one line.
    [[nodiscard]] virtual Failure<> Keep(const UnitRecord& record) = 0;
    // No more records come: what is kept so far is written where it goes.
    [[nodiscard]] virtual Failure<> Finish() { return std::nullopt; }
};

// orn7 station --report FILE: each line added to the file, on the disk as its unit ends; an
// existing file is added to, never cut. Opened once, before any port is watched, and kept
// open: a file or a pipe put at its name meanwhile is never written to or waited on.
class AppendedReport final : public RecordSink {
public:
    // Nothing when the file can take lines; otherwise why not.
    [[nodiscard]] Failure<> Open(const std::string& path);
    // The lines the file held when it was opened, and how many station runs they come from.
    std::uint64_t LinesAtOpen() const { return File.LinesAtOpen(); }
    std::uint64_t RunsAtOpen() const { return Runs; }
    [[nodiscard]] Failure<> Keep(const UnitRecord& record) override;
    [[nodiscard]] Failure<> Finish() override;

private:
    std::string Path;
    LineFile File;
    std::uint64_t Runs = 0;
};

// orn7 flash --report FILE: every record, then the file replaced whole at the end; only a
// file that is empty or already a report is replaced (checked before any port is opened, and
// again at the end).
class ReplacedReport final : public RecordSink {
public:
    explicit ReplacedReport(std::string path) : Path(std::move(path)) {}
    [[nodiscard]] Failure<> Keep(const UnitRecord& record) override;
    [[nodiscard]] Failure<> Finish() override;

private:
    const std::string Path;
    std::vector<std::string> Lines;
};

// --report -: each record's line on standard output at once.
class ReportOnStandardOutput final : public RecordSink {
public:
    [[nodiscard]] Failure<> Keep(const UnitRecord& record) override;
};

}  // namespace orn7::runs
