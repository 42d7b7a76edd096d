/*
 * Checks where an output may go, replaces whole files and appends single lines with POSIX calls.
 * CheckOutput and WriteWhole both pass the path through Resolve, which yields a Target: the file
 * behind a link, and the permissions to keep. WriteWhole resolves the path again but knows nothing
 * of inputs, so a caller that must not overwrite one calls CheckOutput first. AppendLine skips
 * Resolve and writes to the named file in place. Failures come back as text, and nothing is kept
 * between calls.
 */
#include "cli/FileOut.h"

#include "i18n/Messages.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orn7::cli {
namespace {

using i18n::Format;
using i18n::Tr;

// Reads errno, so it must run before any cleanup call that could change it.
std::string ErrnoText()
{
    return i18n::SystemErrorText(errno);
}

// By text alone: "out.bin" gives ".", "/out.bin" gives "/" and "a/b.bin" gives "a".
std::string Folder(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

struct Target {
    std::string Path;           // the file that is replaced (a link's target), or the new file
    std::optional<mode_t> Mode; // the permissions of the file that is replaced
};

// Where the bytes for path go, or why they may not.
std::optional<std::string> Resolve(const std::string& path, Target& target)
{
    if (path.empty())
        return std::string(Tr("the output name is empty"));
    struct stat link{};
    // lstat looks at the name itself, so a link to nothing is not taken for a free name. Only
    // ENOENT means a new file; another error, such as a folder that may not be searched, is a
    // refusal.
    if (lstat(path.c_str(), &link) != 0) {
        if (errno != ENOENT)
            return path + ": " + ErrnoText();
        const std::string folder = Folder(path);
        struct stat dir{};
        if (stat(folder.c_str(), &dir) != 0)
            return Format(Tr("cannot write %s: the folder %s: %s"), path.c_str(), folder.c_str(), ErrnoText().c_str());
        if (!S_ISDIR(dir.st_mode))
            return Format(Tr("cannot write %s: %s is not a folder"), path.c_str(), folder.c_str());
        // No mode marks a new file, for which WriteWhole derives one from the umask.
        target = {path, std::nullopt};
        return std::nullopt;
    }
    char resolved[PATH_MAX];
    // resolved is filled only for a link, and is read below under the same condition.
    if (S_ISLNK(link.st_mode) && realpath(path.c_str(), resolved) == nullptr)
        return Format(Tr("%s is a symbolic link to nothing that exists (%s); it is left alone"), path.c_str(),
                      ErrnoText().c_str());
    const std::string file = S_ISLNK(link.st_mode) ? std::string(resolved) : path;
    struct stat info{};
    if (stat(file.c_str(), &info) != 0)
        return file + ": " + ErrnoText();
    if (!S_ISREG(info.st_mode)) {
        const std::string what = S_ISDIR(info.st_mode) ? Format(Tr("%s is a folder"), file.c_str())
                                 : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)
                                     ? Format(Tr("%s is a device"), file.c_str())
                                     : Format(Tr("%s is not a regular file"), file.c_str());
        const std::string through = file != path ? Format(Tr("%s leads to %s: "), path.c_str(), file.c_str()) : "";
        return Format(Tr("%s%s; only a regular file is replaced"), through.c_str(), what.c_str());
    }
    // Drops the file type and keeps the permission bits: 0100644 becomes 0644.
    target = {file, info.st_mode & 07777};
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

Failure<> CheckOutput(const std::string& path, const std::vector<std::string>& inputs)
{
    Target target;
    if (auto why = Resolve(path, target))
        return why;
    for (const auto& input : inputs) {
        // An output that does not exist yet fails stat in SameFile and so matches no input.
        if (SameFile(input, path))
            return Format(Tr("%s is the input %s; the output must be another file"), path.c_str(), input.c_str());
    }
    return std::nullopt;
}

Failure<> WriteWhole(const std::string& path, std::span<const std::uint8_t> bytes)
{
    Target target;
    if (auto why = Resolve(path, target))
        return why;
    // In the target's own folder because rename cannot cross file systems. mkstemp writes the name
    // it chose over the X's, so temp is the real name from here on.
    std::string temp = target.Path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return Format(Tr("cannot create a file beside %s: %s"), target.Path.c_str(), ErrnoText().c_str());
    // what must hold two %s, for the temporary file and the error. The text is built before close
    // and unlink, which may change errno.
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
        // umask tells the old mask only by setting a new one, so it is put back at once. A mask of
        // 022 gives a new file 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0)
        return fail(Tr("cannot set the permissions of %s: %s"));
    // write may take only part of the bytes, so the loop goes on from done. Empty input skips it
    // and leaves an empty file.
    for (std::size_t done = 0; done < bytes.size();) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(Tr("cannot write %s: %s"));
        done += static_cast<std::size_t>(n);
    }
    // The data must be on the disk before the rename gives it the final name.
    if (::fsync(fd) != 0)
        return fail(Tr("cannot write %s: %s"));
    // fail is not used here, since it would close the descriptor a second time.
    if (::close(fd) != 0) {
        const std::string why = Format(Tr("cannot write %s: %s"), temp.c_str(), ErrnoText().c_str());
        ::unlink(temp.c_str());
        return why;
    }
    // Renames over the resolved file, not path, which would replace the link itself.
    if (::rename(temp.c_str(), target.Path.c_str()) != 0) {
        const std::string why = Format(Tr("cannot write %s: %s"), target.Path.c_str(), ErrnoText().c_str());
        ::unlink(temp.c_str());
        return why;
    }
    return std::nullopt;
}

Failure<> AppendLine(const std::string& path, const std::string& line)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return Format(Tr("cannot write %s: %s"), path.c_str(), ErrnoText().c_str());
    struct stat info{};
    // Counts as a finished line when the file is new or empty, or its last byte cannot be read; no
    // extra break is added then.
    char last = '\n';
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        // fd is open for writing only, so the last byte needs a descriptor of its own.
        const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (reader < 0 || ::pread(reader, &last, 1, info.st_size - 1) != 1)
            last = '\n';
        if (reader >= 0)
            ::close(reader);
    }
    // One buffer holds the repair and the line: after a file ending in "ab", the line "cd" is
    // written as "\ncd\n".
    const std::string text = (last == '\n' ? "" : "\n") + line + "\n";
    for (std::size_t done = 0; done < text.size();) {
        const auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const std::string why = Format(Tr("cannot write %s: %s"), path.c_str(), ErrnoText().c_str());
            ::close(fd);
            return why;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        return Format(Tr("cannot write %s: %s"), path.c_str(), ErrnoText().c_str());
    return std::nullopt;
}

}  // namespace orn7::cli
