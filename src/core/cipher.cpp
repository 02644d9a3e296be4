// The running-key byte cipher.
#include "cipher.h"

#include <cstring>

// The enciphered byte goes into the key before the rotation, so each later key depends on the
// bytes before it. K 0x1234 with E 0x10 gives 0x1244, rotated 0x2488, inverted 0xDB77, and the
// final byte swap returns 0x77DB.
uint16_t KeyStep(uint16_t K, uint8_t E) {
    uint32_t k = (K + E) & 0xFFFFu;
    k = ((k << 1) | (k >> 15)) & 0xFFFFu; // rotate left: bit 15 becomes bit 0
    k = ~k & 0xFFFFu;
    return static_cast<uint16_t>(((k & 0xFFu) << 8) | (k >> 8));
}

uint16_t EncipherInPlace(std::span<uint8_t> Data, uint16_t Key) {
    for (uint8_t &b : Data) {
        b = static_cast<uint8_t>(b + CipherAddend - (Key >> 8));
        Key = KeyStep(Key, b);
    }
    return Key;
}

uint16_t DecipherInPlace(std::span<uint8_t> Data, uint16_t Key) {
    for (uint8_t &b : Data) {
        // Kept because b is overwritten with the plain byte on the next line, while KeyStep needs
        // the enciphered one.
        const uint8_t e = b;
        b = static_cast<uint8_t>(e - CipherAddend + (Key >> 8));
        Key = KeyStep(Key, e);
    }
    return Key;
}

uint16_t Scramble(const TFrameBuffer &Buffer, int32_t Start, int32_t Last, uint16_t Key,
                  TFrameBuffer &Out, int32_t &Count) {
    if (Last < 0) {
        Count = 0;
        return Key;
    }
    if (Last >= FrameBufferSize)
        Last = FrameBufferSize - 1;   // callers keep within the buffer; never write past it
    const TFrameBuffer copy = Buffer; // Out may be Buffer itself
    std::memcpy(Out.data(), copy.data(), static_cast<size_t>(Last) + 1);
    Count = Last + 1;
    if (Start < 0)
        Start = 0;
    // Nothing to encipher: the copied bytes stay plain and the caller gets its key back unchanged.
    if (Start > Last)
        return Key;
    return EncipherInPlace(std::span<uint8_t>(Out.data() + Start, Out.data() + Last + 1), Key);
}

Bytes Unscramble(std::span<const uint8_t> Data, uint16_t Key) {
    Bytes plain(Data.begin(), Data.end());
    DecipherInPlace(plain, Key);
    return plain;
}
