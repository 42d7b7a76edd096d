#include "cli/DeviceBoard.h"

#include "cli/Args.h"
#include "cli/Terminal.h"
#include "i18n/Messages.h"
#include "i18n/Printable.h"

#include <algorithm>
#include <utility>

namespace orn7::cli {
namespace {

// Progress is redrawn at most this often: eight devices acknowledging records every few
// milliseconds would otherwise keep the terminal busy with nothing a person can read.
constexpr auto RedrawEvery = std::chrono::milliseconds(100);
constexpr std::size_t BarWidth = 20;

std::string ProgressText(const Progress& progress)
{
    const double done = progress.Total > 0 ? static_cast<double>(progress.Sent) / static_cast<double>(progress.Total)
                        : progress.Count > 0 ? static_cast<double>(progress.Index) / progress.Count
                                             : 1.0;
    const auto filled = static_cast<std::size_t>(std::clamp(done, 0.0, 1.0) * BarWidth);
    std::string line = "[" + std::string(filled, '#') + std::string(BarWidth - filled, '.') + "] "
                       + i18n::Format(i18n::Tr("record %d of %d"), progress.Index, progress.Count)
                       + i18n::Format("  %3d%%", static_cast<int>(std::clamp(done, 0.0, 1.0) * 100));
    if (progress.Rate > 0)
        line += "  " + i18n::Format(i18n::Tr("left %s"), Duration(progress.LeftSeconds).c_str());
    return line;
}

// A text as a row or a note shows it: on one line, and without a control character that the
// terminal would act on (a container's version, a port's name come from outside).
std::string Shown(const std::string& text)
{
    return i18n::Printable(OneLine(text));
}

// How much of their starts the names share, back to just after a separator (the
// /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_ of adapters of one kind); 0 for one name.
std::size_t SharedStart(const std::vector<std::string>& names)
{
    if (names.size() < 2)
        return 0;
    const std::string& first = names.front();
    std::size_t shared = first.size();
    for (const auto& name : names) {
        std::size_t same = 0;
        while (same < shared && same < name.size() && name[same] == first[same])
            ++same;
        shared = same;
    }
    const std::size_t separator = shared == 0 ? std::string::npos : first.find_last_of("/_-.", shared - 1);
    return separator == std::string::npos ? 0 : separator + 1;
}

}  // namespace

DeviceBoard::DeviceBoard(std::vector<std::string> ports, std::FILE* out, Screen screen)
    : Out(out), Display(std::move(screen))
{
    const std::size_t shared = SharedStart(ports);
    constexpr std::size_t MostKept = 32;
    for (auto& port : ports) {
        PortWidth = std::max(PortWidth, term::DisplayLength(port));
        if (shared > 0)
            MinPortWidth = std::max(MinPortWidth, std::min(MostKept, 1 + term::DisplayLength(port.substr(shared))));
        Devices.push_back({i18n::Printable(port), {}, -1, false});
    }
}

std::size_t DeviceBoard::ShownPortWidth(std::size_t width) const
{
    // Every status gets its room first; the ports, one width for all rows so that the
    // statuses line up, share what is left, down to a readable tail.
    const std::size_t MinPort = std::min(MinPortWidth, PortWidth);
    std::size_t portWidth = PortWidth;
    if (width != 0) {
        for (const Device& other : Devices) {
            const std::size_t text = term::DisplayLength(other.Text);
            portWidth = std::min(portWidth, std::max(width > text + 2 ? width - text - 2 : 0, MinPort));
        }
    }
    return portWidth;
}

std::vector<std::string> DeviceBoard::RowLines(std::size_t row, std::size_t width) const
{
    // A status that does not fit beside its port goes on under itself, broken between
    // words: it is never cut.
    const std::size_t portWidth = ShownPortWidth(width);
    const Device& device = Devices.at(row);
    const std::string port = term::LastColumns(device.Port, portWidth);
    const std::string lead = port + std::string(portWidth - term::DisplayLength(port) + 2, ' ');
    if (width == 0 || width <= portWidth + 2 + 8)
        return {width == 0 ? lead + device.Text : term::FirstColumns(lead + device.Text, width)};
    std::vector<std::string> lines = term::Wrap(device.Text, width - portWidth - 2);
    for (std::size_t i = 0; i < lines.size(); ++i)
        lines[i] = (i == 0 ? lead : std::string(portWidth + 2, ' ')) + lines[i];
    return lines;
}

std::string DeviceBoard::Row(std::size_t row, std::size_t width) const
{
    std::string text;
    for (const auto& line : RowLines(row, width))
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

void DeviceBoard::Up()
{
    // The line under the block is cleared first: the terminal's echo of a key (^C) lands there.
    std::fprintf(Out, "\r\033[K\033[%zuA", DrawnLines);
}

std::size_t DeviceBoard::Width() const
{
    // One column stays free: a line that fills the last column makes some terminals wrap,
    // and the block would no longer be where the cursor goes back to.
    const int columns = Display.Columns ? Display.Columns() : 0;
    return columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
}

void DeviceBoard::Draw()
{
    // Back to the block's first row, then every row over what it showed.
    if (Drawn)
        Up();
    const std::size_t width = Width();
    std::size_t lines = 0;
    for (std::size_t row = 0; row < Devices.size(); ++row) {
        for (const auto& line : RowLines(row, width)) {
            std::fprintf(Out, "\r%s\033[K\n", line.c_str());
            ++lines;
        }
    }
    for (const auto& line : term::Wrap(Totals, width, 2)) {
        if (Totals.empty())
            break;
        std::fprintf(Out, "\r%s\033[K\n", line.c_str());
        ++lines;
    }
    // A block that got shorter leaves its old last lines below: cleared.
    if (Drawn && lines < DrawnLines)
        std::fputs("\033[J", Out);
    std::fflush(Out);
    Drawn = true;
    DrawnLines = lines;
    LastDraw = Display.Now();
}

void DeviceBoard::Plain(std::size_t row, const std::string& text)
{
    std::fprintf(Out, "%s: %s\n", Devices.at(row).Port.c_str(), text.c_str());
    std::fflush(Out);
}

void DeviceBoard::Stage(std::size_t row, const std::string& stage)
{
    std::lock_guard lock(Lock);
    Device& device = Devices.at(row);
    const std::string text = Shown(stage);
    if (device.Text == text)
        return;
    device.Text = text;
    device.AtRecords = false;
    if (Display.Terminal)
        Draw();
    else
        Plain(row, text);
}

void DeviceBoard::Records(std::size_t row, const Progress& progress)
{
    std::lock_guard lock(Lock);
    Device& device = Devices.at(row);
    if (Display.Terminal) {
        device.Text = ProgressText(progress);
        // The first and the last record are drawn at once, those between when it is time.
        if (!std::exchange(device.AtRecords, true) || progress.Index == progress.Count
            || Display.Now() - LastDraw >= RedrawEvery)
            Draw();
        return;
    }
    const int tenth = progress.Count > 0 ? progress.Index * 10 / progress.Count : 10;
    if (tenth == device.Tenth)
        return;
    device.Tenth = tenth;
    Plain(row, RecordLine(progress));
}

void DeviceBoard::Outcome(std::size_t row, const std::string& outcome, const std::string& shortOutcome)
{
    std::lock_guard lock(Lock);
    Device& device = Devices.at(row);
    device.AtRecords = false;
    if (!Display.Terminal) {
        device.Text = Shown(outcome);
        return Plain(row, device.Text);
    }
    device.Text = Shown(shortOutcome.empty() ? outcome : shortOutcome);
    if (shortOutcome.empty())
        Draw();
    else
        DrawNote(row, outcome);
}

void DeviceBoard::Note(std::size_t row, const std::string& text)
{
    std::lock_guard lock(Lock);
    if (!Display.Terminal)
        return Plain(row, Shown(text));
    DrawNote(row, text);
}

void DeviceBoard::DrawNote(std::size_t row, const std::string& text)
{
    // The note takes the block's first line and the block is drawn again below it.
    if (Drawn) {
        Up();
        std::fputs("\r\033[J", Out);
    }
    // The port as its row shows it, so that the note is told by the same name.
    const std::size_t width = Width();
    const std::string port = width ? term::LastColumns(Devices.at(row).Port, ShownPortWidth(width)) : Devices.at(row).Port;
    for (const auto& line : term::Wrap(port + ": " + Shown(text), width, 2))
        std::fprintf(Out, "\r%s\033[K\n", line.c_str());
    Drawn = false;
    Draw();
}

void DeviceBoard::Prompt(const std::string& text)
{
    std::lock_guard lock(Lock);
    if (Display.Terminal && Drawn) {
        Up();
        std::fputs("\r\033[J", Out);
    }
    std::fputs(text.c_str(), Out);
    std::fflush(Out);
    Drawn = false;
}

void DeviceBoard::Footer(const std::string& text)
{
    std::lock_guard lock(Lock);
    if (!Display.Terminal) {
        if (text != Totals)
            std::fprintf(Out, "%s\n", text.c_str());
        Totals = text;
        std::fflush(Out);
        return;
    }
    if (Drawn && text == Totals)
        return;
    Totals = text;
    Draw();
}

}  // namespace orn7::cli
