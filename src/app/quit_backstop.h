#pragma once

#include <QString>

namespace aurelin {

// The debug log the backstop's line goes to (none while it is empty). Any thread.
void setQuitBackstopLog(const QString& logFile);

// The latest moment the process ends once its end has begun: at the instant `at` on the steady
// clock (systemMonotonicNow(), which SystemClock::monotonicNow() reads), threads of its own end
// the process (_exit), whatever the main thread is doing (held in a flush, joining a worker held
// up by the disk, running exit handlers): one appends the debug log's line of that end first,
// and the other does not wait for the disk past a fifth of a second from when that write began
// (a writer woken late by a loaded machine is waited for), so a log the disk holds up
// loses the line, never the end. Any thread but a signal handler, so that a quit signal arms it
// from the signal itself. Armed once: a later call changes nothing. A process that ends before
// never hears of it.
void armQuitBackstop(double at);

} // namespace aurelin
