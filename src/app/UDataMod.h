// The data module: owns the serial port Comm and speaks the device protocol. Its
// commands run on the worker thread and store the awaited reply; its receive side runs
// on the user-interface thread, recognises replies and moves the run on.
#pragma once

#include "async64.h"
#include "firmware.h"
#include "states.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <random>
#include <span>
#include <string>

// What the receive path needs of the programming run; the main window provides it.
class TRunControl {
public:
    virtual ~TRunControl() = default;
    virtual TState GetState() = 0;
    virtual void SetState(TState Value) = 0;
    // SetState(To) only while the state is still From: the receive path acts on the
    // state it read, and must not undo a failure that the worker set meanwhile.
    virtual bool MoveState(TState From, TState To) {
        if (GetState() != From)
            return false;
        SetState(To);
        return true;
    }
    // A version reply, the whole frame from its first FF (Count bytes, at least 9).
    virtual void CheckVersion(const uint8_t *Reply, int32_t Count) = 0;
    // The loader's handshake answer, from the awaited bytes on (not read).
    virtual void LoaderAnswered(const uint8_t *Reply, int32_t Count) = 0;
};

class TDataMod {
public:
    static constexpr int RxBufferSize = 1024;
    static constexpr int ExpectedSize = 16;
    // Frame keys are drawn uniformly from 0 to this value; FFFF is never drawn.
    static constexpr uint16_t MaxFrameKey = 0xFFFE;
    // Bytes without a marker pair that are kept waiting for one; one more clears them.
    static constexpr int32_t MaxHeaderlessBytes = 80;

    // The awaited reply of the last command: the bytes enciphered exactly as the device
    // is to send them, and their count (0: nothing awaited).
    struct TAwaited {
        std::array<uint8_t, ExpectedSize> Bytes{};
        int32_t Len = 0;
    };

    explicit TDataMod(TRunControl &Run);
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
    void SendRecord(int32_t Index);
    void SendEnd();
    void SendFinish();
    void SendFrame(const uint8_t *Data, int32_t Count);
    static uint8_t ByteSum(const uint8_t *Data, int n);

    // Receive side, user-interface thread.
    void CommRxCharSignal(TComm64 *Sender, int32_t Count);
    bool ParseReceived(uint8_t *Buffer, int32_t Count);
    void ResetReceiver();
    static int32_t FindBytes(const uint8_t *Pattern, int32_t L, const uint8_t *Buffer, int32_t N);

    // A consistent copy of Expected and ExpectedLen, taken under their lock.
    TAwaited Awaited();
    // Nothing is awaited any more (ExpectedLen 0) until the next command. The worker
    // calls it before it moves the run to a step whose command is not yet sent, so that
    // a late or repeated answer to the step left is not taken for the new step's.
    void ForgetAwaited();
    // The received bytes not yet consumed (user-interface thread).
    std::span<const uint8_t> Received() const {
        return {RxBuffer.data(), static_cast<size_t>(RxCount)};
    }

protected:
    // The key of the next enciphered command frame. Tests replace it to get frames
    // that can be checked byte by byte.
    virtual uint16_t DrawFrameKey();

private:
    // Clears Expected and ExpectedLen and stores Bytes in them, as one unit.
    void StoreAwaited(std::span<const uint8_t> Bytes);
    void LogAwaited(const std::string &Prefix);
    // One batch of at most RxBufferSize bytes from the port into RxBuffer; the bytes read.
    int32_t ReceiveBatch(int32_t Count);
    void ActOnLoaderReply(const uint8_t *Reply, int32_t Count);

    TRunControl &Run;
    std::array<uint8_t, RxBufferSize> RxBuffer{};
    int32_t RxCount = 0;
    uint16_t CommandKey = 0;
    std::array<uint8_t, ExpectedSize> Expected{};
    int32_t ExpectedLen = 0;
    std::mutex ExpectedLock; // guards Expected and ExpectedLen as one unit
    std::mt19937 Random;
    std::uniform_int_distribution<uint32_t> KeyDistribution{0, MaxFrameKey};
    TFrameBuffer Frame{};
};

extern TDataMod *DataMod;
