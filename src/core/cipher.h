// The running-key byte cipher that the firmware image and the wire share, the 8-bit byte
// sum, and 16-bit values loaded from and stored to bytes in either order. Plain C++.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

using Bytes = std::vector<uint8_t>;

// ---- Byte cipher ----------------------------------------------------------------

// Added to every plain byte; the images and the device use the same value.
constexpr uint8_t CipherAddend = 0x5C;

// Frames are built in a buffer of this size (indices 0 to 1024).
constexpr int FrameBufferSize = 1025;
using TFrameBuffer = std::array<uint8_t, FrameBufferSize>;

// The key after one byte; E is always the enciphered byte, in both directions.
uint16_t KeyStep(uint16_t K, uint8_t E);

// Enciphers the bytes in place under the running key; returns the key reached.
uint16_t EncipherInPlace(std::span<uint8_t> Data, uint16_t Key);
// Deciphers the bytes in place; returns the key reached.
uint16_t DecipherInPlace(std::span<uint8_t> Data, uint16_t Key);

// Copies Buffer[0..Last] to Out, enciphering Buffer[Start..Last] from Key. Count gets the
// number of bytes written (Last + 1, or 0 when Last is negative); the result is the key
// after the last enciphered byte. Out may be Buffer itself. Last must not exceed 1024.
uint16_t Scramble(const TFrameBuffer &Buffer, int32_t Start, int32_t Last, uint16_t Key,
                  TFrameBuffer &Out, int32_t &Count);

// Deciphers a byte string of any length from Key.
Bytes Unscramble(std::span<const uint8_t> Data, uint16_t Key);

// ---- Byte sum and byte order ------------------------------------------------------

// The low 8 bits of the sum of the bytes: the checksum of frames, image headers and records.
constexpr uint8_t Sum8(std::span<const uint8_t> Data) {
    uint8_t sum = 0;
    for (uint8_t b : Data)
        sum = static_cast<uint8_t>(sum + b);
    return sum;
}

// Two bytes, low byte first (the image's keys).
constexpr uint16_t LoadLE16(const uint8_t *At) {
    return static_cast<uint16_t>(At[0] | At[1] << 8);
}
constexpr void StoreLE16(uint8_t *At, uint16_t Value) {
    At[0] = static_cast<uint8_t>(Value & 0xFF);
    At[1] = static_cast<uint8_t>(Value >> 8);
}

// Two bytes, high byte first (keys on the wire, record addresses).
constexpr uint16_t LoadBE16(const uint8_t *At) {
    return static_cast<uint16_t>(At[0] << 8 | At[1]);
}
constexpr void StoreBE16(uint8_t *At, uint16_t Value) {
    At[0] = static_cast<uint8_t>(Value >> 8);
    At[1] = static_cast<uint8_t>(Value & 0xFF);
}
