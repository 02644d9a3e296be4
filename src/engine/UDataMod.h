// The data module: owns the serial port Comm and speaks the device protocol. Its
// commands run on the worker thread and store the awaited reply; its receive side runs
// on the user-interface thread, recognises replies and moves the run on (which call runs
// on which thread: docs/THREADS.md).
#pragma once

#include "async64.h"
#include "firmware.h"
#include "outcome.h"
#include "protocol.h"
#include "runreplies.h"
#include "runsummary.h"
#include "states.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

class TDataMod {
public:
    static constexpr int RxBufferSize = 1024;
    static constexpr int ExpectedSize = 16;
    // Frame keys are drawn uniformly from 0 to this value; FFFF is never drawn.
    static constexpr uint16_t MaxFrameKey = 0xFFFE;
    // Bytes without a marker pair that are kept waiting for one; one more clears them.
    static constexpr int32_t MaxHeaderlessBytes = wire::MaxHeaderlessBytes;
    // Sends of one step whose answers are awaited together. A slow adapter or device may
    // answer a send only after the next repeat went out (with a key of its own); the
    // answers to the step's last sends therefore all count. The set stays small, since
    // a one-byte awaited reply matches stray bytes more easily the more are awaited.
    static constexpr int32_t MaxAwaitedSends = 8;

    // The awaited reply of one send: the bytes enciphered exactly as the device is to
    // send them, and their count (0: nothing awaited).
    using TAwaited = wire::TAwaitedReply;
    static_assert(ExpectedSize == wire::MaxAwaitedLen);
    // The step a send belongs to: its command, and for a record its index. A send of
    // another step replaces the awaited set.
    enum class TCommand : uint8_t {
        None,
        Identify,
        Switch,
        Erase1,
        Erase2,
        Start,
        Record,
        End,
        Finish
    };
    struct TStep {
        TCommand Command = TCommand::None;
        int32_t Record = -1;
        bool operator==(const TStep &) const = default;
    };

    // Where the frames, the awaited replies and what was received are logged, one line
    // at a time (any thread; it returns once the line is written).
    using TLogLine = std::function<void(const std::string &Line)>;
    // Whether a line logged now would be seen (any thread): no line is built for a log
    // that nobody keeps.
    using TLogShown = std::function<bool()>;

    // Run is told of the replies; Log gets the traffic (none: not logged) while Shown
    // says it is seen (none: always).
    explicit TDataMod(TRunReplies &Run, TLogLine Log = {}, TLogShown Shown = {});
    virtual ~TDataMod();
    TDataMod(const TDataMod &) = delete;
    TDataMod &operator=(const TDataMod &) = delete;

    TComm64 Comm;

    void DataModuleCreate(); // seeds the frame-key generator from the clock

    // Commands, worker thread. None waits for its reply.
    void IdentifyDevice();
    void SwitchToLoader();
    void EraseMemory(int Phase);
    void StartProgramming();
    // Record is the image's record at Index, which the log line names.
    void SendRecord(const TLDane &Record, int32_t Index);
    void SendEnd();
    void SendFinish();
    void SendFrame(const uint8_t *Data, int32_t Count);

    // Receive side, user-interface thread.
    void CommRxCharSignal(TComm64 *Sender, int32_t Count);
    bool ParseReceived(uint8_t *Buffer, int32_t Count);
    void ResetReceiver();

    // A consistent copy of the last send's awaited reply (Expected and ExpectedLen),
    // taken under their lock; Len 0 when nothing is awaited.
    TAwaited Awaited();
    // Every awaited reply of the current step, oldest first (at most MaxAwaitedSends).
    std::vector<TAwaited> AwaitedSends();
    // Nothing is awaited any more until the next command. The worker calls it before it
    // moves the run to a step whose command is not yet sent, so that a late or repeated
    // answer to the step left is not taken for the new step's.
    void ForgetAwaited();
    // The run's traffic for its summary: BeginRun (when the port opens for a run, or a
    // unit's device answers after a wait) starts the count; RunTraffic gives the counts,
    // the record figures and the time from the run's first command to Until (none: now);
    // Records is the caller's to fill.
    void BeginRun();
    TRunTraffic RunTraffic(std::optional<std::chrono::steady_clock::time_point> Until = {}) const;
    // Completes the Decided outcome of the run with the port, the line and the traffic
    // (Records: the image's records), and logs the run's summary, the line's failure and,
    // after a success whose final command went unanswered, what the operator is to do.
    // Any thread.
    TRunOutcome CompleteOutcome(TRunOutcome Decided, uint32_t Records) const;
    // The first failure of a transfer since BeginRun (none: every transfer went through).
    // A transfer refused because the port was closed meanwhile is no failure of the line.
    TLineFailure RunLineFailure() const;
    // The tick count when the last record's answer was recognised (any thread).
    uint32_t RecordAnsweredAt() const { return RecordAnswerTick.load(); }
    // The round trip of the loader's answer to the handshake that moved the run on: from
    // the end of the send it answers (told apart from the step's other sends by their
    // keys) to its recognition, in tick-count milliseconds; none when that send is not
    // known. Taken once (worker thread): the run's first sample of the device's pace.
    std::optional<uint32_t> TakeHandshakeRoundTrip();
    // Bytes read from the port since the run began (any thread).
    uint64_t BytesReceived() const { return BytesIn.load(); }
    // What was received and not yet consumed is dropped before the next batch is taken
    // (any thread; the receive path drops it, as only it touches the received bytes).
    void DiscardReceived() { DiscardPending = true; }

    // The received bytes not yet consumed (user-interface thread).
    std::span<const uint8_t> Received() const {
        return {RxBuffer.data(), static_cast<size_t>(RxCount)};
    }

protected:
    // The key of the next enciphered command frame. Tests replace it to get frames
    // that can be checked byte by byte.
    virtual uint16_t DrawFrameKey();

private:
    // Adds the awaited reply of one send of Step: the set is emptied first when it holds
    // another step's sends, and the oldest send drops out once MaxAwaitedSends are held.
    void StoreAwaited(TStep Step, std::span<const uint8_t> Bytes);
    static bool AnswersOfEarlierSendsCount(TCommand Command);
    void LogAwaited(const std::string &Prefix);
    // Stores Command's awaited reply as Step's, logs it before the frame when
    // AwaitedLogPrefix is given, and sends the frame.
    void SendCommand(TStep Step, const wire::TCommandFrame &Command,
                     const char *AwaitedLogPrefix = nullptr);
    // The awaited set, oldest send first; ExpectedLock must be held.
    std::vector<TAwaited> AwaitedSetLocked() const;
    // One batch of at most RxBufferSize bytes from the port into RxBuffer; the bytes read.
    int32_t ReceiveBatch(int32_t Count);
    // Moves the run on a recognised reply to the awaited step Answered's command.
    void ActOnLoaderReply(TCommand Answered, const uint8_t *Reply, int32_t Count);
    // After a handshake's send: its awaited answer and the tick its last byte left.
    void NoteHandshakeSent();
    // The round trip of the handshake whose awaited answer begins Reply; ExpectedLock held.
    void MeasureHandshake(const uint8_t *Reply, int32_t Count);

    void LogLine(const std::string &Line) const;
    // Whether the traffic is logged now: the lines are built only then.
    bool Logging() const;

    // Keeps the port's last error as the run's line failure, unless one is kept already.
    void NoteLineFailure();

    TRunReplies &Run;
    const TLogLine Log;
    const TLogShown Shown;
    std::array<uint8_t, RxBufferSize> RxBuffer{};
    int32_t RxCount = 0;
    // The running key as the last command's builder left it, after its last enciphered
    // byte. Each command sets it afresh from its own frame key: nothing carries over.
    uint16_t CommandKey = 0;
    // The awaited set of the current step AwaitedStep: the last send's reply in Expected
    // and ExpectedLen, the step's earlier sends (oldest first) in EarlierSends. One lock
    // guards the whole set, so that a search never sees it half-stored.
    std::array<uint8_t, ExpectedSize> Expected{};
    int32_t ExpectedLen = 0;
    std::array<TAwaited, MaxAwaitedSends - 1> EarlierSends{};
    int32_t EarlierCount = 0;
    TStep AwaitedStep;
    // The last handshakes sent, oldest first, with the ticks their sends ended; guarded by
    // ExpectedLock, as the awaited set is.
    struct THandshakeSend {
        TAwaited Answer;
        uint32_t EndedAt = 0;
    };
    std::array<THandshakeSend, MaxAwaitedSends> HandshakeSends{};
    int32_t HandshakeCount = 0;
    std::atomic<int64_t> HandshakeRoundTrip{-1}; // -1: none to take
    std::mutex ExpectedLock;
    std::mt19937 Random;
    std::uniform_int_distribution<uint32_t> KeyDistribution{0, MaxFrameKey};
    TFrameBuffer Frame{};

    // The run's traffic. Sends are counted on the worker, received bytes on the
    // user-interface thread, and the summary may be made on either.
    std::atomic<uint32_t> RecordSends{0}, RecordRepeats{0};
    std::atomic<int32_t> LastRecordSent{-1};
    std::atomic<uint64_t> BytesOut{0}, BytesIn{0};
    std::atomic<int64_t> FirstCommandAt{0}; // steady clock, ns; 0: no command yet
    std::atomic<bool> DiscardPending{false};
    std::atomic<uint32_t> RecordAnswerTick{0};
    mutable std::mutex LineLock; // the worker's writes and the receive path's reads fail
    TLineFailure LineFailure;    // guarded by LineLock
};
