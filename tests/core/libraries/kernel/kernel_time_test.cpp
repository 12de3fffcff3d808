/*
 * Tests the kernel's sleep, clock, process-time and time-zone calls against the host's own clocks
 * and C library. The fixture registers the time functions only if no process clock exists yet, and
 * clears the emulated errno before each test, since many checks read it through __Error. Clock
 * values are often tested by bracketing: a reading before and one after must enclose the answer. A
 * helper thread sends signals to the sleeping thread to tell interruptible sleeps from those that
 * must run to the end. Two tests move the shared process start counter and must not leave it
 * shifted.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/time.h"
#include "core/loader/symbols_resolver.h"

namespace {

using namespace Libraries::Kernel;
using Libraries::ORBIS_OK;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Also the first nanosecond value that a request may not hold: the valid range is 0 to
// 999,999,999.
constexpr std::int64_t NsPerSecond = 1'000'000'000;

// Joins both fields into one number so that times can be compared and subtracted directly.
// Nanoseconds since 1970 are about 1.7e18 today, well below the signed 64-bit limit of about
// 9.2e18.
std::int64_t ToNs(const OrbisKernelTimespec& ts) {
    return ts.tv_sec * NsPerSecond + ts.tv_nsec;
}

std::int64_t HostNs(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return ts.tv_sec * NsPerSecond + ts.tv_nsec;
}

// Does nothing, but has to exist: a handled signal interrupts a blocking sleep, while an ignored
// one would not.
void IgnoreSignal(int) {}

// Sends SIGUSR2 to a thread every few milliseconds until destroyed, so a sleep on that thread
// is interrupted however late it starts.
class SignalPelter {
public:
    explicit SignalPelter(pthread_t target) {
        // The empty braces zero sa_flags, so SA_RESTART is not requested. The word `struct` is
        // needed because sigaction is also the name of a function.
        struct sigaction action {};
        action.sa_handler = IgnoreSignal;
        sigemptyset(&action.sa_mask);
        // Must come before the sender starts, because the default action of SIGUSR2 ends the
        // process. The handler stays installed after destruction, so a signal that arrives late
        // still does no harm.
        sigaction(SIGUSR2, &action, nullptr);
        sender = std::thread([this, target] {
            while (!stop.load()) {
                // The flag is read once per round, so one more signal may go out after `stop` is
                // set, and the destructor may wait about 20 ms for the thread.
                std::this_thread::sleep_for(20ms);
                pthread_kill(target, SIGUSR2);
            }
        });
    }
    ~SignalPelter() {
        stop.store(true);
        // The thread uses this object's flag, so it has to finish before the members go away.
        // Destroying a std::thread that was not joined would also terminate the program.
        sender.join();
    }

private:
    std::atomic<bool> stop{false};
    std::thread sender;
};

class KernelTime : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Static, so the resolver handed to RegisterTime lives until the program ends. The null
        // check matters because registering again restarts the process clock, and this function
        // also runs for the derived time-zone suite.
        static Core::Loader::SymbolsResolver resolver;
        if (GetClock() == nullptr) {
            RegisterTime(&resolver);
        }
    }
    void SetUp() override {
        *__Error() = 0;
    }
};

TEST_F(KernelTime, NanosleepRefusesMalformedRequestsWithEinval) {
    // The cases cover negative seconds, negative nanoseconds, the first nanosecond value out of
    // range, and one further out beside a valid second count.
    const OrbisKernelTimespec bad[] = {{-1, 0}, {0, -1}, {0, NsPerSecond}, {1, NsPerSecond + 5}};
    for (const OrbisKernelTimespec& request : bad) {
        SCOPED_TRACE(testing::Message() << request.tv_sec << "s " << request.tv_nsec << "ns");
        // The 77s are markers: a refused request must leave the remaining time untouched. The sce
        // call reports the same refusal twice, as its own error code and as EINVAL in errno.
        OrbisKernelTimespec remain{77, 77};
        *__Error() = 0;
        EXPECT_EQ(posix_nanosleep(&request, &remain), -1);
        EXPECT_EQ(*__Error(), POSIX_EINVAL);
        EXPECT_EQ(remain.tv_sec, 77);
        *__Error() = 0;
        EXPECT_EQ(sceKernelNanosleep(&request, &remain), ORBIS_KERNEL_ERROR_EINVAL);
        EXPECT_EQ(*__Error(), POSIX_EINVAL);
    }
    EXPECT_EQ(posix_nanosleep(nullptr, nullptr), -1);
    EXPECT_EQ(sceKernelNanosleep(nullptr, nullptr), ORBIS_KERNEL_ERROR_EINVAL);
}

TEST_F(KernelTime, NanosleepSleepsAtLeastTheRequest) {
    // This is the longest valid nanosecond part, one below the value refused above. The remaining
    // time starts at 5 and 5, so the zeros expected below must have been written by the call.
    const OrbisKernelTimespec request{0, 999'999'999};
    OrbisKernelTimespec remain{5, 5};
    const auto start = SteadyClock::now();
    EXPECT_EQ(posix_nanosleep(&request, &remain), 0);
    EXPECT_GE(SteadyClock::now() - start, std::chrono::nanoseconds(999'999'999));
    EXPECT_EQ(remain.tv_sec, 0);
    EXPECT_EQ(remain.tv_nsec, 0);
    EXPECT_EQ(*__Error(), 0);
}

TEST_F(KernelTime, InterruptibleSleepsStopAtASignal) {
    // Held in an optional so that the signals can be stopped before the end of the test. They
    // start before the first sleep and go on through all three.
    std::optional<SignalPelter> pelter;
    pelter.emplace(pthread_self());

    const OrbisKernelTimespec request{3, 0};
    OrbisKernelTimespec remain{};
    EXPECT_EQ(posix_nanosleep(&request, &remain), -1);
    EXPECT_EQ(*__Error(), POSIX_EINTR);
    EXPECT_GT(ToNs(remain), 0);
    EXPECT_LE(ToNs(remain), ToNs(request));

    *__Error() = 0;
    EXPECT_EQ(posix_usleep(3'000'000), -1);
    EXPECT_EQ(*__Error(), POSIX_EINTR);

    // The unslept time comes back in whole seconds, rounded up.
    *__Error() = 0;
    const auto start = SteadyClock::now();
    const std::uint32_t left = posix_sleep(2);
    // Taken before the pelter is reset, since joining its thread could add some 20 ms that were
    // not slept.
    const double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
    pelter.reset();
    EXPECT_EQ(*__Error(), POSIX_EINTR);
    // With a signal after 0.02 s, 2.0 - 0.02 = 1.98 rounds up to 2; after 1.2 s, 0.8 would round
    // up to 1. The measured time includes the call's own overhead, so it can only lower this
    // bound.
    EXPECT_GE(left, static_cast<std::uint32_t>(std::ceil(2.0 - elapsed)));
    EXPECT_LE(left, 2u);
}

TEST_F(KernelTime, UninterruptibleSleepsRunTheirFullLengthThroughSignals) {
    SignalPelter pelter(pthread_self());
    // Holds a plain function pointer, which the lambdas in the table can convert to because they
    // capture nothing.
    struct Row {
        const char* name;
        std::int32_t (*sleep)();
        std::chrono::microseconds length;
    };
    const Row rows[] = {
        {"sceKernelUsleep", [] { return sceKernelUsleep(200'000); }, 200ms},
        {"sceKernelNanosleep",
         [] {
             const OrbisKernelTimespec request{0, 200'000'000};
             return sceKernelNanosleep(&request, nullptr);
         },
         200ms},
        {"sceKernelSleep", [] { return sceKernelSleep(1); }, 1s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto start = SteadyClock::now();
        EXPECT_EQ(row.sleep(), ORBIS_OK);
        // With a signal about every 20 ms, a 200 ms sleep is hit several times. Returning at the
        // first would miss this bound by far, so the call has to go on sleeping for the rest.
        EXPECT_GE(SteadyClock::now() - start, row.length);
    }
}

TEST_F(KernelTime, ProcessTimeAdvancesWithSleepsAndFollowsTheStartCounter) {
    const std::uint64_t frequency = sceKernelGetProcessTimeCounterFrequency();
    EXPECT_EQ(frequency, sceKernelGetTscFrequency());
    EXPECT_GT(frequency, 0u);
    // The frequency is expected in whole steps of 100,000: 3,000,100,000 would pass and
    // 3,000,150,000 would not.
    EXPECT_EQ(frequency % 100'000, 0u);

    const std::uint64_t before = sceKernelGetProcessTime();
    ASSERT_EQ(sceKernelUsleep(50'000), ORBIS_OK);
    const std::uint64_t after = sceKernelGetProcessTime();
    // The counter frequency is a rounded estimate; allow it a percent.
    EXPECT_GE(after - before, 49'500u);

    const std::uint64_t counter_before = sceKernelGetProcessTimeCounter();
    const std::uint64_t tsc = sceKernelReadTsc();
    const std::uint64_t counter_after = sceKernelGetProcessTimeCounter();
    // The raw counter was read between the two process counter readings. With the start value
    // taken off it is on the same scale, so it has to lie between them.
    EXPECT_LE(counter_before, tsc - *GetProcessStartCounter());
    EXPECT_LE(tsc - *GetProcessStartCounter(), counter_after);

    // Moving the start counter moves process time with it.
    const std::uint64_t shift_seconds = 1000;
    // An earlier start means more elapsed time: 1000 seconds of ticks should add 1,000,000,000
    // microseconds, less up to 1000 allowed for rounding. The counter is moved back before the
    // check, so later tests see the real start.
    const std::uint64_t unshifted = sceKernelGetProcessTime();
    *GetProcessStartCounter() -= shift_seconds * frequency;
    const std::uint64_t shifted = sceKernelGetProcessTime();
    *GetProcessStartCounter() += shift_seconds * frequency;
    EXPECT_GE(shifted, unshifted + shift_seconds * 1'000'000 - 1000);
}

TEST_F(KernelTime, ClockIdsAreAcceptedOrRefusedWithEfault) {
    // These are the ids 0 to 19 without 3 and 6. Each result starts at -1, so a call that reports
    // success but writes nothing fails the range checks.
    const std::int32_t accepted[] = {0,  1,  2,  4,  5,  7,  8,  9,  10,
                                     11, 12, 13, 14, 15, 16, 17, 18, 19};
    for (const std::int32_t id : accepted) {
        OrbisKernelTimespec ts{-1, -1};
        *__Error() = 0;
        EXPECT_EQ(posix_clock_gettime(id, &ts), 0) << id;
        EXPECT_EQ(*__Error(), 0) << id;
        EXPECT_GE(ts.tv_sec, 0) << id;
        EXPECT_GE(ts.tv_nsec, 0) << id;
        EXPECT_LT(ts.tv_nsec, NsPerSecond) << id;
        EXPECT_EQ(sceKernelClockGettime(id, &ts), ORBIS_OK) << id;
    }
    const std::int32_t refused[] = {3, 6, 20, -1, 1000};
    for (const std::int32_t id : refused) {
        // An unknown id gives EFAULT here, the same error as a null result pointer with a valid
        // id, so errno alone does not tell the two apart.
        OrbisKernelTimespec ts{};
        *__Error() = 0;
        EXPECT_EQ(posix_clock_gettime(id, &ts), -1) << id;
        EXPECT_EQ(*__Error(), POSIX_EFAULT) << id;
        EXPECT_EQ(sceKernelClockGettime(id, &ts), ORBIS_KERNEL_ERROR_EFAULT) << id;
    }
    *__Error() = 0;
    EXPECT_EQ(posix_clock_gettime(ORBIS_CLOCK_MONOTONIC, nullptr), -1);
    EXPECT_EQ(*__Error(), POSIX_EFAULT);
}

TEST_F(KernelTime, ClockIdsReadTheirHostClocks) {
    // Pairs a kernel clock id with the host clock it must read. The pairing has to be exact: a
    // coarse clock lags behind its fine one, so its reading could fall below a `before` taken from
    // the fine clock.
    struct Row {
        std::int32_t id;
        clockid_t host;
    };
    const Row rows[] = {
        {0, CLOCK_REALTIME},         {9, CLOCK_REALTIME},          {4, CLOCK_MONOTONIC},
        {5, CLOCK_MONOTONIC},        {7, CLOCK_MONOTONIC},         {11, CLOCK_MONOTONIC},
        {8, CLOCK_MONOTONIC_COARSE}, {12, CLOCK_MONOTONIC_COARSE}, {10, CLOCK_REALTIME_COARSE},
        {13, CLOCK_REALTIME_COARSE},
    };
    for (const Row& row : rows) {
        OrbisKernelTimespec ts{};
        const std::int64_t before = HostNs(row.host);
        ASSERT_EQ(posix_clock_gettime(row.id, &ts), 0) << row.id;
        const std::int64_t after = HostNs(row.host);
        EXPECT_LE(before, ToNs(ts)) << row.id;
        EXPECT_LE(ToNs(ts), after) << row.id;
    }

    // 15 is the process time in seconds and nanoseconds.
    const std::uint64_t us_before = sceKernelGetProcessTime();
    OrbisKernelTimespec proc{};
    ASSERT_EQ(posix_clock_gettime(ORBIS_CLOCK_PROCTIME, &proc), 0);
    const std::uint64_t us_after = sceKernelGetProcessTime();
    // Process time counts whole microseconds, so the nanosecond part is a multiple of 1000. That
    // also lets the microsecond readings on either side serve as exact bounds once multiplied by
    // 1000.
    EXPECT_EQ(proc.tv_nsec % 1000, 0);
    EXPECT_LE(static_cast<std::int64_t>(us_before) * 1000, ToNs(proc));
    EXPECT_LE(ToNs(proc), static_cast<std::int64_t>(us_after) * 1000);

    // 16 to 19 follow the wall clock of registration at the steady clock's pace.
    OrbisKernelTimespec first{};
    OrbisKernelTimespec second{};
    ASSERT_EQ(posix_clock_gettime(16, &first), 0);
    std::this_thread::sleep_for(10ms);
    ASSERT_EQ(posix_clock_gettime(19, &second), 0);
    // The two readings come from different ids, so a gap of at least 10 ms, or 10,000,000 ns, is
    // sure only if 16 and 19 count from the same base.
    EXPECT_GE(ToNs(second) - ToNs(first), 10'000'000);
}

TEST_F(KernelTime, ClockResolutions) {
    OrbisKernelTimespec res{-1, -1};
    for (const std::int32_t id : {16, 17, 18, 19}) {
        ASSERT_EQ(posix_clock_getres(id, &res), 0) << id;
        EXPECT_EQ(res.tv_sec, 0);
        EXPECT_EQ(res.tv_nsec, 1);
    }
    timespec host{};
    clock_getres(CLOCK_MONOTONIC_COARSE, &host);
    ASSERT_EQ(posix_clock_getres(12, &res), 0);
    EXPECT_EQ(res.tv_sec, host.tv_sec);
    EXPECT_EQ(res.tv_nsec, host.tv_nsec);
    EXPECT_EQ(sceKernelClockGetres(0, &res), ORBIS_OK);

    // Being readable does not mean having a resolution: 1, 2, 14 and 15 are accepted by
    // posix_clock_gettime but refused here. The error for a bad id is EINVAL, not the EFAULT of
    // the reading call, and EFAULT is left for the null pointer.
    for (const std::int32_t id : {1, 2, 3, 6, 14, 15, 20, -1}) {
        *__Error() = 0;
        EXPECT_EQ(posix_clock_getres(id, &res), -1) << id;
        EXPECT_EQ(*__Error(), POSIX_EINVAL) << id;
        EXPECT_EQ(sceKernelClockGetres(id, &res), ORBIS_KERNEL_ERROR_EINVAL) << id;
    }
    *__Error() = 0;
    EXPECT_EQ(posix_clock_getres(0, nullptr), -1);
    EXPECT_EQ(*__Error(), POSIX_EFAULT);
}

// Runs the test under a host time zone and puts the old one back afterwards.
class KernelTimeZone : public KernelTime {
protected:
    void UseZone(const char* zone) {
        setenv("TZ", zone, 1);
        // Makes the C library read TZ again; changing the variable alone need not affect
        // conversions already set up.
        tzset();
    }
    void SetUp() override {
        // This override replaces the base version, so it has to call it, or errno would keep the
        // value left by an earlier test.
        KernelTime::SetUp();
        if (const char* old = std::getenv("TZ")) {
            saved = old;
        }
    }
    void TearDown() override {
        if (saved) {
            setenv("TZ", saved->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // Keeps a copy, because setenv may invalidate the pointer that getenv returned. Empty means
    // that TZ was not set at all, in which case it is removed again instead of being set to an
    // empty text.
    std::optional<std::string> saved;
};

TEST_F(KernelTimeZone, ZoneEastOfUtcWithoutDaylightSaving) {
    UseZone("JST-9");
    OrbisKernelTimezone tz{-1, -1};
    EXPECT_EQ(sceKernelGettimezone(&tz), ORBIS_OK);
    // In a TZ string, -9 means nine hours ahead of UTC. The expected value is positive for this
    // eastern zone: 9 * 60 = 540.
    EXPECT_EQ(tz.tz_minuteswest, 540);
    EXPECT_EQ(tz.tz_dsttime, 0);

    OrbisKernelTimeval tv{};
    OrbisKernelTimezone from_gettimeofday{-1, -1};
    EXPECT_EQ(posix_gettimeofday(&tv, &from_gettimeofday), 0);
    EXPECT_EQ(from_gettimeofday.tz_minuteswest, 540);
    EXPECT_EQ(from_gettimeofday.tz_dsttime, 0);

    const std::int64_t local = 1'700'000'000;
    std::int64_t utc = 0;
    std::int32_t dst = -1;
    OrbisKernelTimezone out{};
    EXPECT_EQ(sceKernelConvertLocaltimeToUtc(local, 0, &utc, &out, &dst), ORBIS_OK);
    // Nine hours are 32,400 seconds, so local 1,700,000,000 becomes 1,699,967,600 in UTC.
    EXPECT_EQ(utc, local - 32'400);
    EXPECT_EQ(dst, 0);
    EXPECT_EQ(out.tz_minuteswest, 540);

    // The zone record is required even when the other pointers are valid.
    EXPECT_EQ(sceKernelConvertLocaltimeToUtc(local, 0, &utc, nullptr, &dst),
              ORBIS_KERNEL_ERROR_EINVAL);
    // Other null outputs are skipped.
    EXPECT_EQ(sceKernelConvertLocaltimeToUtc(local, 0, nullptr, &out, nullptr), ORBIS_OK);
}

TEST_F(KernelTimeZone, UtcToLocalTimeSplitsStandardAndDaylightOffsets) {
    // One hour ahead of UTC, with summer time from the last Sunday in March to the last Sunday in
    // October. The rule is spelled out in the string, so the test does not need the host's zone
    // database.
    UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Row {
        std::int64_t utc;
        std::int64_t local;
        std::int32_t west_sec;
        std::int32_t dst_sec;
    };
    const Row rows[] = {
        {1'625'097'600, 1'625'097'600 + 7200, 3600, 3600}, // July 2021: summer time
        {1'609'459'200, 1'609'459'200 + 3600, 3600, 0},    // January 2021
    };
    for (const Row& row : rows) {
        std::int64_t local = 0;
        OrbisTimesec details{};
        // Starts at 99 so that the 0 expected in January must have been written. In July the two
        // parts, 3600 and 3600, add up to the 7200 seconds between UTC and local time.
        std::uint64_t dst = 99;
        EXPECT_EQ(sceKernelConvertUtcToLocaltime(row.utc, &local, &details, &dst), ORBIS_OK);
        EXPECT_EQ(local, row.local) << row.utc;
        EXPECT_EQ(details.t, row.utc);
        EXPECT_EQ(details.west_sec, row.west_sec);
        EXPECT_EQ(details.dst_sec, row.dst_sec);
        EXPECT_EQ(dst, static_cast<std::uint64_t>(row.dst_sec));
        EXPECT_EQ(sceKernelConvertUtcToLocaltime(row.utc, nullptr, nullptr, nullptr), ORBIS_OK);
    }
}

TEST_F(KernelTime, TimeOfDayIsTheHostWallClock) {
    // Dividing by 1000 drops the part below a microsecond, as the kernel's result does. Left in
    // nanoseconds, the first bound could lie just above a correct answer from the same
    // microsecond.
    const std::int64_t before_us = HostNs(CLOCK_REALTIME) / 1000;
    OrbisKernelTimeval tv{};
    EXPECT_EQ(posix_gettimeofday(&tv, nullptr), 0);
    EXPECT_EQ(posix_gettimeofday(nullptr, nullptr), 0);
    OrbisKernelTimeval sce{};
    EXPECT_EQ(sceKernelGettimeofday(&sce), ORBIS_OK);
    const std::int64_t after_us = HostNs(CLOCK_REALTIME) / 1000;
    for (const OrbisKernelTimeval& value : {tv, sce}) {
        const std::int64_t us = value.tv_sec * 1'000'000 + value.tv_usec;
        EXPECT_LE(before_us, us);
        EXPECT_LE(us, after_us);
    }
}

TEST_F(KernelTime, RegisteringAgainRestartsTheProcessClock) {
    const std::uint64_t frequency = sceKernelGetTscFrequency();
    *GetProcessStartCounter() -= 5000 * frequency;
    // Confirms that the shift took effect, since otherwise the check after registering would prove
    // nothing. The new registration sets a fresh start, which also undoes the shift; the later
    // bound assumes the restarted clock reads less than 5000 seconds.
    ASSERT_GE(sceKernelGetProcessTime(), 5000u * 1'000'000);
    Core::Loader::SymbolsResolver resolver;
    RegisterTime(&resolver);
    EXPECT_LT(sceKernelGetProcessTime(), 5000u * 1'000'000);
    EXPECT_NE(GetClock(), nullptr);
    EXPECT_GT(resolver.Size(), 0u);
}

} // namespace
