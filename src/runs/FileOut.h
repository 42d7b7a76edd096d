// Output files of the commands (orn7 pack -o, orn7 simulate --out, orn7 flash --log and
// --report, orn7 station --report).
//
// Every output follows symbolic links as the kernel's fs.protected_symlinks would: a link in
// a folder that anyone may write to and that keeps each entry to its owner (sticky, as /tmp)
// is followed only when it is the user's own or the folder owner's. The links on an output's
// path are read here, not by the kernel (a replaced file keeps its link, so the file it leads
// to is what is renamed over), and the kernel's rule would not apply to them: without this
// one, another user could put lot.json -> /etc/passwd in /tmp and have a run as root replace
// the password file with a report. For the same folders the kernel's fs.protected_regular
// has its rule, kept here too: another user's file there is not written to (its owner could
// read and change what we write). Windows has no such folders; its links are followed.
#pragma once

#include "base/Failure.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orn7::runs {

// Whether path may take an output: it does not exist yet (in a folder that does), or it is
// a regular file, or a symbolic link to one (the file is written, the link stays), and it
// is none of inputs (the same file under any name: hard and symbolic links count). Nothing
// when it may; otherwise why not (a link that is not followed included).
[[nodiscard]] Failure<> CheckOutput(const std::string& path, const std::vector<std::string>& inputs = {});

namespace detail {
// The platform's part of CheckOutput: whether path may take an output at all.
[[nodiscard]] Failure<> CheckTarget(const std::string& path);

// The lines of a file read chunk by chunk; a last line cut short counts.
class LineCount {
public:
    void Add(const char* bytes, std::size_t size);
    std::uint64_t Lines() const;

private:
    std::uint64_t Breaks = 0;
    char Last = '\n';
};

// Why a line file cannot be the one at path.
std::string NotARegularFile(const std::string& path);
}  // namespace detail

// Whether a and b both exist and are one file (under any names: hard and symbolic links
// count).
bool SameFile(const std::string& a, const std::string& b);

// Writes bytes to path (through a symbolic link to the file it names) by a temporary file
// in the same folder, renamed over the file once it is complete: a script never finds half
// a file there, and a failed write leaves the old file as it was. Checks path as
// CheckOutput does first. Nothing on success, otherwise the reason.
[[nodiscard]] Failure<> WriteWhole(const std::string& path, std::span<const std::uint8_t> bytes);

// Writes bytes to standard output as they are (no line-break translation on any system),
// after whatever the program's own stdout holds. Nothing on success, otherwise the reason.
[[nodiscard]] Failure<> WriteStandardOutput(std::span<const std::uint8_t> bytes);

// Reads the regular file path (its links followed as an output's are), chunk after chunk,
// until each returns false or the file ends. Nothing is read where path names nothing, or
// something other than a regular file (never a pipe, which could keep the reader waiting).
// Nothing when it was read, otherwise why not.
[[nodiscard]] Failure<> ReadOutput(const std::string& path, const std::function<bool(std::string_view)>& each);

// Opens path for a stream of text that replaces what it held (orn7 flash --log): a file is
// made or emptied; a device, or a named pipe that someone reads, is written to as it is.
// A named pipe that nobody reads is refused rather than waited on. Nothing, and the stream
// in stream, or why not (the system's reason alone where the system gave one).
[[nodiscard]] Failure<> OpenStream(const std::string& path, std::FILE*& stream);

// A regular file that lines are added to one by one (orn7 station --report), opened once:
// each line is on the disk before Append returns, nothing before it is ever rewritten, and
// the file only ever holds whole lines.
class LineFile {
public:
    LineFile();
    ~LineFile();  // closes it as Close does
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;

    // Opens path (made when missing) to add lines to it; only a regular file, never waited
    // on (a pipe is refused). Nothing, or why not.
    [[nodiscard]] Failure<> Open(const std::string& path);
    // The lines the file held when it was opened; a last one cut short (a crash in the middle
    // of a write) counts.
    std::uint64_t LinesAtOpen() const;
    // Adds line and a line break at the end; a last line cut short is closed first, so that
    // the new one stands on its own. When the line cannot be written whole (a full disk, a
    // size limit) the file is cut back to its length before, and the reason given. The file
    // is the one opened: once its name was removed or given to another file meanwhile,
    // nothing is written, and the reason says so.
    [[nodiscard]] Failure<> Append(const std::string& line);
    // Closes it; a file that Open made and that never got a line is removed again.
    void Close();

private:
    struct Handle;
    std::unique_ptr<Handle> Self;
    std::uint64_t OpenLines = 0;
};

}  // namespace orn7::runs
