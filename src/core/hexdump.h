// Bytes as upper-case hexadecimal text, as every log line shows them.
#pragma once

#include <cstdint>
#include <string>

// Hexadecimal digits of Value, most significant first, padded to an even count
// (0 -> "00", 0x100 -> "0100").
std::string ByteToHex(uint32_t Value);

// Each of the first Count bytes as two digits and a blank; Count is cut to 32768.
std::string BytesToHex(const uint8_t *Data, uint16_t Count);
