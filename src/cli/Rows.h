// What several runs at once show on the command line: one row per device. On a terminal
// (InPlaceRows) the rows stay in one block that is redrawn in place; elsewhere (PlainRows: a
// log file, a pipe) each change worth a line is one plain line that starts with the device's
// port. Every text is shown on one line and without a control character that a terminal
// would act on.
#pragma once

#include "runs/UnitRun.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orn7::cli {

class Rows {
public:
    virtual ~Rows() = default;
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;

    // From any thread. row: the device's place in the list of ports.
    void Stage(std::size_t row, const std::string& stage);
    void Records(std::size_t row, const runs::Progress& progress);
    // A row's outcome. In place, the brief one (when given) takes the row, and the whole one
    // stays on a line of its own above the block; plain, the whole one is the line.
    void Outcome(std::size_t row, const std::string& whole, const std::string& brief = {});
    // A line of its own for one device (a failure's text, a question and its answer).
    void Note(std::size_t row, const std::string& text);
    // A question to the person at the terminal, which they answer on its line: it takes the
    // block's place, and the block is drawn again below the answer.
    void Prompt(const std::string& text);
    // A line under the rows that sums them up (the station's totals).
    void Footer(const std::string& text);
    // Whether the rows are redrawn in place: what changes every second is worth showing
    // only there.
    virtual bool InPlace() const = 0;

protected:
    struct Device {
        std::string Port;  // as shown
        std::string Text;  // the stage, the progress or the outcome, as drawn
        int Tenth = -1;    // of the last plain progress line
        bool AtRecords = false;  // Text is the progress of the records
    };
    explicit Rows(const std::vector<std::string>& ports, std::FILE* out);

    virtual void ShowStage(std::size_t row) = 0;
    virtual void ShowRecords(std::size_t row, const runs::Progress& progress) = 0;
    virtual void ShowOutcome(std::size_t row, const std::string& whole, const std::string& brief) = 0;
    virtual void ShowNote(std::size_t row, const std::string& text) = 0;
    virtual void ShowPrompt(const std::string& text) = 0;
    virtual void ShowFooter(const std::string& text) = 0;

    std::mutex Lock;  // held around every Show call
    std::FILE* Out;
    std::vector<Device> Devices;
    // The narrowest a port is shown: enough to tell the ports apart by what follows the part
    // of their names that they all share (/dev/serial/by-id/usb-FTDI_...).
    std::size_t PortWidth = 0;
    std::size_t MinPortWidth = 12;
    std::string Totals;  // the footer, empty while there is none
};

class InPlaceRows final : public Rows {
public:
    using Clock = std::chrono::steady_clock;
    struct Screen {
        std::function<int()> Columns;  // the terminal's width now; 0 when unknown
        std::function<Clock::time_point()> Now = Clock::now;
    };
    InPlaceRows(const std::vector<std::string>& ports, std::FILE* out, Screen screen);
    bool InPlace() const override { return true; }

    // A row in width columns (0: no limit): the port padded to the longest one, then what the
    // device is at. A port too long to leave the status its room is shortened from the front,
    // never into what tells it from the others; a status that still does not fit goes on,
    // broken between words, on lines of its own under itself ("\n" between them): it is
    // never cut. Not locked: for the rows' own drawing, and for a reader once the runs are
    // over.
    std::string Row(std::size_t row, std::size_t width = 0) const;

private:
    void ShowStage(std::size_t row) override;
    void ShowRecords(std::size_t row, const runs::Progress& progress) override;
    void ShowOutcome(std::size_t row, const std::string& whole, const std::string& brief) override;
    void ShowNote(std::size_t row, const std::string& text) override;
    void ShowPrompt(const std::string& text) override;
    void ShowFooter(const std::string& text) override;

    std::size_t ShownPortWidth(std::size_t width) const;
    std::vector<std::string> RowLines(std::size_t row, std::size_t width) const;
    // The terminal's width for the block, 0 when unknown.
    std::size_t Width() const;
    // Draws the block, over the one drawn last.
    void Draw();
    // Moves the cursor back to the block's first line.
    void Up();

    Screen Display;
    bool Drawn = false;          // the block is on the screen, the cursor below it
    std::size_t DrawnLines = 0;  // how many lines it took
    Clock::time_point LastDraw{};
};

class PlainRows final : public Rows {
public:
    PlainRows(const std::vector<std::string>& ports, std::FILE* out) : Rows(ports, out) {}
    bool InPlace() const override { return false; }

private:
    void ShowStage(std::size_t row) override;
    void ShowRecords(std::size_t row, const runs::Progress& progress) override;
    void ShowOutcome(std::size_t row, const std::string& whole, const std::string& brief) override;
    void ShowNote(std::size_t row, const std::string& text) override;
    void ShowPrompt(const std::string& text) override;
    void ShowFooter(const std::string& text) override;
    void Line(std::size_t row, const std::string& text);
};

// The rows on out: in place when inPlace (a terminal the block fits on), plain otherwise.
std::unique_ptr<Rows> RowsOn(const std::vector<std::string>& ports, std::FILE* out, bool inPlace,
                             std::function<int()> columns);

}  // namespace orn7::cli
