#include "cli/Container.h"

#include "firmware/Bytes.h"
#include "firmware/ImageReader.h"
#include "firmware/ReadFile.h"
#include "i18n/Messages.h"

#include <filesystem>

namespace orn7::cli {
namespace {

using i18n::Format;
using i18n::Tr;

// Text that begins as Intel HEX does: a colon, then hexadecimal digits.
bool LooksLikeIntelHex(const std::string& content)
{
    const auto first = content.find_first_not_of(" \t\r\n");
    return first != std::string::npos && content[first] == ':' && first + 1 < content.size()
           && std::isxdigit(static_cast<unsigned char>(content[first + 1]));
}

}  // namespace

std::optional<ContainerProblem> LoadContainer(const std::string& path, TFirmWare& firmware)
{
    // The loader's own message is what the window shows in a box; here it leads the reason.
    std::string told;
    firmware = TFirmWare([&told](const std::string& message) { told = message; });
    const std::string name = path.empty() ? std::string(Tr("the built-in container")) : path;
    bool loaded = false;
    std::string content;
    if (path.empty()) {
        loaded = firmware.LoadFromBytes(BuiltInContainer(), true, {});
    } else {
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
            return ContainerProblem{true, Format(Tr("no such file %s"), path.c_str())};
        // A container is at most a few hundred KiB; the limit keeps a device such as
        // /dev/zero from being read for ever.
        if (const auto why = ReadWholeFile(path, 16u << 20, content))
            return ContainerProblem{false, *why};
        loaded = firmware.LoadFromBytes(AsBytes(content), false, path.substr(0, 255));
    }
    if (!loaded) {
        // A firmware image as it comes from the compiler is what people hand over most often.
        if (IsIntelHexName(path) || LooksLikeIntelHex(content))
            return ContainerProblem{false, Format(Tr("%s is an Intel HEX file, not a firmware container: make a "
                                                     "container of it with orn7 pack --version TEXT %s -o FILE"),
                                                  path.c_str(), path.c_str())};
        const std::string lead = told.empty() ? std::string(Tr("invalid container")) : told;
        return ContainerProblem{false, lead + " (" + name + "): " + firmware.FailureReason()};
    }
    if (firmware.Header().ZeroField != "00")
        return ContainerProblem{false, Format(Tr("invalid container (%s): the header's zero field reads \"%s\", not "
                                                 "\"00\""),
                                              name.c_str(), firmware.Header().ZeroField.c_str())};
    return std::nullopt;
}

}  // namespace orn7::cli
