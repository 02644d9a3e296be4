// The wire form of the TAV-100 protocol: markers, command bytes, awaited replies and the
// frame builders. Used by the programmer's data module and by the device emulator, so
// both sides build frames with the same code.
#pragma once

#include "cipher.h"
#include "firmware.h"

#include <array>
#include <cstdint>
#include <span>

namespace wire {

// Plain frames: FF FF, two request bytes, byte sum. Device replies carry LEN at offset 3.
constexpr uint8_t PlainMarker = 0xFF;
constexpr int PlainFrameSize = 5;
constexpr std::array<uint8_t, 2> VersionRequest{0x00, 0x80};
constexpr std::array<uint8_t, 2> SwitchRequest{0x02, 0x0E};
constexpr uint8_t VersionReplyTag = 0x80; // offset 4 of the device's version reply
constexpr int VersionReplyMinLen = 6;     // LEN that covers bytes 5 to 8

// Enciphered frames: EE EE 00, key high, key low, payload enciphered from the key.
constexpr uint8_t CipherMarker = 0xEE;
constexpr int CipherHeaderSize = 5;

// Loader commands (first payload byte, plain) and their awaited answers.
constexpr std::array<uint8_t, 3> LoaderChallenge{0x54, 0x41, 0x56}; // "TAV"
// The loader's answer: the challenge in reverse order, continuing the challenge's key stream.
constexpr std::array<uint8_t, 3> LoaderAnswer{LoaderChallenge[2], LoaderChallenge[1],
                                              LoaderChallenge[0]};
constexpr uint8_t CmdErase1 = 0x01;
constexpr uint8_t CmdErase2 = 0x02;
constexpr uint8_t EraseDone = 0x03; // follows the echoed phase number
constexpr uint8_t CmdStart = 0x12;
constexpr uint8_t CmdFinish = 0x10;
constexpr std::array<uint8_t, 2> CmdEnd{0x45, 0x4E};    // "EN"
constexpr std::array<uint8_t, 2> RecordAck{0x4F, 0x01}; // "O", 01, enciphered at the record key
constexpr uint16_t FinishKey = 0xA55A;

// Largest frame the programmer sends: a record of RecordMaxLength (261) stored bytes, sent
// as the image holds them, behind the 5-byte header.
constexpr int MaxFrameSize = CipherHeaderSize + RecordMaxLength;
static_assert(MaxFrameSize == 266);

// Bits one byte takes on the 8N1 line: start bit, 8 data bits, stop bit. Line times and
// rates are worked out from it.
constexpr int LineBitsPerByte = 10;

// The checksum a frame of n bytes must end with: Sum8 of its first n - 1 bytes.
uint8_t ByteSum(const uint8_t *Data, int n);

// FF FF a b sum into Out (5 bytes); returns 5.
int BuildPlainFrame(uint8_t *Out, std::array<uint8_t, 2> Request);

// EE EE 00 Kh Kl and Plain enciphered from Key into Buffer; NextKey gets the key after
// the payload. Returns the frame's length.
int BuildCipherFrame(TFrameBuffer &Buffer, uint16_t Key, std::span<const uint8_t> Plain,
                     uint16_t &NextKey);

// EE EE 00 Kh Kl and a record's stored bytes, sent as they are (already enciphered at Key).
int BuildRecordFrame(TFrameBuffer &Buffer, uint16_t Key, std::span<const uint8_t> Stored);

// The bytes Plain enciphered continuing the key stream from Key (Key is advanced).
template <size_t N>
std::array<uint8_t, N> EncipherNext(std::array<uint8_t, N> Plain, uint16_t &Key) {
    Key = EncipherInPlace(Plain, Key);
    return Plain;
}

// Position of the first L-byte Pattern in the first N bytes of Buffer, or -1. After a
// mismatch the candidate restarts at the current byte only (no backtracking), so A A B
// is not found in A A A B; an empty pattern is never found.
int32_t FindBytes(const uint8_t *Pattern, int32_t L, const uint8_t *Buffer, int32_t N);

} // namespace wire
