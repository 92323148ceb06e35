#pragma once

#include "base/completion.h"

#include <QDBusConnection>

namespace aurelin::sessionBus {

// The session bus at the address main settled (platform/session_bus_address.h), connected once
// per process on a thread of its own: a bus daemon may be slow to answer, and Qt holds its bus
// lock, which every other connection waits on, while it connects.

// Starts connecting, once the application object exists; later calls do nothing.
void connectAhead();

// Awaited on the main thread: resumes it from the event loop once the connection has been made or
// has failed, at once when it already has. Starts connecting when nothing has yet.
[[nodiscard]] Completion::Awaiter connected();

// The session bus once connected() has resumed; until then, or where it failed, a connection that
// is not connected. Main thread only.
[[nodiscard]] QDBusConnection connection();

} // namespace aurelin::sessionBus
