// The main window of the Windows program: the six step panels of a programming run, the port
// selector, the picture and the button row, on the Win32 API. It is the wizard's view; the
// run itself lives in TWizard, as under the Qt window.
#pragma once

#include "firmware/Firmware.h"
#include "win32/Win32UiThread.h"
#include "wizard/CommandLine.h"
#include "wizard/View.h"
#include "wizard/Wizard.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace orn7 {

class TForm2;
class TFAbout;
namespace sim {
class VirtualDevice;
}

struct FormOptions {
    std::vector<std::string> Arguments;  // the command line without the program's name, UTF-8
    WizardTiming Timing;
    UINT TimerInterval = 300;
};

class TForm1 final : public WizardView {
public:
    // Creates the window (hidden) and runs the start-up (FormCreate).
    explicit TForm1(FormOptions options);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Start-up asked for the program to end (a bad container, or a bad --simulate).
    bool Terminated() const { return EndRequested; }
    HWND Window() const { return Form; }
    UiThread& Ui() { return UiThreadImpl; }
    // Null when start-up ended before the run was set up.
    TWizard* Wizard() { return WizardImpl.get(); }

    // The log window's lines come from the run, its Log button shows it.
    void AttachLog(TForm2& log);
    // Ends the run for good: timer off, worker stopped, hand-overs refused, port closed,
    // About window gone. Safe to call again.
    void FormClose();
    // The idle hook: the message loop calls it whenever the UI thread's queue has run empty.
    void UpdateProgress();
    // Enter anywhere in the window but on a button means Dalej; true when it was taken.
    bool PressedEnter(const MSG& message);

    // WizardView.
    void SetPanelColor(StepPanel panel, PanelColor color) override;
    void SetPanelCaption(StepPanel panel, const std::string& caption) override;
    void SetNextEnabled(bool enabled) override;
    void SetAbortEnabled(bool enabled) override;
    void SetPortSelectorEnabled(bool enabled) override;
    std::string PortSelectorText() const override;
    void SetPortSelectorText(const std::string& text) override;
    void SetPortItems(const std::vector<SerialPortInfo>& ports) override;
    void SetProgressVisible(bool visible) override;
    void SetProgressRange(int maximum) override;
    void SetProgressPosition(int position) override;
    bool Ask(const std::string& text) override;
    void Tell(const std::string& text) override;

    // Control identifiers, which the tests use to find the controls. Below 1000: a combo box
    // gives its own list and edit field the identifiers 1000 and 1001.
    enum ControlId : int {
        IdButDalej = 101, IdButStop, IdButton1, IdButInfo, IdComboBox1, IdBar,
        IdPanelDipSwitch = 201, IdPanelRS232, IdPanelFndORN, IdPanelClrMemory, IdPanelProg, IdPanelKoniecProg,
        IdPanel1 = 301, IdPanelDolny, IdImage1,
    };

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    void ArrangeControls();
    void SetCaptions();
    void FormCreate(const FormOptions& options);
    bool StartSimulator(const CommandLine& command);
    void Timer1Timer();
    void OnCommand(int id, int code);
    void ComboBox1Change(bool chosenFromList);
    void ButInfoClick();
    void DrawPortItem(const DRAWITEMSTRUCT& item);
    HWND Panel(StepPanel panel) const;

    Win32UiThread UiThreadImpl;
    HWND Form = nullptr;
    HWND Panel1 = nullptr;
    HWND PanelDipSwitch = nullptr;
    HWND PanelRS232 = nullptr;
    HWND ComboBox1 = nullptr;
    HWND PanelFndORN = nullptr;
    HWND PanelClrMemory = nullptr;
    HWND PanelProg = nullptr;
    HWND Bar = nullptr;
    HWND PanelKoniecProg = nullptr;
    HWND PanelDolny = nullptr;
    HWND ButDalej = nullptr;
    HWND ButStop = nullptr;
    HWND Button1 = nullptr;
    HWND ButInfo = nullptr;
    HWND Image1 = nullptr;
    UINT TimerInterval = 300;

    // The descriptions of the selector's ports, by name: the list draws them beside the names.
    std::vector<SerialPortInfo> PortItems;
    int SelectorWidth = 70;  // grows to the widest port name, towards the caption
    std::unique_ptr<TFirmWare> FirmWareImpl;
    THeaderInfo HeaderInfo;
    std::unique_ptr<sim::VirtualDevice> Sim;
    std::unique_ptr<TWizard> WizardImpl;
    TFAbout* FAbout = nullptr;
    // Read by the worker when it logs; set once the log window exists.
    std::atomic<TForm2*> LogWindow{nullptr};
    // What the progress bar shows, so that the idle hook changes the control only when it must.
    bool BarVisible = false;
    int BarPosition = 0;
    bool EndRequested = false;
    bool Closed = false;
};

// Program entry: the main window (with the run and its data module), then the hidden log
// window, in this order; Run shows the main window and runs the message loop.
class TProgram {
public:
    explicit TProgram(FormOptions options);
    ~TProgram();
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    // The program's exit code: 1 when start-up ended the program.
    int Run(int show);

private:
    std::unique_ptr<TForm1> MainWindow;
    std::unique_ptr<TForm2> LogWindow;
};

}  // namespace orn7
