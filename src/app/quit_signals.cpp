#include "app/quit_signals.h"

#include <QCoreApplication>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace aurelin {

namespace {

std::atomic<int> signalWriteEnd{-1};
struct sigaction previousTerm {};
struct sigaction previousInt {};

// Only what a handler may call: the clock and a write to the pipe. A moment below zero tells the
// watcher to end.
void onQuitSignal(int)
{
    const int saved = errno;
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const double moment = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    const int fd = signalWriteEnd.load();
    if (fd >= 0) {
        [[maybe_unused]] const auto written = ::write(fd, &moment, sizeof moment);
    }
    errno = saved;
}

} // namespace

// What the watcher thread shares with the object: the object's side is cleared when it goes.
struct QuitSignals::Link {
    std::mutex lock;
    QuitSignals* receiver = nullptr;
    std::function<void(double)> onSignal;
    std::function<void(double)> atOnce;
    int readEnd = -1;
    int writeEnd = -1;
};

QuitSignals::QuitSignals(std::function<void(double moment)> onSignal, std::function<void(double moment)> atOnce,
                         QObject* parent)
    : QObject(parent)
{
    int ends[2] = {-1, -1};
    if (signalWriteEnd.load() >= 0 || ::pipe2(ends, O_CLOEXEC) != 0) {
        return;
    }
    // The handler never waits on a full pipe.
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    link_ = std::make_shared<Link>();
    link_->receiver = this;
    link_->onSignal = std::move(onSignal);
    link_->atOnce = std::move(atOnce);
    link_->readEnd = ends[0];
    link_->writeEnd = ends[1];
    std::thread watcher([link = link_] {
        for (;;) {
            double moment = 0;
            const ssize_t got = ::read(link->readEnd, &moment, sizeof moment);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got != ssize_t(sizeof moment) || moment < 0) {
                break;
            }
            if (link->atOnce) {
                link->atOnce(moment);
            }
            const std::lock_guard held(link->lock);
            if (link->receiver) {
                QMetaObject::invokeMethod(
                    link->receiver,
                    [link, moment] {
                        if (link->onSignal) {
                            link->onSignal(moment);
                            return;
                        }
                        // Not quit(): that asks every window to close, and a refusing sheet would cancel it.
                        QCoreApplication::exit(0);
                    },
                    Qt::QueuedConnection);
            }
        }
        ::close(link->readEnd);
        ::close(link->writeEnd);
    });
    pthread_setname_np(watcher.native_handle(), "Velmora.Signals");
    watcher.detach();
    signalWriteEnd = link_->writeEnd;
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &previousTerm);
    ::sigaction(SIGINT, &action, &previousInt);
}

QuitSignals::~QuitSignals()
{
    if (!link_) {
        return;
    }
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    ::sigaction(SIGINT, &previousInt, nullptr);
    signalWriteEnd = -1;
    {
        const std::lock_guard held(link_->lock);
        link_->receiver = nullptr;
    }
    // The watcher ends on this and closes the pipe; nothing here waits for it.
    const double end = -1;
    [[maybe_unused]] const auto written = ::write(link_->writeEnd, &end, sizeof end);
}

} // namespace aurelin
