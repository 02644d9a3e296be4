// The TAV-100 device itself, free of descriptors and threads: its application (version
// reply, switch to the loader), its loader (handshake, erase, start, records, end, final
// command), its 64 KiB memory and its frame delimiting. TEmulator feeds it bytes at their
// wire times and sends what it answers.
#pragma once

#include "device_memory.h"
#include "frames.h"
#include "protocol.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace tavemu {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

constexpr size_t MemorySize = DeviceMemorySize;
using TMemory = TDeviceMemory;

// The three version bytes of the version reply (2, 1, 0 reads "2.10").
using TVersionBytes = std::array<uint8_t, 3>;
constexpr TVersionBytes DefaultVersion{2, 1, 0};

// Memory before the first erase: zero, so that an erase shows in the memory.
constexpr uint8_t FreshMemoryByte = 0x00;
using ::ErasedByte;

// The version reply: FF FF 00 LEN 80 b5 v1 v2 v3 sum (wire::BuildVersionReply).
constexpr uint8_t VersionReplyLen = wire::version_reply::FullLen;
constexpr uint8_t ShortVersionReplyLen = 4; // 80 b5 v1 sum: a reply cut short

enum class TMode { Application, Switching, Loader };
const char *ModeName(TMode Mode);

struct TDeviceSettings {
    TVersionBytes Version = DefaultVersion;
    std::optional<TVersionBytes> NewVersion; // after the final command; none: Version
    std::chrono::milliseconds EraseTime{2000};
    std::chrono::milliseconds SwitchDelay{50}; // the application restarts into the loader
    std::chrono::milliseconds AckDelay{0};     // a slow device acknowledges records late
    // Every reply leaves this much later: a slow adapter or a device slow to turn round.
    std::chrono::milliseconds ReplyDelay{0};
    bool StartInLoader = false;
    uint8_t VersionByte5 = 0;       // the programmer ignores a reply whose byte 5 is not 0
    bool ShortVersionReply = false; // LEN 4 instead of 6
    // The final command is taken (back to the application) but never answered, as a
    // device whose answer is lost on the line.
    bool FinishUnanswered = false;
    // The first this many record frames that come whole are lost, as on the line: neither
    // written nor answered, so that the programmer's repeat is the one taken.
    int LoseRecords = 0;
};

// What the device received, frame by frame.
struct TDeviceCounts {
    uint64_t VersionQueries = 0;
    uint64_t SwitchFrames = 0;
    uint64_t PlainIgnored = 0; // valid plain frames the loader does not act on
    uint64_t Challenges = 0;
    uint64_t Erase1 = 0;
    uint64_t Erase2 = 0;
    uint64_t Starts = 0;
    uint64_t Records = 0;            // records taken that were not yet written since the last erase
    uint64_t RecordRepeats = 0;      // a record already written, taken again
    uint64_t RecordsBeforeStart = 0; // taken although no start command was seen
    uint64_t BadRecords = 0;         // complete record frames with a wrong checksum
    uint64_t RecordsLost = 0;        // record frames lost on purpose (LoseRecords)
    uint64_t Ends = 0;
    uint64_t Finishes = 0;
    uint64_t CommandRepeats = 0;   // a loader command right after the same command
    uint64_t IncompleteFrames = 0; // discarded after the line went quiet
    uint64_t DiscardedBytes = 0;   // noise, ignored frames, bytes lost while restarting
};

// One answer of the device, to go on the line at At.
struct TReply {
    TimePoint At;
    Bytes Data;
};

class TDevice {
public:
    explicit TDevice(TDeviceSettings Settings);

    // One byte, completely received at its wire time At.
    void Feed(uint8_t Byte, TimePoint At);
    // The line has been quiet for the idle gap: a frame still incomplete is discarded
    // (a command that fits its first bytes is taken first).
    void Idle(TimePoint Now);
    bool HasPartialFrame() const { return !Buf.empty(); }

    // Erase and restart complete on timers.
    std::optional<TimePoint> NextTimer() const;
    void RunTimers(TimePoint Now);

    std::vector<TReply> TakeReplies();

    const TDeviceCounts &Counts() const { return Stats; }
    TMode Mode() const { return CurrentMode; }
    const TVersionBytes &Version() const { return CurrentVersion; }
    const TMemory &Memory() const { return Mem; }

private:
    enum class TStep { Wait, Progress };
    enum class TFit { Taken, NeedMore, NoFit, BadSum };
    enum class TCommand { None, Challenge, Erase1, Erase2, Start, End, Finish };
    struct TTimer {
        TimePoint At;
        std::function<void(TimePoint)> Action;
    };

    void Parse(TimePoint Now, bool Idle);
    TStep StepApplication(TimePoint Now, bool Idle);
    TStep StepLoader(TimePoint Now, bool Idle);
    TStep PlainFrame(bool Idle, bool InLoader, TimePoint Now);
    TFit TryRecord(uint16_t Key, TimePoint Now);
    TFit TryCommand(uint16_t Key, TimePoint Now);
    void TakeCommand(TCommand Command, uint16_t Key, size_t PayloadLen, TimePoint Now);
    void TakeRecord(uint16_t Key, const Bytes &Plain, size_t PayloadLen, TimePoint Now);
    TStep DropByte();
    void Consume(size_t Count);
    void ReplyCipher(TimePoint At, uint16_t Key, std::span<const uint8_t> Plain);
    void ReplyVersion(TimePoint At);
    void EnterApplication();

    TDeviceSettings Settings;
    TMode CurrentMode;
    TVersionBytes CurrentVersion;
    bool RecordsPhase = false;
    TCommand LastCommand = TCommand::None;
    std::set<Bytes> Written; // record frames taken since the last erase
    Bytes Buf;               // received bytes of the frame being delimited
    std::vector<TTimer> Timers;
    std::vector<TReply> Replies;
    TDeviceCounts Stats;
    TMemory Mem;
};

} // namespace tavemu
