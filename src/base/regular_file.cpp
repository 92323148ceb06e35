/*
 * Reads a regular file into memory under a byte limit, either whole or just its head. Both entry
 * points share one reader that opens without blocking, checks the file type and stated size on the
 * open descriptor, then reads in chunks. The limit is checked again for each chunk, because the
 * stated size may no longer hold.
 */
#include "base/regular_file.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace aurelin {

namespace {

RegularFileRead failed(RegularFileRead::Outcome outcome, int errorNumber = 0)
{
    RegularFileRead result;
    result.outcome = outcome;
    if (errorNumber != 0) {
        result.systemMessage = QString::fromLocal8Bit(std::strerror(errorNumber));
    }
    return result;
}

// Reads up to limit bytes; a file holding more is tooLarge unless head is set.
RegularFileRead readUpTo(const QString& path, qint64 limit, bool head)
{
    // Without O_NONBLOCK, opening a FIFO for reading waits for a writer that may never come.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        // Saved at once, since later calls may overwrite errno.
        const int error = errno;
        return failed(error == ENOENT || error == ENOTDIR ? RegularFileRead::Outcome::missing
                                                          : RegularFileRead::Outcome::unreadable,
                      error);
    }
    // Closes the descriptor on every return below.
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};

    struct stat status {};
    // Asks the descriptor, not the path, so the file checked is the one read even if the path is
    // replaced meanwhile.
    if (::fstat(descriptor, &status) != 0) {
        return failed(RegularFileRead::Outcome::unreadable, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return failed(RegularFileRead::Outcome::notRegular);
    }
    if (!head && status.st_size > limit) {
        return failed(RegularFileRead::Outcome::tooLarge);
    }

    RegularFileRead result;
    // The stated size is only a hint for the allocation, capped at limit.
    result.bytes.reserve(static_cast<qsizetype>(std::min<qint64>(status.st_size, limit)));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failed(RegularFileRead::Outcome::unreadable, errno);
        }
        if (count == 0) {
            break;
        }
        // With limit 100 and 90 bytes held, a chunk of 20 makes a head read keep 10 and stop,
        // while a whole read fails. Exactly 100 bytes pass, as the next read gives 0.
        if (result.bytes.size() + count > limit) {
            if (head) {
                result.bytes.append(buffer, static_cast<qsizetype>(limit - result.bytes.size()));
                break;
            }
            // The file has grown since it was measured.
            return failed(RegularFileRead::Outcome::tooLarge);
        }
        result.bytes.append(buffer, static_cast<qsizetype>(count));
    }
    result.outcome = RegularFileRead::Outcome::read;
    return result;
}

} // namespace

RegularFileRead readRegularFile(const QString& path, qint64 maxBytes)
{
    return readUpTo(path, maxBytes, false);
}

RegularFileRead readRegularFileHead(const QString& path, qint64 count)
{
    return readUpTo(path, count, true);
}

} // namespace aurelin
