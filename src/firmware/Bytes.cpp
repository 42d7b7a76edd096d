/*
 * Scrambles and unscrambles bytes with a rolling 16-bit key and gives the loader and the container
 * writer their hex, checksum, search and tick helpers. Each scrambled byte is mixed into the key
 * through RollKey, so bytes must be handled in order, from the same starting key in both
 * directions. The block helpers cut or refuse lengths that go past their spans. Nothing here keeps
 * state between calls; the caller holds the key.
 */
#include "firmware/Bytes.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace orn7 {

std::uint16_t RollKey(std::uint16_t key, std::uint8_t scrambled)
{
    // Adds the byte, rotates left by one bit, inverts and swaps the two bytes: key 1234h with byte
    // 01h goes 1235h, 246Ah, DB95h, 95DBh. The casts cut the int results back to 16 bits.
    std::uint16_t k = static_cast<std::uint16_t>(key + scrambled);
    k = static_cast<std::uint16_t>((k << 1) | (k >> 15));
    k = static_cast<std::uint16_t>(~k);
    return static_cast<std::uint16_t>((k << 8) | (k >> 8));
}

std::uint8_t ScrambleByte(std::uint8_t plain, std::uint16_t& key)
{
    // Only the key's high byte masks the data: 'O' (4Fh) under key 1234h gives 4Fh + 3Bh - 12h =
    // 78h.
    const auto s = static_cast<std::uint8_t>(plain + ScrambleAddend - (key >> 8));
    key = RollKey(key, s);
    return s;
}

std::uint8_t UnscrambleByte(std::uint8_t scrambled, std::uint16_t& key)
{
    const auto p = static_cast<std::uint8_t>(scrambled - ScrambleAddend + (key >> 8));
    // The key rolls on the scrambled byte, as in ScrambleByte; rolling on p would lose step from
    // the second byte on.
    key = RollKey(key, scrambled);
    return p;
}

std::uint16_t ScrambleBytes(std::span<const std::uint8_t> source, std::int32_t start, std::int32_t last,
                            std::span<std::uint8_t> destination, std::int32_t& count, std::uint16_t key)
{
    count = 0;
    // The run works on a private copy so that source and destination may be one block; the
    // copy holds indices 0..1024, and nothing past either block is read or written.
    const auto limit = static_cast<std::int32_t>(
        std::min<std::size_t>({source.size(), destination.size(), std::size_t{ScrambleLimit}}));
    // A last of -1 or less, or an empty block, leaves count at 0 and the key as it came.
    last = std::min(last, limit - 1);
    if (last < 0)
        return key;
    std::array<std::uint8_t, ScrambleLimit> copy{};
    std::copy_n(source.begin(), last + 1, copy.begin());
    for (std::int32_t i = 0; i <= last; ++i) {
        // Bytes before start are copied plain and do not advance the key, yet they count.
        destination[static_cast<std::size_t>(i)] = i < start ? copy[static_cast<std::size_t>(i)]
                                                              : ScrambleByte(copy[static_cast<std::size_t>(i)], key);
        ++count;
    }
    return key;
}

std::string UnscrambleText(std::string_view text, std::int32_t start, std::uint16_t key)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t j = 1; j <= text.size(); ++j) {
        const auto c = static_cast<std::uint8_t>(text[j - 1]);
        result.push_back(static_cast<char>(static_cast<std::int64_t>(j) < start ? c : UnscrambleByte(c, key)));
    }
    return result;
}

std::string BytesToText(std::span<const std::uint8_t> block, std::int32_t last)
{
    if (last < 0)
        return {};
    const auto n = std::min(static_cast<std::size_t>(last) + 1, block.size());
    return {reinterpret_cast<const char*>(block.data()), n};
}

std::uint16_t TextToBytes(std::string_view text, std::span<std::uint8_t> destination)
{
    // The cap of 65535 lets the count fit the return type.
    const auto n = std::min({text.size(), destination.size(), std::size_t{65535}});
    std::copy_n(AsBytes(text).begin(), n, destination.begin());
    return static_cast<std::uint16_t>(n);
}

std::string HexValue(std::uint32_t value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    // The test comes last so that 0 still gives a digit.
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    if (text.size() % 2 != 0)
        text.insert(text.begin(), '0');
    return text;
}

std::string HexDump(std::span<const std::uint8_t> block, std::uint16_t count)
{
    const auto n = std::min<std::size_t>({count, 32768, block.size()});
    std::string text;
    text.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        text += HexValue(block[i]);
        text += ' ';
    }
    return text;
}

std::string HexDump(std::span<const std::uint8_t> block)
{
    // Cut before the cast: a block of 65536 bytes would otherwise turn into a count of 0.
    return HexDump(block, static_cast<std::uint16_t>(std::min<std::size_t>(block.size(), 32768)));
}

std::uint8_t ByteSum(std::span<const std::uint8_t> block, std::int32_t length)
{
    if (length < 2)
        return 0;
    // The frame's last byte, its checksum, stays out of the sum.
    const auto n = std::min(static_cast<std::size_t>(length) - 1, block.size());
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum = static_cast<std::uint8_t>(sum + block[i]);
    return sum;
}

std::int32_t FindBytes(std::span<const std::uint8_t> pattern, std::int32_t m,
                       std::span<const std::uint8_t> buffer, std::int32_t n)
{
    // Lengths beyond either span count as not found; first() below requires them to fit.
    if (m <= 0 || n <= 0 || m > n || static_cast<std::size_t>(m) > pattern.size()
        || static_cast<std::size_t>(n) > buffer.size())
        return -1;
    const auto hay = buffer.first(static_cast<std::size_t>(n));
    const auto needle = pattern.first(static_cast<std::size_t>(m));
    const auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return it == hay.end() ? -1 : static_cast<std::int32_t>(it - hay.begin());
}

std::uint32_t TickCount()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The cast drops the high bits, and unsigned subtraction bridges the wrap: from FFFFFFF0h to
    // 10h is 32 ms.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace orn7
