#include "desktop/MainWindowPresenter.h"

#include "trust/TrustedKeys.h"
#include "wizard/CommandLine.h"
#include "wizard/Texts.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace orn7 {
namespace {

using i18n::Format;
using i18n::Tr;

constexpr const char* ProgramName = "orn7-programmer";
constexpr const char* NoPort = "---";

// The layout at its created size, and what keeps it as the window grows: the panels and the
// picture stretch, the selector and the right-hand buttons keep their distance from the
// right edge.
constexpr int Panel1Height = 209;
constexpr int StepPanelHeight = 33;
constexpr int PanelDolnyHeight = 32;
constexpr int BarHeight = 8;
constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 25;
constexpr int ButtonTop = 4;
constexpr int ComboWidth = 70;
constexpr int ComboMargin = 6;  // from PanelRS232's top and right edge
constexpr int CaptionGap = 12;  // between PanelRS232's caption and the selector

constexpr StepPanel StepPanels[] = {StepPanel::DipSwitch, StepPanel::RS232, StepPanel::FndORN,
                                    StepPanel::ClrMemory, StepPanel::Prog,  StepPanel::KoniecProg};

Rect Box(int left, int top, int width, int height)
{
    return {left, top, std::max(0, width), std::max(0, height)};
}

std::vector<std::pair<Control, Rect>> ControlPlaces(int width, int height)
{
    using layout::BevelWidth;
    const int stepWidth = width - 2 * BevelWidth;
    std::vector<std::pair<Control, Rect>> places{{Control::Panel1, Box(0, 0, width, Panel1Height)}};
    int top = BevelWidth;
    for (const StepPanel panel : StepPanels) {
        places.push_back({ControlOf(panel), Box(BevelWidth, top, stepWidth, StepPanelHeight)});
        top += StepPanelHeight;
    }
    places.insert(places.end(), {
        {Control::Bar, Box(BevelWidth, StepPanelHeight - BevelWidth - BarHeight, stepWidth - 2 * BevelWidth, BarHeight)},
        {Control::PanelDolny, Box(0, height - PanelDolnyHeight, width, PanelDolnyHeight)},
        {Control::ButDalej, Box(2, ButtonTop, ButtonWidth, ButtonHeight)},
        {Control::ButStop, Box(82, ButtonTop, ButtonWidth, ButtonHeight)},
        {Control::Button1, Box(width - 149 - ButtonWidth, ButtonTop, ButtonWidth, ButtonHeight)},
        {Control::ButInfo, Box(width - 4 - ButtonWidth, ButtonTop, ButtonWidth, ButtonHeight)},
        {Control::Image1, Box(0, Panel1Height, width, height - Panel1Height - PanelDolnyHeight)},
    });
    return places;
}

// "ttyUSB0" for /dev/ttyUSB0; any other name as it is.
std::string ShortPortName(const std::string& name)
{
    constexpr std::string_view Dev = "/dev/";
    if (name.starts_with(Dev) && name.size() > Dev.size() && name.find('/', Dev.size()) == std::string::npos)
        return name.substr(Dev.size());
    return name;
}

// What a container file must be to be used here: signed by a key the site trusts, once it
// trusts any (a key file of its folders that cannot be used makes signatures required too).
// Empty while it trusts none: every container goes, as before signatures.
ContainerCheck SignatureCheck(const trust::TrustedKeys& keys)
{
    if (!keys.SignaturesRequired())
        return {};
    return [&keys](const std::string& path, std::span<const std::uint8_t> bytes) -> Failure<> {
        trust::SignatureCheck check;
        if (!trust::AcceptContainer(path, bytes, {}, keys, &check))
            return std::nullopt;
        return check.Why;  // says which case it is, and never names the container
    };
}

std::string Folded(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

SelectorPlace PlaceSelector(int panelWidth, int captionWidth, int needed)
{
    // What a centred caption leaves; in a narrow window that can be less than the selector's
    // own width, and the caption moves aside for it.
    const int besideCentred = (panelWidth - captionWidth) / 2 - CaptionGap - ComboMargin;
    const int besideMoved = panelWidth - captionWidth - 2 * CaptionGap - ComboMargin;
    const int width = std::max(ComboWidth, std::min(needed, besideMoved));
    SelectorPlace place{{panelWidth - ComboMargin - width, ComboMargin, width, layout::ComboHeight}, std::nullopt};
    if (width > besideCentred)
        place.CaptionIndent = std::max(0, (panelWidth - ComboMargin - width - CaptionGap - captionWidth) / 2);
    return place;
}

std::vector<PortItem> ListedPorts(const std::vector<SerialPortInfo>& ports)
{
    std::vector<PortItem> items;
    for (const SerialPortInfo& port : ports)
        items.push_back({ShortPortName(port.Name), port.Description,
                         port.Description.empty() ? port.Name : port.Name + ": " + port.Description});
    std::sort(items.begin(), items.end(), [](const PortItem& a, const PortItem& b) {
        return std::forward_as_tuple(Folded(a.Name), a.Name) < std::forward_as_tuple(Folded(b.Name), b.Name);
    });
    return items;
}

MainWindowPresenter::MainWindowPresenter(MainWindowView& view, UiThread& ui) : View(view), Ui(ui) {}

void MainWindowPresenter::SetCaptions()
{
    View.SetCaption(texts::CaptionBase);
    View.SetText(Control::PanelDipSwitch, texts::PanelDipSwitch);
    View.SetText(Control::PanelRS232, texts::PanelRS232);
    View.SetText(Control::PanelFndORN, texts::PanelFndORN);
    View.SetText(Control::PanelClrMemory, texts::PanelClrMemory);
    View.SetText(Control::PanelProg, texts::PanelProg);
    View.SetText(Control::PanelKoniecProg, texts::PanelKoniecProg);
    View.SetText(Control::ButDalej, texts::Next);
    View.SetText(Control::ButInfo, texts::Info);
    View.SetText(Control::Button1, texts::Log);
    View.SetText(Control::ButStop, texts::Abort);
}

void MainWindowPresenter::FormCreate(const FormOptions& options)
{
    SetCaptions();
    SetPortSelectorText(NoPort);

    const CommandLine command = ReadCommandLine(options.Arguments);
    if (!command.Error.empty()) {
        View.Tell(command.Error);
        EndRequested = true;
        return;
    }
    // Read at every start: a key that a site installs or removes counts from the next one.
    const auto folders = options.TrustedKeyFolders.value_or(trust::SiteKeyFolders());
    const auto loadKeys = [&folders](trust::TrustedKeys& keys) {
        if (const auto failed = trust::LoadTrustedKeys(folders, {}, keys))
            keys.AddProblem(*failed);  // not reached: only files given by name fail it whole
    };
    trust::TrustedKeys keys;
    loadKeys(keys);
    // A key file that cannot be used, on the error output in its language, as the other
    // start-up lines.
    {
        const i18n::Language window = i18n::CurrentLanguage();
        i18n::SetLanguage(options.ErrorLanguage);
        trust::TrustedKeys told;
        loadKeys(told);
        for (const std::string& problem : told.Problems())
            View.ReportError(Format(Tr("%s: warning: %s (it trusts no key, and containers still need a good signature)"),
                                    ProgramName, problem.c_str()));
        i18n::SetLanguage(window);
    }
    StartUpContainer container =
        LoadStartUpContainer(command, ProgramName, options.ErrorLanguage, SignatureCheck(keys));
    for (const std::string& line : container.ErrorLines)
        View.ReportError(line);
    // A refusal for a key file of the site's that cannot be used would be a riddle without it.
    if (container.Refused) {
        for (const std::string& problem : keys.Problems())
            container.Message += "\r" + Format(Tr("A trusted key cannot be used: %s"), problem.c_str());
    }
    if (!container.Message.empty())
        View.Tell(container.Message);
    FirmWareImpl = std::move(container.FirmWare);
    HeaderInfo = container.Header;
    EndRequested = !container.Loaded || container.EndProgram;
    if (!container.Loaded)
        return;

    Run = std::make_unique<TWizard>(*FirmWareImpl, Ui, options.Timing);
    Run->SetView(this);
    // A window shows no stack of errors: what went wrong beside the run goes where the
    // program's error lines go.
    Run->SetProblemHandler([this](const std::string& text) { View.ReportError(text); });
    Run->DataMod().SetLog([this](const std::string& line) {
        if (LogView* log = Log.load())
            log->AddLog(line);
    });
    View.SetCaption(texts::CaptionPrefix + Run->FileVersionText());
    TimerInterval = options.TimerInterval;
    View.StartTimer(TimerInterval);

    if (command.Simulate)
        StartVirtualDevice(command);
    Run->StartWorker();
    Run->FillPortList();
}

// The virtual device reports the version given with --simulate, or the container's. It
// knows the container's firmware, as it knows the built-in one: once programmed, it reports
// the version of the one its memory holds, as the device does. For training and trying, it
// keeps the line's pace unless told to be fast.
void MainWindowPresenter::StartVirtualDevice(const CommandLine& command)
{
    const int containerVersion = VersionNumber(HeaderInfo.Version);
    sim::SimOptions options;
    options.Version = command.SimulateVersion.value_or(containerVersion);
    options.Paced = !command.SimulateFast;
    try {
        options.Firmware.push_back(sim::FirmwareOf(*FirmWareImpl));
    } catch (const Sha256Error&) {
        options.VersionAfter = containerVersion;  // cannot tell it by its memory: told instead
    }
    std::string port;
    if (const auto failed = View.StartVirtualDevice(options, port)) {
        View.Tell(SimulatorFailedText(*failed));
        return;
    }
    Run->AddSimulatedPort(port);
}

void MainWindowPresenter::AttachLog(LogView& log)
{
    Log.store(&log);
}

void MainWindowPresenter::Arrange(int width, int height)
{
    Width = width;
    for (const auto& [control, box] : ControlPlaces(width, height))
        View.Place(control, box);
    ArrangeSelector(View.PortSelectorText());
}

void MainWindowPresenter::ArrangeSelector(const std::string& text)
{
    const SelectorPlace place = PlaceSelector(Width - 2 * layout::BevelWidth, View.CaptionWidth(texts::PanelRS232),
                                              View.SelectorWidthFor(text));
    View.Place(Control::ComboBox1, place.Box);
    View.SetPortCaptionIndent(place.CaptionIndent);
}

void MainWindowPresenter::Timer1Timer()
{
    if (!Running())
        return;
    // Stopped while the tick runs, so that a tick's message box cannot be entered again by
    // the next tick.
    View.StopTimer();
    Run->Timer1Timer();
    if (!Closed)
        View.StartTimer(TimerInterval);
}

void MainWindowPresenter::UpdateProgress()
{
    if (Running())
        Run->UpdateProgress();
}

void MainWindowPresenter::ButDalejClick()
{
    if (Running())
        Run->ButDalejClick();
}

void MainWindowPresenter::ButStopClick()
{
    if (Running())
        Run->ButStopClick();
}

void MainWindowPresenter::Button1Click()
{
    if (LogView* log = Log.load())
        log->Button1Click();
}

void MainWindowPresenter::ComboBox1Change(const std::string& text)
{
    ArrangeSelector(text);
    if (!Running())
        return;
    // "/dev/ttyS0" typed names the item "ttyS0". Letters count in their case: the list is of
    // names that the port opens as they are.
    const auto item = std::find(ItemNames.begin(), ItemNames.end(), ShortPortName(text));
    Run->ComboBox1Change(item != ItemNames.end() ? std::optional(*item) : std::nullopt);
}

bool MainWindowPresenter::CloseQuery()
{
    // Closing in the middle of a run would leave the device half-programmed: the same
    // question as Przerwij decides.
    return !Running() || Run->CloseQuery();
}

void MainWindowPresenter::FormClose()
{
    if (Closed)
        return;
    Closed = true;
    View.StopTimer();
    if (Run) {
        Run->StopWorker();
        Run->DataMod().Comm.Close();
    }
    Ui.Shutdown();
    Log.store(nullptr);
}

// WizardView

void MainWindowPresenter::SetPanelColor(StepPanel panel, PanelColor color)
{
    View.SetPanelColor(panel, color);
}

void MainWindowPresenter::SetPanelCaption(StepPanel panel, const std::string& caption)
{
    View.SetText(ControlOf(panel), caption);
}

void MainWindowPresenter::SetNextEnabled(bool enabled)
{
    View.SetEnabled(Control::ButDalej, enabled);
    View.SetNextDefault(enabled);
}

void MainWindowPresenter::SetAbortEnabled(bool enabled)
{
    View.SetEnabled(Control::ButStop, enabled);
}

void MainWindowPresenter::SetPortSelectorEnabled(bool enabled)
{
    View.SetEnabled(Control::ComboBox1, enabled);
}

std::string MainWindowPresenter::PortSelectorText() const
{
    return View.PortSelectorText();
}

void MainWindowPresenter::SetPortSelectorText(const std::string& text)
{
    const std::string shown = ShortPortName(text);
    View.SetPortSelectorText(shown);
    ArrangeSelector(shown);
}

void MainWindowPresenter::SetPortItems(const std::vector<SerialPortInfo>& ports)
{
    const std::vector<PortItem> items = ListedPorts(ports);
    ItemNames.clear();
    for (const PortItem& item : items)
        ItemNames.push_back(item.Name);
    // The field keeps its text, whether or not the new list has an item of that name.
    const std::string text = View.PortSelectorText();
    View.SetPortItems(items);
    View.SetPortSelectorText(text);
}

void MainWindowPresenter::SetProgressVisible(bool visible)
{
    if (ProgressShown == visible)
        return;
    ProgressShown = visible;
    View.SetProgressVisible(visible);
}

// With no records to send, the bar is full as soon as it shows: all of none are through.
void MainWindowPresenter::SetProgressRange(int maximum)
{
    ProgressMaximum = maximum;
    View.SetProgressRange(std::max(maximum, 1));
    ProgressAt.reset();  // a new range may have moved the bar
}

void MainWindowPresenter::SetProgressPosition(int position)
{
    const int shown = ProgressMaximum == 0 ? 1 : position;
    if (ProgressAt == shown)
        return;
    ProgressAt = shown;
    View.SetProgressPosition(shown);
}

bool MainWindowPresenter::Ask(const std::string& text)
{
    return View.Ask(text);
}

void MainWindowPresenter::Tell(const std::string& text)
{
    View.Tell(text);
}

}  // namespace orn7
