#include "cli/FileOut.h"

#include <windows.h>

namespace orn7::cli {

namespace {

std::string Reason(const std::string& what, DWORD error)
{
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                        MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    std::string why = what + ": ";
    why += length ? std::string(text, length) : "error " + std::to_string(error);
    while (why.back() == '\n' || why.back() == '\r' || why.back() == ' ')
        why.pop_back();
    return why;
}

}  // namespace

std::optional<std::string> WriteWhole(const std::string& path, std::span<const std::uint8_t> bytes)
{
    // A new file of our own beside the output; CREATE_NEW never takes over someone else's.
    std::string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = path + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt) + ".tmp";
        file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt > 100))
            return Reason("cannot create a file beside " + path, GetLastError());
    }
    const auto fail = [&](const std::string& what) {
        const std::string why = Reason(what, GetLastError());
        CloseHandle(file);
        DeleteFileA(temp.c_str());
        return why;
    };
    for (std::size_t done = 0; done < bytes.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD put = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &put, nullptr) || put == 0)
            return fail("cannot write " + temp);
        done += put;
    }
    if (!FlushFileBuffers(file))
        return fail("cannot write " + temp);
    CloseHandle(file);
    // rename() will not replace an existing file on Windows; this does, in one step.
    if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::string why = Reason("cannot write " + path, GetLastError());
        DeleteFileA(temp.c_str());
        return why;
    }
    return std::nullopt;
}

}  // namespace orn7::cli
