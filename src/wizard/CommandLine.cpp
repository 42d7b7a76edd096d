#include "wizard/CommandLine.h"

#include "wizard/Texts.h"

#include <algorithm>
#include <filesystem>

namespace orn7 {
namespace {

constexpr const char* SimulateOption = "--simulate";
constexpr const char* BadSimulateVersion =
    "Nieprawidłowy argument %s: wersja symulowanego urządzenia to trzy cyfry, np. --simulate=105";
constexpr const char* SimulatorFailed = "Nie udało się uruchomić symulowanego urządzenia ORN-7: %s";

std::string Fill(const char* format, const std::string& value)
{
    std::string text = format;
    text.replace(text.find("%s"), 2, value);
    return text;
}

// Upper-cases a to z only, whatever the locale.
std::string Prefix(const std::string& argument)
{
    std::string prefix = argument.substr(0, 2);
    for (char& c : prefix)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return prefix;
}

bool FileExists(const std::string& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(std::filesystem::u8path(path), error);
}

// A file named by P= or given plainly; a later one that exists wins.
void TakeFile(CommandLine& command, const std::string& path, const std::string& argument)
{
    if (FileExists(path)) {
        command.FirmwarePath = path;
        command.MeantFiles.clear();
    } else {
        command.MissingFiles.push_back(argument);
        command.MeantFiles.push_back(path);
    }
}

}  // namespace

CommandLine ReadCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine command;
    const std::string simulateWithVersion = std::string(SimulateOption) + "=";
    for (const std::string& argument : arguments) {
        if (argument == SimulateOption) {
            command.Simulate = true;
        } else if (argument.starts_with(simulateWithVersion)) {
            const std::string version = argument.substr(simulateWithVersion.size());
            command.Simulate = true;
            if (version.size() == 3 && std::all_of(version.begin(), version.end(), [](char c) { return c >= '0' && c <= '9'; }))
                command.SimulateVersion = std::stoi(version);
            else
                command.Error = Fill(BadSimulateVersion, argument);
        } else if (argument.size() < 2) {
            // Too short to be anything the program knows, a file name included.
        } else if (Prefix(argument) == "P=") {
            TakeFile(command, argument.substr(2), argument);
        } else if (argument.front() != '-' && Prefix(argument) != "C=") {
            TakeFile(command, argument, argument);
        }
        // C= with a positive number is accepted and, like every other argument, changes
        // nothing.
    }
    return command;
}

bool HelpAsked(const std::vector<std::string>& arguments)
{
    return std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

std::string UsageText(const std::string& programName)
{
    return i18n::Format(
        i18n::Tr("Usage: %s [P=FILE | FILE] [C=NUMBER] [--simulate[=VERSION]]\n"
                 "The ORN-7 programmer's window: re-programs an ORN-7 over a serial line, step by step.\n"
                 "\n"
                 "  P=FILE             the firmware container to program; the last P= that names an\n"
                 "                     existing file wins; without one, the container built into the\n"
                 "                     program (a P= whose file does not exist is named in a message\n"
                 "                     box before the window shows, and on stderr)\n"
                 "  FILE               the same as P=FILE, as a file manager or the desktop menu gives it\n"
                 "  C=NUMBER           accepted and ignored\n"
                 "  --simulate[=DDD]   start a virtual ORN-7 inside the program, put its port into the\n"
                 "                     port list and choose it; DDD is the version it reports (three\n"
                 "                     digits, the container's version when not given)\n"
                 "  -h, --help         print this help and exit\n"
                 "\n"
                 "Without a display, program from the command line: orn7 flash --port PORT [--file FILE]\n"),
        programName.c_str());
}

StartUpContainer LoadStartUpContainer(const CommandLine& command, const std::string& programName)
{
    StartUpContainer result;
    using i18n::Format;
    using i18n::Tr;
    const std::string used = command.FirmwarePath.empty() ? Tr("the built-in container") : command.FirmwarePath;
    for (const std::string& missing : command.MissingFiles)
        result.ErrorLines.push_back(
            Format(Tr("%s: %s: no such file; using %s"), programName.c_str(), missing.c_str(), used.c_str()));

    // The loader's message is shown once the reason is known, on a line of its own after it.
    auto told = std::make_shared<std::string>();
    result.FirmWare = std::make_unique<TFirmWare>([told](const std::string& message) { *told = message; });
    if (!result.FirmWare->LoadFirmware(command.FirmwarePath)) {
        if (*told == i18n::Tr(InvalidContainerMessage))
            result.Message = *told + "\r" + used + ": " + result.FirmWare->FailureReason();
        else if (!told->empty())
            result.Message = *told;  // names the file and the reason already
        else
            result.ErrorLines.push_back(programName + ": " + used + ": " + result.FirmWare->FailureReason());
        return result;
    }
    result.Loaded = true;
    result.FirmWare->GetHeaderInfo(result.Header);
    // The loader lets a field that merely reads as zero pass; the window wants "00". The
    // program ends without a message box then, so the reason goes to the error output.
    if (result.Header.ZeroField != "00") {
        result.EndProgram = true;
        result.ErrorLines.push_back(Format(Tr("%s: %s: the header's zero field reads \"%s\", not \"00\""),
                                           programName.c_str(), used.c_str(), result.Header.ZeroField.c_str()));
        return result;
    }
    // A desktop user never sees the error output: without a word before the window shows,
    // they would program other firmware than the file they named.
    if (!command.MeantFiles.empty())
        result.Message = texts::FileNotFound(command.MeantFiles, result.Header);
    return result;
}

std::string SimulatorFailedText(const std::string& reason)
{
    return Fill(SimulatorFailed, reason);
}

}  // namespace orn7
