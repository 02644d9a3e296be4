// The device picture as a Qt image, decoded behind the platform's JPEG seam (jpeg.h).
#include "devicepicture.h"

#include "jpeg.h"
#include "resources.h"

#include <QDebug>

#include <bit>

QImage DecodeJpeg(std::span<const uint8_t> Data, std::string *Error) {
    std::optional<platform::TPixels> pixels = platform::DecodeJpeg(Data, Error);
    if (!pixels)
        return QImage();
    // Format_RGB32 is 0xFFRRGGBB in native order: on a little-endian machine blue, green,
    // red, FF, the decoder's own order. The image keeps the decoder's pixels, uncopied.
    static_assert(std::endian::native == std::endian::little);
    auto *kept = new platform::TPixels(std::move(*pixels));
    return QImage(
        kept->Bgrx.data(), kept->Width, kept->Height, kept->Width * 4, QImage::Format_RGB32,
        [](void *Pixels) { delete static_cast<platform::TPixels *>(Pixels); }, kept);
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
