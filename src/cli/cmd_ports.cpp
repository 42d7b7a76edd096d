// orn7 ports: the machine's serial ports, one a line, for scripts and for people who
// need the name to give to --port; with --probe, what answers on each.
#include "cli/Args.h"
#include "cli/Commands.h"
#include "runs/Json.h"
#include "runs/PortProbe.h"
#include "i18n/Messages.h"
#include "i18n/Printable.h"
#include "runs/Outcome.h"
#include "link/Probe.h"
#include "serial/Comm.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

namespace orn7::cli {

namespace {

using i18n::Format;
using i18n::Tr;
using runs::ExitCode;
using runs::AnswerText;
using runs::JsonString;
using runs::ListedPorts;
using runs::PortsVariable;

// %s: the variable that replaces the system's list.
constexpr const char* PortsUsage = i18n::TrLater(
    "usage: orn7 ports [--json]\n"
    "       orn7 ports --probe [--json] [PORT...]\n"
    "\n"
    "Lists the serial ports of this machine, one a line: the device name, then a tab and\n"
    "a description where the system has one. Prints nothing when there are none.\n"
    "\n"
    "  --probe   ask each port what is on it, and print that after the name (and before the\n"
    "            description): every port at the same time, each once, at 9600 baud 8N1, with\n"
    "            the request a run begins with (the status query and the loader handshake;\n"
    "            nothing else is ever sent), waiting up to 500 ms for the answer:\n"
    "              ORN-7 v1.05            an ORN-7 and the version of its firmware\n"
    "              ORN-7 loader           an ORN-7 in its loader (a run was cut short; a new\n"
    "                                     run programs it)\n"
    "              another device (...)   a status reply of a device of another kind\n"
    "              nothing                no answer (or bytes that are none)\n"
    "              cannot be opened: ...  why: held by another program, no permission, ...\n"
    "            With PORT... these ports instead of the listed ones (any name that --port\n"
    "            of orn7 flash takes, a pseudo-terminal too).\n"
    "  --json    a JSON list instead: an object per port with \"port\" and \"description\";\n"
    "            with --probe also \"answer\" (orn7, loader, other_device, nothing,\n"
    "            cannot_open), \"version\", \"text\" (as the line says it), \"received_bytes\"\n"
    "            and \"reason\" (busy, permission, missing, not_a_port, io_error, other)\n"
    "\n"
    "Environment: %s, when set, replaces the system's list here and for\n"
    "orn7 flash --port auto: port names separated by commas (set but empty: no ports).\n"
    "\n"
    "Exit status: 0 (whatever answered); 2 usage.\n");

// The keys are an interface for scripts, so they do not go through Tr, unlike the text that people
// read. PrintProbe puts them between quotes without JsonString, so a new key must need no
// escaping.
const char* AnswerKey(ProbeAnswer answer)
{
    switch (answer) {
    case ProbeAnswer::Orn7:
        return "orn7";
    case ProbeAnswer::Loader:
        return "loader";
    case ProbeAnswer::OtherDevice:
        return "other_device";
    case ProbeAnswer::Nothing:
        return "nothing";
    case ProbeAnswer::CannotOpen:
        return "cannot_open";
    }
    // Reached only by a value outside the listed ones. The switch has no default, which lets a
    // compiler warn when an enumerator is added without a key.
    return "";
}

// Several failures share "other", so a script can tell apart only those with a key of their own.
// The result is meaningful only for a port that could not be opened, and PrintProbe asks for it
// only then.
const char* ReasonKey(OpenFailure failure)
{
    switch (failure) {
    case OpenFailure::Busy:
        return "busy";
    case OpenFailure::NoPermission:
        return "permission";
    case OpenFailure::NoSuchPort:
        return "missing";
    case OpenFailure::NotATerminal:
        return "not_a_port";
    case OpenFailure::IoError:
        return "io_error";
    case OpenFailure::None:
    case OpenFailure::BadSettings:
    case OpenFailure::Other:
        break;
    }
    return "other";
}

void PrintList(const std::vector<SerialPortInfo>& ports, bool json)
{
    if (json) {
        std::fputs("[", stdout);
        for (std::size_t i = 0; i < ports.size(); ++i)
            std::printf("%s\n  {\"port\": %s, \"description\": %s}", i ? "," : "", JsonString(ports[i].Name).c_str(),
                        JsonString(ports[i].Description).c_str());
        std::fputs(ports.empty() ? "]\n" : "\n]\n", stdout);
        return;
    }
    // The names and what an adapter says of itself (its USB strings) come from outside: a
    // tab or a line break in one would make two fields of it, an escape sequence would act.
    for (const SerialPortInfo& port : ports) {
        if (port.Description.empty())
            std::printf("%s\n", i18n::Printable(port.Name).c_str());
        else
            std::printf("%s\t%s\n", i18n::Printable(port.Name).c_str(), i18n::Printable(port.Description).c_str());
    }
}

void PrintProbe(const std::vector<SerialPortInfo>& ports, const std::vector<ProbeResult>& results, bool json)
{
    if (json)
        std::fputs("[", stdout);
    for (std::size_t i = 0; i < results.size(); ++i) {
        const ProbeResult& result = results[i];
        const std::string& description = ports[i].Description;
        const std::string text = AnswerText(result);
        if (!json) {
            std::printf("%s\t%s%s%s\n", i18n::Printable(result.Port).c_str(), i18n::Printable(text).c_str(),
                        description.empty() ? "" : "\t", i18n::Printable(description).c_str());
            continue;
        }
        const bool unopened = result.Answer == ProbeAnswer::CannotOpen;
        std::printf("%s\n  {\"port\": %s, \"description\": %s, \"answer\": \"%s\", \"version\": %s, \"text\": %s, "
                    "\"received_bytes\": %zu, \"reason\": %s}",
                    i ? "," : "", JsonString(result.Port).c_str(), JsonString(description).c_str(),
                    AnswerKey(result.Answer),
                    result.VersionText.empty() ? "null" : JsonString(result.VersionText).c_str(),
                    JsonString(text).c_str(), result.BytesReceived,
                    unopened ? JsonString(ReasonKey(result.Open.Kind)).c_str() : "null");
    }
    if (json)
        std::fputs(results.empty() ? "]\n" : "\n]\n", stdout);
}

}  // namespace

int CmdPorts(int argc, char** argv)
{
    const Args args(argc, argv, {}, {"--probe", "--json"});
    if (args.Has("--help")) {
        std::printf(Tr(PortsUsage), PortsVariable);
        return Code(ExitCode::Ok);
    }
    if (!args.Error().empty())
        return UsageError("ports", args.Error());
    const bool probe = args.Has("--probe");
    const auto& named = args.Positionals();
    if (!probe && !named.empty())
        return UsageError("ports", Format(Tr("unexpected argument %s"), named.front().c_str()));
    if (std::ranges::any_of(named, [](const std::string& name) { return name.empty(); }))
        return UsageError("ports", Tr("a PORT name is empty"));

    const auto listed = ListedPorts();
    if (!probe) {
        PrintList(listed, args.Has("--json"));
        return Code(ExitCode::Ok);
    }
    std::vector<SerialPortInfo> ports;
    if (named.empty()) {
        ports = listed;
    } else {
        for (const auto& name : named) {
            // A port named twice would find itself busy the second time.
            if (std::ranges::any_of(ports, [&](const SerialPortInfo& p) { return p.Name == name; }))
                continue;
            const auto known = std::ranges::find(listed, name, &SerialPortInfo::Name);
            ports.push_back({name, known != listed.end() ? known->Description : std::string()});
        }
    }
    std::vector<std::string> names;
    for (const auto& port : ports)
        names.push_back(port.Name);
    PrintProbe(ports, ProbePorts(names), args.Has("--json"));
    return Code(ExitCode::Ok);
}

}  // namespace orn7::cli
