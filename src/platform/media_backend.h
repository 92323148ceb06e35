#pragma once

#include "base/completion.h"

namespace aurelin::mediaBackend {

// Qt Multimedia starts its backend, GStreamer, at its first use in a process, on the thread
// that uses it. Where GStreamer's plug-in registry is missing or out of date (a new user, a
// machine that never played sound, plug-ins installed since) that start scans every plug-in and
// writes the registry with a flush: most of a second, or as long as a stalled disk holds the
// flush. A player made on another thread meanwhile waits for it. So the backend is started on a
// thread of its own, and the players are made only once it has started.

// Starts the backend on a thread of its own, once per process, once the application object
// exists; the process's end waits for a start in progress (platform/library_opening.h).
void startAhead();

// Whether the main thread knows the backend to have started: a player made now waits for
// nothing. Main thread only.
[[nodiscard]] bool hasStarted();

// Awaited on the main thread: resumes it from the event loop once the backend has started, at
// once when it already has. Starts the backend ahead when nothing has yet.
[[nodiscard]] Completion::Awaiter started();

} // namespace aurelin::mediaBackend
