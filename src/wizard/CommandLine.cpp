#include "wizard/CommandLine.h"

#include "wizard/Texts.h"

#include <algorithm>
#include <filesystem>

namespace orn7 {
namespace {

constexpr const char* SimulateOption = "--simulate";
constexpr const char* SimulateFastOption = "--simulate-fast";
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

// --simulate or --simulate-fast, with or without =DDD: false for any other argument.
bool TakeSimulate(CommandLine& command, const std::string& argument)
{
    for (const std::string option : {SimulateOption, SimulateFastOption}) {
        const bool withVersion = argument.starts_with(option + "=");
        if (argument != option && !withVersion)
            continue;
        command.Simulate = true;
        command.SimulateFast = option == SimulateFastOption;
        if (!withVersion)
            return true;
        const std::string version = argument.substr(option.size() + 1);
        if (version.size() == 3 && std::all_of(version.begin(), version.end(), [](char c) { return c >= '0' && c <= '9'; }))
            command.SimulateVersion = std::stoi(version);
        else
            command.Error = Fill(BadSimulateVersion, argument);
        return true;
    }
    return false;
}

// While it lives, the program speaks language; then as before.
class SpeakingIn {
public:
    explicit SpeakingIn(i18n::Language language) : Before(i18n::CurrentLanguage()) { i18n::SetLanguage(language); }
    ~SpeakingIn() { i18n::SetLanguage(Before); }
    SpeakingIn(const SpeakingIn&) = delete;
    SpeakingIn& operator=(const SpeakingIn&) = delete;

private:
    const i18n::Language Before;
};

// The container loaded with what the loader told on the way, or why the check refused it.
struct Loaded {
    std::unique_ptr<TFirmWare> FirmWare;
    std::shared_ptr<std::string> Told = std::make_shared<std::string>();
    bool Ok = false;
    std::optional<std::string> Refused;
};

Loaded Load(const std::string& path, const ContainerCheck& check)
{
    Loaded loaded;
    // The firmware object keeps the callback: it must not refer to this function's locals.
    loaded.FirmWare = std::make_unique<TFirmWare>([told = loaded.Told](const std::string& message) { *told = message; });
    TFirmWare::BytesCheck accept;
    if (check)
        accept = [&](std::span<const std::uint8_t> bytes) {
            loaded.Refused = check(path, bytes);
            return !loaded.Refused;
        };
    loaded.Ok = loaded.FirmWare->LoadFirmware(path, accept);
    return loaded;
}

// The line for the standard error of a container that did not load, in the current language.
std::string LoadFailureLine(const std::string& programName, const std::string& used, const Loaded& loaded)
{
    if (*loaded.Told == i18n::Tr(InvalidContainerMessage))
        return i18n::Format(i18n::Tr("%s: %s: not a valid container: %s"), programName.c_str(), used.c_str(),
                            loaded.FirmWare->FailureReason().c_str());
    if (!loaded.Told->empty())
        return programName + ": " + loaded.FirmWare->FailureReason();  // the file could not be read: names it
    return programName + ": " + used + ": " + loaded.FirmWare->FailureReason();
}

}  // namespace

CommandLine ReadCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine command;
    for (const std::string& argument : arguments) {
        if (TakeSimulate(command, argument)) {
            // the virtual device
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
        i18n::Tr("Usage: %s [P=FILE | FILE] [C=NUMBER] [--simulate[=VERSION] | --simulate-fast[=VERSION]]\n"
                 "The ORN-7 programmer's window: re-programs an ORN-7 over a serial line, step by step.\n"
                 "\n"
                 "  P=FILE             the firmware container to program; the last P= that names an\n"
                 "                     existing file wins; without one, the container built into the\n"
                 "                     program (a P= whose file does not exist is named in a message\n"
                 "                     box before the window shows, and on stderr). Once the site has\n"
                 "                     installed a trusted release key, a file is loaded only with a\n"
                 "                     good signature by one of them (FILE.minisig beside it)\n"
                 "  FILE               the same as P=FILE, as a file manager or the desktop menu gives it\n"
                 "  C=NUMBER           accepted and ignored\n"
                 "  --simulate[=DDD]   start a virtual ORN-7 inside the program, put its port into the\n"
                 "                     port list and choose it; DDD is the version it reports (three\n"
                 "                     digits, the container's version when not given); it keeps the\n"
                 "                     pace of a 9600-baud line, so that a run takes as long as with a\n"
                 "                     real device (the built-in container about 45 s) and Przerwij\n"
                 "                     can be tried while it programs\n"
                 "  --simulate-fast[=DDD]\n"
                 "                     the same virtual ORN-7, answering at once (a run in a second)\n"
                 "  -h, --help         print this help and exit\n"
                 "\n"
                 "Without a display, program from the command line: orn7 flash --port PORT [--file FILE]\n"),
        programName.c_str());
}

StartUpContainer LoadStartUpContainer(const CommandLine& command, const std::string& programName,
                                      i18n::Language errorLanguage, const ContainerCheck& check)
{
    StartUpContainer result;
    using i18n::Format;
    using i18n::Tr;
    const std::string& path = command.FirmwarePath;
    const auto usedIn = [&path] { return path.empty() ? std::string(Tr("the built-in container")) : path; };
    {
        const SpeakingIn speaking(errorLanguage);
        for (const std::string& missing : command.MissingFiles)
            result.ErrorLines.push_back(
                Format(Tr("%s: %s: no such file; using %s"), programName.c_str(), missing.c_str(), usedIn().c_str()));
    }

    Loaded loaded = Load(path, check);
    if (loaded.Refused) {
        // As for an invalid container: the first line says what is wrong, the next the file
        // and why.
        result.Refused = true;
        result.Message = std::string(Tr(NotSignedMessage)) + "\r" + path + ": " + *loaded.Refused;
        const auto line = [&](const std::string& why) {
            return Format(Tr("%s: %s: not signed with a trusted key: %s"), programName.c_str(), path.c_str(),
                          why.c_str());
        };
        if (errorLanguage == i18n::CurrentLanguage()) {
            result.ErrorLines.push_back(line(*loaded.Refused));
        } else {
            const SpeakingIn speaking(errorLanguage);
            const Loaded again = Load(path, check);
            result.ErrorLines.push_back(line(again.Refused.value_or(*loaded.Refused)));
        }
        result.FirmWare = std::move(loaded.FirmWare);
        return result;
    }
    if (!loaded.Ok) {
        // The loader's message is shown once the reason is known, on a line of its own after it.
        const std::string& told = *loaded.Told;
        result.Message = told == Tr(InvalidContainerMessage)
                             ? told + "\r" + usedIn() + ": " + loaded.FirmWare->FailureReason()
                             : told;  // names the file and the reason already, or is empty
        // The loader gives its reasons in the language it speaks: in another one, it is
        // asked again.
        if (errorLanguage == i18n::CurrentLanguage()) {
            result.ErrorLines.push_back(LoadFailureLine(programName, usedIn(), loaded));
        } else {
            const SpeakingIn speaking(errorLanguage);
            result.ErrorLines.push_back(LoadFailureLine(programName, usedIn(), Load(path, check)));
        }
        result.FirmWare = std::move(loaded.FirmWare);
        return result;
    }
    result.FirmWare = std::move(loaded.FirmWare);
    result.Loaded = true;
    result.FirmWare->GetHeaderInfo(result.Header);
    // The loader lets a field that merely reads as zero pass; the window wants "00". The
    // program ends without a message box then, so the reason goes to the error output.
    if (result.Header.ZeroField != "00") {
        result.EndProgram = true;
        const SpeakingIn speaking(errorLanguage);
        result.ErrorLines.push_back(Format(Tr("%s: %s: the header's zero field reads \"%s\", not \"00\""),
                                           programName.c_str(), usedIn().c_str(), result.Header.ZeroField.c_str()));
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
