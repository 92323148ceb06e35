#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace aurelin {

// SIGTERM (a session logout) and SIGINT (Ctrl+C in the terminal) call onSignal from the event
// loop; without one they end the loop. Either way the windows are not asked to close: a sheet
// that refuses to close (the first-run sheet) must not keep the process alive. What runs after
// the loop (aboutToQuit, the window's teardown) saves as for any other quit. The handler itself
// only writes to a pipe. One instance at a time; the previous handlers come back when it goes.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(std::function<void()> onSignal = {}, QObject* parent = nullptr);
    ~QuitSignals() override;

    [[nodiscard]] bool isInstalled() const { return notifier_ != nullptr; }

private:
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace aurelin
