// A JPEG held in memory decoded into plain pixels (the device picture of the windows).
// Backends: jpeg_libjpeg.cpp (libjpeg), jpeg_wic.cpp (the Windows Imaging Component: its
// JPEG decoder is part of every Windows, so the program ships no decoder of its own).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Rows from the top, four bytes per pixel: blue, green, red and one unused byte (FF from
// libjpeg).
struct TPixels {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Bgrx;
};

// The picture, or none with the decoder's reason in Error when given.
std::optional<TPixels> DecodeJpeg(std::span<const uint8_t> Data, std::string *Error = nullptr);

} // namespace platform
