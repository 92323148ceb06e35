#pragma once

#include <QObject>

namespace aurelin {

// The longest a quit waits for a recording being stored or a session being finished. The
// update's swap script gives the old process 15 s to end, and its backstop ends it a little
// after this.
inline constexpr double quitWaitLimitSeconds = 10.0;

// The moments the application is about to end, for whoever must save before it does. The
// application's entry connects its quit to willTerminate; self-update emits willExitForUpdate
// before it quits to install the new build. Main thread only.
class AppLifecycle : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void willTerminate();
    void willExitForUpdate();
};

} // namespace aurelin
