// The byte scrambler that protects firmware containers and command frames, and the small
// byte and text helpers shared by the container loader and the link.
//
// A byte string (std::string) holds any byte value, 0 included; positions in the scrambler's
// text functions count from 1. A byte block is a plain array of bytes, indices from 0.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orn7 {

// Added to every scrambled byte. Must match the value the device's loader and every
// container in the field were made with.
inline constexpr std::uint8_t ScrambleAddend = 0x3B;

// The largest block ScrambleBytes works on: indices 0 to 1024.
inline constexpr std::int32_t ScrambleLimit = 1025;

std::uint16_t RollKey(std::uint16_t key, std::uint8_t scrambled);

// Scrambles one byte with key and advances key.
std::uint8_t ScrambleByte(std::uint8_t plain, std::uint16_t& key);
// Unscrambles one byte with key and advances key.
std::uint8_t UnscrambleByte(std::uint8_t scrambled, std::uint16_t& key);

// Copies source[0..last] to destination[0..], scrambling from index start on, and returns
// the key after the last scrambled byte. count receives the number of bytes written.
// Source and destination may be the same block. Indices past 1024 or past either block
// are not touched: the run stops there.
std::uint16_t ScrambleBytes(std::span<const std::uint8_t> source, std::int32_t start, std::int32_t last,
                            std::span<std::uint8_t> destination, std::int32_t& count, std::uint16_t key);

// Unscrambles text from position start (1-based) with key; earlier characters are kept as
// they are.
std::string UnscrambleText(std::string_view text, std::int32_t start, std::uint16_t key);

// The bytes block[0..last] as a byte string; empty for a negative last.
std::string BytesToText(std::span<const std::uint8_t> block, std::int32_t last);
// Copies the text to destination from index 0; gives the count (at most 65535, and at most
// what destination holds).
std::uint16_t TextToBytes(std::string_view text, std::span<std::uint8_t> destination);

// Upper-case hex digits, an even number of them: 0 -> "00", 419 -> "01A3".
std::string HexValue(std::uint32_t value);
// Two hex digits and a blank for each of the first count bytes (count cut to 32768).
std::string HexDump(std::span<const std::uint8_t> block, std::uint16_t count);
std::string HexDump(std::span<const std::uint8_t> block);

// Sum of block[0..length-2], low 8 bits: the checksum a frame of that length carries in its
// last byte. 0 for a length below 2.
std::uint8_t ByteSum(std::span<const std::uint8_t> block, std::int32_t length);

// Index of the first occurrence of pattern[0..m-1] in buffer[0..n-1], or -1.
std::int32_t FindBytes(std::span<const std::uint8_t> pattern, std::int32_t m,
                       std::span<const std::uint8_t> buffer, std::int32_t n);

// Milliseconds since the system started, wrapping at 2^32. Intervals are the unsigned
// difference of two readings.
std::uint32_t TickCount();

// A byte string viewed as bytes.
inline std::span<const std::uint8_t> AsBytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace orn7
