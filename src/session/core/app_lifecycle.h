#pragma once

#include <QObject>

namespace aurelin {

// The longest a quit takes, on the steady clock from its request: what runs is finished and the
// last save written within it, or the process ends without waiting for them (the index on disk then
// stays the previous one, whole, and the next launch recovers the rest). The update's backstop
// and the time its swap script waits for the old process are set from it.
inline constexpr double quitLimitSeconds = 15.0;
// Past the limit, the most the process's own end may take, its teardown included: whatever is
// still running then (a worker's join, an exit handler held up by the disk) is cut off. Half of
// the second the end is promised within, the rest left to a busy machine's scheduling.
inline constexpr double quitEndMarginSeconds = 0.5;
// Of that, the longest a quit waits for a recording being stored or a session being finished;
// the rest is the last save's.
inline constexpr double quitWaitLimitSeconds = 10.0;

// The moments the application is about to end, for whoever must save before it does. The
// application's entry connects its quit to willTerminate; self-update emits willExitForUpdate
// when it begins to quit to install the new build. Main thread only.
class AppLifecycle : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void willTerminate();
    void willExitForUpdate();
};

} // namespace aurelin
