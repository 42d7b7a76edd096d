#include "cli/FileOut.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace orn7::cli {
namespace {

// strerror shares one buffer between threads, and orn7 simulate --count writes the images of
// several devices from their own threads.
std::string ErrnoText()
{
    char buffer[256];
    return strerror_r(errno, buffer, sizeof buffer);  // the GNU form: returns the text
}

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
        return std::string("the output name is empty");
    struct stat link{};
    if (lstat(path.c_str(), &link) != 0) {
        if (errno != ENOENT)
            return path + ": " + ErrnoText();
        const std::string folder = Folder(path);
        struct stat dir{};
        if (stat(folder.c_str(), &dir) != 0)
            return "cannot write " + path + ": the folder " + folder + ": " + ErrnoText();
        if (!S_ISDIR(dir.st_mode))
            return "cannot write " + path + ": " + folder + " is not a folder";
        target = {path, std::nullopt};
        return std::nullopt;
    }
    char resolved[PATH_MAX];
    if (S_ISLNK(link.st_mode) && realpath(path.c_str(), resolved) == nullptr)
        return path + " is a symbolic link to nothing that exists (" + ErrnoText() + "); it is left alone";
    const std::string file = S_ISLNK(link.st_mode) ? std::string(resolved) : path;
    struct stat info{};
    if (stat(file.c_str(), &info) != 0)
        return file + ": " + ErrnoText();
    if (!S_ISREG(info.st_mode)) {
        const char* kind = S_ISDIR(info.st_mode)                              ? "a folder"
                           : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                                                                             : "not a regular file";
        return path + (file != path ? " leads to " + file + ", which is " : std::string(" is ")) + kind
               + "; only a regular file is replaced";
    }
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

std::optional<std::string> CheckOutput(const std::string& path, const std::vector<std::string>& inputs)
{
    Target target;
    if (auto why = Resolve(path, target))
        return why;
    for (const auto& input : inputs) {
        if (SameFile(input, path))
            return path + " is the input " + input + "; the output must be another file";
    }
    return std::nullopt;
}

std::optional<std::string> WriteWhole(const std::string& path, std::span<const std::uint8_t> bytes)
{
    Target target;
    if (auto why = Resolve(path, target))
        return why;
    std::string temp = target.Path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return "cannot create a file beside " + target.Path + ": " + ErrnoText();
    const auto fail = [&](const char* what) {
        const std::string why = std::string(what) + " " + temp + ": " + ErrnoText();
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
        return fail("cannot set the permissions of");
    for (std::size_t done = 0; done < bytes.size();) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("cannot write");
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        return fail("cannot write");
    if (::close(fd) != 0) {
        const std::string why = "cannot write " + temp + ": " + ErrnoText();
        ::unlink(temp.c_str());
        return why;
    }
    if (::rename(temp.c_str(), target.Path.c_str()) != 0) {
        const std::string why = "cannot write " + target.Path + ": " + ErrnoText();
        ::unlink(temp.c_str());
        return why;
    }
    return std::nullopt;
}

}  // namespace orn7::cli
