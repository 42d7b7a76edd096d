// orn7 pack: builds a firmware container from an Intel HEX file or a raw binary.
#include "cli/Args.h"
#include "cli/Commands.h"
#include "runs/FileOut.h"
#include "cli/Terminal.h"
#include "firmware/Bytes.h"
#include "firmware/ContainerWriter.h"
#include "firmware/Firmware.h"
#include "firmware/ImageReader.h"
#include "i18n/Messages.h"
#include "runs/Outcome.h"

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

using i18n::Format;
using i18n::Tr;
using runs::ExitCode;
using runs::CheckOutput;
using runs::WriteStandardOutput;
using runs::WriteWhole;

constexpr const char* PackUsage = i18n::TrLater(
    "usage: orn7 pack --version TEXT [--build-time SECONDS] [--seed N] [--format hex|binary]\n"
    "                 [--base ADDRESS] INPUT -o OUTPUT|-\n"
    "\n"
    "Builds the firmware container OUTPUT from INPUT, Intel HEX or raw binary, told apart by\n"
    "the content, whatever the name: a file whose first line is an Intel HEX record (':' and\n"
    "hexadecimal digits alone) is read as Intel HEX, any other as raw binary. Intel HEX may\n"
    "hold record types 00 to 05, every address inside 0000-FFFF; a start address (03, 05)\n"
    "has no place in a container and is left out, with a warning. A file named .hex, .ihx or\n"
    ".ihex that is not Intel HEX is refused. The image is cut into records of at most 256\n"
    "bytes that never cross a gap between address ranges.\n"
    "\n"
    "  --version TEXT        the version as the programs show it: three digits, then\n"
    "                        optionally a blank and one or two visible ASCII characters\n"
    "                        (\"105\", \"105 A\", \"105 A2\"); \"105 A2\" is shown as 1.05 A2\n"
    "  --build-time SECONDS  build time, seconds since 1970 (at most 15 digits); default\n"
    "                        SOURCE_DATE_EPOCH when set, else INPUT's modification time\n"
    "  --seed N              seed of the record keys (default 1): the same INPUT and options\n"
    "                        give the same bytes\n"
    "  --format hex|binary   read INPUT as Intel HEX or as raw binary, whatever its content\n"
    "                        and its name say\n"
    "  --base ADDRESS        load address of raw binary input (default 0; 0x for hexadecimal)\n"
    "  -o OUTPUT             the container to write: a new file, or a regular file (or a\n"
    "                        symbolic link to one) other than INPUT, replaced once complete;\n"
    "                        - writes it to standard output, which must not be a terminal,\n"
    "                        and the summary line to standard error\n"
    "\n"
    "Exit status: 0 written; 1 the input could not be read or the output not written (the\n"
    "reason on standard error); 2 usage, or an OUTPUT that may not be written.\n");

// A decimal number, or a hexadecimal one after 0x.
std::optional<std::uint64_t> ParseNumber(std::string_view text)
{
    // The prefix is cut off before the conversion because from_chars does not accept 0x itself.
    // "0x1F" becomes "1F" in base 16 and gives 31, while "1F" without the prefix stops at the F
    // and is refused.
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must be used up, so "12k" fails although from_chars reads 12 from it. A bare
    // "0x" is empty by now and fails too, as do a minus sign and a value beyond 64 bits.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// SOURCE_DATE_EPOCH when set, else the input's modification time (the input has been
// read, so it is there).
std::string DefaultBuildTime(const std::string& input)
{
    // A variable that is set but empty counts as unset. Its text is returned unchecked, so the
    // caller has to run CheckSettings on it.
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch)
        return epoch;
    struct stat info{};
    // A time before 1970 is raised to 0, so the text never carries a minus sign. A stat that fails
    // also gives 0 rather than an error.
    return std::to_string(::stat(input.c_str(), &info) == 0 ? std::max<long long>(info.st_mtime, 0) : 0);
}

int PackUsageError(const std::string& problem)
{
    return UsageError("pack", problem);
}

int Failure(const std::string& problem)
{
    Error(problem);
    return Code(ExitCode::Failed);
}

// The window and `orn7 info` show characters 1-3 and 5-6 of the version ("105 A2" as
// "1.05 A2") and compare the first three as digits: a version of another form would be
// shown other than it was given, so only this form is taken.
bool ShownAsGiven(const std::string& version)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The bounds leave out the blank, DEL and control characters. Bytes from 0x80 up fail as well,
    // whether char is signed (they are negative) or unsigned (they exceed 0x7F).
    const auto visible = [](char c) { return c > ' ' && c < 0x7F; };
    if (version.size() < 3 || !std::all_of(version.begin(), version.begin() + 3, digit))
        return false;
    if (version.size() == 3)
        return true;
    // Length 4 is refused, so "105 " with nothing after the blank does not pass. "105 A2" has
    // length 6, a blank at index 3 and visible characters at 4 and 5; "105  A" fails because index
    // 4 is a blank.
    return version.size() >= 5 && version.size() <= 6 && version[3] == ' '
           && std::all_of(version.begin() + 4, version.end(), visible);
}

// 03 is a segment and an offset, 05 a linear address, each as the toolchain's map shows it.
std::string StartAddressText(const HexStartAddress& start)
{
    if (start.Type == 0x03)
        return Format("%04X:%04X", static_cast<unsigned>(start.Value >> 16), static_cast<unsigned>(start.Value & 0xFFFF));
    return Format("%08Xh", static_cast<unsigned>(start.Value));
}

}  // namespace

int CmdPack(int argc, char** argv)
{
    const Args args(argc, argv, {"--version", "--build-time", "--seed", "--format", "--base", "-o"}, {});
    if (args.Has("--help")) {
        std::fputs(Tr(PackUsage), stdout);
        return Code(ExitCode::Ok);
    }
    if (!args.Error().empty())
        return PackUsageError(args.Error());
    if (args.Positionals().size() != 1)
        return PackUsageError(args.Positionals().empty() ? Tr("no INPUT given") : Tr("more than one INPUT given"));
    const auto output = args.Value("-o");
    const auto version = args.Value("--version");
    if (!output || output->empty())
        return PackUsageError(Tr("no OUTPUT given (-o OUTPUT)"));
    if (!version)
        return PackUsageError(Tr("no --version given"));
    const std::string& input = args.Positionals().front();
    if (!ShownAsGiven(*version))
        return PackUsageError(Format(Tr("the version \"%s\" would not be shown as given; it must be three digits, then "
                                        "optionally a blank and one or two visible ASCII characters (\"105\", \"105 A\", "
                                        "\"105 A2\")"),
                                     version->c_str()));
    // "-" is standard output, as for other tools; container bytes on a terminal are noise
    // that can leave it in a strange state, and no one meant them.
    const bool toStdout = *output == "-";
    if (toStdout && term::IsTerminal(stdout))
        return PackUsageError(Tr("-o - writes the container to standard output, which is a terminal here; send it "
                                 "to a file or a pipe (orn7 pack ... -o - > FILE)"));
    if (!toStdout) {
        if (const auto error = CheckOutput(*output, {input}))
            return PackUsageError(*error);
    }
    std::optional<ImageFormat> format;
    if (const auto text = args.Value("--format")) {
        if (*text == "hex")
            format = ImageFormat::IntelHex;
        else if (*text == "binary")
            format = ImageFormat::Binary;
        else
            return PackUsageError(Format(Tr("--format wants hex or binary, not \"%s\""), text->c_str()));
    }

    ContainerSettings settings;
    settings.Version = *version;
    if (const auto seed = args.Value("--seed")) {
        const auto value = ParseNumber(*seed);
        if (!value)
            return PackUsageError(Format(Tr("--seed wants a whole number, not \"%s\""), seed->c_str()));
        settings.Seed = *value;
    }
    std::uint32_t base = 0;
    const auto baseText = args.Value("--base");
    if (baseText) {
        const auto value = ParseNumber(*baseText);
        if (!value || *value >= MemorySize)
            return PackUsageError(
                Format(Tr("--base wants an address from 0 to 0xFFFF, not \"%s\""), baseText->c_str()));
        base = static_cast<std::uint32_t>(*value);
    }
    const auto buildTime = args.Value("--build-time");
    settings.BuildTime = buildTime.value_or("0");
    if (const auto error = CheckSettings(settings))
        return PackUsageError(*error);

    ImageInput source;
    if (const auto error = OpenImageInput(input, format, source))
        return Failure(*error);
    // By the format the file is read in, which its content may decide against its name.
    if (baseText && source.Format == ImageFormat::IntelHex)
        return PackUsageError(Format(Tr("--base applies to raw binary input; %s is read as Intel HEX, which places "
                                        "its own data"),
                                     input.c_str()));
    FirmwareImage image;
    IntelHexNotes notes;
    if (const auto error = ReadImageInput(source, base, image, notes))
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
        return Failure(Format(Tr("the container does not read back as the image (%s); nothing written"),
                              check.FailureReason().c_str()));

    if (const auto error = toStdout ? WriteStandardOutput(container) : WriteWhole(*output, container))
        return Failure(*error);
    if (notes.StartAddress)
        Error(Format(Tr("warning: %s: the start address %s (record type %sh) is left out; a container has no place "
                        "for it"),
                     input.c_str(), StartAddressText(*notes.StartAddress).c_str(),
                     HexValue(notes.StartAddress->Type).c_str()));
    std::string shown = VersionText(check.Header().Version);
    if (shown.back() == ' ')  // a version of three digits alone
        shown.pop_back();
    // Standard output may be the container itself; the summary never goes into it.
    std::fprintf(toStdout ? stderr : stdout, Tr("%s: version %s, %zu records, %zu payload bytes, %zu bytes\n"),
                 toStdout ? Tr("standard output") : output->c_str(), shown.c_str(), check.RecordList().size(),
                 image.Size(), container.size());
    return Code(ExitCode::Ok);
}

}  // namespace orn7::cli
