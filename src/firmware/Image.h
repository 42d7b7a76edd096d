// A firmware image: the bytes of the device's 64 KiB memory that a firmware sets, as
// sorted, non-overlapping address ranges. Also the way back from a container's records to
// the memory the device ends up with, which is what the tests and the simulator compare.
#pragma once

#include "base/Failure.h"
#include "firmware/Firmware.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orn7 {

// The device's address space: 0000 to FFFF.
inline constexpr std::uint32_t MemorySize = 0x10000;
// What erased memory reads as, and what a memory image holds where nothing is written.
inline constexpr std::uint8_t ErasedByte = 0xFF;

struct ImageRange {
    std::uint32_t Address = 0;
    std::vector<std::uint8_t> Bytes;

    std::uint32_t End() const { return Address + static_cast<std::uint32_t>(Bytes.size()); }
};

class FirmwareImage {
public:
    // Places bytes at address. Ranges that touch merge into one. Fails when the bytes would
    // reach past FFFF or overlap bytes already placed; the image is then unchanged.
    [[nodiscard]] Failure<> Add(std::uint32_t address, std::span<const std::uint8_t> bytes);
    // As Add, except that bytes given again with the values already placed there are no
    // overlap: they are taken once (a HEX file may repeat a record). A byte already placed
    // with another value fails, naming its address and both values.
    [[nodiscard]] Failure<> Merge(std::uint32_t address, std::span<const std::uint8_t> bytes);

    // Sorted by address; no two touch or overlap.
    const std::vector<ImageRange>& Ranges() const { return AllRanges; }
    std::size_t Size() const;
    bool Empty() const { return AllRanges.empty(); }
    // The 64 KiB memory with the image written into erased memory.
    std::vector<std::uint8_t> Memory() const;

private:
    std::vector<ImageRange> AllRanges;
};

// An address as four upper-case hex digits (more when it needs them) and "h": 00A0h.
std::string HexAddress(std::uint32_t address);

// One record with its head and payload descrambled.
struct DecodedRecord {
    std::uint8_t Head = 0;  // head byte 1, which only the device reads
    std::uint16_t Address = 0;
    std::vector<std::uint8_t> Payload;
    bool ChecksumHolds = false;
};
DecodedRecord DecodeRecord(const TLDane& record);

// The memory the device holds after erasing and taking every record in order: FF where no
// record writes, later records over earlier ones. A record's address counts on modulo
// 64 KiB, as the device's 16-bit address does.
std::vector<std::uint8_t> RecordsToMemory(const std::vector<TLDane>& records);

// The address ranges the records write to, merged and sorted, as (first address, size).
struct AddressRange {
    std::uint32_t Address = 0;
    std::uint32_t Size = 0;
};
std::vector<AddressRange> RecordRanges(const std::vector<TLDane>& records);

}  // namespace orn7
