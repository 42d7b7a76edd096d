#include "runs/System.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

namespace orn7::runs {

std::string HostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

namespace {

// Whether the process behind /proc/PID has an open descriptor on the device.
bool HoldsDevice(const std::string& proc, dev_t device)
{
    const std::string fds = proc + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(fds.c_str()), closedir);
    if (!dir)
        return false;  // another user's process: not ours to look into
    while (const dirent* entry = readdir(dir.get())) {
        struct stat target{};
        if (entry->d_name[0] != '.' && stat((fds + "/" + entry->d_name).c_str(), &target) == 0
            && S_ISCHR(target.st_mode) && target.st_rdev == device)
            return true;
    }
    return false;
}

}  // namespace

// The descriptors of every process we may look into, as fuser and lsof find them.
std::string PortHolder(const std::string& port)
{
    struct stat device{};
    if (stat(port.c_str(), &device) != 0 || !S_ISCHR(device.st_mode))
        return {};
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc)
        return {};
    const std::string self = std::to_string(getpid());
    while (const dirent* entry = readdir(proc.get())) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        if (!HoldsDevice("/proc/" + pid, device.st_rdev))
            continue;
        std::string name;
        std::getline(std::ifstream("/proc/" + pid + "/comm"), name);
        return (name.empty() ? std::string("?") : name) + " (pid " + pid + ")";
    }
    return {};
}

}  // namespace orn7::runs
