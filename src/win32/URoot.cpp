/*
 * Builds the main window and joins it to Presenter: window messages become calls such as
 * ButDalejClick or Timer1Timer, and the functions under MainWindowView carry out what is to be
 * shown. Controls are named by the Control enumeration, which ControlWindow turns into handles.
 * PortItems mirrors the selector's list entry by entry, and drawing and choosing both index it.
 * Form is null once the window has been destroyed, which the destructor and the message loop
 * check. TProgram owns this window and the log window and runs the loop, with its idle hook and
 * its own handling of Enter.
 */
#include "win32/URoot.h"

#include "sim/VirtualDevice.h"
#include "win32/Controls.h"
#include "win32/Look.h"
#include "win32/Resources.h"
#include "win32/UAbout.h"
#include "win32/ULog.h"
#include "wizard/Texts.h"

#include <commctrl.h>

#include <algorithm>

namespace orn7 {

namespace {

using win32::Wide;

constexpr wchar_t FormClass[] = L"TForm1";
constexpr UINT_PTR Timer1 = 1;
constexpr const char* SimulatedPort = "SYM:ORN-7";
constexpr int ComboDropHeight = 160;  // the drop-down list below the field
constexpr int ComboFieldChrome = 16;  // the field's edges and margins beside its text and button

// Made with no position or size: the controls get theirs through Place when the presenter arranges
// the window. Without WM_SETFONT a control would draw in the old system font.
HWND Child(const wchar_t* windowClass, DWORD style, HWND parent, int id, const wchar_t* text = L"")
{
    const HWND control = CreateWindowExW(0, windowClass, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                                         nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(win32::FormFont()), FALSE);
    return control;
}

}  // namespace

// The controls come first so that FormCreate finds them in place. CreateControls ends in Arrange,
// so the presenter is asked for a layout even before its FormCreate has run.
TForm1::TForm1(FormOptions options)
{
    CreateControls();
    Presenter.FormCreate(options);
}

TForm1::~TForm1()
{
    FormClose();
    if (Form) {
        // With the pointer cleared, the WM_DESTROY that follows goes to DefWindowProcW and not to
        // Handle, so destroying the object posts no quit message.
        SetWindowLongPtrW(Form, GWLP_USERDATA, 0);
        DestroyWindow(Form);
    }
}

LRESULT CALLBACK TForm1::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCDESTROY && form) {
        // The window is gone (closed by the user): nothing may reach its handle any more.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        // A null Form also keeps the destructor from destroying the window a second time, and
        // makes PressedEnter and Run leave it alone.
        form->Form = nullptr;
        form = nullptr;
    }
    if (form)
        return form->Handle(message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

void TForm1::CreateControls()
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    // DefWindowProcW until the form's own procedure takes over, once the form exists.
    win32::RegisterWindowClass(FormClass, DefWindowProcW, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1),
                               LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_PROGRAM)));
    win32::RegisterControlClasses();

    constexpr DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    RECT outer{0, 0, layout::ClientWidth, layout::ClientHeight};
    AdjustWindowRectEx(&outer, style, FALSE, WS_EX_CONTROLPARENT);
    Form = CreateWindowExW(WS_EX_CONTROLPARENT, FormClass, L"", style, CW_USEDEFAULT, CW_USEDEFAULT,
                           outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(Form, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // From here on messages reach Handle. Those sent during CreateWindowExW, the first WM_SIZE
    // among them, went to DefWindowProcW, as the controls that Arrange places did not exist yet.
    SetWindowLongPtrW(Form, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TForm1::WindowProc));
    SendMessageW(Form, WM_SETFONT, reinterpret_cast<WPARAM>(win32::FormFont()), FALSE);

    Panel1 = win32::CreatePanel(Form, false);
    SetWindowLongPtrW(Panel1, GWLP_ID, IdPanel1);
    // The step panels are children of Panel1, so their places count from its corner and they hide
    // along with it. CreatePanel takes no id, hence GWLP_ID is set afterwards.
    const std::pair<HWND*, int> steps[] = {
        {&PanelDipSwitch, IdPanelDipSwitch}, {&PanelRS232, IdPanelRS232},   {&PanelFndORN, IdPanelFndORN},
        {&PanelClrMemory, IdPanelClrMemory}, {&PanelProg, IdPanelProg}, {&PanelKoniecProg, IdPanelKoniecProg},
    };
    for (const auto& [panel, id] : steps) {
        *panel = win32::CreatePanel(Panel1, true);
        SetWindowLongPtrW(*panel, GWLP_ID, id);
    }
    // The list draws each port's description beside its name; the field shows the name.
    ComboBox1 = Child(L"COMBOBOX",
                      CBS_DROPDOWN | CBS_AUTOHSCROLL | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL | WS_TABSTOP
                          | WS_DISABLED,
                      PanelRS232, IdComboBox1);
    Bar = Child(PROGRESS_CLASSW, 0, PanelProg, IdBar);
    ShowWindow(Bar, SW_HIDE);

    PanelDolny = win32::CreatePanel(Form, false);
    SetWindowLongPtrW(PanelDolny, GWLP_ID, IdPanelDolny);
    // Made in the focus order: Dalej, Info, Log, Przerwij.
    ButDalej = Child(L"BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, PanelDolny, IdButDalej);
    ButInfo = Child(L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, PanelDolny, IdButInfo);
    Button1 = Child(L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, PanelDolny, IdButton1);
    ButStop = Child(L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, PanelDolny, IdButStop);

    Image1 = win32::CreatePicture(Form);
    SetWindowLongPtrW(Image1, GWLP_ID, IdImage1);
    RgbPicture picture;
    if (const auto failed = win32::BoardPicture(picture))
        OutputDebugStringW(Wide("The board picture cannot be shown: " + *failed).c_str());
    else
        win32::SetPicture(Image1, picture);

    // Stands in for the WM_SIZE that passed before the controls were made; without it they would
    // keep their zero size until the user resized the window.
    Arrange();
}

void TForm1::Arrange()
{
    RECT client;
    GetClientRect(Form, &client);
    Presenter.Arrange(client.right, client.bottom);
}

void TForm1::AttachLog(TForm2& log)
{
    Presenter.AttachLog(log);
}

// Runs more than once in a normal end: at WM_CLOSE, then from both destructors. Closing the About
// window destroys it at once, and its callback sets FAbout to null, so a later call does not touch
// it again. It must be gone before this object, since it holds a reference to the presenter's
// firmware and its callback writes to FAbout.
void TForm1::FormClose()
{
    Presenter.FormClose();
    if (FAbout)
        FAbout->Close();
}

LRESULT TForm1::Handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SIZE:
        Arrange();
        return 0;
    case WM_TIMER:
        if (wParam == Timer1)
            Presenter.Timer1Timer();
        return 0;
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_ENTERIDLE:
        // A message box's own loop has run empty: the idle hook runs there as well.
        UpdateProgress();
        return 0;
    case WM_MEASUREITEM:
        // The field (item -1) makes the selector 21 pixels high; the list's rows fit the font.
        if (wParam == IdComboBox1) {
            auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            item->itemHeight = item->itemID == static_cast<UINT>(-1) ? layout::ComboHeight - 6 : 14;
        }
        return TRUE;
    case WM_DRAWITEM:
        if (wParam == IdComboBox1) {
            const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            // The field without a selection comes with item -1, which as an unsigned number is
            // larger than any index. With two ports, items 0 and 1 draw their texts and everything
            // else the background alone.
            if (item.itemID < PortItems.size())
                win32::DrawListEntry(item, PortItems[item.itemID].Name, PortItems[item.itemID].Description);
            else
                win32::DrawListEntry(item, {}, {});
        }
        return TRUE;
    case WM_CLOSE:
        // A refusal leaves the window open. Otherwise FormClose runs before DestroyWindow, while
        // the handles that the presenter may still use are valid.
        if (!Presenter.CloseQuery())
            return 0;
        FormClose();
        DestroyWindow(Form);
        return 0;
    case WM_DESTROY:
        // Ends the loop in Run, which returns this 0 as its result.
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(Form, message, wParam, lParam);
    }
}

void TForm1::OnCommand(int id, int code)
{
    switch (id) {
    case IdButDalej:
        if (code == BN_CLICKED)
            Presenter.ButDalejClick();
        break;
    case IdButStop:
        if (code == BN_CLICKED)
            Presenter.ButStopClick();
        break;
    case IdButton1:
        if (code == BN_CLICKED)
            Presenter.Button1Click();
        break;
    case IdButInfo:
        if (code == BN_CLICKED)
            ButInfoClick();
        break;
    case IdComboBox1:
        if (code == CBN_SELCHANGE) {
            // The field shows the chosen item only once the list has closed.
            const LRESULT index = SendMessageW(ComboBox1, CB_GETCURSEL, 0, 0);
            // The list is made without CBS_SORT, so its index is also the index in PortItems:
            // index 1 is the second port handed to SetPortItems. CB_ERR means that nothing is
            // selected, and then the field's text counts.
            Presenter.ComboBox1Change(index == CB_ERR ? PortSelectorText() : PortItems[static_cast<std::size_t>(index)].Name);
        } else if (code == CBN_EDITCHANGE) {
            Presenter.ComboBox1Change(PortSelectorText());
        }
        break;
    default:
        break;
    }
}

void TForm1::ButInfoClick()
{
    // One About window at a time: a second click does nothing until the callback below has reset
    // FAbout.
    if (FAbout)
        return;
    FAbout = new TFAbout(Presenter.FirmWare(), [this] { FAbout = nullptr; });
    FAbout->Show();
}

// Makes Enter press ButDalej from wherever the focus is in this window, with the exceptions below.
// True means that the key is used up, and Run then neither translates nor dispatches it; that
// holds for a disabled ButDalej too, where Enter does nothing.
bool TForm1::PressedEnter(const MSG& message)
{
    if (message.message != WM_KEYDOWN || message.wParam != VK_RETURN || !Form)
        return false;
    // Keys typed into another window of the program, such as the log, are left to it.
    if (message.hwnd != Form && !IsChild(Form, message.hwnd))
        return false;
    // Shift or Ctrl with Enter means something else, or nothing.
    if (GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_CONTROL) < 0)
        return false;
    // A focused button takes Enter as its own click; and an open drop-down list chooses.
    wchar_t windowClass[16] = {};
    // A longer class name is cut to 15 characters, which still cannot be mistaken for "Button".
    GetClassNameW(message.hwnd, windowClass, 16);
    if (lstrcmpiW(windowClass, L"Button") == 0 || SendMessageW(ComboBox1, CB_GETDROPPEDSTATE, 0, 0))
        return false;
    if (IsWindowEnabled(ButDalej))
        SendMessageW(ButDalej, BM_CLICK, 0, 0);
    return true;
}

void TForm1::UpdateProgress()
{
    Presenter.UpdateProgress();
}

HWND TForm1::ControlWindow(Control control) const
{
    switch (control) {
    case Control::Panel1: return Panel1;
    case Control::PanelDipSwitch: return PanelDipSwitch;
    case Control::PanelRS232: return PanelRS232;
    case Control::ComboBox1: return ComboBox1;
    case Control::PanelFndORN: return PanelFndORN;
    case Control::PanelClrMemory: return PanelClrMemory;
    case Control::PanelProg: return PanelProg;
    case Control::Bar: return Bar;
    case Control::PanelKoniecProg: return PanelKoniecProg;
    case Control::PanelDolny: return PanelDolny;
    case Control::ButDalej: return ButDalej;
    case Control::ButStop: return ButStop;
    case Control::Button1: return Button1;
    case Control::ButInfo: return ButInfo;
    case Control::Image1: return Image1;
    }
    return Panel1;
}

int TForm1::TextWidth(const std::string& text, HFONT font) const
{
    const std::wstring wide = Wide(text);
    const HDC dc = GetDC(Form);
    // The text has to be measured in the font it will be drawn in. The old font goes back before
    // the release, because a font must not stay selected in a context that is given up.
    const HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(Form, dc);
    return size.cx;
}

// MainWindowView

void TForm1::SetCaption(const std::string& caption)
{
    SetWindowTextW(Form, Wide(caption).c_str());
}

void TForm1::SetText(Control control, const std::string& text)
{
    SetWindowTextW(ControlWindow(control), Wide(text).c_str());
}

void TForm1::SetEnabled(Control control, bool enabled)
{
    EnableWindow(ControlWindow(control), enabled);
}

void TForm1::Place(Control control, const Rect& box)
{
    // A combo box's height takes in its drop-down list.
    const int height = control == Control::ComboBox1 ? box.Height + ComboDropHeight : box.Height;
    // SWP_NOZORDER keeps the order in which the controls were made, and with it the order in which
    // Tab visits them.
    SetWindowPos(ControlWindow(control), nullptr, box.Left, box.Top, box.Width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm1::SetNextDefault(bool isDefault)
{
    SendMessageW(ButDalej, BM_SETSTYLE, isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

void TForm1::SetPanelColor(StepPanel panel, PanelColor color)
{
    const HWND window = ControlWindow(ControlOf(panel));
    switch (color) {
    case PanelColor::ButtonFace: win32::SetPanelColor(window, CLR_INVALID); break;
    case PanelColor::Lime: win32::SetPanelColor(window, win32::Lime); break;
    case PanelColor::Red: win32::SetPanelColor(window, win32::Red); break;
    }
}

void TForm1::SetPortCaptionIndent(std::optional<int> indent)
{
    win32::SetPanelCaptionIndent(PanelRS232, indent);
}

int TForm1::CaptionWidth(const std::string& caption) const
{
    return TextWidth(caption, win32::FormFont(true));
}

int TForm1::SelectorWidthFor(const std::string& text) const
{
    // The width of a scroll bar stands for the drop-down button. A text 60 pixels wide with a
    // 17-pixel scroll bar gives 60 + 17 + 16 = 93.
    return TextWidth(text, win32::FormFont()) + GetSystemMetrics(SM_CXVSCROLL) + ComboFieldChrome;
}

std::string TForm1::PortSelectorText() const
{
    return win32::WindowText(ComboBox1);
}

void TForm1::SetPortSelectorText(const std::string& text)
{
    SetWindowTextW(ComboBox1, Wide(text).c_str());
}

void TForm1::SetPortItems(const std::vector<PortItem>& items)
{
    // Stored before the list is filled, because WM_DRAWITEM looks the entries up here.
    // CB_RESETCONTENT clears the field along with the list, so a text that is to stay must be set
    // again afterwards.
    PortItems = items;
    SendMessageW(ComboBox1, CB_RESETCONTENT, 0, 0);
    // The drop-down list is as wide as its widest entry, name and description.
    int widest = 0;
    for (const PortItem& item : items) {
        widest = std::max(widest, TextWidth(item.Name + "  " + item.Description, win32::FormFont()) + layout::DescriptionGap);
        SendMessageW(ComboBox1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item.Name).c_str()));
    }
    // Two scroll-bar widths are added as room: a widest entry of 200 pixels and a 17-pixel scroll
    // bar give 234. Without ports only that margin remains.
    SendMessageW(ComboBox1, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(widest + 2 * GetSystemMetrics(SM_CXVSCROLL)), 0);
}

void TForm1::SetProgressVisible(bool visible)
{
    ShowWindow(Bar, visible ? SW_SHOWNA : SW_HIDE);
}

void TForm1::SetProgressRange(int maximum)
{
    // The 32-bit message, because PBM_SETRANGE would cut the maximum to 16 bits.
    SendMessageW(Bar, PBM_SETRANGE32, 0, maximum);
}

void TForm1::SetProgressPosition(int position)
{
    SendMessageW(Bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

bool TForm1::Ask(const std::string& text)
{
    // MB_DEFBUTTON2 makes No the default, so a stray Enter does not agree to anything. A box that
    // cannot be shown returns 0 and counts as No as well.
    return MessageBoxW(Form, win32::WithLineBreaks(text).c_str(), Wide(texts::QuestionTitle).c_str(),
                       MB_YESNO | MB_ICONINFORMATION | MB_DEFBUTTON2)
           == IDYES;
}

void TForm1::Tell(const std::string& text)
{
    MessageBoxW(Form, win32::WithLineBreaks(text).c_str(), Wide(win32::WindowText(Form)).c_str(), MB_OK);
}

void TForm1::StartTimer(std::chrono::milliseconds interval)
{
    // Starting again under the same id replaces the running timer, so there are never two of them.
    SetTimer(Form, Timer1, static_cast<UINT>(interval.count()), nullptr);
}

void TForm1::StopTimer()
{
    KillTimer(Form, Timer1);
}

// A window program has no console of its own: lines for the error output go to a standard
// error that it was given (a pipe, a file), else nowhere.
void TForm1::ReportError(const std::string& line)
{
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (!err || err == INVALID_HANDLE_VALUE)
        return;
    // Line and line end go out in a single write. Its result is ignored, as there is nowhere left
    // to report a failure.
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

Failure<> TForm1::StartVirtualDevice(const sim::SimOptions& options, std::string& port)
{
    // Behind a port inside the program: Windows has no pseudo-terminal.
    try {
        // The new device is complete before it replaces the one in Sim; if its constructor throws,
        // Sim and port stay as they were.
        Sim = std::make_unique<sim::VirtualDevice>(SimulatedPort, options);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    port = Sim->PortName();
    return std::nullopt;
}

// TProgram

TProgram::TProgram(FormOptions options) : MainWindow(std::make_unique<TForm1>(std::move(options)))
{
    // The log window keeps a reference to what Ui() returns, so the main window must be made
    // before it and destroyed after it.
    if (MainWindow->Wizard()) {
        LogWindow = std::make_unique<TForm2>(MainWindow->Ui());
        MainWindow->AttachLog(*LogWindow);
    }
}

TProgram::~TProgram()
{
    // Nothing may log into the log window or draw on the main window once they go.
    MainWindow->FormClose();
    LogWindow.reset();
    MainWindow.reset();
}

int TProgram::Run(int show)
{
    if (MainWindow->Terminated())
        return 1;
    const HWND form = MainWindow->Window();
    ShowWindow(form, show);
    UpdateWindow(form);
    MSG message;
    for (;;) {
        // The idle hook: once each time the queue has run empty.
        if (!PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE))
            MainWindow->UpdateProgress();
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        // 0 is WM_QUIT, whose wParam is the exit code; -1 is an error and becomes 1.
        if (got <= 0)
            return got == 0 ? static_cast<int>(message.wParam) : 1;
        const HWND current = MainWindow->Window();  // null once the window is gone
        // PressedEnter must come first, because IsDialogMessageW would handle Enter itself. The
        // latter also moves the focus with Tab and the arrow keys.
        if (MainWindow->PressedEnter(message) || (current && IsDialogMessageW(current, &message)))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace orn7
