// JPEG decoding with libjpeg from memory. libjpeg reports fatal errors through
// error_exit, which must not return: it jumps back to the decoder with longjmp, so the
// decoding frame keeps no C++ object that the jump would skip.
#include "jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace platform {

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
    // Buffers of the caller's, filled here: allocated with malloc, never by a C++ object
    // in the frame that may jump.
    uint8_t *Pixels = nullptr; // Width * Height * 4 bytes
    int Width = 0, Height = 0;
};

bool DecodeWith(TJpegDecoder &D, const uint8_t *Data, unsigned long Size) {
    D.Info.err = jpeg_std_error(&D.Error.Base);
    D.Error.Base.error_exit = JpegErrorExit;
    D.Error.Base.output_message = JpegOutputMessage;
    D.Error.Message[0] = '\0';
    if (setjmp(D.Error.Escape) != 0) {
        jpeg_destroy_decompress(&D.Info);
        return false;
    }
    jpeg_create_decompress(&D.Info);
    jpeg_mem_src(&D.Info, Data, Size);
    jpeg_read_header(&D.Info, TRUE);
    // libjpeg-turbo writes blue, green, red and FF itself: no pass over the picture after.
    D.Info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&D.Info);
    D.Width = static_cast<int>(D.Info.output_width);
    D.Height = static_cast<int>(D.Info.output_height);
    D.Pixels = static_cast<uint8_t *>(std::malloc(size_t(D.Width) * D.Height * 4 + 1));
    if (D.Pixels == nullptr) {
        jpeg_destroy_decompress(&D.Info);
        std::snprintf(D.Error.Message, sizeof D.Error.Message, "no memory for the picture");
        return false;
    }
    while (D.Info.output_scanline < D.Info.output_height) {
        JSAMPROW row = D.Pixels + size_t(D.Info.output_scanline) * D.Width * 4;
        jpeg_read_scanlines(&D.Info, &row, 1);
    }
    jpeg_finish_decompress(&D.Info);
    jpeg_destroy_decompress(&D.Info);
    return true;
}

} // namespace

std::optional<TPixels> DecodeJpeg(std::span<const uint8_t> Data, std::string *Error) {
    if (Data.empty()) {
        if (Error)
            *Error = "empty data";
        return std::nullopt;
    }
    TJpegDecoder decoder{};
    std::optional<TPixels> pixels;
    if (DecodeWith(decoder, Data.data(), static_cast<unsigned long>(Data.size()))) {
        pixels.emplace();
        pixels->Width = decoder.Width;
        pixels->Height = decoder.Height;
        pixels->Bgrx.assign(decoder.Pixels,
                            decoder.Pixels + size_t(decoder.Width) * decoder.Height * 4);
    } else if (Error) {
        *Error = decoder.Error.Message;
    }
    std::free(decoder.Pixels);
    return pixels;
}

} // namespace platform
