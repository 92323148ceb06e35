#pragma once

#include <functional>

namespace aurelin::testing {

// How long a wait on real sockets, processes or threads goes before it counts as failed.
inline constexpr int waitTimeoutMs = 30000;

// Runs the event loop until condition holds or timeoutMs passes; returns whether it holds.
// Only for waiting on real sockets and processes, never as a stand-in for time. The bound is a
// time-out only: a loaded machine may take many seconds for what is quick at rest.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = waitTimeoutMs);

// Delivers the calls already queued on the event loop and those they queue in turn (a few
// rounds deep), without waiting for timers or sockets.
void runQueuedCalls();

// The queued calls, then the widgets and objects deleted later and the calls their going
// queues: what a view that rebuilds its children needs before they are in place.
void settle();

// Waits until every worker handed to SerialWorker::retire so far has ended: what a view model
// that went was still writing (its recordings index's last writes) has landed. A view model no
// longer waits for that itself, as the window's thread must not.
void waitForRetiredWorkers();

} // namespace aurelin::testing
