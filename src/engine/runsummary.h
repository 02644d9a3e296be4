// The one log line that sums up a programming run when it ends, successful or not: what
// crossed the line, how fast, and where a failed run stopped. Plain C++, so that every
// front end prints the same line.
#pragma once

#include "frames.h"
#include "states.h"

#include <cstdint>
#include <string>

// How a run ended.
enum class TRunEnd : uint8_t {
    Programmed, // the final command went out after every record was acknowledged
    Failed,     // a command stayed unanswered too often
    Stopped,    // the operator stopped it, declined the version or the device was wrong
};

// What crossed the line in a run, and how long it took.
struct TRunTraffic {
    uint32_t Records = 0;               // records of the image
    uint32_t RecordSends = 0;           // record frames sent, repeats included
    uint32_t RecordRepeats = 0;         // sends of a record that had been sent before
    uint64_t BytesOut = 0, BytesIn = 0; // bytes written to and read from the port
    double Seconds = 0;                 // from the run's first command to its end
    uint32_t LineRate = 0;              // bit/s of the port
};

// What the summary line tells: how the run ended, where, and its traffic.
struct TRunFigures : TRunTraffic {
    TRunEnd End = TRunEnd::Programmed;
    TRunStep Step = TRunStep::Identify; // where a failed or stopped run was
    int32_t Record = -1;                // 0-based record being sent then, or -1
};

// Bits per byte on an 8N1 line: start bit, 8 data bits, stop bit.
constexpr int LineBitsPerByte = wire::LineBitsPerByte;

// The step as the summary names it ("na etapie ..."): "identyfikacji urządzenia", ...
const char *RunStepName(TRunStep Step);

// "Podsumowanie: ..." in Polish, one line.
std::string RunSummaryLine(const TRunFigures &Figures);
