// Waiting on 32-bit words with host futexes against monotonic deadlines, for the kernel's own
// sleeps (wake semaphores, semaphore waiters).
#pragma once

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/libraries/kernel/threads/spin.h"

namespace Libraries::Kernel::Futex {

constexpr std::int64_t NanosPerSecond = 1'000'000'000;

// `base` plus `nanos`, saturating at the largest time instead of wrapping.
inline timespec AddNanos(const timespec& base, std::uint64_t nanos) {
    const std::uint64_t seconds = nanos / NanosPerSecond;
    if (seconds >= static_cast<std::uint64_t>(LLONG_MAX - base.tv_sec - 1)) {
        return timespec{LLONG_MAX, NanosPerSecond - 1};
    }
    timespec result{base.tv_sec + static_cast<time_t>(seconds),
                    base.tv_nsec + static_cast<long>(nanos % NanosPerSecond)};
    if (result.tv_nsec >= NanosPerSecond) {
        result.tv_sec++;
        result.tv_nsec -= NanosPerSecond;
    }
    return result;
}

inline timespec MonotonicAfter(std::uint64_t nanos) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return AddNanos(now, nanos);
}

// Saturates at the largest value for times too far away.
inline std::int64_t ToNanos(const timespec& time) {
    if (time.tv_sec >= (LLONG_MAX - NanosPerSecond) / NanosPerSecond) {
        return LLONG_MAX;
    }
    return static_cast<std::int64_t>(time.tv_sec) * NanosPerSecond + time.tv_nsec;
}

inline std::int64_t MonotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * NanosPerSecond + now.tv_nsec;
}

// Sleeps while the word holds `value`, until woken or the monotonic deadline (null: none). -1
// with errno ETIMEDOUT once the deadline has passed; an absolute deadline survives restarts
// after signals.
inline long Wait(std::atomic<std::int32_t>* word, std::int32_t value, const timespec* deadline) {
    auto* const address = reinterpret_cast<std::int32_t*>(word);
    if (deadline == nullptr) {
        return syscall(SYS_futex, address, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
    }
    return syscall(SYS_futex, address, FUTEX_WAIT_BITSET_PRIVATE, value, deadline, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
}

// The same against an absolute deadline of the real-time clock (null: none).
inline long WaitRealTime(std::atomic<std::int32_t>* word, std::int32_t value,
                         const timespec* deadline) {
    if (deadline == nullptr) {
        return Wait(word, value, nullptr);
    }
    return syscall(SYS_futex, reinterpret_cast<std::int32_t*>(word),
                   FUTEX_WAIT_BITSET_PRIVATE | FUTEX_CLOCK_REALTIME, value, deadline, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
}

inline void WakeAll(std::atomic<std::int32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<std::int32_t*>(word), FUTEX_WAKE_PRIVATE, INT32_MAX,
            nullptr, nullptr, 0);
}

inline void WakeOne(std::atomic<std::int32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<std::int32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

// A non-recursive lock on one futex word with waits up to absolute deadlines: 0 free, 1 held,
// 2 held with sleepers. The uncontended lock and unlock are one atomic operation each.
class TimedMutex {
public:
    enum class Clock { Monotonic, RealTime };

    bool try_lock() {
        std::int32_t expected = 0;
        return word.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                            std::memory_order_relaxed);
    }
    void lock() {
        if (!try_lock()) {
            LockSlow(nullptr, Clock::Monotonic);
        }
    }
    // False once the deadline (a valid time) has passed without the lock.
    bool lock_until(const timespec& deadline, Clock clock) {
        return try_lock() || LockSlow(&deadline, clock);
    }
    void unlock() {
        if (word.exchange(0, std::memory_order_release) == 2) {
            WakeOne(&word);
        }
    }

private:
    bool LockSlow(const timespec* deadline, Clock clock) {
        // The kernel refuses times before the epoch; such a deadline has passed.
        if (deadline != nullptr && deadline->tv_sec < 0) {
            return false;
        }
        const int op = FUTEX_WAIT_BITSET_PRIVATE |
                       (clock == Clock::RealTime && deadline != nullptr ? FUTEX_CLOCK_REALTIME : 0);
        while (word.exchange(2, std::memory_order_acquire) != 0) {
            const Spin::AsleepScope asleep;
            if (syscall(SYS_futex, reinterpret_cast<std::int32_t*>(&word), op, 2, deadline, nullptr,
                        FUTEX_BITSET_MATCH_ANY) == -1 &&
                errno == ETIMEDOUT) {
                return false;
            }
        }
        return true;
    }

    std::atomic<std::int32_t> word{0};
};

// For the kernel's own sections of a few instructions: spinning briefly on a held lock beats
// two context switches, while a CPU is free for the spin.
class SpinningMutex {
public:
    void lock() {
        if (!Spin::Briefly([this] { return mutex.try_lock(); })) {
            mutex.lock();
        }
    }
    bool try_lock() {
        return mutex.try_lock();
    }
    void unlock() {
        mutex.unlock();
    }

private:
    TimedMutex mutex;
};

} // namespace Libraries::Kernel::Futex
