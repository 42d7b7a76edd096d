// orn7 ports: the machine's serial ports, one a line, for scripts and for people who
// need the name to give to --port.
#include "cli/Args.h"
#include "cli/Commands.h"
#include "serial/Comm.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace orn7::cli {

namespace {

constexpr const char* kUsage =
    "usage: orn7 ports\n"
    "\n"
    "Lists the serial ports of this machine, one a line: the device name, then a tab and\n"
    "a description where the system has one. Prints nothing when there are none.\n";

}  // namespace

int CmdPorts(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        return UsageError("ports",
                          (arg.starts_with('-') ? "unknown option " : "unexpected argument ") + std::string(arg));
    }
    for (const SerialPortInfo& port : ListSerialPorts()) {
        if (port.Description.empty())
            std::printf("%s\n", port.Name.c_str());
        else
            std::printf("%s\t%s\n", port.Name.c_str(), port.Description.c_str());
    }
    return 0;
}

}  // namespace orn7::cli
