// Frame builders and byte search of the TAV-100 protocol.
#include "frames.h"

#include <algorithm>

namespace wire {

// n counts the checksum byte too, which is left out: n - 1 bytes are summed, and an n of 1 or less
// gives 0.
uint8_t ByteSum(const uint8_t *Data, int n) {
    return n > 1 ? Sum8({Data, static_cast<size_t>(n) - 1}) : 0;
}

int BuildPlainFrame(uint8_t *Out, std::array<uint8_t, 2> Request) {
    Out[0] = PlainMarker;
    Out[1] = PlainMarker;
    Out[2] = Request[0];
    Out[3] = Request[1];
    Out[4] = ByteSum(Out, PlainFrameSize);
    return PlainFrameSize;
}

static void PutCipherHeader(TFrameBuffer &Buffer, uint16_t Key) {
    Buffer[0] = CipherMarker;
    Buffer[1] = CipherMarker;
    Buffer[2] = 0x00;
    StoreBE16(&Buffer[3], Key); // keys travel high byte first
}

int BuildCipherFrame(TFrameBuffer &Buffer, uint16_t Key, std::span<const uint8_t> Plain,
                     uint16_t &NextKey) {
    PutCipherHeader(Buffer, Key);
    const size_t n = std::min(Plain.size(), Buffer.size() - CipherHeaderSize);
    std::copy_n(Plain.begin(), n, Buffer.begin() + CipherHeaderSize);
    const int32_t last = CipherHeaderSize + static_cast<int32_t>(n) - 1;
    int32_t count = 0;
    // Only the part behind the header is enciphered; marker and key stay readable. Buffer serves
    // as source and target, which Scramble allows. An empty Plain gives just the header and
    // returns Key as NextKey.
    NextKey = Scramble(Buffer, CipherHeaderSize, last, Key, Buffer, count);
    return count;
}

// Stored is copied as it is, without enciphering, so Key has to be the one its bytes were
// enciphered under.
int BuildRecordFrame(TFrameBuffer &Buffer, uint16_t Key, std::span<const uint8_t> Stored) {
    PutCipherHeader(Buffer, Key);
    const size_t n = std::min(Stored.size(), Buffer.size() - CipherHeaderSize);
    std::copy_n(Stored.begin(), n, Buffer.begin() + CipherHeaderSize);
    return CipherHeaderSize + static_cast<int>(n);
}

int32_t FindBytes(const uint8_t *Pattern, int32_t L, const uint8_t *Buffer, int32_t N) {
    // An empty pattern counts as not found, which also keeps Pattern[0] from being read.
    if (L < 0 || N < 0 || L > N || L == 0)
        return -1;
    int32_t i = 0, s = 0;
    for (int32_t j = 0; j < N; ++j) {
        if (Buffer[j] != Pattern[i])
            i = 0;
        if (Buffer[j] == Pattern[i]) {
            if (i == 0)
                s = j;
            if (++i == L)
                return s;
        }
    }
    return -1;
}

} // namespace wire
