#include "cli/DeviceBoard.h"

#include "cli/Args.h"
#include "cli/Terminal.h"
#include "i18n/Messages.h"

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
        Devices.push_back({std::move(port), {}, -1, false});
    }
}

std::string DeviceBoard::Row(std::size_t row, std::size_t width) const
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
    const Device& device = Devices.at(row);
    const std::string port = term::LastColumns(device.Port, portWidth);
    const std::string line = port + std::string(portWidth - term::DisplayLength(port) + 2, ' ') + device.Text;
    return width == 0 ? line : term::FirstColumns(line, width);
}

void DeviceBoard::Up()
{
    // The line under the block is cleared first: the terminal's echo of a key (^C) lands there.
    const std::size_t lines = Devices.size() + (Totals.empty() ? 0 : 1);
    std::fprintf(Out, "\r\033[K\033[%zuA", lines);
}

void DeviceBoard::Draw()
{
    // Back to the block's first row, then every row over what it showed.
    if (Drawn)
        Up();
    // One column stays free: a line that fills the last column makes some terminals wrap,
    // and the block would no longer be where the cursor goes back to.
    const int columns = Display.Columns ? Display.Columns() : 0;
    const std::size_t width = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    for (std::size_t row = 0; row < Devices.size(); ++row)
        std::fprintf(Out, "\r%s\033[K\n", Row(row, width).c_str());
    if (!Totals.empty())
        std::fprintf(Out, "\r%s\033[K\n", (width ? term::FirstColumns(Totals, width) : Totals).c_str());
    std::fflush(Out);
    Drawn = true;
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
    const std::string text = OneLine(stage);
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
        device.Text = OneLine(outcome);
        return Plain(row, device.Text);
    }
    device.Text = OneLine(shortOutcome.empty() ? outcome : shortOutcome);
    if (shortOutcome.empty())
        Draw();
    else
        DrawNote(row, outcome);
}

void DeviceBoard::Note(std::size_t row, const std::string& text)
{
    std::lock_guard lock(Lock);
    if (!Display.Terminal)
        return Plain(row, OneLine(text));
    DrawNote(row, text);
}

void DeviceBoard::DrawNote(std::size_t row, const std::string& text)
{
    // The note takes the block's first line and the block is drawn again below it.
    if (Drawn)
        Up();
    std::fprintf(Out, "\r%s: %s\033[K\n", Devices.at(row).Port.c_str(), OneLine(text).c_str());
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
    // A footer that comes (or goes) changes the block's height: the old block is cleared first.
    if (Drawn && Totals.empty() != text.empty()) {
        Up();
        std::fputs("\r\033[J", Out);
        Drawn = false;
    }
    Totals = text;
    Draw();
}

}  // namespace orn7::cli
