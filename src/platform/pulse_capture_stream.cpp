/*
 * Opens a PulseAudio record stream on an existing connection and passes its samples on from the
 * server's loop thread. The constructor checks the format, creates the stream and asks for the
 * connection under the loop lock; the outcome arrives later in onState, which settles the promise
 * behind ready(). From then on onRead drains fragments into RecordedFragments together with their
 * age, while moves, suspensions and a late failure go to the event handler. The callbacks carry a
 * raw pointer to Impl, so the destructor detaches them under the same lock before Impl goes away.
 */
#include "platform/pulse_capture_stream.h"

#include "platform/pulse_connection.h"
#include "platform/pulse_error.h"
#include "platform/pulse_handles.h"
#include "platform/recorded_fragments.h"

#include <pulse/error.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace aurelin {
namespace {

// PulseAudio keeps the error code on the context, not on the stream, so it should be read right
// after the failure, before another call on the same context changes it.
PlatformError streamError(pa_stream* stream)
{
    return soundServerError(pa_context_errno(pa_stream_get_context(stream)));
}

} // namespace

// Its address is the userdata of the stream callbacks, so it must stay in one place for as long as
// they are set; the unique_ptr in the owner sees to that.
struct PulseCaptureStream::Impl {
    Impl(PulseConnection& connection, Format format, BufferHandler onBuffer, EventHandler onEvent)
        : connection(connection), fragments(format.channels, format.sampleRate, std::move(onBuffer)), onEvent(std::move(onEvent))
    {
    }

    PulseConnection& connection;
    RecordedFragments fragments; // loop thread only
    MainThreadCallback<Event, QString> onEvent;
    MainThreadPromise<void> readyPromise;
    // Stays null when the constructor gave up early, and the destructor then has nothing to
    // detach.
    pulse::StreamPtr stream;
    bool isReady = false; // loop thread only

    static void onState(pa_stream* stream, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            self->isReady = true;
            self->readyPromise.resolve();
            break;
        case PA_STREAM_FAILED: {
            const PlatformError failure = streamError(stream);
            self->readyPromise.fail(failure);
            // Clearing the flag while testing it reports a failure once, and only for a stream
            // that had been ready. A stream that never got that far tells its failure through
            // ready() alone.
            if (std::exchange(self->isReady, false)) {
                self->onEvent.sender()(Event::failed, failure.systemDetail());
            }
            break;
        }
        default:
            break;
        }
    }

    // Copy-and-hand-off only: this runs on the server's thread for every fragment.
    static void onRead(pa_stream* stream, size_t, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        // A record stream's latency is the age of the oldest sample not yet read: the source's
        // own delay plus all that waits for us, in the server and in our receive buffer. Each
        // fragment read brings the next one that much closer to now.
        pa_usec_t latency = 0;
        int negative = 0;
        double oldestUnread = 0;
        // Without timing data yet, or with a negative latency, the age stays 0. Otherwise
        // microseconds become seconds: 35000 gives 0.035.
        if (pa_stream_get_latency(stream, &latency, &negative) == 0 && negative == 0) {
            oldestUnread = static_cast<double>(latency) / 1e6;
        }
        // No hole the server names can be longer than the buffer it is named in.
        const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(stream);
        self->fragments.startDelivery(oldestUnread, attributes != nullptr ? attributes->maxlength : 0);
        // Several fragments may be waiting by the time this runs, so the loop goes on until the
        // buffer is empty.
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            // Zero bytes means there is nothing to read, and so nothing that may be dropped.
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
                return;
            }
            // A null fragment is a hole: the server names its size, but recorded nothing there.
            self->fragments.take(data, bytes);
            // Dropping moves on to the next fragment and ends the life of data, so take() has to
            // be done with it first. A hole has to be dropped as well, or the next peek would
            // return it again.
            pa_stream_drop(stream);
        }
    }

    static void onMoved(pa_stream* stream, void* userdata)
    {
        const char* device = pa_stream_get_device_name(stream);
        static_cast<Impl*>(userdata)->onEvent.sender()(Event::moved, QString::fromUtf8(device != nullptr ? device : ""));
    }

    static void onSuspended(pa_stream* stream, void* userdata)
    {
        static_cast<Impl*>(userdata)->onEvent.sender()(pa_stream_is_suspended(stream) > 0 ? Event::suspended : Event::resumed,
                                                       QString());
    }

    // Sets or clears the four callbacks together, so none is left behind with a pointer to a
    // destroyed Impl. The caller holds the loop lock.
    void setCallbacks(bool on)
    {
        pa_stream_set_state_callback(stream.get(), on ? &Impl::onState : nullptr, on ? this : nullptr);
        pa_stream_set_read_callback(stream.get(), on ? &Impl::onRead : nullptr, on ? this : nullptr);
        pa_stream_set_moved_callback(stream.get(), on ? &Impl::onMoved : nullptr, on ? this : nullptr);
        pa_stream_set_suspended_callback(stream.get(), on ? &Impl::onSuspended : nullptr, on ? this : nullptr);
    }
};

PulseCaptureStream::PulseCaptureStream(PulseConnection& connection, const QString& sourceName, Format format,
                                       const QString& streamName, BufferHandler onBuffer, EventHandler onEvent,
                                       double fragmentSeconds, std::optional<std::uint32_t> monitoredSinkInput)
    : impl_(std::make_unique<Impl>(connection, format, std::move(onBuffer), std::move(onEvent)))
{
    // Without a main loop there is nothing to lock. This failure, like the later ones, is reported
    // through ready() and leaves the object destructible.
    if (connection.mainloop() == nullptr || connection.context() == nullptr) {
        impl_->readyPromise.fail(soundServerUnreachable(QStringLiteral("not connected")));
        return;
    }
    // Clamping keeps the narrowing conversions from wrapping: 258 channels become 255 rather than
    // 2, and a negative rate becomes 0, which is not a valid rate. The check below looks at the
    // caller's own channel count.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(std::max(0, format.sampleRate)),
                              static_cast<std::uint8_t>(std::clamp(format.channels, 0, 255))};
    if (format.channels <= 0 || format.channels > static_cast<int>(PA_CHANNELS_MAX) || !pa_sample_spec_valid(&spec)) {
        impl_->readyPromise.fail(soundServerError(PA_ERR_INVALID));
        return;
    }

    // Held to the end of the constructor, so no callback can run until the stream is fully set up.
    pulse::LoopLock lock(connection.mainloop());
    impl_->stream.reset(pa_stream_new(connection.context(), streamName.toUtf8().constData(), &spec, nullptr));
    if (!impl_->stream) {
        impl_->readyPromise.fail(connection.lastFailure());
        return;
    }
    impl_->setCallbacks(true);

    // All bits set tells the server to choose the value itself; only the fragment size is asked
    // for.
    constexpr auto serverDefault = std::numeric_limits<std::uint32_t>::max();
    pa_buffer_attr attributes{serverDefault, serverDefault, serverDefault, serverDefault, serverDefault};
    // The size is in bytes: 0.02 s at 48000 Hz in stereo is 960 frames of 8 bytes, 7680 in all.
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(std::lround(fragmentSeconds * 1e6)), &spec));
    const QByteArray source = sourceName.toUtf8();
    // Timing is kept up to date by the server and interpolated between its reports, so reading
    // the latency for each delivery costs no round trip.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE
                                                | PA_STREAM_INTERPOLATE_TIMING);
    if (monitoredSinkInput) {
        // The playback stream to record has to be named before connecting. The flag then keeps the
        // server from moving the recording to another source.
        pa_stream_set_monitor_stream(impl_->stream.get(), *monitoredSinkInput);
        flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    }
    // A negative return is a refusal on the spot; one from the server comes later through onState.
    if (pa_stream_connect_record(impl_->stream.get(), sourceName.isEmpty() ? nullptr : source.constData(), &attributes, flags)
        < 0) {
        impl_->readyPromise.fail(streamError(impl_->stream.get()));
    }
}

PulseCaptureStream::~PulseCaptureStream()
{
    if (impl_->stream) {
        pulse::LoopLock lock(impl_->connection.mainloop());
        // The callbacks go first, because disconnecting changes the stream's state and would
        // otherwise call onState during destruction. The stream is released while the lock is
        // still held, as the loop thread may be running.
        impl_->setCallbacks(false);
        pa_stream_disconnect(impl_->stream.get());
        impl_->stream.reset();
    }
}

MainThreadResult<void> PulseCaptureStream::ready()
{
    return impl_->readyPromise.result();
}

} // namespace aurelin
