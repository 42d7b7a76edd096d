// Builds an image from fuzzer-chosen pieces, packs it with a fuzzer-chosen seed and loads
// the container back: the loader must read exactly the records written (the same memory,
// the same ranges, every record whole and at most 256 bytes), and no two neighbouring
// records may share an acknowledgement.
#include "FuzzInput.h"

#include "firmware/ContainerWriter.h"
#include "firmware/Firmware.h"
#include "firmware/Image.h"

#include <cstdlib>
#include <string>

namespace {

void Require(bool holds)
{
    if (!holds)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orn7::fuzz::Input in(data, size);
    orn7::ContainerSettings settings{"105 A2", "1700000000", 0};
    for (int i = 0; i < 8; ++i)
        settings.Seed = settings.Seed << 8 | in.Byte();
    orn7::FirmwareImage image;
    while (!in.Empty()) {
        const std::uint32_t address = in.Word();
        // Up to 1024 bytes a piece: pieces that merge or cross 256-byte record bounds.
        const std::size_t count = (static_cast<std::size_t>(in.Byte()) << 2) + 1;
        std::vector<std::uint8_t> bytes = in.Bytes(count);
        bytes.resize(count, static_cast<std::uint8_t>(address));
        (void)image.Add(address, bytes);  // overlapping or too long pieces are refused, and left out
    }

    std::vector<std::uint8_t> container;
    Require(!orn7::WriteContainer(image, settings, container));
    orn7::TFirmWare firmware([](const std::string&) {});
    Require(firmware.LoadFromBytes(container, false, "fuzz"));
    const auto& records = firmware.RecordList();
    Require(orn7::RecordsToMemory(records) == image.Memory());
    const auto ranges = orn7::RecordRanges(records);
    Require(ranges.size() == image.Ranges().size());
    std::size_t expectedRecords = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        Require(ranges[i].Address == image.Ranges()[i].Address && ranges[i].Size == image.Ranges()[i].Bytes.size());
        expectedRecords += (image.Ranges()[i].Bytes.size() + orn7::MaxRecordPayload - 1) / orn7::MaxRecordPayload;
    }
    Require(records.size() == expectedRecords);
    for (const auto& record : records) {
        const auto decoded = orn7::DecodeRecord(record);
        Require(decoded.ChecksumHolds && decoded.Head == 0 && decoded.Payload.size() <= orn7::MaxRecordPayload);
        Require(!orn7::AckLooksLikeStatus(record.Key));
    }
    Require(orn7::SameAckNeighbours(records).empty());
    return 0;
}
