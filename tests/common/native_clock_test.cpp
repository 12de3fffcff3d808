#include <cstdint>

#include <gtest/gtest.h>

#include "common/native_clock.h"

namespace {

TEST(TscFrequencyFromSample, RoundsToTheNearest100kHz) {
    const struct {
        std::uint64_t ticks;
        std::uint64_t elapsed_ns;
        std::uint64_t frequency;
    } cases[] = {
        {2'999'951'234, 1'000'000'000, 3'000'000'000},
        {2'999'949'999, 1'000'000'000, 2'999'900'000},
        {2'999'950'000, 1'000'000'000, 3'000'000'000},
        // A typical 100 ms sample of a 3.6 GHz counter.
        {359'998'123, 100'000'003, 3'600'000'000},
        // More than one second elapsed takes the other branch of the arithmetic.
        {6'000'020'000, 2'000'000'000, 3'000'000'000},
        // A product that would overflow 64 bits if computed directly.
        {25'000'000'000, 5'000'000'000, 5'000'000'000},
        {12'345, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Common::TscFrequencyFromSample(c.ticks, c.elapsed_ns), c.frequency)
            << c.ticks << " ticks in " << c.elapsed_ns << " ns";
    }
}

TEST(NativeClock, CalibratesThisHostsCounter) {
    const Common::NativeClock clock;
    EXPECT_GT(clock.GetTscFrequency(), 0u);
    EXPECT_EQ(clock.GetTscFrequency() % 100'000, 0u);

    const std::uint64_t base = Common::FencedRdtsc();
    const std::uint64_t ms = clock.ElapsedMs(base);
    const std::uint64_t us = clock.ElapsedUs(base);
    const std::uint64_t ns = clock.ElapsedNs(base);
    // Read in this order, each later and finer reading covers at least the earlier one.
    EXPECT_LE(ms * 1000, us + 1);
    EXPECT_LE(us * 1000, ns + 1000);
}

TEST(NativeClock, TakesTheCalibrationBegunAheadOnce) {
    Common::BeginTscCalibration();
    Common::BeginTscCalibration();
    const Common::NativeClock ahead;
    // The begun result is taken once: this one measures by itself.
    const Common::NativeClock measured;
    EXPECT_GT(ahead.GetTscFrequency(), 0u);
    EXPECT_EQ(ahead.GetTscFrequency() % 100'000, 0u);
    // Both measure the same counter; a lost or mixed-up result would be far off.
    const double a = static_cast<double>(ahead.GetTscFrequency());
    const double m = static_cast<double>(measured.GetTscFrequency());
    EXPECT_NEAR(a, m, m * 0.05);
}

TEST(NativeClock, ScalesTicksToEveryUnit) {
    // Counters at and below 1 GHz need whole nanoseconds per tick; faster ones only a fraction.
    const struct {
        std::uint64_t frequency;
        std::uint64_t ticks;
    } cases[] = {
        {3'000'000'000, 3'000'000'000'000}, // 1000 s
        {1'000'000'000, 1'000'000'000'000},
        {500'000'000, 500'000'000'000},
        {25'000'000, 25'000'000'000},
    };
    for (const auto& c : cases) {
        const Common::NativeClock clock(c.frequency);
        const std::uint64_t base = Common::FencedRdtsc() - c.ticks;
        // The counter moves on between the base and each reading: a lower bound, and a ceiling
        // far above any delay, which only a wrapped or truncated factor would break.
        const std::uint64_t ns = clock.ElapsedNs(base);
        EXPECT_GE(ns, 999'999'999'999u) << c.frequency;
        EXPECT_LT(ns, 2'000'000'000'000u) << c.frequency;
        EXPECT_GE(clock.ElapsedUs(base), 999'999'999u) << c.frequency;
        EXPECT_GE(clock.ElapsedMs(base), 999'999u) << c.frequency;
    }
}

} // namespace
