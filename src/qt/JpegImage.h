// The board picture as a QImage, decoded by the shared libjpeg wrapper. The window's picture goes through here
// rather than through Qt's image plugins, which a minimal Qt installation may lack.
#pragma once

#include "base/Failure.h"

#include <QImage>

#include <cstdint>
#include <span>
#include <string>

namespace orn7 {

// The decoded picture (RGB, 8 bits a channel) into image; on a failure image is null.
// Corrupt or truncated data is a failure, never a partly grey picture.
[[nodiscard]] Failure<> DecodeJpeg(std::span<const std::uint8_t> data, QImage& image);

}  // namespace orn7
