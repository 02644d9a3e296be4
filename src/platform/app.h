// The application object's services that the programmer needs besides windows: the idle
// event, the request to end and the message loop. Backend: app_qt.cpp.
#pragma once

#include <functional>
#include <string>

class QObject;

namespace platform {

// Makes Handler the application's idle handler: it runs on the user-interface thread
// each time that thread's event queue has emptied and the thread is about to wait, also
// inside modal loops. It stays installed until Owner is destroyed or another handler is
// installed.
void SetIdleHandler(QObject *Owner, std::function<void()> Handler);

// Asks the application to end. Honoured also before the message loop runs: the loop
// then returns at once.
void RequestEnd();
bool EndRequested();
// Forgets an earlier request to end (a new program start in the same process).
void ClearEndRequest();

// Runs the message loop until the application ends; returns at once when the end was
// already requested.
int RunMessageLoop();

// The application's title: the caption of notices.
std::string ApplicationTitle();

} // namespace platform
