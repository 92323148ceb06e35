#include "platform/media_backend.h"

#include "platform/library_opening.h"

#include <QCoreApplication>
#include <QMediaFormat>
#include <QMetaObject>

#include <mutex>
#include <pthread.h>
#include <thread>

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
    std::call_once(starting, [] {
        std::thread([] {
            pthread_setname_np(pthread_self(), "Velmora.Media");
            {
                const LibraryOpening opening;
                // Asking what the backend decodes makes Qt Multimedia load it and start
                // GStreamer (gst_init, with the registry's scan and write), creating no object
                // that belongs to this thread.
                (void)QMediaFormat().supportedFileFormats(QMediaFormat::Decode);
            }
            if (QCoreApplication* application = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    application, [] { startedOnMainThread().succeed(); }, Qt::QueuedConnection);
            }
        }).detach();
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
