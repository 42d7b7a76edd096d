#include "firmware/ImageReader.h"

#include "firmware/Bytes.h"
#include "firmware/ReadFile.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace orn7 {
namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// One line without its ':' as bytes; nothing when a character is no hex digit or the
// digits are odd in number.
std::optional<std::vector<std::uint8_t>> HexBytes(std::string_view digits)
{
    if (digits.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = HexDigit(digits[i]);
        const int low = HexDigit(digits[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

}  // namespace

std::optional<std::string> ReadIntelHex(std::string_view text, FirmwareImage& image)
{
    std::uint32_t base = 0;
    bool ended = false;
    std::size_t lineNo = 0;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        ++lineNo;
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.remove_suffix(1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
            line.remove_prefix(1);
        if (line.empty())
            continue;
        const auto where = "line " + std::to_string(lineNo) + ": ";
        if (ended)
            return where + "text after the end-of-file record";
        if (line.front() != ':')
            return where + "a record must begin with ':'";
        const auto bytes = HexBytes(line.substr(1));
        if (!bytes)
            return where + "not an even number of hexadecimal digits after ':'";
        if (bytes->size() < 5)
            return where + "the record is too short";
        const auto& b = *bytes;
        const std::size_t count = b[0];
        if (b.size() != count + 5)
            return where + "the record announces " + std::to_string(count) + " data bytes but holds "
                   + std::to_string(static_cast<long>(b.size()) - 5);
        std::uint8_t sum = 0;
        for (const auto byte : b)
            sum = static_cast<std::uint8_t>(sum + byte);
        if (sum != 0)
            return where + "checksum mismatch (the record's bytes add up to " + HexValue(sum) + "h, not 00h)";
        const std::uint32_t offset = (b[1] << 8) | b[2];
        const std::uint8_t type = b[3];
        const auto data = std::span(b).subspan(4, count);
        switch (type) {
        case 0x00: {
            std::string error;
            if (!image.Add(base + offset, data, error))
                return where + error;
            break;
        }
        case 0x01:
            if (count != 0)
                return where + "an end-of-file record carries no data";
            ended = true;
            break;
        case 0x02:
        case 0x04: {
            if (count != 2)
                return where + "an extended address record carries two bytes";
            const std::uint32_t value = (data[0] << 8) | data[1];
            const std::uint32_t newBase = type == 0x02 ? value << 4 : value << 16;
            if (newBase >= MemorySize)
                return where + "the extended address " + HexAddress(value) + " moves past FFFFh; the device has 64 KiB";
            base = newBase;
            break;
        }
        default:
            return where + "record type " + HexValue(type) + "h is not supported (only 00, 01, 02 and 04)";
        }
    }
    if (!ended)
        return std::string("the end-of-file record (:00000001FF) is missing");
    if (image.Empty())
        return std::string("the file holds no data");
    return std::nullopt;
}

std::optional<std::string> ReadBinary(std::span<const std::uint8_t> data, std::uint32_t base, FirmwareImage& image)
{
    if (data.empty())
        return std::string("the file is empty");
    if (base >= MemorySize || data.size() > MemorySize - base)
        return "the " + std::to_string(data.size()) + " bytes at base " + HexAddress(base)
               + " do not fit below 10000h; the device has 64 KiB";
    std::string error;
    if (!image.Add(base, data, error))
        return error;
    return std::nullopt;
}

bool IsIntelHexName(std::string_view path)
{
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos)
        return false;
    std::string ext(path.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == "hex" || ext == "ihx" || ext == "ihex";
}

std::optional<std::string> ReadImageFile(const std::string& path, std::uint32_t base, FirmwareImage& image)
{
    // A HEX file of a full 64 KiB image is under 200 KB; far beyond that is no image.
    std::string content;
    if (auto error = ReadWholeFile(path, 16u << 20, content))
        return error;
    const auto error = IsIntelHexName(path) ? ReadIntelHex(content, image) : ReadBinary(AsBytes(content), base, image);
    if (error)
        return path + ": " + *error;
    return std::nullopt;
}

}  // namespace orn7
