// What a desktop front end gives the main window's presenter: its controls, drawn and placed
// as the presenter says, its message boxes, its timer, and what its platform has for the
// virtual device. Everything here is called on the UI thread.
#pragma once

#include "sim/Simulator.h"
#include "wizard/View.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orn7 {

// The numbers of the layout that the front ends need themselves.
namespace layout {
inline constexpr int ClientWidth = 434;  // the client area at creation
inline constexpr int ClientHeight = 468;
inline constexpr int BevelWidth = 1;  // the raised edge of every panel
inline constexpr int ComboHeight = 21;
inline constexpr int DescriptionGap = 12;  // between a port's name and its description in the list
}  // namespace layout

// The main window's controls, from the top.
enum class Control {
    Panel1,
    PanelDipSwitch,
    PanelRS232,
    ComboBox1,
    PanelFndORN,
    PanelClrMemory,
    PanelProg,
    Bar,
    PanelKoniecProg,
    PanelDolny,
    ButDalej,
    ButStop,
    Button1,
    ButInfo,
    Image1,
};

// The control of a step panel.
inline Control ControlOf(StepPanel panel)
{
    switch (panel) {
    case StepPanel::DipSwitch: return Control::PanelDipSwitch;
    case StepPanel::RS232: return Control::PanelRS232;
    case StepPanel::FndORN: return Control::PanelFndORN;
    case StepPanel::ClrMemory: return Control::PanelClrMemory;
    case StepPanel::Prog: return Control::PanelProg;
    case StepPanel::KoniecProg: return Control::PanelKoniecProg;
    }
    return Control::PanelDipSwitch;
}

// A control's place in its parent, in pixels.
struct Rect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool operator==(const Rect&) const = default;
};

// An entry of the port selector's list.
struct PortItem {
    std::string Name;         // what the list and the selector's field show
    std::string Description;  // shown beside the name in the list; may be empty
    std::string Tip;          // the port's whole name and its description
};

class MainWindowView {
public:
    virtual ~MainWindowView() = default;

    virtual void SetCaption(const std::string& caption) = 0;
    // A step panel's caption or a button's text.
    virtual void SetText(Control control, const std::string& text) = 0;
    virtual void SetEnabled(Control control, bool enabled) = 0;
    virtual void Place(Control control, const Rect& box) = 0;
    // Dalej is the window's default button (it shows so), or no button is.
    virtual void SetNextDefault(bool isDefault) = 0;
    virtual void SetPanelColor(StepPanel panel, PanelColor color) = 0;
    // PanelRS232's caption: centred on the panel, or from indent pixels on.
    virtual void SetPortCaptionIndent(std::optional<int> indent) = 0;
    // How wide a step panel's caption is drawn.
    virtual int CaptionWidth(const std::string& caption) const = 0;
    // How wide the selector must be to show text whole in its field.
    virtual int SelectorWidthFor(const std::string& text) const = 0;

    virtual std::string PortSelectorText() const = 0;
    virtual void SetPortSelectorText(const std::string& text) = 0;
    // Replaces the selector's list by items, in their order. The field's text may change.
    virtual void SetPortItems(const std::vector<PortItem>& items) = 0;

    virtual void SetProgressVisible(bool visible) = 0;
    virtual void SetProgressRange(int maximum) = 0;  // from 0; maximum is at least 1
    virtual void SetProgressPosition(int position) = 0;

    // A question titled "Uwaga!" with Yes and No, the information icon, No the default;
    // true only for Yes. "\r" breaks the text into lines.
    virtual bool Ask(const std::string& text) = 0;
    // A plain message with OK, titled with the window's caption.
    virtual void Tell(const std::string& text) = 0;

    // Timer1 ticks every interval until it is stopped.
    virtual void StartTimer(std::chrono::milliseconds interval) = 0;
    virtual void StopTimer() = 0;

    // A line for the program's error output, where it has one.
    virtual void ReportError(const std::string& line) = 0;
    // Starts the virtual ORN-7 of --simulate as the platform has it, to live as long as the
    // window; its port's name goes to port.
    [[nodiscard]] virtual Failure<> StartVirtualDevice(const sim::SimOptions& options, std::string& port) = 0;
};

}  // namespace orn7
