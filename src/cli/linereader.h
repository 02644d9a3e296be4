// The operator's lines read on a thread of their own, so that a station's loop goes on
// serving its ports while it waits for the next Enter. A line is read only when one is
// asked for; the reader stops with the station, a read under way cancelled.
#pragma once

#include "interrupt.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

namespace cli {

class TLineReader {
public:
    explicit TLineReader(std::FILE *In) : In(In) {}
    ~TLineReader() { Stop(); }
    TLineReader(const TLineReader &) = delete;
    TLineReader &operator=(const TLineReader &) = delete;

    // Asks for the next line, unless one is asked for already; the thread starts with the
    // first. Main thread.
    void Want();
    // The line asked for, once it came or its read ended otherwise (End says how); taken
    // once. Main thread.
    std::optional<platform::TInputLine> Take();
    // A line is asked for and has not been taken.
    bool Asked() const;
    // The line asked for came (or its read ended): Take has it.
    bool Ready() const;
    // Ends the thread: a read under way is cancelled (platform::CancelInputWait) and Take
    // has nothing after it.
    void Stop();

private:
    void Run();

    std::FILE *const In;
    mutable std::mutex Lock;
    std::condition_variable Woken;
    bool Wanted = false;  // a line is asked for (until it is taken)
    bool Reading = false; // the thread waits in ReadInputLine
    bool Stopping = false;
    std::optional<platform::TInputLine> Read; // read, not yet taken
    std::thread Thread;
};

} // namespace cli
