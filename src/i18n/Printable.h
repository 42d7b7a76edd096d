// Text from outside (a container's header, a port's name, what a USB adapter says of itself)
// as it may reach a terminal or a log. A terminal acts on control characters: 25 bytes in a
// container's version are enough to move the cursor and write over the SHA-256 lines that
// an operator compares by eye.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orn7::i18n {

// text with every control character shown as \xNN: C0 (tab and line break included, since
// the text is one field), DEL, and C1 (U+0080 to U+009F, shown by its code); a byte that is
// not part of valid UTF-8 is shown as \xNN too. Other text, Polish letters included, stays
// as it is.
std::string Printable(std::string_view text);

// Length of the valid UTF-8 sequence at the start of text (no overlong form, no surrogate,
// nothing above U+10FFFF), or 0; its character in code.
std::size_t Utf8Length(std::string_view text, std::uint32_t& code);

}  // namespace orn7::i18n
