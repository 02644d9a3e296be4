// The data module: the serial port and the device protocol. The commands build their
// frames with the shared wire builders and store the reply the device is to send; the
// receive side gathers the port's bytes and recognises those replies.
#include "UDataMod.h"

#include "ULog.h"
#include "frames.h"
#include "hexdump.h"

#include <algorithm>
#include <chrono>

TDataMod *DataMod = nullptr;

namespace {

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Hex(const uint8_t *Data, int32_t Count) {
    return BytesToHex(Data, static_cast<uint16_t>(std::clamp<int32_t>(Count, 0, 0xFFFF)));
}

} // namespace

TDataMod::TDataMod(TRunControl &R) : Run(R) {
    // The line to the device: 9600 bit/s, 8 data bits, no parity, 1 stop bit.
    Comm.SetDeviceName("COM2");
    Comm.SetBaudRate(cbr9600);
    Comm.SetParity(paNone);
    Comm.SetStopbits(sb1_0);
    Comm.SetDatabits(da8);
    Comm.SetMonitorEvents(AllEvents);
    Comm.SetReadBufferSize(1024);
    Comm.SetWriteBufferSize(1024);
    Comm.OnRxCharSignal = [this](TComm64 *Sender, int32_t Count) {
        CommRxCharSignal(Sender, Count);
    };
    DataModuleCreate();
}

// The port's event thread calls back into this object; it must be gone before the
// receive buffer and the lock are.
TDataMod::~TDataMod() {
    Comm.Close();
}

void TDataMod::DataModuleCreate() {
    Random.seed(static_cast<std::mt19937::result_type>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count()));
}

uint16_t TDataMod::DrawFrameKey() {
    return static_cast<uint16_t>(KeyDistribution(Random));
}

// ---- Transmit side (worker thread) ----------------------------------------------------

uint8_t TDataMod::ByteSum(const uint8_t *Data, int n) {
    return wire::ByteSum(Data, n);
}

// Every command stores its awaited reply before its frame goes out: the write lasts the
// frame's line time (277 ms for the longest record), and an answer that arrives during it
// must already be recognised as this send's, not searched for the previous command's.
//
// The frames are already built in Frame, which only the worker thread touches, so they
// are written from there without copying them into a second working buffer.
void TDataMod::SendFrame(const uint8_t *Data, int32_t Count) {
    if (Count < 1)
        return;
    AddLogLine("TX:" + Hex(Data, Count));
    int64_t none = 0;
    FirstCommandAt.compare_exchange_strong(none, SteadyNowNs());
    // A failed write shows only as a reply that never comes: the port counts failed
    // transfers itself, and the run's attempt limit ends the step.
    const int32_t written = Comm.WriteData(Data, Count);
    if (written > 0)
        BytesOut += static_cast<uint64_t>(written);
}

void TDataMod::BeginRun() {
    RecordSends = 0;
    RecordRepeats = 0;
    LastRecordSent = -1;
    BytesOut = 0;
    BytesIn = 0;
    FirstCommandAt = 0;
}

TRunFigures TDataMod::RunTraffic() const {
    TRunFigures f;
    f.Records = static_cast<uint32_t>(RecordList.size());
    f.RecordSends = RecordSends;
    f.RecordRepeats = RecordRepeats;
    f.BytesOut = BytesOut;
    f.BytesIn = BytesIn;
    const int64_t first = FirstCommandAt;
    if (first != 0)
        f.Seconds = static_cast<double>(SteadyNowNs() - first) / 1e9;
    f.LineRate = BaudRateValue(Comm.BaudRate());
    return f;
}

void TDataMod::StoreAwaited(TStep Step, std::span<const uint8_t> Bytes) {
    std::lock_guard lock(ExpectedLock);
    if (Step != AwaitedStep || ExpectedLen == 0) {
        EarlierCount = 0;
    } else {
        // The last send becomes an earlier one; the oldest drops out of a full set.
        if (EarlierCount == static_cast<int32_t>(EarlierSends.size())) {
            std::move(EarlierSends.begin() + 1, EarlierSends.end(), EarlierSends.begin());
            --EarlierCount;
        }
        EarlierSends[static_cast<size_t>(EarlierCount++)] = TAwaited{Expected, ExpectedLen};
    }
    AwaitedStep = Step;
    Expected.fill(0);
    ExpectedLen = 0;
    const size_t n = std::min(Bytes.size(), Expected.size());
    std::copy_n(Bytes.begin(), n, Expected.begin());
    ExpectedLen = static_cast<int32_t>(n);
}

void TDataMod::ForgetAwaited() {
    StoreAwaited(TStep{}, {});
}

TDataMod::TAwaited TDataMod::Awaited() {
    std::lock_guard lock(ExpectedLock);
    return TAwaited{Expected, ExpectedLen};
}

std::vector<TDataMod::TAwaited> TDataMod::AwaitedSends() {
    std::lock_guard lock(ExpectedLock);
    std::vector<TAwaited> sends(EarlierSends.begin(), EarlierSends.begin() + EarlierCount);
    if (ExpectedLen > 0)
        sends.push_back(TAwaited{Expected, ExpectedLen});
    return sends;
}

// The log line is written from a copy, outside the lock: AddLogLine waits for the
// user-interface thread, which may itself be waiting for the lock in ParseReceived.
void TDataMod::LogAwaited(const std::string &Prefix) {
    const TAwaited a = Awaited();
    AddLogLine(Prefix + Hex(a.Bytes.data(), a.Len));
}

void TDataMod::IdentifyDevice() {
    SendFrame(Frame.data(), wire::BuildPlainFrame(Frame.data(), wire::VersionRequest));

    CommandKey = DrawFrameKey();
    uint16_t k1 = 0;
    const int n = wire::BuildCipherFrame(Frame, CommandKey, wire::LoaderChallenge, k1);
    CommandKey = k1;
    // The awaited reply's log line stands between the two TX lines.
    StoreAwaited({TCommand::Identify}, wire::EncipherNext(wire::LoaderAnswer, CommandKey));
    LogAwaited("fndTav --- wOczek ");
    SendFrame(Frame.data(), n);
}

void TDataMod::SwitchToLoader() {
    SendFrame(Frame.data(), wire::BuildPlainFrame(Frame.data(), wire::SwitchRequest));

    CommandKey = DrawFrameKey();
    uint16_t k1 = 0;
    const int n = wire::BuildCipherFrame(Frame, CommandKey, wire::LoaderChallenge, k1);
    CommandKey = k1;
    StoreAwaited({TCommand::Switch}, wire::EncipherNext(wire::LoaderAnswer, CommandKey));
    SendFrame(Frame.data(), n);
    LogAwaited(" --- wOczek ");
}

void TDataMod::EraseMemory(int Phase) {
    const auto phase = static_cast<uint8_t>(Phase);
    CommandKey = DrawFrameKey();
    uint16_t k1 = 0;
    const int n = wire::BuildCipherFrame(Frame, CommandKey, std::array{phase}, k1);
    CommandKey = k1;
    // The loader echoes the phase number and then reports 03; only the enciphered 03,
    // which follows the echo in the key stream, is awaited.
    const auto echo = wire::EncipherNext(std::array{phase, wire::EraseDone}, CommandKey);
    StoreAwaited({Phase == 1 ? TCommand::Erase1 : TCommand::Erase2}, std::span(echo).subspan(1));
    SendFrame(Frame.data(), n);
}

void TDataMod::StartProgramming() {
    CommandKey = DrawFrameKey();
    uint16_t k1 = 0;
    const int n = wire::BuildCipherFrame(Frame, CommandKey, std::array{wire::CmdStart}, k1);
    CommandKey = k1;
    StoreAwaited({TCommand::Start}, wire::EncipherNext(std::array{wire::CmdStart}, CommandKey));
    SendFrame(Frame.data(), n);
}

void TDataMod::SendRecord(int32_t Index) {
    const TLDane &record = RecordList[static_cast<size_t>(Index)];
    ++RecordSends;
    if (LastRecordSent.exchange(Index) == Index)
        ++RecordRepeats;
    CommandKey = record.Key;
    const int n = wire::BuildRecordFrame(Frame, record);
    // The acknowledgement is enciphered at the record's own key, not at the key reached
    // after the record's bytes, so every repeat awaits the same two bytes.
    StoreAwaited({TCommand::Record, Index}, wire::EncipherNext(wire::RecordAck, CommandKey));
    SendFrame(Frame.data(), n);
    LogAwaited(std::to_string(Index) + " --- wOczek ");
}

void TDataMod::SendEnd() {
    CommandKey = DrawFrameKey();
    uint16_t k1 = 0;
    const int n = wire::BuildCipherFrame(Frame, CommandKey, wire::CmdEnd, k1);
    CommandKey = k1;
    StoreAwaited({TCommand::End}, wire::EncipherNext(wire::CmdEnd, CommandKey));
    SendFrame(Frame.data(), n);
}

void TDataMod::SendFinish() {
    CommandKey = wire::FinishKey;
    uint16_t k1 = 0;
    const int n = wire::BuildCipherFrame(Frame, CommandKey, std::array{wire::CmdFinish}, k1);
    CommandKey = k1;
    StoreAwaited({TCommand::Finish}, wire::EncipherNext(std::array{wire::CmdFinish}, CommandKey));
    SendFrame(Frame.data(), n);
}

// ---- Receive side (user-interface thread) ---------------------------------------------

int32_t TDataMod::FindBytes(const uint8_t *Pattern, int32_t L, const uint8_t *Buffer, int32_t N) {
    return wire::FindBytes(Pattern, L, Buffer, N);
}

// The earliest position at which a reply of the awaited set begins, or -1. Caller holds
// ExpectedLock.
int32_t TDataMod::FindAwaited(const uint8_t *Buffer, int32_t Count) const {
    int32_t first = FindBytes(Expected.data(), ExpectedLen, Buffer, Count);
    for (int32_t i = 0; i < EarlierCount; ++i) {
        const TAwaited &send = EarlierSends[static_cast<size_t>(i)];
        const int32_t m = FindBytes(send.Bytes.data(), send.Len, Buffer, Count);
        if (m >= 0 && (first < 0 || m < first))
            first = m;
    }
    return first;
}

void TDataMod::ResetReceiver() {
    RxCount = 0;
    RxBuffer.fill(0);
}

void TDataMod::CommRxCharSignal(TComm64 *, int32_t Count) {
    // The port's queue holds at most 1024 bytes, so a larger count is not expected; should
    // one come, the bytes are taken in parts that each fit RxBuffer, every part logged,
    // appended and parsed as a batch of its own.
    while (Count > 0) {
        const int32_t part = std::min<int32_t>(Count, RxBufferSize);
        // Fewer bytes than reported means none are left in the queue for now.
        if (ReceiveBatch(part) < part)
            return;
        Count -= part;
    }
}

int32_t TDataMod::ReceiveBatch(int32_t Count) {
    if (RxCount + Count > RxBufferSize)
        RxCount = 0; // the bytes gathered so far are abandoned
    // Only the bytes that actually arrived are logged and appended: trusting Count after
    // a short or failed read would parse stale bytes of an earlier batch as new ones. A
    // failed read is counted by the port itself, which closes after repeated failures.
    const int32_t got =
        std::clamp<int32_t>(Comm.ReadData(RxBuffer.data() + RxCount, Count), 0, Count);
    if (got == 0)
        return 0;
    AddLogLine("RX:" + Hex(RxBuffer.data() + RxCount, got));
    BytesIn += static_cast<uint64_t>(got);
    RxCount += got;
    if (ParseReceived(RxBuffer.data(), RxCount))
        ResetReceiver();
    return got;
}

bool TDataMod::ParseReceived(uint8_t *Buffer, int32_t Count) {
    static constexpr std::array<uint8_t, 2> PlainHeader{wire::PlainMarker, wire::PlainMarker};
    static constexpr std::array<uint8_t, 2> CipherHeader{wire::CipherMarker, wire::CipherMarker};
    // The shortest reply that is looked at: a header pair and three more bytes.
    static constexpr int32_t MinReply = 5;

    // A plain header anywhere wins over an enciphered one, even one that lies before it.
    int32_t p = FindBytes(PlainHeader.data(), 2, Buffer, Count);
    const bool plain = p >= 0;
    if (!plain)
        p = FindBytes(CipherHeader.data(), 2, Buffer, Count);
    if (p < 0) {
        if (Count > MaxHeaderlessBytes)
            ResetReceiver();
        return false;
    }
    if (Count - p < MinReply)
        return false;

    if (!plain) {
        // Acted on under the lock: the worker forgets the awaited reply before it moves
        // the run to a step whose command is not yet sent, so a reply found here moves
        // the run on only while it is still the awaited one. (What the run does on a
        // reply takes the state's own lock, never this one, and closes no port.)
        std::lock_guard lock(ExpectedLock);
        const int32_t m = FindAwaited(Buffer + p, Count - p);
        if (m < 0)
            return false;
        ActOnLoaderReply(Buffer + p + m, Count - p - m);
        return true;
    }

    const int32_t len = Buffer[p + 3];
    const int32_t frameSize = len + 4;
    if (Count - p < frameSize)
        return false;
    if (len == 0 || ByteSum(Buffer + p, frameSize) != Buffer[p + frameSize - 1]) {
        ResetReceiver();
        return false;
    }
    // A version reply is read up to its byte 8; one with LEN below 6 ends before that and
    // is consumed without a version check, so nothing beyond the frame is ever read.
    if (Buffer[p + 4] == wire::VersionReplyTag && Run.GetState() == stIdentify &&
        len >= wire::VersionReplyMinLen)
        Run.CheckVersion(Buffer + p, frameSize);
    return true;
}

void TDataMod::ActOnLoaderReply(const uint8_t *Reply, int32_t Count) {
    // The state is moved on only from the value read here: the worker may fail the step
    // in between, and that failure must stand.
    const TState state = Run.GetState();
    switch (state) {
    case stIdentify:
    case stSwitchToLoader:
        Run.LoaderAnswered(Reply, Count);
        break;
    case stErase1:
        Run.MoveState(state, stErase1Done);
        break;
    case stErase2:
        Run.MoveState(state, stEraseDone);
        break;
    case stSendRecord:
        Run.MoveState(state, stRecordAcked);
        break;
    case stSendEnd:
        Run.MoveState(state, stFinish);
        break;
    case stFinish:
        Run.MoveState(state, stDone);
        break;
    default:
        break; // the start command's answer and late answers are consumed without effect
    }
}
