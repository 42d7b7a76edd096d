#include "cli/Container.h"

#include "firmware/Bytes.h"
#include "firmware/ReadFile.h"

#include <filesystem>

namespace orn7::cli {

std::optional<ContainerProblem> LoadContainer(const std::string& path, TFirmWare& firmware)
{
    // The loader's own message is what the window shows in a box; here it leads the reason.
    std::string told;
    firmware = TFirmWare([&told](const std::string& message) { told = message; });
    const std::string name = path.empty() ? std::string("the built-in container") : path;
    bool loaded = false;
    if (path.empty()) {
        loaded = firmware.LoadFromBytes(BuiltInContainer(), true, {});
    } else {
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
            return ContainerProblem{true, "no such file " + path};
        // A container is at most a few hundred KiB; the limit keeps a device such as
        // /dev/zero from being read for ever.
        std::string content;
        if (const auto why = ReadWholeFile(path, 16u << 20, content))
            return ContainerProblem{false, *why};
        loaded = firmware.LoadFromBytes(AsBytes(content), false, path.substr(0, 255));
    }
    if (!loaded) {
        const std::string lead = told.empty() ? "invalid container" : told;
        return ContainerProblem{false, lead + " (" + name + "): " + firmware.FailureReason()};
    }
    if (firmware.Header().ZeroField != "00")
        return ContainerProblem{false, "invalid container (" + name + "): the header's zero field reads \""
                                           + firmware.Header().ZeroField + "\", not \"00\""};
    return std::nullopt;
}

}  // namespace orn7::cli
