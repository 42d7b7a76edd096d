// Parts of the Windows port that its tests look at directly.
#pragma once

#include "serial/Comm.h"

#include <cstdint>

namespace orn7 {

// What a failed CreateFile of a port means to the user. Windows opens a comm port for one
// handle at a time, so ERROR_ACCESS_DENIED is another program holding it, not a missing
// right.
OpenFailure OpenFailureOf(std::uint32_t win32Error);

// The system's message for a Win32 error code, in UTF-8.
std::string Win32ErrorText(std::uint32_t win32Error);

}  // namespace orn7
