#pragma once

#include "base/spsc_queue.h"
#include "platform/pcm_playback_stream.h"
#include "records/enumerations.h"
#include "revalidation/playback/revalidation_replay_clock.h"
#include "revalidation/playback/scheduled_pcm_mixer.h"
#include "session/revalidation/revalidation_pcm_frame.h"

#include <QCoroTask>

#include <memory>
#include <set>
#include <vector>

namespace aurelin {

// Plays a replayed input aloud while a run feeds it: every frame at its recorded offset on one
// timeline, whose sample 0 is heard at the replay clock's deadline, so the sound follows the
// recording and not the moment a frame happened to be read. With two channels each plays at half
// volume. Frames may be queued before and after the start alike.
//
// Threads: used on the main thread. Frames reach the stream's real-time thread through a
// single-producer single-consumer queue (the main thread only pushes, the stream's thread only
// pops), and played buffers come back through another to be freed here, so the stream's thread
// never locks, waits or allocates.
class RevalidationAudioMonitor {
public:
    static constexpr int sampleRate = PcmPlaybackStream::sampleRate;
    static constexpr qsizetype largestFrameBytes = 2'000'000;

    // Opens stream with the monitor as its sound. An empty set of channels throws
    // FileError::corrupt; a stream that cannot be opened throws its PlatformError. Either way no
    // monitor exists.
    [[nodiscard]] static QCoro::Task<std::unique_ptr<RevalidationAudioMonitor>>
    open(std::set<CaptureChannel> channels, std::unique_ptr<PcmPlaybackStream> stream);

    ~RevalidationAudioMonitor();
    RevalidationAudioMonitor(const RevalidationAudioMonitor&) = delete;
    RevalidationAudioMonitor& operator=(const RevalidationAudioMonitor&) = delete;

    // Schedules frame's PCM16 samples at its offset. Throws FileError::corrupt, scheduling
    // nothing, for a channel without a player, an offset that is not finite or negative, a start
    // sample beyond 64 bits, no bytes, more than largestFrameBytes, or an odd byte count.
    void enqueue(const RevalidationPCMFrame& frame);

    // Starts the sound at the clock's audioHostTime; a stream rendered by hand starts at once.
    void start(const RevalidationReplayClock& clock);

    // Stops the sound for good. Safe to call again.
    void stop();

private:
    explicit RevalidationAudioMonitor(const std::set<CaptureChannel>& channels);

    // The stream's thread.
    void render(std::int64_t firstSample, std::size_t count, float* out) noexcept;
    // Main thread: hands queued buffers on and frees the played ones.
    void exchange();

    const std::set<CaptureChannel> channels_;
    ScheduledPcmMixer mixer_; // the stream's thread once open
    SpscQueue<ScheduledPcmMixer::BufferPtr> incoming_; // main thread to the stream's thread
    SpscQueue<ScheduledPcmMixer::BufferPtr> played_;   // the stream's thread to the main thread
    std::vector<ScheduledPcmMixer::BufferPtr> waiting_; // main thread: did not fit in incoming_ yet
    bool stopped_ = false;
    // Last, so that it is destroyed first: its renderer points into the fields above.
    std::unique_ptr<PcmPlaybackStream> stream_;
};

} // namespace aurelin
