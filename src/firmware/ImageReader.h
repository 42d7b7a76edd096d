// Reads the firmware images that `orn7 pack` turns into containers: Intel HEX, and raw
// binary placed at a base address. The device has a 16-bit address space, so every byte
// has to land inside 0000-FFFF.
#pragma once

#include "base/Failure.h"
#include "firmware/Image.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orn7 {

// Intel HEX with record types 00 (data), 01 (end of file), and 02/04 (extended segment and
// linear address) as long as every address stays inside 64 KiB. Nothing on success;
// otherwise the reason, naming the line.
[[nodiscard]] Failure<> ReadIntelHex(std::string_view text, FirmwareImage& image);

// The bytes of a raw binary placed from base on; they must fit below 10000h.
[[nodiscard]] Failure<> ReadBinary(std::span<const std::uint8_t> data, std::uint32_t base, FirmwareImage& image);

// Whether a file name names an Intel HEX file (.hex, .ihx, .ihex, any case) rather than a
// raw binary.
bool IsIntelHexName(std::string_view path);

// Reads the file at path as Intel HEX or as raw binary at base (see IsIntelHexName).
[[nodiscard]] Failure<> ReadImageFile(const std::string& path, std::uint32_t base, FirmwareImage& image);

}  // namespace orn7
