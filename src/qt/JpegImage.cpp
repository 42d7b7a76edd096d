/*
 * Decodes through the libjpeg wrapper into a plain RGB buffer, then copies that row by row into a
 * QImage.
 */
#include "qt/JpegImage.h"

#include "picture/Jpeg.h"

#include <cstring>

namespace orn7 {

Failure<> DecodeJpeg(std::span<const std::uint8_t> data, QImage& image)
{
    image = {};
    RgbPicture picture;
    if (auto failed = DecodeJpeg(data, picture))
        return failed;
    image = QImage(picture.Width, picture.Height, QImage::Format_RGB888);
    if (image.isNull())
        return std::string("picture too large");
    // Source rows are packed but QImage pads its rows to four bytes: at 301 pixels a row has 903
    // bytes here and 904 there, so one single copy would skew the picture.
    const std::size_t stride = static_cast<std::size_t>(picture.Width) * 3;
    for (int row = 0; row < picture.Height; ++row)
        std::memcpy(image.scanLine(row), picture.Pixels.data() + row * stride, stride);
    return std::nullopt;
}

}  // namespace orn7
