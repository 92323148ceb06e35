#pragma once

#include <csignal>

class QProcess;

namespace aurelin {

// The quit signals, SIGTERM and SIGINT: the application blocks them in every thread from the
// start of main and takes them on one thread of its own (app/quit_signals.h).
[[nodiscard]] sigset_t quitSignalSet();

// A child inherits the mask of the thread that starts it, across exec, and a program started
// with the quit signals blocked could not be asked to end: between fork and exec, a child of
// ours unblocks them. Only what a child of a threaded process may call (async-signal-safe).
void unblockQuitSignalsInChild();

// The same for a child QProcess starts: Qt starts those without the fork handlers that cover
// every other fork (QProcess::startDetached and the desktop's openers included).
void unblockQuitSignalsInChildOf(QProcess& process);

} // namespace aurelin
