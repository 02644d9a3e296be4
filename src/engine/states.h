// The programming states of a run. The main window holds the current one; the worker,
// the buttons, the timer and the receive path move it on.
#pragma once

#include <cstdint>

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
    stErase2 = 14,        // second clearing phase
    stEraseDone = 15,
    stStart = 17,         // the start-of-programming command
    stFirstRecord = 18,   // the first record is selected
    stSendRecord = 19,    // the current record, re-sent at least 100 ms apart
    stRecordAcked = 20,   // the record was answered; the next one is selected
    stSendEnd = 21,       // the end-of-records command
    stFinish = 22,        // the final command; success is shown
    stDone = 23,          // the run is complete; Next begins a new one
    stFailed = 24,        // the run failed; the timer shows the failure
    stHalted = 25,        // the failure was shown; the run waits for Stop
};
