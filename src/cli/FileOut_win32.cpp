/*
 * Puts output files on disk through the Win32 calls, either replaced whole or extended by one
 * line. Resolve decides whether a name may be written and which file the bytes end up in;
 * CheckOutput asks it ahead of time and also compares the name with the inputs, while WriteWhole
 * asks again just before it writes a temporary file and moves it into place. AppendLine goes
 * straight to the named file without Resolve. An empty optional means success, and otherwise it
 * holds the message for the user.
 */
#include "cli/FileOut.h"

#include "i18n/Messages.h"
#include "serial/Comm_win32.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace orn7::cli {

namespace {

using i18n::Format;
using i18n::Tr;

// What failed, then the system's own reason in the user's Windows language.
std::string Reason(const std::string& what, DWORD error)
{
    // Callers fetch the error code before building the text, as other calls may change
    // GetLastError.
    return what + ": " + Win32ErrorText(error);
}

// An open handle on what path names now, for asking what it is; INVALID_HANDLE_VALUE when
// nothing of that name exists.
HANDLE Look(const std::string& path)
{
    // Access 0 asks for no reading or writing, so a file that another program holds can still be
    // identified. Without FILE_FLAG_BACKUP_SEMANTICS a folder could not be opened at all. Links
    // are followed, and the caller closes the handle.
    return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The folder part of path, "." when it has no separator.
std::string Folder(const std::string& path)
{
    const auto slash = path.find_last_of("\\/");
    if (slash == std::string::npos)
        return ".";
    // A root keeps its separator: "C:\out.bin" gives "C:\", since "C:" alone would mean the
    // current folder of that drive, and "\out.bin" gives "\". Elsewhere it is dropped: "a\out.bin"
    // gives "a".
    return slash == 0 || (slash == 2 && path[1] == ':') ? path.substr(0, slash + 1) : path.substr(0, slash);
}

// Where the bytes for path go (the file a link leads to), or why they may not.
std::optional<std::string> Resolve(const std::string& path, std::string& target)
{
    if (path.empty())
        return std::string(Tr("the output name is empty"));
    const HANDLE found = Look(path);
    if (found == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Only a missing file goes on as a new output; a refused access, for one, is told as the
        // system puts it.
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
    // The type is asked first, so info is filled only for something on a disk.
    const bool disk = GetFileType(found) == FILE_TYPE_DISK && GetFileInformationByHandle(found, &info);
    char final[MAX_PATH + 8] = {};
    // The final name has to be taken while the handle is open. The call returns 0 on failure and
    // the size it needs when the buffer is too small, hence both bounds on length below.
    const DWORD length = disk ? GetFinalPathNameByHandleA(found, final, MAX_PATH, FILE_NAME_NORMALIZED) : 0;
    CloseHandle(found);
    if (!disk)
        return Format(Tr("%s%s; only a regular file is replaced"), "", Format(Tr("%s is a device"), path.c_str()).c_str());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return Format(Tr("%s%s; only a regular file is replaced"), "", Format(Tr("%s is a folder"), path.c_str()).c_str());
    // Look followed a link, but GetFileAttributesA describes the link itself, which is how the two
    // are told apart.
    target = path;
    // A link is kept and the file it leads to replaced.
    if (length > 0 && length < MAX_PATH && (GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT))
        target = std::string(final).starts_with("\\\\?\\") ? std::string(final + 4) : std::string(final);
    return std::nullopt;
}

}  // namespace

// Compares volume and file index rather than names, so another spelling, a link or a hard link to
// one file still matches. A path that cannot be opened matches nothing, so an output that does not
// exist yet is never an input.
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

// Creates and changes nothing. The target is dropped here, because WriteWhole resolves the path
// again when it writes.
Failure<> CheckOutput(const std::string& path, const std::vector<std::string>& inputs)
{
    std::string target;
    if (auto why = Resolve(path, target))
        return why;
    for (const auto& input : inputs) {
        if (SameFile(input, path))
            return Format(Tr("%s is the input %s; the output must be another file"), path.c_str(), input.c_str());
    }
    return std::nullopt;
}

// The target keeps its old contents until the final move, so a failed write leaves it as it was.
// The temporary file sits in the target's own folder so that the move stays on one volume. Empty
// bytes give an empty file.
Failure<> WriteWhole(const std::string& path, std::span<const std::uint8_t> bytes)
{
    std::string target;
    if (auto why = Resolve(path, target))
        return why;
    // A new file of our own beside the output; CREATE_NEW never takes over someone else's.
    std::string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    // A name that is taken moves on to the next number, and any other error ends the search at
    // once. Attempts 0 to 101 are tried before giving up, with names such as out.bin.4312-0.tmp.
    for (unsigned attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = target + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt) + ".tmp";
        // Share mode 0 keeps everyone else from opening the file until it is closed.
        file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt > 100))
            return Format(Tr("cannot create a file beside %s: %s"), target.c_str(), Win32ErrorText(GetLastError()).c_str());
    }
    // The message is built first, as closing and deleting may change the last error. The handle is
    // closed before the delete, which the missing sharing would otherwise refuse.
    const auto fail = [&] {
        const std::string why = Format(Tr("cannot write %s: %s"), temp.c_str(), Win32ErrorText(GetLastError()).c_str());
        CloseHandle(file);
        DeleteFileA(temp.c_str());
        return why;
    };
    for (std::size_t done = 0; done < bytes.size();) {
        // WriteFile counts in a DWORD, so at most 1 MiB goes at a time: 2.5 MiB takes three full
        // writes.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD put = 0;
        // A write may take fewer bytes than asked, and the loop goes on from there. One that takes
        // none counts as failed, or the loop could spin forever.
        if (!WriteFile(file, bytes.data() + done, chunk, &put, nullptr) || put == 0)
            return fail();
        done += put;
    }
    // The data goes to disk before the move, so that the output's name does not come to stand for
    // contents still in the cache.
    if (!FlushFileBuffers(file))
        return fail();
    // The file was opened without sharing, so the move would fail while this handle is open.
    CloseHandle(file);
    // rename() will not replace an existing file on Windows; this does, in one step.
    if (!MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::string why = Format(Tr("cannot write %s: %s"), target.c_str(), Win32ErrorText(GetLastError()).c_str());
        DeleteFileA(temp.c_str());
        return why;
    }
    return std::nullopt;
}

// Creates the file when it is missing, and starts a fresh line when the existing text does not end
// in one.
Failure<> AppendLine(const std::string& path, const std::string& line)
{
    // With FILE_APPEND_DATA and no general write access, each write lands at the end wherever the
    // read left off. Sharing only reading keeps other writers out between looking at the last byte
    // and writing.
    const HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA | GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Format(Tr("cannot write %s: %s"), path.c_str(), Win32ErrorText(GetLastError()).c_str());
    LARGE_INTEGER size{};
    // Stays a line break for an empty file, so that no blank line is put first.
    char last = '\n';
    DWORD got = 0;
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
        OVERLAPPED at{};
        // The offset of the last byte, split into two halves: a size of 5 gives 4 and 0, a size of
        // 4294967297 gives 0 and 1.
        at.Offset = static_cast<DWORD>((size.QuadPart - 1) & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
        if (!ReadFile(file, &last, 1, &got, &at) || got != 1)
            last = '\n';
    }
    // A file ending in "a" gets "\nb\n" for the line "b"; one ending in a line break gets "b\n".
    // Both breaks go out in the same write as the line.
    const std::string text = (last == '\n' ? "" : "\n") + line + "\n";
    DWORD put = 0;
    const bool written = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &put, nullptr)
                         && put == text.size() && FlushFileBuffers(file);
    // Fetched before CloseHandle, which may change the last error.
    const std::string why = written ? std::string() : Win32ErrorText(GetLastError());
    CloseHandle(file);
    if (!written)
        return Format(Tr("cannot write %s: %s"), path.c_str(), why.c_str());
    return std::nullopt;
}

}  // namespace orn7::cli
