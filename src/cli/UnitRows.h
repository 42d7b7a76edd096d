// The views of the several-ports batch and of the station on the command line: what each
// tells of a row, in words, drawn by the rows (in place on a terminal, plain lines elsewhere).
#pragma once

#include "cli/Rows.h"
#include "runs/Batch.h"
#include "runs/Station.h"

#include <string>
#include <vector>

namespace orn7::cli {

// The version question on one line, and its answer: "--yes: Yes", or no.
std::string AnsweredText(const std::string& question, bool yes, const char* no);

// What the rows of the batch and of the station tell alike: a unit's records, what went wrong
// beside its run, and how the version question was answered (no: the answer's words).
template <class View>
class UnitRowsOf : public View {
public:
    void Records(std::size_t row, const runs::Progress& progress) override { Board.Records(row, progress); }
    void Answered(std::size_t row, const std::string& question, bool yes) override
    {
        Board.Note(row, AnsweredText(question, yes, NoAnswer));
    }
    void Problem(std::size_t row, const std::string& text) override { Board.Note(row, text); }

protected:
    UnitRowsOf(Rows& rows, const char* no) : Board(rows), NoAnswer(no) {}
    Rows& Board;

private:
    const char* const NoAnswer;
};

// orn7 flash with several ports.
class BatchRows final : public UnitRowsOf<runs::BatchView> {
public:
    explicit BatchRows(Rows& rows);

    void Stage(std::size_t row, RunStage stage) override;
    void Clearing(std::size_t row, double seconds) override;
    void Ended(std::size_t row, const runs::UnitRecord& record) override;
    bool SwitchesSet(std::size_t devices) override;
};

// orn7 station.
class StationRows final : public UnitRowsOf<runs::StationView> {
public:
    StationRows(Rows& rows, std::vector<std::string> ports);

    void Stage(std::size_t row, RunStage stage) override;
    void Clearing(std::size_t row, double seconds) override;
    void Ended(std::size_t row, const runs::UnitRecord& record) override;
    void State(std::size_t row, runs::PortState state, const std::string& detail) override;
    void PortUnusable(std::size_t row, const std::string& why) override;
    void PortNotServed(std::size_t row, const std::string& why) override;
    void AdapterChanged(std::size_t row, const std::string& serial, const std::string& before) override;
    void PlacesRefused(std::size_t row, const std::string& why) override;
    void RecordNotKept(std::size_t row, const std::string& why) override;

private:
    const std::vector<std::string> Ports;
};

// The station's line of totals: programmed, failed, declined (interrupted once there are any),
// units an hour, time since the start.
std::string TotalsLine(const runs::Station& station);

// "Clearing the memory: 12 s".
std::string ClearingText(double seconds);

}  // namespace orn7::cli
