#pragma once

// How long the real application's window goes without answering, and how long its steps take,
// with what a busy machine added left out.

#include "support/held_up_stretch.h"
#include "support/run_queue_wait.h"
#include "x_tools.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace aurelin::testing {

// The process of the X server that shows display (":N"), as its lock file names it; 0 when that
// cannot be read.
[[nodiscard]] inline qint64 xServerProcess(const QString& display)
{
    const QString number = display.mid(display.indexOf(u':') + 1).section(u'.', 0, 0);
    QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(number));
    return lock.open(QIODevice::ReadOnly) ? lock.readAll().trimmed().toLongLong() : 0;
}

// The hold-ups on the way between the test and the application's window, for HeldUpStretch: the
// waits for a processor of the application's main thread (the window's), the X server's (which
// carries every request and event between them) and the calling thread.
[[nodiscard]] inline std::function<qint64()> windowHoldUps(qint64 app, qint64 xServer)
{
    return [app, xServer] {
        return runQueueWaitNs(app) + (xServer > 0 ? runQueueWaitNs(xServer) : 0) + runQueueWaitNs();
    };
}

// Pings the application's window over and over from a thread of its own, as a window manager
// checks that a client still answers, from its making until it goes. How long a ping waited for
// its answer, the machine's hold-ups left out (windowHoldUps), is how long the window went
// without answering: a window that froze for seconds stands far above noticeableStallMs, a busy
// machine's spikes below it.
class WindowAnswers {
public:
    WindowAnswers(const QString& display, WId window, qint64 app)
    {
        thread_ = std::thread([this, display, window, app] { run(display, window, app); });
    }
    ~WindowAnswers()
    {
        {
            const std::lock_guard guard(lock_);
            stopping_ = true;
        }
        stopped_.notify_all();
        thread_.join();
    }
    WindowAnswers(const WindowAnswers&) = delete;
    WindowAnswers& operator=(const WindowAnswers&) = delete;

    // The longest time the window took to answer so far, in milliseconds; a ping still waiting
    // counts up to its last look.
    [[nodiscard]] double longestGapMs() const { return std::max(longest_.load(), waiting_.load()); }
    // How many pings it answered.
    [[nodiscard]] int answered() const { return answered_.load(); }

private:
    void run(const QString& display, WId window, qint64 app)
    {
        x_detail::WindowManagerLink link(display, window);
        const qint64 xServer = xServerProcess(display);
        const auto stopping = [this] {
            const std::lock_guard guard(lock_);
            return stopping_;
        };
        for (uint32_t stamp = 1; link.works() && !stopping(); ++stamp) {
            const HeldUpStretch stretch(windowHoldUps(app, xServer));
            const bool answer = link.pingAnswered(stamp, [&] {
                waiting_ = stretch.ownMs();
                return stopping();
            });
            if (!answer) {
                break; // stopped, or the window is gone
            }
            longest_ = std::max(longest_.load(), stretch.ownMs());
            waiting_ = 0;
            ++answered_;
            // A ping every 20 ms, no more: the window's thread has its own work to do.
            std::unique_lock guard(lock_);
            stopped_.wait_for(guard, std::chrono::milliseconds(20), [this] { return stopping_; });
        }
    }

    std::mutex lock_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::atomic<double> longest_{0};
    std::atomic<double> waiting_{0};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

} // namespace aurelin::testing
