// The log window (Form2): one editable multi-line text box, Memo1, that shows the
// protocol traffic line by line while the window is shown. Lines that come while it is
// hidden are lost by design: there is no log file.
#pragma once

#include <atomic>
#include <string>

#include <windows.h>

class TLogWindow {
public:
    TLogWindow(); // created hidden; throws std::runtime_error when it cannot be
    ~TLogWindow();
    TLogWindow(const TLogWindow &) = delete;
    TLogWindow &operator=(const TLogWindow &) = delete;

    HWND Handle() const { return Window; }
    HWND Memo() const { return Memo1; }
    void Show(); // not modal; brought forward when shown already
    // Whether the window is shown, readable from any thread.
    bool IsShowing() const { return Showing; }
    // Appends Line as the new last line while the window is shown; from any thread (a
    // line from another thread is handed over and the call returns once it is in).
    void AddLine(const std::string &Line);

private:
    static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM W, LPARAM L);
    HWND Window = nullptr;
    HWND Memo1 = nullptr;
    std::atomic<bool> Showing{false};
};

extern TLogWindow *LogWindow;
