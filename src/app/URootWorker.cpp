// The worker thread MyThr: wakes every PassDelay milliseconds, reads the programming
// state once and does that state's work. Window work is handed over to the
// user-interface thread and waited for.
#include "URoot.h"

#include "handover.h"

#include <chrono>

TMyThr::TMyThr() : Thread([this] { Execute(); }) {}

TMyThr::~TMyThr() {
    StopFlag = true;
    if (platform::IsUiThread())
        platform::WaitServingHandovers([this] { return Finished(); });
    if (Thread.joinable())
        Thread.join();
}

void TMyThr::Execute() {
    // StopFlag starts false in the constructor rather than here: a stop requested
    // before the thread's first instruction must not be lost.
    PassDelay = 20;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(PassDelay));
        switch (Form1->GetState()) {
        case stReset:
            platform::RunOnUiThread([] { Form1->ResetView(); });
            Form1->SetState(stDipSwitch);
            break;
        default:
            break;
        }
    } while (!StopFlag);
    Ended = true;
}
