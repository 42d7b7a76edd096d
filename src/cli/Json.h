// JSON text for the commands' --json and --report output.
#pragma once

#include <string>
#include <string_view>

namespace orn7::cli {

// A JSON string, quotes included. The texts may hold bytes rather than text (a container's
// header): valid UTF-8 passes as it is, and any other byte stands for the character of the
// same code (\u00XX).
std::string JsonString(std::string_view text);

}  // namespace orn7::cli
