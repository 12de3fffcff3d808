/*
 * Serves the input code's microsecond clock and its timers through two function pointers that can
 * be swapped at run time. Now and AddTimer read their pointer anew on each call, so a replacement
 * takes effect from the next call, and null brings back the ordinary source.
 */
#include "input/timing.h"

#include <atomic>
#include <chrono>

#include "core/libraries/kernel/time.h"

namespace Input {

namespace {

std::atomic<TimeSource> g_time_source{nullptr};
std::atomic<TimerAdder> g_timer_adder{nullptr};

std::uint64_t SteadyNow() {
    // Before the kernel's clock exists (programs that serve no kernel) the steady clock stands
    // in.
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
}

} // namespace

std::uint64_t Now() {
    if (const TimeSource source = g_time_source.load(std::memory_order_acquire)) {
        return source();
    }
    // Tested on each call, so the process time takes over as soon as the kernel clock exists.
    // SteadyNow counts from its own first call, so times from the two do not share a zero.
    if (Libraries::Kernel::GetClock() == nullptr) {
        return SteadyNow();
    }
    return Libraries::Kernel::sceKernelGetProcessTime();
}

void SetTimeSource(TimeSource source) {
    g_time_source.store(source, std::memory_order_release);
}

int AddTimer(std::uint32_t interval_ms, TimerCallback callback, void* userdata) {
    if (const TimerAdder adder = g_timer_adder.load(std::memory_order_acquire)) {
        return adder(interval_ms, callback, userdata);
    }
    return Frontend::InputGlue::AddTimer(interval_ms, callback, userdata);
}

void SetTimerAdder(TimerAdder adder) {
    g_timer_adder.store(adder, std::memory_order_release);
}

} // namespace Input
