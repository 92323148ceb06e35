#include "platform/media_backend.h"

#include "base/completion.h"
#include "platform/library_opening.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QTimer>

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

PlatformError noDecoders()
{
    return PlatformError(QStringLiteral("系统缺少播放声音所需的 GStreamer 插件。"),
                         QStringLiteral("the media backend started without any format it can decode (no GStreamer plug-ins)"));
}

PlatformError startTooLong()
{
    return PlatformError(QStringLiteral("播放组件启动超时，暂时无法播放。"),
                         QStringLiteral("the media backend's start did not end within %1 s").arg(startWaitLimitSeconds));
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
            --startsRunning; // before the opening ends: an end that waited for it finds it over
        }
        return std::function<void()>([formats] { settle(formats); });
    });
}

bool isStarting()
{
    return startsRunning.load() > 0;
}

bool isReady()
{
    return state().ended && !state().unusable;
}

QCoro::Task<> ready()
{
    startAhead();
    if (!state().ended) {
        auto waiting = std::make_shared<Completion>();
        state().waiting.push_back(waiting);
        QTimer::singleShot(std::chrono::milliseconds(qint64(startWaitLimitSeconds * 1000)), QCoreApplication::instance(),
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

std::optional<PlatformError> outputFailure()
{
    // What a new audio output plays to: the sound server's default sink, as Qt Multimedia lists it.
    if (QMediaDevices::defaultAudioOutput().isNull()) {
        return PlatformError(QStringLiteral("连不上声音服务器，没有可以播放的声音输出。"),
                             QStringLiteral("Qt Multimedia lists no audio output (no sound server, or none with an output)"));
    }
    return std::nullopt;
}

} // namespace aurelin::mediaBackend
