#include "cli/Console.h"

#include <windows.h>

#include <atomic>
#include <io.h>

namespace orn7::cli {

namespace {

std::atomic<bool> Flag{false};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        Flag = true;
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
    // The progress line is redrawn with an erase sequence, which a console understands only
    // in its virtual-terminal mode (Windows 10 on; older ones leave the mode as it was).
    DWORD mode = 0;
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (GetConsoleMode(err, &mode))
        SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

// A console answers GetConsoleMode; _isatty is true for NUL and other character devices.
bool IsTerminal(std::FILE* stream)
{
    DWORD mode = 0;
    return GetConsoleMode(HandleOf(stream), &mode) != 0;
}

InterruptGuard::InterruptGuard()
{
    Flag = false;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptGuard::~InterruptGuard()
{
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

bool Interrupted()
{
    return Flag;
}

}  // namespace orn7::cli
