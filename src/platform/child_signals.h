#pragma once

#include <csignal>

namespace aurelin {

// The quit signals, SIGTERM and SIGINT: the application blocks them in every thread from the
// start of main and takes them on one thread of its own (app/quit_signals.h).
[[nodiscard]] sigset_t quitSignalSet();

// A child inherits the signal mask of the thread that starts it, across exec, and a program
// started with the quit signals blocked cannot be asked to end (a logout, kill, Ctrl+C). Called
// once in main, before any thread starts and before the signals are blocked: from then on every
// program this process starts, whichever way it is started (QProcess, a library's fork and exec
// such as GStreamer's plug-in scanner through GLib, posix_spawn), starts with the two signals
// unblocked and at the action they had at this call; so does a forked child that runs on without
// exec. The exec and spawn functions of the C library are taken over in this program for it: a
// library may set back the mask it saved before its fork after every fork handler has run
// (libdbus does), so only the exec itself sees the mask the child keeps.
void startChildrenWithQuitSignalsUnblocked();

// Between fork and exec: the two signals back to their action at the start (a handler of this
// process would hand a signal meant for the child to this process) and unblocked. Only what a
// child of a threaded process may call (async-signal-safe).
void unblockQuitSignalsInChild();

} // namespace aurelin
