// SHA-256 (FIPS 180-4) of a byte string, as lowercase hex: the report names the image a
// unit was programmed with by its digest. Plain C++, no library.
#pragma once

#include <cstdint>
#include <span>
#include <string>

std::string Sha256Hex(std::span<const uint8_t> Data);
