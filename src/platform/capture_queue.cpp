/*
 * Carries sound from a producer thread to a handler through a ring of float frames, and runs
 * posted tasks on the same thread as the handler. push() copies into the ring and advances
 * written_; loop() hands the frames on through deliver(), which advances read_ once the handler
 * returns. Both counters only grow, so their difference is what waits and their remainder by the
 * capacity is the place in the ring. Each push, post and the destructor change wake_ after their
 * own work is stored, which is what loop() sleeps on.
 */
#include "platform/capture_queue.h"

#include "base/clock.h"

#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <pthread.h>

namespace aurelin {

// Zero or negative sizes are raised to usable ones, and the ring holds at least two buffers: at
// 48000 Hz, 4.0 seconds and 1024-frame buffers it gets 192000 frames, with 0 seconds 2048.
CaptureQueue::CaptureQueue(const QString& label, int channels, int sampleRate, std::size_t framesPerBuffer,
                           BufferHandler handler, double capacitySeconds)
    : channels_(std::max(1, channels))
    , sampleRate_(sampleRate)
    , framesPerBuffer_(std::max<std::size_t>(1, framesPerBuffer))
    , capacityFrames_(std::max(2 * framesPerBuffer_,
                               static_cast<std::size_t>(std::ceil(std::max(0.0, capacitySeconds) * std::max(0, sampleRate)))))
    , label_(label)
    , handler_(std::move(handler))
    , ring_(capacityFrames_ * static_cast<std::size_t>(channels_))
    , scratch_(framesPerBuffer_ * static_cast<std::size_t>(channels_))
{
    // Started last, since loop() uses the members at once.
    thread_ = std::thread([this] { loop(); });
    // Thread names are at most 15 bytes.
    pthread_setname_np(thread_.native_handle(), label.toUtf8().left(15).constData());
}

CaptureQueue::~CaptureQueue()
{
    {
        std::lock_guard guard(tasksLock_);
        quit_ = true;
    }
    // Changing the value, not just notifying, ends a wait that the loop is only about to begin.
    wake_.fetch_add(1, std::memory_order_release);
    wake_.notify_one();
    thread_.join();
}

void CaptureQueue::push(const PcmBufferView& buffer, double capturedBeforeSeconds) noexcept
{
    const auto planes = buffer.usedPlanes();
    if (buffer.format != PcmBufferView::SampleFormat::float32 || buffer.byteOrder != PcmBufferView::ByteOrder::littleEndian
        || buffer.layout != PcmBufferView::Layout::interleaved || buffer.channels != channels_ || planes.empty()
        || planes[0] == nullptr || buffer.frames == 0) {
        return;
    }
    const std::uint64_t written = written_.load(std::memory_order_relaxed);
    // Pairs with the release in deliver(): the handler is done with the frames about to be
    // overwritten.
    const std::uint64_t read = read_.load(std::memory_order_acquire);
    const std::size_t free = capacityFrames_ - static_cast<std::size_t>(written - read);
    const std::size_t frames = std::min(buffer.frames, free);
    if (frames < buffer.frames) {
        dropped_.fetch_add(buffer.frames - frames, std::memory_order_relaxed);
    }
    const auto channels = static_cast<std::size_t>(channels_);
    const auto* source = static_cast<const float*>(planes[0]);
    const std::size_t start = static_cast<std::size_t>(written % capacityFrames_);
    // With 10 frames of capacity, written at 8 and 5 frames to store, 2 go to the end of the ring
    // and 3 to its start. Without a wrap the second copy has length 0.
    const std::size_t first = std::min(frames, capacityFrames_ - start);
    std::memcpy(ring_.data() + start * channels, source, first * channels * sizeof(float));
    std::memcpy(ring_.data(), source + first * channels, (frames - first) * channels * sizeof(float));
    // The frames cut off were captured after the last one kept.
    const double cutOff = sampleRate_ > 0 ? double(buffer.frames - frames) / sampleRate_ : 0.0;
    newestCapturedAt_.store(systemMonotonicNow() - std::max(0.0, capturedBeforeSeconds) - cutOff, std::memory_order_relaxed);
    // Published after the samples and their time, so a reader that sees the new count sees both.
    written_.store(written + frames, std::memory_order_release);
    wake_.fetch_add(1, std::memory_order_release);
    wake_.notify_one();
}

void CaptureQueue::post(std::function<void()> task)
{
    {
        std::lock_guard guard(tasksLock_);
        tasks_.push_back(std::move(task));
    }
    wake_.fetch_add(1, std::memory_order_release);
    wake_.notify_one();
}

void CaptureQueue::loop()
{
    for (;;) {
        // Taken before tasks and frames are looked at: whatever arrives later changes wake_, and
        // the wait below returns at once.
        const std::uint32_t seen = wake_.load(std::memory_order_acquire);
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard guard(tasksLock_);
            if (quit_) {
                return;
            }
            // Tasks run outside the lock, so one may post another.
            tasks.swap(tasks_);
        }
        // Every frame pushed before the tasks were taken is now visible through written_.
        auto waiting = [this] {
            return static_cast<std::size_t>(written_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed));
        };
        // With buffers of 1024 and 2500 frames waiting, two go out and 452 stay for later sound,
        // unless a task forces them out short.
        while (waiting() >= framesPerBuffer_) {
            deliver(framesPerBuffer_);
        }
        if (!tasks.empty()) {
            for (std::size_t rest = waiting(); rest > 0; rest = waiting()) {
                deliver(std::min(rest, framesPerBuffer_));
            }
            for (auto& task : tasks) {
                task();
            }
        }
        reportDrops();
        if (tasks.empty()) {
            wake_.wait(seen, std::memory_order_acquire);
        }
    }
}

void CaptureQueue::deliver(std::size_t frames)
{
    const auto channels = static_cast<std::size_t>(channels_);
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    const std::size_t start = static_cast<std::size_t>(read % capacityFrames_);
    const float* samples = ring_.data() + start * channels;
    // The handler needs one contiguous block; scratch_ holds framesPerBuffer_ frames, the most
    // loop() asks for.
    if (start + frames > capacityFrames_) {
        const std::size_t first = capacityFrames_ - start;
        std::memcpy(scratch_.data(), samples, first * channels * sizeof(float));
        std::memcpy(scratch_.data() + first * channels, ring_.data(), (frames - first) * channels * sizeof(float));
        samples = scratch_.data();
    }
    const void* plane = samples;
    // Frames queued after this buffer: 4800 of them at 48000 Hz add 0.1 seconds to the newest
    // frame's age.
    const std::uint64_t behind = written_.load(std::memory_order_acquire) - read - frames;
    handler_(PcmBufferView::interleavedFloat32(plane, channels_, sampleRate_, frames),
             systemMonotonicNow() - newestCapturedAt_.load(std::memory_order_relaxed)
                 + (sampleRate_ > 0 ? double(behind) / sampleRate_ : 0.0));
    // Only now may the producer reuse these frames.
    read_.store(read + frames, std::memory_order_release);
}

void CaptureQueue::reportDrops()
{
    // The count is a running total, so only the growth since the last message is logged.
    const std::uint64_t dropped = dropped_.load(std::memory_order_relaxed);
    if (dropped != reportedDrops_) {
        qWarning().noquote() << label_ << "fell behind the sound server and dropped" << (dropped - reportedDrops_) << "frames";
        reportedDrops_ = dropped;
    }
}

} // namespace aurelin
