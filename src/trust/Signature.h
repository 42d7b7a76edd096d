// Release signatures in minisign's formats: a container is signed by its release manager with
// `minisign -S -s release.key -m firmware.orn -t "ORN-7 firmware 1.06 B1"`, which writes
// firmware.orn.minisig beside it, and a site trusts the release manager's public key file
// (release.pub). The checking is libsodium's (Ed25519, BLAKE2b-512), never code of ours.
//
// A public key file: an untrusted comment line, then base64 of "Ed", the key id (8 bytes) and
// the Ed25519 key (32 bytes).
// A signature file: four lines.
//     untrusted comment: ...              anyone may change it: never shown as trusted
//     base64("ED" or "Ed", key id, Ed25519 signature of the file)
//     trusted comment: ...                signed too, by the global signature
//     base64(Ed25519 signature of the signature line's 64 signature bytes + the trusted comment)
// "ED", what minisign writes by default, signs the BLAKE2b-512 hash of the file; the legacy
// "Ed" (minisign -l) signs the file itself. Both are checked.
#pragma once

#include "base/Failure.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orn7::trust {

using KeyId = std::array<std::uint8_t, 8>;

// A key id as minisign shows it ("minisign public key F030C197E5747DE7"), in its public key
// file's comment and its messages alike: the 8 bytes read as one little-endian number, in
// upper-case hexadecimal digits, 16 of them but for leading zeros, which minisign leaves out
// ("D322FDE8E524377").
std::string KeyIdText(const KeyId& id);

struct PublicKey {
    KeyId Id{};
    std::array<std::uint8_t, 32> Key{};
    std::string Source;  // the file it was read from; empty when parsed from text
};

// The key in the text of a public key file: minisign's two lines (the comment line is not
// checked), or the key line alone (what a release note prints and `minisign -P` takes); a
// UTF-8 byte order mark and CR line ends are allowed. Nothing on success; otherwise why, one
// line: not a minisign public key, cut short, not base64, a key of the wrong length or not
// Ed25519, a secret key given for the public one.
[[nodiscard]] Failure<> ParsePublicKey(std::string_view text, PublicKey& key);

// The key in the file at path (UTF-8); the reason names the file.
[[nodiscard]] Failure<> ReadPublicKeyFile(const std::string& path, PublicKey& key);

enum class SignatureStatus {
    None,       // there is no signature file
    Good,       // signed by a trusted key, the file and the trusted comment as they were signed
    Bad,        // well formed, but not a trusted key's signature of this file (Why says which)
    Malformed,  // not a minisign signature file, or unreadable (Why says why)
};

struct SignatureCheck {
    SignatureStatus Status = SignatureStatus::None;
    // None: which file is missing; Bad and Malformed: why, one line. Empty when Good.
    std::string Why;
    // The key that signed, as KeyIdText shows it; empty when the file was too malformed to
    // tell. Set for Bad too: "signed with a key that is not trusted here" names it.
    std::string KeyId;
    bool KeyTrusted = false;  // a trusted key has that id
    bool Prehashed = false;   // "ED" (BLAKE2b-512 of the file); false for the legacy "Ed"
    // Good only: the trusted comment, verified, as it was signed. It is the signer's text:
    // show it through i18n::Printable. The untrusted comment is never given.
    std::string TrustedComment;
    std::string SignaturePath;  // the signature file that was read (CheckSignatureFile)
};

// Checks the text of a signature file against the bytes it signs and the trusted keys.
SignatureCheck CheckSignature(std::string_view signature, std::span<const std::uint8_t> bytes,
                              const std::vector<PublicKey>& trusted);

// The same from the signature file at path (UTF-8): None when there is no such file,
// Malformed when it cannot be read (the system's reason).
SignatureCheck CheckSignatureFile(const std::string& path, std::span<const std::uint8_t> bytes,
                                  const std::vector<PublicKey>& trusted);

// Where minisign puts the signature of the file at path: path + ".minisig".
std::string SignaturePathFor(const std::string& path);

}  // namespace orn7::trust
