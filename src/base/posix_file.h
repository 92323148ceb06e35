#pragma once

#include <QByteArray>

#include <sys/types.h>

namespace aurelin {

// open(2) with O_CLOEXEC, tried again when a signal interrupts it: a descriptor, or -1 with errno
// as open left it.
[[nodiscard]] int openRetrying(const QByteArray& path, int flags, mode_t mode = 0);

} // namespace aurelin
