// SHA-256 sums of firmware, as a person compares them with a release note and a script with
// the sum it was given: 64 lower-case hexadecimal digits. The hashing itself is the system's
// well-kept library (Sha256_linux.cpp: OpenSSL's libcrypto; Sha256_win32.cpp: CNG), never
// code of ours.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orn7 {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The hashing library failed (it could not allocate, or the system refused the algorithm).
// what(): the reason, in the user's language.
class Sha256Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The digest of bytes, from the platform's library. Throws Sha256Error.
Sha256Digest Sha256(std::span<const std::uint8_t> bytes);

// The digest of bytes as 64 lower-case hexadecimal digits. Throws Sha256Error.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

// Whether text is a SHA-256 sum as text: exactly 64 hexadecimal digits, either case.
bool IsSha256Text(std::string_view text);

// Whether two sums given as text are the same, whatever the case of their digits.
bool SameSha256(std::string_view a, std::string_view b);

}  // namespace orn7
