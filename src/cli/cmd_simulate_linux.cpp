// orn7 simulate: a virtual ORN-7 on a pseudo-terminal, for trying the programmer (or a
// script around it) without hardware, and for provoking the faults a real line has.
#include "cli/Args.h"
#include "cli/FileOut.h"
#include "cli/Commands.h"
#include "sim/Simulator.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <pthread.h>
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
    "Runs a virtual ORN-7 on a pseudo-terminal until it is interrupted, and prints the port's\n"
    "path on the first line of standard output.\n"
    "\n"
    "  --version DDD        the firmware version the device reports (0 to 999; 105 = v1.05)\n"
    "  --version-after DDD  the version it reports once programmed (default: --version)\n"
    "  --link PATH          also make the symbolic link PATH to the port (an existing symbolic\n"
    "                       link is replaced, any other file is not); removed on exit\n"
    "  --out IMAGE          write the programmed 64 KiB memory to IMAGE when a run finishes\n"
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
    "Exit status: 0 ended by SIGINT or SIGTERM; 1 the port or the link could not be made; 2 usage.\n";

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

// The link is made beside its final name and renamed over an older symbolic link, so a
// program that opens PATH never finds it missing. Anything but a symbolic link at PATH is
// somebody's file and is left alone.
bool MakeLink(const std::string& link, const std::string& target, std::string& error)
{
    struct stat st{};
    if (lstat(link.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            error = "cannot check " + link + ": " + ErrnoText();
            return false;
        }
        if (symlink(target.c_str(), link.c_str()) != 0) {
            error = "cannot make the link " + link + ": " + ErrnoText();
            return false;
        }
        return true;
    }
    if (!S_ISLNK(st.st_mode)) {
        error = link + " exists and is not a symbolic link; it is not replaced";
        return false;
    }
    const std::string temporary = link + ".tmp." + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0 || rename(temporary.c_str(), link.c_str()) != 0) {
        error = "cannot replace the link " + link + ": " + ErrnoText();
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Removes the link only while it is still ours: another simulator may have taken the name.
void RemoveLink(const std::string& link, const std::string& target)
{
    char buffer[4096];
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
    if (n >= 0 && std::string(buffer, static_cast<std::size_t>(n)) == target)
        unlink(link.c_str());
}

// The signals that end the simulator are blocked in every thread (the simulator's thread
// inherits the mask) and taken with sigwait, so no handler runs in the middle of anything.
class EndSignals {
public:
    EndSignals()
    {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    ~EndSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    void Wait() const
    {
        int signal = 0;
        while (sigwait(&set_, &signal) != 0) {
        }
    }

private:
    sigset_t set_{};
    sigset_t old_{};
};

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
    if (!problem.empty()) {
        std::fprintf(stderr, "orn7 simulate: %s\n\n%s", problem.c_str(), SimulateUsage);
        return 2;
    }

    const EndSignals signals;
    sim::Simulator simulator(options);
    std::string error;
    if (!simulator.Start(&error)) {
        std::fprintf(stderr, "orn7 simulate: %s\n", error.c_str());
        return 1;
    }
    const std::string port = simulator.PortPath();
    const auto link = args.Value("--link");
    if (link && !MakeLink(*link, port, error)) {
        std::fprintf(stderr, "orn7 simulate: %s\n", error.c_str());
        return 1;
    }
    if (const auto out = args.Value("--out")) {
        simulator.OnFinish([path = *out](const sim::Memory& memory) {
            if (const auto writeError = WriteWhole(path, memory)) {
                std::fprintf(stderr, "orn7 simulate: %s\n", writeError->c_str());
            } else {
                std::printf("programmed; memory written to %s\n", path.c_str());
                std::fflush(stdout);
            }
        });
    }
    std::printf("%s\n", port.c_str());
    std::fflush(stdout);

    signals.Wait();
    simulator.Stop();
    if (link)
        RemoveLink(*link, port);
    return 0;
}

}  // namespace orn7::cli
