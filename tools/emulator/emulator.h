// TEmulator: a TAV-100 device on a pseudo-terminal. It owns the master side, moves bytes
// at the line rate in both directions, injects the configured line and device faults,
// and runs the device (device.h) on a thread of its own. The programmer opens PortPath().
#pragma once

#include "device.h"
#include "report.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tavemu {

constexpr uint32_t DefaultRate = 9600;

struct TEmulatorOptions {
    TDeviceSettings Device;
    uint32_t Rate = DefaultRate;         // bit/s in both directions; 0: no pacing
    uint64_t Seed = 1;                   // one seed for every random fault
    double DropRx = 0, DropTx = 0;       // probability per byte
    double CorruptRx = 0, CorruptTx = 0; // probability per byte: one bit flipped
    bool Fragment = false;               // replies in pieces of 1 to 3 bytes with gaps
    std::chrono::milliseconds FragmentGap{4};
    bool Noise = false;   // 1 to 4 glitch bytes before each reply
    int SilentAfter = -1; // answer nothing after this many records (-1: never)
    // SilentAfter holds in the device's first this many programming runs only (counted by
    // their first erase command), and each such silence lasts until the programmer asks
    // for the version again: a unit that hangs once and takes a retry. -1: every run, for
    // good.
    int SilentRuns = -1;
    int HangupAfter = -1; // close the line after this many records (-1: never)
    bool NeverAnswer = false;
    // An incomplete frame is discarded after this many quiet byte times, but no sooner
    // than MinIdleGap (without pacing a byte time is zero).
    int IdleBytes = 4;
    std::chrono::milliseconds MinIdleGap{10};
};

// Bytes a glitch on an idle line reads as: a low pulse of k bit times gives a start bit,
// k - 1 low data bits (least significant first) and ones: FE, FC, ... 80, and 00 for a
// break. FF (a pulse of one bit time) is left out so that noise never forms FF FF.
constexpr std::array<uint8_t, 8> NoiseBytes{0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80, 0x00};
constexpr int MaxNoiseBytes = 4;

class TEmulator {
public:
    explicit TEmulator(TEmulatorOptions Options = {});
    ~TEmulator(); // stops the thread and closes the line
    TEmulator(const TEmulator &) = delete;
    TEmulator &operator=(const TEmulator &) = delete;

    // Opens the pseudo-terminal pair (raw mode) and starts the device's thread.
    bool Start(std::string &Error);
    void Stop();
    // The slave's path, e.g. /dev/pts/5; empty before Start.
    const std::string &PortPath() const { return Path; }

    // Units of a series on one line: Unplug takes the device away (what the line brings
    // is read and nothing answers); Plug puts a new unit on the line, a fresh device with
    // Settings, its own memory and counts.
    void Unplug();
    void Plug(const TDeviceSettings &Settings);

    TEmulatorReport Report() const;
    TMemory Memory() const;
    // Waits until Condition holds for the report, or Timeout passes; the last check's result.
    bool WaitUntil(const std::function<bool(const TEmulatorReport &)> &Condition,
                   std::chrono::milliseconds Timeout) const;

    // The report as text (tavemu::ReportText) of one snapshot of report and memory.
    std::string ReportText() const;
    // The dump (tavemu::WriteDump) of one snapshot.
    bool WriteDump(const std::string &File, std::string &Error) const;

private:
    struct TLine;
    // The device's thread: each round steps the device, turns its replies into timed bytes,
    // sends what is due and hangs up when asked to, then waits for the line or the next
    // due time. The steps below run with Lock held; the wait and the read take it briefly.
    void Run();
    void StepDevice(TimePoint Now);
    void CollectReplies(uint64_t RecordsBefore);
    // Whether SilentAfter holds for a reply made after RecordsBefore records.
    bool SilentReply(uint64_t RecordsBefore);
    void ScheduleReplies(TimePoint Now);
    void SendDue(TimePoint Now);
    void HangUpOnceRead(TimePoint Now);
    TimePoint NextWake(TimePoint Now) const;
    bool WaitAndReceive(TimePoint Now);
    bool Receive();
    void Snapshot(TEmulatorReport &Report, TMemory &Memory) const;

    TEmulatorOptions Options;
    std::string Path;
    std::unique_ptr<TLine> Line; // descriptors and queues, touched by the thread
    std::unique_ptr<TDevice> Device;
    TEmulatorReport Stats; // guarded by Lock, as is Device
    mutable std::mutex Lock;
    mutable std::condition_variable Changed;
    std::atomic<bool> StopRequested{false};
    bool Unplugged = false; // guarded by Lock
    // SilentRuns, guarded by Lock: the run silenced and the version queries it had seen
    // when its silence began; the last run whose silence ended.
    uint64_t SilencedRun = 0, SilenceMark = 0, SilenceEndedRun = 0;
    std::thread Thread;
};

} // namespace tavemu
