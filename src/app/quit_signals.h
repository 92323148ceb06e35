#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace aurelin {

// SIGTERM (a session logout) and SIGINT (Ctrl+C in the terminal). The handler dates the signal
// on the steady clock (systemMonotonicNow()) and writes the moment to a pipe; a thread of its own
// waits on that pipe and calls atOnce(moment) there at once, whatever the main thread is doing
// (the quit's backstop is armed so), and then tells the event loop, which calls onSignal(moment);
// without onSignal the loop ends. Either way the windows are not asked to close: a sheet that
// refuses to close (the first-run sheet) must not keep the process alive. What runs after the
// loop (aboutToQuit, the window's teardown) saves as for any other quit. One instance at a time;
// the previous handlers come back when it goes, and its thread ends by itself.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(std::function<void(double moment)> onSignal = {},
                         std::function<void(double moment)> atOnce = {}, QObject* parent = nullptr);
    ~QuitSignals() override;

    [[nodiscard]] bool isInstalled() const { return link_ != nullptr; }

private:
    struct Link;

    std::shared_ptr<Link> link_;
};

} // namespace aurelin
