// The programming states of a run. The run's state (TRunState) holds the current one;
// the worker, the buttons, the timer and the receive path move it on.
//
// Who moves each state, and to which: W the worker's pass, R the receive path (a reply),
// T the 300 ms timer, N the Next button, S the Stop button (from any state, to stReset).
// Any state that counts attempts goes to stFailed (W) once its limit is passed.
//   stReset          W -> stDipSwitch (the window is reset first)
//   stDipSwitch      N -> stSelectPort (the port list is loaded)
//   stSelectPort     N -> stIdentify (the port opened)
//   stIdentify       R -> stAskOlder | stSameVersion | stAskNewer | stWrongDevice (version)
//                    R -> stLoaderFound (the loader answered);  W -> stFailed
//   stAskOlder       T -> stSwitchToLoader (Yes) | stReset (No)
//   stSameVersion    T -> stSwitchToLoader
//   stAskNewer       T -> stSwitchToLoader (Yes) | stReset (No)
//   stWrongDevice    T -> stReset (the port closes, the notice is shown)
//   stSwitchToLoader R -> stLoaderFound (no limit: Stop ends it)
//   stLoaderFound    W -> stErase1
//   stErase1         R -> stErase1Done;  W -> stFailed
//   stErase1Done     W -> stErase2
//   stErase2         R -> stEraseDone;   W -> stFailed
//   stEraseDone      W -> stStart
//   stStart          W -> stFirstRecord (the start command is sent, nothing awaited)
//   stFirstRecord    W -> stSendRecord
//   stSendRecord     R -> stRecordAcked; W -> stSendEnd (no record left) | stFailed
//   stRecordAcked    W -> stSendRecord (the next record)
//   stSendEnd        R -> stFinish;      W -> stFailed
//   stFinish         W -> stDone (the final command sent, success shown);  R -> stDone
//   stDone           N -> stReset
//   stFailed         T -> stHalted (the failure is shown)
//   stHalted         S -> stReset
// The numbers are the ones the run's states have always had, in the log and in the
// tests; 8, 10 and 16 are never assigned. Ranges of states are asked through the
// predicates below, never by comparing the numbers elsewhere.
#pragma once

#include <cstdint>
#include <optional>

enum TState : uint8_t {
    stReset = 0,          // a new run is to begin; the worker resets the window
    stDipSwitch = 1,      // the operator sets all DIP switches to OFF
    stSelectPort = 2,     // the operator connects the cable and chooses the port
    stIdentify = 3,       // identification frames go out once per pass
    stAskOlder = 4,       // the device is newer than the image: ask the operator
    stSameVersion = 5,    // equal versions: go on without a question
    stAskNewer = 6,       // the image is newer than the device: ask the operator
    stWrongDevice = 7,    // the device reported a version below 2.00
    stSwitchToLoader = 9, // the switch command goes out once per pass
    stLoaderFound = 11,   // the loader answered; clearing is to begin
    stErase1 = 12,        // first clearing phase, re-sent every 20 s until answered
    stErase1Done = 13,
    stErase2 = 14, // second clearing phase
    stEraseDone = 15,
    stStart = 17,       // the start-of-programming command
    stFirstRecord = 18, // the first record is selected
    stSendRecord = 19,  // the current record, re-sent at least 100 ms apart
    stRecordAcked = 20, // the record was answered; the next one is selected
    stSendEnd = 21,     // the end-of-records command
    stFinish = 22,      // the final command; success is shown
    stDone = 23,        // the run is complete; Next begins a new one
    stFailed = 24,      // the run failed; the timer shows the failure
    stHalted = 25,      // the failure was shown; the run waits for Stop
};

// A run is under way from identification to the final command: Stop asks before it
// ends one, and a failure in it names its step.
constexpr bool IsRunning(uint8_t State) {
    return State >= stIdentify && State <= stFinish;
}

// The steps of a run as the operator knows them; each state under way belongs to one.
enum class TRunStep : uint8_t { Identify, Erase, Program, End };

// The step that a state belongs to; none outside a run's steps (before the port opens,
// the wrong device, the end states). The unassigned numbers fall into the ranges they
// lie in: 8 is identification, 16 clearing.
constexpr std::optional<TRunStep> StepOf(uint8_t State) {
    if (State >= stIdentify && State <= stSwitchToLoader && State != stWrongDevice)
        return TRunStep::Identify;
    if (State >= stLoaderFound && State < stStart)
        return TRunStep::Erase;
    if (State >= stStart && State <= stRecordAcked)
        return TRunStep::Program;
    if (State >= stSendEnd && State <= stFinish)
        return TRunStep::End;
    return std::nullopt;
}

// While records go out (from the first record selected to the end command): the
// command line shows the progress then.
constexpr bool IsSendingRecords(uint8_t State) {
    return State >= stFirstRecord && State <= stSendEnd;
}
