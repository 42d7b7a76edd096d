/*
 * Makes outside text fit for one line by escaping control characters and broken bytes. Printable
 * walks the text, copies printable ASCII at once and asks Utf8Length about bytes from 0x80 up,
 * which accepts one strictly valid sequence or answers 0.
 */
#include "i18n/Printable.h"

#include <cstdint>
#include <cstdio>

namespace orn7::i18n {
namespace {

void AppendCode(std::string& out, std::uint32_t code)
{
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(code));
    out += escape;
}

}  // namespace

std::size_t Utf8Length(std::string_view text, std::uint32_t& code)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // text must not be empty: its first byte is read without a test.
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    // Keeps the lead byte's payload bits: 0xC5 0x82 gives 5, then 5 << 6 | 2 = 0x142.
    code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // min refuses overlong forms such as 0xE0 0x80 0x80, whose code 0 is below 0x800.
    return code >= min && code <= 0x10FFFF && !surrogate ? length : 0;
}

std::string Printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            text.remove_prefix(1);
            continue;
        }
        std::uint32_t code = c;
        const std::size_t length = c >= 0x80 ? Utf8Length(text, code) : 0;
        // On 0, code may hold a half-built value, so the byte c itself is shown and the walk
        // resumes one byte on.
        if (length == 0) {
            AppendCode(out, c);  // C0, DEL, or a byte of no character
            text.remove_prefix(1);
        } else if (code <= 0x9F) {
            AppendCode(out, code);  // C1: 0x9B alone is a terminal's CSI
            text.remove_prefix(length);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

}  // namespace orn7::i18n
