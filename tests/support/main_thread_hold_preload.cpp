// A library for LD_PRELOAD that holds a program's main thread away from its event loop for good,
// as a flush or a read on a stalled disk holds it, once the test asks: with
// AURELIN_HOLD_MAIN_THREAD naming a folder, the main thread of the process whose id the file
// "hold" there names, on its next wait for events (poll, ppoll), writes the file "held" and then
// waits to open a FIFO nobody writes to, where no blocked signal reaches it. Only the process's
// end ends the wait. Loaded into other programs, so built without the sanitizers.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool askedToHold(const char* folder)
{
    char path[4096];
    std::snprintf(path, sizeof path, "%s/hold", folder);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[32] = {};
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return length > 0 && std::strtol(text, nullptr, 10) == long(::getpid());
}

void holdIfAsked()
{
    static const char* const folder = std::getenv("AURELIN_HOLD_MAIN_THREAD");
    if (folder == nullptr || ::syscall(SYS_gettid) != ::getpid() || !askedToHold(folder)) {
        return;
    }
    char path[4096];
    std::snprintf(path, sizeof path, "%s/never-written", folder);
    ::mkfifo(path, 0600);
    char held[4096];
    std::snprintf(held, sizeof held, "%s/held", folder);
    const int note = ::open(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (note >= 0) {
        ::close(note);
    }
    for (;;) {
        ::open(path, O_RDONLY | O_CLOEXEC);
    }
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout)
{
    holdIfAsked();
    static const auto real = next<int (*)(struct pollfd*, nfds_t, int)>("poll");
    return real(fds, count, timeout);
}

extern "C" int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask)
{
    holdIfAsked();
    static const auto real = next<int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*)>("ppoll");
    return real(fds, count, timeout, mask);
}
