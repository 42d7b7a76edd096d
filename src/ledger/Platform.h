// What the ledger asks of the system, one file per platform: Platform_linux.cpp, Platform_win32.cpp.
#pragma once

#include <string>

namespace orn7::ledger {

// The variable's value as UTF-8; empty when it is not set.
std::string EnvironmentVariable(const char* name);
// Makes the folder that will hold the file path (UTF-8) and the folders above it, private to
// the user where they are new; the system's reason when that fails.
bool MakeFolderFor(const std::string& path, std::string& why);

}  // namespace orn7::ledger
