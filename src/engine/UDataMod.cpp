// The data module: the serial port and the device protocol. The commands build their
// frames with the shared wire builders and store the reply the device is to send; the
// receive side gathers the port's bytes and recognises those replies.
#include "UDataMod.h"

#include "frames.h"
#include "hexdump.h"
#include "protocol.h"
#include "texts.h"
#include "ticks.h"
#include "transitions.h"

#include <algorithm>
#include <chrono>
#include <utility>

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

TDataMod::TDataMod(TRunReplies &R, TLogLine L, TLogShown S)
    : Run(R), Log(std::move(L)), Shown(std::move(S)) {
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

bool TDataMod::Logging() const {
    return Log && (!Shown || Shown());
}

void TDataMod::LogLine(const std::string &Line) const {
    if (Log)
        Log(Line);
}

// ---- Transmit side (worker thread) ----------------------------------------------------

// Every command stores its awaited reply before its frame goes out: the write lasts the
// frame's line time (277 ms for the longest record), and an answer that arrives during it
// must already be recognised as this send's, not searched for the previous command's.
//
// The frames are already built in Frame, which only the worker thread touches, so they
// are written from there without copying them into a second working buffer.
void TDataMod::SendFrame(const uint8_t *Data, int32_t Count) {
    if (Count < 1)
        return;
    if (Logging())
        LogLine("TX:" + Hex(Data, Count));
    int64_t none = 0;
    FirstCommandAt.compare_exchange_strong(none, SteadyNowNs());
    // A failed write shows only as a reply that never comes: the port counts failed
    // transfers itself, and the run's attempt limit ends the step.
    const int32_t written = Comm.WriteData(Data, Count);
    if (written > 0)
        BytesOut += static_cast<uint64_t>(written);
    else if (written < 0)
        NoteLineFailure();
}

void TDataMod::NoteLineFailure() {
    const platform::PortError error = Comm.LastPortError();
    if (error.Kind == platform::PortErrorKind::None ||
        error.Kind == platform::PortErrorKind::NotOpen)
        return;
    std::lock_guard hold(LineLock);
    if (LineFailure.Kind == platform::PortErrorKind::None)
        LineFailure = {error.Kind, error.Message};
}

TRunOutcome TDataMod::CompleteOutcome(TRunOutcome Decided, uint32_t Records) const {
    Decided.Port = Comm.DeviceName();
    Decided.Line = RunLineFailure();
    Decided.Traffic = RunTraffic(Decided.EndedAt);
    Decided.Traffic.Records = Records;
    if (Decided.Line.Kind != platform::PortErrorKind::None)
        LogLine("Port " + Decided.Port + ": " + Decided.Line.Message);
    LogLine(RunSummaryLine(Decided));
    // The end command's answer confirmed the memory: the run succeeded. Without the final
    // command's answer the device may still sit in its loader.
    if (Decided.Result == TRunResult::Programmed && Decided.FinalConfirmed == false)
        LogLine(texts::FinishUnconfirmed);
    return Decided;
}

TLineFailure TDataMod::RunLineFailure() const {
    std::lock_guard hold(LineLock);
    return LineFailure;
}

void TDataMod::BeginRun() {
    RecordSends = 0;
    RecordRepeats = 0;
    LastRecordSent = -1;
    BytesOut = 0;
    BytesIn = 0;
    FirstCommandAt = 0;
    std::lock_guard hold(LineLock);
    LineFailure = {};
}

TRunTraffic TDataMod::RunTraffic(std::optional<std::chrono::steady_clock::time_point> Until) const {
    TRunTraffic f;
    f.RecordSends = RecordSends;
    f.RecordRepeats = RecordRepeats;
    f.BytesOut = BytesOut;
    f.BytesIn = BytesIn;
    const int64_t first = FirstCommandAt;
    const int64_t until =
        Until ? std::chrono::duration_cast<std::chrono::nanoseconds>(Until->time_since_epoch())
                    .count()
              : SteadyNowNs();
    if (first != 0)
        f.Seconds = static_cast<double>(std::max<int64_t>(until - first, 0)) / 1e9;
    f.LineRate = BaudRateValue(Comm.BaudRate());
    return f;
}

// A clearing phase awaits only its last send. A repeat starts another clearing in the
// loader; were an earlier send's answer taken, the run would go on to the records while
// that clearing still runs, and it would wipe what they write.
bool TDataMod::AnswersOfEarlierSendsCount(TCommand Command) {
    return Command != TCommand::Erase1 && Command != TCommand::Erase2;
}

void TDataMod::StoreAwaited(TStep Step, std::span<const uint8_t> Bytes) {
    std::lock_guard lock(ExpectedLock);
    if (Step != AwaitedStep || ExpectedLen == 0 || !AnswersOfEarlierSendsCount(Step.Command)) {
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

std::vector<TDataMod::TAwaited> TDataMod::AwaitedSetLocked() const {
    std::vector<TAwaited> sends(EarlierSends.begin(), EarlierSends.begin() + EarlierCount);
    if (ExpectedLen > 0)
        sends.push_back(TAwaited{Expected, ExpectedLen});
    return sends;
}

std::vector<TDataMod::TAwaited> TDataMod::AwaitedSends() {
    std::lock_guard lock(ExpectedLock);
    return AwaitedSetLocked();
}

// The log line is written from a copy, outside the lock: the log waits for the
// user-interface thread, which may itself be waiting for the lock in ParseReceived.
void TDataMod::LogAwaited(const std::string &Prefix) {
    const TAwaited a = Awaited();
    if (Logging())
        LogLine(Prefix + Hex(a.Bytes.data(), a.Len));
}

// Each command draws its key, builds its frame with the protocol's builder, stores the
// awaited reply, logs and sends.
void TDataMod::SendCommand(TStep Step, const wire::TCommandFrame &Command,
                           const char *AwaitedLogPrefix) {
    CommandKey = Command.NextKey;
    // The port hands on the answer once it is whole, not each of its bytes as it comes.
    // Identification is answered by the handshake (the shorter) or the version reply.
    Comm.SetRxGathering(Step.Command == TCommand::Identify
                            ? std::min(Command.AnswerLength, wire::VersionReplySize)
                            : Command.AnswerLength);
    StoreAwaited(Step,
                 std::span(Command.Awaited.Bytes.data(), static_cast<size_t>(Command.Awaited.Len)));
    if (AwaitedLogPrefix != nullptr)
        LogAwaited(AwaitedLogPrefix);
    SendFrame(Command.Bytes.data(), Command.Length);
}

void TDataMod::IdentifyDevice() {
    const auto request = wire::BuildVersionRequest();
    SendFrame(request.data(), static_cast<int32_t>(request.size()));
    // The awaited reply's log line stands between the two TX lines.
    SendCommand({TCommand::Identify}, wire::BuildHandshake(DrawFrameKey()), "fndTav --- wOczek ");
    NoteHandshakeSent();
}

void TDataMod::SwitchToLoader() {
    const auto request = wire::BuildSwitchRequest();
    SendFrame(request.data(), static_cast<int32_t>(request.size()));
    SendCommand({TCommand::Switch}, wire::BuildHandshake(DrawFrameKey()));
    NoteHandshakeSent();
    LogAwaited(" --- wOczek ");
}

// Every handshake awaits an answer of its own key; the loader answers whichever reached
// it (the first ones after the switch are lost while it restarts, and a slow one answers
// after further sends), so the answer's round trip is measured from its own send.
void TDataMod::NoteHandshakeSent() {
    const uint32_t now = platform::GetTickCount();
    std::lock_guard lock(ExpectedLock);
    if (HandshakeCount == static_cast<int32_t>(HandshakeSends.size())) {
        std::move(HandshakeSends.begin() + 1, HandshakeSends.end(), HandshakeSends.begin());
        --HandshakeCount;
    }
    HandshakeSends[static_cast<size_t>(HandshakeCount++)] = {TAwaited{Expected, ExpectedLen}, now};
}

void TDataMod::MeasureHandshake(const uint8_t *Reply, int32_t Count) {
    const uint32_t now = platform::GetTickCount();
    HandshakeRoundTrip = -1;
    for (int32_t i = HandshakeCount - 1; i >= 0; --i) {
        const THandshakeSend &sent = HandshakeSends[static_cast<size_t>(i)];
        if (sent.Answer.Len > 0 && sent.Answer.Len <= Count &&
            std::equal(Reply, Reply + sent.Answer.Len, sent.Answer.Bytes.begin())) {
            HandshakeRoundTrip = static_cast<int32_t>(now - sent.EndedAt); // across the wrap
            break;
        }
    }
    HandshakeCount = 0;
}

std::optional<uint32_t> TDataMod::TakeHandshakeRoundTrip() {
    const int64_t roundTrip = HandshakeRoundTrip.exchange(-1);
    if (roundTrip < 0)
        return std::nullopt;
    return static_cast<uint32_t>(roundTrip);
}

void TDataMod::EraseMemory(int Phase) {
    SendCommand({Phase == 1 ? TCommand::Erase1 : TCommand::Erase2},
                wire::BuildErase(DrawFrameKey(), static_cast<uint8_t>(Phase)));
}

void TDataMod::StartProgramming() {
    SendCommand({TCommand::Start}, wire::BuildStart(DrawFrameKey()));
}

void TDataMod::SendRecord(const TLDane &Record, int32_t Index) {
    ++RecordSends;
    if (LastRecordSent.exchange(Index) == Index)
        ++RecordRepeats;
    SendCommand({TCommand::Record, Index}, wire::BuildRecord(Record));
    LogAwaited(std::to_string(Index) + " --- wOczek ");
}

void TDataMod::SendEnd() {
    SendCommand({TCommand::End}, wire::BuildEnd(DrawFrameKey()));
}

void TDataMod::SendFinish() {
    SendCommand({TCommand::Finish}, wire::BuildFinish());
}

// ---- Receive side (user-interface thread) ---------------------------------------------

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
    if (DiscardPending.exchange(false))
        RxCount = 0; // received before a send that must not be answered by it
    if (RxCount + Count > RxBufferSize)
        RxCount = 0; // the bytes gathered so far are abandoned
    // Only the bytes that actually arrived are logged and appended: trusting Count after
    // a short or failed read would parse stale bytes of an earlier batch as new ones. A
    // failed read is counted by the port itself, which closes after repeated failures.
    const int32_t read = Comm.ReadData(RxBuffer.data() + RxCount, Count);
    if (read < 0)
        NoteLineFailure();
    const int32_t got = std::clamp<int32_t>(read, 0, Count);
    if (got == 0)
        return 0;
    if (Logging())
        LogLine("RX:" + Hex(RxBuffer.data() + RxCount, got));
    BytesIn += static_cast<uint64_t>(got);
    RxCount += got;
    if (ParseReceived(RxBuffer.data(), RxCount))
        ResetReceiver();
    return got;
}

bool TDataMod::ParseReceived(uint8_t *Buffer, int32_t Count) {
    // Scanned and acted on under the lock: the worker forgets the awaited reply before it
    // moves the run to a step whose command is not yet sent, so a reply found here moves
    // the run on only while it is still the awaited one. (What the run does on a reply
    // takes the state's own lock, never this one, and closes no port.)
    std::unique_lock lock(ExpectedLock);
    const std::vector<TAwaited> set = AwaitedSetLocked();
    const wire::TScanResult found = wire::ScanReceived(Buffer, Count, set);
    switch (found.Outcome) {
    case wire::TScanOutcome::NeedMore:
        return false;
    case wire::TScanOutcome::Discard:
        lock.unlock();
        ResetReceiver();
        return false;
    case wire::TScanOutcome::Awaited:
        ActOnLoaderReply(AwaitedStep.Command, Buffer + found.At, found.Length);
        return true;
    case wire::TScanOutcome::Version:
        lock.unlock();
        if (Run.GetState() == stIdentify)
            Run.CheckVersion(Buffer + found.At, found.Length);
        return true;
    case wire::TScanOutcome::Plain:
        return true;
    }
    return false;
}

namespace {

// Whether an answer to Command moves the run in State: each step is moved on only by the
// answer to its own command. The loader's handshake answers identification and the
// switch alike (both send the same challenge); otherwise an answer the device still sends
// to the step before (a repeated end command, say) must not end the step after it.
bool AnswersStep(TState State, TDataMod::TCommand Command) {
    using C = TDataMod::TCommand;
    switch (State) {
    case stIdentify:
    case stSwitchToLoader:
        return Command == C::Identify || Command == C::Switch;
    case stErase1:
        return Command == C::Erase1;
    case stErase2:
        return Command == C::Erase2;
    case stSendRecord:
        return Command == C::Record;
    case stSendEnd:
        return Command == C::End;
    case stFinish:
        return Command == C::Finish;
    default:
        return false;
    }
}

} // namespace

void TDataMod::ActOnLoaderReply(TCommand Answered, const uint8_t *Reply, int32_t Count) {
    // The state is moved on only from the value read here: the worker may fail the step
    // in between, and that failure must stand. The start command's answer and late
    // answers are consumed without effect.
    const TState state = Run.GetState();
    if (!AnswersStep(state, Answered))
        return;
    if (state == stIdentify || state == stSwitchToLoader) {
        MeasureHandshake(Reply, Count); // before the move that the worker acts on
        Run.LoaderAnswered(Reply, Count);
        return;
    }
    if (state == stSendRecord)
        RecordAnswerTick = platform::GetTickCount(); // before the move that the worker reads
    if (const std::optional<TState> next = StateAfterLoaderReply(state))
        Run.MoveState(state, *next);
}
