// The site's key folders on Windows: the machine's (%PROGRAMDATA%), then the user's roaming
// one (%APPDATA%), taken from the environment as a command prompt shows them.
#include "trust/TrustedKeys.h"

#include <windows.h>

namespace orn7::trust {
namespace {

// The variable's value in UTF-8; empty when it is not set.
std::string Variable(const wchar_t* name)
{
    std::wstring value(MAX_PATH, L'\0');
    DWORD size = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (size >= value.size()) {  // too small: size is what it needs, its terminator included
        value.resize(size);
        size = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    }
    if (size == 0 || size >= value.size())
        return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(size), text.data(), bytes, nullptr, nullptr);
    return text;
}

}  // namespace

std::vector<std::string> SiteKeyFolders()
{
    std::vector<std::string> folders;
    for (const wchar_t* name : {L"PROGRAMDATA", L"APPDATA"}) {
        const std::string base = Variable(name);
        if (!base.empty())
            folders.push_back(base + "\\orn7\\trusted-keys");
    }
    return folders;
}

}  // namespace orn7::trust
