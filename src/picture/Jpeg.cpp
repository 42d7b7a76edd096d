#include "picture/Jpeg.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared before it
#include <limits>

#include <jpeglib.h>

namespace orn7 {
namespace {

// Larger pictures are refused rather than allocated: the board picture is 300 x 203.
constexpr std::size_t MaxPixels = 64u * 1024 * 1024;

// libjpeg reports a fatal error by calling error_exit, which must not return. It jumps
// back into Decode; nothing with a destructor lives in Decode's frame, so the jump skips
// no clean-up.
struct ErrorManager {
    jpeg_error_mgr Base;
    std::jmp_buf Return;
    char Message[JMSG_LENGTH_MAX];
};

[[noreturn]] void ErrorExit(j_common_ptr info)
{
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    info->err->format_message(info, manager->Message);
    std::longjmp(manager->Return, 1);
}

// Warnings (level -1) mean corrupt data: libjpeg would go on and paint the rest grey.
// Trace messages (level 0 and up) are of no interest.
void EmitMessage(j_common_ptr info, int level)
{
    if (level < 0)
        ErrorExit(info);
}

// Only trivially destructible locals: see ErrorManager. The picture's storage is sized
// before the first scanline is read, so the jump never leaves a vector half-built.
bool Decode(const std::uint8_t* data, unsigned long size, RgbPicture* picture, ErrorManager* errors)
{
    jpeg_decompress_struct info;
    info.err = jpeg_std_error(&errors->Base);
    errors->Base.error_exit = ErrorExit;
    errors->Base.emit_message = EmitMessage;
    if (setjmp(errors->Return) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const std::size_t pixels = std::size_t{info.output_width} * info.output_height;
    if (pixels == 0 || pixels > MaxPixels || info.output_components != 3) {
        std::snprintf(errors->Message, sizeof errors->Message, "picture of %ux%u pixels cannot be shown",
                      info.output_width, info.output_height);
        jpeg_destroy_decompress(&info);
        return false;
    }
    picture->Width = static_cast<int>(info.output_width);
    picture->Height = static_cast<int>(info.output_height);
    picture->Pixels.resize(pixels * 3);
    const std::size_t stride = std::size_t{info.output_width} * 3;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = picture->Pixels.data() + info.output_scanline * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

Failure<> DecodeJpeg(std::span<const std::uint8_t> data, RgbPicture& picture)
{
    picture = {};
    if (data.empty() || data.size() > std::numeric_limits<unsigned long>::max())
        return std::string(data.empty() ? "no JPEG data" : "JPEG data too large");
    ErrorManager errors{};
    if (!Decode(data.data(), static_cast<unsigned long>(data.size()), &picture, &errors)) {
        picture = {};
        return std::string(errors.Message);
    }
    return std::nullopt;
}

}  // namespace orn7
