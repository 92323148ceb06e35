#pragma once

#include <QCoroTask>

namespace aurelin::mediaBackend {

// Qt Multimedia starts its backend, GStreamer, at its first use in a process, on the thread
// that uses it. Where GStreamer's plug-in registry is missing or out of date (a new user, a
// machine that never played sound, plug-ins installed since) that start scans every plug-in and
// writes the registry with a flush: most of a second, or as long as a stalled disk holds the
// flush. A player made on another thread meanwhile waits for it. So the backend is started on a
// thread of its own, and players (on the sound thread, platform/sound_thread.h) are asked for only
// once it has started. Where it has no plug-ins at all it decodes nothing, and a player made there
// waits for good (or takes the process down): none is made. Qt Multimedia's list of sound
// devices, which every player's output reads, connects to the sound server where it is first
// made: it is made by the start too.

// How long sound waits for the backend's start and the sound server's answer before it fails
// (real time: they wait for the disk, the plug-ins and the server, which no clock of the
// program's moves).
inline constexpr double startWaitLimitSeconds = 15;

// Starts the backend on a thread of its own, once per process, once the application object
// exists; the process's end waits for a start in progress (platform/library_opening.h).
void startAhead();

// Whether a start has been asked for (startAhead) and not yet ended, its thread's own start
// included: any thread. The application's end does not wait for it: Qt Multimedia's end would
// wait for the start's lock.
[[nodiscard]] bool isStarting();

// Awaited on the main thread: returns from the event loop once the backend has started (its list
// of sound devices made) and can play, at once when it already has; starts it ahead when nothing
// has yet. Throws PlatformError, in the user's words, when it started without anything it could
// decode (no plug-ins), or when its start has not ended within startWaitLimitSeconds of this call.
[[nodiscard]] QCoro::Task<> ready();

// The same, and then the sound server has just answered that it has an output to play to
// (platform/sound_output_probe.h), all within startWaitLimitSeconds of this call: a player asked
// for now finds a server that answers, and a server that does not is found out without holding
// the sound thread. Throws PlatformError as ready() does, and when the server cannot be reached,
// has no output or has not answered in that time.
[[nodiscard]] QCoro::Task<> readyToPlay();

} // namespace aurelin::mediaBackend
