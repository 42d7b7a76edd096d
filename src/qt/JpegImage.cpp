#include "qt/JpegImage.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared before it

#include <jpeglib.h>

namespace orn7 {
namespace {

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

// Only trivially destructible locals: see ErrorManager.
bool Decode(const std::uint8_t* data, unsigned long size, QImage* image, ErrorManager* errors)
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
    *image = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height), QImage::Format_RGB888);
    if (image->isNull()) {
        std::snprintf(errors->Message, sizeof errors->Message, "picture of %ux%u pixels too large",
                      info.output_width, info.output_height);
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image->scanLine(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

QImage DecodeJpeg(std::span<const std::uint8_t> data, std::string& error)
{
    if (data.empty()) {
        error = "no JPEG data";
        return {};
    }
    QImage image;
    ErrorManager errors{};
    if (!Decode(data.data(), static_cast<unsigned long>(data.size()), &image, &errors)) {
        error = errors.Message;
        return {};
    }
    error.clear();
    return image;
}

}  // namespace orn7
