/*
 * Shows a small topmost window whose list box holds the lines of texts::AboutLines, with
 * BuildDateText handed in to format the build date. The object's life is tied to its window: the
 * constructor makes the window and stores the object's pointer in it, Show fills and shows it, and
 * the window's end deletes the object. Close gets there directly, a mouse press in the list by way
 * of a posted WM_CLOSE.
 */
#include "win32/UAbout.h"

#include "win32/Look.h"
#include "wizard/Texts.h"

#include <commctrl.h>

#include <cmath>
#include <cstdint>

namespace orn7 {
namespace {

constexpr wchar_t FormClass[] = L"TFAbout";
constexpr int ClientWidth = 563;
constexpr int ClientHeight = 186;
constexpr int ItemHeight = 13;
// Days from 1601-01-01 (the zero of FILETIME) to 1899-12-30 (the zero of UnixToDateTime).
constexpr double DateTimeZeroDays = 109205;
constexpr double FileTimeUnitsPerDay = 86400.0 * 10'000'000;

// One brush for the life of the process: the system does not free a brush returned for
// WM_CTLCOLORLISTBOX, so a new one at each repaint would leak.
HBRUSH SilverBrush()
{
    static const HBRUSH brush = CreateSolidBrush(win32::Silver);
    return brush;
}

}  // namespace

std::string BuildDateText(const std::string& buildTime)
{
    const std::int64_t seconds = texts::BuildTimeSeconds(buildTime);
    // floor drops the time of day. Second 0 is day 25569 counted from 1899-12-30, and 25569 +
    // 109205 = 134774 is the number of days from 1601 to 1970.
    const double days = std::floor(UnixToDateTime(seconds)) + DateTimeZeroDays;
    SYSTEMTIME date{};
    wchar_t text[128];
    // The bounds keep the cast to an unsigned 64-bit count defined, and 9.0e18 stays below 2^63,
    // from where on FileTimeToSystemTime refuses the value.
    if (days >= 0 && days * FileTimeUnitsPerDay < 9.0e18) {
        const auto units = static_cast<std::uint64_t>(days * FileTimeUnitsPerDay);
        const FILETIME at{static_cast<DWORD>(units & 0xFFFFFFFF), static_cast<DWORD>(units >> 32)};
        if (FileTimeToSystemTime(&at, &date)
            && GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &date, nullptr, text, 128, nullptr) > 0)
            return win32::Utf8(text);
    }
    return std::to_string(seconds);
}

TFAbout::TFAbout(const TFirmWare& firmware, std::function<void()> gone) : FirmWare(firmware), Gone(std::move(gone))
{
    win32::RegisterWindowClass(FormClass, WindowProc, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));

    // A fixed tool window with only the close box, always on top, centred on the screen.
    constexpr DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    constexpr DWORD exStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
    RECT outer{0, 0, ClientWidth, ClientHeight};
    AdjustWindowRectEx(&outer, style, FALSE, exStyle);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    // If this call fails, work keeps the whole screen set above, and the centring still has a
    // rectangle to use.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    Form = CreateWindowExW(exStyle, FormClass, L"", style, work.left + (work.right - work.left - width) / 2,
                           work.top + (work.bottom - work.top - height) / 2, width, height, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(Form, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ListBox1 = CreateWindowExW(0, L"LISTBOX", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | LBS_NOINTEGRALHEIGHT, 0, 0,
                               ClientWidth, ClientHeight, Form,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(IdListBox1)), GetModuleHandleW(nullptr),
                               nullptr);
    SendMessageW(ListBox1, WM_SETFONT, reinterpret_cast<WPARAM>(win32::FormFont(true)), FALSE);
    SendMessageW(ListBox1, LB_SETITEMHEIGHT, 0, ItemHeight);
    SetWindowSubclass(ListBox1, ListProc, 1, reinterpret_cast<DWORD_PTR>(this));
}

void TFAbout::Show()
{
    FormShow();
    ShowWindow(Form, SW_SHOW);
}

void TFAbout::Close()
{
    DestroyWindow(Form);
}

void TFAbout::FormShow()
{
    // Emptied first, so that another Show does not list the lines twice.
    SendMessageW(ListBox1, LB_RESETCONTENT, 0, 0);
    THeaderInfo header;
    FirmWare.GetHeaderInfo(header);
    for (const std::string& line : texts::AboutLines(header, BuildDateText))
        SendMessageW(ListBox1, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(win32::Wide(line).c_str()));
}

LRESULT CALLBACK TFAbout::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* form = reinterpret_cast<TFAbout*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_CTLCOLORLISTBOX: {
        const auto dc = reinterpret_cast<HDC>(wParam);
        SetBkColor(dc, win32::Silver);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        return reinterpret_cast<LRESULT>(SilverBrush());
    }
    case WM_NCDESTROY:
        if (form) {
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            // Gone is moved out before the delete, which would destroy it along with the object;
            // it runs last, when the object no longer exists. A window without a stored pointer
            // skips all this.
            const std::function<void()> gone = std::move(form->Gone);
            delete form;
            if (gone)
                gone();
        }
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Any mouse button pressed into the list closes the window. The close is posted: the list
// is still inside its own message.
LRESULT CALLBACK TFAbout::ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data)
{
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        PostMessageW(reinterpret_cast<TFAbout*>(data)->Form, WM_CLOSE, 0, 0);
        // The press does not go on to the list, so it neither selects a line nor captures the
        // mouse.
        return 0;
    default:
        return DefSubclassProc(list, message, wParam, lParam);
    }
}

}  // namespace orn7
