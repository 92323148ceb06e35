#pragma once

#include <QString>

#include <optional>

namespace aurelin::sessionBus {

// The longest main waits for dbus-launch before the window exists: what a start without a
// session bus may cost beyond a start with one.
inline constexpr double launchLimitSeconds = 0.9;

// Called once in main, after the quit signals are taken and before the application object or any
// thread but their taker exists. Gives every library of the process (libdbus under Qt D-Bus and
// Qt's accessibility bridge, GLib under libsecret) one session bus address, so that none of them
// launches a bus of its own later, on whichever thread first asks, holding Qt's bus lock while it
// waits. The address in DBUS_SESSION_BUS_ADDRESS or the socket $XDG_RUNTIME_DIR/bus is kept.
// Without either, on X11 (DISPLAY set), the dbus-launch found on PATH is asked for the X
// session's bus as libdbus would ask it (--autolaunch: the bus the display's other programs
// share, started where there is none, ending with the X session), for at most
// launchLimitSeconds. A launch still running then is left to finish by itself, reaped on a thread
// of its own, and the bus it starts is saved on the display by dbus-launch as ever, for the
// display's later programs and this program's next start; this process goes on without a bus.
// Where no bus comes up, the address is one that fails at once, which the libraries take as no
// session bus. What a launch printed reaches the returned text only as a short printable excerpt.
// Returns why the process has no session bus, in the system's English; nothing when it has one.
[[nodiscard]] std::optional<QString> settleAddress();

// Ends a launch left to finish that is still running, with every process that stayed in its
// process group (its own children; a bus that dbus-launch forked has left it): it must not outlive
// this process. A launch that has ended is left alone, and so is the bus it handed to the
// display. Every end of the process calls it: exit through atexit, and each end that does not
// run exit's handlers (the quit's and the update's backstops, a quit cut short, a quit signal
// that ends the process outright) just before it ends. Any thread, at any time; only what a process's end may call.
void endLaunchLeftRunning();

} // namespace aurelin::sessionBus
