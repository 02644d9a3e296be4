// Test images: written with the core's encoders, accepted with the programmer's rule.
#include "test_image.h"

#include <gtest/gtest.h>

#include <fstream>

namespace testsupport {

std::vector<uint8_t> MakeImage(const TTestImage &Image) {
    std::vector<uint8_t> bytes = EncodeHeader(0x1234, Image.Version, Image.Stamp, Image.Kind);
    // The checksum is the last header byte: changing it alone leaves every other
    // deciphered byte as it was and makes the sum disagree for certain.
    if (Image.Damaged)
        bytes[ImagePreambleSize - 1] ^= 0x01;
    for (int i = 0; i < Image.Records; ++i) {
        std::vector<uint8_t> data(16);
        for (size_t j = 0; j < data.size(); ++j)
            data[j] = static_cast<uint8_t>(i * 16 + j);
        const std::vector<uint8_t> record =
            EncodeRecord(static_cast<uint16_t>(0x4000 + i), static_cast<uint16_t>(0x100 * i), data);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    return bytes;
}

bool WriteImage(const std::string &Path, const TTestImage &Image) {
    const std::vector<uint8_t> bytes = MakeImage(Image);
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

TFirmwareImage AcceptedImage(const std::vector<uint8_t> &Bytes) {
    TImageAcceptance accepted = AcceptImage("", [&Bytes] { return std::optional(Bytes); });
    EXPECT_TRUE(accepted.Image) << accepted.Problem;
    return accepted.Image.value_or(TFirmwareImage{});
}

TFirmwareImage AcceptedImage(const TTestImage &Image) {
    return AcceptedImage(MakeImage(Image));
}

} // namespace testsupport
