// How closely sleeping and pacing keep to the asked time, and what the clock reads cost.
// The "overshoot_ns" counter is the mean time slept beyond the request.
#include <chrono>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "common/native_clock.h"
#include "common/thread.h"

namespace {

void BM_NanoSleepOvershoot(benchmark::State& state) {
    const std::int64_t request = state.range(0);
    std::int64_t overshoot = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Common::NanoSleep(request, nullptr, false);
        overshoot += std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count() -
                     request;
    }
    state.counters["overshoot_ns"] =
        benchmark::Counter(static_cast<double>(overshoot), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_NanoSleepOvershoot)->Arg(100'000)->Arg(1'000'000)->Arg(16'666'667)->UseRealTime();

// The time per iteration is the paced period the loop really achieves.
void BM_AccurateTimerPeriod(benchmark::State& state) {
    Common::AccurateTimer timer(state.range(0));
    for (auto _ : state) {
        timer.Start();
        timer.End();
    }
}
BENCHMARK(BM_AccurateTimerPeriod)->Arg(1'000'000)->Arg(16'666'667)->UseRealTime();

void BM_NativeClockElapsedUs(benchmark::State& state) {
    static const Common::NativeClock clock;
    const std::uint64_t base = Common::FencedRdtsc();
    for (auto _ : state) {
        benchmark::DoNotOptimize(clock.ElapsedUs(base));
    }
}
BENCHMARK(BM_NativeClockElapsedUs);

} // namespace
