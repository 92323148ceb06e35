// A library for LD_PRELOAD that lines up, in the real application, the first uses of libgcrypt
// that two of its libraries make on threads of their own: FFmpeg's opening (libssh's constructor,
// run as libavformat loads) and the key store's (libsecret, as it opens a session with the Secret
// Service). With AURELIN_CRYPTO_START_RACE naming a folder:
// - the opening's load of libavformat waits until the key store's first libgcrypt call has come
//   (20 s at most);
// - that call waits until the opening is inside libgcrypt's start or has come back from its own
//   first call (20 s at most);
// - a start of libgcrypt on a thread other than the main one is held at its first step (its look
//   for the file that forces FIPS mode) until the key store's session has its nonce (5 s at most).
// Each step writes a file of its name in the folder: "key-store-call", "opening-after-key-store",
// "start-held", "key-store-nonce". Loaded into other programs, so built without the sanitizers.
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const char* folder()
{
    static const char* const named = std::getenv("AURELIN_CRYPTO_START_RACE");
    return named;
}

long threadId()
{
    return ::syscall(SYS_gettid);
}

bool onMainThread()
{
    return threadId() == long(::getpid());
}

void note(const char* step)
{
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%s", folder(), step);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    }
}

// Waits until `done` holds, for `seconds` at most; whether it held.
template <typename Condition>
bool waitFor(Condition done, double seconds)
{
    const timespec step{0, 5'000'000};
    for (double waited = 0; waited < seconds; waited += 0.005) {
        if (done()) {
            return true;
        }
        ::nanosleep(&step, nullptr);
    }
    return done();
}

std::atomic<long> openingThread{0};
std::atomic<bool> keyStoreCalled{false};
std::atomic<bool> openingInStart{false};
std::atomic<bool> openingCameBack{false};
std::atomic<bool> keyStoreHasNonce{false};
std::atomic<long> keyStoreThread{0};

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" void* dlopen(const char* file, int mode)
{
    static const auto real = next<void* (*)(const char*, int)>("dlopen");
    if (folder() != nullptr && file != nullptr && std::strstr(file, "libavformat") != nullptr && !onMainThread()) {
        openingThread = threadId();
        if (waitFor([] { return keyStoreCalled.load(); }, 20)) {
            note("opening-after-key-store");
        }
    }
    return real(file, mode);
}

extern "C" const char* gcry_check_version(const char* required)
{
    static const auto real = next<const char* (*)(const char*)>("gcry_check_version");
    if (folder() == nullptr || onMainThread()) {
        return real(required);
    }
    const long self = threadId();
    if (self == openingThread) {
        const char* const version = real(required);
        openingCameBack = true;
        return version;
    }
    long none = 0;
    if (keyStoreThread.compare_exchange_strong(none, self)) {
        note("key-store-call");
        keyStoreCalled = true;
        waitFor([] { return openingInStart.load() || openingCameBack.load(); }, 20);
    }
    return real(required);
}

extern "C" void gcry_create_nonce(void* buffer, std::size_t length)
{
    static const auto real = next<void (*)(void*, std::size_t)>("gcry_create_nonce");
    real(buffer, length);
    if (folder() != nullptr && threadId() == keyStoreThread && !keyStoreHasNonce.exchange(true)) {
        note("key-store-nonce");
    }
}

extern "C" int access(const char* path, int mode)
{
    static const auto real = next<int (*)(const char*, int)>("access");
    if (folder() != nullptr && path != nullptr && std::strcmp(path, "/etc/gcrypt/fips_enabled") == 0 && !onMainThread()) {
        note("start-held");
        openingInStart = true;
        waitFor([] { return keyStoreHasNonce.load(); }, 5);
    }
    return real(path, mode);
}
