/*
 * Turns QEMU trace lines into line settings that tests can compare and print. Both parsers walk
 * the trace in order and skip lines that do not match their formats. The UART parser keeps a
 * setting for each matching line, repeats included. The adapter parser carries a running line
 * setting and DTR state, and records an event only when one of them changes; the AdapterTrace
 * queries then work from those events alone.
 */
#include "LineTrace.h"

#include <algorithm>
#include <cstdio>

namespace orn7::test {

namespace {

// The FTDI vendor requests that QEMU's usb-serial traces as "got control": SIO_SET_MODEM_CTRL
// (the low byte sets DTR and RTS, the high byte says which of them to change) and
// SIO_GET_MODEM_STATUS.
constexpr unsigned kSetModemControl = 0x4001;
constexpr unsigned kGetModemStatus = 0xc005;
// Value 0x101 raises DTR and 0x100 drops it; 0x200 lacks this bit, so it leaves DTR as it was.
constexpr unsigned kDtrMask = 0x100;
constexpr unsigned kDtrHigh = 0x001;

}  // namespace

std::string LineSetting::Text(bool withFlow) const
{
    std::string text = std::to_string(Baud) + " " + std::to_string(DataBits) + Parity + std::to_string(StopBits);
    if (!withFlow)
        return text;
    if (Flow == 0)
        return text + ", no flow control";
    // Flags combine: Flow 5 gives ", flow control RTS/CTS XON/XOFF".
    text += ", flow control";
    if (Flow & kRtsCts)
        text += " RTS/CTS";
    if (Flow & kDtrDsr)
        text += " DTR/DSR";
    if (Flow & kXonXoff)
        text += " XON/XOFF";
    return text;
}

std::vector<LineSetting> UartSettings(const std::vector<std::string>& trace)
{
    std::vector<LineSetting> settings;
    for (const auto& line : trace) {
        LineSetting s;
        // Fewer than four conversions means a different or cut-off line, and the partly filled
        // setting is dropped.
        if (std::sscanf(line.c_str(), "serial_update_parameters baudrate=%d parity='%c' data=%d stop=%d", &s.Baud,
                        &s.Parity, &s.DataBits, &s.StopBits) == 4)
            settings.push_back(s);
    }
    return settings;
}

AdapterTrace ReadAdapterTrace(const std::vector<std::string>& trace)
{
    AdapterTrace result;
    LineSetting now;
    bool dtr = false;
    for (const auto& line : trace) {
        // Starts from the line so far, because each request carries only some of the fields.
        LineSetting next = now;
        unsigned request = 0;
        unsigned value = 0;
        // The %*d device numbers are skipped and not counted, hence the results 1, 3 and 1.
        if (std::sscanf(line.c_str(), "usb_serial_set_baud dev %*d:%*d baud rate %d", &next.Baud) == 1
            || std::sscanf(line.c_str(), "usb_serial_set_data dev %*d:%*d parity %c, data bits %d, stop bits %d",
                           &next.Parity, &next.DataBits, &next.StopBits) == 3
            || std::sscanf(line.c_str(), "usb_serial_set_flow_control dev %*d:%*d flow control %d", &next.Flow) == 1) {
            if (next != now)
                result.Events.push_back({AdapterTrace::Event::Setting, next});
            now = next;
        } else if (std::sscanf(line.c_str(), "usb_serial_handle_control dev %*d:%*d got control 0x%x, value 0x%x",
                               &request, &value) == 2) {
            if (request == kGetModemStatus)
                ++result.StatusPolls;
            // DTR is taken as down at the start, so a drop before any raise leaves no event, nor
            // does a repeated raise.
            if (request == kSetModemControl && (value & kDtrMask) && ((value & kDtrHigh) != 0) != dtr) {
                dtr = !dtr;
                result.Events.push_back({dtr ? AdapterTrace::Event::DtrUp : AdapterTrace::Event::DtrDown, now});
            }
        }
    }
    return result;
}

int AdapterTrace::Opens() const
{
    return static_cast<int>(std::count_if(Events.begin(), Events.end(), [](const Event& e) { return e.What == Event::DtrUp; }));
}

int AdapterTrace::Changes() const
{
    return static_cast<int>(std::count_if(Events.begin(), Events.end(), [](const Event& e) { return e.What == Event::Setting; }));
}

LineSetting AdapterTrace::Last() const
{
    // DTR events carry the line in force too, so the last event serves whatever its kind.
    return Events.empty() ? LineSetting{} : Events.back().Line;
}

bool AdapterTrace::FlowWhileUp() const
{
    bool up = false;
    for (const auto& event : Events) {
        // Only settings made after a raise count; flow control already on when DTR rises does not.
        if (event.What != Event::Setting)
            up = event.What == Event::DtrUp;
        else if (up && event.Line.Flow != 0)
            return true;
    }
    return false;
}

std::string AdapterTrace::Text() const
{
    std::string text;
    for (const auto& event : Events) {
        if (!text.empty())
            text += " -> ";
        text += event.What == Event::DtrUp ? "DTR up" : event.What == Event::DtrDown ? "DTR down" : event.Line.Text(true);
    }
    return text;
}

int Changes(const std::vector<LineSetting>& settings)
{
    int changes = 0;
    // Starts at the second entry, so an empty or single-entry list gives 0; A, A, B, A gives 2.
    for (std::size_t i = 1; i < settings.size(); ++i)
        changes += settings[i] != settings[i - 1];
    return changes;
}

}  // namespace orn7::test
