// What the Win32 windows share: text conversion, fonts, colours and the built-in pictures.
#pragma once

#include "picture/Jpeg.h"

#include <windows.h>

#include <string>
#include <string_view>

namespace orn7::win32 {

// The program's texts are UTF-8; the windows take UTF-16.
std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view text);
// A "\r" of the core's texts is a line break: "\r\n" in an edit control and a message box.
std::wstring WithLineBreaks(const std::string& text);
// The text of a window or control, in UTF-8.
std::string WindowText(HWND window);

// Registers a window class of the program (the arrow cursor; no background: the window
// paints all of itself). Registering a class again fails harmlessly.
void RegisterWindowClass(const wchar_t* name, WNDPROC proc, HBRUSH background = nullptr, HICON icon = nullptr);

// "MS Sans Serif" at 8 points (11 pixels high), plain or bold; made once, never freed.
HFONT FormFont(bool bold = false);

constexpr COLORREF Lime = RGB(0x00, 0xFF, 0x00);
constexpr COLORREF Red = RGB(0xFF, 0x00, 0x00);
constexpr COLORREF Silver = RGB(0xC0, 0xC0, 0xC0);

// The board picture from the program's resources, decoded.
[[nodiscard]] Failure<> BoardPicture(RgbPicture& picture);

}  // namespace orn7::win32
