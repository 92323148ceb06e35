#include "base/posix_file.h"

#include <cerrno>
#include <fcntl.h>

namespace aurelin {

int openRetrying(const QByteArray& path, int flags, mode_t mode)
{
    int fd = -1;
    do {
        fd = ::open(path.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace aurelin
