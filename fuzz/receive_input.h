// What an input of the receive-path fuzz target means, shared by the target and the seed
// writer: state selector, command selector, frame key (high byte first), then batches of
// received bytes, each behind a kind-and-size byte.
#pragma once

#include "UDataMod.h"
#include "frames.h"
#include "states.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace fuzz {

constexpr std::array AllStates{
    stReset,    stDipSwitch,   stSelectPort,     stIdentify,    stAskOlder,   stSameVersion,
    stAskNewer, stWrongDevice, stSwitchToLoader, stLoaderFound, stErase1,     stErase1Done,
    stErase2,   stEraseDone,   stStart,          stFirstRecord, stSendRecord, stRecordAcked,
    stSendEnd,  stFinish,      stDone,           stFailed,      stHalted};

// The command run before the bytes arrive; its awaited reply is the one searched for.
enum class Command : uint8_t {
    None,
    Identify,
    SwitchToLoader,
    Erase1,
    Erase2,
    Start,
    Record,
    End,
    Finish,
    Count
};

// A batch starts with a byte b. Below FramedBatch: b bytes follow, taken as they are.
// FramedBatch: a size n and n bytes follow, in which the checksum byte of the plain frame
// at the first FF FF (at its LEN + 3, or the batch's last byte when the frame runs past
// the batch) is replaced by the frame's byte sum, so that mutated frames stay valid and
// reach the checks behind the checksum. RepeatedBatch: a size (two bytes, low first, up
// to MaxBatch), a count c and c bytes follow, repeated to the size, so that short inputs
// reach a full buffer.
constexpr uint8_t FramedBatch = 0xFE;
constexpr uint8_t RepeatedBatch = 0xFF;
constexpr size_t MaxBatch = 2048; // two parts of a full receive buffer

// The selector byte that picks S.
constexpr uint8_t StateSelector(TState S) {
    for (uint8_t i = 0; i < AllStates.size(); ++i)
        if (AllStates[i] == S)
            return i;
    return 0;
}

// The data module's record under test: one small record at the input's key.
constexpr uint16_t RecordAddress = 0x0100;
constexpr std::array<uint8_t, 3> RecordBytes{0x02, 0x00, 0x4C};
constexpr size_t RecordKeySize = 2; // the key in front of a stored record

// Frame keys come from the input, so a run can be repeated byte for byte.
class FuzzDataMod : public TDataMod {
public:
    FuzzDataMod(TRunReplies &Run, uint16_t Key) : TDataMod(Run), Key(Key) {}
    uint16_t Key;

protected:
    uint16_t DrawFrameKey() override { return Key; }
};

// One small record stored under Key, for the record command.
inline TLDane RecordAt(uint16_t Key) {
    const Bytes stored = EncodeRecord(Key, RecordAddress, RecordBytes);
    TLDane record;
    record.Key = Key;
    record.Address = RecordAddress;
    record.Length = static_cast<uint16_t>(stored.size() - RecordKeySize);
    record.Data.assign(stored.begin() + RecordKeySize, stored.end());
    return record;
}

// The command C as the worker sends it; Record is the record the record command sends.
inline void RunCommand(TDataMod &Data, Command C, const TLDane &Record) {
    switch (C) {
    case Command::Identify:
        Data.IdentifyDevice();
        break;
    case Command::SwitchToLoader:
        Data.SwitchToLoader();
        break;
    case Command::Erase1:
        Data.EraseMemory(wire::CmdErase1);
        break;
    case Command::Erase2:
        Data.EraseMemory(wire::CmdErase2);
        break;
    case Command::Start:
        Data.StartProgramming();
        break;
    case Command::Record:
        Data.SendRecord(Record, 0);
        break;
    case Command::End:
        Data.SendEnd();
        break;
    case Command::Finish:
        Data.SendFinish();
        break;
    case Command::None:
    case Command::Count:
        break;
    }
}

class Reader {
public:
    explicit Reader(std::span<const uint8_t> In) : In(In) {}
    size_t Left() const { return In.size(); }
    uint8_t Byte() {
        if (In.empty())
            return 0;
        const uint8_t b = In.front();
        In = In.subspan(1);
        return b;
    }
    Bytes Take(size_t N) {
        N = std::min(N, In.size());
        Bytes taken(In.begin(), In.begin() + static_cast<std::ptrdiff_t>(N));
        In = In.subspan(N);
        return taken;
    }

private:
    std::span<const uint8_t> In;
};

// The batches that make up the rest of an input.
inline std::vector<Bytes> DecodeBatches(Reader &In) {
    std::vector<Bytes> batches;
    while (In.Left() > 0) {
        const uint8_t kind = In.Byte();
        if (kind < FramedBatch) {
            batches.push_back(In.Take(kind));
        } else if (kind == FramedBatch) {
            Bytes b = In.Take(In.Byte());
            static constexpr std::array<uint8_t, 2> Plain{wire::PlainMarker, wire::PlainMarker};
            const auto at = static_cast<size_t>(
                std::search(b.begin(), b.end(), Plain.begin(), Plain.end()) - b.begin());
            if (b.size() > at + 3) {
                const size_t end = std::min(b.size(), at + b[at + 3] + 4);
                b[end - 1] = wire::ByteSum(b.data() + at, static_cast<int>(end - at));
            }
            batches.push_back(std::move(b));
        } else {
            const uint8_t low = In.Byte();
            const size_t size = (static_cast<size_t>(In.Byte()) << 8 | low) % (MaxBatch + 1);
            const Bytes pattern = In.Take(In.Byte());
            Bytes b(size, 0);
            for (size_t i = 0; i < size && !pattern.empty(); ++i)
                b[i] = pattern[i % pattern.size()];
            batches.push_back(std::move(b));
        }
    }
    return batches;
}

} // namespace fuzz
