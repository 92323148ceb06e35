#pragma once

#include "platform/platform_error.h"

#include <QCoroTask>

#include <optional>

namespace aurelin::mediaBackend {

// Qt Multimedia starts its backend, GStreamer, at its first use in a process, on the thread
// that uses it. Where GStreamer's plug-in registry is missing or out of date (a new user, a
// machine that never played sound, plug-ins installed since) that start scans every plug-in and
// writes the registry with a flush: most of a second, or as long as a stalled disk holds the
// flush. A player made on another thread meanwhile waits for it. So the backend is started on a
// thread of its own, and the players are made only once it has started. Where it has no
// plug-ins at all it decodes nothing, and a player made there waits for good (or takes the
// process down): none is made.

// How long sound waits for the backend's start before it fails (real time: the start waits for
// the disk and the plug-ins, which no clock of the program's moves).
inline constexpr double startWaitLimitSeconds = 15;

// Starts the backend on a thread of its own, once per process, once the application object
// exists; the process's end waits for a start in progress (platform/library_opening.h).
void startAhead();

// Whether a start has begun and not yet ended: any thread. The application's end does not wait
// for it: Qt Multimedia's end would wait for the start's lock.
[[nodiscard]] bool isStarting();

// Whether the main thread knows the backend to have started and to be able to play: a player
// made now waits for nothing. Main thread only.
[[nodiscard]] bool isReady();

// Awaited on the main thread: returns from the event loop once the backend has started and can
// play, at once when it already has; starts it ahead when nothing has yet. Throws PlatformError,
// in the user's words, when it started without anything it could decode (no plug-ins), or when
// its start has not ended within startWaitLimitSeconds of this call.
[[nodiscard]] QCoro::Task<> ready();

// Why sound cannot reach a sound output now (no sound server, none with an output), once the
// backend is ready; nothing when it can. Main thread only.
[[nodiscard]] std::optional<PlatformError> outputFailure();

} // namespace aurelin::mediaBackend
