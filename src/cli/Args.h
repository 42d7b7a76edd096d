// The command line of one sub-command: long options with values (--opt VALUE or
// --opt=VALUE), flags, and positionals. --help (and -h) is always known as a flag; "--" ends
// the options.
#pragma once

#include "base/Failure.h"
#include "wizard/Texts.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orn7::cli {

// A count given on the command line: a whole number from 1, in decimal; nothing otherwise.
std::optional<std::uint64_t> ParseCount(const std::string& text);

class Args {
public:
    // argv[0] is the sub-command's name. valued and flags list the options it knows, each
    // with its dashes ("--port", "-o").
    Args(int argc, char** argv, std::initializer_list<std::string_view> valued,
         std::initializer_list<std::string_view> flags);

    bool Has(std::string_view flag) const;
    // The value given last for the option, if it was given.
    std::optional<std::string> Value(std::string_view option) const;
    // Every value given for the option, in command-line order.
    std::vector<std::string> Values(std::string_view option) const;
    const std::vector<std::string>& Positionals() const { return Rest; }
    // The first thing wrong with the command line (an unknown option, a missing value),
    // or empty.
    const std::string& Error() const { return Problem; }
    // The command line of a command that programs: no error, no positional argument, --port
    // given and none of them twice, every --expect-sha256 a sum, and no value of its valued
    // options empty (what a script passes for a variable that is not set: never taken for a
    // default). Nothing when so; otherwise the usage error.
    [[nodiscard]] Failure<> RunProblem() const;

private:
    std::vector<std::string_view> Valued;
    std::vector<std::string> Flags;
    std::vector<std::pair<std::string, std::string>> Given;
    std::vector<std::string> Rest;
    std::string Problem;
};

// An error line: "orn7: " and text, whose "\r" line breaks are joined into the one line.
std::string ErrorLine(const std::string& text);
using texts::OneLine;
// Writes ErrorLine(text) to standard error.
void Error(const std::string& text);
// A usage error of the sub-command command (empty for orn7 itself): the problem in one
// line and where the usage is described. Returns the exit status of a usage error.
int UsageError(std::string_view command, const std::string& problem);

}  // namespace orn7::cli
