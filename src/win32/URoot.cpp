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
constexpr const char* ProgramName = "orn7-programmer";
constexpr int DescriptionGap = 12;  // between a port's name and its description in the list

constexpr int ClientWidth = 434;
constexpr int ClientHeight = 468;
constexpr int Panel1Height = 209;
constexpr int StepPanelHeight = 33;
constexpr int PanelDolnyHeight = 32;
constexpr int BevelWidth = 1;
constexpr int BarHeight = 8;
constexpr SIZE ButtonSize{75, 25};
constexpr SIZE ComboSize{70, 21};
constexpr int ComboDropHeight = 160;  // the drop-down list below the field
constexpr int ComboMargin = 6;
constexpr int MaxSelectorWidth = 120;  // the caption moves aside for it (TPanel)

HWND Child(const wchar_t* windowClass, DWORD style, HWND parent, int id, const wchar_t* text = L"")
{
    const HWND control = CreateWindowExW(0, windowClass, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                                         nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(win32::FormFont()), FALSE);
    return control;
}

void Place(HWND control, int left, int top, int width, int height)
{
    SetWindowPos(control, nullptr, left, top, std::max(0, width), std::max(0, height), SWP_NOZORDER | SWP_NOACTIVATE);
}

// A window program has no console of its own: lines for the error output go to a standard
// error that it was given (a pipe, a file), else nowhere.
void ReportError(const std::string& line)
{
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (!err || err == INVALID_HANDLE_VALUE)
        return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

TForm1::TForm1(FormOptions options) : TimerInterval(options.TimerInterval)
{
    CreateControls();
    FormCreate(options);
}

TForm1::~TForm1()
{
    FormClose();
    // The run goes before the controls it draws on.
    WizardImpl.reset();
    Sim.reset();
    if (Form) {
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
    RECT outer{0, 0, ClientWidth, ClientHeight};
    AdjustWindowRectEx(&outer, style, FALSE, WS_EX_CONTROLPARENT);
    Form = CreateWindowExW(WS_EX_CONTROLPARENT, FormClass, L"", style, CW_USEDEFAULT, CW_USEDEFAULT,
                           outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(Form, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(Form, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TForm1::WindowProc));
    SendMessageW(Form, WM_SETFONT, reinterpret_cast<WPARAM>(win32::FormFont()), FALSE);

    Panel1 = win32::CreatePanel(Form, false);
    SetWindowLongPtrW(Panel1, GWLP_ID, IdPanel1);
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
                      CBS_DROPDOWN | CBS_SORT | CBS_AUTOHSCROLL | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL
                          | WS_TABSTOP | WS_DISABLED,
                      PanelRS232, IdComboBox1);
    Bar = Child(PROGRESS_CLASSW, 0, PanelProg, IdBar);
    ShowWindow(Bar, SW_HIDE);

    PanelDolny = win32::CreatePanel(Form, false);
    SetWindowLongPtrW(PanelDolny, GWLP_ID, IdPanelDolny);
    // Made in the focus order: Dalej, Info, Log, Przerwij.
    ButDalej = Child(L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, PanelDolny, IdButDalej);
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

    ArrangeControls();
}

// Positions follow the window's size: the panels and the picture stretch, the selector and
// the right-hand buttons keep their distance from the right edge.
void TForm1::ArrangeControls()
{
    RECT client;
    GetClientRect(Form, &client);
    const int width = client.right;
    const int height = client.bottom;
    Place(Panel1, 0, 0, width, Panel1Height);
    int top = BevelWidth;
    const int stepWidth = width - 2 * BevelWidth;
    for (HWND panel : {PanelDipSwitch, PanelRS232, PanelFndORN, PanelClrMemory, PanelProg, PanelKoniecProg}) {
        Place(panel, BevelWidth, top, stepWidth, StepPanelHeight);
        top += StepPanelHeight;
    }
    Place(ComboBox1, stepWidth - ComboMargin - SelectorWidth, ComboMargin, SelectorWidth, ComboSize.cy + ComboDropHeight);
    Place(Bar, BevelWidth, StepPanelHeight - BevelWidth - BarHeight, stepWidth - 2 * BevelWidth, BarHeight);

    Place(PanelDolny, 0, height - PanelDolnyHeight, width, PanelDolnyHeight);
    Place(ButDalej, 2, 4, ButtonSize.cx, ButtonSize.cy);
    Place(ButStop, 82, 4, ButtonSize.cx, ButtonSize.cy);
    Place(Button1, width - 149 - ButtonSize.cx, 4, ButtonSize.cx, ButtonSize.cy);
    Place(ButInfo, width - 4 - ButtonSize.cx, 4, ButtonSize.cx, ButtonSize.cy);

    Place(Image1, 0, Panel1Height, width, height - Panel1Height - PanelDolnyHeight);
}

void TForm1::SetCaptions()
{
    SetWindowTextW(Form, Wide(texts::CaptionBase).c_str());
    SetWindowTextW(PanelDipSwitch, Wide(texts::PanelDipSwitch).c_str());
    SetWindowTextW(PanelRS232, Wide(texts::PanelRS232).c_str());
    SetWindowTextW(PanelFndORN, Wide(texts::PanelFndORN).c_str());
    SetWindowTextW(PanelClrMemory, Wide(texts::PanelClrMemory).c_str());
    SetWindowTextW(PanelProg, Wide(texts::PanelProg).c_str());
    SetWindowTextW(PanelKoniecProg, Wide(texts::PanelKoniecProg).c_str());
    SetWindowTextW(ButDalej, Wide(texts::Next).c_str());
    SetWindowTextW(ButInfo, Wide(texts::Info).c_str());
    SetWindowTextW(Button1, Wide(texts::Log).c_str());
    SetWindowTextW(ButStop, Wide(texts::Abort).c_str());
}

void TForm1::FormCreate(const FormOptions& options)
{
    SetCaptions();
    SetWindowTextW(ComboBox1, L"---");

    const CommandLine command = ReadCommandLine(options.Arguments);
    if (!command.Error.empty()) {
        Tell(command.Error);
        EndRequested = true;
        return;
    }
    StartUpContainer container = LoadStartUpContainer(command, ProgramName);
    for (const std::string& line : container.ErrorLines)
        ReportError(line);
    if (!container.Message.empty())
        Tell(container.Message);
    FirmWareImpl = std::move(container.FirmWare);
    HeaderInfo = container.Header;
    if (!container.Loaded) {
        EndRequested = true;
        return;
    }
    EndRequested = container.EndProgram;

    WizardImpl = std::make_unique<TWizard>(*FirmWareImpl, UiThreadImpl, options.Timing);
    WizardImpl->SetView(this);
    WizardImpl->DataMod().SetLog([this](const std::string& line) {
        if (TForm2* log = LogWindow.load())
            log->AddLog(line);
    });
    SetWindowTextW(Form, Wide(std::string(texts::CaptionPrefix) + WizardImpl->FileVersionText()).c_str());
    SetTimer(Form, Timer1, TimerInterval, nullptr);

    if (command.Simulate && !StartSimulator(command))
        Sim.reset();
    WizardImpl->StartWorker();
    WizardImpl->FillPortList();
}

bool TForm1::StartSimulator(const CommandLine& command)
{
    const int containerVersion = VersionNumber(HeaderInfo.Version);
    sim::SimOptions simOptions;
    simOptions.Version = command.SimulateVersion.value_or(containerVersion);
    simOptions.VersionAfter = containerVersion;
    try {
        Sim = std::make_unique<sim::VirtualDevice>(SimulatedPort, simOptions);
    } catch (const std::exception& e) {
        Tell(SimulatorFailedText(e.what()));
        return false;
    }
    WizardImpl->AddSimulatedPort(Sim->PortName());
    return true;
}

void TForm1::AttachLog(TForm2& log)
{
    LogWindow.store(&log);
}

void TForm1::FormClose()
{
    if (Closed)
        return;
    Closed = true;
    KillTimer(Form, Timer1);
    if (WizardImpl) {
        WizardImpl->StopWorker();
        WizardImpl->DataMod().Comm.Close();
    }
    UiThreadImpl.Shutdown();
    LogWindow.store(nullptr);
    if (FAbout)
        FAbout->Close();
}

LRESULT TForm1::Handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SIZE:
        ArrangeControls();
        return 0;
    case WM_TIMER:
        if (wParam == Timer1)
            Timer1Timer();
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
            item->itemHeight = item->itemID == static_cast<UINT>(-1) ? ComboSize.cy - 6 : 14;
        }
        return TRUE;
    case WM_DRAWITEM:
        if (wParam == IdComboBox1)
            DrawPortItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_CLOSE:
        // Closing in the middle of a run would leave the device half-programmed: the same
        // question as Przerwij decides.
        if (!Closed && WizardImpl && !WizardImpl->CloseQuery())
            return 0;
        FormClose();
        DestroyWindow(Form);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(Form, message, wParam, lParam);
    }
}

void TForm1::OnCommand(int id, int code)
{
    if (!WizardImpl || Closed)
        return;
    switch (id) {
    case IdButDalej:
        if (code == BN_CLICKED)
            WizardImpl->ButDalejClick();
        break;
    case IdButStop:
        if (code == BN_CLICKED)
            WizardImpl->ButStopClick();
        break;
    case IdButton1:
        if (code == BN_CLICKED)
            if (TForm2* log = LogWindow.load())
                log->Button1Click();
        break;
    case IdButInfo:
        if (code == BN_CLICKED)
            ButInfoClick();
        break;
    case IdComboBox1:
        if (code == CBN_SELCHANGE)
            ComboBox1Change(true);
        else if (code == CBN_EDITCHANGE)
            ComboBox1Change(false);
        break;
    default:
        break;
    }
}

void TForm1::Timer1Timer()
{
    // Stopped while the tick runs, so that a tick's message box cannot be entered again by
    // the next tick.
    KillTimer(Form, Timer1);
    try {
        WizardImpl->Timer1Timer();
    } catch (...) {
        // A tick never takes the program down; the next one tries again.
    }
    if (!Closed)
        SetTimer(Form, Timer1, TimerInterval, nullptr);
}

void TForm1::ComboBox1Change(bool chosenFromList)
{
    // The chosen item: the one picked from the list, or the item that the typed text names
    // exactly (a combo box's own search ignores case).
    std::optional<std::string> item;
    const LRESULT count = SendMessageW(ComboBox1, CB_GETCOUNT, 0, 0);
    auto itemText = [&](LRESULT index) {
        std::wstring text(static_cast<std::size_t>(SendMessageW(ComboBox1, CB_GETLBTEXTLEN, index, 0)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(
            SendMessageW(ComboBox1, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()))));
        return win32::Utf8(text);
    };
    if (chosenFromList) {
        const LRESULT index = SendMessageW(ComboBox1, CB_GETCURSEL, 0, 0);
        if (index != CB_ERR)
            item = itemText(index);
    } else {
        const std::string typed = win32::WindowText(ComboBox1);
        for (LRESULT index = 0; index < count && !item; ++index)
            if (itemText(index) == typed)
                item = typed;
    }
    WizardImpl->ComboBox1Change(item);
}

void TForm1::ButInfoClick()
{
    if (FAbout)
        return;
    FAbout = new TFAbout(*FirmWareImpl, [this] { FAbout = nullptr; });
    FAbout->Show();
}

bool TForm1::PressedEnter(const MSG& message)
{
    if (message.message != WM_KEYDOWN || message.wParam != VK_RETURN || Closed || !WizardImpl || !Form)
        return false;
    if (message.hwnd != Form && !IsChild(Form, message.hwnd))
        return false;
    // A focused button takes Enter as its own click; and an open drop-down list chooses.
    wchar_t windowClass[16] = {};
    GetClassNameW(message.hwnd, windowClass, 16);
    if (lstrcmpiW(windowClass, L"Button") == 0 || SendMessageW(ComboBox1, CB_GETDROPPEDSTATE, 0, 0))
        return false;
    if (IsWindowEnabled(ButDalej))
        SendMessageW(ButDalej, BM_CLICK, 0, 0);
    return true;
}

void TForm1::UpdateProgress()
{
    if (WizardImpl && !Closed)
        WizardImpl->UpdateProgress();
}

HWND TForm1::Panel(StepPanel panel) const
{
    switch (panel) {
    case StepPanel::DipSwitch: return PanelDipSwitch;
    case StepPanel::RS232: return PanelRS232;
    case StepPanel::FndORN: return PanelFndORN;
    case StepPanel::ClrMemory: return PanelClrMemory;
    case StepPanel::Prog: return PanelProg;
    case StepPanel::KoniecProg: return PanelKoniecProg;
    }
    return PanelDipSwitch;
}

// WizardView

void TForm1::SetPanelColor(StepPanel panel, PanelColor color)
{
    switch (color) {
    case PanelColor::ButtonFace: win32::SetPanelColor(Panel(panel), CLR_INVALID); break;
    case PanelColor::Lime: win32::SetPanelColor(Panel(panel), win32::Lime); break;
    case PanelColor::Red: win32::SetPanelColor(Panel(panel), win32::Red); break;
    }
}

void TForm1::SetPanelCaption(StepPanel panel, const std::string& caption)
{
    SetWindowTextW(Panel(panel), Wide(caption).c_str());
}

void TForm1::SetNextEnabled(bool enabled)
{
    EnableWindow(ButDalej, enabled);
}

void TForm1::SetAbortEnabled(bool enabled)
{
    EnableWindow(ButStop, enabled);
}

void TForm1::SetPortSelectorEnabled(bool enabled)
{
    EnableWindow(ComboBox1, enabled);
}

std::string TForm1::PortSelectorText() const
{
    return win32::WindowText(ComboBox1);
}

void TForm1::SetPortSelectorText(const std::string& text)
{
    SetWindowTextW(ComboBox1, Wide(text).c_str());
}

void TForm1::SetPortItems(const std::vector<SerialPortInfo>& ports)
{
    const std::wstring text = Wide(PortSelectorText());
    PortItems = ports;
    SendMessageW(ComboBox1, CB_RESETCONTENT, 0, 0);
    // The drop-down list is as wide as its widest entry, name and description.
    const HDC dc = GetDC(ComboBox1);
    const HGDIOBJ old = SelectObject(dc, win32::FormFont());
    LONG widest = 0;
    LONG widestName = 0;
    for (const SerialPortInfo& port : ports) {
        SIZE name{};
        GetTextExtentPoint32W(dc, Wide(port.Name).c_str(), static_cast<int>(Wide(port.Name).size()), &name);
        widestName = std::max(widestName, name.cx);
        const std::wstring entry = Wide(port.Name) + L"  " + Wide(port.Description);
        SIZE size{};
        GetTextExtentPoint32W(dc, entry.c_str(), static_cast<int>(entry.size()), &size);
        widest = std::max(widest, size.cx + DescriptionGap);
        SendMessageW(ComboBox1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(port.Name).c_str()));
    }
    SelectObject(dc, old);
    ReleaseDC(ComboBox1, dc);
    SendMessageW(ComboBox1, CB_SETDROPPEDWIDTH,
                 static_cast<WPARAM>(std::max<LONG>(ComboSize.cx, widest + 2 * GetSystemMetrics(SM_CXVSCROLL))), 0);
    SetWindowTextW(ComboBox1, text.c_str());
    // The field shows the longest name whole, without reaching into the caption.
    const int width = std::clamp(static_cast<int>(widestName) + GetSystemMetrics(SM_CXVSCROLL) + 16,
                                 static_cast<int>(ComboSize.cx), MaxSelectorWidth);
    if (width != SelectorWidth) {
        SelectorWidth = width;
        ArrangeControls();
    }
}

void TForm1::DrawPortItem(const DRAWITEMSTRUCT& item)
{
    const bool selected = item.itemState & ODS_SELECTED;
    FillRect(item.hDC, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    if (item.itemID == static_cast<UINT>(-1))
        return;
    std::wstring name(static_cast<std::size_t>(SendMessageW(ComboBox1, CB_GETLBTEXTLEN, item.itemID, 0)) + 1, L'\0');
    name.resize(static_cast<std::size_t>(
        SendMessageW(ComboBox1, CB_GETLBTEXT, item.itemID, reinterpret_cast<LPARAM>(name.data()))));
    SetBkMode(item.hDC, TRANSPARENT);
    const HGDIOBJ old = SelectObject(item.hDC, win32::FormFont());
    RECT area = item.rcItem;
    area.left += 2;
    SetTextColor(item.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    DrawTextW(item.hDC, name.c_str(), static_cast<int>(name.size()), &area, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    // In the field itself the name alone.
    const std::string utf8 = win32::Utf8(name);
    const auto port = std::find_if(PortItems.begin(), PortItems.end(), [&](const SerialPortInfo& p) { return p.Name == utf8; });
    if (!(item.itemState & ODS_COMBOBOXEDIT) && port != PortItems.end() && !port->Description.empty()) {
        SIZE size{};
        GetTextExtentPoint32W(item.hDC, name.c_str(), static_cast<int>(name.size()), &size);
        area.left += size.cx + DescriptionGap;
        SetTextColor(item.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_GRAYTEXT));
        const std::wstring description = Wide(port->Description);
        DrawTextW(item.hDC, description.c_str(), static_cast<int>(description.size()), &area,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    SelectObject(item.hDC, old);
}

void TForm1::SetProgressVisible(bool visible)
{
    if (visible == BarVisible)
        return;
    BarVisible = visible;
    ShowWindow(Bar, visible ? SW_SHOWNA : SW_HIDE);
}

void TForm1::SetProgressRange(int maximum)
{
    SendMessageW(Bar, PBM_SETRANGE32, 0, maximum);
}

void TForm1::SetProgressPosition(int position)
{
    if (position == BarPosition)
        return;
    BarPosition = position;
    SendMessageW(Bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

bool TForm1::Ask(const std::string& text)
{
    return MessageBoxW(Form, win32::WithLineBreaks(text).c_str(), Wide(texts::QuestionTitle).c_str(),
                       MB_YESNO | MB_ICONINFORMATION | MB_DEFBUTTON2)
           == IDYES;
}

void TForm1::Tell(const std::string& text)
{
    std::wstring caption(static_cast<std::size_t>(GetWindowTextLengthW(Form)) + 1, L'\0');
    caption.resize(static_cast<std::size_t>(GetWindowTextW(Form, caption.data(), static_cast<int>(caption.size()))));
    MessageBoxW(Form, win32::WithLineBreaks(text).c_str(), caption.c_str(), MB_OK);
}

// TProgram

TProgram::TProgram(FormOptions options) : MainWindow(std::make_unique<TForm1>(std::move(options)))
{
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
        if (got <= 0)
            return got == 0 ? static_cast<int>(message.wParam) : 1;
        const HWND current = MainWindow->Window();  // null once the window is gone
        if (MainWindow->PressedEnter(message) || (current && IsDialogMessageW(current, &message)))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace orn7
