/*
 * Settles which serial ports count, puts a probe's answer into words, and picks the port that
 * holds the only ORN-7. FindTheOrn7 ties the three together: it takes the names from ListedPorts,
 * probes them all, and builds its message from AnswerText. Nothing is kept between calls, so the
 * environment and the ports are looked at afresh each time.
 */
#include "runs/PortProbe.h"

#include "firmware/Bytes.h"
#include "i18n/Messages.h"
#include "i18n/Printable.h"
#include "wizard/Texts.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace orn7::runs {

using i18n::Format;
using i18n::Tr;

std::vector<SerialPortInfo> ListedPorts()
{
    const char* value = std::getenv(PortsVariable);
    if (!value)
        return ListSerialPorts();
    // Set but empty is what a script passes when its own list is unset: no ports, rather
    // than every port of the machine, where other devices may be listening.
    std::vector<SerialPortInfo> ports;
    std::string_view rest = value;
    // Takes one name per turn, trimmed before it is compared: "A, ,B,A" gives A and B, as the
    // blank entry and the second A are dropped.
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        std::string_view name = rest.substr(0, comma);
        // The test for npos is needed: npos + 1 wraps to 0, so the last name would be handed back
        // as the rest and the loop would never end.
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
        return Format(Tr("ORN-7 v%s"), result.VersionText.c_str());
    case ProbeAnswer::Loader:
        return Tr("ORN-7 loader");
    case ProbeAnswer::OtherDevice: {
        if (result.Version >= 0)
            return Format(Tr("another device (it reports v%s)"), result.VersionText.c_str());
        // Without a version to show, the raw reply is shown instead. It may be empty, and pop_back
        // on an empty string is undefined, hence the check.
        std::string reply = HexDump(result.StatusReply);
        if (!reply.empty())
            reply.pop_back();  // the dump's last blank
        return Format(Tr("another device (status reply %s)"), reply.c_str());
    }
    case ProbeAnswer::Nothing:
        // Asked before the byte count, so a line that hung up is told as such even if bytes came
        // first.
        if (result.DeviceLost)
            return Tr("nothing (the line hung up)");
        if (result.BytesReceived > 0)
            return Format(Tr("nothing it understood (%zu bytes)"), result.BytesReceived);
        return Tr("nothing");
    case ProbeAnswer::CannotOpen: {
        // Kept in a named string because the pointer from c_str() must stay valid until Format has
        // read it.
        const std::string why = texts::PortErrorText(result.Open);
        return Format(Tr("cannot be opened: %s"), why.empty() ? Tr("no reason given") : why.c_str());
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
        return {{}, Tr("--port auto: there are no serial ports to probe")};
    // The pointers in found point into results, which therefore has to outlive them and must not
    // be resized.
    const auto results = ProbePorts(names);
    std::vector<const ProbeResult*> found;
    std::string all;
    // For the terminal: the names and the answers come from outside (ORN7_PORTS, the devices).
    for (const auto& result : results) {
        if (FoundOrn7(result))
            found.push_back(&result);
        all += (all.empty() ? "" : "; ") + i18n::Printable(result.Port) + ": " + i18n::Printable(AnswerText(result));
    }
    // Only the text is made printable; the port's name is returned as it was listed, since it is
    // used to open the port. With none or several found the name stays empty, and the text lists
    // each port's answer.
    if (found.size() == 1)
        return {found.front()->Port,
                Format(Tr("--port auto: %s on %s"), i18n::Printable(AnswerText(*found.front())).c_str(),
                       i18n::Printable(found.front()->Port).c_str())};
    if (found.empty())
        return {{}, Format(Tr("--port auto: no ORN-7 answered (%s)"), all.c_str())};
    return {{}, Format(Tr("--port auto: %zu ORN-7 answered (%s); name the one to program with --port"), found.size(),
                       all.c_str())};
}

}  // namespace orn7::runs
