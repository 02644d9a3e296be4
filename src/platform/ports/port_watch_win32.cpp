// Windows backend of the port watch: a message-only window on the watch's own thread,
// registered for the arrival and removal of COM port interfaces
// (RegisterDeviceNotificationW, GUID_DEVINTERFACE_COMPORT), which the system tells with
// WM_DEVICECHANGE.
#include "port_watch.h"

#include "system_message.h"
#include "trace.h"

#include <windows.h>

#include <dbt.h>

#include <exception>
#include <future>
#include <thread>

namespace platform {

namespace {

// GUID_DEVINTERFACE_COMPORT, {86E0D1E0-8089-11D0-9CE4-08003E301F73}: the interface class of
// COM ports (mingw-w64's ntddser.h, which names it, needs the driver kit's types).
constexpr GUID ComPortInterface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

} // namespace

struct PortWatch::Impl {
    std::function<void()> Changed;
    HWND Window = nullptr;
    HDEVNOTIFY Registration = nullptr;
    std::string Error;
    std::thread Thread;

    void Tell() {
        try {
            Changed();
        } catch (...) {
            Trace("port watch", CurrentExceptionText());
        }
    }

    // A COM port's interface came or went (a port broadcast too, as top-level windows get).
    static bool IsPortChange(WPARAM Event, LPARAM Data) {
        if ((Event != DBT_DEVICEARRIVAL && Event != DBT_DEVICEREMOVECOMPLETE) || Data == 0)
            return false;
        const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(Data);
        if (header->dbch_devicetype == DBT_DEVTYP_PORT)
            return true;
        if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
            return false;
        const auto *face = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W *>(Data);
        return IsEqualGUID(face->dbcc_classguid, ComPortInterface) != FALSE;
    }

    static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM W, LPARAM L) {
        if (Message == WM_NCCREATE)
            SetWindowLongPtrW(
                Window, GWLP_USERDATA,
                reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW *>(L)->lpCreateParams));
        auto *self = reinterpret_cast<Impl *>(GetWindowLongPtrW(Window, GWLP_USERDATA));
        switch (Message) {
        case WM_DEVICECHANGE:
            if (self != nullptr && IsPortChange(W, L))
                self->Tell();
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(Window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(Window, Message, W, L);
    }

    // The watch's thread: makes the window, registers it, says so through Ready, then
    // serves the window's messages until it is closed.
    void Run(std::promise<void> &Ready) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = PortWatchWindowClass;
        RegisterClassW(&wc); // fails harmlessly when a watch registered it before
        Window = CreateWindowExW(0, PortWatchWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), this);
        if (Window == nullptr) {
            Error = "CreateWindowExW: " + SystemMessage(static_cast<int>(GetLastError()));
            Ready.set_value();
            return;
        }
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = ComPortInterface;
        Registration = RegisterDeviceNotificationW(Window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (Registration == nullptr)
            Error =
                "RegisterDeviceNotificationW: " + SystemMessage(static_cast<int>(GetLastError()));
        Ready.set_value();
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        if (Registration != nullptr)
            UnregisterDeviceNotification(Registration);
    }
};

PortWatch::PortWatch(std::function<void()> Changed, const PortListSource &)
    : D(std::make_unique<Impl>()) {
    D->Changed = std::move(Changed);
    std::promise<void> ready;
    std::future<void> made = ready.get_future();
    D->Thread = std::thread([impl = D.get(), &ready] { impl->Run(ready); });
    made.wait();
}

PortWatch::~PortWatch() {
    if (D->Window != nullptr)
        PostMessageW(D->Window, WM_CLOSE, 0, 0);
    if (D->Thread.joinable())
        D->Thread.join();
}

bool PortWatch::Watching() const {
    return D->Registration != nullptr;
}

const std::string &PortWatch::Error() const {
    return D->Error;
}

} // namespace platform
