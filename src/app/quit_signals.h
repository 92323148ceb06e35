#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace aurelin {

// Called first in main, before any thread starts: blocks SIGTERM and SIGINT in the calling
// thread, which every thread made after it inherits, and starts the one thread that takes them
// (through a signalfd). Otherwise Linux hands such a signal to the main thread, and while that
// thread is in a wait the kernel does not interrupt (a read, a stat or a page fault on a
// stalled disk) nobody hears it. Every program the process starts, whoever starts it, begins
// with them unblocked again (platform/child_signals.h). While no QuitSignals is installed, that
// thread ends the process on such a signal as the signal's own handling at this call would have
// (its default action ends it, an ignored one is dropped). Where the taking thread cannot be
// made (no descriptor left, a sandbox that refuses signalfd) the signals stay unblocked, handed
// to the quit by a handler where a pipe could be made and at their own action otherwise, and
// standard error says so at once and the debug log once it exists ("quit_signals_not_taken",
// app/start_notes.h).
void takeQuitSignals();

// SIGTERM (a session logout) and SIGINT (Ctrl+C in the terminal). The thread that takes them
// dates each on the steady clock (systemMonotonicNow()) and calls atOnce(moment) there at once,
// whatever the main thread is doing (the quit's backstop is armed so), and then tells the event
// loop, which calls onSignal(moment); without onSignal the loop ends. Either way the windows are
// not asked to close: a sheet that refuses to close (the first-run sheet) must not keep the
// process alive. What runs after the loop (aboutToQuit, the window's teardown) saves as for any
// other quit. In a process that did not take the signals at its start (takeQuitSignals), a
// thread that has them unblocked runs a handler that dates them and hands them to the same
// thread. One instance at a time; the previous handlers come back when it goes.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(std::function<void(double moment)> onSignal = {},
                         std::function<void(double moment)> atOnce = {}, QObject* parent = nullptr);
    ~QuitSignals() override;

    [[nodiscard]] bool isInstalled() const { return link_ != nullptr; }

    struct Link;

private:
    std::shared_ptr<Link> link_;
};

} // namespace aurelin
