// Reads a fuzzer's input as a stream of choices: every read past the end yields zeros, so
// any input is a whole program of operations.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orn7::fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : Data(data, size) {}

    bool Empty() const { return Data.empty(); }
    std::uint8_t Byte()
    {
        if (Data.empty())
            return 0;
        const std::uint8_t b = Data.front();
        Data = Data.subspan(1);
        return b;
    }
    std::uint16_t Word()
    {
        const std::uint16_t high = Byte();
        return static_cast<std::uint16_t>(high << 8 | Byte());
    }
    // Up to n bytes, fewer at the end of the input.
    std::vector<std::uint8_t> Bytes(std::size_t n)
    {
        n = std::min(n, Data.size());
        std::vector<std::uint8_t> out(Data.begin(), Data.begin() + static_cast<std::ptrdiff_t>(n));
        Data = Data.subspan(n);
        return out;
    }

private:
    std::span<const std::uint8_t> Data;
};

}  // namespace orn7::fuzz
