#pragma once

#include "platform/main_thread_result.h"
#include "platform/pcm_buffer_view.h"
#include "platform/pulse_connection.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace aurelin {

// The computer's sound without this application's own: every playback stream of every other
// process is recorded through a monitor stream of its own (pa_stream_set_monitor_stream) and
// mixed into one 48000 Hz stereo signal. Streams that start, move or end during the capture are
// picked up and dropped. The mix is paced by a record stream on the default sink's monitor, whose
// own sound is never used: sound (silence when nothing plays) flows at the sink's pace for as
// long as the sink runs, and each stream is heard in step with it.
//
// Threads and locks:
// - Create and destroy it on the main thread, before its connection is destroyed. Playback
//   streams are looked up and followed on the main thread, through the main event loop.
// - On the sound server's loop thread each monitor stream's fragments are copied into a ring of
//   their own, and each pacing fragment sums as many frames of every ring into a buffer made up
//   front and hands it to the buffer handler, which may only copy it and hand it on (no
//   allocation, no logging, no waiting, no pa_* calls). With it comes how long before the call
//   its last frame was captured, by the pacing stream's timing. The list of rings changes only
//   on the main thread with the loop lock held.
// - Once the destructor has returned, the buffer handler is never called again.
class SystemAudioCapture {
public:
    static constexpr int sampleRate = 48000;
    static constexpr int channels = 2;

    using BufferHandler = std::function<void(const PcmBufferView&, double capturedBeforeSeconds)>;

    // The sinks whose playback is the computer's sound: every sink with a monitor, except one
    // whose monitor is the default source. What plays there is on its way into the microphone
    // (a virtual microphone), and the microphone recorder hears it already.
    [[nodiscard]] static std::vector<PulseSinkInfo> capturableSinks(const std::vector<PulseSinkInfo>& sinks,
                                                                    const QString& defaultSourceName);
    // Whether a playback stream belongs to another process than processId.
    [[nodiscard]] static bool isOthersPlayback(const PulseSinkInputInfo& playback, qint64 processId);

    // Paces the mix by clockSink's monitor (the default sink's) and follows the playback of other
    // processes on the capturable sinks. The connection must be ready.
    SystemAudioCapture(PulseConnection& connection, const PulseSinkInfo& clockSink, const QString& defaultSourceName,
                       BufferHandler onBuffer);
    ~SystemAudioCapture();
    SystemAudioCapture(const SystemAudioCapture&) = delete;
    SystemAudioCapture& operator=(const SystemAudioCapture&) = delete;

    // Completes once the pacing stream runs and the playback streams of the moment are being
    // followed; fails with the server's words when either cannot be done. Await it once.
    [[nodiscard]] MainThreadResult<void> ready();

    // The playback streams followed now, by their sink input index (main thread).
    [[nodiscard]] std::vector<std::uint32_t> followedPlayback() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace aurelin
