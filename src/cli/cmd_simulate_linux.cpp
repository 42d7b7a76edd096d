// orn7 simulate: a virtual ORN-7 on a pseudo-terminal, for trying the programmer (or a
// script around it) without hardware, and for provoking the faults a real line has.
#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/FileOut.h"
#include "cli/Signals_linux.h"
#include "cli/Terminal.h"
#include "sim/Simulator.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orn7::cli {
namespace {

constexpr const char* SimulateUsage =
    "usage: orn7 simulate [--version DDD] [--version-after DDD] [--link PATH] [--out IMAGE]\n"
    "                     [--silent] [--in-loader] [--drop-ack N] [--never-ack N]\n"
    "                     [--corrupt-reply N] [--byte-by-byte] [--noise N] [--erase-time MS]\n"
    "                     [--hang-up-after N]\n"
    "\n"
    "Runs a virtual ORN-7 on a pseudo-terminal until it is interrupted, prints the port's\n"
    "path on the first line of standard output, and on standard error the version it\n"
    "answers with and the faults it injects.\n"
    "\n"
    "  --version DDD        the firmware version the device reports (0 to 999; 105 = v1.05)\n"
    "  --version-after DDD  the version it reports once programmed (default: --version)\n"
    "  --link PATH          also make the symbolic link PATH to the port; PATH must not exist\n"
    "                       or be a dangling link; removed on exit while it is still this one\n"
    "  --out IMAGE          write the programmed 64 KiB memory to IMAGE when a run finishes\n"
    "                       (a new file, or a regular file or a link to one, replaced whole)\n"
    "\n"
    "Faults:\n"
    "  --silent             answer nothing at all\n"
    "  --in-loader          start in the loader, as after an interrupted run\n"
    "  --drop-ack N         lose the acknowledgement of record N (counted from 1) once\n"
    "  --never-ack N        never acknowledge record N\n"
    "  --corrupt-reply N    damage reply N (counted from 1, all replies) once\n"
    "  --byte-by-byte       send replies one byte at a time\n"
    "  --noise N            send N noise bytes (never FF or EE) before each reply (0 to 1000)\n"
    "  --erase-time MS      each erase takes MS milliseconds (0 to 600000)\n"
    "  --hang-up-after N    hang up after acknowledging N records\n"
    "\n"
    "Exit status: 0 ended by SIGINT, SIGTERM or SIGHUP; 1 the port or the link could not be made;\n"
    "2 usage, or a --link or --out that may not be used.\n";

constexpr int MaxEraseMs = 600000;
constexpr int MaxCount = 999999;

std::optional<int> ParseNumber(const std::string& text, int low, int high)
{
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high)
        return std::nullopt;
    return value;
}

// Fills options from the command line; the text of the first bad value otherwise.
std::string ReadOptions(const Args& args, sim::SimOptions& options)
{
    struct Number {
        const char* name;
        int low;
        int high;
        int offset;  // the command line counts records and replies from 1, the simulator from 0
        int* target;
    };
    int eraseMs = 0;
    const Number numbers[] = {
        {"--version", 0, 999, 0, &options.Version},
        {"--version-after", 0, 999, 0, &options.VersionAfter},
        {"--drop-ack", 1, MaxCount, -1, &options.DropRecordReply},
        {"--never-ack", 1, MaxCount, -1, &options.NeverAckRecord},
        {"--corrupt-reply", 1, MaxCount, -1, &options.CorruptReply},
        {"--noise", 0, 1000, 0, &options.NoiseBytes},
        {"--erase-time", 0, MaxEraseMs, 0, &eraseMs},
        {"--hang-up-after", 1, MaxCount, 0, &options.HangUpAfterRecords},
    };
    for (const Number& number : numbers) {
        const auto text = args.Value(number.name);
        if (!text)
            continue;
        const auto value = ParseNumber(*text, number.low, number.high);
        if (!value)
            return std::string(number.name) + " wants a whole number from " + std::to_string(number.low) + " to " +
                   std::to_string(number.high) + ", not \"" + *text + "\"";
        *number.target = *value + number.offset;
    }
    options.EraseTime = std::chrono::milliseconds(eraseMs);
    options.Silent = args.Has("--silent");
    options.StartInLoader = args.Has("--in-loader");
    options.ByteByByte = args.Has("--byte-by-byte");
    return {};
}

std::string ErrnoText()
{
    return std::strerror(errno);
}

// The symbolic link --link makes. PATH may be new or a dangling link (left by a simulator
// that was killed); anything else belongs to somebody, another simulator's live link
// included, and is refused before the simulator starts.
class PortLink {
public:
    explicit PortLink(std::string path) : Path(std::move(path)) {}
    ~PortLink() { Remove(); }
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;

    // Nothing when PATH may be used; otherwise why not.
    std::optional<std::string> Check() const
    {
        struct stat link{};
        if (lstat(Path.c_str(), &link) != 0) {
            if (errno == ENOENT)
                return std::nullopt;
            return "cannot check " + Path + ": " + ErrnoText();
        }
        struct stat target{};
        if (S_ISLNK(link.st_mode) && stat(Path.c_str(), &target) != 0 && errno == ENOENT)
            return std::nullopt;
        return Path + (S_ISLNK(link.st_mode) ? " is a symbolic link in use" : " exists")
               + "; --link makes a new link or replaces a dangling one only";
    }

    // Makes the link to port; nothing, or why not.
    std::optional<std::string> Make(const std::string& port)
    {
        if (symlink(port.c_str(), Path.c_str()) != 0) {
            if (errno != EEXIST)
                return "cannot make the link " + Path + ": " + ErrnoText();
            if (auto refused = Check())
                return refused;
            // A dangling link: a new one is renamed over it, so the name is never missing.
            const std::string temporary = Path + ".tmp." + std::to_string(getpid());
            unlink(temporary.c_str());
            if (symlink(port.c_str(), temporary.c_str()) != 0 || rename(temporary.c_str(), Path.c_str()) != 0) {
                const std::string why = "cannot replace the link " + Path + ": " + ErrnoText();
                unlink(temporary.c_str());
                return why;
            }
        }
        if (lstat(Path.c_str(), &Made) == 0)
            Target = port;
        return std::nullopt;
    }

    // Removes the link only while it is the one made here and still leads to this port:
    // another simulator may have taken the name since.
    void Remove()
    {
        if (Target.empty())
            return;
        struct stat now{};
        char buffer[4096];
        const ssize_t n = readlink(Path.c_str(), buffer, sizeof buffer);
        // A freed inode number is soon given out again: the change time tells a link made
        // since from this one.
        if (lstat(Path.c_str(), &now) == 0 && now.st_dev == Made.st_dev && now.st_ino == Made.st_ino
            && now.st_ctim.tv_sec == Made.st_ctim.tv_sec && now.st_ctim.tv_nsec == Made.st_ctim.tv_nsec && n >= 0
            && std::string(buffer, static_cast<std::size_t>(n)) == Target)
            unlink(Path.c_str());
        Target.clear();
    }

private:
    std::string Path;
    std::string Target;  // the port, once the link is made
    struct stat Made{};  // the link as made
};

// What the device answers with and which faults it injects, in a person's words.
std::string Describe(const sim::SimOptions& options)
{
    const auto version = [](int v) {
        char text[16];
        std::snprintf(text, sizeof text, "v%d.%02d", v / 100, v % 100);
        return std::string(text);
    };
    std::string text = "answers as ORN-7 " + version(options.Version);
    if (options.VersionAfter >= 0 && options.VersionAfter != options.Version)
        text += ", " + version(options.VersionAfter) + " once programmed";
    std::vector<std::string> faults;
    if (options.Silent)
        faults.emplace_back("answers nothing");
    if (options.StartInLoader)
        faults.emplace_back("starts in its loader");
    if (options.DropRecordReply >= 0)
        faults.push_back("loses the acknowledgement of record " + std::to_string(options.DropRecordReply + 1)
                         + " once");
    if (options.NeverAckRecord >= 0)
        faults.push_back("never acknowledges record " + std::to_string(options.NeverAckRecord + 1));
    if (options.CorruptReply >= 0)
        faults.push_back("damages reply " + std::to_string(options.CorruptReply + 1) + " once");
    if (options.ByteByByte)
        faults.emplace_back("sends replies a byte at a time");
    if (options.NoiseBytes > 0)
        faults.push_back(std::to_string(options.NoiseBytes) + " noise bytes before each reply");
    if (options.EraseTime.count() > 0)
        faults.push_back("each erase takes " + std::to_string(options.EraseTime.count()) + " ms");
    if (options.HangUpAfterRecords >= 0)
        faults.push_back("hangs up after " + std::to_string(options.HangUpAfterRecords) + " records");
    text += "; faults: ";
    if (faults.empty())
        return text + "none";
    for (std::size_t i = 0; i < faults.size(); ++i)
        text += (i ? ", " : "") + faults[i];
    return text;
}

}  // namespace

int CmdSimulate(int argc, char** argv)
{
    const Args args(argc, argv,
                    {"--version", "--version-after", "--link", "--out", "--drop-ack", "--never-ack", "--corrupt-reply",
                     "--noise", "--erase-time", "--hang-up-after"},
                    {"--silent", "--in-loader", "--byte-by-byte"});
    if (args.Has("--help")) {
        std::fputs(SimulateUsage, stdout);
        return 0;
    }
    sim::SimOptions options;
    const std::string problem = !args.Error().empty()         ? args.Error()
                                : !args.Positionals().empty() ? "unexpected argument " + args.Positionals().front()
                                                              : ReadOptions(args, options);
    if (!problem.empty())
        return UsageError("simulate", problem);
    const auto out = args.Value("--out");
    if (out) {
        if (const auto refused = CheckOutput(*out))
            return UsageError("simulate", "--out: " + *refused);
    }
    const auto linkPath = args.Value("--link");
    std::optional<PortLink> link;
    if (linkPath) {
        if (linkPath->empty())
            return UsageError("simulate", "--link is empty");
        link.emplace(*linkPath);
        if (const auto refused = link->Check())
            return UsageError("simulate", "--link: " + *refused);
    }

    const term::EndSignals signals;
    sim::Simulator simulator(options);
    std::string error;
    if (!simulator.Start(&error)) {
        Error(error);
        return 1;
    }
    const std::string port = simulator.PortPath();
    if (link) {
        if (const auto failed = link->Make(port)) {
            Error(*failed);
            return 1;
        }
    }
    if (out) {
        simulator.OnFinish([path = *out](const sim::Memory& memory) {
            if (const auto writeError = WriteWhole(path, memory)) {
                Error(*writeError);
            } else {
                std::printf("programmed; memory written to %s\n", path.c_str());
                std::fflush(stdout);
            }
        });
    }
    // The port alone on the first line of standard output: scripts read it from there.
    std::printf("%s\n", port.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "%s%s: %s\n", port.c_str(), linkPath ? (" (" + *linkPath + ")").c_str() : "",
                 Describe(options).c_str());
    std::fflush(stderr);

    signals.Wait();
    simulator.Stop();
    return 0;
}

}  // namespace orn7::cli
