// Feeds arbitrary bytes to the container loader: it must never read past them, crash or
// hang, and whatever it accepts must decode to a memory image without trouble.
#include "firmware/Firmware.h"
#include "firmware/Image.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orn7::TFirmWare firmware([](const std::string&) {});
    const bool loaded = firmware.LoadFromBytes({data, size}, false, "fuzz");
    // Records stay in the list even when loading stops at one: decode them either way.
    const auto memory = orn7::RecordsToMemory(firmware.RecordList());
    const auto ranges = orn7::RecordRanges(firmware.RecordList());
    if (loaded && firmware.RecordList().empty() != ranges.empty())
        std::abort();
    return memory.size() == orn7::MemorySize ? 0 : -1;
}
