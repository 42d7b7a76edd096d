#include "ledger/Ledger.h"
#include "ledger/Platform.h"

#include <windows.h>

#include <shlobj.h>

#include <vector>

namespace orn7::ledger {
namespace {

std::wstring Wide(const std::string& text)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string Utf8(const wchar_t* text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string narrow(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), n, nullptr, nullptr);
    narrow.resize(static_cast<std::size_t>(n - 1));
    return narrow;
}

std::string ErrorText(DWORD code)
{
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string said = text ? Utf8(text) : "error " + std::to_string(code);
    LocalFree(text);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == '.'))
        said.pop_back();
    return said;
}

}  // namespace

std::string EnvironmentVariable(const char* name)
{
    const std::wstring wide = Wide(name);
    const DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (n == 0)
        return {};
    std::vector<wchar_t> value(n);
    if (GetEnvironmentVariableW(wide.c_str(), value.data(), n) >= n)
        return {};
    return Utf8(value.data());
}

std::string DefaultLedgerPath()
{
    std::string data = EnvironmentVariable("LOCALAPPDATA");
    if (data.empty()) {
        wchar_t* folder = nullptr;
        if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder) == S_OK)
            data = Utf8(folder);
        CoTaskMemFree(folder);
    }
    if (data.empty())
        return {};
    return data + "\\orn7\\ledger.sqlite";
}

bool MakeFolderFor(const std::string& path, std::string& why)
{
    const std::wstring wide = Wide(path);
    const std::size_t slash = wide.find_last_of(L"\\/");
    if (slash == std::wstring::npos)
        return true;
    const std::wstring folder = wide.substr(0, slash);
    // Past the drive ("C:\") or the share ("\\server\share\"): those are there or not.
    std::size_t from = folder.size() > 2 && folder[1] == L':' ? 3 : 0;
    if (folder.rfind(L"\\\\", 0) == 0) {
        const std::size_t server = folder.find_first_of(L"\\/", 2);
        const std::size_t share = server == std::wstring::npos ? server : folder.find_first_of(L"\\/", server + 1);
        if (share == std::wstring::npos)
            return true;
        from = share + 1;
    }
    for (std::size_t at = folder.find_first_of(L"\\/", from);; at = folder.find_first_of(L"\\/", at + 1)) {
        const std::wstring part = folder.substr(0, at);
        if (!part.empty() && !CreateDirectoryW(part.c_str(), nullptr)) {
            const DWORD error = GetLastError();
            if (error != ERROR_ALREADY_EXISTS) {
                why = ErrorText(error);
                return false;
            }
        }
        if (at == std::wstring::npos)
            return true;
    }
}

}  // namespace orn7::ledger
