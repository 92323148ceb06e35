#include "app/quit_signals.h"

#include "app/start_notes.h"
#include "platform/child_signals.h"

#include <QCoreApplication>
#include <QDebug>
#include <QString>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace aurelin {

namespace {

// What a thread's handler hands over.
struct Heard {
    int signal = 0;
    double moment = 0;
};

double steadyNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::atomic<int> handlerWriteEnd{-1};

// Only what a handler may call: the clock and a write to the pipe.
void onQuitSignal(int signal)
{
    const int saved = errno;
    const Heard heard{signal, steadyNow()};
    const int fd = handlerWriteEnd.load();
    if (fd >= 0) {
        [[maybe_unused]] const auto written = ::write(fd, &heard, sizeof heard);
    }
    errno = saved;
}

} // namespace

// What the taking thread shares with the object: the object's side is cleared when it goes.
struct QuitSignals::Link {
    std::mutex lock;
    QuitSignals* receiver = nullptr;
    std::function<void(double)> onSignal;
    std::function<void(double)> atOnce;
    bool handled = false;
    struct sigaction previousTerm {};
    struct sigaction previousInt {};
};

namespace {

// The one thread of the process that takes the quit signals: pending ones through a signalfd
// (where every thread blocks them), and what a handler hands over through a pipe. Made once,
// never destroyed.
class Taker {
public:
    static Taker& instance()
    {
        static Taker* const taker = new Taker;
        return *taker;
    }

    // A thread takes the signals, through the signalfd, the pipe or both.
    [[nodiscard]] bool works() const { return signals_ >= 0 || readEnd_ >= 0; }
    // Pending signals are taken while every thread blocks them.
    [[nodiscard]] bool takesBlocked() const { return signals_ >= 0; }
    // A handler's signal reaches the thread.
    [[nodiscard]] bool handsOver() const { return readEnd_ >= 0; }
    // The system's words for what could not be made.
    [[nodiscard]] const QString& failure() const { return failure_; }

    // False while another instance listens.
    bool listen(const std::shared_ptr<QuitSignals::Link>& link)
    {
        const std::lock_guard held(lock_);
        if (listening_) {
            return false;
        }
        listening_ = link;
        return true;
    }

    void stopListening(const std::shared_ptr<QuitSignals::Link>& link)
    {
        const std::lock_guard held(lock_);
        if (listening_ == link) {
            listening_.reset();
        }
    }

private:
    Taker()
    {
        sigset_t quit = quitSignalSet();
        // As the process would have handled them without us: read before any handler of ours.
        ::sigaction(SIGTERM, nullptr, &originalTerm_);
        ::sigaction(SIGINT, nullptr, &originalInt_);
        signals_ = ::signalfd(-1, &quit, SFD_CLOEXEC | SFD_NONBLOCK);
        if (signals_ < 0) {
            failure_ = QStringLiteral("signalfd: ") + QString::fromLocal8Bit(std::strerror(errno));
        }
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            // A handler never waits on a full pipe.
            ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
            readEnd_ = ends[0];
            handlerWriteEnd = ends[1];
        } else {
            failure_ += (failure_.isEmpty() ? QString() : QStringLiteral("; "))
                + QStringLiteral("pipe2: ") + QString::fromLocal8Bit(std::strerror(errno));
        }
        if (!works()) {
            return;
        }
        try {
            std::thread taking([this] {
                // Its own waits are never interrupted by a handler.
                sigset_t blocked = quitSignalSet();
                ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
                run();
            });
            pthread_setname_np(taking.native_handle(), "Velmora.Signals");
            taking.detach();
        } catch (const std::system_error& error) {
            failure_ = QStringLiteral("thread: ") + QString::fromLocal8Bit(error.what());
            handlerWriteEnd = -1;
            for (const int fd : {signals_, readEnd_, ends[1]}) {
                if (fd >= 0) {
                    ::close(fd);
                }
            }
            signals_ = -1;
            readEnd_ = -1;
        }
    }

    void run()
    {
        pollfd watched[2] = {{signals_, POLLIN, 0}, {readEnd_, POLLIN, 0}};
        for (;;) {
            if (::poll(watched, 2, -1) < 0) {
                continue; // EINTR
            }
            const double woken = steadyNow();
            if (signals_ >= 0 && (watched[0].revents & POLLIN) != 0) {
                signalfd_siginfo info{};
                while (::read(signals_, &info, sizeof info) == ssize_t(sizeof info)) {
                    heard(int(info.ssi_signo), woken);
                }
            }
            if (readEnd_ >= 0 && (watched[1].revents & POLLIN) != 0) {
                Heard handed;
                if (::read(readEnd_, &handed, sizeof handed) == ssize_t(sizeof handed)) {
                    heard(handed.signal, handed.moment);
                }
            }
        }
    }

    void heard(int signal, double moment)
    {
        std::shared_ptr<QuitSignals::Link> link;
        {
            const std::lock_guard held(lock_);
            link = listening_;
        }
        if (!link) {
            asWithoutUs(signal);
            return;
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

    // No instance listens: the signal's own handling at the start ends the process (raised
    // again on this thread, where nothing else blocks it) or drops it.
    void asWithoutUs(int signal)
    {
        const struct sigaction& original = signal == SIGTERM ? originalTerm_ : originalInt_;
        if (original.sa_handler == SIG_IGN) {
            return;
        }
        ::signal(signal, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(signal);
    }

    std::mutex lock_;
    std::shared_ptr<QuitSignals::Link> listening_;
    struct sigaction originalTerm_ {};
    struct sigaction originalInt_ {};
    int signals_ = -1;
    int readEnd_ = -1;
    QString failure_;
};

} // namespace

void takeQuitSignals()
{
    startChildrenWithQuitSignalsUnblocked();
    sigset_t quit = quitSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &quit, nullptr);
    const Taker& taker = Taker::instance();
    if (taker.takesBlocked()) {
        return;
    }
    // Blocked with nobody to take them, they would stay pending for good: a thread with them
    // unblocked hands them over through the handler, or without one they end the process.
    ::pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
        const StartNote note{DebugEvent::Level::warning, QStringLiteral("退出信号未能由专用线程接收"),
                             QStringLiteral("SIGTERM and SIGINT stay unblocked (%1): %2")
                                 .arg(taker.failure(),
                                      taker.works() ? QStringLiteral("a handler on any thread hands them to the quit")
                                                    : QStringLiteral("their own action ends the process")),
                             QStringLiteral("quit_signals_not_taken")};
        // Standard error at once, for a process that never gets as far as its debug log.
        qWarning().noquote() << note.code << note.title << note.details;
        noteAtStart(note);
    }
}

QuitSignals::QuitSignals(std::function<void(double moment)> onSignal, std::function<void(double moment)> atOnce,
                         QObject* parent)
    : QObject(parent)
{
    Taker& taker = Taker::instance();
    auto link = std::make_shared<Link>();
    link->receiver = this;
    link->onSignal = std::move(onSignal);
    link->atOnce = std::move(atOnce);
    if (!taker.works() || !taker.listen(link)) {
        return;
    }
    link_ = std::move(link);
    if (!taker.handsOver()) {
        return;
    }
    // For a thread that has them unblocked (one made before the signals were taken, or every
    // thread where they could not be taken).
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &link_->previousTerm);
    ::sigaction(SIGINT, &action, &link_->previousInt);
    link_->handled = true;
}

QuitSignals::~QuitSignals()
{
    if (!link_) {
        return;
    }
    if (link_->handled) {
        ::sigaction(SIGTERM, &link_->previousTerm, nullptr);
        ::sigaction(SIGINT, &link_->previousInt, nullptr);
    }
    Taker::instance().stopListening(link_);
    const std::lock_guard held(link_->lock);
    link_->receiver = nullptr;
}

} // namespace aurelin
