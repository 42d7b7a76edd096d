#include "firmware/ImageReader.h"

#include "firmware/Bytes.h"
#include "firmware/ReadFile.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace orn7 {

using i18n::Format;
using i18n::Tr;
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
    // The odd case must go first, since the loop reads digits in pairs. An empty text yields an
    // empty vector, which the caller then refuses as too short.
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

bool IsSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Editors on Windows put one before UTF-8 text; it is no part of the first record.
std::string_view WithoutByteOrderMark(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return text;
}

// The digits of the shortest record (count, address, type, checksum) and of the longest
// (255 data bytes more).
constexpr std::size_t ShortestRecordDigits = 2 * 5;
constexpr std::size_t LongestRecordDigits = 2 * (5 + 255);

}  // namespace

Failure<> ReadIntelHex(std::string_view text, FirmwareImage& image, IntelHexNotes* notes)
{
    text = WithoutByteOrderMark(text);
    if (text.empty())
        return std::string(Tr("the file is empty"));
    std::uint32_t base = 0;
    bool ended = false;
    std::size_t lineNo = 0;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        ++lineNo;
        while (!line.empty() && IsSpace(line.back()))
            line.remove_suffix(1);
        while (!line.empty() && IsSpace(line.front()))
            line.remove_prefix(1);
        if (line.empty())
            continue;
        const auto where = [lineNo](const std::string& what) {
            return Format(Tr("line %d: %s"), lineNo, what.c_str());
        };
        if (ended)
            return where(Tr("text after the end-of-file record"));
        if (line.front() != ':')
            return where(Tr("a record must begin with ':'"));
        const auto bytes = HexBytes(line.substr(1));
        if (!bytes)
            return where(Tr("not an even number of hexadecimal digits after ':'"));
        if (bytes->size() < 5)
            return where(Tr("the record is too short"));
        const auto& b = *bytes;
        const std::size_t count = b[0];
        if (b.size() != count + 5)
            return where(Format(Tr("the record announces %zu data bytes but holds %ld"), count,
                                static_cast<long>(b.size()) - 5));
        std::uint8_t sum = 0;
        for (const auto byte : b)
            sum = static_cast<std::uint8_t>(sum + byte);
        if (sum != 0)
            return where(Format(Tr("checksum mismatch (the record's bytes add up to %sh, not 00h)"), HexValue(sum).c_str()));
        const std::uint32_t offset = (b[1] << 8) | b[2];
        const std::uint8_t type = b[3];
        const auto data = std::span(b).subspan(4, count);
        switch (type) {
        case 0x00: {
            // A record given twice (files joined, a tool that repeats one) places the same
            // bytes again; only another value at one address is a contradiction.
            if (const auto failed = image.Merge(base + offset, data))
                return where(*failed);
            break;
        }
        case 0x01:
            if (count != 0)
                return where(Tr("an end-of-file record carries no data"));
            ended = true;
            break;
        case 0x02:
        case 0x04: {
            if (count != 2)
                return where(Tr("an extended address record carries two bytes"));
            const std::uint32_t value = (data[0] << 8) | data[1];
            const std::uint32_t newBase = type == 0x02 ? value << 4 : value << 16;
            if (newBase >= MemorySize)
                return where(Format(Tr("the extended address %s moves past FFFFh; the device has 64 KiB"),
                                    HexAddress(value).c_str()));
            base = newBase;
            break;
        }
        case 0x03:
        case 0x05:
            // objcopy and the compilers' own tools write the entry point; the device starts
            // from its vectors, so it only has to be well formed.
            if (count != 4)
                return where(Tr("a start address record carries four bytes"));
            if (notes && !notes->StartAddress)
                notes->StartAddress = HexStartAddress{
                    type, static_cast<std::uint32_t>(data[0] << 24 | data[1] << 16 | data[2] << 8 | data[3])};
            break;
        default:
            return where(Format(Tr("record type %sh is not supported (only 00 to 05)"), HexValue(type).c_str()));
        }
    }
    if (!ended)
        return std::string(Tr("the end-of-file record (:00000001FF) is missing"));
    if (image.Empty())
        return std::string(Tr("the file holds no data"));
    return std::nullopt;
}

Failure<> ReadBinary(std::span<const std::uint8_t> data, std::uint32_t base, FirmwareImage& image)
{
    if (data.empty())
        return std::string(Tr("the file is empty"));
    // Checked here as well as in Add so that the message can name the file's size and the base.
    if (base >= MemorySize || data.size() > MemorySize - base)
        return Format(Tr("the %zu bytes at base %s do not fit below 10000h; the device has 64 KiB"), data.size(),
                      HexAddress(base).c_str());
    return image.Add(base, data);
}

bool IsIntelHexName(std::string_view path)
{
    const auto dot = path.rfind('.');
    // A slash after the last dot means the dot belongs to a directory: build.hex/image has no
    // extension and is read as binary.
    if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos)
        return false;
    std::string ext(path.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == "hex" || ext == "ihx" || ext == "ihex";
}

bool BeginsLikeIntelHex(std::string_view content)
{
    content = WithoutByteOrderMark(content);
    while (!content.empty() && IsSpace(content.front()))
        content.remove_prefix(1);
    std::string_view line = content.substr(0, content.find('\n'));
    while (!line.empty() && IsSpace(line.back()))
        line.remove_suffix(1);
    if (line.empty() || line.front() != ':')
        return false;
    const auto digits = line.substr(1);
    return digits.size() >= ShortestRecordDigits && digits.size() <= LongestRecordDigits
           && std::all_of(digits.begin(), digits.end(), [](char c) { return HexDigit(c) >= 0; });
}

Failure<> ChooseImageFormat(std::string_view path, std::string_view content, std::optional<ImageFormat> given,
                            ImageFormat& chosen)
{
    if (content.empty())
        return std::string(Tr("the file is empty"));
    if (given) {
        chosen = *given;
        return std::nullopt;
    }
    if (BeginsLikeIntelHex(content)) {
        chosen = ImageFormat::IntelHex;
        return std::nullopt;
    }
    if (IsIntelHexName(path))
        return std::string(Tr("the name is that of an Intel HEX file, but the content is not Intel HEX (it does not "
                              "begin with a record: ':' and hexadecimal digits); --format binary packs it as raw "
                              "binary"));
    chosen = ImageFormat::Binary;
    return std::nullopt;
}

Failure<> OpenImageInput(const std::string& path, std::optional<ImageFormat> given, ImageInput& input)
{
    input = ImageInput{path, {}, ImageFormat::Binary, false};
    // A HEX file of a full 64 KiB image is under 200 KB; far beyond that is no image.
    if (auto error = ReadWholeFile(path, 16u << 20, input.Content))
        return error;
    if (const auto error = ChooseImageFormat(path, input.Content, given, input.Format))
        return path + ": " + *error;
    input.ByContent = !given && input.Format == ImageFormat::IntelHex && !IsIntelHexName(path);
    return std::nullopt;
}

Failure<> ReadImageInput(const ImageInput& input, std::uint32_t base, FirmwareImage& image, IntelHexNotes& notes)
{
    if (input.Format == ImageFormat::Binary) {
        if (const auto error = ReadBinary(AsBytes(input.Content), base, image))
            return input.Path + ": " + *error;
        return std::nullopt;
    }
    const auto error = ReadIntelHex(input.Content, image, &notes);
    if (!error)
        return std::nullopt;
    if (input.ByContent)
        return input.Path + ": "
               + Format(Tr("%s (read as Intel HEX by its content; --format binary packs it as raw binary)"),
                        error->c_str());
    return input.Path + ": " + *error;
}

}  // namespace orn7
