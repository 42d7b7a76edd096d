// The site's key folders on Linux: the system's, then the user's configuration folder as the
// XDG base directories define it.
#include "trust/TrustedKeys.h"

#include <cstdlib>

namespace orn7::trust {

std::vector<std::string> SiteKeyFolders()
{
    std::vector<std::string> folders{"/etc/orn7/trusted-keys"};
    // A relative XDG_CONFIG_HOME is to be ignored, as an empty one is.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (config && config[0] == '/')
        folders.push_back(std::string(config) + "/orn7/trusted-keys");
    else if (home && home[0] != '\0')
        folders.push_back(std::string(home) + "/.config/orn7/trusted-keys");
    return folders;
}

}  // namespace orn7::trust
