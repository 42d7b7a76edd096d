/*
 * Parses minisign public keys and signatures and decides whether a signature fits a file's bytes.
 * Both parsers split their text with Lines and decode with DecodeBase64, so the form is settled
 * before any cryptography runs. CheckSignature then picks keys by id, verifies the file's
 * signature, and verifies the trusted comment with the same key; Good is set only after both. The
 * two functions that read files wrap these parsers and add the path.
 */
#include "trust/Signature.h"

#include "firmware/ReadFile.h"
#include "i18n/Messages.h"

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace orn7::trust {
namespace {

using i18n::Format;
using i18n::Tr;

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// minisign writes it with its blank, and only the text after the blank is signed.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
// 74 bytes make 100 base64 characters, the last of them one '='; a public key's 42 bytes make 56
// with no padding.
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
constexpr std::size_t kGlobalSignatureBytes = 64;
// What `minisign -G` writes to its secret key file, mistaken for the public one.
constexpr std::size_t kSecretKeyBytes = 158;
// A key file is a line or two, a signature file four lines with a comment of at most 8 KiB
// (minisign's own limit): anything much larger is no such file.
constexpr std::size_t kFileLimit = 64 * 1024;

// The lines of text, without their line ends (LF or CR LF); a byte order mark before the
// first is dropped (Notepad writes one).
std::vector<std::string_view> Lines(std::string_view text)
{
    // The views returned point into the caller's text, which must outlive them.
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    std::vector<std::string_view> lines;
    // A final line end adds no empty line: "a\n" gives one line, "a\n\nb" three. Empty text gives
    // none at all, so callers must rule that out before they read lines[0].
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view Trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool IsBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
           || c == '=';
}

// Tests the characters only, not their number or where '=' stands: "a=b" passes here and is left
// for DecodeBase64 to refuse. ParsePublicKey also uses it to recognise a key given without its
// comment line.
bool LooksLikeBase64(std::string_view line)
{
    line = Trimmed(line);
    return !line.empty() && std::all_of(line.begin(), line.end(), IsBase64Character);
}

enum class Decoded { Whole, NotBase64, CutShort };

// line (blanks around it allowed) as base64 with its padding, into bytes.
Decoded DecodeBase64(std::string_view line, std::vector<std::uint8_t>& bytes)
{
    line = Trimmed(line);
    bytes.clear();
    if (!LooksLikeBase64(line))
        return Decoded::NotBase64;
    // Base64 comes in groups of four characters: a line cut anywhere else is short of one.
    if (line.size() % 4 != 0)
        return Decoded::CutShort;
    // Three bytes for every four characters is the most the line can hold; padding makes it less,
    // so size gives the real length. A signature's 100 characters reserve 75 bytes and end as 74.
    bytes.resize(line.size() / 4 * 3);
    std::size_t size = 0;
    // With no set of characters to ignore and no end pointer, libsodium fails unless it consumes
    // the whole line, so misplaced padding ends here as NotBase64.
    if (sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(), nullptr, &size, nullptr,
                          sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return Decoded::NotBase64;
    bytes.resize(size);
    return Decoded::Whole;
}

// libsodium picks its implementations once, before its first use; sodium_init is safe to
// call from any thread.
bool SodiumReady()
{
    // sodium_init gives 0 the first time, 1 when already done and -1 on failure. The result is
    // kept, so a failure is not retried while the process runs.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The libsodium call takes no signature length and reads 64 bytes, so callers must check the size
// first.
bool Verifies(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
              const std::array<std::uint8_t, 32>& key)
{
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

// Goes through u8string because a path built from a plain std::string is read in the system's
// narrow encoding, which on Windows need not be UTF-8.
std::filesystem::path PathOf(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

std::string KeyIdText(const KeyId& id)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    // The last byte holds the highest digits, so the id is walked backwards. Bytes 34 12 and six
    // zeros give 0000000000001234, shown as 1234; the min below keeps one digit when all are
    // zeros.
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
        text += digits[*byte >> 4];
        text += digits[*byte & 0x0F];
    }
    // minisign prints the number without leading zeros (printf's %llX).
    text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
    return text;
}

// key is written only after every check has passed, so a failure leaves it as it was.
Failure<> ParsePublicKey(std::string_view text, PublicKey& key)
{
    const auto lines = Lines(text);
    // all_of holds for no lines too, so past this point lines[0] exists.
    if (std::all_of(lines.begin(), lines.end(), [](std::string_view line) { return Trimmed(line).empty(); }))
        return Tr("the file is empty");
    std::string_view line;
    if (lines[0].starts_with(kUntrustedPrefix)) {
        if (lines.size() < 2 || Trimmed(lines[1]).empty())
            return Tr("the file ends before its key line");
        line = lines[1];
    } else if (LooksLikeBase64(lines[0])) {
        line = lines[0];
    } else {
        return Tr("not a minisign public key (it begins with neither an \"untrusted comment:\" line nor a key)");
    }
    std::vector<std::uint8_t> bytes;
    switch (DecodeBase64(line, bytes)) {
    case Decoded::NotBase64:
        return Tr("its key line is not base64");
    case Decoded::CutShort:
        return Tr("its key line is cut short");
    case Decoded::Whole:
        break;
    }
    // Must come before the length checks, which would otherwise report a secret key merely as one
    // of the wrong length.
    if (bytes.size() == kSecretKeyBytes && bytes[0] == 'E' && bytes[1] == 'd')
        return Tr("a minisign secret key, not a public key: install the .pub file made with it");
    if (bytes.size() < kPublicKeyBytes)
        return Format(Tr("its key is cut short: %zu bytes instead of %zu"), bytes.size(), kPublicKeyBytes);
    if (bytes.size() > kPublicKeyBytes)
        return Format(Tr("its key is %zu bytes long instead of %zu"), bytes.size(), kPublicKeyBytes);
    if (bytes[0] != 'E' || bytes[1] != 'd')
        return Tr("not an Ed25519 key (its algorithm is not \"Ed\")");
    // The id is bytes 2 to 9 and the key bytes 10 to 41, after the two algorithm letters.
    std::copy_n(bytes.begin() + 2, key.Id.size(), key.Id.begin());
    std::copy_n(bytes.begin() + 2 + key.Id.size(), key.Key.size(), key.Key.begin());
    key.Source.clear();
    return std::nullopt;
}

Failure<> ReadPublicKeyFile(const std::string& path, PublicKey& key)
{
    std::string text;
    if (auto failed = ReadWholeFile(path, kFileLimit, text))
        return failed;
    if (auto failed = ParsePublicKey(text, key))
        return path + ": " + *failed;
    // Set after parsing, because ParsePublicKey clears Source.
    key.Source = path;
    return std::nullopt;
}

SignatureCheck CheckSignature(std::string_view signature, std::span<const std::uint8_t> bytes,
                              const std::vector<PublicKey>& trusted)
{
    SignatureCheck check;
    // Returns check with whatever was filled in so far, so a refusal still carries the KeyId,
    // Prehashed and KeyTrusted found before it. TrustedComment is set last and therefore never
    // goes out with a refusal.
    const auto refuse = [&check](SignatureStatus status, std::string why) {
        check.Status = status;
        check.Why = std::move(why);
        return check;
    };
    const auto malformed = [&refuse](std::string why) { return refuse(SignatureStatus::Malformed, std::move(why)); };

    const auto lines = Lines(signature);
    if (std::all_of(lines.begin(), lines.end(), [](std::string_view line) { return Trimmed(line).empty(); }))
        return malformed(Tr("the file is empty"));
    if (!lines[0].starts_with(kUntrustedPrefix))
        return malformed(Tr("not a minisign signature (its first line is not an \"untrusted comment:\")"));
    if (lines.size() < 2 || Trimmed(lines[1]).empty())
        return malformed(Tr("the file ends before its signature line"));
    std::vector<std::uint8_t> signatureBytes;
    switch (DecodeBase64(lines[1], signatureBytes)) {
    case Decoded::NotBase64:
        return malformed(Tr("its signature line is not base64"));
    case Decoded::CutShort:
        return malformed(Tr("its signature line is cut short"));
    case Decoded::Whole:
        break;
    }
    if (signatureBytes.size() < kSignatureBytes)
        return malformed(
            Format(Tr("its signature is cut short: %zu bytes instead of %zu"), signatureBytes.size(), kSignatureBytes));
    if (signatureBytes.size() > kSignatureBytes)
        return malformed(
            Format(Tr("its signature is %zu bytes long instead of %zu"), signatureBytes.size(), kSignatureBytes));
    if (signatureBytes[0] != 'E' || (signatureBytes[1] != 'D' && signatureBytes[1] != 'd'))
        return malformed(Tr("its algorithm is none of minisign's (\"ED\", or the legacy \"Ed\")"));
    check.Prehashed = signatureBytes[1] == 'D';
    KeyId id{};
    std::copy_n(signatureBytes.begin() + 2, id.size(), id.begin());
    check.KeyId = KeyIdText(id);
    // A view into signatureBytes, which must not be resized from here on; the second signature is
    // decoded into a vector of its own for that reason.
    const std::span<const std::uint8_t> fileSignature(signatureBytes.data() + 2 + id.size(), 64);

    if (lines.size() < 3)
        return malformed(Tr("the file ends before its trusted comment"));
    if (!lines[2].starts_with(kTrustedPrefix))
        return malformed(Tr("its third line is not a \"trusted comment:\""));
    // Not trimmed: blanks at the end are part of the signed text, and dropping them would make the
    // comment's signature fail.
    const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
    if (lines.size() < 4 || Trimmed(lines[3]).empty())
        return malformed(Tr("the file ends before the signature of its trusted comment"));
    std::vector<std::uint8_t> global;
    switch (DecodeBase64(lines[3], global)) {
    case Decoded::NotBase64:
        return malformed(Tr("the signature of its trusted comment is not base64"));
    case Decoded::CutShort:
        return malformed(Tr("the signature of its trusted comment is cut short"));
    case Decoded::Whole:
        break;
    }
    if (global.size() != kGlobalSignatureBytes)
        return malformed(Format(Tr("the signature of its trusted comment is %zu bytes long instead of %zu"),
                                global.size(), kGlobalSignatureBytes));
    // What follows is not minisign's, and minisign reads no further either.

    std::vector<const PublicKey*> keys;
    // The id is only a label, and several trusted keys may bear the same one, so all that match
    // are collected and tried in turn.
    for (const auto& key : trusted)
        if (key.Id == id)
            keys.push_back(&key);
    if (keys.empty())
        return refuse(SignatureStatus::Bad, Format(Tr("signed with key %s, which is not trusted here"), check.KeyId.c_str()));
    // Says that the id matched, not that the signature did: it stays true when the checks below
    // end in Bad.
    check.KeyTrusted = true;
    if (!SodiumReady())
        return refuse(SignatureStatus::Bad, Tr("the signature cannot be checked: libsodium did not start"));

    // The full 64 bytes are needed: BLAKE2b mixes the output length into its result, so a shorter
    // hash would not be the start of this one.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    std::span<const std::uint8_t> message = bytes;
    if (check.Prehashed) {
        crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
        message = hash;
    }
    const auto signer = std::find_if(keys.begin(), keys.end(),
                                     [&](const PublicKey* key) { return Verifies(fileSignature, message, key->Key); });
    if (signer == keys.end())
        return refuse(SignatureStatus::Bad,
                      Tr("the file is not the one that was signed: it was changed after signing, or the signature is "
                         "another file's"));
    // The trusted comment is vouched for by a signature of its own over the file's signature
    // and the comment together, so neither can be moved onto another.
    std::vector<std::uint8_t> signedComment(fileSignature.begin(), fileSignature.end());
    // The signed message is the 64 raw signature bytes, then the comment without its prefix or
    // line end; a comment of 10 characters makes 74 bytes. The algorithm letters and key id are
    // not part of it.
    signedComment.insert(signedComment.end(), comment.begin(), comment.end());
    // Uses the key that verified the file, not just any key with that id, so one signer must vouch
    // for both.
    if (!Verifies(global, signedComment, (*signer)->Key))
        return refuse(SignatureStatus::Bad, Tr("the trusted comment was changed after signing"));
    check.Status = SignatureStatus::Good;
    check.TrustedComment = std::string(comment);
    return check;
}

SignatureCheck CheckSignatureFile(const std::string& path, std::span<const std::uint8_t> bytes,
                                  const std::vector<PublicKey>& trusted)
{
    SignatureCheck check;
    std::error_code error;
    // Only a definite not_found leaves the status at None. Other errors go on to ReadWholeFile,
    // whose failure makes the result Malformed.
    if (std::filesystem::status(PathOf(path), error).type() == std::filesystem::file_type::not_found) {
        check.Why = Format(Tr("there is no signature file %s"), path.c_str());
    } else if (std::string text; auto failed = ReadWholeFile(path, kFileLimit, text)) {
        check.Status = SignatureStatus::Malformed;
        check.Why = *failed;
    } else {
        // Replaces the whole of check, which is why SignaturePath is set only at the end, for all
        // three branches.
        check = CheckSignature(text, bytes, trusted);
        if (check.Status == SignatureStatus::Malformed)
            check.Why = path + ": " + check.Why;
    }
    check.SignaturePath = path;
    return check;
}

std::string SignaturePathFor(const std::string& path)
{
    return path + ".minisig";
}

}  // namespace orn7::trust
