/*
 * Splits a sub-command's arguments into flags, option/value pairs and positionals, and prints what
 * is wrong with them. The constructor does all the parsing and never throws on bad input itself:
 * it keeps the first problem as text and goes on, so the caller has to ask for it. Lookups then
 * read the stored lists, and RunProblem adds the checks that need the whole command line.
 * UsageError prints such a problem through Error and yields the exit status.
 */
#include "cli/Args.h"

#include "cli/Terminal.h"
#include "i18n/Messages.h"
#include "i18n/Printable.h"
#include "runs/Container.h"
#include "runs/Outcome.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <system_error>

namespace orn7::cli {

std::optional<std::uint64_t> ParseCount(const std::string& text)
{
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars takes no sign, blank or prefix, and reports overflow as an error. It stops at the
    // first non-digit, so "12x" leaves at short of end and is refused.
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end || value == 0)
        return std::nullopt;
    return value;
}

// Valued keeps views, not copies, so the option names passed in must outlive this object; string
// literals do.
Args::Args(int argc, char** argv, std::initializer_list<std::string_view> valued,
           std::initializer_list<std::string_view> flags)
    : Valued(valued.begin(), valued.end())
{
    const auto known = [](std::initializer_list<std::string_view> list, std::string_view name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    // Only the first problem is kept; later ones often follow from it.
    const auto fail = [this](std::string text) {
        if (Problem.empty())
            Problem = std::move(text);
    };
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" is the usual name for standard input or output, not an option.
        if (optionsEnded || arg.size() < 2 || arg.front() != '-') {
            Rest.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Only long options split at '=': "--port=X" gives the name "--port", while "-o=X" stays
        // whole and is looked up under that full name. The first '=' counts, so a value may
        // contain more of them.
        const auto equals = arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
        const std::string_view name = arg.substr(0, equals);
        if (name == "--help" || name == "-h" || known(flags, name)) {
            if (equals != std::string_view::npos)
                fail(i18n::Format(i18n::Tr("%s takes no value"), std::string(name).c_str()));
            // Both spellings are stored as "--help", so Has("--help") answers for -h too.
            Flags.emplace_back(name == "-h" ? "--help" : name);
        } else if (known(valued, name)) {
            if (equals != std::string_view::npos)
                Given.emplace_back(name, arg.substr(equals + 1));
            else if (i + 1 < argc)
                Given.emplace_back(name, argv[++i]);
            else
                fail(i18n::Format(i18n::Tr("%s needs a value"), std::string(name).c_str()));
        } else {
            fail(i18n::Format(i18n::Tr("unknown option %s"), std::string(name).c_str()));
        }
    }
}

bool Args::Has(std::string_view flag) const
{
    return std::find(Flags.begin(), Flags.end(), flag) != Flags.end();
}

std::optional<std::string> Args::Value(std::string_view option) const
{
    // Searching from the back makes the last value given win.
    const auto it = std::find_if(Given.rbegin(), Given.rend(), [&](const auto& v) { return v.first == option; });
    if (it == Given.rend())
        return std::nullopt;
    return it->second;
}

std::vector<std::string> Args::Values(std::string_view option) const
{
    std::vector<std::string> all;
    for (const auto& [name, value] : Given)
        if (name == option)
            all.push_back(value);
    return all;
}

std::string ErrorLine(const std::string& text)
{
    return "orn7: " + OneLine(text);
}

void Error(const std::string& text)
{
    // On a terminal the line is broken between words, as a person reads it, where the
    // terminal would break it inside one; a script that reads standard error from a pipe or a
    // file gets the one line.
    const int columns = term::IsTerminal(stderr) ? term::Columns(stderr) : 0;
    // 80 columns give a width of 79; 0 or 1 gives 0, so no negative number reaches the unsigned
    // cast.
    const std::size_t width = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    // An error may quote what came from outside (a file's line, a container's header): the
    // terminal is shown its control characters, never given them.
    for (const auto& line : term::Wrap(i18n::Printable(ErrorLine(text)), width, 6))
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

Failure<> Args::RunProblem() const
{
    if (!Problem.empty())
        return Problem;
    if (!Rest.empty())
        return i18n::Format(i18n::Tr("unexpected argument %s"), Rest.front().c_str());
    const auto ports = Values("--port");
    if (ports.empty())
        return i18n::Tr("--port is required");
    // Runs before the duplicate check, so two empty --port values are reported as empty, not as
    // given twice.
    for (const std::string_view option : Valued) {
        for (const auto& value : Values(option)) {
            if (value.empty())
                return i18n::Format(i18n::Tr("%s is empty"), std::string(option).c_str());
        }
    }
    for (auto it = ports.begin(); it != ports.end(); ++it) {
        // Looks only at the ports before this one: for A, B, A the third finds the first and is
        // reported.
        if (std::find(ports.begin(), it, *it) != it)
            return i18n::Format(i18n::Tr("--port %s is given twice"), it->c_str());
    }
    for (const auto& value : Values("--expect-sha256")) {
        if (auto problem = runs::ExpectedSha256Problem(value))
            return problem;
    }
    return std::nullopt;
}

int UsageError(std::string_view command, const std::string& problem)
{
    Error(problem);
    const std::string help = command.empty() ? std::string("orn7 --help") : "orn7 " + std::string(command) + " --help";
    std::fprintf(stderr, i18n::Tr("See '%s' for the usage.\n"), help.c_str());
    return runs::Code(runs::ExitCode::Usage);
}

}  // namespace orn7::cli
