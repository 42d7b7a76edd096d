/*
 * Converts text between UTF-8 and UTF-16, registers window classes, supplies the two form fonts
 * and decodes the picture kept in the program's resources. Wide and Utf8 are the base of the other
 * text functions: WithLineBreaks runs through Wide, and WindowText ends in Utf8. The fonts are
 * made at the first call of FormFont and shared from then on, so no caller may delete them.
 */
#include "win32/Look.h"

#include "win32/Resources.h"

#include <cstdint>
#include <span>

namespace orn7::win32 {

std::wstring Wide(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    // The first call measures, the second fills. Because the length is passed explicitly, no
    // terminating null is counted and the result has exactly the text's length; a failed
    // measurement gives 0 and so an empty string.
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

std::string Utf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

void RegisterWindowClass(const wchar_t* name, WNDPROC proc, HBRUSH background, HICON icon)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hIcon = icon;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
    windowClass.hbrBackground = background;
    windowClass.lpszClassName = name;
    RegisterClassExW(&windowClass);
}

std::wstring WithLineBreaks(const std::string& text)
{
    std::wstring out;
    for (const wchar_t c : Wide(text)) {
        if (c == L'\r')
            out += L"\r\n";
        else
            out += c;
    }
    return out;
}

std::string WindowText(HWND window)
{
    // One more than the reported length, for the null that GetWindowTextW writes; resize then cuts
    // to the count really copied. For "COM3" that is a buffer of 5, cut to 4.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return Utf8(text);
}

HFONT FormFont(bool bold)
{
    static const HFONT plain = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                           DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
    static const HFONT heavy = CreateFontW(-11, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                           DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
    return bold ? heavy : plain;
}

Failure<> BoardPicture(RgbPicture& picture)
{
    const HMODULE module = GetModuleHandleW(nullptr);
    const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(IDR_BOARD_JPEG), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    const HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes)
        return std::string("the program has no board picture");
    // Resource memory belongs to the loaded module, so the span needs no copy and nothing is freed
    // here.
    const std::span data(static_cast<const std::uint8_t*>(bytes), SizeofResource(module, found));
    return DecodeJpeg(data, picture);
}

}  // namespace orn7::win32
