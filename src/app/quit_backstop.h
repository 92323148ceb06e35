#pragma once

#include <QString>

namespace aurelin {

// The latest moment the process ends once its end has begun. When armed, a thread of its own
// waits seconds on the steady clock and then ends the process at once (_exit), whatever the
// main thread is doing (joining a worker held up by the disk, running exit handlers), after
// appending the debug log's line of that end to logFile (none when it is empty). Armed once; a
// later call changes nothing. A process that ends before never hears of it.
void armQuitBackstop(double seconds, const QString& logFile);

} // namespace aurelin
