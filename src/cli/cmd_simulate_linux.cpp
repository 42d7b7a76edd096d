// orn7 simulate: a virtual ORN-7 on a pseudo-terminal, for trying the programmer (or a
// script around it) without hardware, and for provoking the faults a real line has.
#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/FileOut.h"
#include "cli/Signals_linux.h"
#include "cli/Terminal.h"
#include "i18n/Messages.h"
#include "sim/Simulator.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orn7::cli {
namespace {

using i18n::Format;
using i18n::Tr;

constexpr const char* SimulateUsage = i18n::TrLater(
    "usage: orn7 simulate [--version DDD] [--version-after DDD] [--link PATH] [--out IMAGE]\n"
    "                     [--count N] [--silent] [--in-loader] [--drop-ack N] [--never-ack N]\n"
    "                     [--corrupt-reply N] [--byte-by-byte] [--noise N] [--erase-time MS]\n"
    "                     [--hang-up-after N] [--inject N:HEX]\n"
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
    "  --count N            N virtual devices at once (1 to 64), each with a port and a\n"
    "                       memory of its own, all with the same options; their ports are\n"
    "                       the first N lines of standard output, and device K's link and\n"
    "                       image are PATH and IMAGE with K appended (/tmp/orn1, /tmp/orn2...)\n"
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
    "  --inject N:HEX       send the bytes HEX (hex digits, FF and EE allowed, e.g. FFFF0006)\n"
    "                       before reply N (counted from 1, all replies) once\n"
    "\n"
    "Exit status: 0 ended by SIGINT, SIGTERM or SIGHUP; 1 the port or the link could not be made;\n"
    "2 usage, or a --link or --out that may not be used.\n");

constexpr int MaxEraseMs = 600000;
constexpr int MaxDevices = 64;
constexpr int MaxCount = 999999;
constexpr std::size_t MaxInjectBytes = 1000;

std::optional<int> ParseNumber(const std::string& text, int low, int high)
{
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high)
        return std::nullopt;
    return value;
}

// N:HEX of --inject: the reply (from 1) and the bytes that go before it.
bool ReadInjection(const std::string& text, sim::SimOptions& options)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    const auto reply = ParseNumber(text.substr(0, colon), 1, MaxCount);
    const std::string hex = text.substr(colon + 1);
    if (!reply || hex.empty() || hex.size() % 2 != 0 || hex.size() / 2 > MaxInjectBytes)
        return false;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        std::uint8_t byte = 0;
        const char* end = hex.data() + i + 2;
        const auto [ptr, ec] = std::from_chars(hex.data() + i, end, byte, 16);
        if (ec != std::errc() || ptr != end)
            return false;
        bytes.push_back(byte);
    }
    options.InjectBefore = *reply - 1;
    options.Inject = std::move(bytes);
    return true;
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
            return Format(Tr("%s wants a whole number from %d to %d, not \"%s\""), number.name, number.low, number.high,
                          text->c_str());
        *number.target = *value + number.offset;
    }
    options.EraseTime = std::chrono::milliseconds(eraseMs);
    if (const auto inject = args.Value("--inject")) {
        if (!ReadInjection(*inject, options))
            return Format(Tr("--inject wants N:HEX, reply N from 1 to %d and 1 to %zu bytes in hex digits, not \"%s\""),
                          MaxCount, MaxInjectBytes, inject->c_str());
    }
    options.Silent = args.Has("--silent");
    options.StartInLoader = args.Has("--in-loader");
    options.ByteByByte = args.Has("--byte-by-byte");
    return {};
}

std::string ErrnoText()
{
    return i18n::SystemErrorText(errno);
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
            return Format(Tr("cannot check %s: %s"), Path.c_str(), ErrnoText().c_str());
        }
        struct stat target{};
        if (S_ISLNK(link.st_mode) && stat(Path.c_str(), &target) != 0 && errno == ENOENT)
            return std::nullopt;
        return Format(S_ISLNK(link.st_mode) ? Tr("%s is a symbolic link in use; --link makes a new link or replaces a "
                                                 "dangling one only")
                                            : Tr("%s exists; --link makes a new link or replaces a dangling one only"),
                      Path.c_str());
    }

    // Makes the link to port; nothing, or why not.
    std::optional<std::string> Make(const std::string& port)
    {
        if (symlink(port.c_str(), Path.c_str()) != 0) {
            if (errno != EEXIST)
                return Format(Tr("cannot make the link %s: %s"), Path.c_str(), ErrnoText().c_str());
            if (auto refused = Check())
                return refused;
            // A dangling link: a new one is renamed over it, so the name is never missing.
            const std::string temporary = Path + ".tmp." + std::to_string(getpid());
            unlink(temporary.c_str());
            if (symlink(port.c_str(), temporary.c_str()) != 0 || rename(temporary.c_str(), Path.c_str()) != 0) {
                const std::string why = Format(Tr("cannot replace the link %s: %s"), Path.c_str(), ErrnoText().c_str());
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
    const auto version = [](int v) { return Format("v%d.%02d", v / 100, v % 100); };
    std::string text = Format(Tr("answers as ORN-7 %s"), version(options.Version).c_str());
    if (options.VersionAfter >= 0 && options.VersionAfter != options.Version)
        text += Format(Tr(", %s once programmed"), version(options.VersionAfter).c_str());
    std::vector<std::string> faults;
    if (options.Silent)
        faults.emplace_back(Tr("answers nothing"));
    if (options.StartInLoader)
        faults.emplace_back(Tr("starts in its loader"));
    if (options.DropRecordReply >= 0)
        faults.push_back(Format(Tr("loses the acknowledgement of record %d once"), options.DropRecordReply + 1));
    if (options.NeverAckRecord >= 0)
        faults.push_back(Format(Tr("never acknowledges record %d"), options.NeverAckRecord + 1));
    if (options.CorruptReply >= 0)
        faults.push_back(Format(Tr("damages reply %d once"), options.CorruptReply + 1));
    if (options.ByteByByte)
        faults.emplace_back(Tr("sends replies a byte at a time"));
    if (options.NoiseBytes > 0)
        faults.push_back(Format(Tr("%d noise bytes before each reply"), options.NoiseBytes));
    if (options.EraseTime.count() > 0)
        faults.push_back(Format(Tr("each erase takes %lld ms"), static_cast<long long>(options.EraseTime.count())));
    if (options.HangUpAfterRecords >= 0)
        faults.push_back(Format(Tr("hangs up after %d records"), options.HangUpAfterRecords));
    if (options.InjectBefore >= 0) {
        std::string bytes;
        for (const auto b : options.Inject) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", b);
            bytes += (bytes.empty() ? "" : " ") + std::string(hex);
        }
        faults.push_back(Format(Tr("sends %s before reply %d once"), bytes.c_str(), options.InjectBefore + 1));
    }
    text += Tr("; faults: ");
    if (faults.empty())
        return text + Tr("none");
    for (std::size_t i = 0; i < faults.size(); ++i)
        text += (i ? ", " : "") + faults[i];
    return text;
}

// One virtual device of the command, with its link and its image.
struct VirtualOrn7 {
    explicit VirtualOrn7(const sim::SimOptions& options) : Device(options) {}
    sim::Simulator Device;
    std::optional<PortLink> Link;
    std::optional<std::string> LinkPath;
    std::optional<std::string> Out;
};

}  // namespace

int CmdSimulate(int argc, char** argv)
{
    const Args args(argc, argv,
                    {"--version", "--version-after", "--link", "--out", "--count", "--drop-ack", "--never-ack",
                     "--corrupt-reply", "--noise", "--erase-time", "--hang-up-after", "--inject"},
                    {"--silent", "--in-loader", "--byte-by-byte"});
    if (args.Has("--help")) {
        std::fputs(Tr(SimulateUsage), stdout);
        return 0;
    }
    sim::SimOptions options;
    const std::string problem = !args.Error().empty()         ? args.Error()
                                : !args.Positionals().empty()
                                    ? Format(Tr("unexpected argument %s"), args.Positionals().front().c_str())
                                                              : ReadOptions(args, options);
    if (!problem.empty())
        return UsageError("simulate", problem);
    const auto count = args.Value("--count");
    const auto devices = count ? ParseNumber(*count, 1, MaxDevices) : 1;
    if (!devices)
        return UsageError("simulate",
                          Format(Tr("%s wants a whole number from %d to %d, not \"%s\""), "--count", 1, MaxDevices,
                                 count->c_str()));
    const auto linkPath = args.Value("--link");
    if (linkPath && linkPath->empty())
        return UsageError("simulate", Format(Tr("%s is empty"), "--link"));
    const auto out = args.Value("--out");
    // With --count, device K's names end in K; without it, they are taken as given.
    const auto name = [&count](const std::string& given, int k) { return count ? given + std::to_string(k) : given; };

    std::vector<std::unique_ptr<VirtualOrn7>> sims;
    for (int k = 1; k <= *devices; ++k) {
        auto& sim = *sims.emplace_back(std::make_unique<VirtualOrn7>(options));
        if (out) {
            sim.Out = name(*out, k);
            if (const auto refused = CheckOutput(*sim.Out))
                return UsageError("simulate", "--out: " + *refused);
        }
        if (linkPath) {
            sim.LinkPath = name(*linkPath, k);
            sim.Link.emplace(*sim.LinkPath);
            if (const auto refused = sim.Link->Check())
                return UsageError("simulate", "--link: " + *refused);
        }
    }
    // A memory image written through a link would land on a port.
    for (const auto& image : sims) {
        for (const auto& link : sims) {
            if (image->Out && link->LinkPath && *image->Out == *link->LinkPath)
                return UsageError("simulate", Format(Tr("--link and --out both name %s"), image->Out->c_str()));
        }
    }

    const term::EndSignals signals;
    for (auto& sim : sims) {
        std::string error;
        if (!sim->Device.Start(&error)) {
            Error(error);
            return 1;
        }
        if (sim->Link) {
            if (const auto failed = sim->Link->Make(sim->Device.PortPath())) {
                Error(*failed);
                return 1;
            }
        }
        // Told once for each new fault: a program that keeps sending over a wrong line must
        // not fill the terminal.
        sim->Device.OnLineFault([port = sim->Device.PortPath()](const std::string& fault) {
            Error(Format(Tr("%s: %s: the device hears garbage and answers nothing"), port.c_str(), fault.c_str()));
        });
        if (sim->Out) {
            sim->Device.OnFinish([path = *sim->Out](const sim::Memory& memory) {
                if (const auto writeError = WriteWhole(path, memory)) {
                    Error(*writeError);
                } else {
                    std::printf(Tr("programmed; memory written to %s\n"), path.c_str());
                    std::fflush(stdout);
                }
            });
        }
    }
    // The ports alone on the first lines of standard output: scripts read them from there.
    for (const auto& sim : sims)
        std::printf("%s\n", sim->Device.PortPath().c_str());
    std::fflush(stdout);
    for (const auto& sim : sims)
        std::fprintf(stderr, "%s%s: %s\n", sim->Device.PortPath().c_str(),
                     sim->LinkPath ? (" (" + *sim->LinkPath + ")").c_str() : "", Describe(options).c_str());
    std::fflush(stderr);

    signals.Wait();
    for (auto& sim : sims)
        sim->Device.Stop();
    return 0;
}

}  // namespace orn7::cli
