// Hand-over for the Win32 windows: work from other threads is queued and a message is
// posted to a message-only window of the user-interface thread, so it runs wherever that
// thread pumps messages, in its own loop and in the modal loops of message boxes alike (a
// thread message would be dropped by a modal loop). Until BecomeUiThread creates the
// window, every thread counts as the user-interface thread and work runs where it is
// handed over, as with the other backends before their loop exists.
#include "handover.h"
#include "handover_queue_p.h"
#include "trace.h"

#include <atomic>
#include <optional>

#include <windows.h>

namespace platform {

namespace {

constexpr UINT WmHandover = WM_APP + 0x100;
constexpr DWORD DonePeriodMs = 50; // see WaitServingHandovers

std::atomic<DWORD> UiThreadId{0};
std::atomic<HWND> Receiver{nullptr};

LRESULT CALLBACK ReceiverProc(HWND Window, UINT Message, WPARAM W, LPARAM L) {
    if (Message == WmHandover) {
        handover::ServeQueued();
        return 0;
    }
    return DefWindowProcW(Window, Message, W, L);
}

} // namespace

void BecomeUiThread() {
    if (Receiver.load() != nullptr)
        return;
    WNDCLASSW wc{};
    wc.lpfnWndProc = ReceiverProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TavHandover";
    RegisterClassW(&wc); // fails harmlessly when registered already
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  wc.hInstance, nullptr);
    if (window == nullptr) {
        Trace("hand-over", "no message window: work runs on the thread that hands it over");
        return;
    }
    UiThreadId = GetCurrentThreadId();
    Receiver = window;
}

bool IsUiThread() {
    const DWORD ui = UiThreadId.load();
    return ui == 0 || ui == GetCurrentThreadId();
}

void RunOnUiThread(const std::function<void()> &Work) {
    if (IsUiThread()) {
        Work();
        return;
    }
    // One message per call; a call whose message is served by an earlier one's service
    // finds the queue empty.
    handover::QueueAndWait(Work, [] {
        if (!PostMessageW(Receiver.load(), WmHandover, 0, 0))
            Trace("hand-over", "PostMessage failed: the call waits for the next service");
    });
}

// Other messages are dispatched too (the windows stay drawn); Done is tested after each
// batch and at least every DonePeriodMs, for conditions that change without a message.
void WaitServingHandovers(const std::function<bool()> &Done) {
    // A request to end the message loop met here is posted again for that loop.
    std::optional<WPARAM> quit;
    while (true) {
        handover::ServeQueued();
        if (Done())
            break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, DonePeriodMs, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = msg.wParam;
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (quit)
        PostQuitMessage(static_cast<int>(*quit));
}

} // namespace platform
