/*
 * Asks gethostname for the name; a failure gives an empty string.
 */
#include "cli/System.h"

#include <unistd.h>

namespace orn7::cli {

std::string HostName()
{
    char name[256] = {};
    // The last byte stays zero, so the name is always terminated.
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

}  // namespace orn7::cli
