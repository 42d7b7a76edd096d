// The little JSON the commands write for scripts.
#pragma once

#include <string>
#include <string_view>

namespace orn7::runs {

// A JSON string, quotes included. What a command prints may hold bytes, not text (a
// container's header, a port's name): valid UTF-8 passes as it is, and any other byte
// stands for the character of the same code (\u00XX).
std::string JsonString(std::string_view text);

}  // namespace orn7::runs
