// Values the device's loader uses. They must match the device (and the virtual ORN-7):
// a program that disagrees with the loader on any of them is never answered.
#pragma once

#include <array>
#include <cstdint>

namespace orn7 {

inline constexpr std::array<std::uint8_t, 3> HandshakeQuery{0x4C, 0x44, 0x52};   // "LDR"
inline constexpr std::array<std::uint8_t, 3> HandshakeAnswer{0x4F, 0x4B, 0x37};  // "OK7"
inline constexpr std::uint16_t FinishKey = 0x2E5D;

// Status frames: FF FF, then plain bytes and a byte-sum checksum.
inline constexpr std::array<std::uint8_t, 5> StatusQuery{0xFF, 0xFF, 0x00, 0x80, 0x7E};
inline constexpr std::array<std::uint8_t, 5> EnterLoaderCommand{0xFF, 0xFF, 0x02, 0x0E, 0x0E};
inline constexpr std::uint8_t StatusReplyCode = 0x80;
// The longest status frame the device sends (its length byte: the bytes after it): the
// status reply FF FF 00 06 80 00 d1 d2 d3 CS.
inline constexpr std::size_t MaxStatusLength = 6;

// Command frames: EE EE 00, the key high byte first, then the scrambled payload.
inline constexpr std::uint8_t CommandMark = 0xEE;
inline constexpr std::uint8_t StatusMark = 0xFF;
inline constexpr std::size_t CommandHeaderSize = 5;

// Plain payloads and answers of the loader's commands.
inline constexpr std::uint8_t EraseDoneAnswer = 3;
inline constexpr std::uint8_t StartProgrammingCommand = 0x12;
inline constexpr std::array<std::uint8_t, 2> EndOfDataCommand{0x45, 0x4E};  // "EN"
inline constexpr std::uint8_t FinishCommand = 0x10;
inline constexpr std::array<std::uint8_t, 2> RecordAck{0x4F, 0x01};  // 'O' 01

inline constexpr std::size_t RxBufferSize = 1024;

}  // namespace orn7
