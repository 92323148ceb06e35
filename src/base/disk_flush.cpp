#include "base/disk_flush.h"

#include "base/posix_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace aurelin {
namespace {

std::mutex watcherLock;
std::function<void(const QString&)>& currentWatcher()
{
    static std::function<void(const QString&)> current;
    return current;
}

QString systemWords(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

std::optional<QString> flushToDisk(const QString& path)
{
    {
        const std::lock_guard held(watcherLock);
        if (currentWatcher()) {
            currentWatcher()(path);
        }
    }
    // Read-only is enough for fsync, and opens a folder as well as a file.
    const int fd = openRetrying(QFile::encodeName(path), O_RDONLY);
    if (fd < 0) {
        return systemWords(errno);
    }
    int result = 0;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    const int code = errno;
    ::close(fd);
    if (result != 0) {
        return systemWords(code);
    }
    return std::nullopt;
}

void watchDiskFlushes(std::function<void(const QString& path)> watcher)
{
    const std::lock_guard held(watcherLock);
    currentWatcher() = std::move(watcher);
}

} // namespace aurelin
