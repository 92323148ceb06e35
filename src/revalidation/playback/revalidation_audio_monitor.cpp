/*
 * Converts recorded PCM16 frames to float buffers that a playback stream plays at their offsets.
 * enqueue() checks and converts a frame, and exchange() moves waiting buffers into incoming_. The
 * stream calls render(), which takes them into the mixer, mixes one block and returns finished
 * buffers through played_, where the next exchange() frees them. Once stop() has run, start() no
 * longer starts the stream.
 */
#include "revalidation/playback/revalidation_audio_monitor.h"

#include "base/file_error.h"

#include <cmath>
#include <cstring>

namespace aurelin {
namespace {

// Far more buffers than are ever due at once: a run reads its frames at most 0.3 s ahead.
constexpr std::size_t bufferCapacity = 8192;

FileError corruptFrame()
{
    return FileError::corrupt(QString());
}

} // namespace

RevalidationAudioMonitor::RevalidationAudioMonitor(const std::set<CaptureChannel>& channels)
    : channels_(channels), mixer_(channels, bufferCapacity), incoming_(bufferCapacity), played_(bufferCapacity)
{
}

RevalidationAudioMonitor::~RevalidationAudioMonitor()
{
    stream_.reset();
}

QCoro::Task<std::unique_ptr<RevalidationAudioMonitor>>
RevalidationAudioMonitor::open(std::set<CaptureChannel> channels, std::unique_ptr<PcmPlaybackStream> stream)
{
    if (channels.empty()) {
        throw corruptFrame();
    }
    std::unique_ptr<RevalidationAudioMonitor> monitor(new RevalidationAudioMonitor(channels));
    // The monitor lives on the heap, so this pointer stays valid when its owner is returned.
    RevalidationAudioMonitor* self = monitor.get();
    monitor->stream_ = std::move(stream);
    PcmPlaybackStream::Renderer renderer = [self](std::int64_t firstSample, std::size_t count, float* out) {
        self->render(firstSample, count, out);
    };
    QCoro::Task<> opening = monitor->stream_->open(std::move(renderer));
    co_await std::move(opening);
    co_return monitor;
}

void RevalidationAudioMonitor::enqueue(const RevalidationPCMFrame& frame)
{
    if (!channels_.contains(frame.channel)) {
        throw corruptFrame();
    }
    if (!std::isfinite(frame.offset) || frame.offset < 0) {
        throw corruptFrame();
    }
    // Checked before converting: every double below 2^63 rounds to a sample that fits.
    const double scaled = frame.offset * sampleRate;
    // The product can overflow to infinity even for a finite offset; infinity fails this test, so
    // llround() below gets only values that fit.
    if (!(scaled < 9223372036854775808.0)) {
        throw corruptFrame();
    }
    const qsizetype bytes = frame.pcm.size();
    if (bytes == 0 || bytes > largestFrameBytes || bytes % 2 != 0) {
        throw corruptFrame();
    }

    auto buffer = std::make_unique<ScheduledPcmMixer::Buffer>();
    buffer->channel = frame.channel;
    buffer->startSample = std::llround(scaled);
    buffer->samples.resize(static_cast<std::size_t>(bytes / 2));
    const auto* data = reinterpret_cast<const unsigned char*>(frame.pcm.constData());
    for (std::size_t i = 0; i < buffer->samples.size(); ++i) {
        // Low byte first, read as unsigned so that no sign bits spread: 0x00 0x80 gives 0x8000,
        // which is -32768 and becomes -1.0; 0xFF 0x7F gives 32767, just below 1.0.
        const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
        buffer->samples[i] = static_cast<float>(value) / 32768.0f;
    }
    waiting_.push_back(std::move(buffer));
    exchange();
}

void RevalidationAudioMonitor::start(const RevalidationReplayClock& clock)
{
    exchange();
    if (stopped_) {
        return;
    }
    if (stream_->rendersManually()) {
        stream_->start(std::nullopt);
    } else {
        stream_->start(clock.audioHostTime);
    }
}

void RevalidationAudioMonitor::stop()
{
    stopped_ = true;
    stream_->stop();
}

void RevalidationAudioMonitor::exchange()
{
    ScheduledPcmMixer::BufferPtr done;
    while (played_.pop(done)) {
        done.reset();
    }
    std::size_t handed = 0;
    // Stops at the first refused push and keeps the order: with three waiting and room for two,
    // handed ends at 2 and the third stays for the next call.
    while (handed < waiting_.size() && incoming_.push(waiting_[handed])) {
        ++handed;
    }
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(handed));
}

void RevalidationAudioMonitor::render(std::int64_t firstSample, std::size_t count, float* out) noexcept
{
    ScheduledPcmMixer::BufferPtr next;
    // Room in the mixer is tested before popping, because a popped buffer has left the queue and
    // needs a place at once; the surplus waits in incoming_.
    while (!mixer_.isFull() && incoming_.pop(next)) {
        mixer_.schedule(next);
    }
    mixer_.render(firstSample, count, out);
    // Played buffers go back to be freed on the main thread; what does not fit stays till later.
    const std::int64_t end = firstSample + static_cast<std::int64_t>(count);
    mixer_.releaseEndedBy(end, [this](ScheduledPcmMixer::BufferPtr& buffer) { return played_.push(buffer); });
}

} // namespace aurelin
