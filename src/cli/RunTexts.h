// What the command line says of a run in words and bars: the stages, the records' progress
// (one bar drawing for the status line and the rows), durations, and the summary table of
// several devices.
#pragma once

#include "firmware/Firmware.h"
#include "runs/UnitRecord.h"
#include "runs/UnitRun.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orn7::cli {

// "ORN-7 programmer  1.06 B1 (FILE)": what a run programs, said before it starts. The
// container's version is its header's bytes, shown, never acted on by the terminal.
std::string Caption(const TFirmWare& container, const std::optional<std::string>& file);

// A stage as a line of the run says it.
std::string StageText(RunStage stage);

// Minutes and seconds, "1:05".
std::string Duration(double seconds);

// "[####......]": done of total drawn in width characters between the brackets (all of it
// filled when total is 0).
std::string Bar(std::uint64_t done, std::uint64_t total, std::size_t width);

// The status line's progress in at most width characters: the bar and "record I of N"
// first, then the time left, the bytes and the rate as far as they fit, the bar between 10
// and 30 characters wide; without room for a bar of 10, the texts alone.
std::string ProgressLine(const runs::Progress& progress, std::size_t width);
// A row's progress: a bar of 20 by the bytes, "record I of N", the percent, the time left.
std::string RowProgress(const runs::Progress& progress);
// "record I of N (S of T bytes)": progress as a plain line, where no bar is drawn.
std::string RecordLine(const runs::Progress& progress);

// The table: a heading and one row per device, columns aligned, each line ending in "\n",
// no wider than width (0: no limit) as far as shortening the ports can make it.
std::string SummaryTable(const std::vector<runs::UnitRecord>& records, std::size_t width = 0);

}  // namespace orn7::cli
