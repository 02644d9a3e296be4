// The picture of the device's circuit board in the main window: a JPEG stored as the
// resource "device.jpg", decoded behind the platform's JPEG seam (libjpeg on Linux).
#pragma once

#include <QImage>

#include <cstdint>
#include <span>
#include <string>

// Decodes a JPEG held in memory into an RGB image; a null image when the data is not a
// JPEG libjpeg can read, with libjpeg's reason in Error when given.
QImage DecodeJpeg(std::span<const uint8_t> Data, std::string *Error = nullptr);

// The device picture from the program's resources (null image, with a warning on the
// debug output, when it cannot be read).
QImage DevicePicture();
