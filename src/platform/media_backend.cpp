#include "platform/media_backend.h"

#include "platform/library_opening.h"
#include "platform/once_ahead.h"

#include <QMediaFormat>

#include <functional>
#include <mutex>

namespace aurelin::mediaBackend {

namespace {

// Settled on the main thread once the backend has started. Never destroyed: a start may end
// after the process's end began.
Completion& startedOnMainThread()
{
    static auto* const completion = new Completion;
    return *completion;
}

std::once_flag starting;

} // namespace

void startAhead()
{
    runOnceAhead(starting, "Velmora.Media", [] {
        {
            const LibraryOpening opening;
            // Asking what the backend decodes makes Qt Multimedia load it and start GStreamer
            // (gst_init, with the registry's scan and write), creating no object that belongs to
            // this thread.
            (void)QMediaFormat().supportedFileFormats(QMediaFormat::Decode);
        }
        return std::function<void()>([] { startedOnMainThread().succeed(); });
    });
}

bool hasStarted()
{
    return startedOnMainThread().isSettled();
}

Completion::Awaiter started()
{
    startAhead();
    return Completion::Awaiter{startedOnMainThread()};
}

} // namespace aurelin::mediaBackend
