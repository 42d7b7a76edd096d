// orn7 simulate: a virtual ORN-7 on a pseudo-terminal, for trying the programmer (or a
// script around it) without hardware, and for provoking the faults a real line has.
#include "cli/Args.h"
#include "cli/Commands.h"
#include "runs/Container.h"
#include "runs/FileOut.h"
#include "cli/Signals_linux.h"
#include "cli/Terminal.h"
#include "i18n/Messages.h"
#include "runs/Outcome.h"
#include "sim/Simulator.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orn7::cli {
namespace {

using i18n::Format;
using i18n::Tr;
using runs::ExitCode;
using runs::CheckOutput;
using runs::ContainerSums;
using runs::LoadContainer;
using runs::WriteWhole;

constexpr const char* SimulateUsage = i18n::TrLater(
    "usage: orn7 simulate [--version DDD] [--version-after DDD] [--firmware FILE]... [--paced]\n"
    "                     [--link PATH] [--out IMAGE]\n"
    "                     [--count N] [--units N] [--away MS] [--stay] [--fault-unit U]\n"
    "                     [--silent] [--in-loader] [--drop-ack N] [--never-ack N]\n"
    "                     [--corrupt-reply N] [--byte-by-byte] [--noise N] [--erase-time MS]\n"
    "                     [--hang-up-after N] [--inject N:HEX]\n"
    "\n"
    "Runs a virtual ORN-7 on a pseudo-terminal until it is interrupted, prints the port's\n"
    "path on the first line of standard output, and on standard error the version it\n"
    "answers with and the faults it injects.\n"
    "\n"
    "  --version DDD        the firmware version the device reports (0 to 999; 105 = v1.05)\n"
    "  --firmware FILE      a container whose firmware the device knows (again for more):\n"
    "                       as a real device reports the version built into the firmware it\n"
    "                       holds, once programmed it reports the version of the container\n"
    "                       whose image its memory holds, this one's or the built-in one's,\n"
    "                       which it always knows\n"
    "  --version-after DDD  the version it reports once programmed with firmware it does not\n"
    "                       know (default: the version it had, so that the check after the run\n"
    "                       finds other firmware, as on a real device)\n"
    "  --paced              keep the line's pace: each byte takes its 10 bits at 9600 baud\n"
    "                       both ways, so that a run takes as long as on a real line (the\n"
    "                       built-in container about 45 s); without it the device answers at\n"
    "                       the speed of a pseudo-terminal, for scripts and tests\n"
    "  --link PATH          also make the symbolic link PATH to the port; PATH must not exist\n"
    "                       or be a dangling link; removed on exit while it is still this one\n"
    "  --out IMAGE          write the programmed 64 KiB memory to IMAGE when a run finishes\n"
    "                       (a new file, or a regular file or a link to one, replaced whole)\n"
    "  --count N            N virtual devices at once (1 to 64), each with a port and a\n"
    "                       memory of its own, all with the same options; their ports are\n"
    "                       the first N lines of standard output, and device K's link and\n"
    "                       image are PATH and IMAGE with K appended (/tmp/orn1, /tmp/orn2...)\n"
    "\n"
    "A production line:\n"
    "  --units N            N units (1 to 1000) one after another on each port, each a new,\n"
    "                       unprogrammed device; standard error tells when each one is\n"
    "                       plugged in, programmed and taken off. A unit is taken off once the\n"
    "                       program closes the port after more than asking its version; the\n"
    "                       port is then silent for --away, and after the last unit for good.\n"
    "                       A hang-up takes the port with the unit: the next one comes on a\n"
    "                       new port, and the link follows it. Unit U's image is IMAGE with\n"
    "                       -U appended (/tmp/img-3); with --count, device K's unit U's is\n"
    "                       IMAGE with K-U appended (/tmp/img2-3)\n"
    "  --away MS            the silence between two units (0 to 600000; default 3000)\n"
    "  --stay               units are never taken off: the first one stays on the port\n"
    "  --fault-unit U       the faults are unit U's only; the other units are healthy\n"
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
    "2 usage, or a --link or --out that may not be used; 3 a --firmware container that is\n"
    "missing or not valid.\n");

constexpr int MaxEraseMs = 600000;
constexpr int MaxAwayMs = 600000;
constexpr int MaxDevices = 64;
constexpr int MaxUnits = 1000;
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
    auto awayMs = static_cast<int>(options.Away.count());
    const Number numbers[] = {
        {"--version", 0, 999, 0, &options.Version},
        {"--version-after", 0, 999, 0, &options.VersionAfter},
        {"--drop-ack", 1, MaxCount, -1, &options.DropRecordReply},
        {"--never-ack", 1, MaxCount, -1, &options.NeverAckRecord},
        {"--corrupt-reply", 1, MaxCount, -1, &options.CorruptReply},
        {"--noise", 0, 1000, 0, &options.NoiseBytes},
        {"--erase-time", 0, MaxEraseMs, 0, &eraseMs},
        {"--hang-up-after", 1, MaxCount, 0, &options.HangUpAfterRecords},
        {"--units", 1, MaxUnits, 0, &options.Units},
        {"--away", 0, MaxAwayMs, 0, &awayMs},
        {"--fault-unit", 1, MaxUnits, 0, &options.FaultUnit},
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
    options.Away = std::chrono::milliseconds(awayMs);
    options.Stay = args.Has("--stay");
    for (const char* lineOnly : {"--away", "--stay", "--fault-unit"}) {
        if (options.Units == 0 && (args.Has(lineOnly) || args.Value(lineOnly)))
            return Format(Tr("%s is for a line of units: give --units too"), lineOnly);
    }
    if (options.FaultUnit > options.Units)
        return Format(Tr("%s wants a whole number from %d to %d, not \"%s\""), "--fault-unit", 1, options.Units,
                      args.Value("--fault-unit")->c_str());
    if (const auto inject = args.Value("--inject")) {
        if (!ReadInjection(*inject, options))
            return Format(Tr("--inject wants N:HEX, reply N from 1 to %d and 1 to %zu bytes in hex digits, not \"%s\""),
                          MaxCount, MaxInjectBytes, inject->c_str());
    }
    options.Paced = args.Has("--paced");
    options.Silent = args.Has("--silent");
    options.StartInLoader = args.Has("--in-loader");
    options.ByteByByte = args.Has("--byte-by-byte");
    return {};
}

std::string ErrnoText()
{
    return i18n::SystemErrorText(errno);
}

// Whether two looks at a path saw the same link. A freed inode number is soon given out
// again: the change time tells a link made since from the one seen.
bool SameLink(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_ctim.tv_sec == b.st_ctim.tv_sec
           && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Where the link at path leads; nothing when it is no link.
std::optional<std::string> LinkTarget(const std::string& path)
{
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer)
        return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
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

    // Nothing when PATH may be used; otherwise why not. Judged before the port is opened: a
    // killed simulator's link often names the pseudo-terminal that the new one gets, which
    // would make it look in use once that is open.
    [[nodiscard]] Failure<> Check()
    {
        Dangling.reset();
        struct stat link{};
        if (lstat(Path.c_str(), &link) != 0) {
            if (errno == ENOENT)
                return std::nullopt;
            return Format(Tr("cannot check %s: %s"), Path.c_str(), ErrnoText().c_str());
        }
        struct stat target{};
        if (S_ISLNK(link.st_mode) && stat(Path.c_str(), &target) != 0 && errno == ENOENT) {
            if (auto leadsTo = LinkTarget(Path))
                Dangling = Seen{link, std::move(*leadsTo)};
            return std::nullopt;
        }
        return Format(S_ISLNK(link.st_mode) ? Tr("%s is a symbolic link in use; --link makes a new link or replaces a "
                                                 "dangling one only")
                                            : Tr("%s exists; --link makes a new link or replaces a dangling one only"),
                      Path.c_str());
    }

    // Makes the link to port; nothing, or why not.
    [[nodiscard]] Failure<> Make(const std::string& port)
    {
        const std::optional<Seen> judged = std::exchange(Dangling, std::nullopt);
        if (symlink(port.c_str(), Path.c_str()) != 0) {
            if (errno != EEXIST)
                return Format(Tr("cannot make the link %s: %s"), Path.c_str(), ErrnoText().c_str());
            // The dangling link judged before the port was opened, unchanged since, is
            // replaced whatever it leads to now; anything else is judged now.
            if (!IsStill(judged)) {
                if (auto refused = Check())
                    return refused;
            }
            if (auto failed = Replace(port))
                return failed;
        }
        Remember(port);
        return std::nullopt;
    }

    // A unit of a line that hung up took its port with it, and the link went too (Remove), as
    // an adapter's name goes when it is unplugged: the next unit's new port gets it again.
    // Otherwise the link follows the port while it is still the one made here.
    [[nodiscard]] Failure<> Follow(const std::string& port)
    {
        if (Target.empty())
            return Make(port);
        if (Target == port || !StillMine())
            return std::nullopt;
        if (auto failed = Replace(port))
            return failed;
        Remember(port);
        return std::nullopt;
    }

    // Removes the link only while it is the one made here and still leads to this port:
    // another simulator may have taken the name since.
    void Remove()
    {
        if (StillMine())
            unlink(Path.c_str());
        Target.clear();
    }

private:
    // A link as seen, and where it led then.
    struct Seen {
        struct stat Link;
        std::string Target;
    };

    bool IsStill(const std::optional<Seen>& seen) const
    {
        struct stat now{};
        return seen && lstat(Path.c_str(), &now) == 0 && SameLink(now, seen->Link) && LinkTarget(Path) == seen->Target;
    }

    bool StillMine() const { return !Target.empty() && IsStill(Seen{Made, Target}); }

    // A new link renamed over the one there, so that the name is never missing.
    [[nodiscard]] Failure<> Replace(const std::string& port) const
    {
        const std::string temporary = Path + ".tmp." + std::to_string(getpid());
        unlink(temporary.c_str());
        if (symlink(port.c_str(), temporary.c_str()) != 0 || rename(temporary.c_str(), Path.c_str()) != 0) {
            const std::string why = Format(Tr("cannot replace the link %s: %s"), Path.c_str(), ErrnoText().c_str());
            unlink(temporary.c_str());
            return why;
        }
        return std::nullopt;
    }

    void Remember(const std::string& port)
    {
        Target = lstat(Path.c_str(), &Made) == 0 ? port : std::string();
    }

    std::string Path;
    std::string Target;  // the port, once the link is made
    struct stat Made{};  // the link as made
    std::optional<Seen> Dangling;  // the dangling link that Check found there
};

// A container given with --firmware, as the device knows it and as it is told.
struct GivenFirmware {
    std::string File;
    sim::KnownFirmware Known;
};

std::string VersionText(int v)
{
    return Format("v%d.%02d", v / 100, v % 100);
}

// What the device answers with and which faults it injects, in a person's words.
std::string Describe(const sim::SimOptions& options, const std::vector<GivenFirmware>& firmware)
{
    std::string text = Format(Tr("answers as ORN-7 %s"), VersionText(options.Version).c_str());
    if (options.VersionAfter >= 0 && options.VersionAfter != options.Version)
        text += Format(Tr(", %s once programmed with firmware it does not know"),
                       VersionText(options.VersionAfter).c_str());
    for (std::size_t i = 0; i < firmware.size(); ++i)
        text += Format(i == 0 ? Tr("; knows %s (%s)") : ", %s (%s)", VersionText(firmware[i].Known.Version).c_str(),
                       firmware[i].File.c_str());
    if (options.Paced)
        text += Tr("; at the line's pace (9600 baud)");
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

// One virtual device of the command (or a line of units on one port), with its link and its
// images.
struct VirtualOrn7 {
    explicit VirtualOrn7(const sim::SimOptions& options) : Device(options) {}
    sim::Simulator Device;
    std::optional<PortLink> Link;
    std::optional<std::string> LinkPath;
    std::optional<std::string> Out;  // with a line, each unit's image is this and -U
};

// Where the device writes the image of its unit (from 1) when it has --out: one of units
// (0: no line, one image).
std::string ImageOf(const VirtualOrn7& device, int units, int unit)
{
    return units == 0 ? *device.Out : *device.Out + "-" + std::to_string(unit);
}

std::vector<std::string> Images(const VirtualOrn7& device, int units)
{
    std::vector<std::string> images;
    for (int unit = 1; device.Out && unit <= std::max(units, 1); ++unit)
        images.push_back(ImageOf(device, units, unit));
    return images;
}

// The port, and the link to it in brackets: how the lines that say what a device is begin.
std::string PortAndLink(const VirtualOrn7& device)
{
    const std::string port = device.Device.PortPath();
    return device.LinkPath ? port + " (" + *device.LinkPath + ")" : port;
}

// What a line of units tells, one line each: the port first, as in every line of the device.
void TellUnits(VirtualOrn7& device, const sim::SimOptions& options, const std::vector<GivenFirmware>& firmware,
               std::mutex& telling)
{
    const int units = options.Units;
    device.Device.OnUnit([&device, &options, &firmware, &telling, units](const sim::UnitEvent& event) {
        const std::lock_guard lock(telling);
        const std::string port = device.Device.PortPath();
        switch (event.What) {
        case sim::UnitEvent::Change::PluggedIn:
            if (device.Link) {
                if (const auto failed = device.Link->Follow(port))
                    Error(*failed);
            }
            std::fprintf(stderr, Tr("%s: unit %d of %d plugged in: %s\n"), PortAndLink(device).c_str(), event.Unit,
                         units, Describe(sim::OptionsOfUnit(options, event.Unit), firmware).c_str());
            break;
        case sim::UnitEvent::Change::TakenOff: {
            // Until the next unit comes, the name leads nowhere, never to another device's
            // port that was given the old one's number.
            if (event.WithPort && device.Link)
                device.Link->Remove();
            const auto away = static_cast<long long>(options.Away.count());
            if (event.Unit == units)
                std::fprintf(stderr, Tr("%s: unit %d of %d taken off; no more units come\n"), port.c_str(), event.Unit,
                             units);
            else if (event.WithPort)
                std::fprintf(stderr, Tr("%s: unit %d of %d taken off with its port; the next one comes in %lld ms on "
                                        "a new port\n"),
                             port.c_str(), event.Unit, units, away);
            else
                std::fprintf(stderr, Tr("%s: unit %d of %d taken off; the next one comes in %lld ms\n"), port.c_str(),
                             event.Unit, units, away);
            break;
        }
        case sim::UnitEvent::Change::NoPort:
            Error(Format(Tr("%s: unit %d of %d cannot be plugged in: %s"), port.c_str(), event.Unit, units,
                         event.Problem.c_str()));
            break;
        }
        std::fflush(stderr);
    });
}

// The containers of --firmware, loaded as orn7 flash loads its --file; why one cannot be
// used otherwise.
[[nodiscard]] Failure<> LoadFirmware(const Args& args, sim::SimOptions& options, std::vector<GivenFirmware>& given)
{
    for (const std::string& file : args.Values("--firmware")) {
        TFirmWare container;
        ContainerSums sums;
        try {
            if (const auto problem = LoadContainer(file, container, sums))
                return problem->Text;
            given.push_back({file, sim::FirmwareOf(container)});
        } catch (const Sha256Error& e) {
            return file + ": " + e.what();
        }
        options.Firmware.push_back(given.back().Known);
    }
    return std::nullopt;
}

// The devices the command line asks for (with --count, device K's names end in K; without
// it, they are taken as given), their images' and links' names checked: nothing, or the
// usage error.
Failure<> MakeDevices(const Args& args, const sim::SimOptions& options, int devices,
                      std::vector<std::unique_ptr<VirtualOrn7>>& sims)
{
    const bool numbered = args.Value("--count").has_value();
    const auto name = [numbered](const std::string& given, int k) { return numbered ? given + std::to_string(k) : given; };
    const auto out = args.Value("--out");
    const auto linkPath = args.Value("--link");
    std::set<std::string> links;
    for (int k = 1; k <= devices; ++k) {
        auto& sim = *sims.emplace_back(std::make_unique<VirtualOrn7>(options));
        if (out)
            sim.Out = name(*out, k);
        for (const std::string& image : Images(sim, options.Units)) {
            if (auto refused = CheckOutput(image))
                return "--out: " + *refused;
        }
        if (linkPath) {
            sim.LinkPath = name(*linkPath, k);
            sim.Link.emplace(*sim.LinkPath);
            if (auto refused = sim.Link->Check())
                return "--link: " + *refused;
            links.insert(*sim.LinkPath);
        }
    }
    // A memory image written through a link would land on a port.
    for (const auto& sim : sims) {
        for (const std::string& image : Images(*sim, options.Units)) {
            if (links.contains(image))
                return Format(Tr("--link and --out both name %s"), image.c_str());
        }
    }
    return std::nullopt;
}

// A unit of device programmed: its memory written where --out names, and said (under telling).
void Finished(const VirtualOrn7& device, int units, int unit, const sim::Memory& memory, std::mutex& telling)
{
    const std::string image = device.Out ? ImageOf(device, units, unit) : std::string();
    const auto writeError = device.Out ? WriteWhole(image, memory) : std::nullopt;
    const std::lock_guard lock(telling);
    if (writeError)
        Error(*writeError);
    if (units == 0) {
        if (device.Out && !writeError) {
            std::printf(Tr("programmed; memory written to %s\n"), image.c_str());
            std::fflush(stdout);
        }
        return;
    }
    const std::string port = device.Device.PortPath();
    if (device.Out && !writeError)
        std::fprintf(stderr, Tr("%s: unit %d of %d programmed; memory written to %s\n"), port.c_str(), unit,
                     units, image.c_str());
    else
        std::fprintf(stderr, Tr("%s: unit %d of %d programmed\n"), port.c_str(), unit, units);
    std::fflush(stderr);
}

}  // namespace

int CmdSimulate(int argc, char** argv)
{
    const Args args(argc, argv,
                    {"--version", "--version-after", "--firmware", "--link", "--out", "--count", "--drop-ack",
                     "--never-ack", "--corrupt-reply", "--noise", "--erase-time", "--hang-up-after", "--inject",
                     "--units", "--away", "--fault-unit"},
                    {"--silent", "--in-loader", "--byte-by-byte", "--stay", "--paced"});
    if (args.Has("--help")) {
        std::fputs(Tr(SimulateUsage), stdout);
        return Code(ExitCode::Ok);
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
    for (const std::string& file : args.Values("--firmware")) {
        if (file.empty())
            return UsageError("simulate", Format(Tr("%s is empty"), "--firmware"));
    }
    // Before any port: a script must not find a device that knows other firmware than it named.
    std::vector<GivenFirmware> firmware;
    if (const auto refused = LoadFirmware(args, options, firmware)) {
        Error("--firmware: " + *refused);
        return Code(ExitCode::Container);
    }
    // What the devices' threads tell comes after the ports and what each device is: the main
    // thread holds this until those are out. Declared before the devices, so that it outlives
    // their threads.
    std::mutex telling;
    std::vector<std::unique_ptr<VirtualOrn7>> sims;
    if (const auto unmade = MakeDevices(args, options, *devices, sims))
        return UsageError("simulate", *unmade);
    const term::EndSignals signals;
    // Released before the devices are stopped, on every way out: their threads may wait for it.
    std::unique_lock header(telling);
    for (auto& sim : sims) {
        // Told once for each new fault: a program that keeps sending over a wrong line must
        // not fill the terminal.
        sim->Device.OnLineFault([&device = sim->Device, &telling](const std::string& fault) {
            const std::lock_guard lock(telling);
            Error(Format(Tr("%s: %s: the device hears garbage and answers nothing"), device.PortPath().c_str(),
                         fault.c_str()));
        });
        sim->Device.OnFinish([&device = *sim, &telling, units = options.Units](int unit, const sim::Memory& memory) {
            Finished(device, units, unit, memory, telling);
        });
        if (options.Units > 0)
            TellUnits(*sim, options, firmware, telling);
        if (const auto failed = sim->Device.Start()) {
            Error(*failed);
            return Code(ExitCode::Failed);
        }
        if (sim->Link) {
            if (const auto failed = sim->Link->Make(sim->Device.PortPath())) {
                Error(*failed);
                return Code(ExitCode::Failed);
            }
        }
    }
    // The ports alone on the first lines of standard output: scripts read them from there.
    for (const auto& sim : sims)
        std::printf("%s\n", sim->Device.PortPath().c_str());
    std::fflush(stdout);
    // A line of units says what each unit is as it is plugged in.
    if (options.Units == 0) {
        for (const auto& sim : sims)
            std::fprintf(stderr, "%s: %s\n", PortAndLink(*sim).c_str(), Describe(options, firmware).c_str());
    }
    std::fflush(stderr);
    header.unlock();

    signals.Wait();
    for (auto& sim : sims)
        sim->Device.Stop();
    return Code(ExitCode::Ok);
}

}  // namespace orn7::cli
