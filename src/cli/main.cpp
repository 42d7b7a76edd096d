// orn7: the command-line front end for production lines and scripts.
#include "cli/Commands.h"
#include "cli/Console.h"

#include <cstdio>
#include <string_view>

namespace {

struct SubCommand {
    std::string_view Name;
    int (*Run)(int, char**);
    std::string_view Summary;
};

constexpr SubCommand SubCommands[] = {
    {"info", orn7::cli::CmdInfo, "show a firmware container's header, records and address ranges"},
    {"pack", orn7::cli::CmdPack, "build a firmware container from Intel HEX or raw binary"},
    {"ports", orn7::cli::CmdPorts, "list the serial ports"},
    {"flash", orn7::cli::CmdFlash, "program an ORN-7 through a serial port"},
    {"simulate", orn7::cli::CmdSimulate, "run a virtual ORN-7 on a pseudo-terminal"},
};

void PrintUsage(std::FILE* out)
{
    std::fputs("usage: orn7 COMMAND [OPTIONS]\n\nCommands:\n", out);
    for (const auto& sub : SubCommands)
        std::fprintf(out, "  %-9.*s %.*s\n", static_cast<int>(sub.Name.size()), sub.Name.data(),
                     static_cast<int>(sub.Summary.size()), sub.Summary.data());
    std::fputs("\n'orn7 COMMAND --help' describes one command.\n", out);
}

}  // namespace

int main(int argc, char** argv)
{
    orn7::cli::PrepareConsole();
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    const std::string_view name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        PrintUsage(stdout);
        return 0;
    }
    for (const auto& sub : SubCommands) {
        if (sub.Name == name)
            return sub.Run(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "orn7: unknown command '%s'\n\n", argv[1]);
    PrintUsage(stderr);
    return 2;
}
