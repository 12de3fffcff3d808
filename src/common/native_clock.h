// The process clock over the CPU's time-stamp counter, calibrated once at construction.
#pragma once

#include <cstdint>

namespace Common {

// The time-stamp counter, read between two load fences so it neither runs ahead of earlier
// loads nor behind later ones.
inline std::uint64_t FencedRdtsc() {
    __builtin_ia32_lfence();
    const std::uint64_t ticks = __builtin_ia32_rdtsc();
    __builtin_ia32_lfence();
    return ticks;
}

// Measures the counter's ticks per second over about 100 ms of the monotonic clock; the result
// is rounded to the nearest 100 kHz. Takes about 101 ms.
std::uint64_t EstimateTscFrequency();

// Starts EstimateTscFrequency on a thread of its own, so that its 100 ms pass while the start
// does other work; the next clock made without a frequency takes that result. Once per process;
// later calls do nothing.
void BeginTscCalibration();

// The frequency that `ticks` counted over `elapsed_ns` nanoseconds give, rounded to the nearest
// 100 kHz; 0 when no time elapsed.
std::uint64_t TscFrequencyFromSample(std::uint64_t ticks, std::uint64_t elapsed_ns);

class NativeClock {
public:
    // Calibrates, or takes the calibration that BeginTscCalibration began (waiting for its end).
    NativeClock();
    // A clock for a counter of known frequency (Hz, not 0).
    explicit NativeClock(std::uint64_t tsc_frequency);

    std::uint64_t GetTscFrequency() const {
        return tsc_frequency;
    }

    // Time since the counter value `base`: no lock, no division, no system call.
    std::uint64_t ElapsedNs(std::uint64_t base) const {
        const std::uint64_t ticks = FencedRdtsc() - base;
        const std::uint64_t ns = MulHigh(ticks, ns_factor);
        // Only a counter of 1 GHz or slower has whole nanoseconds per tick.
        return ns_factor_whole == 0 ? ns : ns + ticks * ns_factor_whole;
    }
    std::uint64_t ElapsedUs(std::uint64_t base) const {
        return MulHigh(FencedRdtsc() - base, us_factor);
    }
    std::uint64_t ElapsedMs(std::uint64_t base) const {
        return MulHigh(FencedRdtsc() - base, ms_factor);
    }

private:
    static std::uint64_t MulHigh(std::uint64_t a, std::uint64_t b) {
        return static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
    }

    std::uint64_t tsc_frequency;
    // Units per tick as 64.64 fixed point; the fraction here, the whole part only in
    // ns_factor_whole (the other units never reach one per tick).
    std::uint64_t ns_factor;
    std::uint64_t us_factor;
    std::uint64_t ms_factor;
    std::uint64_t ns_factor_whole;
};

} // namespace Common
