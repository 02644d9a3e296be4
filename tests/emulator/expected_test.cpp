// The memory an image programs (the emulator's --expect and the tests' check after a run):
// each record's data at its address over an erased memory; a refused image gives none.
#include "expected.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

TEST(ProgrammedMemory, PutsEachRecordAtItsAddressOverErasedMemory) {
    Bytes image = EncodeHeader(0x1234, "210 PL", "1700000000", "00");
    const Bytes low{0x11, 0x22, 0x33};
    Bytes full(256);
    for (size_t i = 0; i < full.size(); ++i)
        full[i] = static_cast<uint8_t>(i);
    for (const Bytes &record :
         {EncodeRecord(0x0101, 0x0010, low), EncodeRecord(0xBEEF, 0xFF80, full)})
        image.insert(image.end(), record.begin(), record.end());
    const std::string file = testing::TempDir() + "expected-image.bin";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(image.data()),
               static_cast<std::streamsize>(image.size()));

    std::string error;
    const std::optional<tavemu::TMemory> memory = tavemu::ProgrammedMemory(file, error);
    ASSERT_TRUE(memory) << error;
    tavemu::TMemory expected;
    expected.fill(tavemu::ErasedByte);
    expected[0x0010] = 0x11;
    expected[0x0011] = 0x22;
    expected[0x0012] = 0x33;
    // A record of 256 bytes from FF80 wraps round to 0000, as the device's address does.
    for (size_t i = 0; i < full.size(); ++i)
        expected[static_cast<uint16_t>(0xFF80 + i)] = full[i];
    EXPECT_EQ(tavemu::FirstDifference(*memory, expected), -1);
    expected[0x0011] = 0x00;
    EXPECT_EQ(tavemu::FirstDifference(*memory, expected), 0x0011);

    image[10] ^= 0x01; // the header's checksum no longer matches
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(image.data()),
               static_cast<std::streamsize>(image.size()));
    EXPECT_FALSE(tavemu::ProgrammedMemory(file, error));
    EXPECT_NE(error.find(file), std::string::npos) << error;
    EXPECT_FALSE(tavemu::ProgrammedMemory(testing::TempDir() + "no-such-image", error));
    std::remove(file.c_str());
}

} // namespace
