#include "win32/Controls.h"

#include "win32/Look.h"

#include <algorithm>
#include <vector>

namespace orn7::win32 {
namespace {

constexpr wchar_t PanelClass[] = L"TPanel";
constexpr wchar_t PictureClass[] = L"TImage";
constexpr int CaptionGap = 8;

struct PanelState {
    COLORREF Color = CLR_INVALID;
    bool Bold = false;
};

struct PictureState {
    BITMAPINFO Info{};
    std::vector<std::uint8_t> Bits;  // bottom-up rows of BGR, each padded to 4 bytes
};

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
        text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
        const HGDIOBJ old = SelectObject(dc, FormFont(state.Bold));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        // Centred, unless a control on the caption's line (the port selector) would cover
        // it: then it ends just left of that control.
        RECT line = area;
        for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            RECT box;
            GetWindowRect(child, &box);
            MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&box), 2);
            const int middle = (area.top + area.bottom) / 2;
            if (IsWindowVisible(child) && box.top <= middle && box.bottom >= middle)
                line.right = std::min(line.right, box.left - CaptionGap);
        }
        RECT measured = area;
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measured, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
        const long width = measured.right - measured.left;
        const bool covered = (area.left + area.right + width) / 2 > line.right;
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), covered ? &line : &area,
                  (covered ? DT_RIGHT : DT_CENTER) | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        SelectObject(dc, old);
    }
    EndPaint(window, &paint);
}

LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCREATE:
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new PanelState));
        break;
    case WM_NCDESTROY:
        delete StateOf<PanelState>(window);
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        break;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        if (auto* state = StateOf<PanelState>(window)) {
            PaintPanel(window, *state);
            return 0;
        }
        break;
    case WM_SETTEXT: {
        const LRESULT result = DefWindowProcW(window, message, wParam, lParam);
        InvalidateRect(window, nullptr, FALSE);
        return result;
    }
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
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

COLORREF PanelColor(HWND panel)
{
    const auto* state = StateOf<PanelState>(panel);
    return state ? Fill(*state) : CLR_INVALID;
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
    const std::size_t stride = (static_cast<std::size_t>(picture.Width) * 3 + 3) & ~std::size_t{3};
    state->Bits.assign(stride * static_cast<std::size_t>(picture.Height), 0);
    for (int row = 0; row < picture.Height; ++row) {
        const std::uint8_t* from = picture.Pixels.data() + static_cast<std::size_t>(row) * picture.Width * 3;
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
    if (!state || state->Bits.empty() || area.right <= 0 || area.bottom <= 0)
        return {};
    const long width = state->Info.bmiHeader.biWidth;
    const long height = state->Info.bmiHeader.biHeight;
    // The larger scale that still fits both ways.
    long w = area.right;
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
