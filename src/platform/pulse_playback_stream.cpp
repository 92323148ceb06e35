#include "platform/pulse_playback_stream.h"

#include "platform/main_thread_result.h"
#include "platform/platform_error.h"
#include "platform/pulse_connection.h"
#include "platform/pulse_error.h"
#include "platform/pulse_handles.h"

#include <pulse/error.h>

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <limits>

namespace aurelin {
namespace {

PlatformError streamError(pa_stream* stream)
{
    return soundServerError(pa_context_errno(pa_stream_get_context(stream)));
}

std::int64_t monotonicNanoseconds() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The stream is moved back onto the timeline only when it has been this far off for this many
// requests in a row: the latency reading wobbles for a moment after an underrun, while a sound
// card whose clock runs apart from the monotonic clock drifts slowly and for good.
constexpr double resyncSeconds = 0.04;
constexpr int resyncRequests = 20;

} // namespace

struct PulsePlaybackStream::Impl {
    QString clientName;
    QString streamName;
    double targetLatency;
    Renderer renderer;
    std::unique_ptr<PulseConnection> connection;
    pulse::StreamPtr stream; // main thread, under the loop lock
    MainThreadPromise<void> readyPromise;

    // Set by start() on the main thread, read by the write callback.
    std::atomic<bool> started{false};
    std::atomic<std::int64_t> startNanoseconds{0};

    // Loop thread only.
    std::int64_t written = 0; // samples written to the stream so far
    bool aligned = false;
    std::int64_t timelineShift = 0; // timeline sample = stream sample + shift
    int offTimeline = 0;            // requests in a row that found the stream off the timeline
    bool timingPending = false;     // a timing update was asked for and has not come back

    static void onState(pa_stream* stream, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            self->readyPromise.resolve();
            break;
        case PA_STREAM_FAILED:
            self->readyPromise.fail(streamError(stream));
            break;
        default:
            break;
        }
    }

    static void onWrite(pa_stream* stream, size_t bytes, void* userdata) { static_cast<Impl*>(userdata)->fill(stream, bytes); }

    // The timeline sample that the next sample written will be heard as, when known.
    bool timelineOfNextSample(pa_stream* stream, std::int64_t& timeline) const noexcept
    {
        pa_usec_t latency = 0;
        int negative = 0;
        double seconds = targetLatency;
        if (pa_stream_get_latency(stream, &latency, &negative) == 0) {
            seconds = (negative != 0 ? -1.0 : 1.0) * static_cast<double>(latency) / 1e6;
        }
        const double heardAt = static_cast<double>(monotonicNanoseconds() - startNanoseconds.load(std::memory_order_acquire)) / 1e9
                               + seconds;
        timeline = std::llround(heardAt * sampleRate);
        return std::isfinite(heardAt);
    }

    // Runs for every request of the server: silence until started, then the timeline in order.
    void fill(pa_stream* stream, std::size_t bytes) noexcept
    {
        if (started.load(std::memory_order_acquire)) {
            std::int64_t timeline = 0;
            if (timelineOfNextSample(stream, timeline)) {
                // While everything this request covers still lies before sample 0 it is silence
                // whatever the placement, so the placement follows the freshest reading; from the
                // first sound on it holds, unless the stream stays off for long.
                const bool nothingWritten = !aligned || written + timelineShift <= 0;
                const bool beforeSound = nothingWritten && timeline + static_cast<std::int64_t>(bytes / sizeof(float)) <= 0;
                const bool off = std::llabs(timeline - (written + timelineShift)) > std::llround(resyncSeconds * sampleRate);
                offTimeline = off ? offTimeline + 1 : 0;
                if (!aligned || beforeSound || offTimeline >= resyncRequests) {
                    timelineShift = timeline - written;
                    aligned = true;
                    offTimeline = 0;
                }
                if (beforeSound) {
                    refreshTiming(stream);
                }
            }
        }
        while (bytes >= sizeof(float)) {
            void* data = nullptr;
            std::size_t length = bytes;
            if (pa_stream_begin_write(stream, &data, &length) < 0 || data == nullptr) {
                return;
            }
            length = std::min(length, bytes);
            length -= length % sizeof(float);
            if (length == 0) {
                pa_stream_cancel_write(stream);
                return;
            }
            const std::size_t count = length / sizeof(float);
            auto* samples = static_cast<float*>(data);
            std::fill_n(samples, count, 0.0f);
            if (aligned) {
                renderer(written + timelineShift, count, samples);
            }
            if (pa_stream_write(stream, data, length, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                return;
            }
            written += static_cast<std::int64_t>(count);
            bytes -= length;
        }
    }

    // Asks the server for a fresh reading of the stream's timing, one request at a time.
    void refreshTiming(pa_stream* stream) noexcept
    {
        if (timingPending) {
            return;
        }
        if (pulse::OperationPtr operation(pa_stream_update_timing_info(stream, &Impl::onTiming, this)); operation) {
            timingPending = true;
        }
    }

    static void onTiming(pa_stream*, int, void* userdata) { static_cast<Impl*>(userdata)->timingPending = false; }

    void setCallbacks(bool on)
    {
        pa_stream_set_state_callback(stream.get(), on ? &Impl::onState : nullptr, on ? this : nullptr);
        pa_stream_set_write_callback(stream.get(), on ? &Impl::onWrite : nullptr, on ? this : nullptr);
    }

    // Main thread, loop lock held.
    void connectStream()
    {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(sampleRate), 1};
        stream.reset(pa_stream_new(connection->context(), streamName.toUtf8().constData(), &spec, nullptr));
        if (!stream) {
            readyPromise.fail(connection->lastFailure());
            return;
        }
        setCallbacks(true);
        constexpr auto serverDefault = std::numeric_limits<std::uint32_t>::max();
        pa_buffer_attr attributes{serverDefault, serverDefault, serverDefault, serverDefault, serverDefault};
        attributes.tlength =
            static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(std::lround(targetLatency * 1e6)), &spec));
        // Without prebuffering the server keeps playing (silence) through an underrun instead of
        // waiting to refill, so every byte keeps its moment: what arrives too late is dropped
        // rather than heard late, and the timeline never slips.
        attributes.prebuf = 0;
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING
                                                          | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_playback(stream.get(), nullptr, &attributes, flags, nullptr, nullptr) < 0) {
            readyPromise.fail(streamError(stream.get()));
        }
    }

    // Main thread: after this the callbacks never run again.
    void disconnect()
    {
        if (stream) {
            pulse::LoopLock lock(connection->mainloop());
            setCallbacks(false);
            pa_stream_disconnect(stream.get());
            stream.reset();
        }
    }
};

PulsePlaybackStream::PulsePlaybackStream(QString clientName, QString streamName, double targetLatencySeconds)
    : impl_(std::make_unique<Impl>())
{
    impl_->clientName = std::move(clientName);
    impl_->streamName = std::move(streamName);
    impl_->targetLatency = targetLatencySeconds;
}

PulsePlaybackStream::~PulsePlaybackStream()
{
    impl_->disconnect();
}

QCoro::Task<> PulsePlaybackStream::open(Renderer renderer)
{
    impl_->renderer = std::move(renderer);
    impl_->connection = std::make_unique<PulseConnection>(impl_->clientName);
    try {
        MainThreadResult<void> connecting = impl_->connection->connected();
        co_await connecting;
        if (impl_->connection->mainloop() == nullptr || impl_->connection->context() == nullptr) {
            throw soundServerUnreachable(QStringLiteral("not connected"));
        }
        {
            pulse::LoopLock lock(impl_->connection->mainloop());
            impl_->connectStream();
        }
        MainThreadResult<void> ready = impl_->readyPromise.result();
        co_await ready;
    } catch (const PlatformError& error) {
        qWarning().noquote() << "playback stream cannot be opened:" << debugText(error);
        impl_->disconnect();
        throw PlatformError(QStringLiteral("连不上声音服务器，无法播放原声。"), error.systemDetail());
    }
}

void PulsePlaybackStream::start(std::optional<std::uint64_t> startNanoseconds)
{
    const std::int64_t instant = startNanoseconds ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                        *startNanoseconds, std::numeric_limits<std::int64_t>::max()))
                                                  : monotonicNanoseconds();
    impl_->startNanoseconds.store(instant, std::memory_order_release);
    impl_->started.store(true, std::memory_order_release);
}

void PulsePlaybackStream::stop()
{
    impl_->disconnect();
}

} // namespace aurelin
