// orn7-programmer.exe: the desktop wizard that programs an ORN-7, as a native Windows program.
#include "i18n/Messages.h"
#include "serial/EventThreads.h"
#include "win32/Look.h"
#include "win32/URoot.h"
#include "wizard/CommandLine.h"

#include <shellapi.h>

#include <string>
#include <vector>

namespace {

// The arguments as UTF-8, whatever the system's code page: a P= path may hold any letter.
std::vector<std::string> Arguments()
{
    std::vector<std::string> arguments;
    int count = 0;
    if (LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i)
            arguments.push_back(orn7::win32::Utf8(list[i]));
        LocalFree(list);
    }
    return arguments;
}

// A window program has no console of its own: the usage goes to a standard output that was
// given to it (a pipe, a file), else into a message box.
void ShowUsage()
{
    const std::string usage = orn7::UsageText("orn7-programmer.exe");
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (out && out != INVALID_HANDLE_VALUE
        && WriteFile(out, usage.data(), static_cast<DWORD>(usage.size()), &written, nullptr))
        return;
    MessageBoxW(nullptr, orn7::win32::Wide(usage).c_str(), L"orn7-programmer", MB_OK);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show)
{
    orn7::FormOptions options;
    options.Arguments = Arguments();
    // The usage and the start-up's lines for a standard error are read in a console or a
    // box: in the user's language.
    options.ErrorLanguage = orn7::i18n::UserLanguage();
    if (orn7::HelpAsked(options.Arguments)) {
        orn7::i18n::SetLanguage(options.ErrorLanguage);
        ShowUsage();
        return 0;
    }
    // The window and what it brings speak Polish.
    orn7::i18n::SetLanguage(orn7::i18n::Language::Polish);
    int code = 0;
    {
        orn7::TProgram program(std::move(options));
        code = program.Run(show);
    }
    // The window is gone, and with it every port: their event threads are on their way out.
    orn7::WaitForEventThreads();
    return code;
}
