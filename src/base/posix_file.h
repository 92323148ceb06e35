#pragma once

#include <QByteArray>

#include <cstdint>
#include <sys/types.h>

namespace aurelin {

// open(2) with O_CLOEXEC, tried again when a signal interrupts it: a descriptor, or -1 with errno
// as open left it.
[[nodiscard]] int openRetrying(const QByteArray& path, int flags, mode_t mode = 0);

// Writes all count bytes at the file's position, going on after an interruption or a short write.
// False with errno set when the file system refuses (EIO when it took nothing); written, when
// given, counts what went in.
[[nodiscard]] bool writeAllRetrying(int fd, const char* bytes, std::uint64_t count, std::uint64_t* written = nullptr);
// The same at offset, leaving the file's position alone.
[[nodiscard]] bool pwriteAllRetrying(int fd, const char* bytes, std::uint64_t count, off_t offset);

} // namespace aurelin
