// JPEG decoding with libjpeg from memory. libjpeg reports fatal errors through
// error_exit, which must not return: it jumps back to the decoder with longjmp, so the
// decoding frame keeps no C++ object that the jump would skip.
#include "devicepicture.h"

#include "resources.h"

#include <QDebug>

#include <bit>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace {

struct TJpegError {
    jpeg_error_mgr Base; // first member: libjpeg hands back a pointer to it
    std::jmp_buf Escape;
    char Message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr Info) {
    auto *err = reinterpret_cast<TJpegError *>(Info->err);
    (*Info->err->format_message)(Info, err->Message);
    std::longjmp(err->Escape, 1);
}

// No warnings on stderr: a picture that decodes with warnings is still shown.
void JpegOutputMessage(j_common_ptr) {}

struct TJpegDecoder {
    jpeg_decompress_struct Info;
    TJpegError Error;
};

// QImage::Format_RGB32 as libjpeg-turbo names its bytes in memory.
constexpr J_COLOR_SPACE Rgb32Layout =
    std::endian::native == std::endian::little ? JCS_EXT_BGRX : JCS_EXT_XRGB;

// Everything that may jump lives here; Out belongs to the caller.
bool DecodeWith(TJpegDecoder &D, const uint8_t *Data, unsigned long Size, QImage *Out) {
    D.Info.err = jpeg_std_error(&D.Error.Base);
    D.Error.Base.error_exit = JpegErrorExit;
    D.Error.Base.output_message = JpegOutputMessage;
    D.Error.Message[0] = '\0';
    if (setjmp(D.Error.Escape) != 0) {
        jpeg_destroy_decompress(&D.Info);
        *Out = QImage();
        return false;
    }
    jpeg_create_decompress(&D.Info);
    jpeg_mem_src(&D.Info, Data, Size);
    jpeg_read_header(&D.Info, TRUE);
    // Straight into the windows' pixel format (one 32-bit word per pixel, 0xffRRGGBB):
    // no conversion of the whole picture afterwards.
    D.Info.out_color_space = Rgb32Layout;
    jpeg_start_decompress(&D.Info);
    *Out = QImage(static_cast<int>(D.Info.output_width), static_cast<int>(D.Info.output_height),
                  QImage::Format_RGB32);
    if (Out->isNull()) {
        jpeg_destroy_decompress(&D.Info);
        std::snprintf(D.Error.Message, sizeof D.Error.Message, "no memory for the picture");
        return false;
    }
    while (D.Info.output_scanline < D.Info.output_height) {
        JSAMPROW row = Out->scanLine(static_cast<int>(D.Info.output_scanline));
        jpeg_read_scanlines(&D.Info, &row, 1);
    }
    jpeg_finish_decompress(&D.Info);
    jpeg_destroy_decompress(&D.Info);
    return true;
}

} // namespace

QImage DecodeJpeg(std::span<const uint8_t> Data, std::string *Error) {
    QImage image;
    if (Data.empty()) {
        if (Error)
            *Error = "empty data";
        return image;
    }
    TJpegDecoder decoder{};
    if (!DecodeWith(decoder, Data.data(), static_cast<unsigned long>(Data.size()), &image)) {
        if (Error)
            *Error = decoder.Error.Message;
        return QImage();
    }
    return image;
}

QImage DevicePicture() {
    const auto data = platform::ReadResource("device.jpg");
    if (!data) {
        qWarning("The device picture is missing from the program's resources");
        return QImage();
    }
    std::string why;
    QImage picture = DecodeJpeg(*data, &why);
    if (picture.isNull())
        qWarning("The device picture cannot be decoded: %s", why.c_str());
    return picture;
}
