// Firmware images for tests, written as the image builder writes them: a header with the
// given texts and Records records of 16 data bytes each (record i holds i*16 .. i*16+15
// at 0x100 * i, under the key 0x4000 + i).
#pragma once

#include "accepted_image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct TTestImage {
    std::string Version = "123 ab";
    std::string Stamp = "1700000000";
    std::string Kind = "00";
    int Records = 3;      // each of 16 data bytes
    bool Damaged = false; // one header byte changed: the checksum no longer matches
};
std::vector<uint8_t> MakeImage(const TTestImage &Image);
// Writes the image to Path; false when the file cannot be written.
bool WriteImage(const std::string &Path, const TTestImage &Image);
// The image as the programmer takes it, accepted through the programmer's own rule
// (fails the calling test when it is refused).
TFirmwareImage AcceptedImage(const std::vector<uint8_t> &Bytes);
TFirmwareImage AcceptedImage(const TTestImage &Image);

} // namespace testsupport
