// JPEG decoding with libjpeg from memory. libjpeg reports fatal errors through
// error_exit, which must not return: it jumps back to the decoder with longjmp, so the
// decoding frame keeps no C++ object that the jump would skip.
#include "jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <new>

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

// Room for the picture's pixels; false when there is none.
bool Allocate(TPixels &Pixels) noexcept {
    try {
        Pixels.Bgrx.resize(size_t(Pixels.Width) * Pixels.Height * 4);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

struct TJpegDecoder {
    jpeg_decompress_struct Info;
    TJpegError Error;
};

// The rows go straight into Out's pixels, which the caller's frame owns: this frame holds
// only a pointer to them.
bool DecodeWith(TJpegDecoder &D, const uint8_t *Data, unsigned long Size, TPixels *Out) {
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
    Out->Width = static_cast<int>(D.Info.output_width);
    Out->Height = static_cast<int>(D.Info.output_height);
    if (!Allocate(*Out)) {
        jpeg_destroy_decompress(&D.Info);
        std::snprintf(D.Error.Message, sizeof D.Error.Message, "no memory for the picture");
        return false;
    }
    const size_t rowBytes = size_t(Out->Width) * 4;
    while (D.Info.output_scanline < D.Info.output_height) {
        JSAMPROW row = Out->Bgrx.data() + rowBytes * D.Info.output_scanline;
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
    TPixels pixels;
    if (DecodeWith(decoder, Data.data(), static_cast<unsigned long>(Data.size()), &pixels))
        return pixels;
    if (Error)
        *Error = decoder.Error.Message;
    return std::nullopt;
}

} // namespace platform
