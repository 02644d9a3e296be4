// The TAV-100 device's behaviour and frame delimiting (see device.h).
//
// Frames carry no length: the loader learns a frame's length from its command byte, or,
// for a record, from the deciphered count byte. Every candidate starts at the head of the
// buffer; when no interpretation fits, one byte is dropped and the search goes on from the
// next byte, so the parser resynchronises on the next FF FF or EE EE 00 after any garbage.
#include "device.h"

#include "firmware.h"

#include <algorithm>

namespace tavemu {

namespace {

constexpr std::array<uint8_t, 3> CipherHeader{wire::CipherMarker, wire::CipherMarker, 0x00};
constexpr uint8_t EndFirstByte = wire::CmdEnd[0];
constexpr uint8_t ChallengeFirstByte = wire::LoaderChallenge[0];

} // namespace

const char *ModeName(TMode Mode) {
    switch (Mode) {
    case TMode::Application:
        return "application";
    case TMode::Switching:
        return "restarting into the loader";
    case TMode::Loader:
        return "loader";
    }
    return "?";
}

TDevice::TDevice(TDeviceSettings S)
    : Settings(S), CurrentMode(S.StartInLoader ? TMode::Loader : TMode::Application),
      CurrentVersion(S.Version) {
    Mem.fill(FreshMemoryByte);
}

void TDevice::Feed(uint8_t Byte, TimePoint At) {
    if (CurrentMode == TMode::Switching) {
        ++Stats.DiscardedBytes; // the device is restarting: the byte is lost
        return;
    }
    Buf.push_back(Byte);
    Parse(At, false);
}

void TDevice::Idle(TimePoint Now) {
    if (!Buf.empty())
        Parse(Now, true);
}

std::optional<TimePoint> TDevice::NextTimer() const {
    std::optional<TimePoint> next;
    for (const TTimer &t : Timers)
        if (!next || t.At < *next)
            next = t.At;
    return next;
}

void TDevice::RunTimers(TimePoint Now) {
    // An action may add timers; take the due ones out first.
    std::vector<TTimer> due;
    for (auto it = Timers.begin(); it != Timers.end();) {
        if (it->At <= Now) {
            due.push_back(std::move(*it));
            it = Timers.erase(it);
        } else {
            ++it;
        }
    }
    std::sort(due.begin(), due.end(), [](const TTimer &a, const TTimer &b) { return a.At < b.At; });
    for (TTimer &t : due)
        t.Action(t.At);
}

std::vector<TReply> TDevice::TakeReplies() {
    std::vector<TReply> out;
    out.swap(Replies);
    return out;
}

// ---- Delimiting -------------------------------------------------------------------

void TDevice::Parse(TimePoint Now, bool Idle) {
    while (!Buf.empty()) {
        if (CurrentMode == TMode::Switching) {
            Stats.DiscardedBytes += Buf.size();
            Buf.clear();
            return;
        }
        const TStep step =
            CurrentMode == TMode::Application ? StepApplication(Now, Idle) : StepLoader(Now, Idle);
        if (step == TStep::Wait)
            return;
    }
}

TDevice::TStep TDevice::DropByte() {
    Buf.erase(Buf.begin());
    ++Stats.DiscardedBytes;
    return TStep::Progress;
}

void TDevice::Consume(size_t Count) {
    Buf.erase(Buf.begin(), Buf.begin() + static_cast<std::ptrdiff_t>(Count));
}

// FF FF a b sum. Returns Wait while the five bytes are not all there (and the line is
// not idle); a frame that does not check is dropped one byte at a time.
TDevice::TStep TDevice::PlainFrame(bool Idle, bool InLoader, TimePoint Now) {
    const size_t have = Buf.size();
    if (have >= 2 && Buf[1] != wire::PlainMarker)
        return DropByte();
    if (have < static_cast<size_t>(wire::PlainFrameSize)) {
        if (!Idle)
            return TStep::Wait;
        ++Stats.IncompleteFrames;
        return DropByte();
    }
    if (wire::ByteSum(Buf.data(), wire::PlainFrameSize) != Buf[wire::PlainFrameSize - 1])
        return DropByte();
    const std::array<uint8_t, 2> request{Buf[2], Buf[3]};
    if (request == wire::VersionRequest) {
        Consume(wire::PlainFrameSize);
        ++Stats.VersionQueries;
        if (InLoader)
            ++Stats.PlainIgnored;
        else
            ReplyVersion(Now);
        return TStep::Progress;
    }
    if (request == wire::SwitchRequest) {
        Consume(wire::PlainFrameSize);
        ++Stats.SwitchFrames;
        if (InLoader) {
            ++Stats.PlainIgnored; // the programmer sends it before every handshake
        } else {
            CurrentMode = TMode::Switching;
            Timers.push_back(
                {Now + Settings.SwitchDelay, [this](TimePoint) { CurrentMode = TMode::Loader; }});
        }
        return TStep::Progress;
    }
    return DropByte();
}

TDevice::TStep TDevice::StepApplication(TimePoint Now, bool Idle) {
    // Enciphered frames mean nothing to the application: anything before FF FF goes.
    if (Buf[0] != wire::PlainMarker)
        return DropByte();
    return PlainFrame(Idle, false, Now);
}

TDevice::TStep TDevice::StepLoader(TimePoint Now, bool Idle) {
    if (Buf[0] == wire::PlainMarker)
        return PlainFrame(Idle, true, Now);
    for (size_t i = 0; i < CipherHeader.size(); ++i) {
        if (i == Buf.size()) {
            if (!Idle)
                return TStep::Wait;
            ++Stats.IncompleteFrames;
            return DropByte();
        }
        if (Buf[i] != CipherHeader[i])
            return DropByte();
    }
    if (Buf.size() < static_cast<size_t>(wire::CipherHeaderSize)) {
        if (!Idle)
            return TStep::Wait;
        ++Stats.IncompleteFrames;
        return DropByte();
    }
    const uint16_t key = LoadBE16(&Buf[3]); // high byte first

    // In the records phase a record is the likelier reading (its leading byte may equal
    // any command byte); before it, commands are. The other reading is tried when the
    // first cannot be complete (the line went quiet) or does not check.
    const bool recordFirst = RecordsPhase;
    const TFit first = recordFirst ? TryRecord(key, Now) : TryCommand(key, Now);
    if (first == TFit::Taken)
        return TStep::Progress;
    if (first == TFit::NeedMore && !Idle)
        return TStep::Wait;
    const TFit second = recordFirst ? TryCommand(key, Now) : TryRecord(key, Now);
    if (second == TFit::Taken)
        return TStep::Progress;
    if (second == TFit::NeedMore && !Idle)
        return TStep::Wait;
    if (first == TFit::BadSum || second == TFit::BadSum)
        ++Stats.BadRecords; // no answer: the programmer sends it again
    else if (first == TFit::NeedMore || second == TFit::NeedMore)
        ++Stats.IncompleteFrames;
    return DropByte();
}

// ---- Loader frames ------------------------------------------------------------------

TDevice::TFit TDevice::TryRecord(uint16_t Key, TimePoint Now) {
    const size_t payload = Buf.size() - wire::CipherHeaderSize;
    if (payload < static_cast<size_t>(RecordHeaderSize))
        return TFit::NeedMore;
    const auto start = Buf.begin() + wire::CipherHeaderSize;
    Bytes head(start, start + RecordHeaderSize);
    DecipherInPlace(head, Key);
    const size_t n = head[3] == 0 ? RecordMaxData : head[3]; // count 0 stands for 256
    const size_t length = RecordHeaderSize + n + 1;
    if (payload < length)
        return TFit::NeedMore;
    Bytes plain(start, start + static_cast<std::ptrdiff_t>(length));
    DecipherInPlace(plain, Key);
    if (Sum8(std::span(plain).first(length - 1)) != plain.back())
        return TFit::BadSum;
    TakeRecord(Key, plain, length, Now);
    return TFit::Taken;
}

TDevice::TFit TDevice::TryCommand(uint16_t Key, TimePoint Now) {
    const size_t payload = Buf.size() - wire::CipherHeaderSize;
    if (payload < 1)
        return TFit::NeedMore;
    const auto start = Buf.begin() + wire::CipherHeaderSize;
    auto plainPrefix = [&](size_t n) {
        Bytes p(start, start + static_cast<std::ptrdiff_t>(n));
        DecipherInPlace(p, Key);
        return p;
    };
    const uint8_t first = plainPrefix(1)[0];
    size_t length = 1;
    TCommand command = TCommand::None;
    switch (first) {
    case ChallengeFirstByte:
        length = wire::LoaderChallenge.size();
        command = TCommand::Challenge;
        break;
    case wire::CmdErase1:
        command = TCommand::Erase1;
        break;
    case wire::CmdErase2:
        command = TCommand::Erase2;
        break;
    case wire::CmdStart:
        command = TCommand::Start;
        break;
    case wire::CmdFinish:
        // The final command always travels under its fixed key.
        if (Key != wire::FinishKey)
            return TFit::NoFit;
        command = TCommand::Finish;
        break;
    case EndFirstByte:
        length = wire::CmdEnd.size();
        command = TCommand::End;
        break;
    default:
        return TFit::NoFit;
    }
    // Once programming has started the loader clears its memory only in a new session,
    // after a handshake: a record whose leading byte was garbled on the line into a phase
    // number must never wipe what was written.
    if (RecordsPhase && (command == TCommand::Erase1 || command == TCommand::Erase2))
        return TFit::NoFit;
    if (payload < length)
        return TFit::NeedMore;
    const Bytes plain = plainPrefix(length);
    if (command == TCommand::Challenge &&
        !std::equal(plain.begin(), plain.end(), wire::LoaderChallenge.begin()))
        return TFit::NoFit;
    if (command == TCommand::End && !std::equal(plain.begin(), plain.end(), wire::CmdEnd.begin()))
        return TFit::NoFit;
    TakeCommand(command, Key, length, Now);
    return TFit::Taken;
}

void TDevice::TakeCommand(TCommand Command, uint16_t Key, size_t PayloadLen, TimePoint Now) {
    // The answer continues the key stream: it goes under the key K1 reached after the
    // command's payload, and its bytes are enciphered from K1.
    const auto start = Buf.begin() + wire::CipherHeaderSize;
    Bytes enciphered(start, start + static_cast<std::ptrdiff_t>(PayloadLen));
    const uint16_t k1 = DecipherInPlace(enciphered, Key);
    Consume(wire::CipherHeaderSize + PayloadLen);
    if (Command == LastCommand)
        ++Stats.CommandRepeats;
    LastCommand = Command;

    switch (Command) {
    case TCommand::Challenge:
        ++Stats.Challenges;
        RecordsPhase = false; // a handshake opens a new session
        ReplyCipher(Now, k1, wire::LoaderAnswer);
        break;
    case TCommand::Erase1:
    case TCommand::Erase2: {
        const uint8_t phase = Command == TCommand::Erase1 ? wire::CmdErase1 : wire::CmdErase2;
        ++(Command == TCommand::Erase1 ? Stats.Erase1 : Stats.Erase2);
        RecordsPhase = false;
        Timers.push_back({Now + Settings.EraseTime, [this, phase, k1](TimePoint At) {
                              Mem.fill(ErasedByte);
                              Written.clear();
                              const std::array<uint8_t, 2> answer{phase, wire::EraseDone};
                              ReplyCipher(At, k1, answer);
                          }});
        break;
    }
    case TCommand::Start:
        ++Stats.Starts;
        RecordsPhase = true;
        ReplyCipher(Now, k1, std::array<uint8_t, 1>{wire::CmdStart});
        break;
    case TCommand::End:
        ++Stats.Ends;
        ReplyCipher(Now, k1, wire::CmdEnd);
        break;
    case TCommand::Finish:
        ++Stats.Finishes;
        if (!Settings.FinishUnanswered)
            ReplyCipher(Now, k1, std::array<uint8_t, 1>{wire::CmdFinish});
        EnterApplication();
        break;
    case TCommand::None:
        break;
    }
}

void TDevice::TakeRecord(uint16_t Key, const Bytes &Plain, size_t PayloadLen, TimePoint Now) {
    const Bytes frame(Buf.begin(), Buf.begin() + wire::CipherHeaderSize +
                                       static_cast<std::ptrdiff_t>(PayloadLen));
    Consume(frame.size());
    if (Stats.RecordsLost < static_cast<uint64_t>(std::max(Settings.LoseRecords, 0))) {
        ++Stats.RecordsLost;
        return;
    }
    // A repeat crosses its acknowledgement on the line: write it and answer it again.
    if (Written.insert(frame).second)
        ++Stats.Records;
    else
        ++Stats.RecordRepeats;
    if (!RecordsPhase)
        ++Stats.RecordsBeforeStart;
    // A record means programming has begun, also when its start command was lost on the
    // line: from here on no clearing is taken until the next handshake.
    RecordsPhase = true;
    LastCommand = TCommand::None;
    const uint16_t address = LoadBE16(&Plain[1]);
    const size_t n = PayloadLen - RecordHeaderSize - 1;
    for (size_t i = 0; i < n; ++i)
        Mem[(address + i) % MemorySize] = Plain[RecordHeaderSize + i];
    // Acknowledged at the record's own key, not continuing the stream.
    ReplyCipher(Now + Settings.AckDelay, Key, wire::RecordAck);
}

void TDevice::EnterApplication() {
    CurrentMode = TMode::Application;
    CurrentVersion = Settings.NewVersion.value_or(Settings.Version);
    RecordsPhase = false;
    LastCommand = TCommand::None;
}

// ---- Replies ----------------------------------------------------------------------

void TDevice::ReplyCipher(TimePoint At, uint16_t Key, std::span<const uint8_t> Plain) {
    TFrameBuffer buffer{};
    uint16_t next = 0;
    const int n = wire::BuildCipherFrame(buffer, Key, Plain, next);
    Replies.push_back({At + Settings.ReplyDelay, Bytes(buffer.begin(), buffer.begin() + n)});
}

void TDevice::ReplyVersion(TimePoint At) {
    const uint8_t len = Settings.ShortVersionReply ? ShortVersionReplyLen : VersionReplyLen;
    Replies.push_back({At + Settings.ReplyDelay,
                       wire::BuildVersionReply(Settings.VersionByte5, CurrentVersion, len)});
}

} // namespace tavemu
