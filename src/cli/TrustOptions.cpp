/*
 * Turns the trust and container options of a command line into the choice a run loads its firmware
 * by, and words the line that names a container's signer. ReadContainerChoice fills the keys
 * through ReadTrustedKeys before it judges --signature, because that check asks the loaded keys
 * whether signatures are required. Both return nothing on success and otherwise the text of a
 * usage error.
 */
#include "cli/TrustOptions.h"

#include "i18n/Messages.h"
#include "i18n/Printable.h"

namespace orn7::cli {

using i18n::Format;
using i18n::Tr;

Failure<> ReadTrustedKeys(const Args& args, trust::TrustedKeys& keys)
{
    if (auto failed = trust::LoadSiteTrustedKeys(args.Values("--trust"), keys))
        return "--trust " + *failed;
    for (const auto& problem : keys.Problems())
        Error(Format(Tr("warning: %s (it trusts no key, and containers still need a good signature)"),
                     problem.c_str()));
    return std::nullopt;
}

Failure<> ReadContainerChoice(const Args& args, runs::ContainerChoice& choice)
{
    choice.File = args.Value("--file");
    choice.Expected = args.Value("--expect-sha256");
    choice.Signature = args.Value("--signature");
    // Read even when --signature is absent, so a --trust file that cannot be used is refused
    // either way.
    if (auto failed = ReadTrustedKeys(args, choice.Trusted))
        return failed;
    if (!choice.Signature)
        return std::nullopt;
    if (!choice.File)
        return Tr("--signature is the signature of --file FILE; the built-in container needs none");
    // A script that names a signature expects it checked: without a key to check it against,
    // nothing would be.
    if (!choice.Trusted.SignaturesRequired())
        return Tr("--signature is checked against a trusted key, and none is known here: give one with --trust "
                  "KEY.pub");
    return std::nullopt;
}

std::string SignerLine(const runs::ContainerSigner& signer)
{
    if (!signer.KeyId)
        return {};
    return Format(Tr("Signed with trusted key %s: %s"), signer.KeyId->c_str(),
                  i18n::Printable(signer.TrustedComment).c_str());
}

}  // namespace orn7::cli
