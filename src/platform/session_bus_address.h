#pragma once

#include <QString>

#include <optional>

namespace aurelin::sessionBus {

// The longest main waits for dbus-launch before the window exists: what a start without a
// session bus may cost beyond a start with one.
inline constexpr double launchLimitSeconds = 0.9;

// How long a launch still running when this process has ended, however it ended, is given to
// finish by itself; past it, it is ended with everything it started.
inline constexpr double launchFinishLimitSeconds = 10.0;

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
//
// A launch is never cut short by this process's end. Its bus leaves the launch's process group
// (dbus-daemon --fork) and is ended with the display by dbus-launch's babysitter, which learns of
// it only as the launch finishes: a launch ended midway leaves that bus running for good, used by
// nobody. Ended once finished, it would take a bus that the display's other programs may already
// be using, and a second start that hands over to the first would take the bus both are meant to
// find. So the launch goes on after any end (exit, the backstops, a quit cut short, a quit signal,
// the hand-over to a running instance, SIGKILL), as libdbus's own launch would, and hands its bus
// to the display. A process of its own, made with the launch and outliving this one, bounds it:
// once this process has ended, a launch still running launchFinishLimitSeconds later (a launcher
// that hangs) is ended with its process group and every process that carries the launch's mark, a
// variable of its environment that everything it starts inherits, the bus that left its group
// included. So no end of this process has anything to do for it.
//
// Where no bus comes up, the address is one that fails at once, which the libraries take as no
// session bus. What a launch printed reaches the returned text only as a short printable excerpt.
// Returns why the process has no session bus, in the system's English; nothing when it has one.
[[nodiscard]] std::optional<QString> settleAddress();

} // namespace aurelin::sessionBus
