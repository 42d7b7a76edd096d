// The main window: the six step panels of a programming run, the port selector, the
// picture and the button row, as Qt draws them. What they show and do is the presenter's
// (desktop/MainWindowPresenter.h); the run itself lives in TWizard.
#pragma once

#include "desktop/MainWindowPresenter.h"
#include "qt/Controls.h"
#include "qt/Picture.h"
#include "qt/QtUiThread.h"
#include "qt/UAbout.h"
#include "sim/Simulator.h"

#include <QComboBox>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orn7 {

class TForm2;

// What happens before Qt is started: --help (wizard/CommandLine.h), then the display.
// Why no window can be shown, in one line, or empty. Qt ends the program with an abort when
// its X11 (or Wayland) platform finds no display, so this is checked before Qt starts: the
// platform from -platform or QT_QPA_PLATFORM (a list separated by ';' is tried in order),
// the display from -display, DISPLAY or WAYLAND_DISPLAY. env returns "" for an unset name.
std::string MissingDisplay(const std::vector<std::string>& arguments,
                           const std::function<std::string(const char* name)>& env);

class TForm1 final : public QWidget, public MainWindowView {
    Q_OBJECT
public:
    // Creates the window and runs the start-up (FormCreate).
    explicit TForm1(FormOptions options);
    ~TForm1() override;

    bool Terminated() const { return Presenter.Terminated(); }
    UiThread& Ui() { return UiThreadImpl; }
    TWizard* Wizard() { return Presenter.Wizard(); }
    const TFirmWare& FirmWare() const { return Presenter.FirmWare(); }
    const THeaderInfo& Header() const { return Presenter.Header(); }
    // The virtual device of --simulate, or null.
    sim::Simulator* Simulator() { return Sim.get(); }
    TFAbout* About() const { return FAbout; }
    TPanel* Panel(StepPanel panel) const;
    // As the run enables and disables Dalej.
    void SetNextEnabled(bool enabled) { Presenter.SetNextEnabled(enabled); }

    // The log window's lines come from the run, its Log button shows it.
    void AttachLog(TForm2& log);
    // Ends the run for good (MainWindowPresenter::FormClose), the idle hook and the About
    // window with it. Safe to call again.
    void FormClose();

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

    QWidget* Panel1;
    TPanel* PanelDipSwitch;
    TPanel* PanelRS232;
    QComboBox* ComboBox1;
    TPanel* PanelFndORN;
    TPanel* PanelClrMemory;
    TPanel* PanelProg;
    QProgressBar* Bar;
    TPanel* PanelKoniecProg;
    QWidget* PanelDolny;
    QPushButton* ButDalej;
    QPushButton* ButStop;
    QPushButton* Button1;
    QPushButton* ButInfo;
    TImage* Image1;
    QTimer* Timer1;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CreateControls();
    void ConnectControls();
    void ButInfoClick();
    QWidget* Widget(Control control) const;

    QtUiThread UiThreadImpl;
    std::unique_ptr<sim::Simulator> Sim;
    // After what it uses, so that it goes first.
    MainWindowPresenter Presenter{*this, UiThreadImpl};
    QPointer<TFAbout> FAbout;
    QMetaObject::Connection IdleHook;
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
    int Run();
    TForm1& Form1() { return *MainWindow; }
    // Null when start-up ended the program.
    TForm2* Form2() { return LogWindow.get(); }

private:
    // Qt's own Polish texts (Tak, Nie on the standard buttons), before any window exists.
    std::unique_ptr<QTranslator> QtTexts;
    std::unique_ptr<TForm1> MainWindow;
    std::unique_ptr<TForm2> LogWindow;
};

}  // namespace orn7
