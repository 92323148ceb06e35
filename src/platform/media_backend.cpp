#include "platform/media_backend.h"

#include "base/completion.h"
#include "platform/library_opening.h"
#include "platform/sound_output_probe.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace aurelin::mediaBackend {

namespace {

// Main thread only. Never destroyed: a start may end after the process's end began.
struct State {
    bool ended = false;
    std::optional<PlatformError> unusable; // once ended: why nothing can play
    std::vector<std::weak_ptr<Completion>> waiting;
};

State& state()
{
    static auto* const made = new State;
    return *made;
}

std::once_flag starting;
std::atomic<int> startsRunning{0};
// Set once the start knows what it decodes and asks the sound server for its devices.
std::atomic<bool> askingSoundServer{false};

PlatformError noDecoders()
{
    return PlatformError(QStringLiteral("系统缺少播放声音所需的 GStreamer 插件。"),
                         QStringLiteral("the media backend started without any format it can decode (no GStreamer plug-ins)"));
}

PlatformError startTooLong()
{
    const QString detail = QStringLiteral("the media backend's start did not end within %1 s").arg(startWaitLimitSeconds);
    if (askingSoundServer.load()) {
        return soundOutput::silent(detail + QStringLiteral(": Qt Multimedia's list of sound devices waits for the sound server"));
    }
    return PlatformError(QStringLiteral("播放组件启动超时，暂时无法播放。"), detail);
}

void settle(int decodableFormats)
{
    State& current = state();
    current.ended = true;
    if (decodableFormats == 0) {
        current.unusable = noDecoders();
    }
    for (const std::weak_ptr<Completion>& waiter : std::exchange(current.waiting, {})) {
        const std::shared_ptr<Completion> completion = waiter.lock();
        if (!completion || completion->isSettled()) {
            continue;
        }
        if (current.unusable) {
            completion->fail(std::make_exception_ptr(*current.unusable));
        } else {
            completion->succeed();
        }
    }
}

} // namespace

void startAhead()
{
    openAhead(starting, "Velmora.Media", [] {
        int formats = 0;
        {
            ++startsRunning;
            const LibraryOpening opening;
            // Asking what the backend decodes makes Qt Multimedia load it and start GStreamer
            // (gst_init, with the registry's scan and write), creating no object that belongs to
            // this thread.
            formats = int(QMediaFormat().supportedFileFormats(QMediaFormat::Decode).size());
            if (formats > 0) {
                askingSoundServer = true;
                // Qt Multimedia makes its list of sound devices at its first use, on the thread
                // that uses it, and connects to the sound server there: a server that accepts
                // and never answers holds it for libpulse's half a minute. Every audio output
                // asks the list for its default device, so it is made here, before any player.
                // And on this thread, which runs no event loop: the list tries to connect again
                // every 3 s once the server has gone (each try as long a wait) on the thread it
                // was made on, and here no such try ever runs. A player then plays to the default
                // sink the list last knew, or, with an empty list, to the server's own default.
                (void)QMediaDevices::audioOutputs();
            }
            --startsRunning; // before the opening ends: an end that waited for it finds it over
        }
        return std::function<void()>([formats] { settle(formats); });
    });
}

bool isStarting()
{
    return startsRunning.load() > 0;
}

QCoro::Task<> ready()
{
    startAhead();
    if (!state().ended) {
        auto waiting = std::make_shared<Completion>();
        state().waiting.push_back(waiting);
        QTimer::singleShot(std::chrono::milliseconds(qint64(startWaitLimitSeconds * 1000)), Qt::PreciseTimer,
                           QCoreApplication::instance(),
                           [held = std::weak_ptr<Completion>(waiting)] {
                               const std::shared_ptr<Completion> completion = held.lock();
                               if (completion && !completion->isSettled()) {
                                   completion->fail(std::make_exception_ptr(startTooLong()));
                               }
                           });
        Completion::Awaiter started{*waiting};
        co_await started;
        co_return;
    }
    if (state().unusable) {
        throw *state().unusable;
    }
}

QCoro::Task<> readyToPlay()
{
    const QDeadlineTimer limit(std::chrono::milliseconds(qint64(startWaitLimitSeconds * 1000)));
    QCoro::Task<> started = ready();
    co_await std::move(started);
    QCoro::Task<> answering = soundOutput::answers(double(std::max<qint64>(limit.remainingTime(), 0)) / 1000.0);
    co_await std::move(answering);
}

} // namespace aurelin::mediaBackend
