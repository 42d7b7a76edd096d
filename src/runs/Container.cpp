#include "runs/Container.h"

#include "firmware/Bytes.h"
#include "firmware/Image.h"
#include "firmware/ImageReader.h"
#include "firmware/ReadFile.h"
#include "firmware/Sha256.h"
#include "i18n/Messages.h"

#include <cctype>
#include <filesystem>
#include <memory>

namespace orn7::runs {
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

// The bytes of the container file path, as read, into content.
std::optional<ContainerProblem> Read(const std::string& path, std::string& content)
{
    content.clear();
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
        return ContainerProblem{true, Format(Tr("no such file %s"), path.c_str())};
    // A container is at most a few hundred KiB; the limit keeps a device such as /dev/zero
    // from being read for ever.
    if (const auto why = ReadWholeFile(path, 16u << 20, content))
        return ContainerProblem{false, *why};
    return std::nullopt;
}

// The container in content (the built-in one, when path is empty, whatever content holds)
// into firmware.
std::optional<ContainerProblem> Parse(const std::string& path, std::string& content, TFirmWare& firmware)
{
    // The loader's own message is what the window shows in a box; here it leads the reason.
    // The firmware object keeps the callback: it must not refer to this function's locals.
    auto told = std::make_shared<std::string>();
    firmware = TFirmWare([told](const std::string& message) { *told = message; });
    const std::string name = path.empty() ? std::string(Tr("the built-in container")) : path;
    bool loaded = false;
    if (path.empty()) {
        const auto builtIn = BuiltInContainer();
        content.assign(builtIn.begin(), builtIn.end());
        loaded = firmware.LoadFromBytes(builtIn, true, {});
    } else {
        loaded = firmware.LoadFromBytes(AsBytes(content), false, path.substr(0, 255));
    }
    if (!loaded) {
        // A firmware image as it comes from the compiler is what people hand over most often.
        if (IsIntelHexName(path) || LooksLikeIntelHex(content))
            return ContainerProblem{false, Format(Tr("%s is an Intel HEX file, not a firmware container: make a "
                                                     "container of it with orn7 pack --version TEXT %s -o FILE"),
                                                  path.c_str(), path.c_str())};
        const std::string lead = told->empty() ? std::string(Tr("invalid container")) : *told;
        return ContainerProblem{false, lead + " (" + name + "): " + firmware.FailureReason()};
    }
    if (firmware.Header().ZeroField != "00")
        return ContainerProblem{false, Format(Tr("invalid container (%s): the header's zero field reads \"%s\", not "
                                                 "\"00\""),
                                              name.c_str(), firmware.Header().ZeroField.c_str())};
    return std::nullopt;
}

void Sum(const std::string& content, const TFirmWare& firmware, ContainerSums& sums)
{
    sums.Container = Sha256Hex(AsBytes(content));
    sums.Image = Sha256Hex(RecordsToMemory(firmware.RecordList()));
}

}  // namespace

Failure<ContainerProblem> LoadContainer(const std::string& path, TFirmWare& firmware, ContainerSums& sums,
                                        std::string* bytes)
{
    std::string content;
    if (!path.empty()) {
        if (auto problem = Read(path, content))
            return problem;
    }
    if (auto problem = Parse(path, content, firmware))
        return problem;
    Sum(content, firmware, sums);
    if (bytes)
        *bytes = std::move(content);
    return std::nullopt;
}

Failure<> ExpectedSha256Problem(const std::string& value)
{
    if (IsSha256Text(value))
        return std::nullopt;
    return Format(Tr("--expect-sha256 takes a SHA-256 sum, 64 hexadecimal digits; \"%s\" is not one"), value.c_str());
}

Failure<> CheckExpectedSha256(const std::string& path, const ContainerSums& sums,
                                               const std::string& value)
{
    if (SameSha256(value, sums.Image) || SameSha256(value, sums.Container))
        return std::nullopt;
    std::string expected = value;
    for (auto& c : expected)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string name = path.empty() ? std::string(Tr("the built-in container")) : path;
    return Format(Tr("%s is not the firmware expected: --expect-sha256 %s, but its memory image's SHA-256 is %s and "
                     "the container's %s"),
                  name.c_str(), expected.c_str(), sums.Image.c_str(), sums.Container.c_str());
}

Failure<Refusal> LoadForRun(const ContainerChoice& choice, TFirmWare& firmware, ContainerSums& sums,
                            ContainerSigner* signer)
{
    const std::string path = choice.File.value_or("");
    sums = {};
    if (signer)
        *signer = {};
    const auto unusable = [](const ContainerProblem& problem) {
        return Refusal{Outcome::ContainerUnusable,
                       problem.Missing ? Format(Tr("%s (a run never falls back to the built-in container)"),
                                                problem.Text.c_str())
                                       : problem.Text};
    };
    std::string content;
    if (!path.empty()) {
        if (const auto problem = Read(path, content))
            return unusable(*problem);
        // What is not vouched for is not parsed either: the signature is checked on the bytes
        // as read, and these same bytes are what is loaded and programmed.
        trust::SignatureCheck check;
        if (auto refused = trust::AcceptContainer(path, AsBytes(content), choice.Signature.value_or(""),
                                                  choice.Trusted, &check)) {
            sums.Container = Sha256Hex(AsBytes(content));
            return Refusal{Outcome::NotSigned, std::move(*refused)};
        }
        if (signer && check.Status == trust::SignatureStatus::Good)
            *signer = {check.KeyId, check.TrustedComment};
    }
    if (const auto problem = Parse(path, content, firmware))
        return unusable(*problem);
    Sum(content, firmware, sums);
    if (choice.Expected) {
        if (auto refused = CheckExpectedSha256(path, sums, *choice.Expected))
            return Refusal{Outcome::OtherFirmware, std::move(*refused)};
    }
    return std::nullopt;
}

std::string UnpinnedNote(const std::string& path, const ContainerSums& sums)
{
    return i18n::Format(i18n::Tr("nothing proves %s whole (a file cut at the end of a record still loads): pin it with "
                                 "--expect-sha256 %s, its image's SHA-256"),
                        path.c_str(), sums.Image.c_str());
}

}  // namespace orn7::runs
