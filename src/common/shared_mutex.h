// A reader-writer mutex that prefers readers: a writer gets in only when no reader holds it,
// and arriving readers never wait for waiting writers. Uncontended readers enter with one
// compare-and-swap and leave with one atomic subtraction, without a system call.
// Deadlines of the timed calls are nanoseconds of the real-time clock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Common {

class SharedMutex {
public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock_shared() {
        if (try_lock_shared()) {
            return;
        }
        std::unique_lock lk{mutex};
        cv.wait(lk, [this] { return lock_state.load() >= 0; });
        // Writers enter only while holding `mutex`, so none can slip in before this add.
        lock_state.fetch_add(1);
    }

    bool try_lock_shared() {
        std::int32_t state = lock_state.load(std::memory_order_relaxed);
        while (state >= 0) {
            if (lock_state.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
                return true;
            }
        }
        return false;
    }

    bool try_lock_shared_until(std::int64_t deadline_ns) {
        if (try_lock_shared()) {
            return true;
        }
        const auto deadline = RealTime(deadline_ns);
        std::unique_lock lk{mutex};
        while (lock_state.load() < 0) {
            cv.wait_until(lk, deadline);
            if (std::chrono::system_clock::now() >= deadline && lock_state.load() < 0) {
                return false;
            }
        }
        lock_state.fetch_add(1);
        return true;
    }

    // Releases one reader's hold only while readers hold the lock; false when it is free or
    // write-held, which a plain unlock_shared would turn into a lock held for good.
    bool try_unlock_shared() {
        std::int32_t state = lock_state.load(std::memory_order_relaxed);
        do {
            if (state <= 0) {
                return false;
            }
        } while (!lock_state.compare_exchange_weak(state, state - 1, std::memory_order_release,
                                                   std::memory_order_relaxed));
        if (state == 1 && writers_waiting.load() != 0) {
            std::scoped_lock lk{mutex};
            cv.notify_all();
        }
        return true;
    }

    void unlock_shared() {
        const std::int32_t old = lock_state.fetch_sub(1);
        if ((old & 0x7fffffff) == 1 && writers_waiting.load() != 0) {
            std::scoped_lock lk{mutex};
            cv.notify_all();
        }
    }

    void lock() {
        std::unique_lock lk{mutex};
        writers_waiting.fetch_add(1);
        while (!TryEnterWriter()) {
            cv.wait(lk);
        }
        writers_waiting.fetch_sub(1);
    }

    bool try_lock() {
        std::scoped_lock lk{mutex};
        return TryEnterWriter();
    }

    bool try_lock_until(std::int64_t deadline_ns) {
        const auto deadline = RealTime(deadline_ns);
        std::unique_lock lk{mutex};
        writers_waiting.fetch_add(1);
        bool entered = TryEnterWriter();
        while (!entered) {
            cv.wait_until(lk, deadline);
            entered = TryEnterWriter();
            if (!entered && std::chrono::system_clock::now() >= deadline) {
                break;
            }
        }
        writers_waiting.fetch_sub(1);
        return entered;
    }

    void unlock() {
        lock_state.fetch_and(0x7fffffff);
        std::scoped_lock lk{mutex};
        cv.notify_all();
    }

    // Counts the times a writer got in, from a start no other lock shares: a reader that kept
    // the value can tell, by comparing, that nothing guarded has changed since.
    std::uint64_t write_count() const {
        return writes.load(std::memory_order_acquire);
    }

private:
    static constexpr std::int32_t WriterHeld = INT32_MIN;

    bool TryEnterWriter() {
        std::int32_t expected = 0;
        if (!lock_state.compare_exchange_strong(expected, WriterHeld)) {
            return false;
        }
        writes.fetch_add(1, std::memory_order_acq_rel);
        return true;
    }

    static std::chrono::system_clock::time_point RealTime(std::int64_t ns) {
        return std::chrono::system_clock::time_point{
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds{ns})};
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<std::int32_t> lock_state{0};
    std::atomic<std::int32_t> writers_waiting{0};
    static inline std::atomic<std::uint64_t> next_writes_start{0};
    std::atomic<std::uint64_t> writes{
        next_writes_start.fetch_add(std::uint64_t{1} << 32, std::memory_order_relaxed)};
};

} // namespace Common
