#include "firmware/Firmware.h"

#include "firmware/Bytes.h"
#include "firmware/Image.h"
#include "firmware/ReadFile.h"
#include "i18n/Messages.h"

#include <charconv>
#include <filesystem>
#include <system_error>

namespace orn7 {

using i18n::Format;
using i18n::Tr;

namespace {

// Leading and trailing characters of codes 0 to 32 removed.
std::string Trim(std::string_view text)
{
    // Without the cast, bytes of 128 and above would be negative where char is signed and would be
    // trimmed too.
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

bool ReadsAsZero(const std::string& text)
{
    long long value = 0;
    const char* end = text.data() + text.size();
    const char* first = text.data();
    // from_chars does not accept a leading plus, so it is skipped by hand.
    if (first != end && *first == '+')
        ++first;
    const auto [ptr, ec] = std::from_chars(first, end, value);
    // The whole text must be a number: "00" and "+0" pass, while "", "+" and "0 0" fail.
    return ec == std::errc{} && ptr == end && first != end && value == 0;
}

std::uint16_t KeyAt(std::span<const std::uint8_t> bytes)
{
    // Low byte first: 34 12 is key 1234h. The caller makes sure that two bytes are there.
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

}  // namespace

TFirmWare::TFirmWare(MessageSink notify) : Notify(std::move(notify)) {}

bool TFirmWare::Reject(std::string reason, bool tellUser)
{
    // The detailed reason is kept for the program; the user gets one general message. The result
    // is false in every case, so callers can return the call itself.
    Reason = std::move(reason);
    if (tellUser && Notify)
        Notify(Tr(InvalidContainerMessage));
    return false;
}

bool TFirmWare::LoadFirmware(const std::string& path, const BytesCheck& check)
{
    std::error_code ec;
    const std::filesystem::path name = std::filesystem::u8path(path);  // UTF-8, as ReadWholeFile takes it
    if (path.empty() || !std::filesystem::exists(name, ec) || std::filesystem::is_directory(name, ec))
        return LoadFromBytes(BuiltInContainer(), true, {});

    // A container is at most a few hundred KiB; the limit keeps a device such as /dev/zero
    // from being read for ever.
    std::string content;
    if (auto why = ReadWholeFile(path, 16u << 20, content)) {
        Reason = *why;  // names the file and the system's reason
        if (Notify)
            Notify(Format(Tr("Cannot read the file %s"), path.c_str()) + "\r" + *why);
        return false;
    }
    if (check && !check(AsBytes(content))) {
        HeaderInfo = THeaderInfo{};
        Records.clear();
        Reason.clear();
        return false;
    }
    return LoadFromBytes(AsBytes(content), false, path.substr(0, 255));
}

bool TFirmWare::LoadFromBytes(std::span<const std::uint8_t> container, bool fromMemory, const std::string& filePath)
{
    // Everything from an earlier load goes first. The empty Reason also matters below, where it
    // tells a bad record checksum from a cut-off record.
    HeaderInfo = THeaderInfo{};
    HeaderInfo.FromMemory = fromMemory;
    HeaderInfo.FilePath = fromMemory ? std::string() : filePath;
    Records.clear();
    Reason.clear();

    if (container.size() < ContainerHeaderSize)
        return Reject(Format(Tr("the container holds %zu bytes, fewer than its 60 bytes of key and header"),
                             container.size()),
                      true);
    Key = KeyAt(container);
    RawHeader.assign(reinterpret_cast<const char*>(container.data()) + 2, HeaderTextSize);
    const std::string header = UnscrambleText(RawHeader, 1, Key);

    // The sum is taken over the unscrambled text without its last character, which holds the
    // stored sum. The fields are read only once it matches.
    const std::uint8_t sum = ByteSum(AsBytes(header), static_cast<std::int32_t>(HeaderTextSize));
    const auto stored = static_cast<std::uint8_t>(header[HeaderTextSize - 1]);
    if (sum != stored)
        return Reject(Format(Tr("the header checksum does not match (sum %sh, stored %sh): wrong key, damaged or not a "
                                "container"),
                             HexValue(sum).c_str(), HexValue(stored).c_str()),
                      true);

    HeaderInfo.Version = Trim(std::string_view(header).substr(0, 10));
    HeaderInfo.BuildTime = Trim(std::string_view(header).substr(10, 15));
    HeaderInfo.ZeroField = Trim(std::string_view(header).substr(25, 2));
    // The one rejection that does not notify the user; only Reason tells of it.
    if (!ReadsAsZero(HeaderInfo.ZeroField))
        return Reject(Format(Tr("the header's zero field reads \"%s\", not 0"), HeaderInfo.ZeroField.c_str()), false);

    auto rest = container.subspan(ContainerHeaderSize);
    // A container that ends right after its header is accepted, with no records.
    while (!rest.empty()) {
        const auto offset = container.size() - rest.size();
        if (rest.size() < 2)
            return Reject(Format(Tr("the container ends after the first key byte of record %zu (offset %zu)"),
                                 Records.size() + 1, offset),
                          true);
        Key = KeyAt(rest);
        rest = rest.subspan(2);
        // ReadRecord moves rest past the record. When it fails with Reason still empty, the
        // checksum was wrong and the record is already in the list, so Records.size() is its
        // number counted from 1.
        if (!ReadRecord(Key, rest))
            return Reject(Reason.empty()
                              ? Format(Tr("the checksum of record %zu (offset %zu) does not match"), Records.size(), offset)
                              : Reason,
                          true);
    }
    return true;
}

bool TFirmWare::ReadRecord(std::uint16_t key, std::span<const std::uint8_t>& rest)
{
    const std::size_t recordNo = Records.size() + 1;
    if (rest.size() < 4) {
        Reason = Format(Tr("the container ends inside the head of record %zu"), recordNo);
        return false;
    }
    // Only the four head bytes are unscrambled here, with a copy of the key, because the count
    // must be known before the record's end can be found.
    const std::string head = UnscrambleText(std::string_view(reinterpret_cast<const char*>(rest.data()), 4), 1, key);
    const std::size_t count = static_cast<std::uint8_t>(head[3]) == 0 ? 256 : static_cast<std::uint8_t>(head[3]);
    // Four head bytes, the payload and the checksum: a count byte of 10h makes 21 bytes, a count
    // byte of 0 makes 261.
    const std::size_t length = count + 5;
    if (rest.size() < length) {
        Reason = Format(Tr("the container ends inside record %zu (%zu bytes announced, %zu left)"), recordNo, length,
                        rest.size());
        return false;
    }
    TLDane record;
    record.Address = static_cast<std::uint16_t>((static_cast<std::uint8_t>(head[1]) << 8) | static_cast<std::uint8_t>(head[2]));
    record.Key = key;
    record.Length = static_cast<std::uint16_t>(length);
    record.Data.assign(reinterpret_cast<const char*>(rest.data()), length);
    rest = rest.subspan(length);

    const bool valid = DecodeRecord(record).ChecksumHolds;
    // Added even when the checksum fails, since the caller takes the record's number from the
    // list's size.
    Records.push_back(std::move(record));
    return valid;
}

double UnixToDateTime(std::int64_t seconds)
{
    // Seconds become days, with the time of day as the fraction: 129600 is 1.5 days and gives
    // 25570.5.
    return static_cast<double>(seconds) / 86400.0 + 25569.0;
}

std::string VersionText(const std::string& version)
{
    // A position past the end gives an empty string, so short versions do not fail. "105 A2"
    // becomes "1.05 A2"; the character at index 3 is passed over.
    const auto at = [&](std::size_t i) { return i < version.size() ? std::string(1, version[i]) : std::string(); };
    return at(0) + "." + at(1) + at(2) + " " + at(4) + at(5);
}

std::int32_t VersionNumber(const std::string& version)
{
    std::int32_t number = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        // Missing characters and non-digits count as 0 but keep their place: "105 A2" gives 105,
        // "7" gives 700.
        const char c = i < version.size() ? version[i] : '0';
        number = number * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
    }
    return number;
}

}  // namespace orn7
