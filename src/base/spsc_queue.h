#pragma once

#include <atomic>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

namespace aurelin {

// A bounded first-in-first-out queue between exactly two threads: one only pushes, the other only
// pops. Neither end ever locks, waits or allocates after construction, so a real-time thread (the
// sound server's) can be either end without ever waiting for the other.
//
// T is moved in and out of slots allocated up front; a slot that has been popped keeps a
// moved-from T until it is reused.
template <class T>
class SpscQueue {
    static_assert(std::is_nothrow_move_assignable_v<T>, "slots are moved across threads without a lock");

public:
    explicit SpscQueue(std::size_t capacity) : slots_(capacity + 1) {}
    SpscQueue(const SpscQueue&) = delete;
    SpscQueue& operator=(const SpscQueue&) = delete;

    // Producer: moves value in and gives true; gives false and leaves value as it was when full.
    bool push(T& value) noexcept
    {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t next = advance(tail);
        if (next == head_.load(std::memory_order_acquire)) {
            return false;
        }
        slots_[tail] = std::move(value);
        tail_.store(next, std::memory_order_release);
        return true;
    }

    // Consumer: moves the oldest value into out and gives true; false when empty.
    bool pop(T& out) noexcept
    {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) {
            return false;
        }
        out = std::move(slots_[head]);
        head_.store(advance(head), std::memory_order_release);
        return true;
    }

    [[nodiscard]] std::size_t capacity() const { return slots_.size() - 1; }

private:
    [[nodiscard]] std::size_t advance(std::size_t index) const { return index + 1 == slots_.size() ? 0 : index + 1; }

    std::vector<T> slots_; // one slot stays empty, telling a full queue from an empty one
    // Apart, so that the two threads do not share a cache line for every push and pop.
    alignas(64) std::atomic<std::size_t> head_{0}; // the consumer's: next slot to pop
    alignas(64) std::atomic<std::size_t> tail_{0}; // the producer's: next slot to fill
};

} // namespace aurelin
