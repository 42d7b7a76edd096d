#include "runs/System.h"

#include <windows.h>

namespace orn7::runs {

std::string HostName()
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &length))
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(length), out.data(), size, nullptr, nullptr);
    return out;
}

// Windows keeps a COM port's holder to itself: finding it takes a kernel handle walk that is
// a debugger's business, not a programmer's.
std::string PortHolder(const std::string&)
{
    return {};
}

}  // namespace orn7::runs
