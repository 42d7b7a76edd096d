// The release keys a site trusts, and whether a container may be used here.
//
// A site installs release managers' public keys (minisign .pub files) once, in a folder the
// programs read at every start:
//     Linux:    /etc/orn7/trusted-keys/ and $XDG_CONFIG_HOME/orn7/trusted-keys/
//               (~/.config/orn7/trusted-keys/ when XDG_CONFIG_HOME is unset)
//     Windows:  %PROGRAMDATA%\orn7\trusted-keys and %APPDATA%\orn7\trusted-keys
// plus the files a command is given with --trust KEY.pub. Every *.pub file in the folders is
// read (the suffix in either case); any other file is ignored. While no key is trusted,
// every container is accepted, as before signatures; once one is, a container needs a good
// signature by a trusted key.
//
// A .pub file in a folder that cannot be read or is not a public key trusts nothing, and it
// does not switch the check off either: it says that the site wants signed containers, so it
// keeps signatures required even when it is the only file there (a typing slip in the one key
// a site installs must not let every container through). It is reported among Problems(),
// for the program to show as a warning.
#pragma once

#include "base/Failure.h"
#include "trust/Signature.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orn7::trust {

class TrustedKeys {
public:
    // A key already held (the same id and key) is not added twice.
    void Add(PublicKey key);
    // A key file of a folder that could not be used: "path: why", one line.
    void AddProblem(std::string problem);

    const std::vector<PublicKey>& Keys() const { return keys_; }
    const std::vector<std::string>& Problems() const { return problems_; }
    // Whether a container needs a good signature: a key is trusted, or a folder holds a key
    // file that could not be used.
    bool SignaturesRequired() const { return !keys_.empty() || !problems_.empty(); }

private:
    std::vector<PublicKey> keys_;
    std::vector<std::string> problems_;
};

// The site's folders of trusted keys on this platform, system-wide first; a folder whose
// variable is not set is left out. UTF-8.
std::vector<std::string> SiteKeyFolders();

// Reads every *.pub file of folders (in name order; a folder that does not exist is none)
// and then the files given on the command line into keys. A folder's unusable file is one of
// keys.Problems(); a given file that cannot be read or is not a public key is the failure,
// naming the file (a usage error for a command: exit status 2).
[[nodiscard]] Failure<> LoadTrustedKeys(const std::vector<std::string>& folders,
                                        const std::vector<std::string>& given, TrustedKeys& keys);

// LoadTrustedKeys of SiteKeyFolders() and the --trust files given.
[[nodiscard]] Failure<> LoadSiteTrustedKeys(const std::vector<std::string>& given, TrustedKeys& keys);

// Whether the container read from path (UTF-8) may be used here; bytes: its content as read.
// signature: the --signature file, or empty for path's own (SignaturePathFor). Nothing when
// it may; otherwise the refusal, one line, naming the container and saying which case it is:
// not signed, a bad signature and why, signed with a key not trusted here (its id), a
// malformed signature file.
// - No trusted key (keys.SignaturesRequired() false): accepted, no signature is read.
// - path empty: the built-in container, accepted: it is part of the program itself.
// check, when given, receives the signature's check (left as it is when none was read), so
// that a caller can say who signed and the trusted comment of an accepted container.
[[nodiscard]] Failure<> AcceptContainer(const std::string& path, std::span<const std::uint8_t> bytes,
                                        const std::string& signature, const TrustedKeys& keys,
                                        SignatureCheck* check = nullptr);

}  // namespace orn7::trust
