/*
 * Measures the time-stamp counter against the raw monotonic clock and turns its frequency into
 * fixed-point factors, so that a later reading needs no division. A calibration may run ahead of
 * the first clock; it leaves its result in an atomic, where 0 means that there is none. The
 * default constructor waits for that result and takes it, or measures on the spot when it finds 0.
 */
#include "common/native_clock.h"

#include <atomic>
#include <cerrno>

#include <time.h>

#include "common/assert.h"
#include "common/thread.h"

namespace Common {

namespace ClockDetail {

constexpr std::uint64_t NsPerSecond = 1'000'000'000;
constexpr std::uint64_t FrequencyStep = 100'000;

// A signal ends nanosleep early, and the loop then sleeps the time that was left. `ns` must stay
// below one second, since the seconds field is fixed at 0.
void SleepFully(long ns) {
    timespec request{0, ns};
    timespec remain{};
    while (nanosleep(&request, &remain) != 0 && errno == EINTR) {
        request = remain;
    }
}

// The raw monotonic clock: neither stepped nor slewed, so the sample measures the counter
// against real elapsed time even while the wall clock is being adjusted.
std::uint64_t RawNowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * NsPerSecond +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// 64-bit fixed-point fraction of a unit per tick, rounded down. The cast drops whole units, so
// `units_per_second` must be below `tsc_frequency`.
std::uint64_t UnitsPerTick(std::uint64_t units_per_second, std::uint64_t tsc_frequency) {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(units_per_second) << 64) /
                                      tsc_frequency);
}

// The calibration begun ahead of the clock; its result is taken once.
Common::AheadWork& Early() {
    static Common::AheadWork early;
    return early;
}

std::atomic<std::uint64_t> early_frequency{0};

// The exchange leaves 0 behind, so a second default-made clock measures for itself.
std::uint64_t TakeEarlyFrequency() {
    Early().Wait();
    return early_frequency.exchange(0);
}

} // namespace ClockDetail

void BeginTscCalibration() {
    ClockDetail::Early().Begin(
        [] { ClockDetail::early_frequency.store(EstimateTscFrequency()); });
}

std::uint64_t TscFrequencyFromSample(std::uint64_t ticks, std::uint64_t elapsed_ns) {
    using ClockDetail::NsPerSecond;
    if (elapsed_ns == 0) {
        return 0;
    }
    // ticks * 10^9 / elapsed_ns without 128-bit arithmetic.
    const std::uint64_t quotient = ticks / elapsed_ns;
    const std::uint64_t rest = ticks % elapsed_ns;
    // Dividing first keeps the products small. With 250,003,000 ticks in 100,000,000 ns, quotient
    // is 2, rest 50,003,000, a 10 and b 0, which gives 2,500,030,000 Hz; the rounding below makes
    // that 2,500,000,000.
    const std::uint64_t a = elapsed_ns <= NsPerSecond ? NsPerSecond / elapsed_ns : 0;
    const std::uint64_t b = elapsed_ns <= NsPerSecond ? NsPerSecond % elapsed_ns : NsPerSecond;
    const std::uint64_t frequency = quotient * NsPerSecond + a * rest + (b * rest) / elapsed_ns;

    const std::uint64_t below = frequency / ClockDetail::FrequencyStep * ClockDetail::FrequencyStep;
    return frequency - below >= ClockDetail::FrequencyStep / 2 ? below + ClockDetail::FrequencyStep
                                                               : below;
}

std::uint64_t EstimateTscFrequency() {
    FencedRdtsc();
    ClockDetail::SleepFully(1'000'000);
    // Both ends read the clock first and the counter second, so the delay between the two reads
    // largely cancels out in the differences.
    const std::uint64_t t0 = ClockDetail::RawNowNs();
    const std::uint64_t c0 = FencedRdtsc();
    ClockDetail::SleepFully(100'000'000);
    const std::uint64_t t1 = ClockDetail::RawNowNs();
    const std::uint64_t c1 = FencedRdtsc();
    return TscFrequencyFromSample(c1 - c0, t1 - t0);
}

NativeClock::NativeClock()
    : NativeClock([] {
          const std::uint64_t early = ClockDetail::TakeEarlyFrequency();
          return early != 0 ? early : EstimateTscFrequency();
      }()) {}

NativeClock::NativeClock(std::uint64_t tsc_frequency_) : tsc_frequency(tsc_frequency_) {
    ASSERT(tsc_frequency != 0);
    // At 2 GHz a tick is half a nanosecond: whole part 0, fraction 2^63. At 500 MHz the whole part
    // is 2 and the fraction 0.
    const auto ns_full =
        (static_cast<unsigned __int128>(ClockDetail::NsPerSecond) << 64) / tsc_frequency;
    ns_factor = static_cast<std::uint64_t>(ns_full);
    ns_factor_whole = static_cast<std::uint64_t>(ns_full >> 64);
    us_factor = ClockDetail::UnitsPerTick(1'000'000, tsc_frequency);
    ms_factor = ClockDetail::UnitsPerTick(1'000, tsc_frequency);
}

} // namespace Common
