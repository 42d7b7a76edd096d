// Builds firmware containers from images: the counterpart of TFirmWare's loader, used by
// `orn7 pack`, by the tests and by whoever needs a container of their own.
#pragma once

#include "base/Failure.h"
#include "firmware/Image.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orn7 {

// The most payload one record carries (its count byte then reads 0).
inline constexpr std::size_t MaxRecordPayload = 256;
inline constexpr std::size_t VersionFieldSize = 10;
inline constexpr std::size_t BuildTimeFieldSize = 15;

struct ContainerSettings {
    std::string Version;    // at most 10 characters; begins with the three version digits
    std::string BuildTime;  // seconds since 1970, at most 15 decimal digits
    std::uint64_t Seed = 1; // same seed, same keys, same bytes
};

// A repeatable stream of 16-bit keys drawn from seed.
std::function<std::uint16_t()> SeededKeys(std::uint64_t seed);

// Whether the device's acknowledgement of a record with this key ('O' 01 scrambled from the
// key) reads FF FF: the receive parser takes FF FF for the start of a status frame, so such
// a record could never be acknowledged.
bool AckLooksLikeStatus(std::uint16_t key);

// The device's acknowledgement of a record with this key: 'O' 01 scrambled from the key.
// Two bytes out of a 16-bit key, so different keys often share one.
std::array<std::uint8_t, 2> RecordAckFor(std::uint16_t key);

// Picks record keys from a stream of draws, passing over keys whose acknowledgement looks
// like a status frame or equals the record before's, so that a late acknowledgement of
// one record can never pass for the next one's.
class RecordKeyPicker {
public:
    explicit RecordKeyPicker(std::function<std::uint16_t()> draw) : Draw(std::move(draw)) {}
    std::uint16_t Next();

private:
    std::function<std::uint16_t()> Draw;
    std::optional<std::array<std::uint8_t, 2>> PreviousAck;
};

// The records (counted from 0) whose acknowledgement equals the next record's: in a
// container made elsewhere, a late acknowledgement of such a record can acknowledge the
// next one although the device never took it.
std::vector<std::size_t> SameAckNeighbours(const std::vector<TLDane>& records);

// Checks the settings against the header's fields: nothing when they fit, else the reason.
[[nodiscard]] Failure<> CheckSettings(const ContainerSettings& settings);

// The container for image: header key and scrambled header, then the image cut into
// records of at most 256 bytes that never cross a gap between ranges, each scrambled with
// a key of its own; head byte 1 of every record is 0. Nothing on success; otherwise the
// reason, and container is left empty.
[[nodiscard]] Failure<> WriteContainer(const FirmwareImage& image, const ContainerSettings& settings,
                                          std::vector<std::uint8_t>& container);

}  // namespace orn7
