// Synchronous hand-over of work to the user-interface thread, used by the port event
// thread, the worker thread and the log window. Served by every event loop of the
// user-interface thread, modal message boxes included.
#pragma once

#include <functional>

namespace platform {

// The calling thread serves hand-overs from now on: a program without windows calls it
// on its main thread before a port opens or the worker starts. The Qt backend's
// user-interface thread is the application's, and there this does nothing.
void BecomeUiThread();

// True on the thread that runs the application's event loop (or when there is none).
bool IsUiThread();

// Runs Work on the user-interface thread and returns after it has run there; runs it
// directly when called on that thread already (or when no application exists).
void RunOnUiThread(const std::function<void()> &Work);

// On the user-interface thread: waits until Done() is true, serving hand-overs and
// other events meanwhile, so that a thread blocked in RunOnUiThread can finish.
void WaitServingHandovers(const std::function<bool()> &Done);

} // namespace platform
