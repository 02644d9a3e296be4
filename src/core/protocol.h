// The programmer's side of the TAV-100 protocol in plain C++: one builder per command
// (frame, awaited reply, key after it), the version reply's layout, and the scanner that
// recognises replies in the received bytes.
#pragma once

#include "frames.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace wire {

// ---- Commands ---------------------------------------------------------------------------

// The most bytes one awaited reply holds.
constexpr int MaxAwaitedLen = 16;

// The reply the device is to send to one command, enciphered exactly as it comes over the
// line, and its count (0: nothing awaited).
struct TAwaitedReply {
    std::array<uint8_t, MaxAwaitedLen> Bytes{};
    int32_t Len = 0;
};

// One enciphered command: its frame, the reply it awaits, and the key the key stream has
// reached after that reply.
struct TCommandFrame {
    TFrameBuffer Bytes{};
    int Length = 0;
    TAwaitedReply Awaited;
    uint16_t NextKey = 0;
    // The device's whole answer: EE EE 00, the key and the answer's bytes (the awaited
    // ones and an echo before them).
    int AnswerLength = 0;

    std::span<const uint8_t> Frame() const { return {Bytes.data(), static_cast<size_t>(Length)}; }
};

// The whole version reply: FF FF 00 LEN 80 b5 v1 v2 v3 sum.
constexpr int VersionReplySize = 4 + VersionReplyMinLen;

// The plain request frames that go before a handshake: FF FF 00 80 sum (identify) and
// FF FF 02 0E sum (switch to the loader).
std::array<uint8_t, PlainFrameSize> BuildVersionRequest();
std::array<uint8_t, PlainFrameSize> BuildSwitchRequest();

// The loader's handshake "TAV" at Key; awaits "VAT" continuing the key stream.
TCommandFrame BuildHandshake(uint16_t Key);
// Erase phase 1 or 2 at Key. The loader echoes the phase and then reports 03; only the
// enciphered 03, which follows the echo in the key stream, is awaited.
TCommandFrame BuildErase(uint16_t Key, uint8_t Phase);
// Start of programming at Key; awaits the command byte continuing the key stream.
TCommandFrame BuildStart(uint16_t Key);
// A record, sent as stored (already enciphered at its own key). The acknowledgement "O" 01
// is enciphered at the record's own key, so every repeat awaits the same two bytes.
TCommandFrame BuildRecord(uint16_t Key, std::span<const uint8_t> Stored);
// The same for an image's record (Key, and Length stored bytes in Data).
template <class StoredRecord> TCommandFrame BuildRecord(const StoredRecord &Record) {
    const std::span<const uint8_t> stored(Record.Data);
    return BuildRecord(Record.Key, stored.first(std::min<size_t>(Record.Length, stored.size())));
}

// ---- Record acknowledgements ------------------------------------------------------------

// The device's whole answer to a record sent under Key: EE EE 00, Kh, Kl and the
// acknowledgement (BuildRecord's awaited bytes), 4F 01 enciphered at Key.
constexpr int RecordAnswerSize = CipherHeaderSize + static_cast<int>(RecordAck.size());
std::array<uint8_t, RecordAnswerSize> BuildRecordAnswer(uint16_t Key);

// Whether a late answer to the record sent under EarlierKey can pass for the
// acknowledgement of the record sent next, under LaterKey. The scanner looks for the
// awaited bytes anywhere from the answer's EE EE on, so they collide when the later
// record's two awaited bytes occur in the earlier record's answer (header included) or
// across its end into the EE that begins whatever answer follows it. The acknowledgement
// depends on the key alone, and of the 65536 keys all but 256 share theirs with one other
// key (the key whose low byte differs by 80), so equal acknowledgements are the common case.
bool RecordAckCollides(uint16_t EarlierKey, uint16_t LaterKey);

// Two record keys with one acknowledgement, 99 90, found by a search over all keys: a
// record under the one and the next under the other collide in both orders.
constexpr std::array<uint16_t, 2> RecordAckTwinKeys{0x1200, 0x1280};

// End of records "EN" at Key; awaits "EN" continuing the key stream.
TCommandFrame BuildEnd(uint16_t Key);
// The final command, always at FinishKey; awaits its byte continuing the key stream.
TCommandFrame BuildFinish();

// ---- The version reply ------------------------------------------------------------------

// FF FF 00 LEN 80 b5 v1 v2 v3 sum: LEN counts the bytes from offset 4 to the sum; the
// version is v1.v2v3 and is served only when b5 is 0.
namespace version_reply {
constexpr int FillerAt = 2; // 00, not examined
constexpr int LenAt = 3;
constexpr int TagAt = 4;    // VersionReplyTag
constexpr int StatusAt = 5; // 0: the version bytes are valid
constexpr int VersionAt = 6;
constexpr uint8_t FullLen = 6;   // 80 b5 v1 v2 v3 sum
constexpr int MinBytes = 9;      // up to v3: the bytes the version check reads
constexpr int FirstServed = 200; // devices below 2.00 are not served
static_assert(FullLen == VersionReplyMinLen);
} // namespace version_reply

// A version reply with LEN Len: the bytes 80 Status v1 v2 v3 cut to Len - 1 (or padded
// with 0) and the sum.
std::vector<uint8_t> BuildVersionReply(uint8_t Status, std::array<uint8_t, 3> Version,
                                       uint8_t Len = version_reply::FullLen);

// ---- Recognising replies ----------------------------------------------------------------

// Bytes without a marker pair that are kept waiting for one; one more discards them.
constexpr int32_t MaxHeaderlessBytes = 80;
// The shortest reply that is looked at: a marker pair and three more bytes.
constexpr int32_t MinReplyBytes = 5;

enum class TScanOutcome : uint8_t {
    NeedMore, // keep the bytes and wait for more
    Discard,  // drop every byte gathered so far
    Plain,    // a complete plain reply that is no version reply: consumed without effect
    Version,  // a version reply: At and Length give the frame from its first FF
    Awaited,  // an awaited reply begins at At; Length bytes follow from there
};

struct TScanResult {
    TScanOutcome Outcome = TScanOutcome::NeedMore;
    int32_t At = -1;
    int32_t Length = 0;
    bool operator==(const TScanResult &) const = default;
};

// What the Count bytes gathered in Buffer hold, given the replies awaited now:
// - a complete plain frame behind the first FF FF wins over an enciphered reply behind
//   EE EE, even one before it, so that a version reply is found behind stale bytes;
// - without either pair, more than MaxHeaderlessBytes bytes are discarded;
// - fewer than MinReplyBytes bytes from the pair on wait for more;
// - behind EE EE, the earliest position at which any awaited reply begins (none: wait);
// - behind FF FF, LEN at offset 3 gives the frame (LEN + 4 bytes); LEN 0 or a wrong sum
//   discards everything; tag 80 with LEN 6 or more is a version reply, any other complete
//   frame is consumed without effect;
// - a plain frame that is not yet complete holds back no awaited reply behind EE EE: FF FF
//   also occurs inside enciphered bytes (the key FFFF, a key xxFF before an enciphered FF),
//   and the LEN read there could have the scanner wait for bytes that never come while
//   the device's answers pile up behind it.
TScanResult ScanReceived(const uint8_t *Buffer, int32_t Count,
                         std::span<const TAwaitedReply> Awaited);

} // namespace wire
