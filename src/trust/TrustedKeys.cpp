/*
 * Collects the public keys a site trusts and uses them to decide whether a container is accepted.
 * Loading goes through the folders first and then the files given by name, and both paths end in
 * the same duplicate-checking Add. A folder's trouble is recorded in the key set and loading goes
 * on, while a bad given file ends it. The accept step reads only the finished set, so loading has
 * to come before it.
 */
#include "trust/TrustedKeys.h"

#include "i18n/Messages.h"

#include <algorithm>
#include <filesystem>

namespace orn7::trust {
namespace {

using i18n::Format;
using i18n::Tr;
namespace fs = std::filesystem;

// Names are UTF-8 both ways: on Windows a narrow name would be taken in the ANSI code page.
fs::path PathOf(const std::string& utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8(const fs::path& path)
{
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// KEY.pub, or KEY.PUB as a Windows folder may show it.
bool IsKeyFileName(const fs::path& name)
{
    // Only the last extension counts: "site.PUB" gives ".pub" and passes, "site.pub.bak" gives
    // ".bak", and a file named just ".pub" has no extension and is skipped.
    auto suffix = Utf8(name.extension());
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return suffix == ".pub";
}

void ReadFolder(const std::string& folder, TrustedKeys& keys)
{
    std::error_code error;
    const fs::path path = PathOf(folder);
    const auto status = fs::status(path, error);
    // Tested before error, because a missing path may set error too and must not become a problem
    // that makes signatures required.
    if (status.type() == fs::file_type::not_found)
        return;
    // A status that failed for another reason passes on to the iterator below, whose own error is
    // then reported.
    if (!error && !fs::is_directory(status)) {
        keys.AddProblem(Format(Tr("%s is not a folder of trusted keys"), folder.c_str()));
        return;
    }
    std::vector<fs::path> files;
    for (fs::directory_iterator entry(path, error), end; !error && entry != end; entry.increment(error)) {
        // Kept apart from error so that one entry's failed check does not end the listing; such an
        // entry stays in the list and is tried as a key file.
        std::error_code ignored;
        if (IsKeyFileName(entry->path().filename()) && !entry->is_directory(ignored))
            files.push_back(entry->path());
    }
    // The keys read so far still count: a folder that could not be listed narrows what is
    // trusted, it never lets more through.
    if (error)
        keys.AddProblem(
            Format(Tr("the folder of trusted keys %s cannot be read: %s"), folder.c_str(), error.message().c_str()));
    // Directory order is unspecified; sorting keeps the order of keys and problems the same from
    // run to run.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        PublicKey key;
        if (auto failed = ReadPublicKeyFile(Utf8(file), key))
            keys.AddProblem(std::move(*failed));
        else
            keys.Add(std::move(key));
    }
}

}  // namespace

void TrustedKeys::Add(PublicKey key)
{
    // Two different keys that share an id are both kept.
    const bool held = std::any_of(keys_.begin(), keys_.end(),
                                  [&](const PublicKey& other) { return other.Id == key.Id && other.Key == key.Key; });
    if (!held)
        keys_.push_back(std::move(key));
}

void TrustedKeys::AddProblem(std::string problem)
{
    problems_.push_back(std::move(problem));
}

Failure<> LoadTrustedKeys(const std::vector<std::string>& folders, const std::vector<std::string>& given,
                          TrustedKeys& keys)
{
    for (const auto& folder : folders)
        ReadFolder(folder, keys);
    for (const auto& file : given) {
        PublicKey key;
        // The first failure ends the loading, but keys and problems gathered before it stay in
        // keys.
        if (auto failed = ReadPublicKeyFile(file, key))
            return failed;
        keys.Add(std::move(key));
    }
    return std::nullopt;
}

Failure<> LoadSiteTrustedKeys(const std::vector<std::string>& given, TrustedKeys& keys)
{
    return LoadTrustedKeys(SiteKeyFolders(), given, keys);
}

Failure<> AcceptContainer(const std::string& path, std::span<const std::uint8_t> bytes, const std::string& signature,
                          const TrustedKeys& keys, SignatureCheck* check)
{
    if (path.empty() || !keys.SignaturesRequired())
        return std::nullopt;
    const std::string signaturePath = signature.empty() ? SignaturePathFor(path) : signature;
    const auto checked = CheckSignatureFile(signaturePath, bytes, keys.Keys());
    // Copied before the verdict, so a refused container's check reaches the caller as well.
    if (check)
        *check = checked;
    switch (checked.Status) {
    case SignatureStatus::Good:
        return std::nullopt;
    case SignatureStatus::None:
        return Format(Tr("%s is not signed (there is no %s), and only containers signed with a trusted key are "
                         "accepted here"),
                      path.c_str(), signaturePath.c_str());
    case SignatureStatus::Bad:
        // Tested first, so an unknown signer is reported by its key id rather than as a bad
        // signature.
        if (!checked.KeyTrusted)
            return Format(Tr("%s is signed with key %s, which is not trusted here"), path.c_str(),
                          checked.KeyId.c_str());
        return Format(Tr("%s has a bad signature: %s"), path.c_str(), checked.Why.c_str());
    case SignatureStatus::Malformed:
        break;
    }
    return Format(Tr("%s cannot be checked: its signature file cannot be used (%s)"), path.c_str(),
                  checked.Why.c_str());
}

}  // namespace orn7::trust
