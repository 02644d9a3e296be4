// Waiting in the windows' tests: the calling thread's messages are served (the hand-overs,
// the timer, the windows' own) until a condition holds or a generous limit passes.
#pragma once

#include <chrono>
#include <functional>

#include <windows.h>

inline bool PumpUntil(const std::function<bool()> &Done,
                      std::chrono::milliseconds Limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + Limit;
    while (!Done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}
