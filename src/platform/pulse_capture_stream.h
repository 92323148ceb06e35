#pragma once

#include "base/enum_raw.h"
#include "platform/main_thread_callback.h"
#include "platform/main_thread_result.h"
#include "platform/pcm_buffer_view.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace aurelin {

class PulseConnection;

// A record stream on one source of the sound server, in 32-bit float samples at the format the
// caller names (the source's own rate and channels, so the server converts nothing), delivered in
// fragments of about 20 ms: the server's default of about 2 s would make every meter and every
// live caption lag that far behind the room.
//
// Threads and locks:
// - Create and destroy it on the main thread, before its connection is destroyed.
// - The buffer handler runs on the sound server's loop thread with the loop lock held, once per
//   fragment. It may only copy the samples and hand them on: no allocation, no logging, no
//   waiting, no pa_* calls. The view is interleaved and valid only during the call. With it
//   comes how long before the call its last frame was captured, as the sound server's timing
//   tells it (0 until the server's first timing report). Where the server names a hole in the
//   recording, the handler is given that much silence in its place.
// - ready() completes, and the event handler runs, on the main thread.
// - Once the destructor has returned, the buffer handler is never called again.
class PulseCaptureStream {
public:
    struct Format {
        int channels = 0;
        int sampleRate = 0; // Hz
    };

    // What happened to a stream that was ready; detail names the new source, or gives the
    // server's words for a failure.
    enum class Event { moved, suspended, resumed, failed };

    using BufferHandler = std::function<void(const PcmBufferView&, double capturedBeforeSeconds)>;
    using EventHandler = MainThreadCallback<Event, QString>::Handler;

    // Connects a record stream to sourceName (empty: the server's default source). The
    // connection must be ready. With monitoredSinkInput the stream records that one playback
    // stream alone; sourceName must then be the monitor of the sink it plays on, and the server
    // ends the recording (Event::failed, or ready() failing) when the playback moves or ends.
    PulseCaptureStream(PulseConnection& connection, const QString& sourceName, Format format, const QString& streamName,
                       BufferHandler onBuffer, EventHandler onEvent, double fragmentSeconds = 0.02,
                       std::optional<std::uint32_t> monitoredSinkInput = std::nullopt);
    ~PulseCaptureStream();
    PulseCaptureStream(const PulseCaptureStream&) = delete;
    PulseCaptureStream& operator=(const PulseCaptureStream&) = delete;

    // Completes when samples start to flow; fails with the server's words when the stream cannot
    // be made (no such source, refused). Await it once.
    [[nodiscard]] MainThreadResult<void> ready();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

template <> struct EnumRaw<PulseCaptureStream::Event> { static constexpr std::array raw{"moved", "suspended", "resumed", "failed"}; };

} // namespace aurelin
