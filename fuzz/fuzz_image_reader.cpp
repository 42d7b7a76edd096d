// Feeds arbitrary text to the Intel HEX reader and arbitrary bytes and base addresses to
// the binary reader: no crash, no read past the input, and an image it accepts is sound
// (sorted ranges that neither touch nor overlap, all inside 64 KiB, and a memory that holds
// exactly them).
#include "FuzzInput.h"

#include "firmware/ImageReader.h"

#include <cstdlib>
#include <string>

namespace {

void Require(bool holds)
{
    if (!holds)
        std::abort();
}

void CheckImage(const orn7::FirmwareImage& image)
{
    std::size_t size = 0;
    std::uint32_t end = 0;
    std::vector<std::uint8_t> memory(orn7::MemorySize, 0xFF);
    for (std::size_t i = 0; i < image.Ranges().size(); ++i) {
        const auto& range = image.Ranges()[i];
        Require(!range.Bytes.empty() && range.End() <= orn7::MemorySize);
        Require(i == 0 || range.Address > end);
        end = range.End();
        size += range.Bytes.size();
        std::copy(range.Bytes.begin(), range.Bytes.end(), memory.begin() + range.Address);
    }
    Require(size == image.Size() && memory == image.Memory());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orn7::fuzz::Input in(data, size);
    orn7::FirmwareImage image;
    if (in.Byte() % 2 == 0) {
        const auto rest = in.Bytes(size);
        const std::string text(rest.begin(), rest.end());
        if (!orn7::ReadIntelHex(text, image))
            CheckImage(image);
    } else {
        const std::uint32_t base = in.Word() | static_cast<std::uint32_t>(in.Byte() % 2) << 16;
        const auto rest = in.Bytes(size);
        if (!orn7::ReadBinary(rest, base, image)) {
            CheckImage(image);
            Require(image.Size() == rest.size());
        }
    }
    return 0;
}
