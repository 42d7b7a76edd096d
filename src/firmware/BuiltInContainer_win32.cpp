// The built-in container of a Windows program: the RCDATA resource RC_DANE of the
// executable itself, compiled in from resources/rc_dane.bin.
#include "firmware/Firmware.h"

#include <windows.h>

namespace orn7 {

std::span<const std::uint8_t> BuiltInContainer()
{
    // A module's resources stay mapped as long as the module, so the bytes need no copy;
    // an executable without the resource has an empty container, which the loader rejects.
    const HMODULE self = GetModuleHandleW(nullptr);
    const HRSRC found = FindResourceA(self, "RC_DANE", MAKEINTRESOURCEA(10));  // RT_RCDATA
    if (!found)
        return {};
    const HGLOBAL loaded = LoadResource(self, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes)
        return {};
    return {static_cast<const std::uint8_t*>(bytes), SizeofResource(self, found)};
}

}  // namespace orn7
