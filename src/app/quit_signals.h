#pragma once

#include <QObject>

class QSocketNotifier;

namespace aurelin {

// SIGTERM (a session logout) and SIGINT (Ctrl+C in the terminal) end the event loop. They end it
// outright rather than asking the windows to close: a sheet that refuses to close (the first-run
// sheet) must not keep the process alive. What runs after the loop (aboutToQuit, the window's
// teardown) saves as for any other quit. The handler itself only writes to a pipe.
// One instance at a time; the previous handlers come back when it goes.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    [[nodiscard]] bool isInstalled() const { return notifier_ != nullptr; }

private:
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace aurelin
