#include "app/quit_backstop.h"

#include "base/clock.h"

#include <QByteArray>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace aurelin {

namespace {

// How long the end waits for its line to reach the debug log.
constexpr double lineWaitSeconds = 0.2;

// On the clock the moment was read from, which a change of the system time leaves alone.
void sleepUntil(double at)
{
    timespec moment{};
    moment.tv_sec = time_t(std::floor(at));
    moment.tv_nsec = long((at - std::floor(at)) * 1e9);
    while (::clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &moment, nullptr) == EINTR) {
    }
}

std::mutex logLock;
QByteArray& logPath()
{
    static QByteArray path;
    return path;
}

} // namespace

void setQuitBackstopLog(const QString& logFile)
{
    const QByteArray path = logFile.toLocal8Bit();
    const std::lock_guard held(logLock);
    logPath() = path;
}

void armQuitBackstop(double at)
{
    static std::atomic<bool> armed{false};
    if (armed.exchange(true)) {
        return;
    }
    QByteArray file;
    {
        const std::lock_guard held(logLock);
        file = logPath();
    }
    // Made now: the thread only writes it (the line's time goes in front when it is written).
    const QByteArray rest = QStringLiteral(" [error] app 退出超过时限，已直接结束进程\n"
                                           "    进程没能在退出时限内结束（仍在等待磁盘或后台线程）。"
                                           "上一次保存的内容保持完整，下次启动时恢复其余内容。 (quit_ended_at_limit)\n")
                                .toUtf8();
    // The line goes to the disk on a thread of its own, which ends the process once it is written;
    // a disk that holds the open or the write up (a stalled or hung file system) costs at most
    // lineWaitSeconds from when the write began, after which the other thread ends the process
    // without it. From when it began, not from the moment: on a loaded machine the writer may
    // wake late, and the disk cannot hold a write not yet begun.
    static std::atomic<double> writeBegan{0};
    std::thread([at, file, rest] {
        sleepUntil(at);
        writeBegan = systemMonotonicNow();
        if (!file.isEmpty()) {
            const int fd = ::open(file.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd >= 0) {
                const std::time_t now = std::time(nullptr);
                std::tm local{};
                ::localtime_r(&now, &local);
                char time[16];
                const std::size_t length = std::strftime(time, sizeof time, "%H:%M:%S", &local);
                QByteArray line(time, qsizetype(length));
                line += rest;
                [[maybe_unused]] const auto written = ::write(fd, line.constData(), std::size_t(line.size()));
                ::close(fd);
            }
        }
        ::_exit(0);
    }).detach();
    std::thread([at] {
        sleepUntil(at + lineWaitSeconds);
        for (double began = writeBegan; began == 0 || systemMonotonicNow() < began + lineWaitSeconds; began = writeBegan) {
            sleepUntil(began == 0 ? systemMonotonicNow() + 0.01 : began + lineWaitSeconds);
        }
        ::_exit(0);
    }).detach();
}

} // namespace aurelin
