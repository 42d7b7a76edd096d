#include "qt/JpegImage.h"

#include "picture/Jpeg.h"

#include <cstring>

namespace orn7 {

QImage DecodeJpeg(std::span<const std::uint8_t> data, std::string& error)
{
    RgbPicture picture;
    if (!DecodeJpeg(data, picture, error))
        return {};
    QImage image(picture.Width, picture.Height, QImage::Format_RGB888);
    if (image.isNull()) {
        error = "picture too large";
        return {};
    }
    const std::size_t stride = static_cast<std::size_t>(picture.Width) * 3;
    for (int row = 0; row < picture.Height; ++row)
        std::memcpy(image.scanLine(row), picture.Pixels.data() + row * stride, stride);
    return image;
}

}  // namespace orn7
