// Loading the container a command names, with one plain reason when it cannot be used.
#pragma once

#include "base/Failure.h"
#include "firmware/Firmware.h"
#include "runs/Outcome.h"
#include "trust/TrustedKeys.h"

#include <optional>
#include <string>

namespace orn7::runs {

struct ContainerProblem {
    bool Missing = false;  // there is no file of that name
    std::string Text;      // the reason, one line
};

// What a container is known by, each as 64 lower-case hexadecimal digits: what a release
// note or a line's script names it by.
struct ContainerSums {
    std::string Container;  // SHA-256 of the container's bytes as read (the built-in one's embedded bytes)
    std::string Image;      // SHA-256 of the 64 KiB memory the device holds once programmed with it
};

// Loads the container in path into firmware, the built-in one when path is empty, and its
// sums into sums; bytes, when given, gets the container's bytes as read (what a signature
// signs). Unlike the window's start-up it never falls back to the built-in container for a
// missing file, and it holds the header's zero field to "00" as the start-up does.
// Throws Sha256Error when the system's hashing fails.
[[nodiscard]] Failure<ContainerProblem> LoadContainer(const std::string& path, TFirmWare& firmware, ContainerSums& sums,
                                                      std::string* bytes = nullptr);

// Why value cannot be what --expect-sha256 takes (64 hexadecimal digits, either case), or
// nothing when it can: a usage error, found before anything is loaded.
[[nodiscard]] Failure<> ExpectedSha256Problem(const std::string& value);

// Holds a loaded container to --expect-sha256's value: nothing when value is its image's
// sum or its file's; otherwise the refusal in one line, naming the container (path, or the
// built-in one when empty), the sum expected and both of the container's. A command refuses
// such a container before it opens any port (exit status 3, as for an invalid one).
[[nodiscard]] Failure<> CheckExpectedSha256(const std::string& path, const ContainerSums& sums,
                                               const std::string& value);

// Why a run's container is refused before any port is touched: the outcome each of its units
// is recorded with (container unusable, not signed, other firmware), and the reason in one line.
struct Refusal {
    Outcome Kind = Outcome::ContainerUnusable;
    std::string Text;
};

// The container a command line chose for a run, and what holds it.
struct ContainerChoice {
    std::optional<std::string> File;       // --file; none: the built-in container
    std::optional<std::string> Expected;   // --expect-sha256's value
    std::optional<std::string> Signature;  // --signature; none: the file's own FILE.minisig
    // The site's keys and --trust's. While none is known (and no key folder wants signatures)
    // a container need not be signed.
    trust::TrustedKeys Trusted{};
};

// Who vouched for a run's container: nobody, or the key of its good signature and the trusted
// comment signed with it (the signer's text: shown through i18n::Printable).
struct ContainerSigner {
    std::optional<std::string> KeyId;  // as minisign shows it; RecordContext::SignedBy
    std::string TrustedComment;
};

// The container a run programs: the built-in one without choice.File; otherwise the file,
// which must exist (a missing file says that no run falls back to the built-in container) and,
// once any trusted key is known, carry a good signature by one of them, checked on the bytes
// read before they are parsed (Outcome::NotSigned otherwise, saying which case it is); then
// loaded as LoadContainer does and held to choice.Expected when given. sums gets what is known
// of it even when it is refused (a refused file's own sum, unparsed); signer, when given, who
// signed it.
[[nodiscard]] Failure<Refusal> LoadForRun(const ContainerChoice& choice, TFirmWare& firmware, ContainerSums& sums,
                                          ContainerSigner* signer = nullptr);

// What a station (and `orn7 info`) says once of a container from a file that nothing pins:
// a file cut exactly at the end of a record still loads as a valid container and programs
// a partial image, which the version check afterwards cannot tell. The note names the file
// and the image sum to pin it with.
std::string UnpinnedNote(const std::string& path, const ContainerSums& sums);

}  // namespace orn7::runs
