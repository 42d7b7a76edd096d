#include "runs/FileOut.h"

#include "i18n/Messages.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace orn7::runs {
namespace {

using i18n::Format;
using i18n::Tr;

std::string ErrnoText()
{
    return i18n::SystemErrorText(errno);
}

std::string Folder(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// What an output is for: replaced whole (pack -o, simulate --out, flash --report), added to
// line by line (station --report), or written as a stream (flash --log).
enum class Use { Replace, Add, Stream };

// A path with its symbolic links resolved by name.
struct Followed {
    std::string Path;     // absolute, no link left on it (but see Magic)
    bool Exists = false;  // whether Path names something; otherwise only its last name is new
    // Path is a link of /proc (/dev/stderr leads to /proc/self/fd/2) that leads to an open
    // file rather than to a name: the kernel follows it to its object.
    bool Magic = false;
};

// Who a file's owner is, for a person: "nobody (uid 65534)".
std::string OwnerName(uid_t uid)
{
    struct passwd entry{};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return Format("%s (uid %lu)", found->pw_name, static_cast<unsigned long>(uid));
    return Format("uid %lu", static_cast<unsigned long>(uid));
}

// Whether an entry owned by owner in folder may be used, as a link to follow or a file to
// write: the kernel's own rules (fs.protected_symlinks, fs.protected_regular) for folders
// that anyone may write to and that keep entries to their owners. There, another user's
// link could lead our output onto a file of ours, and another user's file would take our
// lines where its owner can read and change them.
bool MayUse(const struct stat& folder, uid_t owner)
{
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return !shared || owner == ::geteuid() || owner == folder.st_uid;
}

// Walks path name by name as the kernel would, reading each symbolic link on it (the last
// name's and any folder's) and holding each to MayUse. 0 with the walk in followed; -1
// with refused set when a link may not be followed; otherwise the errno of the name that
// could not be looked at.
int Follow(const std::string& path, Followed& followed, std::string& refused)
{
    std::string done;  // walked so far, absolute; empty for the root
    if (!path.starts_with('/')) {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            return errno;
        done = cwd;
        if (done == "/")
            done.clear();
    }
    std::vector<std::string> names;  // still to walk, the next one last
    const auto push = [&names](const std::string& text) {
        std::vector<std::string> parts;
        for (std::size_t start = 0;;) {
            const auto slash = text.find('/', start);
            parts.push_back(text.substr(start, slash - start));
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
        names.insert(names.end(), parts.rbegin(), parts.rend());
    };
    const auto lastName = [&names] {
        return std::all_of(names.begin(), names.end(), [](const std::string& n) { return n.empty() || n == "."; });
    };
    push(path);
    int links = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.back());
        names.pop_back();
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            if (!done.empty())
                done.erase(done.rfind('/'));
            continue;
        }
        const std::string next = done + "/" + name;
        const bool last = lastName();
        struct stat entry{};
        if (::lstat(next.c_str(), &entry) != 0) {
            if (errno != ENOENT || !last)
                return errno;
            followed = {next, false, false};
            return 0;
        }
        if (!S_ISLNK(entry.st_mode)) {
            if (!last && !S_ISDIR(entry.st_mode))
                return ENOTDIR;
            done = next;
            continue;
        }
        if (++links > 40)
            return ELOOP;
        const std::string folder = done.empty() ? "/" : done;
        struct stat dir{};
        if (::stat(folder.c_str(), &dir) != 0)
            return errno;
        if (!MayUse(dir, entry.st_uid)) {
            refused = Format(Tr("%s is a symbolic link that %s made in %s, a folder anyone may write to; only your own "
                                "links and the folder owner's are followed there"),
                             next.c_str(), OwnerName(entry.st_uid).c_str(), folder.c_str());
            return -1;
        }
        struct statfs system{};
        if (last && ::statfs(folder.c_str(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC) {
            followed = {next, true, true};
            return 0;
        }
        char target[PATH_MAX];
        const auto length = ::readlink(next.c_str(), target, sizeof target);
        if (length < 0)
            return errno;
        if (static_cast<std::size_t>(length) >= sizeof target)
            return ENAMETOOLONG;
        const std::string to(target, static_cast<std::size_t>(length));
        if (to.starts_with('/'))
            done.clear();
        push(to);
    }
    followed = {done.empty() ? "/" : done, true, false};
    return 0;
}

// Nothing when the file path (no link left on it), as info describes it, may be written
// by us where it lies; otherwise why not. name: path as the user gave it.
[[nodiscard]] Failure<> CheckOwner(const std::string& name, const std::string& path, const struct stat& info)
{
    if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode))
        return std::nullopt;
    const std::string folder = Folder(path);
    struct stat dir{};
    if (::stat(folder.c_str(), &dir) != 0 || MayUse(dir, info.st_uid))
        return std::nullopt;
    return Format(Tr("%s belongs to %s and lies in %s, a folder anyone may write to; only your own files and the "
                     "folder owner's are written there"),
                  name.c_str(), OwnerName(info.st_uid).c_str(), folder.c_str());
}

struct Target {
    std::string Path;           // the file that is replaced (a link's target), or the new file
    std::optional<mode_t> Mode; // the permissions of the file that is replaced
};

// Where the bytes for path go, or why they may not.
[[nodiscard]] Failure<> Resolve(const std::string& path, Use use, Target& target)
{
    if (path.empty())
        return std::string(Tr("the output name is empty"));
    struct stat link{};
    const bool exists = lstat(path.c_str(), &link) == 0;
    if (!exists) {
        if (errno != ENOENT)
            return path + ": " + ErrnoText();
        const std::string folder = Folder(path);
        struct stat dir{};
        if (stat(folder.c_str(), &dir) != 0)
            return Format(Tr("cannot write %s: the folder %s: %s"), path.c_str(), folder.c_str(), ErrnoText().c_str());
        if (!S_ISDIR(dir.st_mode))
            return Format(Tr("cannot write %s: %s is not a folder"), path.c_str(), folder.c_str());
    }
    Followed followed;
    std::string refused;
    if (const int error = Follow(path, followed, refused); error != 0)
        return error < 0 ? refused : path + ": " + i18n::SystemErrorText(error);
    const bool isLink = exists && S_ISLNK(link.st_mode);
    if (!followed.Exists) {
        if (isLink)
            return Format(Tr("%s is a symbolic link to nothing that exists (%s); it is left alone"), path.c_str(),
                          i18n::SystemErrorText(ENOENT).c_str());
        target = {followed.Path, std::nullopt};
        return std::nullopt;
    }
    const std::string file = isLink ? followed.Path : path;
    struct stat info{};
    if (stat(followed.Path.c_str(), &info) != 0)
        return file + ": " + ErrnoText();
    if (auto theirs = CheckOwner(file, followed.Path, info))
        return theirs;
    if (!S_ISREG(info.st_mode) || followed.Magic) {
        const std::string what = S_ISDIR(info.st_mode) ? Format(Tr("%s is a folder"), file.c_str())
                                 : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)
                                     ? Format(Tr("%s is a device"), file.c_str())
                                     : Format(Tr("%s is not a regular file"), file.c_str());
        const std::string through = file != path ? Format(Tr("%s leads to %s: "), path.c_str(), file.c_str()) : "";
        return Format(use == Use::Add ? Tr("%s%s; lines are added to a regular file only")
                                      : Tr("%s%s; only a regular file is replaced"),
                      through.c_str(), what.c_str());
    }
    target = {followed.Path, info.st_mode & 07777};
    return std::nullopt;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat first{};
    struct stat second{};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev
           && first.st_ino == second.st_ino;
}

namespace detail {

Failure<> CheckTarget(const std::string& path)
{
    Target target;
    return Resolve(path, Use::Replace, target);
}

}  // namespace detail

Failure<> WriteWhole(const std::string& path, std::span<const std::uint8_t> bytes)
{
    Target target;
    if (auto why = Resolve(path, Use::Replace, target))
        return why;
    std::string temp = target.Path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return Format(Tr("cannot create a file beside %s: %s"), target.Path.c_str(), ErrnoText().c_str());
    const auto fail = [&](const char* what) {
        const std::string why = Format(what, temp.c_str(), ErrnoText().c_str());
        ::close(fd);
        ::unlink(temp.c_str());
        return why;
    };
    // mkstemp makes the file private: a replaced file keeps its permissions, a new one is
    // as readable as any file the user makes.
    mode_t mode = 0;
    if (target.Mode) {
        mode = *target.Mode;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0)
        return fail(Tr("cannot set the permissions of %s: %s"));
    for (std::size_t done = 0; done < bytes.size();) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(Tr("cannot write %s: %s"));
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        return fail(Tr("cannot write %s: %s"));
    if (::close(fd) != 0) {
        const std::string why = Format(Tr("cannot write %s: %s"), temp.c_str(), ErrnoText().c_str());
        ::unlink(temp.c_str());
        return why;
    }
    if (::rename(temp.c_str(), target.Path.c_str()) != 0) {
        const std::string why = Format(Tr("cannot write %s: %s"), target.Path.c_str(), ErrnoText().c_str());
        ::unlink(temp.c_str());
        return why;
    }
    return std::nullopt;
}

Failure<> WriteStandardOutput(std::span<const std::uint8_t> bytes)
{
    if (std::fflush(stdout) != 0)
        return Format(Tr("cannot write to standard output: %s"), ErrnoText().c_str());
    for (std::size_t done = 0; done < bytes.size();) {
        const auto n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Format(Tr("cannot write to standard output: %s"), ErrnoText().c_str());
        done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

Failure<> ReadOutput(const std::string& path, const std::function<bool(std::string_view)>& each)
{
    Target target;
    if (auto why = Resolve(path, Use::Replace, target))
        return why;
    if (!target.Mode)
        return std::nullopt;
    // O_NONBLOCK: a pipe put in the file's place since it was looked at must not hold us.
    const int fd = ::open(target.Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return path + ": " + ErrnoText();
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Format(Tr("%s%s; only a regular file is replaced"), "",
                      Format(Tr("%s is not a regular file"), path.c_str()).c_str());
    }
    char chunk[65536];
    for (;;) {
        const auto n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const std::string why = path + ": " + ErrnoText();
            ::close(fd);
            return why;
        }
        if (n == 0 || !each(std::string_view(chunk, static_cast<std::size_t>(n))))
            break;
    }
    ::close(fd);
    return std::nullopt;
}

Failure<> OpenStream(const std::string& path, std::FILE*& stream)
{
    Followed followed;
    std::string refused;
    if (const int error = Follow(path, followed, refused); error != 0)
        return error < 0 ? refused : i18n::SystemErrorText(error);
    struct stat found{};
    if (followed.Exists && !followed.Magic && ::lstat(followed.Path.c_str(), &found) == 0) {
        if (auto theirs = CheckOwner(path, followed.Path, found))
            return theirs;
    }
    // O_NONBLOCK: a named pipe that nobody reads would keep open() waiting for ever. A link
    // put at the name since it was walked is not followed (a link of /proc is the name itself).
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | (followed.Magic ? 0 : O_NOFOLLOW);
    const int fd = ::open(followed.Path.c_str(), flags, 0666);
    if (fd < 0) {
        const int error = errno;
        struct stat info{};
        if (error == ENXIO && ::stat(followed.Path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
            return Format(Tr("%s is a named pipe that nobody reads"), path.c_str());
        return i18n::SystemErrorText(error);
    }
    // Made by another user since it was looked at: not ours to write to either.
    struct stat opened{};
    std::optional<std::string> theirs;
    if (!followed.Magic && ::fstat(fd, &opened) == 0)
        theirs = CheckOwner(path, followed.Path, opened);
    if (theirs) {
        ::close(fd);
        return theirs;
    }
    // The writes themselves wait as on any stream: a reader of a pipe may be slow.
    const int status = ::fcntl(fd, F_GETFL);
    stream = status >= 0 && ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0 ? ::fdopen(fd, "w") : nullptr;
    if (!stream) {
        const std::string why = ErrnoText();
        ::close(fd);
        return why;
    }
    return std::nullopt;
}

struct LineFile::Handle {
    int Fd = -1;
    std::string Name;      // as the user gave it, for the messages
    std::string Path;      // the file itself, every link resolved
    bool Made = false;     // Open made it
    bool Readable = false; // its last byte can be read back (not a write-only file)
};

LineFile::LineFile() = default;

LineFile::~LineFile()
{
    Close();
}

Failure<> LineFile::Open(const std::string& path)
{
    Close();
    // A file size limit (ulimit -f) must fail an append as a full disk does, to be cut back,
    // instead of ending the program with half a line in the file.
    std::signal(SIGXFSZ, SIG_IGN);
    Target target;
    if (auto why = Resolve(path, Use::Add, target))
        return why;
    auto handle = std::make_unique<Handle>();
    handle->Name = path;
    handle->Path = target.Path;
    // O_NONBLOCK: a pipe put at the name since it was looked at is refused below, not waited
    // on; O_NOFOLLOW: nor is a link put there.
    const int common = O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (!target.Mode) {
        handle->Fd = ::open(target.Path.c_str(), O_RDWR | O_CREAT | O_EXCL | common, 0666);
        handle->Made = handle->Fd >= 0;
        if (handle->Fd < 0 && errno != EEXIST)
            return Format(Tr("cannot open %s to add to it: %s"), path.c_str(), ErrnoText().c_str());
    }
    if (handle->Fd < 0)
        handle->Fd = ::open(target.Path.c_str(), O_RDWR | common);
    handle->Readable = handle->Fd >= 0;
    if (handle->Fd < 0 && errno == EACCES)
        handle->Fd = ::open(target.Path.c_str(), O_WRONLY | common);
    if (handle->Fd < 0)
        return Format(Tr("cannot open %s to add to it: %s"), path.c_str(), ErrnoText().c_str());
    Self = std::move(handle);
    struct stat info{};
    if (::fstat(Self->Fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        Close();
        return detail::NotARegularFile(path);
    }
    // Made by another user since it was looked at: not ours to add to either.
    if (auto theirs = CheckOwner(path, Self->Path, info)) {
        Close();
        return theirs;
    }
    if (const int status = ::fcntl(Self->Fd, F_GETFL); status >= 0)
        ::fcntl(Self->Fd, F_SETFL, status & ~O_NONBLOCK);
    detail::LineCount count;
    char chunk[65536];
    for (off_t at = 0; Self->Readable && at < info.st_size;) {
        const auto n = ::pread(Self->Fd, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        count.Add(chunk, static_cast<std::size_t>(n));
        at += n;
    }
    OpenLines = count.Lines();
    return std::nullopt;
}

Failure<> LineFile::Append(const std::string& line)
{
    if (!Self)
        return i18n::SystemErrorText(EBADF);
    const std::string& name = Self->Name;
    struct stat now{};
    struct stat named{};
    if (::fstat(Self->Fd, &now) != 0)
        return Format(Tr("cannot write %s: %s"), name.c_str(), ErrnoText().c_str());
    // Kept open, the file goes on taking lines under any name, or none: a line written there
    // after its name went to another file (rm; mkfifo) would be lost to every reader.
    if (now.st_nlink == 0 || ::lstat(Self->Path.c_str(), &named) != 0 || named.st_dev != now.st_dev
        || named.st_ino != now.st_ino)
        return Format(Tr("%s was removed or replaced after it was opened; nothing is written to what is there now"),
                      name.c_str());
    const off_t before = now.st_size;
    char last = '\n';
    if (before > 0 && Self->Readable && ::pread(Self->Fd, &last, 1, before - 1) != 1)
        last = '\n';
    const std::string text = (last == '\n' ? "" : "\n") + line + "\n";
    // What went wrong, with the file cut back to where it was: a reader finds whole lines
    // only, never the first bytes of this one.
    const auto fail = [&](int error) {
        while (::ftruncate(Self->Fd, before) != 0 && errno == EINTR) {
        }
        ::fsync(Self->Fd);
        return Format(Tr("cannot write %s: %s"), name.c_str(), i18n::SystemErrorText(error).c_str());
    };
    for (std::size_t done = 0; done < text.size();) {
        const auto n = ::write(Self->Fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(Self->Fd) != 0)
        return fail(errno);
    return std::nullopt;
}

void LineFile::Close()
{
    if (!Self)
        return;
    struct stat now{};
    struct stat named{};
    // No line, no record: a station that ended before its first unit leaves no file behind.
    if (Self->Made && ::fstat(Self->Fd, &now) == 0 && now.st_size == 0 && ::lstat(Self->Path.c_str(), &named) == 0
        && named.st_dev == now.st_dev && named.st_ino == now.st_ino)
        ::unlink(Self->Path.c_str());
    ::close(Self->Fd);
    Self.reset();
}

}  // namespace orn7::runs
