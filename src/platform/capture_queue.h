#pragma once

#include "platform/main_thread_result.h"
#include "platform/pcm_buffer_view.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace aurelin {

// The serial queue behind one capture. The sound server's thread copies each fragment into a
// ring allocated up front; the queue's own thread hands the samples on in buffers of a fixed
// length and runs the tasks posted to it, one thing at a time, in order. Capture never waits for
// the work done with its sound (levels, conversion, chunk files).
//
// Threads and locks:
// - push() belongs to one producer thread (the sound server's loop thread). It copies into the
//   ring and wakes the queue; it never allocates, locks or waits. Frames that do not fit in a
//   full ring are dropped and counted (the queue's thread logs it, the producer never does).
// - The buffer handler and the tasks run on the queue's thread, never two at once. With each
//   buffer it hears how long before its hand-over the buffer's last frame was captured: the
//   sound queued behind it, plus how long before the hand-over the newest frame pushed was
//   captured (what the server held it for, and the time since its push: a busy machine, or the
//   rest handed on at a stop, keeps the queue's thread waiting after it).
// - post() and run() belong to the owner's thread. A task runs after every frame pushed before
//   it was posted has been handed to the handler: a buffer still short of its length is handed
//   over short, so every task falls between two buffers.
// - The destructor stops the queue's thread; frames and tasks still waiting are dropped.
class CaptureQueue {
public:
    using BufferHandler = std::function<void(const PcmBufferView&, double capturedBeforeSeconds)>;

    // Buffers of framesPerBuffer interleaved float frames of `channels` at sampleRate; the ring
    // holds capacitySeconds of sound. label names the thread.
    CaptureQueue(const QString& label, int channels, int sampleRate, std::size_t framesPerBuffer, BufferHandler handler,
                 double capacitySeconds = 4.0);
    ~CaptureQueue();
    CaptureQueue(const CaptureQueue&) = delete;
    CaptureQueue& operator=(const CaptureQueue&) = delete;

    // Producer thread: interleaved 32-bit float little-endian samples of the queue's channel
    // count; any other buffer is ignored. Its last frame was captured capturedBeforeSeconds
    // before the call.
    void push(const PcmBufferView& buffer, double capturedBeforeSeconds) noexcept;

    void post(std::function<void()> task);

    // Runs task on the queue; its result completes on the main thread.
    template <class T, class Task>
    [[nodiscard]] MainThreadResult<T> run(Task task)
    {
        MainThreadPromise<T> promise;
        MainThreadResult<T> result = promise.result();
        post([promise, task = std::move(task)]() mutable {
            if constexpr (std::is_void_v<T>) {
                task();
                promise.resolve();
            } else {
                promise.resolve(task());
            }
        });
        return result;
    }

    [[nodiscard]] std::uint64_t droppedFrames() const { return dropped_.load(std::memory_order_relaxed); }

private:
    void loop();
    // Hands the next `frames` frames of the ring to the handler and frees them.
    void deliver(std::size_t frames);
    void reportDrops();

    const int channels_;
    const int sampleRate_;
    const std::size_t framesPerBuffer_;
    const std::size_t capacityFrames_;
    const QString label_;
    BufferHandler handler_;

    std::vector<float> ring_;
    std::vector<float> scratch_; // a buffer that wraps round the ring's end is joined here
    std::atomic<std::uint64_t> written_{0}; // frames ever pushed (producer writes)
    std::atomic<std::uint64_t> read_{0};    // frames ever handed on (queue thread writes)
    std::atomic<std::uint64_t> dropped_{0};
    // When the newest frame pushed was captured, in systemMonotonicNow() seconds (producer
    // writes). Read apart from written_, it may belong to the push next to it: a few milliseconds
    // off at most.
    std::atomic<double> newestCapturedAt_{0.0};
    std::uint64_t reportedDrops_ = 0; // queue thread
    std::atomic<std::uint32_t> wake_{0};

    std::mutex tasksLock_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;

    std::thread thread_;
};

} // namespace aurelin
