#include "firmware/Image.h"

#include "firmware/Bytes.h"
#include "i18n/Messages.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <numeric>

namespace orn7 {

std::string HexAddress(std::uint32_t address)
{
    // Eight digits, the h and the closing zero take 10 characters at most, so 16 hold any 32-bit
    // address.
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%04Xh", static_cast<unsigned>(address));
    return text.data();
}

Failure<> FirmwareImage::Add(std::uint32_t address, std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return std::nullopt;
    // The address is tested first so that the subtraction cannot wrap. At FFF0h there is room for
    // 16 bytes: 16 pass, 17 are refused.
    if (address >= MemorySize || bytes.size() > MemorySize - address) {
        return i18n::Format(i18n::Tr("bytes at %s to %s reach past FFFFh, the end of the device's memory"),
                            HexAddress(address).c_str(),
                            HexAddress(address + static_cast<std::uint32_t>(bytes.size()) - 1).c_str());
    }
    const auto end = address + static_cast<std::uint32_t>(bytes.size());
    // The first range that ends after the new bytes begin is the only one they can overlap
    // from below; the ranges are sorted and apart.
    auto next = std::find_if(AllRanges.begin(), AllRanges.end(), [&](const ImageRange& r) { return r.End() > address; });
    // Strictly less, so bytes that end where the next range begins merge with it instead of
    // counting as an overlap. The address reported is the first one held twice: the new address if
    // the range began earlier, otherwise the range's start.
    if (next != AllRanges.end() && next->Address < end) {
        const auto first = std::max(address, next->Address);
        return i18n::Format(i18n::Tr("bytes at %s are given twice (the range %s to %s already holds them)"),
                            HexAddress(first).c_str(), HexAddress(next->Address).c_str(),
                            HexAddress(next->End() - 1).c_str());
    }
    const bool joinsPrevious = next != AllRanges.begin() && std::prev(next)->End() == address;
    const bool joinsNext = next != AllRanges.end() && next->Address == end;
    // With 0000-000F and 0020-002F held, adding 0010-001F touches both: the lower range takes the
    // new bytes, then the upper range's, and becomes 0000-002F. The upper range is erased only
    // after its bytes are copied.
    if (joinsPrevious) {
        auto& previous = *std::prev(next);
        previous.Bytes.insert(previous.Bytes.end(), bytes.begin(), bytes.end());
        if (joinsNext) {
            previous.Bytes.insert(previous.Bytes.end(), next->Bytes.begin(), next->Bytes.end());
            AllRanges.erase(next);
        }
    } else if (joinsNext) {
        next->Bytes.insert(next->Bytes.begin(), bytes.begin(), bytes.end());
        next->Address = address;
    } else {
        // Inserting before next keeps the ranges sorted; when next is the end, this appends.
        AllRanges.insert(next, ImageRange{address, {bytes.begin(), bytes.end()}});
    }
    return std::nullopt;
}

Failure<> FirmwareImage::Merge(std::uint32_t address, std::span<const std::uint8_t> bytes)
{
    if (bytes.empty() || address >= MemorySize || bytes.size() > MemorySize - address)
        return Add(address, bytes);
    const auto end = address + static_cast<std::uint32_t>(bytes.size());
    // Every byte that is placed already must agree before anything is added, so that a
    // failure leaves the image as it was; what lies between the ranges is then new.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> gaps;
    std::uint32_t at = address;
    auto range = std::find_if(AllRanges.begin(), AllRanges.end(), [&](const ImageRange& r) { return r.End() > address; });
    for (; range != AllRanges.end() && range->Address < end; ++range) {
        const auto from = std::max(address, range->Address);
        const auto to = std::min(end, range->End());
        for (auto a = from; a < to; ++a) {
            const auto before = range->Bytes[a - range->Address];
            const auto now = bytes[a - address];
            if (before != now)
                return i18n::Format(i18n::Tr("bytes at %s are given twice with different values (%sh, then %sh)"),
                                    HexAddress(a).c_str(), HexValue(before).c_str(), HexValue(now).c_str());
        }
        if (at < from)
            gaps.emplace_back(at, from);
        at = to;
    }
    if (at < end)
        gaps.emplace_back(at, end);
    for (const auto& [from, to] : gaps) {
        if (auto failed = Add(from, bytes.subspan(from - address, to - from)))
            return failed;  // cannot happen: the gap is inside 64 KiB and free
    }
    return std::nullopt;
}

std::size_t FirmwareImage::Size() const
{
    return std::accumulate(AllRanges.begin(), AllRanges.end(), std::size_t{0},
                           [](std::size_t sum, const ImageRange& r) { return sum + r.Bytes.size(); });
}

std::vector<std::uint8_t> FirmwareImage::Memory() const
{
    std::vector<std::uint8_t> memory(MemorySize, ErasedByte);
    for (const auto& range : AllRanges)
        std::copy(range.Bytes.begin(), range.Bytes.end(), memory.begin() + range.Address);
    return memory;
}

DecodedRecord DecodeRecord(const TLDane& record)
{
    DecodedRecord decoded;
    const std::string plain = UnscrambleText(record.Data, 1, record.Key);
    // Four head bytes, one payload byte and the checksum make six. Anything shorter comes back
    // with an empty payload, so it writes nothing to memory.
    if (plain.size() < 6)
        return decoded;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(plain[i]); };
    decoded.Head = byte(0);
    decoded.Address = static_cast<std::uint16_t>((byte(1) << 8) | byte(2));
    // A count byte of 0 stands for 256. The count is also cut to what the record holds, which
    // keeps the subspan inside the text: 12 bytes leave at most 7 for the payload.
    const std::size_t count = std::min<std::size_t>(byte(3) == 0 ? 256 : byte(3), plain.size() - 5);
    const auto payload = AsBytes(plain).subspan(4, count);
    decoded.Payload.assign(payload.begin(), payload.end());
    decoded.ChecksumHolds = plain.size() == count + 5
                            && ByteSum(AsBytes(plain), static_cast<std::int32_t>(plain.size())) == byte(plain.size() - 1);
    return decoded;
}

std::vector<std::uint8_t> RecordsToMemory(const std::vector<TLDane>& records)
{
    std::vector<std::uint8_t> memory(MemorySize, ErasedByte);
    for (const auto& record : records) {
        const auto decoded = DecodeRecord(record);
        for (std::size_t i = 0; i < decoded.Payload.size(); ++i)
            memory[(decoded.Address + i) % MemorySize] = decoded.Payload[i];
    }
    return memory;
}

std::vector<AddressRange> RecordRanges(const std::vector<TLDane>& records)
{
    std::vector<bool> written(MemorySize, false);
    for (const auto& record : records) {
        const auto decoded = DecodeRecord(record);
        for (std::size_t i = 0; i < decoded.Payload.size(); ++i)
            written[(decoded.Address + i) % MemorySize] = true;
    }
    std::vector<AddressRange> ranges;
    for (std::uint32_t a = 0; a < MemorySize; ++a) {
        if (!written[a])
            continue;
        // A set address either extends the last range or opens a new one. Four bytes from FFFEh
        // wrap around and give two ranges, 0000 and FFFE, of size 2 each.
        if (!ranges.empty() && ranges.back().Address + ranges.back().Size == a)
            ++ranges.back().Size;
        else
            ranges.push_back({a, 1});
    }
    return ranges;
}

}  // namespace orn7
