#include "platform/ffmpeg_library.h"

#include "platform/library_opening.h"

#include <QtGlobal>

#include <array>
#include <dlfcn.h>
#include <functional>
#include <mutex>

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

const std::array<void*, ffmpegLibraryNames.size()>& ffmpegLibraries()
{
    static const auto handles = [] {
        // The process's end waits for it (platform/library_opening.h).
        const LibraryOpening opening;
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
    static std::once_flag opening;
    openAhead(opening, "Velmora.FFmpeg", [] {
        openLibraries();
        return std::function<void()>();
    });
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
