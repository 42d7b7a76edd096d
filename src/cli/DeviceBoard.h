// What several runs at once show while they go on: one row per device. On a terminal the
// rows stay in one block that is redrawn in place; elsewhere (a log file, a pipe) each
// change worth a line is one plain line that starts with the device's port.
#pragma once

#include "cli/TerminalView.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace orn7::cli {

class DeviceBoard {
public:
    using Clock = std::chrono::steady_clock;
    struct Screen {
        bool Terminal = false;                 // rows are redrawn in place
        std::function<int()> Columns;          // the terminal's width now; 0 when unknown
        std::function<Clock::time_point()> Now = Clock::now;
    };
    // One row per port, in the order given. Everything goes to out.
    DeviceBoard(std::vector<std::string> ports, std::FILE* out, Screen screen);
    DeviceBoard(const DeviceBoard&) = delete;
    DeviceBoard& operator=(const DeviceBoard&) = delete;

    // From any thread. row: the device's place in the list of ports.
    void Stage(std::size_t row, const std::string& stage);
    void Records(std::size_t row, const Progress& progress);
    // On a terminal, a row's short outcome (when given) takes the row, and the whole outcome
    // stays on a line of its own above the block; elsewhere the whole one is the line.
    void Outcome(std::size_t row, const std::string& outcome, const std::string& shortOutcome = {});
    // A line of its own for one device (a failure's text): above the block on a terminal.
    void Note(std::size_t row, const std::string& text);

    // A question to the person at the terminal, which they answer on its line: it takes the
    // block's place, and the block is drawn again below the answer.
    void Prompt(const std::string& text);

    // A line under the rows that sums them up (the station's totals): the block's last line
    // on a terminal, a plain line of its own elsewhere.
    void Footer(const std::string& text);

    // A terminal row in width columns (0: no limit): the port padded to the longest one, then
    // what the device is at. A port too long to leave the status its room is shortened from
    // the front, never into what tells it from the others; a status that still does not fit
    // goes on, broken between words, on lines of its own under itself ("\n" between them):
    // it is never cut. Not locked: for the board's own drawing, and for a reader once the
    // runs are over.
    std::string Row(std::size_t row, std::size_t width = 0) const;

private:
    struct Device {
        std::string Port;
        std::string Text;  // the stage, the progress or the outcome, as drawn
        int Tenth = -1;    // of the last plain progress line
        bool AtRecords = false;  // Text is the progress of the records
    };
    std::size_t ShownPortWidth(std::size_t width) const;
    std::vector<std::string> RowLines(std::size_t row, std::size_t width) const;
    // The terminal's width for the block, 0 when unknown.
    std::size_t Width() const;
    // Draws the block on a terminal, over the one drawn last.
    void Draw();
    // A note's line above the block, which is drawn again below it.
    void DrawNote(std::size_t row, const std::string& text);
    // Moves the cursor back to the block's first line.
    void Up();
    void Plain(std::size_t row, const std::string& text);

    std::mutex Lock;
    std::FILE* Out;
    Screen Display;
    std::vector<Device> Devices;
    std::size_t PortWidth = 0;
    // The narrowest a port is shown: enough to tell the ports apart by what follows the part
    // of their names that they all share (/dev/serial/by-id/usb-FTDI_...).
    std::size_t MinPortWidth = 12;
    std::string Totals;  // the footer, empty while there is none
    bool Drawn = false;  // the block is on the screen, the cursor below it
    std::size_t DrawnLines = 0;  // how many lines it took
    Clock::time_point LastDraw{};
};

}  // namespace orn7::cli
