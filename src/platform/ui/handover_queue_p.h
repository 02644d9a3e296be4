// The queue of work handed over to the user-interface thread, shared by the hand-over's
// backends: each backend says only which thread is the user-interface thread and how that
// thread is woken to serve the queue. Standard locks only, so that ThreadSanitizer sees
// every hand-off.
#pragma once

#include <chrono>
#include <functional>

namespace platform::handover {

// Queues Work, calls Wake once it is queued, and returns after the user-interface thread
// has run it (ServeQueued). Wake runs while the queue's lock is held, so a wake-up cannot
// be served before the work it announces is in the queue.
void QueueAndWait(const std::function<void()> &Work, const std::function<void()> &Wake);

// Runs every queued call on the calling thread, in the order queued, releasing each
// caller once its call has run (also when it threw: the work reports its own errors).
void ServeQueued();

// Waits until work is queued or Period passes; whether work is queued.
bool WaitForWork(std::chrono::milliseconds Period);

} // namespace platform::handover
