#include "cli/Rows.h"

#include "cli/RunTexts.h"
#include "cli/Terminal.h"
#include "i18n/Printable.h"
#include "wizard/Texts.h"

#include <algorithm>
#include <utility>

namespace orn7::cli {
namespace {

// Progress is redrawn at most this often: eight devices acknowledging records every few
// milliseconds would otherwise keep the terminal busy with nothing a person can read.
constexpr auto RedrawEvery = std::chrono::milliseconds(100);

// A text as a row or a note shows it: on one line, and without a control character that the
// terminal would act on (a container's version, a port's name come from outside).
std::string Shown(const std::string& text)
{
    return i18n::Printable(texts::OneLine(text));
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

Rows::Rows(const std::vector<std::string>& ports, std::FILE* out) : Out(out)
{
    const std::size_t shared = SharedStart(ports);
    constexpr std::size_t MostKept = 32;
    for (const auto& port : ports) {
        PortWidth = std::max(PortWidth, term::DisplayLength(port));
        if (shared > 0)
            MinPortWidth = std::max(MinPortWidth, std::min(MostKept, 1 + term::DisplayLength(port.substr(shared))));
        Devices.push_back({i18n::Printable(port), {}, -1, false});
    }
}

void Rows::Stage(std::size_t row, const std::string& stage)
{
    std::lock_guard lock(Lock);
    Device& device = Devices.at(row);
    const std::string text = Shown(stage);
    if (device.Text == text)
        return;
    device.Text = text;
    device.AtRecords = false;
    ShowStage(row);
}

void Rows::Records(std::size_t row, const runs::Progress& progress)
{
    std::lock_guard lock(Lock);
    ShowRecords(row, progress);
}

void Rows::Outcome(std::size_t row, const std::string& whole, const std::string& brief)
{
    std::lock_guard lock(Lock);
    Devices.at(row).AtRecords = false;
    ShowOutcome(row, Shown(whole), brief.empty() ? std::string() : Shown(brief));
}

void Rows::Note(std::size_t row, const std::string& text)
{
    std::lock_guard lock(Lock);
    ShowNote(row, Shown(text));
}

void Rows::Prompt(const std::string& text)
{
    std::lock_guard lock(Lock);
    ShowPrompt(text);
}

void Rows::Footer(const std::string& text)
{
    std::lock_guard lock(Lock);
    ShowFooter(text);
}

InPlaceRows::InPlaceRows(const std::vector<std::string>& ports, std::FILE* out, Screen screen)
    : Rows(ports, out), Display(std::move(screen))
{
}

std::size_t InPlaceRows::ShownPortWidth(std::size_t width) const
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

std::vector<std::string> InPlaceRows::RowLines(std::size_t row, std::size_t width) const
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

std::string InPlaceRows::Row(std::size_t row, std::size_t width) const
{
    std::string text;
    for (const auto& line : RowLines(row, width))
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

void InPlaceRows::Up()
{
    // The line under the block is cleared first: the terminal's echo of a key (^C) lands there.
    std::fprintf(Out, "\r\033[K\033[%zuA", DrawnLines);
}

std::size_t InPlaceRows::Width() const
{
    // One column stays free: a line that fills the last column makes some terminals wrap,
    // and the block would no longer be where the cursor goes back to.
    const int columns = Display.Columns ? Display.Columns() : 0;
    return columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
}

void InPlaceRows::Draw()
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
    if (!Totals.empty()) {
        for (const auto& line : term::Wrap(Totals, width, 2)) {
            std::fprintf(Out, "\r%s\033[K\n", line.c_str());
            ++lines;
        }
    }
    // A block that got shorter leaves its old last lines below: cleared.
    if (Drawn && lines < DrawnLines)
        std::fputs("\033[J", Out);
    std::fflush(Out);
    Drawn = true;
    DrawnLines = lines;
    LastDraw = Display.Now();
}

void InPlaceRows::ShowStage(std::size_t)
{
    Draw();
}

void InPlaceRows::ShowRecords(std::size_t row, const runs::Progress& progress)
{
    Device& device = Devices.at(row);
    device.Text = RowProgress(progress);
    // The first and the last record are drawn at once, those between when it is time.
    if (!std::exchange(device.AtRecords, true) || progress.Index == progress.Count
        || Display.Now() - LastDraw >= RedrawEvery)
        Draw();
}

void InPlaceRows::ShowOutcome(std::size_t row, const std::string& whole, const std::string& brief)
{
    Devices.at(row).Text = brief.empty() ? whole : brief;
    if (brief.empty())
        Draw();
    else
        ShowNote(row, whole);
}

void InPlaceRows::ShowNote(std::size_t row, const std::string& text)
{
    // The note takes the block's first line and the block is drawn again below it.
    if (Drawn) {
        Up();
        std::fputs("\r\033[J", Out);
    }
    // The port as its row shows it, so that the note is told by the same name.
    const std::size_t width = Width();
    const std::string port = width ? term::LastColumns(Devices.at(row).Port, ShownPortWidth(width)) : Devices.at(row).Port;
    for (const auto& line : term::Wrap(port + ": " + text, width, 2))
        std::fprintf(Out, "\r%s\033[K\n", line.c_str());
    Drawn = false;
    Draw();
}

void InPlaceRows::ShowPrompt(const std::string& text)
{
    if (Drawn) {
        Up();
        std::fputs("\r\033[J", Out);
    }
    std::fputs(text.c_str(), Out);
    std::fflush(Out);
    Drawn = false;
}

void InPlaceRows::ShowFooter(const std::string& text)
{
    if (Drawn && text == Totals)
        return;
    Totals = text;
    Draw();
}

void PlainRows::Line(std::size_t row, const std::string& text)
{
    std::fprintf(Out, "%s: %s\n", Devices.at(row).Port.c_str(), text.c_str());
    std::fflush(Out);
}

void PlainRows::ShowStage(std::size_t row)
{
    Line(row, Devices.at(row).Text);
}

void PlainRows::ShowRecords(std::size_t row, const runs::Progress& progress)
{
    Device& device = Devices.at(row);
    const int tenth = progress.Count > 0 ? progress.Index * 10 / progress.Count : 10;
    if (tenth == device.Tenth)
        return;
    device.Tenth = tenth;
    Line(row, RecordLine(progress));
}

void PlainRows::ShowOutcome(std::size_t row, const std::string& whole, const std::string&)
{
    Devices.at(row).Text = whole;
    Line(row, whole);
}

void PlainRows::ShowNote(std::size_t row, const std::string& text)
{
    Line(row, text);
}

void PlainRows::ShowPrompt(const std::string& text)
{
    std::fputs(text.c_str(), Out);
    std::fflush(Out);
}

void PlainRows::ShowFooter(const std::string& text)
{
    if (text != Totals)
        std::fprintf(Out, "%s\n", text.c_str());
    Totals = text;
    std::fflush(Out);
}

std::unique_ptr<Rows> RowsOn(const std::vector<std::string>& ports, std::FILE* out, bool inPlace,
                             std::function<int()> columns)
{
    if (inPlace)
        return std::make_unique<InPlaceRows>(ports, out, InPlaceRows::Screen{std::move(columns)});
    return std::make_unique<PlainRows>(ports, out);
}

}  // namespace orn7::cli
