// The desktop wizard's command line, the same for every front end that draws it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orn7 {

struct CommandLine {
    std::string FirmwarePath;               // empty: the built-in container
    std::vector<std::string> MissingFiles;  // P= names of files that do not exist
    bool Simulate = false;                  // --simulate[=DDD]
    std::optional<int> SimulateVersion;
    std::string Error;                      // a malformed --simulate, in the user's words
};

// P= names an existing container file (the last such wins); C= takes a positive number and
// changes nothing; prefixes in any case; everything else is ignored.
CommandLine ReadCommandLine(const std::vector<std::string>& arguments);

// --help (or -h) anywhere asks for the usage instead of the window.
bool HelpAsked(const std::vector<std::string>& arguments);
std::string UsageText(const std::string& programName);

// The message when the virtual device of --simulate cannot start.
std::string SimulatorFailedText(const std::string& reason);

}  // namespace orn7
