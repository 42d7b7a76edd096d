// The console of Windows: a console is what answers GetConsoleMode (_isatty is true for NUL
// and every other character device), Ctrl-C comes through SetConsoleCtrlHandler on a thread
// of its own, and the texts go out as UTF-8.
#include "cli/Terminal.h"

#include <windows.h>

#include <atomic>
#include <io.h>

namespace orn7::cli::term {
namespace {

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        ++detail::InterruptCount;
        return TRUE;
    default:
        return FALSE;
    }
}

HANDLE HandleOf(std::FILE* stream)
{
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    return handle == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
}

}  // namespace

const char* const PortExamples = "COM3, COM12, \\\\.\\COM12";

void PrepareConsole()
{
    // The texts are UTF-8: a console shows them as such, and a pipe receives them unchanged.
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    // The status line is redrawn with erase sequences, which a console understands in its
    // virtual-terminal mode (Windows 10 on; an older one keeps its mode).
    DWORD mode = 0;
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (GetConsoleMode(err, &mode))
        SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool IsTerminal(std::FILE* stream)
{
    DWORD mode = 0;
    return GetConsoleMode(HandleOf(stream), &mode) != 0;
}

// A process has one console: two streams that both write to a console share its screen.
bool SameTerminal(std::FILE* a, std::FILE* b)
{
    return IsTerminal(a) && IsTerminal(b);
}

int Columns(std::FILE* stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(HandleOf(stream), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

int Rows(std::FILE* stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(HandleOf(stream), &info))
        return 0;
    return info.srWindow.Bottom - info.srWindow.Top + 1;
}

// A closed pipe makes a write fail on Windows anyway; there is no signal to ignore.
InterruptGuard::InterruptGuard()
{
    detail::InterruptCount = 0;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptGuard::~InterruptGuard()
{
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

// Ctrl-C ends a console read that waits for Enter (ERROR_OPERATION_ABORTED); Ctrl-Z at the
// start of a line is the console's end of input.
Reply ReadLine(std::string& line)
{
    line.clear();
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
        if (Interrupted())
            return Reply::Interrupted;
        char c = 0;
        DWORD got = 0;
        const bool read = ReadFile(input, &c, 1, &got, nullptr) != 0;
        if (Interrupted() || (!read && GetLastError() == ERROR_OPERATION_ABORTED))
            return Reply::Interrupted;
        if (!read || got == 0 || (c == '\x1A' && line.empty()))
            return line.empty() ? Reply::EndOfInput : Reply::Line;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return Reply::Line;
        }
        line += c;
    }
}

}  // namespace orn7::cli::term
