#include "win32/ULog.h"

#include "win32/Look.h"

namespace orn7 {
namespace {

constexpr wchar_t FormClass[] = L"TForm2";

}  // namespace

TForm2::TForm2(UiThread& ui) : Ui(ui)
{
    win32::RegisterWindowClass(FormClass, WindowProc, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
    Form = CreateWindowExW(0, FormClass, L"Form2", WS_OVERLAPPEDWINDOW, 123, 167, 672, 447, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
    // A multi-line edit control without ES_AUTOVSCROLL takes no more lines than it can show:
    // every EM_REPLACESEL beyond them is refused (EN_MAXTEXT), and the log would stop once
    // the window is full. Long lines still wrap (no ES_AUTOHSCROLL).
    Memo1 = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                            WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, 0, 0,
                            0, 0, Form, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IdMemo1)),
                            GetModuleHandleW(nullptr), nullptr);
    SendMessageW(Memo1, WM_SETFONT, reinterpret_cast<WPARAM>(win32::FormFont()), FALSE);
    // The edit control's own limit (32 KiB) would stop the log within one run.
    SendMessageW(Memo1, EM_SETLIMITTEXT, 0, 0);
    SetWindowLongPtrW(Form, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    RECT client;
    GetClientRect(Form, &client);
    MoveWindow(Memo1, 0, 0, client.right, client.bottom, FALSE);
}

TForm2::~TForm2()
{
    SetWindowLongPtrW(Form, GWLP_USERDATA, 0);
    DestroyWindow(Form);
}

LRESULT CALLBACK TForm2::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* form = reinterpret_cast<TForm2*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_SIZE:
        // The memo fills the window and follows its size.
        if (form)
            MoveWindow(form->Memo1, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return 0;
    case WM_CLOSE:
        // Closing only hides: the lines stay for the next time.
        ShowWindow(window, SW_HIDE);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

void TForm2::AddLog(const std::string& line)
{
    Ui.RunAndWait([this, &line] {
        if (!IsWindowVisible(Form))
            return;
        const int length = GetWindowTextLengthW(Memo1);
        const std::wstring text = (length > 0 ? L"\r\n" : L"") + win32::Wide(line);
        SendMessageW(Memo1, EM_SETSEL, static_cast<WPARAM>(length), length);
        SendMessageW(Memo1, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    });
}

void TForm2::Button1Click()
{
    ShowWindow(Form, IsIconic(Form) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(Form);
    BringWindowToTop(Form);
}

}  // namespace orn7
