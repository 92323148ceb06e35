#include "base/spsc_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace aurelin;

namespace {

// Fills and empties queues of several sizes a few times round, so the indices wrap: a full queue
// refuses and keeps the value, an empty one gives nothing, and values come out in order.
TEST(SpscQueueTest, KeepsOrderAndRefusesWhenFullAcrossWrapArounds)
{
    for (const std::size_t capacity : {1u, 2u, 5u}) {
        SCOPED_TRACE(capacity);
        SpscQueue<std::unique_ptr<int>> queue(capacity);
        EXPECT_EQ(queue.capacity(), capacity);
        int next = 0;
        int expected = 0;
        for (int round = 0; round < 4; ++round) {
            for (std::size_t i = 0; i < capacity; ++i) {
                auto value = std::make_unique<int>(next++);
                ASSERT_TRUE(queue.push(value));
                EXPECT_EQ(value, nullptr);
            }
            auto extra = std::make_unique<int>(-1);
            EXPECT_FALSE(queue.push(extra));
            ASSERT_NE(extra, nullptr);
            EXPECT_EQ(*extra, -1);
            std::unique_ptr<int> out;
            for (std::size_t i = 0; i < capacity; ++i) {
                ASSERT_TRUE(queue.pop(out));
                EXPECT_EQ(*out, expected++);
            }
            EXPECT_FALSE(queue.pop(out));
        }
    }
}

// One thread pushes a long run of numbers through a small queue while another pops them: every
// number arrives once, in order, and the value each slot carries is complete when it is popped.
TEST(SpscQueueTest, HandsEveryValueAcrossThreadsInOrder)
{
    constexpr int count = 200000;
    SpscQueue<std::unique_ptr<int>> queue(16);
    std::thread producer([&] {
        for (int i = 0; i < count; ++i) {
            auto value = std::make_unique<int>(i);
            while (!queue.push(value)) {
                std::this_thread::yield();
            }
        }
    });
    std::vector<int> received;
    received.reserve(count);
    std::unique_ptr<int> out;
    while (static_cast<int>(received.size()) < count) {
        if (queue.pop(out)) {
            received.push_back(*out);
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(received[static_cast<std::size_t>(i)], i);
    }
}

} // namespace
