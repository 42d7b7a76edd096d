// Reads the firmware images that `orn7 pack` turns into containers: Intel HEX, and raw
// binary placed at a base address. The device has a 16-bit address space, so every byte
// has to land inside 0000-FFFF.
//
// Which of the two a file is comes from its content, not from its name: a HEX file saved
// under another name would otherwise be packed as its own ASCII text, a container that
// loads and programs without complaint.
#pragma once

#include "base/Failure.h"
#include "firmware/Image.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orn7 {

enum class ImageFormat { IntelHex, Binary };

// A start address of a HEX file: record type 03 (CS:IP, CS in the high half of Value) or 05
// (a linear address). It is where a debugger or a larger machine's loader jumps to; the
// device starts from its own vectors, and a container has no place for it.
struct HexStartAddress {
    std::uint8_t Type = 0;
    std::uint32_t Value = 0;
};

// What a HEX file says besides the bytes it places.
struct IntelHexNotes {
    std::optional<HexStartAddress> StartAddress;  // the first one the file gives
};

// Intel HEX with record types 00 (data), 01 (end of file), 02/04 (extended segment and
// linear address) as long as every address stays inside 64 KiB, and 03/05 (start address),
// which are checked and left out of the image (notes names the first one). A UTF-8
// byte-order mark before the first record is passed over. Bytes given again with the
// values they already have (a record repeated) are taken once; another value for an
// address given before is an error naming the address. Nothing on success; otherwise the
// reason, naming the line.
[[nodiscard]] Failure<> ReadIntelHex(std::string_view text, FirmwareImage& image, IntelHexNotes* notes = nullptr);

// The bytes of a raw binary placed from base on; they must fit below 10000h.
[[nodiscard]] Failure<> ReadBinary(std::span<const std::uint8_t> data, std::uint32_t base, FirmwareImage& image);

// Whether a file name names an Intel HEX file (.hex, .ihx, .ihex, any case).
bool IsIntelHexName(std::string_view path);

// Whether content begins as an Intel HEX file does: past a UTF-8 byte-order mark and any
// blank lines, its first line is ':' followed by hexadecimal digits alone, at least the 10
// of the shortest record and at most the 520 of the longest (spaces and a carriage return
// may end it). A raw image practically never does: it would have to hold nothing but such
// a line before its first line-feed byte.
bool BeginsLikeIntelHex(std::string_view content);

// The format content is read in: given when given; otherwise Intel HEX when content begins
// like it, raw binary when not. A file named as HEX (IsIntelHexName) whose content does not
// begin like HEX is refused rather than packed as raw binary, unless given says binary:
// a HEX file that is damaged or something else must never become firmware unnoticed. An
// empty content is refused as empty. Nothing on success; otherwise the reason.
[[nodiscard]] Failure<> ChooseImageFormat(std::string_view path, std::string_view content,
                                          std::optional<ImageFormat> given, ImageFormat& chosen);

// An input file as read, and the format it is read in.
struct ImageInput {
    std::string Path;
    std::string Content;
    ImageFormat Format = ImageFormat::Binary;
    // Chosen by the content alone, against neither a --format nor a HEX name: a HEX error
    // then says how to take the file as raw binary instead.
    bool ByContent = false;
};

// Reads the file at path (at most 16 MiB) and chooses its format (ChooseImageFormat).
// Nothing on success; otherwise the reason after the path.
[[nodiscard]] Failure<> OpenImageInput(const std::string& path, std::optional<ImageFormat> given, ImageInput& input);

// Reads input's content in its format, a raw binary at base. Nothing on success; otherwise
// the reason after the path.
[[nodiscard]] Failure<> ReadImageInput(const ImageInput& input, std::uint32_t base, FirmwareImage& image,
                                       IntelHexNotes& notes);

}  // namespace orn7
