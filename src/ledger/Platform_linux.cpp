#include "ledger/Ledger.h"
#include "ledger/Platform.h"

#include "i18n/Messages.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orn7::ledger {

std::string EnvironmentVariable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The XDG base directory rules: a relative XDG_DATA_HOME is to be ignored.
std::string DefaultLedgerPath()
{
    std::string data = EnvironmentVariable("XDG_DATA_HOME");
    if (data.empty() || data[0] != '/') {
        std::string home = EnvironmentVariable("HOME");
        if (home.empty()) {
            if (const passwd* user = getpwuid(getuid()); user && user->pw_dir)
                home = user->pw_dir;
        }
        if (home.empty() || home[0] != '/')
            return {};
        data = home + "/.local/share";
    }
    return data + "/orn7/ledger.sqlite";
}

bool MakeFolderFor(const std::string& path, std::string& why)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return true;
    const std::string folder = path.substr(0, slash);
    for (std::size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        const std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            why = i18n::SystemErrorText(errno);
            return false;
        }
        if (at == std::string::npos)
            return true;
    }
}

}  // namespace orn7::ledger
