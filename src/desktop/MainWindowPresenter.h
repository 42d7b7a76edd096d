// The desktop wizard's main window, whatever toolkit draws it: the start-up (command line,
// container and what is said about it, the virtual device of --simulate), the captions, the
// layout, the port selector, the progress bar, and the window's side of a run (Timer1,
// Dalej, Przerwij, Log, closing). The run itself is TWizard's, which draws through this.
// A front end gives it a MainWindowView and passes on its clicks, keys, timer ticks,
// resizes and idle moments; all of it on the UI thread.
#pragma once

#include "desktop/LogView.h"
#include "desktop/MainWindowView.h"
#include "firmware/Firmware.h"
#include "wizard/CommandLine.h"
#include "wizard/UiThread.h"
#include "wizard/Wizard.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orn7 {

struct FormOptions {
    std::vector<std::string> Arguments;  // the command line without the program's name, UTF-8
    // The language of the start-up's lines for the standard error (the program's main gives
    // the user's, as for its usage); the window and its message boxes speak Polish.
    i18n::Language ErrorLanguage = i18n::Language::Polish;
    WizardTiming Timing;
    std::chrono::milliseconds TimerInterval{300};
    // The folders of the keys the site trusts (minisign .pub files); none: the site's own
    // (trust::SiteKeyFolders). With a key there, a P= container must be signed by one.
    std::optional<std::vector<std::string>> TrustedKeyFolders;
};

struct SelectorPlace {
    Rect Box;                          // in PanelRS232
    std::optional<int> CaptionIndent;  // PanelRS232's caption; centred when none
};
// The selector keeps its place at PanelRS232's right edge and grows to the left, as far as
// needed (the width that shows its text whole), into the room beside the caption centred
// on the panel; when that is too little, the caption is centred on what the selector
// leaves, and the selector takes the rest, never less than its own 70 pixels.
SelectorPlace PlaceSelector(int panelWidth, int captionWidth, int needed);

// The selector's list of ports: a device directly under /dev by its short name (the port
// opens "ttyUSB0" as /dev/ttyUSB0), any other by its whole name; sorted alphabetically as
// text, letters in either case alike (COM10 before COM2).
std::vector<PortItem> ListedPorts(const std::vector<SerialPortInfo>& ports);

class MainWindowPresenter final : public WizardView {
public:
    // view and ui outlive this.
    MainWindowPresenter(MainWindowView& view, UiThread& ui);
    MainWindowPresenter(const MainWindowPresenter&) = delete;
    MainWindowPresenter& operator=(const MainWindowPresenter&) = delete;

    // The window's creation handler, once its controls exist.
    void FormCreate(const FormOptions& options);
    // Start-up asked for the program to end (a bad container, or a bad --simulate).
    bool Terminated() const { return EndRequested; }
    // Null when start-up ended before the run was set up.
    TWizard* Wizard() { return Run.get(); }
    // The container loaded at start-up; there is none when the command line was refused.
    const TFirmWare& FirmWare() const { return *FirmWareImpl; }
    const THeaderInfo& Header() const { return HeaderInfo; }
    // The log window's lines come from the run, the Log button shows it.
    void AttachLog(LogView& log);

    // The client area is now width x height.
    void Arrange(int width, int height);
    // Timer1's tick.
    void Timer1Timer();
    // The idle hook: the UI thread's queue has run empty.
    void UpdateProgress();
    void ButDalejClick();
    void ButStopClick();
    void Button1Click();
    // The user changed the selector's text, by typing or by choosing an item: text is what
    // it shows now. The item that it names, if any, is the chosen one.
    void ComboBox1Change(const std::string& text);
    // The user closes the window: in the middle of a run the Abort question decides. False
    // keeps the window (and the run) going.
    bool CloseQuery();
    // Ends the run for good: timer off, worker stopped, hand-overs refused, port closed, no
    // more lines for the log window. Safe to call again.
    void FormClose();

    // WizardView: what the run shows.
    void SetPanelColor(StepPanel panel, PanelColor color) override;
    void SetPanelCaption(StepPanel panel, const std::string& caption) override;
    // An enabled Dalej is the default button: Enter presses it.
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

private:
    void SetCaptions();
    void StartVirtualDevice(const CommandLine& command);
    void ArrangeSelector(const std::string& text);
    // The run is set up and the window not closed: its events reach the run.
    bool Running() const { return Run && !Closed; }

    MainWindowView& View;
    UiThread& Ui;
    std::unique_ptr<TFirmWare> FirmWareImpl;
    THeaderInfo HeaderInfo;
    std::unique_ptr<TWizard> Run;
    std::chrono::milliseconds TimerInterval{300};
    // Read by the worker when it logs.
    std::atomic<LogView*> Log{nullptr};
    int Width = layout::ClientWidth;
    std::vector<std::string> ItemNames;  // the selector's list, as shown
    // The records to send; -1 until the first run sets it.
    int ProgressMaximum = -1;
    // What the progress bar shows, so that the idle hook changes it only when it must.
    std::optional<bool> ProgressShown;
    std::optional<int> ProgressAt;
    bool EndRequested = false;
    bool Closed = false;
};

}  // namespace orn7
