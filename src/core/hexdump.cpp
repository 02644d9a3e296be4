// Hex dump of the log lines.
#include "hexdump.h"

#include <new>

std::string ByteToHex(uint32_t Value) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), Digits[Value & 0xF]);
        Value >>= 4;
    } while (Value != 0);
    if (text.size() % 2 != 0)
        text.insert(text.begin(), '0');
    return text;
}

std::string BytesToHex(const uint8_t *Data, uint16_t Count) {
    constexpr uint16_t MaxBytes = 32768; // keeps one line below 100000 characters
    const uint16_t n = Count > MaxBytes ? MaxBytes : Count;
    std::string text;
    try {
        text.reserve(static_cast<size_t>(n) * 3);
        for (uint16_t i = 0; i < n; ++i) {
            text += ByteToHex(Data[i]);
            text += ' ';
        }
    } catch (const std::bad_alloc &) {
        // the text built so far stands
    }
    return text;
}
