// The kernel's time calls: the process clock over the time-stamp counter, sleeps, the console's
// clock ids, the time of day with the time zone, and local time against UTC.
#pragma once

#include <cstdint>

namespace Common {
class NativeClock;
}

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {

struct OrbisKernelTimespec {
    std::int64_t tv_sec;
    std::int64_t tv_nsec;
};

struct OrbisKernelTimeval {
    std::int64_t tv_sec;
    std::int64_t tv_usec;
};

struct OrbisKernelTimezone {
    // Local standard time's offset from UTC, positive east of Greenwich.
    std::int32_t tz_minuteswest;
    // 60 while daylight saving time is in force, else 0.
    std::int32_t tz_dsttime;
};

struct OrbisTimesec {
    std::int64_t t;
    std::int32_t west_sec;
    std::int32_t dst_sec;
};

// The console's clock ids.
enum OrbisClockId : std::int32_t {
    ORBIS_CLOCK_REALTIME = 0,
    ORBIS_CLOCK_VIRTUAL = 1,
    ORBIS_CLOCK_PROF = 2,
    ORBIS_CLOCK_MONOTONIC = 4,
    ORBIS_CLOCK_UPTIME = 5,
    ORBIS_CLOCK_UPTIME_PRECISE = 7,
    ORBIS_CLOCK_UPTIME_FAST = 8,
    ORBIS_CLOCK_REALTIME_PRECISE = 9,
    ORBIS_CLOCK_REALTIME_FAST = 10,
    ORBIS_CLOCK_MONOTONIC_PRECISE = 11,
    ORBIS_CLOCK_MONOTONIC_FAST = 12,
    ORBIS_CLOCK_SECOND = 13,
    ORBIS_CLOCK_THREAD_CPUTIME_ID = 14,
    ORBIS_CLOCK_PROCTIME = 15,
    // 16 to 19: the wall time at registration advanced by the steady clock.
    ORBIS_CLOCK_STEADY_WALL_FIRST = 16,
    ORBIS_CLOCK_STEADY_WALL_LAST = 19,
};

// The process clock; null before RegisterTime.
Common::NativeClock* GetClock();
// The counter value that process time counts from. A guest pause moves it forward by the
// pause's length so the process time does not advance while the game is stopped.
std::uint64_t* GetProcessStartCounter();

// The process time exports read the clock that RegisterTime makes: call them only after it.
std::uint64_t sceKernelGetProcessTime();
std::uint64_t sceKernelGetProcessTimeCounter();
std::uint64_t sceKernelGetProcessTimeCounterFrequency();
std::uint64_t sceKernelReadTsc();
std::uint64_t sceKernelGetTscFrequency();

int posix_nanosleep(const OrbisKernelTimespec* rqtp, OrbisKernelTimespec* rmtp);
int posix_usleep(std::uint32_t microseconds);
std::uint32_t posix_sleep(std::uint32_t seconds);
std::int32_t sceKernelNanosleep(const OrbisKernelTimespec* rqtp, OrbisKernelTimespec* rmtp);
std::int32_t sceKernelUsleep(std::uint32_t microseconds);
std::int32_t sceKernelSleep(std::uint32_t seconds);

int posix_clock_gettime(std::int32_t clock_id, OrbisKernelTimespec* tp);
int posix_clock_getres(std::int32_t clock_id, OrbisKernelTimespec* res);
std::int32_t sceKernelClockGettime(std::int32_t clock_id, OrbisKernelTimespec* tp);
std::int32_t sceKernelClockGetres(std::int32_t clock_id, OrbisKernelTimespec* res);

int posix_gettimeofday(OrbisKernelTimeval* tp, OrbisKernelTimezone* tz);
std::int32_t sceKernelGettimeofday(OrbisKernelTimeval* tp);
std::int32_t sceKernelGettimezone(OrbisKernelTimezone* tz);
std::int32_t sceKernelConvertLocaltimeToUtc(std::int64_t local_time, std::int64_t unused,
                                            std::int64_t* utc_out, OrbisKernelTimezone* tz,
                                            std::int32_t* dst_seconds);
std::int32_t sceKernelConvertUtcToLocaltime(std::int64_t utc, std::int64_t* local_out,
                                            OrbisTimesec* details, std::uint64_t* dst_seconds);

// The setting calls never change the host clock.
std::int32_t sceKernelSettimeofday(const OrbisKernelTimeval* tp, const OrbisKernelTimezone* tz);
int posix_settimeofday(const OrbisKernelTimeval* tp, const OrbisKernelTimezone* tz);
int posix_clock_settime(std::int32_t clock_id, const OrbisKernelTimespec* tp);

// Makes the process clock (measuring the counter, about 100 ms; a clock of an earlier call is
// replaced), fixes the start counter and start times, and registers the time exports.
void RegisterTime(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Kernel
