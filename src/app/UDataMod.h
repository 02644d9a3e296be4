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

// What the receive path needs of the programming run; the main window provides it.
class TRunControl {
public:
    virtual ~TRunControl() = default;
    virtual TState GetState() = 0;
    virtual void SetState(TState Value) = 0;
    // A version reply, the whole frame from its first FF (Count bytes, at least 9).
    virtual void CheckVersion(const uint8_t* Reply, int32_t Count) = 0;
    // The loader's handshake answer, from the awaited bytes on (not read).
    virtual void LoaderAnswered(const uint8_t* Reply, int32_t Count) = 0;
};

class TDataMod {
public:
    explicit TDataMod(TRunControl& Run);
    TDataMod(const TDataMod&) = delete;
    TDataMod& operator=(const TDataMod&) = delete;

    TComm64 Comm;

    void DataModuleCreate(); // seeds the frame-key generator

    // Commands, worker thread.
    void IdentifyDevice();
    void SwitchToLoader();
    void EraseMemory(int Phase);
    void StartProgramming();
    void SendRecord(int32_t Index);
    void SendEnd();
    void SendFinish();
    void SendFrame(const uint8_t* Data, int32_t Count);
    static uint8_t ByteSum(const uint8_t* Data, int n);

    // Receive side, user-interface thread.
    void CommRxCharSignal(TComm64* Sender, int32_t Count);
    bool ParseReceived(uint8_t* Buffer, int32_t Count);
    void ResetReceiver();
    static int32_t FindBytes(const uint8_t* Pattern, int32_t L, const uint8_t* Buffer, int32_t N);

    static constexpr int RxBufferSize = 1024;
    static constexpr int ExpectedSize = 16;

private:
    TRunControl& Run;
    std::array<uint8_t, RxBufferSize> RxBuffer{};
    int32_t RxCount = 0;
    uint16_t CommandKey = 0;
    std::array<uint8_t, ExpectedSize> Expected{};
    int32_t ExpectedLen = 0;
    std::mutex ExpectedLock; // guards Expected and ExpectedLen as one unit
    std::mt19937 Random;
    TFrameBuffer Frame{};
};

extern TDataMod* DataMod;
