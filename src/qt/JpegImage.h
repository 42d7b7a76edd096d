// The board picture as a QImage, decoded by the shared libjpeg wrapper. The window's picture goes through here
// rather than through Qt's image plugins, which a minimal Qt installation may lack.
#pragma once

#include <QImage>

#include <cstdint>
#include <span>
#include <string>

namespace orn7 {

// The decoded picture (RGB, 8 bits a channel), or a null image with the reason in error.
// Corrupt or truncated data is an error, never a partly grey picture.
QImage DecodeJpeg(std::span<const std::uint8_t> data, std::string& error);

}  // namespace orn7
