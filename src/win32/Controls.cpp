/*
 * Implements two window classes, a coloured panel with a caption and a picture scaled to its
 * window, and draws the entries of owner-drawn lists. Each panel or picture owns a heap state
 * object whose pointer sits in GWLP_USERDATA: its window procedure creates it on WM_NCCREATE and
 * deletes it on WM_NCDESTROY. Setters change that state and invalidate the window, and the next
 * WM_PAINT draws from it. RegisterControlClasses has to run before the first CreatePanel or
 * CreatePicture, since creating a window of an unregistered class fails.
 */
#include "win32/Controls.h"

#include "desktop/MainWindowView.h"
#include "win32/Look.h"

#include <optional>
#include <vector>

namespace orn7::win32 {
namespace {

constexpr wchar_t PanelClass[] = L"TPanel";
constexpr wchar_t PictureClass[] = L"TImage";

struct PanelState {
    // CLR_INVALID means no colour of its own: Fill then asks for the system's button colour each
    // time, so a changed system colour shows at the next paint.
    COLORREF Color = CLR_INVALID;
    bool Bold = false;
    // Empty centres the caption; a value left-aligns it that many pixels inside the edge, so 0 is
    // not the same as empty.
    std::optional<int> CaptionIndent;
};

struct PictureState {
    BITMAPINFO Info{};
    std::vector<std::uint8_t> Bits;  // bottom-up rows of BGR, each padded to 4 bytes
};

// The cast is unchecked, so State must be the type that the window's own class stores. The result
// is null before WM_NCCREATE and after WM_NCDESTROY.
template <class State>
State* StateOf(HWND window)
{
    return reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

COLORREF Fill(const PanelState& state)
{
    return state.Color == CLR_INVALID ? GetSysColor(COLOR_BTNFACE) : state.Color;
}

void PaintPanel(HWND window, PanelState& state)
{
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(window, &paint);
    RECT area;
    GetClientRect(window, &area);
    const HBRUSH brush = CreateSolidBrush(Fill(state));
    FillRect(dc, &area, brush);
    DeleteObject(brush);
    DrawEdge(dc, &area, BDR_RAISEDINNER, BF_RECT);
    const int length = GetWindowTextLengthW(window);
    if (length > 0) {
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        // The length asked for is only an upper bound, so the string is cut to what was really
        // copied.
        text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
        const HGDIOBJ old = SelectObject(dc, FormFont(state.Bold));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        RECT line = area;
        if (state.CaptionIndent)
            line.left += 1 + *state.CaptionIndent;  // inside the raised edge
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &line,
                  (state.CaptionIndent ? DT_LEFT : DT_CENTER) | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        SelectObject(dc, old);
    }
    EndPaint(window, &paint);
}

LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCREATE:
        // Attached this early, the state is there when CreateWindowExW returns, so CreatePanel can
        // set Bold at once.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new PanelState));
        break;
    case WM_NCDESTROY:
        delete StateOf<PanelState>(window);
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        break;
    case WM_ERASEBKGND:
        // Reports the erase as done, since WM_PAINT fills the whole client area; erasing first
        // would only add flicker.
        return 1;
    case WM_PAINT:
        if (auto* state = StateOf<PanelState>(window)) {
            PaintPanel(window, *state);
            return 0;
        }
        break;
    case WM_SETTEXT: {
        // The default procedure stores the text, but the panel draws its caption itself and so has
        // to be repainted.
        const LRESULT result = DefWindowProcW(window, message, wParam, lParam);
        InvalidateRect(window, nullptr, FALSE);
        return result;
    }
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
        // Controls notify their direct parent. Passing these on to the top-level window lets it
        // handle them however deeply panels are nested, and its result goes back to the control.
        return SendMessageW(GetAncestor(window, GA_ROOT), message, wParam, lParam);
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK PictureProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCREATE:
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new PictureState));
        break;
    case WM_NCDESTROY:
        delete StateOf<PictureState>(window);
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        break;
    case WM_ERASEBKGND:
        return 1;
    case WM_SIZE:
        // The picture is scaled to the window, so a new size makes all of it stale, not just the
        // newly uncovered part.
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        const HDC dc = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
        const RECT target = PictureRect(window);
        const PictureState* state = StateOf<PictureState>(window);
        if (state && !IsRectEmpty(&target)) {
            SetStretchBltMode(dc, HALFTONE);
            SetBrushOrgEx(dc, 0, 0, nullptr);
            StretchDIBits(dc, target.left, target.top, target.right - target.left, target.bottom - target.top, 0, 0,
                          state->Info.bmiHeader.biWidth, state->Info.bmiHeader.biHeight, state->Bits.data(),
                          &state->Info, DIB_RGB_COLORS, SRCCOPY);
        }
        EndPaint(window, &paint);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void RegisterControlClasses()
{
    RegisterWindowClass(PanelClass, PanelProc);
    RegisterWindowClass(PictureClass, PictureProc);
}

HWND CreatePanel(HWND parent, bool bold)
{
    const HWND panel = CreateWindowExW(WS_EX_CONTROLPARENT, PanelClass, L"",
                                       WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent,
                                       nullptr, GetModuleHandleW(nullptr), nullptr);
    if (auto* state = StateOf<PanelState>(panel))
        state->Bold = bold;
    return panel;
}

void SetPanelColor(HWND panel, COLORREF color)
{
    auto* state = StateOf<PanelState>(panel);
    if (!state || state->Color == color)
        return;
    state->Color = color;
    InvalidateRect(panel, nullptr, FALSE);
}

void SetPanelCaptionIndent(HWND panel, std::optional<int> indent)
{
    auto* state = StateOf<PanelState>(panel);
    if (!state || state->CaptionIndent == indent)
        return;
    state->CaptionIndent = indent;
    InvalidateRect(panel, nullptr, FALSE);
}

COLORREF PanelColor(HWND panel)
{
    const auto* state = StateOf<PanelState>(panel);
    // A panel without its own colour gives the system colour it is painted with; CLR_INVALID comes
    // back when the window has no state.
    return state ? Fill(*state) : CLR_INVALID;
}

void DrawListEntry(const DRAWITEMSTRUCT& item, const std::string& name, const std::string& description)
{
    const bool selected = item.itemState & ODS_SELECTED;
    FillRect(item.hDC, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    if (name.empty())
        return;
    SetBkMode(item.hDC, TRANSPARENT);
    const HGDIOBJ old = SelectObject(item.hDC, FormFont());
    RECT area = item.rcItem;
    area.left += 2;
    SetTextColor(item.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    const std::wstring wideName = Wide(name);
    DrawTextW(item.hDC, wideName.c_str(), static_cast<int>(wideName.size()), &area, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    // ODS_COMBOBOXEDIT marks the combo box's own field, which shows the name alone. In the list
    // the description starts after the measured name, so FormFont must still be selected here.
    if (!(item.itemState & ODS_COMBOBOXEDIT) && !description.empty()) {
        SIZE size{};
        GetTextExtentPoint32W(item.hDC, wideName.c_str(), static_cast<int>(wideName.size()), &size);
        area.left += size.cx + layout::DescriptionGap;
        SetTextColor(item.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_GRAYTEXT));
        const std::wstring wideDescription = Wide(description);
        DrawTextW(item.hDC, wideDescription.c_str(), static_cast<int>(wideDescription.size()), &area,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    SelectObject(item.hDC, old);
}

HWND CreatePicture(HWND parent)
{
    return CreateWindowExW(0, PictureClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

void SetPicture(HWND control, const RgbPicture& picture)
{
    auto* state = StateOf<PictureState>(control);
    if (!state)
        return;
    // DIB rows are padded to a multiple of 4 bytes: a width of 5 has 15 bytes of pixels and a
    // stride of 16, while a width of 4 stays at 12.
    const std::size_t stride = (static_cast<std::size_t>(picture.Width) * 3 + 3) & ~std::size_t{3};
    state->Bits.assign(stride * static_cast<std::size_t>(picture.Height), 0);
    for (int row = 0; row < picture.Height; ++row) {
        const std::uint8_t* from = picture.Pixels.data() + static_cast<std::size_t>(row) * picture.Width * 3;
        // A positive biHeight means the bottom row comes first, so the source's top row goes last:
        // with a height of 3, row 0 lands in row 2.
        std::uint8_t* to = state->Bits.data() + static_cast<std::size_t>(picture.Height - 1 - row) * stride;
        for (int x = 0; x < picture.Width; ++x, from += 3, to += 3) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
        }
    }
    state->Info = {};
    state->Info.bmiHeader.biSize = sizeof state->Info.bmiHeader;
    state->Info.bmiHeader.biWidth = picture.Width;
    state->Info.bmiHeader.biHeight = picture.Height;
    state->Info.bmiHeader.biPlanes = 1;
    state->Info.bmiHeader.biBitCount = 24;
    state->Info.bmiHeader.biCompression = BI_RGB;
    InvalidateRect(control, nullptr, FALSE);
}

RECT PictureRect(HWND control)
{
    const auto* state = StateOf<PictureState>(control);
    RECT area;
    GetClientRect(control, &area);
    // Bits is empty until SetPicture, and also after a picture of zero width or height, so this
    // test keeps the divisions below from dividing by zero.
    if (!state || state->Bits.empty() || area.right <= 0 || area.bottom <= 0)
        return {};
    const long width = state->Info.bmiHeader.biWidth;
    const long height = state->Info.bmiHeader.biHeight;
    // The larger scale that still fits both ways.
    long w = area.right;
    // Full width is tried first. A 400 by 300 picture in a 200 by 200 area gets 200 by 150 and
    // starts at top 25; in a 200 by 100 area 150 is too high, so it becomes 133 by 100 and starts
    // at left 33.
    long h = area.right * height / width;
    if (h > area.bottom) {
        h = area.bottom;
        w = area.bottom * width / height;
    }
    const long left = (area.right - w) / 2;
    const long top = (area.bottom - h) / 2;
    return {left, top, left + w, top + h};
}

}  // namespace orn7::win32
