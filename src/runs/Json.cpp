#include "runs/Json.h"

#include "i18n/Printable.h"

#include <cstdint>
#include <cstdio>

namespace orn7::runs {

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        std::size_t take = 1;
        std::uint32_t code = 0;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (const auto n = c >= 0x80 ? i18n::Utf8Length(text, code) : 0; n > 0) {
            out.append(text.substr(0, n));
            take = n;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", c);
            out += escape;
        }
        text.remove_prefix(take);
    }
    return out + "\"";
}

}  // namespace orn7::runs
