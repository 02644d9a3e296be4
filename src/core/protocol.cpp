// The programmer's command builders, the version reply and the reply scanner.
#include "protocol.h"

#include <algorithm>

namespace wire {

namespace {

TAwaitedReply AwaitedOf(std::span<const uint8_t> Bytes) {
    TAwaitedReply a;
    // An answer beyond 16 bytes would be cut here; Len, not the zero fill behind the bytes, tells
    // where the awaited reply ends.
    const size_t n = std::min(Bytes.size(), a.Bytes.size());
    std::copy_n(Bytes.begin(), n, a.Bytes.begin());
    a.Len = static_cast<int32_t>(n);
    return a;
}

// The frame of Plain enciphered at Key, awaiting Answer continuing the key stream; when
// Skip is set, the first Skip enciphered answer bytes are not awaited (an echo).
template <size_t P, size_t A>
TCommandFrame Build(uint16_t Key, std::array<uint8_t, P> Plain, std::array<uint8_t, A> Answer,
                    size_t Skip = 0) {
    TCommandFrame f;
    uint16_t key = 0;
    f.Length = BuildCipherFrame(f.Bytes, Key, Plain, key);
    // BuildCipherFrame has left in key the key after Plain, and the answer goes on from there. The
    // whole answer is enciphered before Skip cuts it, because the echo advances the key stream
    // too: enciphered alone, the awaited rest would come out at the wrong key.
    const auto reply = EncipherNext(Answer, key);
    f.Awaited = AwaitedOf(std::span<const uint8_t>(reply).subspan(Skip));
    f.NextKey = key;
    // Counts the skipped echo as well: an erase answer is 5 + 2 = 7 bytes although only one of
    // them is awaited.
    f.AnswerLength = CipherHeaderSize + static_cast<int>(A);
    return f;
}

} // namespace

std::array<uint8_t, PlainFrameSize> BuildVersionRequest() {
    std::array<uint8_t, PlainFrameSize> f{};
    BuildPlainFrame(f.data(), VersionRequest);
    return f;
}

std::array<uint8_t, PlainFrameSize> BuildSwitchRequest() {
    std::array<uint8_t, PlainFrameSize> f{};
    BuildPlainFrame(f.data(), SwitchRequest);
    return f;
}

TCommandFrame BuildHandshake(uint16_t Key) {
    return Build(Key, LoaderChallenge, LoaderAnswer);
}

TCommandFrame BuildErase(uint16_t Key, uint8_t Phase) {
    return Build(Key, std::array{Phase}, std::array{Phase, EraseDone}, 1);
}

TCommandFrame BuildStart(uint16_t Key) {
    return Build(Key, std::array{CmdStart}, std::array{CmdStart});
}

TCommandFrame BuildRecord(uint16_t Key, std::span<const uint8_t> Stored) {
    TCommandFrame f;
    f.Length = BuildRecordFrame(f.Bytes, Key, Stored);
    // The acknowledgement starts again at Key instead of following the stored bytes, so their
    // content and count have no part in it. NextKey is therefore Key advanced by two bytes.
    uint16_t key = Key;
    const auto ack = EncipherNext(RecordAck, key);
    f.Awaited = AwaitedOf(std::span<const uint8_t>(ack));
    f.NextKey = key;
    f.AnswerLength = RecordAnswerSize;
    return f;
}

std::array<uint8_t, RecordAnswerSize> BuildRecordAnswer(uint16_t Key) {
    TFrameBuffer frame{};
    uint16_t next = 0;
    BuildCipherFrame(frame, Key, RecordAck, next);
    std::array<uint8_t, RecordAnswerSize> answer{};
    // The buffer holds a full-size frame; the answer is its first 7 bytes, 5 of header and 2 of
    // acknowledgement.
    std::copy_n(frame.begin(), answer.size(), answer.begin());
    return answer;
}

bool RecordAckCollides(uint16_t EarlierKey, uint16_t LaterKey) {
    std::array<uint8_t, RecordAnswerSize + 1> late{};
    const auto answer = BuildRecordAnswer(EarlierKey);
    std::copy(answer.begin(), answer.end(), late.begin());
    late.back() = CipherMarker; // the first byte of the answer after it
    // An empty record will do, since the awaited bytes depend on the key alone.
    const TAwaitedReply awaited = BuildRecord(LaterKey, {}).Awaited;
    return FindBytes(awaited.Bytes.data(), awaited.Len, late.data(),
                     static_cast<int32_t>(late.size())) >= 0;
}

TCommandFrame BuildEnd(uint16_t Key) {
    return Build(Key, CmdEnd, CmdEnd);
}

TCommandFrame BuildFinish() {
    return Build(FinishKey, std::array{CmdFinish}, std::array{CmdFinish});
}

std::vector<uint8_t> BuildVersionReply(uint8_t Status, std::array<uint8_t, 3> Version,
                                       uint8_t Len) {
    const std::array<uint8_t, 5> body{VersionReplyTag, Status, Version[0], Version[1], Version[2]};
    std::vector<uint8_t> frame{PlainMarker, PlainMarker, 0x00, Len};
    // With Len 6 the five body bytes go in and the frame has 10 bytes; Len 8 adds two zeros, and
    // Len 0 or 1 adds no body at all.
    for (int i = 0; i + 1 < Len; ++i)
        frame.push_back(static_cast<size_t>(i) < body.size() ? body[static_cast<size_t>(i)] : 0);
    // The sum's place must exist first, since ByteSum covers all but the last of the bytes it is
    // given.
    frame.push_back(0);
    frame.back() = ByteSum(frame.data(), static_cast<int>(frame.size()));
    return frame;
}

namespace {

// The plain frame behind the FF FF at P.
TScanResult ScanPlain(const uint8_t *Buffer, int32_t Count, int32_t P) {
    if (Count - P < MinReplyBytes)
        return {TScanOutcome::NeedMore};
    const int32_t len = Buffer[P + version_reply::LenAt];
    // LEN counts from offset 4 on, so LEN 6 means 10 bytes with the sum at offset 9.
    const int32_t frameSize = len + 4;
    if (Count - P < frameSize)
        return {TScanOutcome::NeedMore};
    // LEN 0 is refused first: its frame would be 4 bytes long and the sum would fall on the LEN
    // byte itself.
    if (len == 0 || ByteSum(Buffer + P, frameSize) != Buffer[P + frameSize - 1])
        return {TScanOutcome::Discard};
    // A version reply is read up to its byte 8; one with LEN below 6 ends before that and
    // is consumed without a version check, so nothing beyond the frame is ever read.
    if (Buffer[P + version_reply::TagAt] == VersionReplyTag && len >= VersionReplyMinLen)
        return {TScanOutcome::Version, P, frameSize};
    return {TScanOutcome::Plain, P, frameSize};
}

// The earliest awaited reply behind the EE EE at P.
TScanResult ScanCipher(const uint8_t *Buffer, int32_t Count, int32_t P,
                       std::span<const TAwaitedReply> Awaited) {
    if (Count - P < MinReplyBytes)
        return {TScanOutcome::NeedMore};
    int32_t first = -1;
    for (const TAwaitedReply &a : Awaited) {
        // The search covers everything from the marker on, so header and echo need no parsing; m
        // counts from P.
        const int32_t m = FindBytes(a.Bytes.data(), a.Len, Buffer + P, Count - P);
        if (m >= 0 && (first < 0 || m < first))
            first = m;
    }
    if (first < 0)
        return {TScanOutcome::NeedMore};
    // Length reaches to the end of the gathered bytes, not of the awaited reply, so it may take in
    // bytes that came after it.
    return {TScanOutcome::Awaited, P + first, Count - P - first};
}

} // namespace

TScanResult ScanReceived(const uint8_t *Buffer, int32_t Count,
                         std::span<const TAwaitedReply> Awaited) {
    static constexpr std::array<uint8_t, 2> PlainHeader{PlainMarker, PlainMarker};
    static constexpr std::array<uint8_t, 2> CipherHeader{CipherMarker, CipherMarker};

    const int32_t plainAt = FindBytes(PlainHeader.data(), 2, Buffer, Count);
    const int32_t cipherAt = FindBytes(CipherHeader.data(), 2, Buffer, Count);
    // 80 bytes without a pair are still kept, 81 are dropped.
    if (plainAt < 0 && cipherAt < 0)
        return {Count > MaxHeaderlessBytes ? TScanOutcome::Discard : TScanOutcome::NeedMore};
    if (plainAt >= 0) {
        const TScanResult plain = ScanPlain(Buffer, Count, plainAt);
        // A discard also ends the scan here, even with an EE EE pair present. Past this block
        // cipherAt is always a valid position, as ScanCipher needs.
        if (plain.Outcome != TScanOutcome::NeedMore || cipherAt < 0)
            return plain;
    }
    return ScanCipher(Buffer, Count, cipherAt, Awaited);
}

} // namespace wire
