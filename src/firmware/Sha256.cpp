/*
 * Turns digests into text and checks or compares such text; the hashing itself is left to Sha256,
 * whose exceptions pass through Sha256Hex.
 */
#include "firmware/Sha256.h"

#include <algorithm>
#include <cctype>

namespace orn7 {

std::string Sha256Hex(std::span<const std::uint8_t> bytes)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (const auto byte : Sha256(bytes)) {
        // The high half comes first: A5h becomes "a5".
        text += Digits[byte >> 4];
        text += Digits[byte & 0x0F];
    }
    return text;
}

bool IsSha256Text(std::string_view text)
{
    return text.size() == 64
           && std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool SameSha256(std::string_view a, std::string_view b)
{
    // Only length and digits are compared; IsSha256Text tells whether a text is a sum at all.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace orn7
