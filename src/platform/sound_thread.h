#pragma once

#include <functional>

namespace aurelin::soundThread {

// Every QMediaPlayer and QAudioOutput of the players lives on one thread of its own with an event
// loop, made at the first post and running for the process's life: they talk to the sound server
// on the thread they live on, and a server that takes a connection and never answers holds that
// thread (libpulse waits half a minute for a cork or a disconnection), never the window's. (The
// media backend's start and its list of sound devices run on a thread of their own,
// platform/media_backend.h.) Jobs run in the order
// they were posted, each once the one before it has ended.

// Runs job on the sound thread. Main thread only.
void post(std::function<void()> job);

// Calls fn on the main thread from its event loop; any thread. Never once the event loop has
// ended for good.
void toMainThread(std::function<void()> fn);

// Whether a job posted has not yet ended: the thread is at work, or held by the sound server. Any
// thread.
[[nodiscard]] bool isBusy();

// How long the process's end waits for the jobs posted so far (the players its teardown let go,
// stopped and destroyed on the sound thread) before it goes on without them.
inline constexpr double endWaitLimitSeconds = 0.5;

// Lets the jobs posted so far end and ends the thread's event loop, waiting for both at most
// limitSeconds. False when the thread is still held then: Qt Multimedia's own end would run
// beside a job still using it. True where the thread was never made. Main thread only, once,
// after the last post.
[[nodiscard]] bool finish(double limitSeconds = endWaitLimitSeconds);

// Makes finish() run at the process's exit, before the end handlers of everything made so far
// (Qt Multimedia's, which the sound thread's jobs use): call it once those have been made, any
// thread. A process that ends by exit (a test program) then waits for its players'
// teardown within the same bound, and goes on where the thread is held.
void finishAtExit();

} // namespace aurelin::soundThread
