// What the commands do with the terminal and with signals: asking whether a stream is a
// terminal and how wide it is, reading an answer, Ctrl-C, and the one status line that is
// redrawn in place. Terminal.cpp holds what every platform shares, Terminal_<platform>.cpp
// the rest.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace orn7::cli::term {

// How this system names serial ports, for the commands' help.
extern const char* const PortExamples;

// Once at start: the texts are UTF-8, and a console must show them (and the status line's
// erase sequence) as such.
void PrepareConsole();

bool IsTerminal(std::FILE* stream);
// Whether both streams write to one terminal (so that their lines share its screen).
bool SameTerminal(std::FILE* a, std::FILE* b);
// The width of the terminal behind stream in columns; 0 when it is no terminal or does not
// say.
int Columns(std::FILE* stream);
// Its height in lines; 0 as for Columns.
int Rows(std::FILE* stream);
// Characters as a terminal counts them (UTF-8 sequences count once).
std::size_t DisplayLength(const std::string& text);
// The first max characters of text as a terminal counts them, never cutting a UTF-8 sequence.
std::string FirstColumns(const std::string& text, std::size_t max);
// At most max characters: text itself, or "…" and its last max - 1 characters.
std::string LastColumns(const std::string& text, std::size_t max);
// text as lines of at most width characters (0: one line), broken between words where it
// can be (a word longer than a line is broken inside); every line after the first begins
// with indent blanks.
std::vector<std::string> Wrap(const std::string& text, std::size_t width, std::size_t indent = 0);
// Each label and its value on standard output, the values lined up after the longest label
// (a label without a value stands alone).
void PrintFields(const std::vector<std::pair<std::string, std::string>>& fields);

// While one lives, Ctrl-C, SIGTERM and SIGHUP (a closed terminal) set a flag instead of
// ending the program, and a reader of standard output that goes away (orn7 flash --log - |
// head) makes writes fail instead of ending the program halfway through a run.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
};
bool Interrupted();
// How many times, since the guard began.
int Interrupts();

namespace detail {
// What the platform's signal or console handler counts: lock-free, so a signal handler may
// add to it.
extern std::atomic<int> InterruptCount;
static_assert(std::atomic<int>::is_always_lock_free);
}  // namespace detail

enum class Reply { Line, EndOfInput, Interrupted };
// Reads one line from standard input into line (without its line break). Ctrl-C ends the
// wait at once (an InterruptGuard must live), Ctrl-D on an empty line is EndOfInput.
Reply ReadLine(std::string& line);

// One line at the bottom of a terminal on standard error, redrawn in place (a progress bar),
// cut to the terminal's width. Lines printed through Print pass above it: the status line
// is cleared, the line printed and the status drawn again, so that the two never share a
// line. Safe from several threads. Without a terminal on standard error Show does nothing.
class StatusLine {
public:
    StatusLine();
    bool Enabled() const { return Terminal; }
    // The terminal's width now (it may change while a run goes on), 0 without a terminal.
    int Width() const;
    void Show(const std::string& text);
    // Removes the status line; the next output starts on a clean line.
    void Clear();
    // Writes text and a line break to stream, keeping it off the status line. 0, or the
    // system's error number when the stream could not take it.
    int Print(std::FILE* stream, const std::string& text);

private:
    void Draw();
    std::mutex Lock;
    bool Terminal = false;
    std::string Text;    // what Show asked for
    bool Shown = false;  // the status line is on the screen
};

}  // namespace orn7::cli::term
