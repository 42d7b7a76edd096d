// The keys a command trusts: the site's folders and its own --trust KEY.pub files; the
// container a run's command names with them; and who vouched for it.
#pragma once

#include "base/Failure.h"
#include "cli/Args.h"
#include "runs/Container.h"
#include "trust/TrustedKeys.h"

#include <string>

namespace orn7::cli {

// The site's trusted keys and every --trust file of args into keys. A --trust file that cannot
// be read or is not a public key is the failure, naming it (a usage error). A file or folder of
// the site's that cannot be used is said on standard error as a warning: it trusts nothing,
// and signatures stay required.
[[nodiscard]] Failure<> ReadTrustedKeys(const Args& args, trust::TrustedKeys& keys);

// The container that a command which programs (or binds a lot to) firmware names: --file,
// --expect-sha256, --signature, and the keys it trusts. A usage error's text when they cannot
// be taken as given: a --trust file that is no key, or a --signature that is not --file's
// (the built-in container needs none) or that no trusted key would check.
[[nodiscard]] Failure<> ReadContainerChoice(const Args& args, runs::ContainerChoice& choice);

// "Signed with trusted key ID: COMMENT" for a container that a trusted key signed, else empty:
// the trusted comment is the signer's text, shown, never acted on.
std::string SignerLine(const runs::ContainerSigner& signer);

}  // namespace orn7::cli
