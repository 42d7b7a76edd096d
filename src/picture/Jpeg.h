// Decoding of JPEG data with libjpeg, for every front end's picture.
#pragma once

#include "base/Failure.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orn7 {

// Rows from the top, three bytes a pixel (red, green, blue), no padding between rows.
struct RgbPicture {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Pixels;
};

// Fails for data that is not a whole, sound JPEG picture: corrupt or truncated data is a
// failure, never a partly grey picture.
[[nodiscard]] Failure<> DecodeJpeg(std::span<const std::uint8_t> data, RgbPicture& picture);

}  // namespace orn7
