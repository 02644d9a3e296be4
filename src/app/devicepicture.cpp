// The device picture as a Qt image, decoded behind the platform's JPEG seam (jpeg.h).
#include "devicepicture.h"

#include "jpeg.h"
#include "resources.h"

#include <QDebug>

#include <bit>
#include <cstring>

QImage DecodeJpeg(std::span<const uint8_t> Data, std::string *Error) {
    const std::optional<platform::TPixels> pixels = platform::DecodeJpeg(Data, Error);
    if (!pixels)
        return QImage();
    QImage image(pixels->Width, pixels->Height, QImage::Format_RGB32);
    if (image.isNull()) {
        if (Error)
            *Error = "no memory for the picture";
        return QImage();
    }
    // Format_RGB32 is 0xFFRRGGBB in native order: on a little-endian machine blue, green,
    // red, FF, the decoder's own order.
    static_assert(std::endian::native == std::endian::little);
    const size_t rowBytes = size_t(pixels->Width) * 4;
    for (int y = 0; y < pixels->Height; ++y)
        std::memcpy(image.scanLine(y), pixels->Bgrx.data() + rowBytes * y, rowBytes);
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
