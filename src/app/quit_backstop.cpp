#include "app/quit_backstop.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace aurelin {

void armQuitBackstop(double seconds, const QString& logFile)
{
    static std::atomic<bool> armed{false};
    if (armed.exchange(true)) {
        return;
    }
    const auto moment = std::chrono::steady_clock::now()
                        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    // Made now: the thread only writes it (the line's time goes in front when it is written).
    const QByteArray file = logFile.toLocal8Bit();
    const QByteArray rest = QStringLiteral(" [error] app 退出超过时限，已直接结束进程\n"
                                           "    进程没能在退出时限内结束（仍在等待磁盘或后台线程）。"
                                           "上一次保存的内容保持完整，下次启动时恢复其余内容。 (quit_ended_at_limit)\n")
                                .toUtf8();
    std::thread([moment, file, rest] {
        std::this_thread::sleep_until(moment);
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
}

} // namespace aurelin
