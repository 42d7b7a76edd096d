// orn7: the command-line front end for production lines and scripts.
#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/Terminal.h"
#include "i18n/Messages.h"
#include "runs/Outcome.h"

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

namespace {

using orn7::i18n::Tr;
using orn7::i18n::TrLater;
using orn7::runs::Code;
using orn7::runs::ExitCode;

// Turns the first argument into one call of a subcommand's function and passes that function's
// return value on as the exit status. A single constant table serves both the usage list and the
// dispatch, so a new row appears in both. main sets the language before anything is printed, then
// handles the version and general help, and only then searches the table.
struct SubCommand {
    std::string_view Name;
    int (*Run)(int, char**);
    const char* Summary;
};

constexpr SubCommand SubCommands[] = {
    {"info", orn7::cli::CmdInfo, TrLater("show a firmware container's header, records and address ranges")},
    {"pack", orn7::cli::CmdPack, TrLater("build a firmware container from Intel HEX or raw binary")},
    {"ports", orn7::cli::CmdPorts, TrLater("list the serial ports, or probe what answers on them")},
    {"flash", orn7::cli::CmdFlash, TrLater("program an ORN-7 through a serial port")},
    {"station", orn7::cli::CmdStation, TrLater("program one unit after another on each port, unattended")},
    {"lot", orn7::cli::CmdLot, TrLater("lots of units in a ledger that stations share: create, status, list, export")},
    {"simulate", orn7::cli::CmdSimulate, TrLater("run a virtual ORN-7 on a pseudo-terminal")},
};

void PrintUsage(std::FILE* out)
{
    // "Commands:" heads the list in both languages: the man page is made from it.
    std::fputs(Tr("usage: orn7 COMMAND [OPTIONS]\n\nCommands:\n"), out);
    // Summaries are translated here, not in the table, because the constant table exists before
    // main has set the language. The names are padded to nine columns, so a longer one would push
    // its summary out of line.
    for (const auto& sub : SubCommands)
        std::fprintf(out, "  %-9.*s %s\n", static_cast<int>(sub.Name.size()), sub.Name.data(), Tr(sub.Summary));
    std::fputs(Tr("\n'orn7 help COMMAND' or 'orn7 COMMAND --help' describes one command; 'orn7 --version'\n"
                  "prints the version of orn7.\n"),
               out);
}

}  // namespace

int main(int argc, char** argv)
{
    orn7::cli::term::PrepareConsole();
    orn7::i18n::SetLanguage(orn7::i18n::UserLanguage());
    if (argc < 2) {
        PrintUsage(stderr);
        return Code(ExitCode::Usage);
    }
    std::string_view name = argv[1];
    if (name == "--version") {
        std::printf("orn7 %s\n", ORN7_VERSION);
        return Code(ExitCode::Ok);
    }
    const auto asksForHelp = [](std::string_view arg) { return arg == "--help" || arg == "-h"; };
    // argc == 2 is tested first, so argv[2] is examined only when a further argument exists. Past
    // this point, "help" has at least one argument.
    if (asksForHelp(name) || (name == "help" && (argc == 2 || asksForHelp(argv[2])))) {
        PrintUsage(stdout);
        return Code(ExitCode::Ok);
    }
    // "orn7 help flash" is "orn7 flash --help".
    char helpFlag[] = "--help";
    // For "orn7 help flash", argc is 3 and this holds "flash", "--help" and the closing null,
    // matching the count of 2 passed below.
    char* helpArgs[] = {argv[argc > 2 ? 2 : 1], helpFlag, nullptr};
    const bool help = name == "help";
    if (help) {
        if (argc > 3)
            return orn7::cli::UsageError({}, Tr("help takes one COMMAND"));
        name = argv[2];
    }
    for (const auto& sub : SubCommands) {
        if (sub.Name != name)
            continue;
        // What no command can go on from (the system's hashing failing, memory running out)
        // ends it with its reason and exit status 1, not with an abort.
        try {
            // The command receives its own name as argv[0]: "orn7 flash --yes" arrives as "flash",
            // "--yes" with a count of 2.
            return help ? sub.Run(2, helpArgs) : sub.Run(argc - 1, argv + 1);
        } catch (const std::exception& failure) {
            orn7::cli::Error(failure.what());
            return Code(ExitCode::Failed);
        }
    }
    // "orn7 help nosuch" ends here too, naming "nosuch", since name was replaced above.
    return orn7::cli::UsageError({}, orn7::i18n::Format(Tr("unknown command '%s'"), std::string(name).c_str()));
}
