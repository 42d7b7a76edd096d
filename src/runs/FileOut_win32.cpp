#include "runs/FileOut.h"

#include "i18n/Messages.h"
#include "serial/Comm_win32.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace orn7::runs {

namespace {

using i18n::Format;
using i18n::Tr;

// What failed, then the system's own reason in the user's Windows language.
std::string Reason(const std::string& what, DWORD error)
{
    return what + ": " + Win32ErrorText(error);
}

// An open handle on what path names now, for asking what it is; INVALID_HANDLE_VALUE when
// nothing of that name exists.
HANDLE Look(const std::string& path)
{
    return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::string Folder(const std::string& path)
{
    const auto slash = path.find_last_of("\\/");
    if (slash == std::string::npos)
        return ".";
    return slash == 0 || (slash == 2 && path[1] == ':') ? path.substr(0, slash + 1) : path.substr(0, slash);
}

// Where the bytes for path go (the file a link leads to), or why they may not; adding: the
// output is added to line by line, not replaced.
[[nodiscard]] Failure<> Resolve(const std::string& path, std::string& target, bool adding = false)
{
    const char* onlyRegular = adding ? Tr("%s%s; lines are added to a regular file only")
                                     : Tr("%s%s; only a regular file is replaced");
    if (path.empty())
        return std::string(Tr("the output name is empty"));
    const HANDLE found = Look(path);
    if (found == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND)
            return Reason(path, error);
        const DWORD folder = GetFileAttributesA(Folder(path).c_str());
        if (folder == INVALID_FILE_ATTRIBUTES)
            return Format(Tr("cannot write %s: the folder %s: %s"), path.c_str(), Folder(path).c_str(),
                          Win32ErrorText(GetLastError()).c_str());
        if (!(folder & FILE_ATTRIBUTE_DIRECTORY))
            return Format(Tr("cannot write %s: %s is not a folder"), path.c_str(), Folder(path).c_str());
        target = path;
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk = GetFileType(found) == FILE_TYPE_DISK && GetFileInformationByHandle(found, &info);
    char final[MAX_PATH + 8] = {};
    const DWORD length = disk ? GetFinalPathNameByHandleA(found, final, MAX_PATH, FILE_NAME_NORMALIZED) : 0;
    CloseHandle(found);
    if (!disk)
        return Format(onlyRegular, "", Format(Tr("%s is a device"), path.c_str()).c_str());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return Format(onlyRegular, "", Format(Tr("%s is a folder"), path.c_str()).c_str());
    target = path;
    // A link is kept and the file it leads to replaced.
    if (length > 0 && length < MAX_PATH && (GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT))
        target = std::string(final).starts_with("\\\\?\\") ? std::string(final + 4) : std::string(final);
    return std::nullopt;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b)
{
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    const auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
        const HANDLE file = Look(path);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        const bool known = GetFileInformationByHandle(file, &info);
        CloseHandle(file);
        return known;
    };
    return identify(a, first) && identify(b, second) && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber
           && first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

namespace detail {

Failure<> CheckTarget(const std::string& path)
{
    std::string target;
    return Resolve(path, target);
}

}  // namespace detail

Failure<> WriteWhole(const std::string& path, std::span<const std::uint8_t> bytes)
{
    std::string target;
    if (auto why = Resolve(path, target))
        return why;
    // A new file of our own beside the output; CREATE_NEW never takes over someone else's.
    std::string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = target + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt) + ".tmp";
        file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt > 100))
            return Format(Tr("cannot create a file beside %s: %s"), target.c_str(), Win32ErrorText(GetLastError()).c_str());
    }
    const auto fail = [&] {
        const std::string why = Format(Tr("cannot write %s: %s"), temp.c_str(), Win32ErrorText(GetLastError()).c_str());
        CloseHandle(file);
        DeleteFileA(temp.c_str());
        return why;
    };
    for (std::size_t done = 0; done < bytes.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD put = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &put, nullptr) || put == 0)
            return fail();
        done += put;
    }
    if (!FlushFileBuffers(file))
        return fail();
    CloseHandle(file);
    // rename() will not replace an existing file on Windows; this does, in one step.
    if (!MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::string why = Format(Tr("cannot write %s: %s"), target.c_str(), Win32ErrorText(GetLastError()).c_str());
        DeleteFileA(temp.c_str());
        return why;
    }
    return std::nullopt;
}

// WriteFile on the handle itself: the C library's stdout is in text mode and would turn
// every 0A byte into 0D 0A.
Failure<> WriteStandardOutput(std::span<const std::uint8_t> bytes)
{
    std::fflush(stdout);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    for (std::size_t done = 0; done < bytes.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD put = 0;
        if (out == INVALID_HANDLE_VALUE || out == nullptr || !WriteFile(out, bytes.data() + done, chunk, &put, nullptr)
            || put == 0)
            return Format(Tr("cannot write to standard output: %s"), Win32ErrorText(GetLastError()).c_str());
        done += put;
    }
    return std::nullopt;
}

Failure<> ReadOutput(const std::string& path, const std::function<bool(std::string_view)>& each)
{
    std::string target;
    if (auto why = Resolve(path, target))
        return why;
    const HANDLE file = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return std::nullopt;
        return Reason(path, error);
    }
    char chunk[65536];
    for (DWORD got = 0;;) {
        if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
            const std::string why = Reason(path, GetLastError());
            CloseHandle(file);
            return why;
        }
        if (got == 0 || !each(std::string_view(chunk, got)))
            break;
    }
    CloseHandle(file);
    return std::nullopt;
}

Failure<> OpenStream(const std::string& path, std::FILE*& stream)
{
    stream = std::fopen(path.c_str(), "w");
    if (!stream)
        return i18n::SystemErrorText(errno);
    return std::nullopt;
}

struct LineFile::Handle {
    HANDLE File = INVALID_HANDLE_VALUE;
    std::string Name;  // as the user gave it, for the messages
    std::string Path;  // the file itself
    bool Made = false;
};

LineFile::LineFile() = default;

LineFile::~LineFile()
{
    Close();
}

Failure<> LineFile::Open(const std::string& path)
{
    Close();
    std::string target;
    if (auto why = Resolve(path, target, true))
        return why;
    // Shared for reading only: nobody removes, renames or writes the file while it is open.
    const HANDLE file = CreateFileA(target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Format(Tr("cannot open %s to add to it: %s"), path.c_str(), Win32ErrorText(GetLastError()).c_str());
    const bool made = GetLastError() != ERROR_ALREADY_EXISTS;
    auto handle = std::make_unique<Handle>();
    handle->File = file;
    handle->Made = made;
    handle->Name = path;
    handle->Path = target;
    Self = std::move(handle);
    if (GetFileType(file) != FILE_TYPE_DISK) {
        Close();
        return detail::NotARegularFile(path);
    }
    detail::LineCount count;
    char chunk[65536];
    for (DWORD got = 0; ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0;)
        count.Add(chunk, got);
    OpenLines = count.Lines();
    return std::nullopt;
}

Failure<> LineFile::Append(const std::string& line)
{
    if (!Self)
        return Win32ErrorText(ERROR_INVALID_HANDLE);
    const std::string& name = Self->Name;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(Self->File, &size))
        return Format(Tr("cannot write %s: %s"), name.c_str(), Win32ErrorText(GetLastError()).c_str());
    const auto at = [](std::int64_t offset) {
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
        place.OffsetHigh = static_cast<DWORD>(offset >> 32);
        return place;
    };
    char last = '\n';
    DWORD got = 0;
    if (size.QuadPart > 0) {
        OVERLAPPED place = at(size.QuadPart - 1);
        if (!ReadFile(Self->File, &last, 1, &got, &place) || got != 1)
            last = '\n';
    }
    const std::string text = (last == '\n' ? "" : "\n") + line + "\n";
    OVERLAPPED place = at(size.QuadPart);
    DWORD put = 0;
    const bool written = WriteFile(Self->File, text.data(), static_cast<DWORD>(text.size()), &put, &place)
                         && put == text.size() && FlushFileBuffers(Self->File);
    if (!written) {
        const DWORD error = GetLastError();
        // Cut back to where it was: a reader finds whole lines only.
        if (SetFilePointerEx(Self->File, size, nullptr, FILE_BEGIN))
            SetEndOfFile(Self->File);
        FlushFileBuffers(Self->File);
        return Format(Tr("cannot write %s: %s"), name.c_str(), Win32ErrorText(error).c_str());
    }
    return std::nullopt;
}

void LineFile::Close()
{
    if (!Self)
        return;
    LARGE_INTEGER size{};
    const bool empty = GetFileSizeEx(Self->File, &size) && size.QuadPart == 0;
    CloseHandle(Self->File);
    // No line, no record: a station that ended before its first unit leaves no file behind.
    if (Self->Made && empty)
        DeleteFileA(Self->Path.c_str());
    Self.reset();
}

}  // namespace orn7::runs
