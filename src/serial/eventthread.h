// TC32Thread, the event thread of one open port (see async64.h for its component).
#pragma once

#include "serial_port.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// Waits on one open port and hands every batch of events with a handler to the
// user-interface thread. It holds its own reference to the port, so the descriptor stays
// open (and its number taken) until the thread lets go; it ends on its own once stopped
// and frees itself.
class TC32Thread : public std::enable_shared_from_this<TC32Thread> {
public:
    using Callback = std::function<void(TC32Thread *Sender, uint32_t EventMask)>;

    // The callback is fixed before the thread runs, so it is never read while written.
    // WaitMask: the driver bits waited for; Handled: those that have a handler;
    // Gathering: the bytes a reader waits for (TComm64::SetRxGathering); CharBits: the
    // bits of one character on the line (start, data, parity, stop).
    TC32Thread(std::shared_ptr<platform::SerialPort> Port, uint32_t WaitMask, uint32_t Handled,
               std::shared_ptr<std::atomic<int32_t>> Gathering, int CharBits, Callback Call);

    void Start();
    // The stop event and the terminate request; any thread, also before the body waits.
    void Stop();
    bool WaitEnded(std::chrono::milliseconds Limit);

private:
    void Execute();
    void GatherInput();

    const std::shared_ptr<platform::SerialPort> Port;
    platform::PortEventWaiter Waiter;
    const uint32_t Handled;
    const std::shared_ptr<std::atomic<int32_t>> Gathering;
    const int CharBits;
    const Callback Call;
    std::atomic<bool> Terminated{false};
    std::mutex EndLock;
    std::condition_variable EndSignal;
    bool Ended = false;
};
