// The main window: the six step panels of a programming run, the port selector, the
// picture and the button row. It is the wizard's view; the run itself lives in TWizard.
#pragma once

#include "firmware/Firmware.h"
#include "qt/Picture.h"
#include "qt/QtUiThread.h"
#include "qt/UAbout.h"
#include "sim/Simulator.h"
#include "wizard/CommandLine.h"
#include "wizard/View.h"
#include "wizard/Wizard.h"

#include <QComboBox>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orn7 {

class TForm2;

struct FormOptions {
    std::vector<std::string> Arguments;  // the command line without the program's name
    WizardTiming Timing;
    std::chrono::milliseconds TimerInterval{300};
};

// What happens before Qt is started: --help (wizard/CommandLine.h), then the display.
// Why no window can be shown, in one line, or empty. Qt ends the program with an abort when
// its X11 (or Wayland) platform finds no display, so this is checked before Qt starts: the
// platform from -platform or QT_QPA_PLATFORM (a list separated by ';' is tried in order),
// the display from -display, DISPLAY or WAYLAND_DISPLAY. env returns "" for an unset name.
std::string MissingDisplay(const std::vector<std::string>& arguments,
                           const std::function<std::string(const char* name)>& env);

// How the selector shows a port: a device directly under /dev by its short name (the port
// opens "ttyUSB0" as /dev/ttyUSB0), any other by its whole path.
std::string ShortPortName(const std::string& name);

// A step panel: a raised panel with a bold, centred caption whose background shows the
// step's state.
class TPanel final : public QLabel {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent);
    void SetColor(const QColor& color);
    QColor Color() const;
};

class TForm1 final : public QWidget, public WizardView {
    Q_OBJECT
public:
    // Creates the window and runs the start-up (FormCreate).
    explicit TForm1(FormOptions options);
    ~TForm1() override;

    // Start-up asked for the program to end (a bad container, or a bad --simulate).
    bool Terminated() const { return EndRequested; }
    UiThread& Ui() { return UiThreadImpl; }
    // Null when start-up ended before the run was set up.
    TWizard* Wizard() { return WizardImpl.get(); }
    const TFirmWare& FirmWare() const { return *FirmWareImpl; }
    const THeaderInfo& Header() const { return HeaderInfo; }
    // The virtual device of --simulate, or null.
    sim::Simulator* Simulator() { return Sim.get(); }
    TFAbout* About() const { return FAbout; }
    TPanel* Panel(StepPanel panel) const;

    // The log window's lines come from the run, its Log button shows it.
    void AttachLog(TForm2& log);
    // Ends the run for good: timer and idle hook off, worker stopped, hand-overs refused,
    // port closed, About window gone. Safe to call again.
    void FormClose();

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
    void ArrangeControls();
    // The selector keeps its place at the panel's right edge and grows to the left, into
    // the room beside the centred caption, as far as its text needs.
    void ArrangeSelector();
    void SetCaptions();
    void FormCreate(const FormOptions& options);
    bool StartSimulator(const CommandLine& command);
    void Timer1Timer();
    void ComboBox1Change();
    // Loads the container the command line names; false when the loader refused it (the
    // user has been told). What the window does not show goes to stderr.
    bool LoadContainer(const CommandLine& command);
    void ButInfoClick();

    QtUiThread UiThreadImpl;
    std::unique_ptr<TFirmWare> FirmWareImpl;
    THeaderInfo HeaderInfo;
    std::unique_ptr<sim::Simulator> Sim;
    std::unique_ptr<TWizard> WizardImpl;
    QPointer<TFAbout> FAbout;
    // Read by the worker when it logs; set once the log window exists.
    std::atomic<TForm2*> LogWindow{nullptr};
    QMetaObject::Connection IdleHook;
    int ProgressMaximum = -1;  // the records to send; -1 until the first run sets it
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
