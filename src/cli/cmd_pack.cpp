// orn7 pack: builds a firmware container from an Intel HEX file or a raw binary.
#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/FileOut.h"
#include "firmware/ContainerWriter.h"
#include "firmware/Firmware.h"
#include "firmware/ImageReader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orn7::cli {
namespace {

constexpr const char* PackUsage =
    "usage: orn7 pack --version TEXT [--build-time SECONDS] [--seed N] [--base ADDRESS] INPUT -o OUTPUT\n"
    "\n"
    "Builds the firmware container OUTPUT from INPUT: Intel HEX when its name ends in .hex,\n"
    ".ihx or .ihex (record types 00, 01, 02 and 04, every address inside 0000-FFFF), raw\n"
    "binary otherwise. The image is cut into records of at most 256 bytes that never cross a\n"
    "gap between address ranges.\n"
    "\n"
    "  --version TEXT        version text, at most 10 characters, beginning with the three\n"
    "                        version digits: \"105 A2\" is shown as 1.05 A2\n"
    "  --build-time SECONDS  build time, seconds since 1970 (at most 15 digits); default\n"
    "                        SOURCE_DATE_EPOCH when set, else INPUT's modification time\n"
    "  --seed N              seed of the record keys (default 1): the same INPUT and options\n"
    "                        give the same bytes\n"
    "  --base ADDRESS        load address of a raw binary (default 0; 0x for hexadecimal)\n"
    "  -o OUTPUT             the container to write; it is replaced only once complete\n"
    "\n"
    "Exit status: 0 written; 1 the input or the output failed (the reason on standard error);\n"
    "2 usage.\n";

// A decimal number, or a hexadecimal one after 0x.
std::optional<std::uint64_t> ParseNumber(std::string_view text)
{
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// SOURCE_DATE_EPOCH when set, else the input's modification time (the input has been
// read, so it is there).
std::string DefaultBuildTime(const std::string& input)
{
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch)
        return epoch;
    struct stat info{};
    return std::to_string(::stat(input.c_str(), &info) == 0 ? std::max<long long>(info.st_mtime, 0) : 0);
}

int UsageError(const std::string& problem)
{
    std::fprintf(stderr, "orn7 pack: %s\n\n%s", problem.c_str(), PackUsage);
    return 2;
}

int Failure(const std::string& problem)
{
    std::fprintf(stderr, "orn7 pack: %s\n", problem.c_str());
    return 1;
}

}  // namespace

int CmdPack(int argc, char** argv)
{
    const Args args(argc, argv, {"--version", "--build-time", "--seed", "--base", "-o"}, {});
    if (args.Has("--help")) {
        std::fputs(PackUsage, stdout);
        return 0;
    }
    if (!args.Error().empty())
        return UsageError(args.Error());
    if (args.Positionals().size() != 1)
        return UsageError(args.Positionals().empty() ? "no INPUT given" : "more than one INPUT given");
    const auto output = args.Value("-o");
    const auto version = args.Value("--version");
    if (!output || output->empty())
        return UsageError("no OUTPUT given (-o OUTPUT)");
    if (!version)
        return UsageError("no --version given");
    const std::string& input = args.Positionals().front();

    ContainerSettings settings;
    settings.Version = *version;
    if (const auto seed = args.Value("--seed")) {
        const auto value = ParseNumber(*seed);
        if (!value)
            return UsageError("--seed wants a whole number, not \"" + *seed + "\"");
        settings.Seed = *value;
    }
    std::uint32_t base = 0;
    if (const auto text = args.Value("--base")) {
        if (IsIntelHexName(input))
            return UsageError("--base applies to raw binary input; an Intel HEX file places its own data");
        const auto value = ParseNumber(*text);
        if (!value || *value >= MemorySize)
            return UsageError("--base wants an address from 0 to 0xFFFF, not \"" + *text + "\"");
        base = static_cast<std::uint32_t>(*value);
    }
    const auto buildTime = args.Value("--build-time");
    settings.BuildTime = buildTime.value_or("0");
    if (const auto error = CheckSettings(settings))
        return UsageError(*error);

    FirmwareImage image;
    if (const auto error = ReadImageFile(input, base, image))
        return Failure(*error);
    if (!buildTime) {
        settings.BuildTime = DefaultBuildTime(input);
        if (const auto error = CheckSettings(settings))
            return Failure("SOURCE_DATE_EPOCH: " + *error);
    }
    std::vector<std::uint8_t> container;
    if (const auto error = WriteContainer(image, settings, container))
        return Failure(*error);

    // Read the container back as the programs will before anyone relies on it.
    TFirmWare check;
    if (!check.LoadFromBytes(container, false, *output) || RecordsToMemory(check.RecordList()) != image.Memory())
        return Failure("the container does not read back as the image (" + check.FailureReason() + "); nothing written");

    if (const auto error = WriteWhole(*output, container))
        return Failure(*error);
    std::printf("%s: version %s, %zu records, %zu payload bytes, %zu bytes\n", output->c_str(),
                VersionText(check.Header().Version).c_str(), check.RecordList().size(), image.Size(), container.size());
    return 0;
}

}  // namespace orn7::cli
