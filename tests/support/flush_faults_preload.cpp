// A library for LD_PRELOAD that makes the disk refuse or hold up flushes, whoever calls them
// (Qt's QSaveFile, a library, the program's own code): fsync, fdatasync, syncfs and
// sync_file_range on a descriptor whose path starts with AURELIN_FLUSH_FAULT_PREFIX.
// AURELIN_FLUSH_FAULT says what they do: "eio" fails them with EIO, "hold:SECONDS" holds them
// up that long (real time) before they run. Read at every call, so a test process may set them
// while it runs; without both, every flush runs as usual.
//
// It is also the tests' tripwire for a flush made on the process's main thread (the window's):
// while armed, each such flush is noted with its call and its file, unless the main thread has
// said it means to flush. A test process arms it through the functions below (reached with
// dlsym, so that a process without this library runs as before); any other process only when
// AURELIN_FLUSH_TRIPWIRE_LOG names a file, to which each noted flush is appended as a line. That
// variable arms the process it is given to, not the processes that one starts.
//
// AURELIN_FLUSH_SPAN_LOG names a file to which each flush of the process, on any thread, is
// appended as a line when it returns: when it began and ended (nanoseconds of CLOCK_MONOTONIC,
// the steady clock of every process), its call and its file. A test that bounds what a program
// did itself leaves out what the disk took of its flushes. Like the tripwire's log, it is
// read by the process it is given to, not by those that one starts.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

enum class Fault { none, eio, hold };

struct Decision {
    Fault fault = Fault::none;
    double seconds = 0;
};

// The path of what fd is open on, into path (empty where it cannot be read); false then.
bool pathOf(int fd, char* path, std::size_t size)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, path, size - 1);
    path[length < 0 ? 0 : length] = '\0';
    return length >= 0;
}

Decision decide(int fd)
{
    const char* prefix = std::getenv("AURELIN_FLUSH_FAULT_PREFIX");
    const char* fault = std::getenv("AURELIN_FLUSH_FAULT");
    if (prefix == nullptr || fault == nullptr || *prefix == '\0') {
        return {};
    }
    char path[4096];
    if (!pathOf(fd, path, sizeof path)) {
        return {};
    }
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

// --- the tripwire ---------------------------------------------------------------------------

constexpr int keptFlushes = 16;
constexpr std::size_t keptLength = 512;

std::atomic<bool> armed{false};
// Touched on the main thread only: the flushes noted there, and its own word that it means to.
int meant = 0;
int noted = 0;
char notes[keptFlushes][keptLength];
char logFile[4096];

bool onMainThread()
{
    return ::syscall(SYS_gettid) == ::getpid();
}

void note(int fd, const char* call)
{
    if (!armed.load(std::memory_order_relaxed) || !onMainThread() || meant > 0) {
        return;
    }
    char path[2048];
    (void)pathOf(fd, path, sizeof path);
    char line[keptLength];
    std::snprintf(line, sizeof line, "%s(%s)", call, path);
    if (noted < keptFlushes) {
        std::memcpy(notes[noted], line, sizeof line);
    }
    ++noted;
    if (logFile[0] != '\0') {
        const int log = ::open(logFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (log >= 0) {
            const std::size_t size = std::strlen(line);
            line[size] = '\n';
            [[maybe_unused]] const ssize_t written = ::write(log, line, size + 1);
            ::close(log);
        }
    }
}

__attribute__((constructor)) void armFromTheEnvironment()
{
    const char* log = std::getenv("AURELIN_FLUSH_TRIPWIRE_LOG");
    if (log != nullptr && *log != '\0' && std::strlen(log) < sizeof logFile) {
        std::strcpy(logFile, log);
        armed = true;
    }
    // The processes this one starts (GStreamer's plug-in scanner, an outside tool) have main
    // threads of their own, which are not the window's.
    ::unsetenv("AURELIN_FLUSH_TRIPWIRE_LOG");
}

// --- the spans ------------------------------------------------------------------------------

char spanFile[4096];

long long steadyNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Appends the flush that began at startedNs, as the process saw it (a hold included: a disk that
// holds a flush up is the disk's time too).
void noteSpan(int fd, const char* call, long long startedNs)
{
    if (spanFile[0] == '\0') {
        return;
    }
    const long long endedNs = steadyNs();
    const int saved = errno;
    char path[2048];
    (void)pathOf(fd, path, sizeof path);
    char line[2200];
    const int size = std::snprintf(line, sizeof line, "%lld %lld %s %s\n", startedNs, endedNs, call, path);
    const int log = ::open(spanFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (log >= 0 && size > 0) {
        [[maybe_unused]] const ssize_t written = ::write(log, line, std::min<std::size_t>(std::size_t(size), sizeof line - 1));
    }
    if (log >= 0) {
        ::close(log);
    }
    errno = saved;
}

__attribute__((constructor)) void noteSpansFromTheEnvironment()
{
    const char* log = std::getenv("AURELIN_FLUSH_SPAN_LOG");
    if (log != nullptr && *log != '\0' && std::strlen(log) < sizeof spanFile) {
        std::strcpy(spanFile, log);
    }
    ::unsetenv("AURELIN_FLUSH_SPAN_LOG");
}

// Whether the call goes on to the system: false with errno set when the disk refuses it.
bool admit(int fd, const char* call)
{
    const int saved = errno;
    note(fd, call);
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
    const long long started = steadyNs();
    const int result = admit(fd, "fsync") ? real(fd) : -1;
    noteSpan(fd, "fsync", started);
    return result;
}

AURELIN_EXPORTED int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    const long long started = steadyNs();
    const int result = admit(fd, "fdatasync") ? real(fd) : -1;
    noteSpan(fd, "fdatasync", started);
    return result;
}

AURELIN_EXPORTED int syncfs(int fd)
{
    static const auto real = next<int (*)(int)>("syncfs");
    const long long started = steadyNs();
    const int result = admit(fd, "syncfs") ? real(fd) : -1;
    noteSpan(fd, "syncfs", started);
    return result;
}

AURELIN_EXPORTED int sync_file_range(int fd, off64_t offset, off64_t bytes, unsigned int flags)
{
    static const auto real = next<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
    const long long started = steadyNs();
    const int result = admit(fd, "sync_file_range") ? real(fd, offset, bytes, flags) : -1;
    noteSpan(fd, "sync_file_range", started);
    return result;
}

// Arms the tripwire (forgetting what it noted before) or disarms it.
AURELIN_EXPORTED void aurelin_flush_tripwire_arm(int on)
{
    noted = 0;
    armed = on != 0;
}

// The main thread says it means to flush (+1) or no longer does (-1); gives how many such words
// are standing.
AURELIN_EXPORTED int aurelin_flush_tripwire_mean(int change)
{
    meant += change;
    return meant;
}

// How many flushes were noted since the tripwire was armed; the first of them go into out, one
// "call(file)" a line.
AURELIN_EXPORTED int aurelin_flush_tripwire_noted(char* out, std::size_t size)
{
    if (size > 0) {
        out[0] = '\0';
    }
    std::size_t used = 0;
    for (int i = 0; i < noted && i < keptFlushes; ++i) {
        const int wrote = std::snprintf(out + used, size - used, "%s\n", notes[i]);
        if (wrote < 0 || used + std::size_t(wrote) >= size) {
            break;
        }
        used += std::size_t(wrote);
    }
    return noted;
}

} // extern "C"
