#pragma once

#include "base/completion.h"

#include <QDBusConnection>

namespace aurelin::sessionBus {

// The session bus, connected once per process on a thread of its own: where there is none on
// X11, connecting launches one (dbus-launch) and waits for it, which the window's thread must not.

// Starts connecting, once the application object exists; later calls do nothing.
void connectAhead();

// Awaited on the main thread: resumes it from the event loop once the connection has been made or
// has failed, at once when it already has. Starts connecting when nothing has yet.
[[nodiscard]] Completion::Awaiter connected();

// The session bus once connected() has resumed; until then, or where it failed, a connection that
// is not connected. Main thread only.
[[nodiscard]] QDBusConnection connection();

} // namespace aurelin::sessionBus
