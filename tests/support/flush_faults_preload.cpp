// A library for LD_PRELOAD that makes the disk refuse or hold up flushes, whoever calls them
// (Qt's QSaveFile, a library, the program's own code): fsync, fdatasync, syncfs and
// sync_file_range on a descriptor whose path starts with AURELIN_FLUSH_FAULT_PREFIX.
// AURELIN_FLUSH_FAULT says what they do: "eio" fails them with EIO, "hold:SECONDS" holds them
// up that long (real time) before they run. Read at every call, so a test process may set them
// while it runs; without both, every flush runs as usual.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

enum class Fault { none, eio, hold };

struct Decision {
    Fault fault = Fault::none;
    double seconds = 0;
};

Decision decide(int fd)
{
    const char* prefix = std::getenv("AURELIN_FLUSH_FAULT_PREFIX");
    const char* fault = std::getenv("AURELIN_FLUSH_FAULT");
    if (prefix == nullptr || fault == nullptr || *prefix == '\0') {
        return {};
    }
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length < 0) {
        return {};
    }
    path[length] = '\0';
    if (std::strncmp(path, prefix, std::strlen(prefix)) != 0) {
        return {};
    }
    if (std::strcmp(fault, "eio") == 0) {
        return {Fault::eio, 0};
    }
    if (std::strncmp(fault, "hold:", 5) == 0) {
        return {Fault::hold, std::strtod(fault + 5, nullptr)};
    }
    return {};
}

// Holds the caller for seconds of real time, signals or not.
void hold(double seconds)
{
    timespec left{};
    left.tv_sec = time_t(seconds);
    left.tv_nsec = long((seconds - double(left.tv_sec)) * 1e9);
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Whether the call goes on to the system: false with errno set when the disk refuses it.
bool admit(int fd)
{
    const int saved = errno;
    const Decision decision = decide(fd);
    switch (decision.fault) {
    case Fault::none:
        break;
    case Fault::eio:
        errno = EIO;
        return false;
    case Fault::hold:
        hold(decision.seconds);
        break;
    }
    errno = saved;
    return true;
}

template <class Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

#define AURELIN_EXPORTED __attribute__((visibility("default")))

extern "C" {

AURELIN_EXPORTED int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    return admit(fd) ? real(fd) : -1;
}

AURELIN_EXPORTED int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    return admit(fd) ? real(fd) : -1;
}

AURELIN_EXPORTED int syncfs(int fd)
{
    static const auto real = next<int (*)(int)>("syncfs");
    return admit(fd) ? real(fd) : -1;
}

AURELIN_EXPORTED int sync_file_range(int fd, off64_t offset, off64_t bytes, unsigned int flags)
{
    static const auto real = next<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
    return admit(fd) ? real(fd, offset, bytes, flags) : -1;
}

} // extern "C"
