// The desktop wizard's command line, the same for every front end that draws it.
#pragma once

#include "base/Failure.h"
#include "firmware/Firmware.h"
#include "i18n/Messages.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orn7 {

struct CommandLine {
    std::string FirmwarePath;               // empty: the built-in container
    std::vector<std::string> MissingFiles;  // the P= or plain arguments, as given, whose files do not exist
    // The files named after the one taken (after none: all of them) that do not exist: had
    // one of them been there, it would have been programmed instead.
    std::vector<std::string> MeantFiles;
    bool Simulate = false;                  // --simulate[=DDD] or --simulate-fast[=DDD]
    std::optional<int> SimulateVersion;
    // The virtual device answers at the speed of a pseudo-terminal instead of keeping the
    // line's pace (--simulate-fast; the last of the two given decides).
    bool SimulateFast = false;
    std::string Error;                      // a malformed --simulate, in the user's words
};

// P= names an existing container file (the last such wins); so does an argument that is
// neither an option nor P= or C= (a file manager or the desktop menu passes the file so);
// C= takes a positive number and changes nothing; prefixes in any case; options other than
// --simulate and --simulate-fast are ignored.
CommandLine ReadCommandLine(const std::vector<std::string>& arguments);

// --help (or -h) anywhere asks for the usage instead of the window.
bool HelpAsked(const std::vector<std::string>& arguments);
std::string UsageText(const std::string& programName);

// Whether the container file path may be used here, asked of its bytes as read, before they
// are loaded (the windows: whether the keys the site trusts signed it): nothing when it may;
// otherwise why not, one line in the current language that does not name the file.
using ContainerCheck = std::function<Failure<>(const std::string& path, std::span<const std::uint8_t> bytes)>;

// The first line of the message box for a container file that the check refuses.
inline constexpr const char* NotSignedMessage = i18n::TrLater("The file given is not signed with a trusted key");

// The container that the command line names, loaded as the window's start-up loads it.
struct StartUpContainer {
    std::unique_ptr<TFirmWare> FirmWare;  // always made, loaded or not
    THeaderInfo Header;
    bool Loaded = false;    // false: the program ends
    bool EndProgram = false;  // loaded, but the header's zero field is not "00": the program ends
    bool Refused = false;     // the check refused the file (not loaded): the program ends
    // For a message box before the window shows: why the program ends (the loader's message,
    // then the reason), or which firmware stands in for a file that was meant but not found;
    // or empty.
    std::string Message;
    std::vector<std::string> ErrorLines;  // for the program's standard error, in its language
};
// errorLanguage is that of the lines for the standard error, read in a terminal like the
// usage (the user's); the message stays in the current language, the window's. Runs before
// any other thread of the program does: it changes the program's language for the lines'
// sake and puts it back. check, when given, is asked of a container file before it is
// loaded (never of the built-in one): refused, the file is not loaded, and the message
// says why under NotSignedMessage, as for an invalid container.
StartUpContainer LoadStartUpContainer(const CommandLine& command, const std::string& programName,
                                      i18n::Language errorLanguage = i18n::Language::Polish,
                                      const ContainerCheck& check = {});

// The message when the virtual device of --simulate cannot start.
std::string SimulatorFailedText(const std::string& reason);
// What the port selector says of the virtual device's port.
inline constexpr const char* SimulatedPortDescription = "symulowane urządzenie ORN-7";

}  // namespace orn7
