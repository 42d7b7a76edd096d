// The main window of the Windows program: the six step panels of a programming run, the port
// selector, the picture and the button row, on the Win32 API. What they show and do is the
// presenter's (desktop/MainWindowPresenter.h), as under the Qt window; the run itself lives
// in TWizard.
#pragma once

#include "desktop/MainWindowPresenter.h"
#include "win32/Win32UiThread.h"

#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orn7 {

class TForm2;
class TFAbout;
namespace sim {
class VirtualDevice;
}

class TForm1 final : public MainWindowView {
public:
    // Creates the window (hidden) and runs the start-up (FormCreate).
    explicit TForm1(FormOptions options);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    bool Terminated() const { return Presenter.Terminated(); }
    HWND Window() const { return Form; }
    UiThread& Ui() { return UiThreadImpl; }
    TWizard* Wizard() { return Presenter.Wizard(); }

    // The log window's lines come from the run, its Log button shows it.
    void AttachLog(TForm2& log);
    // Ends the run for good (MainWindowPresenter::FormClose), the About window with it. Safe
    // to call again.
    void FormClose();
    // The idle hook: the message loop calls it whenever the UI thread's queue has run empty.
    void UpdateProgress();
    // Enter anywhere in the window but on a button means Dalej; true when it was taken.
    bool PressedEnter(const MSG& message);

    // MainWindowView.
    void SetCaption(const std::string& caption) override;
    void SetText(Control control, const std::string& text) override;
    void SetEnabled(Control control, bool enabled) override;
    void Place(Control control, const Rect& box) override;
    void SetNextDefault(bool isDefault) override;
    void SetPanelColor(StepPanel panel, PanelColor color) override;
    void SetPortCaptionIndent(std::optional<int> indent) override;
    int CaptionWidth(const std::string& caption) const override;
    int SelectorWidthFor(const std::string& text) const override;
    std::string PortSelectorText() const override;
    void SetPortSelectorText(const std::string& text) override;
    void SetPortItems(const std::vector<PortItem>& items) override;
    void SetProgressVisible(bool visible) override;
    void SetProgressRange(int maximum) override;
    void SetProgressPosition(int position) override;
    bool Ask(const std::string& text) override;
    void Tell(const std::string& text) override;
    void StartTimer(std::chrono::milliseconds interval) override;
    void StopTimer() override;
    void ReportError(const std::string& line) override;
    Failure<> StartVirtualDevice(const sim::SimOptions& options, std::string& port) override;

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
    void Arrange();
    void OnCommand(int id, int code);
    void ButInfoClick();
    HWND ControlWindow(Control control) const;
    // How wide text is drawn in font.
    int TextWidth(const std::string& text, HFONT font) const;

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

    // The selector's list as shown: the list draws each port's description beside its name.
    std::vector<PortItem> PortItems;
    std::unique_ptr<sim::VirtualDevice> Sim;
    // After what it uses, so that it goes first.
    MainWindowPresenter Presenter{*this, UiThreadImpl};
    TFAbout* FAbout = nullptr;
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
