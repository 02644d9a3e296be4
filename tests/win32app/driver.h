// Driving a Win32 program from another process, as the Windows tests under Wine do: waits
// for a condition with a generous limit, finds a program's windows, reads their texts.
#pragma once

#include "wide.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <windows.h>

// The default limit: any one step of a run, on a busy machine.
inline bool WaitFor(const std::function<bool()> &Done,
                    std::chrono::milliseconds For = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + For;
    while (!Done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct TFound {
    DWORD Process;
    const wchar_t *Class;
    std::optional<std::wstring> Title;
    HWND Window = nullptr;
};

// A shown top-level window of Process with the class and, when given, the title.
inline HWND FindWindowOf(DWORD Process, const wchar_t *Class,
                         std::optional<std::wstring> Title = std::nullopt) {
    TFound found{Process, Class, std::move(Title)};
    EnumWindows(
        [](HWND Window, LPARAM Data) -> BOOL {
            auto *f = reinterpret_cast<TFound *>(Data);
            DWORD process = 0;
            GetWindowThreadProcessId(Window, &process);
            wchar_t name[64] = L"";
            GetClassNameW(Window, name, 64);
            if (process != f->Process || std::wstring(name) != f->Class || !IsWindowVisible(Window))
                return TRUE;
            if (f->Title) {
                wchar_t title[256] = L"";
                GetWindowTextW(Window, title, 256);
                if (*f->Title != title)
                    return TRUE;
            }
            f->Window = Window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.Window;
}

inline std::string TextOf(HWND Window) {
    wchar_t text[1024] = L"";
    SendMessageTimeoutW(Window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text),
                        SMTO_ABORTIFHUNG, 5000, nullptr);
    return platform::Utf16ToUtf8(text);
}
