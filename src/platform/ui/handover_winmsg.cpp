// Hand-over for the Win32 windows: work from other threads is queued and a message is
// posted to a message-only window of the user-interface thread, so it runs wherever that
// thread pumps messages, in its own loop and in the modal loops of message boxes alike (a
// thread message would be dropped by a modal loop). Until BecomeUiThread creates the
// window, every thread counts as the user-interface thread and work runs where it is
// handed over, as with the other backends before their loop exists.
#include "handover.h"
#include "trace.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <windows.h>

namespace platform {

namespace {

constexpr UINT WmHandover = WM_APP + 0x100;
constexpr DWORD DonePeriodMs = 50; // see WaitServingHandovers

struct PendingCall {
    const std::function<void()> *Work = nullptr;
    bool Done = false;
};

std::atomic<DWORD> UiThreadId{0};
std::atomic<HWND> Receiver{nullptr};
std::mutex QueueLock;
std::condition_variable CallDone;
std::deque<PendingCall *> Queue;

void ServeQueued() {
    std::unique_lock hold(QueueLock);
    while (!Queue.empty()) {
        PendingCall *call = Queue.front();
        Queue.pop_front();
        hold.unlock();
        try {
            (*call->Work)();
        } catch (...) {
            // the caller still has to be released; the work reports its own errors
            Trace("hand-over", CurrentExceptionText());
        }
        hold.lock();
        call->Done = true;
        CallDone.notify_all();
    }
}

LRESULT CALLBACK ReceiverProc(HWND Window, UINT Message, WPARAM W, LPARAM L) {
    if (Message == WmHandover) {
        ServeQueued();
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
    PendingCall call{&Work, false};
    std::unique_lock hold(QueueLock);
    Queue.push_back(&call);
    // One message per call; a call whose message is served by an earlier one's service
    // finds the queue empty.
    if (!PostMessageW(Receiver.load(), WmHandover, 0, 0))
        Trace("hand-over", "PostMessage failed: the call waits for the next service");
    CallDone.wait(hold, [&call] { return call.Done; });
}

// Other messages are dispatched too (the windows stay drawn); Done is tested after each
// batch and at least every DonePeriodMs, for conditions that change without a message.
void WaitServingHandovers(const std::function<bool()> &Done) {
    // A request to end the message loop met here is posted again for that loop.
    std::optional<WPARAM> quit;
    while (true) {
        ServeQueued();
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
