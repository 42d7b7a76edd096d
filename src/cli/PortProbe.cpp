#include "cli/PortProbe.h"

#include "firmware/Bytes.h"
#include "wizard/Texts.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace orn7::cli {

// Names from the variable keep their order and carry nothing but the name. "COM3, COM4,,COM3"
// gives COM3 and COM4: blanks are trimmed, and empty and repeated names dropped.
std::vector<SerialPortInfo> ListedPorts()
{
    const char* value = std::getenv(PortsVariable);
    if (!value)
        return ListSerialPorts();
    // Set but empty is what a script passes when its own list is unset: no ports, rather
    // than every port of the machine, where other devices may be listening.
    std::vector<SerialPortInfo> ports;
    std::string_view rest = value;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        std::string_view name = rest.substr(0, comma);
        // After the last name there is no comma, and rest must become empty for the loop to end.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
            name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        // A port listed twice would be found busy by its second probe.
        const bool listed = std::ranges::any_of(ports, [&](const SerialPortInfo& p) { return p.Name == name; });
        if (!name.empty() && !listed)
            ports.push_back({std::string(name), {}});
    }
    return ports;
}

std::string AnswerText(const ProbeResult& result)
{
    switch (result.Answer) {
    case ProbeAnswer::Orn7:
        return "ORN-7 v" + result.VersionText;
    case ProbeAnswer::Loader:
        return "ORN-7 loader";
    case ProbeAnswer::OtherDevice: {
        if (result.Version >= 0)
            return "another device (it reports v" + result.VersionText + ")";
        std::string reply = HexDump(result.StatusReply);
        if (!reply.empty())
            reply.pop_back();  // the dump's last blank
        return "another device (status reply " + reply + ")";
    }
    case ProbeAnswer::Nothing:
        if (result.DeviceLost)
            return "nothing (the line hung up)";
        if (result.BytesReceived > 0)
            return "nothing it understood (" + std::to_string(result.BytesReceived) + " bytes)";
        return "nothing";
    case ProbeAnswer::CannotOpen: {
        const std::string why = texts::PortErrorText(result.Open);
        return "cannot be opened: " + (why.empty() ? std::string("no reason given") : why);
    }
    }
    return {};
}

FoundPort FindTheOrn7()
{
    std::vector<std::string> names;
    for (const auto& port : ListedPorts())
        names.push_back(port.Name);
    if (names.empty())
        return {{}, "--port auto: there are no serial ports to probe"};
    const auto results = ProbePorts(names);
    std::vector<const ProbeResult*> found;
    std::string all;
    for (const auto& result : results) {
        if (FoundOrn7(result))
            found.push_back(&result);
        all += (all.empty() ? "" : "; ") + result.Port + ": " + AnswerText(result);
    }
    if (found.size() == 1)
        return {found.front()->Port, "--port auto: " + AnswerText(*found.front()) + " on " + found.front()->Port};
    if (found.empty())
        return {{}, "--port auto: no ORN-7 answered (" + all + ")"};
    return {{}, "--port auto: " + std::to_string(found.size()) + " ORN-7 answered (" + all
                    + "); name the one to program with --port"};
}

}  // namespace orn7::cli
