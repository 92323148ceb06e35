/*
 * Wraps open, write and pwrite so that signal interruptions and partial writes stay hidden from
 * callers; both writers pass a single-call lambda to one shared loop, which tells it how many
 * bytes are already in.
 */
#include "base/posix_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace aurelin {

int openRetrying(const QByteArray& path, int flags, mode_t mode)
{
    int fd = -1;
    do {
        fd = ::open(path.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

namespace {

template <class Write>
bool writeAllWith(std::uint64_t count, std::uint64_t* written, Write write)
{
    std::uint64_t done = 0;
    const auto report = [&](bool ok) {
        // Filled on failure too, so the caller learns how much went in.
        if (written != nullptr) {
            *written = done;
        }
        return ok;
    };
    while (done < count) {
        const ssize_t result = write(done);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            return report(false);
        }
        if (result == 0) {
            // A zero result sets no errno, so one is supplied; retrying could loop forever.
            errno = EIO;
            return report(false);
        }
        // After 4 of 10 bytes, the next call starts at bytes + 4 and asks for 6.
        done += std::uint64_t(result);
    }
    return report(true);
}

} // namespace

bool writeAllRetrying(int fd, const char* bytes, std::uint64_t count, std::uint64_t* written)
{
    return writeAllWith(count, written, [&](std::uint64_t done) { return ::write(fd, bytes + done, size_t(count - done)); });
}

bool pwriteAllRetrying(int fd, const char* bytes, std::uint64_t count, off_t offset)
{
    return writeAllWith(count, nullptr, [&](std::uint64_t done) {
        return ::pwrite(fd, bytes + done, size_t(count - done), offset + off_t(done));
    });
}

} // namespace aurelin
