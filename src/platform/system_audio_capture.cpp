#include "platform/system_audio_capture.h"

#include "platform/platform_error.h"
#include "platform/playback_mix_ring.h"
#include "platform/pulse_capture_stream.h"
#include "platform/pulse_handles.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QtDebug>

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

namespace aurelin {
namespace {

const QString pacingStreamName = QStringLiteral("系统声音");

constexpr double fragmentSeconds = 0.02;
// A followed stream is mixed 40 ms behind the pace, lags at most 0.2 s and holds at most 1 s.
constexpr std::size_t cushionFrames = 1920;
constexpr std::size_t backlogFrames = cushionFrames + 9600;
constexpr std::size_t ringFrames = 48000;
constexpr std::size_t mixFrames = 8192; // pacing fragments longer than this are mixed in parts

void logPacingEvent(PulseCaptureStream::Event event, const QString& detail)
{
    const bool trouble = event == PulseCaptureStream::Event::failed || event == PulseCaptureStream::Event::suspended;
    (trouble ? qWarning() : qInfo()).noquote() << "system audio pacing" << toRaw(event) << detail;
}

} // namespace

struct SystemAudioCapture::Impl {
    // One followed playback stream and the monitor stream that records it.
    struct Follower {
        std::uint64_t id = 0;
        std::uint32_t sink = 0;
        std::unique_ptr<PlaybackMixRing> ring;
        std::unique_ptr<PulseCaptureStream> stream;
        bool ended = false; // its recording failed or was ended by the server
    };

    Impl(PulseConnection& connection, QString defaultSourceName, BufferHandler onBuffer)
        : connection(connection)
        , defaultSourceName(std::move(defaultSourceName))
        , onBuffer(std::move(onBuffer))
        , mix(mixFrames * channels)
    {
    }

    PulseConnection& connection;
    const QString defaultSourceName;
    const qint64 ownProcess = QCoreApplication::applicationPid();
    BufferHandler onBuffer;
    MainThreadPromise<void> readyPromise;
    std::unique_ptr<PulseCaptureStream> pacing;

    // Main thread.
    std::map<std::uint32_t, PulseSinkInfo> sinks; // the capturable ones, by index
    std::map<std::uint32_t, Follower> followers;  // by sink input index
    std::uint64_t nextFollowerId = 1;
    // The newest lookup of each playback stream; an older one that answers late is ignored.
    std::uint64_t lookups = 0;
    std::unordered_map<std::uint32_t, std::uint64_t> latestLookup;

    // Loop thread, or the main thread with the loop lock held.
    std::vector<PlaybackMixRing*> rings;
    std::vector<float> mix;
    const void* mixPlane = nullptr;

    // The pacing stream's handler: as many frames of every followed stream as the sink played.
    void mixFor(const PcmBufferView& pace, double capturedBefore)
    {
        for (std::size_t done = 0; done < pace.frames;) {
            const std::size_t frames = std::min(pace.frames - done, mixFrames);
            std::fill_n(mix.begin(), frames * channels, 0.0f);
            for (PlaybackMixRing* ring : rings) {
                ring->addInto(mix.data(), frames);
            }
            mixPlane = mix.data();
            done += frames;
            // A part's last frame came before the rest of the fragment.
            onBuffer(PcmBufferView::interleavedFloat32(mixPlane, channels, sampleRate, frames),
                     capturedBefore + double(pace.frames - done) / sampleRate);
        }
    }

    void drop(std::uint32_t sinkInput)
    {
        const auto found = followers.find(sinkInput);
        if (found == followers.end()) {
            return;
        }
        found->second.stream.reset(); // nothing is pushed into the ring after this
        {
            pulse::LoopLock lock(connection.mainloop());
            std::erase(rings, found->second.ring.get());
        }
        followers.erase(found);
    }

    void dropAll()
    {
        while (!followers.empty()) {
            drop(followers.begin()->first);
        }
    }

    // The monitor stream is attached once the sound server announces the playback stream, so a
    // stream that starts during a recording is heard from then on: its first 35-48 ms are not.
    // Known and accepted; the sound server offers no way to record a stream from before it exists.
    void follow(const PulseSinkInputInfo& playback, const std::weak_ptr<Impl>& self)
    {
        const PulseSinkInfo& sink = sinks.at(playback.sinkIndex);
        Follower follower;
        follower.id = nextFollowerId++;
        follower.sink = playback.sinkIndex;
        follower.ring = std::make_unique<PlaybackMixRing>(cushionFrames, backlogFrames, ringFrames);
        PlaybackMixRing* ring = follower.ring.get();
        const std::uint32_t index = playback.index;
        const std::uint64_t id = follower.id;
        follower.stream = std::make_unique<PulseCaptureStream>(
            connection, sink.monitorSourceName, PulseCaptureStream::Format{channels, sampleRate},
            pacingStreamName + QStringLiteral("：") + (playback.applicationName.isEmpty() ? playback.name : playback.applicationName),
            [ring](const PcmBufferView& buffer, double) { ring->push(buffer); },
            [self, index, id](PulseCaptureStream::Event event, const QString&) {
                if (event == PulseCaptureStream::Event::failed) {
                    ended(self, index, id);
                }
            },
            fragmentSeconds, index);
        MainThreadResult<void> streamReady = follower.stream->ready();
        {
            pulse::LoopLock lock(connection.mainloop());
            rings.push_back(ring);
        }
        followers.emplace(index, std::move(follower));
        watchStart(self, std::move(streamReady), index, id);
    }

    // Follows or drops a playback stream as it now is.
    void consider(const PulseSinkInputInfo& playback, const std::weak_ptr<Impl>& self)
    {
        if (!isOthersPlayback(playback, ownProcess) || !sinks.contains(playback.sinkIndex)) {
            drop(playback.index);
            return;
        }
        const auto found = followers.find(playback.index);
        if (found != followers.end() && found->second.sink == playback.sinkIndex && !found->second.ended) {
            return;
        }
        drop(playback.index);
        follow(playback, self);
    }

    // A monitor stream that the server ended (its playback moved to another sink, or ended) is
    // looked at again.
    static void ended(const std::weak_ptr<Impl>& weak, std::uint32_t sinkInput, std::uint64_t id)
    {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        const auto found = self->followers.find(sinkInput);
        if (found != self->followers.end() && found->second.id == id && !found->second.ended) {
            found->second.ended = true;
            lookUp(weak, sinkInput);
        }
    }

    static QCoro::Task<> watchStart(std::weak_ptr<Impl> weak, MainThreadResult<void> streamReady, std::uint32_t sinkInput,
                                    std::uint64_t id)
    {
        try {
            co_await std::move(streamReady);
        } catch (const PlatformError&) {
            ended(weak, sinkInput, id);
        }
    }

    // The coroutines below hold the capture only weakly, and never across a co_await: once it
    // is destroyed they end at their next look.
    static QCoro::Task<> refreshSinks(std::weak_ptr<Impl> weak)
    {
        std::optional<MainThreadResult<std::vector<PulseSinkInfo>>> listing;
        if (const auto self = weak.lock()) {
            listing = self->connection.sinks();
        } else {
            co_return;
        }
        const std::vector<PulseSinkInfo> all = co_await std::move(*listing); // a failure ends the caller too
        if (const auto self = weak.lock()) {
            self->sinks.clear();
            for (PulseSinkInfo& sink : capturableSinks(all, self->defaultSourceName)) {
                const std::uint32_t index = sink.index;
                self->sinks.emplace(index, std::move(sink));
            }
        }
    }

    static QCoro::Task<> lookUp(std::weak_ptr<Impl> weak, std::uint32_t sinkInput)
    {
        std::uint64_t ticket = 0;
        std::optional<MainThreadResult<PulseSinkInputInfo>> query;
        if (const auto self = weak.lock()) {
            ticket = ++self->lookups;
            self->latestLookup[sinkInput] = ticket;
            query = self->connection.sinkInput(sinkInput);
        } else {
            co_return;
        }
        // The capture, while it exists and this is still the newest lookup of the stream.
        const auto current = [&weak, sinkInput, ticket]() -> std::shared_ptr<Impl> {
            auto self = weak.lock();
            return self && self->latestLookup[sinkInput] == ticket ? self : nullptr;
        };
        std::optional<PulseSinkInputInfo> playback;
        try {
            playback = co_await std::move(*query);
            bool unknownSink = false;
            if (const auto self = current()) {
                unknownSink = !self->sinks.contains(playback->sinkIndex);
            } else {
                co_return;
            }
            if (unknownSink) {
                co_await refreshSinks(weak); // a sink that came after the start
            }
        } catch (const PlatformError&) {
            playback.reset(); // gone
        }
        if (const auto self = current()) {
            if (playback) {
                self->consider(*playback, weak);
            } else {
                self->drop(sinkInput);
            }
        }
    }

    void changed(const PulsePlaybackChange& change, const std::weak_ptr<Impl>& self)
    {
        if (change.kind == PulsePlaybackChange::Kind::removed) {
            latestLookup[change.sinkInput] = ++lookups;
            drop(change.sinkInput);
            return;
        }
        lookUp(self, change.sinkInput);
    }

    static QCoro::Task<> begin(std::weak_ptr<Impl> weak, MainThreadResult<void> pacingReady)
    {
        try {
            co_await std::move(pacingReady);
            std::optional<MainThreadResult<void>> watching;
            if (const auto self = weak.lock()) {
                watching = self->connection.watchPlayback([weak](const PulsePlaybackChange& change) {
                    if (const auto alive = weak.lock()) {
                        alive->changed(change, weak);
                    }
                });
            } else {
                co_return;
            }
            co_await std::move(*watching);
            co_await refreshSinks(weak);
            std::optional<MainThreadResult<std::vector<PulseSinkInputInfo>>> listing;
            std::uint64_t listTicket = 0;
            if (const auto self = weak.lock()) {
                listTicket = ++self->lookups;
                listing = self->connection.sinkInputs();
            } else {
                co_return;
            }
            const std::vector<PulseSinkInputInfo> playing = co_await std::move(*listing);
            if (const auto self = weak.lock()) {
                for (const PulseSinkInputInfo& playback : playing) {
                    // A change reported since the listing began has a lookup of its own.
                    if (self->latestLookup[playback.index] < listTicket) {
                        self->consider(playback, weak);
                    }
                }
                self->readyPromise.resolve();
            }
        } catch (const PlatformError& error) {
            if (const auto self = weak.lock()) {
                self->readyPromise.fail(error);
            }
        }
    }
};

std::vector<PulseSinkInfo> SystemAudioCapture::capturableSinks(const std::vector<PulseSinkInfo>& sinks,
                                                               const QString& defaultSourceName)
{
    std::vector<PulseSinkInfo> capturable;
    std::copy_if(sinks.begin(), sinks.end(), std::back_inserter(capturable), [&](const PulseSinkInfo& sink) {
        return !sink.monitorSourceName.isEmpty() && sink.monitorSourceName != defaultSourceName;
    });
    return capturable;
}

bool SystemAudioCapture::isOthersPlayback(const PulseSinkInputInfo& playback, qint64 processId)
{
    return playback.processId != processId;
}

SystemAudioCapture::SystemAudioCapture(PulseConnection& connection, const PulseSinkInfo& clockSink,
                                       const QString& defaultSourceName, BufferHandler onBuffer)
    : impl_(std::make_shared<Impl>(connection, defaultSourceName, std::move(onBuffer)))
{
    Impl* impl = impl_.get();
    // One channel is enough to count the sink's frames; its sound is never used.
    impl_->pacing = std::make_unique<PulseCaptureStream>(
        connection, clockSink.monitorSourceName, PulseCaptureStream::Format{1, sampleRate}, pacingStreamName,
        [impl](const PcmBufferView& pace, double capturedBefore) { impl->mixFor(pace, capturedBefore); }, &logPacingEvent,
        fragmentSeconds);
    Impl::begin(impl_, impl_->pacing->ready());
}

SystemAudioCapture::~SystemAudioCapture()
{
    impl_->pacing.reset();
    impl_->dropAll();
}

MainThreadResult<void> SystemAudioCapture::ready()
{
    return impl_->readyPromise.result();
}

std::vector<std::uint32_t> SystemAudioCapture::followedPlayback() const
{
    std::vector<std::uint32_t> indices;
    for (const auto& [index, follower] : impl_->followers) {
        if (!follower.ended) {
            indices.push_back(index);
        }
    }
    return indices;
}

} // namespace aurelin
