// The event thread: its wait for port events, the gathering of an awaited reply, and the
// hand-over of each batch to the user-interface thread.
#include "eventthread.h"

#include "async64.h"
#include "handover.h"
#include "trace.h"

#include <algorithm>
#include <optional>
#include <thread>

namespace {

std::atomic<int32_t> LiveEventThreads{0};

} // namespace

int32_t RunningEventThreads() {
    return LiveEventThreads.load();
}

TC32Thread::TC32Thread(std::shared_ptr<platform::SerialPort> Port, uint32_t WaitMask,
                       uint32_t Handled, std::shared_ptr<std::atomic<int32_t>> Gathering,
                       int CharBits, Callback Call)
    : Port(Port), Waiter(std::move(Port), WaitMask), Handled(Handled),
      Gathering(std::move(Gathering)), CharBits(CharBits), Call(std::move(Call)) {}

void TC32Thread::Start() {
    ++LiveEventThreads;
    try {
        std::thread([self = shared_from_this()]() mutable {
            self->Execute();
            self.reset(); // the port goes with the last holder, before the count drops
            --LiveEventThreads;
        }).detach();
    } catch (...) {
        --LiveEventThreads;
        throw;
    }
}

void TC32Thread::Stop() {
    {
        std::lock_guard<std::mutex> hold(EndLock);
        Terminated.store(true);
    }
    EndSignal.notify_all();
    Waiter.Stop();
}

bool TC32Thread::WaitEnded(std::chrono::milliseconds Limit) {
    std::unique_lock<std::mutex> hold(EndLock);
    return EndSignal.wait_for(hold, Limit, [this] { return Ended; });
}

void TC32Thread::Execute() {
    try {
        while (!Terminated.load()) {
            const std::optional<uint32_t> events = Waiter.Wait();
            if (!events)
                break;
            const uint32_t mask = *events;
            if (mask & Handled & EV_RXCHAR)
                GatherInput();
            if ((mask & Handled) == 0) {
                // Nobody would be told of this batch (the TX empty of every frame
                // written, say): the user-interface thread is not woken for it, and
                // the driver's errors are cleared here, as for every batch.
                (void)Port->ClearErrors();
            } else {
                platform::RunOnUiThread([this, mask] {
                    if (Call)
                        Call(this, mask);
                });
            }
            Waiter.BatchDone();
        }
    } catch (...) {
        // A failing wait ends the thread like a stop; the port stays with its owner.
        platform::Trace("port event thread", platform::CurrentExceptionText());
    }
    std::lock_guard<std::mutex> hold(EndLock);
    Ended = true;
    EndSignal.notify_all();
}

// Before input is handed on, the bytes a reader waits for are let come: each step
// waits as long as the bytes still missing take on the line, and a quarter character
// more, and the gathering ends once they are there, once a step brought no byte (the
// line went quiet), or on a stop. A reply then wakes the user-interface thread once
// instead of once for each byte as the line delivers it.
void TC32Thread::GatherInput() {
    const int32_t want = Gathering->load();
    if (want <= 1)
        return;
    const uint32_t rate = std::max<uint32_t>(Port->BaudRate(), 1);
    const auto byteTime = std::chrono::microseconds(1'000'000LL * CharBits / rate);
    constexpr auto LongestStep = std::chrono::milliseconds(50);
    uint32_t queued = Port->InputQueued();
    while (queued < static_cast<uint32_t>(want)) {
        const int64_t missing = static_cast<int64_t>(want) - queued;
        const auto step =
            std::min<std::chrono::microseconds>(byteTime * missing + byteTime / 4, LongestStep);
        {
            std::unique_lock<std::mutex> hold(EndLock);
            if (EndSignal.wait_for(hold, step, [this] { return Terminated.load(); }))
                return;
        }
        const uint32_t now = Port->InputQueued();
        if (now <= queued)
            return; // nothing came for a character and more: what came is all
        queued = now;
    }
}
