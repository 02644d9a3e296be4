// The fixture of the end-to-end tests: the real program on the offscreen platform
// against the device emulator on a pseudo-terminal, led through a run as an operator
// would (buttons pressed, the port's path typed, questions answered), and the device's
// memory checked against the image afterwards.
#pragma once

#include "URoot.h"
#include "emulator.h"
#include "expected.h"
#include "firmware.h"
#include "gui_support.h"
#include "program.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

// Bounds of the waits. Only a failing test waits this long; CI runs the suite under
// sanitizers on two cores.
constexpr int StepTimeoutMs = 15000;
// A whole run of a small image: identification, both clearings, records, end.
constexpr int RunTimeoutMs = 30000;
// The built-in image: 64 records of up to 266 bytes at 9600 bit/s on the program's side.
constexpr int BuiltInRunTimeoutMs = 90000;

// The emulator as most tests use it: no line pacing, a quick erase.
tavemu::TEmulatorOptions QuickDevice();

// The 64 KiB the device holds after a run that cleared it and wrote every record of
// Form1->Programmer->RecordList: erased bytes but where a record was written.
tavemu::TMemory ExpectedMemory();
using tavemu::FirstDifference;

// Ends the program (ProgramEnd) and serves events until every port event thread ended.
void EndProgramAndPortThreads();

// The texts the operator sees, with line breaks as the message boxes show them.
QString Shown(const std::string &Utf8);

class TProgramRun : public ::testing::Test {
protected:
    void TearDown() override;

    // Starts the emulator with Options and the program with Args (e.g. "P=file"); waits
    // for the worker's first reset.
    void Start(const tavemu::TEmulatorOptions &Options, const std::vector<std::string> &Args = {});
    // Starts the emulator (Emu) with Options on a pseudo-terminal of its own.
    void StartEmulator(const tavemu::TEmulatorOptions &Options);
    // A small image file in the test's temporary folder, as the argument "P=file".
    std::string ImageFile(const guitest::TTestImage &Image);

    // The operator's steps: Next at stDipSwitch, the emulator's port typed into the
    // chooser, Next again: the run is in identification.
    void ChoosePortAndIdentify();
    void PressNext();
    void PressStop();
    void TypePort(const std::string &Path);

    bool WaitState(TState State, int TimeoutMs = StepTimeoutMs);
    // Waits until the run ends in a shown success (stDone and the success text) or in a
    // failure (stHalted).
    TState WaitForEnd(int TimeoutMs = RunTimeoutMs);

    // The device's memory equals the image's records written over an erased memory.
    void ExpectDeviceProgrammed();
    // The window as a successful run leaves it.
    void ExpectSuccessView();
    // A failure was shown with Text, the step panel of ActivePanel is red and the port
    // is closed.
    void ExpectFailureShown(const std::string &Text);

    // The emulator's report once Reached holds for it (or after StepTimeoutMs): the last
    // frames the programmer wrote before a failure may still be on their way to the
    // device when the failure is shown.
    tavemu::TEmulatorReport
    DeviceReport(const std::function<bool(const tavemu::TEmulatorReport &)> &Reached) const;

    std::vector<QString> BoxTexts() const;
    // The last lines of the log window.
    std::string LogTail(int Lines) const;

    // The emulator's own WaitUntil blocks the calling thread: here the waits serve
    // events (guitest::WaitUntil), since the worker hands its log lines over.
    std::unique_ptr<tavemu::TEmulator> Emu;
    std::unique_ptr<guitest::TBoxAnswerer> Boxes;
    std::string TempDir;
};

} // namespace e2e
