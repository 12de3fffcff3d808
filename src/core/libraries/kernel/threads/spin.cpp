#include <cerrno>
#include <chrono>

#include "common/thread.h"
#include "core/libraries/kernel/threads/futex.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/kernel/threads/spin.h"

namespace Libraries::Kernel {

namespace Spin {

namespace SpinDetail {

constexpr auto Budget = std::chrono::microseconds{1};
constexpr auto Calibration = std::chrono::microseconds{50};

std::atomic<std::int32_t> g_running{0};

thread_local bool t_counted = false;
thread_local bool t_asleep = false;

// The counter's ticks over one budget, measured once against the steady clock.
std::uint64_t MeasureBudget() {
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t first = __builtin_ia32_rdtsc();
    auto now = start;
    while (now - start < Calibration) {
        now = std::chrono::steady_clock::now();
    }
    const std::uint64_t ticks = __builtin_ia32_rdtsc() - first;
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
    const auto budget = std::chrono::duration_cast<std::chrono::nanoseconds>(Budget).count();
    return elapsed > 0 ? ticks * static_cast<std::uint64_t>(budget) /
                             static_cast<std::uint64_t>(elapsed)
                       : 0;
}

} // namespace SpinDetail

std::uint64_t BudgetTicks() {
    static const std::uint64_t ticks = SpinDetail::MeasureBudget();
    return ticks;
}

void Asleep() {
    using namespace SpinDetail;
    if (t_counted && !t_asleep) {
        t_asleep = true;
        g_running.fetch_sub(1, std::memory_order_relaxed);
    }
}

void Awake() {
    using namespace SpinDetail;
    if (t_counted && t_asleep) {
        t_asleep = false;
        g_running.fetch_add(1, std::memory_order_relaxed);
    }
}

std::int32_t Running() {
    return SpinDetail::g_running.load(std::memory_order_relaxed);
}

bool Worthwhile() {
    // The set is read once: a process that narrows it later spins as if it had not, for at
    // most a microsecond a wait.
    static const auto usable = static_cast<std::int32_t>(Common::UsableCpuCount());
    return Running() < usable;
}

} // namespace Spin

namespace WakeWordDetail {

// What a word holds while its owner sleeps on it: a counted guest thread, whose waker counts it
// as running again, or any other thread.
constexpr std::int32_t CountedSleeper = -1;
constexpr std::int32_t OtherSleeper = -2;

// The word the calling thread sleeps on, while it does.
thread_local std::atomic<std::int32_t>* t_sleeping_on = nullptr;

} // namespace WakeWordDetail

void Spin::ThreadStarted() {
    using namespace SpinDetail;
    if (!t_counted) {
        t_counted = true;
        t_asleep = false;
        g_running.fetch_add(1, std::memory_order_relaxed);
    }
}

void Spin::ThreadEnded() {
    using namespace SpinDetail;
    using namespace WakeWordDetail;
    if (!t_counted) {
        return;
    }
    // Ended from inside a sleep (a handler that left the thread): unless a waker counted it
    // running already, it still counts as asleep.
    if (std::atomic<std::int32_t>* const word = t_sleeping_on) {
        std::int32_t expected = CountedSleeper;
        if (!word->compare_exchange_strong(expected, 0)) {
            t_asleep = false;
        }
        t_sleeping_on = nullptr;
    }
    if (!t_asleep) {
        g_running.fetch_sub(1, std::memory_order_relaxed);
    }
    t_counted = false;
    t_asleep = false;
}

bool MarkWakeWord(std::atomic<std::int32_t>* word) {
    using namespace WakeWordDetail;
    std::int32_t value = word->load(std::memory_order_relaxed);
    while (!word->compare_exchange_weak(value, value < 0 ? 1 : value + 1)) {
    }
    // Only a sleeper needs the system call; a waiter that spins or has yet to sleep sees the
    // wake-up in the word.
    if (value == CountedSleeper) {
        Spin::SpinDetail::g_running.fetch_add(1, std::memory_order_relaxed);
    }
    return value < 0;
}

void WakeSleeper(std::atomic<std::int32_t>* word) {
    Futex::WakeAll(word);
}

void WakeWord(std::atomic<std::int32_t>* word) {
    if (MarkWakeWord(word)) {
        WakeSleeper(word);
    }
}

bool TakeWakeWord(std::atomic<std::int32_t>* word) {
    std::int32_t value = word->load(std::memory_order_relaxed);
    while (value > 0) {
        if (word->compare_exchange_weak(value, value - 1)) {
            return true;
        }
    }
    return false;
}

bool SleepOnWakeWord(std::atomic<std::int32_t>* word, const timespec* deadline) {
    using namespace WakeWordDetail;
    const bool counted = Spin::SpinDetail::t_counted;
    const std::int32_t marker = counted ? CountedSleeper : OtherSleeper;
    for (;;) {
        if (TakeWakeWord(word)) {
            return true;
        }
        std::int32_t expected = 0;
        if (!word->compare_exchange_strong(expected, marker)) {
            if (expected < 0) {
                // Another thread's mark: words have one sleeper, but a second one sleeps too
                // rather than spin on the mark until the first is woken.
                Futex::Wait(word, expected, deadline);
                if (deadline != nullptr && Futex::MonotonicNanos() >= Futex::ToNanos(*deadline)) {
                    return TakeWakeWord(word);
                }
            }
            continue;
        }
        if (counted) {
            t_sleeping_on = word;
            Spin::Asleep();
        }
        bool timed_out = false;
        for (;;) {
            const long result = Futex::Wait(word, marker, deadline);
            if (word->load() != marker) {
                break;
            }
            if (result == -1 && errno == ETIMEDOUT) {
                expected = marker;
                // Lost to a wake-up that came at the last moment: that one is taken instead.
                timed_out = word->compare_exchange_strong(expected, 0);
                break;
            }
        }
        t_sleeping_on = nullptr;
        if (timed_out) {
            Spin::Awake();
            return false;
        }
        // The waker counted this thread running when it replaced the marker.
        Spin::SpinDetail::t_asleep = false;
    }
}

void BumpWord(std::atomic<std::int32_t>* word) {
    word->fetch_add(1);
    Futex::WakeAll(word);
}

} // namespace Libraries::Kernel
