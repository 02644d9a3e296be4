// The operator's lines on a thread of their own.
#include "linereader.h"

#include "trace.h"

#include <chrono>

namespace cli {

namespace {

// How often a stop cancels a read that has not ended yet (one about to begin misses the
// first cancel), and how long it tries before it leaves the thread to the program's end.
constexpr auto CancelPeriod = std::chrono::milliseconds(50);
constexpr auto CancelLimit = std::chrono::seconds(5);

} // namespace

void TLineReader::Want() {
    {
        std::lock_guard hold(Lock);
        if (Wanted || Stopping)
            return;
        Wanted = true;
    }
    if (!Thread.joinable())
        Thread = std::thread([this] { Run(); });
    Woken.notify_all();
}

std::optional<platform::TInputLine> TLineReader::Take() {
    std::lock_guard hold(Lock);
    if (!Read)
        return std::nullopt;
    std::optional<platform::TInputLine> taken = std::move(Read);
    Read.reset();
    Wanted = false;
    return taken;
}

bool TLineReader::Asked() const {
    std::lock_guard hold(Lock);
    return Wanted;
}

bool TLineReader::Ready() const {
    std::lock_guard hold(Lock);
    return Read.has_value();
}

void TLineReader::Run() {
    std::unique_lock hold(Lock);
    while (true) {
        Woken.wait(hold, [this] { return Stopping || (Wanted && !Read); });
        if (Stopping)
            return;
        Reading = true;
        hold.unlock();
        platform::TInputLine line = platform::ReadInputLine(In);
        hold.lock();
        Reading = false;
        // A stopped reader hands out nothing, not even the line that ended its last read.
        if (!Stopping)
            Read = std::move(line);
        Woken.notify_all();
    }
}

void TLineReader::Stop() {
    std::unique_lock hold(Lock);
    Stopping = true;
    Woken.notify_all();
    const auto until = std::chrono::steady_clock::now() + CancelLimit;
    while (Reading && std::chrono::steady_clock::now() < until) {
        platform::CancelInputWait();
        Woken.wait_for(hold, CancelPeriod, [this] { return !Reading; });
    }
    const bool ended = !Reading;
    Read.reset();
    hold.unlock();
    if (!Thread.joinable())
        return;
    if (ended) {
        Thread.join();
        return;
    }
    // A read the system would not cancel: the thread ends with the program.
    platform::Trace("input", "the read of the operator's line could not be cancelled");
    Thread.detach();
}

} // namespace cli
