/*
 * Answers guest clock, sleep and time-zone calls from the host's clocks, and exports them to the
 * guest under libkernel and libScePosix. The posix calls report failure through the guest errno,
 * and several kernel-style calls wrap them and turn that errno into a kernel status code. Posix
 * sleeps can be cut short by a signal, while the kernel-style ones ask for an uninterruptible host
 * sleep. Process time and the steady wall clock are measured from start values that RegisterTime
 * records, so it has to run before a guest call reads them.
 */
#include "core/libraries/kernel/time.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>

#include <sys/resource.h>
#include <sys/time.h>

#include "common/logging/log.h"
#include "common/native_clock.h"
#include "common/thread.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/spin.h"
#include "core/libraries/libs.h"

namespace Libraries::Kernel {

namespace TimeDetail {

constexpr std::int64_t NsPerSecond = 1'000'000'000;
constexpr std::int64_t UsPerSecond = 1'000'000;

// Null until RegisterTime creates it; the process-time and frequency calls dereference it without
// a check.
std::unique_ptr<Common::NativeClock> process_clock;
std::uint64_t start_counter = 0;
// Forms a pair with start_steady: both must be read at the same moment, because the steady wall
// clocks add the steady time elapsed since one to the other.
std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds> start_wall;
std::chrono::steady_clock::time_point start_steady;

// Expects a non-negative count, since C++ division truncates toward zero and a negative one would
// give a negative tv_nsec. For example, 1'500'000'000 becomes 1 s and 500'000'000 ns.
void SplitNs(std::int64_t ns, OrbisKernelTimespec* ts) {
    ts->tv_sec = ns / NsPerSecond;
    ts->tv_nsec = ns % NsPerSecond;
}

// A guest thread's sleep on the host, counted as such for the waits that decide whether to spin.
bool HostSleep(std::int64_t ns, std::int64_t* remaining, bool interruptible) {
    // Must stay a named local: it then lives until the sleep below has returned, whereas an
    // unnamed temporary would be gone before the sleep began.
    const Spin::AsleepScope asleep;
    return Common::NanoSleep(ns, remaining, interruptible);
}

// Sleeps on the host; an uninterruptible sleep restarts after every signal.
int NanosleepBody(const OrbisKernelTimespec* rqtp, OrbisKernelTimespec* rmtp, bool interruptible) {
    // These checks also keep the overflow test below valid, because with tv_nsec in 0..999'999'999
    // the subtraction there cannot overflow.
    if (rqtp == nullptr || rqtp->tv_sec < 0 || rqtp->tv_nsec < 0 || rqtp->tv_nsec >= NsPerSecond) {
        return FailWith(POSIX_EINVAL);
    }
    // Saturate rather than wrap a request too long for 64-bit nanoseconds.
    constexpr std::int64_t max_ns = std::numeric_limits<std::int64_t>::max();
    // Dividing the limit avoids the very multiplication that could overflow. With tv_nsec 0 the
    // quotient is 9'223'372'036, so that many seconds still convert exactly and one more gives
    // max_ns.
    const std::int64_t ns = rqtp->tv_sec > (max_ns - rqtp->tv_nsec) / NsPerSecond
                                ? max_ns
                                : rqtp->tv_sec * NsPerSecond + rqtp->tv_nsec;
    std::int64_t remaining = 0;
    const bool completed = HostSleep(ns, &remaining, interruptible);
    // Written after a completed sleep as well as an interrupted one, so the caller's structure
    // never keeps its old contents once the request was valid.
    if (rmtp != nullptr) {
        SplitNs(remaining, rmtp);
    }
    return completed ? 0 : FailWith(POSIX_EINTR);
}

// Unlike ReadHostRes, this clears the output on failure, so the caller sees zero rather than stale
// values next to the error.
int ReadHostClock(clockid_t host_id, OrbisKernelTimespec* tp) {
    timespec ts{};
    if (clock_gettime(host_id, &ts) != 0) {
        const int error = errno;
        tp->tv_sec = 0;
        tp->tv_nsec = 0;
        SetErrnoFromNative(error);
        return -1;
    }
    tp->tv_sec = ts.tv_sec;
    tp->tv_nsec = ts.tv_nsec;
    return 0;
}

// RUSAGE_SELF sums over all threads of the host process, so this is not the calling thread's time.
// `user` picks time spent in user mode; otherwise it is time spent in the kernel on the process's
// behalf.
int ReadCpuTime(bool user, OrbisKernelTimespec* tp) {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
        return FailWith(POSIX_EFAULT);
    }
    const timeval& tv = user ? usage.ru_utime : usage.ru_stime;
    tp->tv_sec = tv.tv_sec;
    tp->tv_nsec = static_cast<std::int64_t>(tv.tv_usec) * 1000;
    return 0;
}

// Leaves `res` untouched on failure.
int ReadHostRes(clockid_t host_id, OrbisKernelTimespec* res) {
    timespec ts{};
    if (clock_getres(host_id, &ts) != 0) {
        SetErrnoFromNative(errno);
        return -1;
    }
    res->tv_sec = ts.tv_sec;
    res->tv_nsec = ts.tv_nsec;
    return 0;
}

// Local standard time's offset and the daylight saving part of the local time at `seconds`.
struct LocalOffset {
    // Seconds east of UTC with daylight saving already included, as tm_gmtoff gives them. The
    // standard offset is therefore gmtoff - daylight.
    std::int64_t gmtoff = 0;
    std::int64_t daylight = 0;
};

// A time the host cannot convert yields two zeros, which callers then treat as UTC without
// daylight saving.
LocalOffset LocalOffsetAt(std::int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    tm local{};
    if (localtime_r(&t, &local) == nullptr) {
        return {};
    }
    // A negative tm_isdst means the host does not know, and counts as no daylight saving.
    return {local.tm_gmtoff, local.tm_isdst > 0 ? 3600 : 0};
}

// Splits the offset into two minute counts that add up to the full one, positive east of UTC. A
// gmtoff of 7200 with daylight 3600 gives tz_minuteswest 60 and tz_dsttime 60.
void FillTimezone(OrbisKernelTimezone* tz, std::int64_t seconds) {
    const LocalOffset offset = LocalOffsetAt(seconds);
    tz->tz_minuteswest = static_cast<std::int32_t>((offset.gmtoff - offset.daylight) / 60);
    tz->tz_dsttime = static_cast<std::int32_t>(offset.daylight / 60);
}

// Only for results whose failure is negative and has already set the guest errno; that errno is
// read here, so no other call that may change it should come between.
std::int32_t StatusFromGuestErrno(int result) {
    return result < 0 ? ErrnoToSceKernelError(*__Error()) : ORBIS_OK;
}

// The host clock behind a console clock that both the time and the resolution calls read from
// the host; none for the others.
std::optional<clockid_t> HostClockOf(std::int32_t clock_id) {
    switch (clock_id) {
    case ORBIS_CLOCK_REALTIME:
    case ORBIS_CLOCK_REALTIME_PRECISE:
        return CLOCK_REALTIME;
    case ORBIS_CLOCK_MONOTONIC:
    case ORBIS_CLOCK_UPTIME:
    case ORBIS_CLOCK_UPTIME_PRECISE:
    case ORBIS_CLOCK_MONOTONIC_PRECISE:
        return CLOCK_MONOTONIC;
    case ORBIS_CLOCK_UPTIME_FAST:
    case ORBIS_CLOCK_MONOTONIC_FAST:
        // The coarse host clocks trade resolution for a cheaper read, which suits the fast
        // variants. ReadHostRes reports that coarser step because it asks about the same host
        // clock.
        return CLOCK_MONOTONIC_COARSE;
    case ORBIS_CLOCK_REALTIME_FAST:
    case ORBIS_CLOCK_SECOND:
        return CLOCK_REALTIME_COARSE;
    default:
        return std::nullopt;
    }
}

} // namespace TimeDetail

// The pointer is borrowed: process_clock keeps ownership, so callers must not delete it.
Common::NativeClock* GetClock() {
    return TimeDetail::process_clock.get();
}

// Hands out the variable itself, not a copy, so a write through the pointer shifts the zero point
// of both process time and its counter.
std::uint64_t* GetProcessStartCounter() {
    return &TimeDetail::start_counter;
}

std::uint64_t sceKernelGetProcessTime() {
    return TimeDetail::process_clock->ElapsedUs(TimeDetail::start_counter);
}

// Raw ticks since the start; dividing by sceKernelGetProcessTimeCounterFrequency gives seconds. It
// equals sceKernelReadTsc less start_counter.
std::uint64_t sceKernelGetProcessTimeCounter() {
    return Common::FencedRdtsc() - TimeDetail::start_counter;
}

std::uint64_t sceKernelGetProcessTimeCounterFrequency() {
    return TimeDetail::process_clock->GetTscFrequency();
}

std::uint64_t sceKernelReadTsc() {
    return Common::FencedRdtsc();
}

std::uint64_t sceKernelGetTscFrequency() {
    return TimeDetail::process_clock->GetTscFrequency();
}

int posix_nanosleep(const OrbisKernelTimespec* rqtp, OrbisKernelTimespec* rmtp) {
    return TimeDetail::NanosleepBody(rqtp, rmtp, true);
}

int posix_usleep(std::uint32_t microseconds) {
    // Widened before multiplying: 5'000'000 us is 5'000'000'000 ns, which no longer fits in 32
    // bits.
    const std::int64_t ns = static_cast<std::int64_t>(microseconds) * 1000;
    return TimeDetail::HostSleep(ns, nullptr, true) ? 0 : FailWith(POSIX_EINTR);
}

std::uint32_t posix_sleep(std::uint32_t seconds) {
    const std::int64_t ns = static_cast<std::int64_t>(seconds) * TimeDetail::NsPerSecond;
    std::int64_t remaining = 0;
    if (TimeDetail::HostSleep(ns, &remaining, true)) {
        return 0;
    }
    *__Error() = POSIX_EINTR;
    // Rounds the unslept time up to whole seconds. With 2.1 s left the result is 3, and even 1 ns
    // left gives 1, so an interrupted sleep with time remaining is not mistaken for a finished
    // one, which returns 0.
    return static_cast<std::uint32_t>((remaining + TimeDetail::NsPerSecond - 1) /
                                      TimeDetail::NsPerSecond);
}

std::int32_t sceKernelNanosleep(const OrbisKernelTimespec* rqtp, OrbisKernelTimespec* rmtp) {
    return TimeDetail::StatusFromGuestErrno(TimeDetail::NanosleepBody(rqtp, rmtp, false));
}

// Builds its status straight from the sleep's outcome instead of passing through
// StatusFromGuestErrno.
std::int32_t sceKernelUsleep(std::uint32_t microseconds) {
    const std::int64_t ns = static_cast<std::int64_t>(microseconds) * 1000;
    return TimeDetail::HostSleep(ns, nullptr, false) ? ORBIS_OK : ORBIS_KERNEL_ERROR_EINTR;
}

std::int32_t sceKernelSleep(std::uint32_t seconds) {
    // 64-bit all the way: a 32-bit microsecond count would cut sleeps of 4295 s or more.
    const std::int64_t ns = static_cast<std::int64_t>(seconds) * TimeDetail::NsPerSecond;
    return TimeDetail::HostSleep(ns, nullptr, false) ? ORBIS_OK : ORBIS_KERNEL_ERROR_EINTR;
}

int posix_clock_gettime(std::int32_t clock_id, OrbisKernelTimespec* tp) {
    using namespace TimeDetail;
    if (tp == nullptr) {
        return FailWith(POSIX_EFAULT);
    }
    // Clocks that map directly to a host clock are finished here; the switch below only handles
    // those that need another source.
    if (const std::optional<clockid_t> host = HostClockOf(clock_id)) {
        return ReadHostClock(*host, tp);
    }
    switch (clock_id) {
    case ORBIS_CLOCK_VIRTUAL:
        return ReadCpuTime(true, tp);
    case ORBIS_CLOCK_PROF:
        return ReadCpuTime(false, tp);
    case ORBIS_CLOCK_THREAD_CPUTIME_ID:
        return ReadHostClock(CLOCK_THREAD_CPUTIME_ID, tp);
    case ORBIS_CLOCK_PROCTIME: {
        // Split in microseconds before scaling: 2'500'000 us becomes 2 s and 500'000'000 ns.
        const std::uint64_t us = sceKernelGetProcessTime();
        tp->tv_sec = static_cast<std::int64_t>(us / UsPerSecond);
        tp->tv_nsec = static_cast<std::int64_t>(us % UsPerSecond) * 1000;
        return 0;
    }
    case ORBIS_CLOCK_STEADY_WALL_FIRST:
    case 17:
    case 18:
    case ORBIS_CLOCK_STEADY_WALL_LAST: {
        // Only steady time is added to the recorded wall time, so setting the host's clock during
        // the run makes these clocks neither jump nor go back.
        const auto now = start_wall + (std::chrono::steady_clock::now() - start_steady);
        SplitNs(
            std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count(),
            tp);
        return 0;
    }
    default:
        return FailWith(POSIX_EFAULT);
    }
}

int posix_clock_getres(std::int32_t clock_id, OrbisKernelTimespec* res) {
    using namespace TimeDetail;
    if (res == nullptr) {
        return FailWith(POSIX_EFAULT);
    }
    if (const std::optional<clockid_t> host = HostClockOf(clock_id)) {
        return ReadHostRes(*host, res);
    }
    switch (clock_id) {
    case ORBIS_CLOCK_STEADY_WALL_FIRST:
    case 17:
    case 18:
    // These clocks are computed in nanoseconds rather than read from one host clock, so a fixed 1
    // ns is reported.
    case ORBIS_CLOCK_STEADY_WALL_LAST:
        res->tv_sec = 0;
        res->tv_nsec = 1;
        return 0;
    default:
        return FailWith(POSIX_EINVAL);
    }
}

std::int32_t sceKernelClockGettime(std::int32_t clock_id, OrbisKernelTimespec* tp) {
    return TimeDetail::StatusFromGuestErrno(posix_clock_gettime(clock_id, tp));
}

std::int32_t sceKernelClockGetres(std::int32_t clock_id, OrbisKernelTimespec* res) {
    return TimeDetail::StatusFromGuestErrno(posix_clock_getres(clock_id, res));
}

// Either pointer may be null, and that part is then skipped. The zone is worked out from the
// seconds just read, so its daylight saving part is the one in force now.
int posix_gettimeofday(OrbisKernelTimeval* tp, OrbisKernelTimezone* tz) {
    timeval tv{};
    if (gettimeofday(&tv, nullptr) != 0) {
        SetErrnoFromNative(errno);
        return -1;
    }
    if (tp != nullptr) {
        tp->tv_sec = tv.tv_sec;
        tp->tv_usec = tv.tv_usec;
    }
    if (tz != nullptr) {
        TimeDetail::FillTimezone(tz, tv.tv_sec);
    }
    return 0;
}

std::int32_t sceKernelGettimeofday(OrbisKernelTimeval* tp) {
    return TimeDetail::StatusFromGuestErrno(posix_gettimeofday(tp, nullptr));
}

std::int32_t sceKernelGettimezone(OrbisKernelTimezone* tz) {
    if (tz == nullptr) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    timeval tv{};
    const int result = gettimeofday(&tv, nullptr);
    // Saved before FillTimezone, whose local time conversion may overwrite errno.
    const int error = errno;
    TimeDetail::FillTimezone(tz, tv.tv_sec);
    return result == 0 ? ORBIS_OK : ErrnoToSceKernelError(NativeToPosixErrno(error));
}

std::int32_t sceKernelConvertLocaltimeToUtc(std::int64_t local_time, std::int64_t /*unused*/,
                                            std::int64_t* utc_out, OrbisKernelTimezone* tz,
                                            std::int32_t* dst_seconds) {
    // Needed even by a caller that only wants utc_out, because the conversion below reads the
    // offset back out of `tz`.
    if (tz == nullptr) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    sceKernelGettimezone(tz);
    // Both parts count minutes east, so they are subtracted together. With 60 and 60, a local_time
    // of 10000 becomes 10000 - 7200 = 2800.
    if (utc_out != nullptr) {
        *utc_out =
            local_time - (static_cast<std::int64_t>(tz->tz_minuteswest) + tz->tz_dsttime) * 60;
    }
    if (dst_seconds != nullptr) {
        *dst_seconds = tz->tz_dsttime * 60;
    }
    return ORBIS_OK;
}

std::int32_t sceKernelConvertUtcToLocaltime(std::int64_t utc, std::int64_t* local_out,
                                            OrbisTimesec* details, std::uint64_t* dst_seconds) {
    // Looked up for the given instant, so a summer date gets its summer offset even when converted
    // in winter. The gmtoff added below already holds the daylight part, which must not be added
    // again.
    const TimeDetail::LocalOffset offset = TimeDetail::LocalOffsetAt(utc);
    if (local_out != nullptr) {
        *local_out = utc + offset.gmtoff;
    }
    if (details != nullptr) {
        details->t = utc;
        // Standard offset only, positive east of UTC: gmtoff 7200 with daylight 3600 stores 3600
        // here and 3600 in dst_sec.
        details->west_sec = static_cast<std::int32_t>(offset.gmtoff - offset.daylight);
        details->dst_sec = static_cast<std::int32_t>(offset.daylight);
    }
    // This output is 64 bits wide, while sceKernelConvertLocaltimeToUtc writes a 32-bit one.
    if (dst_seconds != nullptr) {
        *dst_seconds = static_cast<std::uint64_t>(offset.daylight);
    }
    return ORBIS_OK;
}

LIB_STUB_LOGGED(Lib_Kernel, sceKernelSettimeofday,
                (const OrbisKernelTimeval* /*tp*/, const OrbisKernelTimezone* /*tz*/),
                "(STUBBED) called")

LIB_STUB_LOGGED(Lib_Kernel, posix_settimeofday,
                (const OrbisKernelTimeval* /*tp*/, const OrbisKernelTimezone* /*tz*/),
                "(STUBBED) called")

LIB_STUB_LOGGED(Lib_Kernel, posix_clock_settime,
                (std::int32_t clock_id, const OrbisKernelTimespec* /*tp*/),
                "(STUBBED) called, clock_id: {}", clock_id)

void RegisterTime(Core::Loader::SymbolsResolver* sym) {
    // Created before start_counter is read, so the time its construction takes does not count as
    // process time.
    TimeDetail::process_clock = std::make_unique<Common::NativeClock>();
    TimeDetail::start_counter = Common::FencedRdtsc();
    TimeDetail::start_wall = std::chrono::system_clock::now();
    TimeDetail::start_steady = std::chrono::steady_clock::now();

    const LibExports add{sym, "libkernel"};
    // posix_nanosleep is added under two ids, so a change to its behaviour reaches the callers of
    // both.
    add("yS8U2TGCe1A", {"libkernel", "libScePosix"}, posix_nanosleep);
    add("NhpspxdjEKU", {"libkernel", "libScePosix"}, posix_nanosleep);
    add("QcteRwbsnV0", {"libkernel", "libScePosix"}, posix_usleep);
    add("0wu33hunNdE", {"libkernel", "libScePosix"}, posix_sleep);
    add("lLMT9vJAck0", {"libkernel", "libScePosix"}, posix_clock_gettime);
    add("smIj7eqzZE8", {"libkernel", "libScePosix"}, posix_clock_getres);
    add("n88vx3C5nW8", {"libkernel", "libScePosix"}, posix_gettimeofday);
    add("ChCOChPU-YM", sceKernelSettimeofday);
    add("VdXIDAbJ3tQ", "libScePosix", posix_settimeofday);
    add("d7nUj1LOdDU", "libScePosix", posix_clock_settime);
    add("4J2sUJmuHZQ", sceKernelGetProcessTime);
    add("fgxnMeTNUtY", sceKernelGetProcessTimeCounter);
    add("BNowx2l588E", sceKernelGetProcessTimeCounterFrequency);
    add("-2IRUCO--PM", sceKernelReadTsc);
    add("1j3S3n-tTW4", sceKernelGetTscFrequency);
    add("QvsZxomvUHs", sceKernelNanosleep);
    add("1jfXLRVzisc", sceKernelUsleep);
    add("-ZR+hG7aDHw", sceKernelSleep);
    add("QBi7HCK03hw", sceKernelClockGettime);
    add("wRYVA5Zolso", sceKernelClockGetres);
    add("ejekcaNQNq0", sceKernelGettimeofday);
    add("kOcnerypnQA", sceKernelGettimezone);
    add("0NTHN1NKONI", sceKernelConvertLocaltimeToUtc);
    add("-o5uEDpN+oY", sceKernelConvertUtcToLocaltime);
}

} // namespace Libraries::Kernel
