#include "platform/ffmpeg_library.h"

#include <QtGlobal>

#include <array>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace aurelin::ffmpeg {

namespace {

#define AURELIN_FFMPEG_SONAME(library, major) "lib" #library ".so." AV_STRINGIFY(major)

// The libraries whose functions are called, searched in this order (libavformat already brings
// libavcodec and libavutil with it).
constexpr std::array ffmpegLibraryNames{
    AURELIN_FFMPEG_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR),
    AURELIN_FFMPEG_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR),
    AURELIN_FFMPEG_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR),
    AURELIN_FFMPEG_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR),
    AURELIN_FFMPEG_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR),
};

#undef AURELIN_FFMPEG_SONAME

// Held while the libraries open. The process's end finalises every library loaded so far, and one
// that an opening still running then loads again (GLib's type system, the OpenMP runtime) would be
// initialised once more over its finalised state and abort the process. So the end waits for an
// opening in progress and keeps the lock, and an opening that would start after that never does.
// Registered at the program's start, after the dynamic linker's own end, so it runs before that.
//
// The wait is bounded, so that an opening held up on a stalled disk cannot hold the end for good.
// It is skipped where it could never end: on the opening's own thread (a library's constructor
// that ends the process holds the lock itself) and in a child forked while the opening ran (the
// lock is copied held, and the thread that holds it was not).
std::timed_mutex opening;
thread_local bool openingOnThisThread = false;
const pid_t startingProcess = ::getpid();
constexpr std::chrono::seconds endWaitLimit{5};

void waitForOpeningAtEnd()
{
    if (openingOnThisThread || ::getpid() != startingProcess) {
        return;
    }
    (void)opening.try_lock_for(endWaitLimit);
}

[[maybe_unused]] const int endWaitsForOpening = std::atexit(waitForOpeningAtEnd);

const std::array<void*, ffmpegLibraryNames.size()>& ffmpegLibraries()
{
    static const auto handles = [] {
        const std::lock_guard guard(opening);
        openingOnThisThread = true;
        std::array<void*, ffmpegLibraryNames.size()> opened{};
        for (std::size_t index = 0; index < ffmpegLibraryNames.size(); ++index) {
            opened[index] = dlopen(ffmpegLibraryNames[index], RTLD_NOW | RTLD_LOCAL);
            if (opened[index] == nullptr) {
                qFatal("FFmpeg library missing: %s", dlerror());
            }
        }
        openingOnThisThread = false;
        return opened;
    }();
    return handles;
}

} // namespace

void openLibraries()
{
    (void)ffmpegLibraries();
}

void openLibrariesAhead()
{
    std::thread([] {
        pthread_setname_np(pthread_self(), "Velmora.FFmpeg");
        openLibraries();
    }).detach();
}

void* libraryFunction(const char* name)
{
    for (void* library : ffmpegLibraries()) {
        if (void* function = dlsym(library, name)) {
            return function;
        }
    }
    qFatal("FFmpeg function missing: %s", name);
}

} // namespace aurelin::ffmpeg
