#include "platform/ffmpeg_library.h"

#include <QtGlobal>

#include <array>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <pthread.h>
#include <thread>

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
std::mutex opening;
[[maybe_unused]] const int endWaitsForOpening = std::atexit([] { opening.lock(); });

const std::array<void*, ffmpegLibraryNames.size()>& ffmpegLibraries()
{
    static const auto handles = [] {
        const std::lock_guard guard(opening);
        std::array<void*, ffmpegLibraryNames.size()> opened{};
        for (std::size_t index = 0; index < ffmpegLibraryNames.size(); ++index) {
            opened[index] = dlopen(ffmpegLibraryNames[index], RTLD_NOW | RTLD_LOCAL);
            if (opened[index] == nullptr) {
                qFatal("FFmpeg library missing: %s", dlerror());
            }
        }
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
