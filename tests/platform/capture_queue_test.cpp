#include "platform/capture_queue.h"

#include "base/clock.h"

#include "support/await_task.h"
#include "support/pcm_buffers.h"

#include <QCoroTask>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

using namespace aurelin;
namespace support = aurelin::testing;
using test::PcmBuffer;

namespace {

// Stereo frames whose left sample counts up from `first`: order and loss show in the values.
PcmBuffer countingFrames(std::size_t first, std::size_t frames)
{
    std::vector<float> samples;
    for (std::size_t i = 0; i < frames; ++i) {
        samples.push_back(static_cast<float>(first + i));
        samples.push_back(-1.0f);
    }
    return PcmBuffer::interleaved(samples, 2, 48000);
}

// What the handler saw, filled on the queue's thread.
struct Received {
    std::mutex lock;
    std::vector<std::size_t> lengths;
    std::vector<float> left;
    std::vector<std::thread::id> threads;

    void take(const PcmBufferView& view)
    {
        std::lock_guard guard(lock);
        lengths.push_back(view.frames);
        threads.push_back(std::this_thread::get_id());
        const auto* samples = static_cast<const float*>(view.planes[0]);
        for (std::size_t i = 0; i < view.frames; ++i) {
            left.push_back(samples[2 * i]);
        }
    }
};

TEST(CaptureQueueTest, HandsOnFixedBuffersAndFlushesTheRestBeforeATask)
{
    Received received;
    CaptureQueue queue(QStringLiteral("test queue"), 2, 48000, 1000, [&](const PcmBufferView& view, double) { received.take(view); });

    // Fragments of 960 frames from a thread of their own, as the sound server hands them over.
    std::thread producer([&] {
        for (std::size_t fragment = 0; fragment < 5; ++fragment) {
            PcmBuffer buffer = countingFrames(fragment * 960, 960);
            queue.push(buffer.view(), 0.0);
        }
    });
    producer.join();

    // 4800 frames: four whole buffers, then the 800 still waiting go ahead of the task.
    const std::size_t seenByTask =
        support::awaitTask(queue.run<std::size_t>([&] { std::lock_guard guard(received.lock); return received.left.size(); }));
    EXPECT_EQ(seenByTask, 4800u);
    EXPECT_EQ(received.lengths, (std::vector<std::size_t>{1000, 1000, 1000, 1000, 800}));
    std::vector<float> expected(4800);
    std::iota(expected.begin(), expected.end(), 0.0f);
    EXPECT_EQ(received.left, expected);
    EXPECT_EQ(queue.droppedFrames(), 0u);
    for (const auto& id : received.threads) {
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(CaptureQueueTest, TasksRunInOrderAndTheirResultsArriveOnTheMainThread)
{
    CaptureQueue queue(QStringLiteral("test queue"), 1, 48000, 256, [](const PcmBufferView&, double) {});
    std::vector<int> order;
    queue.post([&] { order.push_back(1); });
    queue.post([&] { order.push_back(2); });
    QThread* resumedOn = nullptr;
    auto check = [&]() -> QCoro::Task<> {
        co_await queue.run<void>([&] { order.push_back(3); });
        resumedOn = QThread::currentThread();
    };
    support::awaitTask(check());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(resumedOn, QCoreApplication::instance()->thread());
}

// A stalled queue never makes the sound server wait: what does not fit is dropped and counted.
TEST(CaptureQueueTest, AFullRingDropsTheFramesThatDoNotFit)
{
    constexpr std::size_t perBuffer = 100;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first = true;
    Received received;
    // A capacity of 0 s gives the smallest ring: two buffers.
    CaptureQueue queue(QStringLiteral("test queue"), 2, 48000, perBuffer,
                       [&](const PcmBufferView& view, double) {
                           if (first.exchange(false)) {
                               entered.set_value();
                               released.wait();
                           }
                           received.take(view);
                       },
                       0.0);

    PcmBuffer firstBuffer = countingFrames(0, perBuffer);
    queue.push(firstBuffer.view(), 0.0);
    entered.get_future().wait(); // the handler holds the first buffer's frames
    PcmBuffer more = countingFrames(perBuffer, 2 * perBuffer);
    queue.push(more.view(), 0.0);
    EXPECT_EQ(queue.droppedFrames(), perBuffer);
    release.set_value();

    support::awaitTask(queue.run<void>([] {}));
    std::vector<float> expected(2 * perBuffer);
    std::iota(expected.begin(), expected.end(), 0.0f);
    EXPECT_EQ(received.left, expected);
}

// Each buffer comes with how long ago its last frame was captured, so that its receiver can date
// it: what the sound server held it for, the sound already waiting behind it in the queue, and
// the time since its push. A queue that fell behind, or was held, hands on buffers captured well
// before. The time since the push is judged by the machine's clock read around the push and in
// the handler.
TEST(CaptureQueueTest, EachBufferSaysHowLongAgoItsLastFrameWasCaptured)
{
    constexpr std::size_t perBuffer = 480;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex lock;
    std::vector<double> behind;
    std::vector<double> handedAt; // read in the handler, after the queue dated the buffer
    CaptureQueue queue(QStringLiteral("test queue"), 2, 48000, perBuffer, [&](const PcmBufferView&, double queued) {
        const double now = systemMonotonicNow();
        bool first = false;
        {
            std::lock_guard guard(lock);
            first = behind.empty();
            behind.push_back(queued);
            handedAt.push_back(now);
        }
        if (first) {
            entered.set_value();
            released.wait();
        }
    });

    PcmBuffer firstBuffer = countingFrames(0, perBuffer);
    const double firstPushed = systemMonotonicNow();
    queue.push(firstBuffer.view(), 0.005);
    entered.get_future().wait(); // the queue is held while three more buffers come
    PcmBuffer more = countingFrames(perBuffer, 3 * perBuffer);
    const double morePushing = systemMonotonicNow();
    queue.push(more.view(), 0.007); // the server held these a little longer
    const double morePushed = systemMonotonicNow();
    // Held a while longer after their push: they are dated by when they were captured, not by
    // when the queue's thread could hand them on.
    while (systemMonotonicNow() - morePushed < 0.05) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double releasedAt = systemMonotonicNow();
    release.set_value();

    support::awaitTask(queue.run<void>([] {}));
    std::lock_guard guard(lock);
    const std::vector<double> captured{0.005, 0.027, 0.017, 0.007}; // before the push
    ASSERT_EQ(behind.size(), captured.size());
    EXPECT_GE(behind[0], captured[0]);
    EXPECT_LE(behind[0], captured[0] + handedAt[0] - firstPushed);
    for (std::size_t i = 1; i < captured.size(); ++i) {
        EXPECT_GE(behind[i], captured[i] + releasedAt - morePushed) << "buffer " << i;
        EXPECT_LE(behind[i], captured[i] + handedAt[i] - morePushing) << "buffer " << i;
    }
}

TEST(CaptureQueueTest, IgnoresBuffersOfAnotherFormat)
{
    Received received;
    CaptureQueue queue(QStringLiteral("test queue"), 2, 48000, 10, [&](const PcmBufferView& view, double) { received.take(view); });
    PcmBuffer mono = PcmBuffer::interleaved(std::vector<float>(20, 0.5f), 1, 48000);
    PcmBuffer integers = PcmBuffer::interleaved(std::vector<qint16>(20, 5), 2, 48000);
    PcmBuffer planar = PcmBuffer::planar(std::vector<std::vector<float>>(2, std::vector<float>(10, 0.5f)), 48000);
    PcmBuffer bigEndian = PcmBuffer::interleaved(std::vector<float>(20, 0.5f), 2, 48000, PcmBufferView::ByteOrder::bigEndian);
    PcmBuffer noData = PcmBuffer::interleaved(std::vector<float>(20, 0.5f), 2, 48000).withoutData(0);
    for (PcmBuffer* buffer : {&mono, &integers, &planar, &bigEndian, &noData}) {
        queue.push(buffer->view(), 0.0);
    }
    support::awaitTask(queue.run<void>([] {}));
    EXPECT_TRUE(received.lengths.empty());
    EXPECT_EQ(queue.droppedFrames(), 0u);
}

} // namespace
