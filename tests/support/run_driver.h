// Drives the programmer in-process through one run as an operator would (Next, the
// port's path typed into the chooser, Next, questions answered) and says how the run
// ended; shared by the end-to-end tests, the robustness tests and the benchmark, so it
// reports rather than asserts.
#pragma once

#include "emulator.h"
#include "expected.h"
#include "gui_support.h"
#include "states.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rundriver {

using Clock = std::chrono::steady_clock;

// The text the last panel shows after a successful run.
extern const char *const SuccessText;

enum class TEnd {
    Success, // stDone with the success text shown
    Failure, // stHalted after a failure message box
    Other,   // neither within the bound: a hang, or an end no run may have
};
const char *EndName(TEnd End);

struct TOutcome {
    TEnd End = TEnd::Other;
    TState State = stReset;    // the state at the end of the wait
    QString Message;           // the last message box's text (line breaks as "\n")
    Clock::duration Elapsed{}; // from Next at the port selection to the end seen
};

// One program run. The program is global (Form1, DataMod), so only one TOperator may
// live at a time; it ends the program when destroyed.
class TOperator {
public:
    // Questions are answered with Answer; notices with their only button.
    explicit TOperator(QMessageBox::StandardButton Answer = QMessageBox::Yes);
    ~TOperator();
    TOperator(const TOperator &) = delete;
    TOperator &operator=(const TOperator &) = delete;

    // Program start with Args (e.g. "P=file") and the worker's first reset.
    bool Start(const std::vector<std::string> &Args, std::string &Error);
    // Next at stDipSwitch, Path typed into the port chooser, Next: identification runs.
    bool ChoosePort(const std::string &Path, std::string &Error);
    // Serves events until the run ends in success or in a shown failure, or TimeoutMs;
    // the end is looked for every CheckMs, or with CheckMs 0 each time the program goes
    // idle (a benchmark's wait then wakes the program no more often than the run does).
    TOutcome WaitForEnd(int TimeoutMs, int CheckMs = 2);
    // Ends the program (also done by the destructor).
    void End();

    const std::vector<guitest::TBoxSeen> &Boxes() const { return Answerer->Seen(); }

private:
    std::unique_ptr<guitest::TBoxAnswerer> Answerer;
    bool Started = false;
    Clock::time_point NextPressed{};
};

// One record's worth of firmware: Data written from Address on (wrapping in 64 KiB).
struct TChunk {
    uint16_t Address = 0;
    std::vector<uint8_t> Data;
};

// The operator types Path into the port chooser: all but the last character at once and
// the last one typed, so only the whole path counts as the operator's change and no prefix
// of it is tried as a port. True when the chooser then shows Path.
bool TypePort(const std::string &Path);

// The device's memory after a run that cleared it and wrote Chunks.
tavemu::TMemory ExpectedMemory(const std::vector<TChunk> &Chunks);
// The chunks that guitest::MakeImage puts into an image of Records records.
std::vector<TChunk> TestImageChunks(int Records);
using tavemu::FirstDifference;

} // namespace rundriver
