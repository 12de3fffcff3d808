/*
 * Wraps the host's thread calls for naming, sleeping, priority and CPU affinity, and builds loop
 * pacing and two ways of running work on top of them. AccurateTimer carries its timing error from
 * one iteration to the next. AheadWork owns one joinable thread, while KeptThreads hands jobs to
 * detached threads through a queue guarded by its mutex.
 */
#include "common/thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include "common/error.h"
#include "common/guest_thread_hooks.h"
#include "common/logging/log.h"

namespace Common {

namespace ThreadDetail {

constexpr std::int64_t NsPerSecond = 1'000'000'000;
// The host's thread-name limit, without the terminating zero.
constexpr std::size_t HostNameLength = 15;

// 1'500'000'000 ns becomes 1 s and 500'000'000 ns. A negative count leaves a negative field, which
// nanosleep refuses with EINVAL.
timespec ToTimespec(std::int64_t ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / NsPerSecond);
    ts.tv_nsec = static_cast<long>(ns % NsPerSecond);
    return ts;
}

std::int64_t ToNs(const timespec& ts) {
    return static_cast<std::int64_t>(ts.tv_sec) * NsPerSecond + ts.tv_nsec;
}

// Sleeps the whole duration through any signals; other failures end the sleep.
void SleepThroughSignals(std::int64_t ns) {
    timespec request = ToTimespec(ns);
    timespec remain{};
    while (nanosleep(&request, &remain) != 0 && errno == EINTR) {
        request = remain;
    }
}

} // namespace ThreadDetail

std::int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SetCurrentThreadName(const char* name) {
    if (const auto set_guest_name = GetGuestThreadHooks().set_name) {
        set_guest_name(name);
    }
    // The name is cut here because pthread_setname_np rejects a longer one instead of shortening
    // it.
    const std::string host_name(name, strnlen(name, ThreadDetail::HostNameLength));
    if (const int error = pthread_setname_np(pthread_self(), host_name.c_str()); error != 0) {
        // pthread calls return their error and do not set errno, so it is stored there for the
        // error text.
        errno = error;
        LOG_ERROR(Common, "Failed to set thread name to '{}': {}", host_name, LastErrorText());
    }
    ForgetThreadLogName();
}

void SetNativeThreadName(void*, const char*) {}

bool NanoSleep(std::int64_t ns, std::int64_t* remaining, bool interruptible) {
    timespec request = ThreadDetail::ToTimespec(ns);
    timespec remain{};
    bool interrupted = false;
    while (nanosleep(&request, &remain) != 0) {
        if (errno != EINTR) {
            // `interrupted` stays false here, so a refused sleep reports 0 remaining and returns
            // true.
            break;
        }
        if (interruptible) {
            interrupted = true;
            break;
        }
        request = remain;
    }
    if (remaining) {
        *remaining = interrupted ? ThreadDetail::ToNs(remain) : 0;
    }
    return !interrupted;
}

AccurateTimer::AccurateTimer(std::int64_t interval) : target_interval(interval) {}

void AccurateTimer::Start() {
    const std::int64_t before = SteadyNowNs();
    if (total_wait > 0) {
        ThreadDetail::SleepThroughSignals(total_wait);
    }
    start_time = SteadyNowNs();
    // Subtracts the time really slept, so oversleeping is repaid: with 6 ms owed and 6.1 ms slept,
    // -0.1 ms carries into the next End.
    total_wait -= start_time - before;
}

void AccurateTimer::End() {
    // An interval of 16 ms and 10 ms of work add 6 ms; 20 ms of work take 4 ms away.
    total_wait += target_interval - (SteadyNowNs() - start_time);
}

void SetCurrentThreadPeriod(std::int64_t) {}

void SetCurrentThreadSchedulingLevel(std::uint32_t level) {
    const int lowest = sched_get_priority_min(SCHED_OTHER);
    const int highest = sched_get_priority_max(SCHED_OTHER);
    sched_param param{};
    // On Linux both bounds are 0 for SCHED_OTHER, so each level becomes priority 0. The sum is
    // 64-bit so that a large level cannot wrap negative.
    param.sched_priority = static_cast<int>(
        std::clamp<std::int64_t>(lowest + static_cast<std::int64_t>(level), lowest, highest));
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

// Destroying a std::thread that is still joinable would terminate the process.
AheadWork::~AheadWork() {
    Wait();
}

bool AheadWork::Begin(std::function<void()> work) {
    std::scoped_lock guard{lock};
    // `begun` is not reset by Wait, so a second Begin is refused even after the first work has
    // ended.
    if (begun) {
        return false;
    }
    begun = true;
    thread = std::thread{std::move(work)};
    return true;
}

// Joins with the lock held: a second waiter blocks until the join is done and then finds nothing
// to join. The work itself must not call Wait or Begin on this object, or it would deadlock.
void AheadWork::Wait() {
    std::scoped_lock guard{lock};
    if (thread.joinable()) {
        thread.join();
    }
}

unsigned int UsableCpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The main thread's set is the process's: the caller may have narrowed its own.
    if (sched_getaffinity(getpid(), sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<unsigned int>(count);
        }
    }
    // hardware_concurrency may return 0 when the count is unknown.
    return std::max(std::thread::hardware_concurrency(), 1u);
}

bool SetCurrentThreadAffinityMask(std::uint64_t mask) {
    const unsigned int cpus = std::thread::hardware_concurrency();
    if (cpus == 0) {
        return false;
    }
    // Shifting a 64-bit value by 64 is undefined, so the mask is trimmed only below that. With 8
    // CPUs, 0x10F becomes 0x0F.
    if (cpus < 64) {
        mask &= (std::uint64_t{1} << cpus) - 1;
    }
    if (mask == 0) {
        return false;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned int cpu = 0; cpu < 64; ++cpu) {
        if (mask & (std::uint64_t{1} << cpu)) {
            CPU_SET(cpu, &set);
        }
    }
    if (const int error = pthread_setaffinity_np(pthread_self(), sizeof(set), &set); error != 0) {
        LOG_WARNING(Common, "pthread_setaffinity_np({:#x}) failed: errno={}", mask, error);
        return false;
    }
    return true;
}

void KeptThreads::Run(std::function<void()> job) {
    {
        std::scoped_lock guard{mutex};
        // `waiting` still counts threads that were notified but have not woken, and each queued
        // job claims one. With 2 waiting and 1 queued another job fits; with 1 and 1 a new thread
        // is started.
        if (waiting > pending.size()) {
            pending.push_back(std::move(job));
            wake.notify_one();
            return;
        }
    }
    std::thread([this](std::function<void()> first) { Serve(std::move(first)); }, std::move(job))
        .detach();
}

void KeptThreads::Serve(std::function<void()> job) {
    while (job) {
        job();
        job = nullptr; // what the job held goes before the wait
        std::unique_lock guard{mutex};
        // Checked under the mutex together with the increment, so the number of waiting threads
        // cannot pass the limit.
        if (waiting >= UsableCpuCount()) {
            return;
        }
        ++waiting;
        wake.wait_for(guard, idle, [this] { return !pending.empty(); });
        --waiting;
        // A thread whose wait timed out still takes a queued job, so none is left without a
        // thread. With nothing queued, `job` stays empty and the loop ends the thread.
        if (!pending.empty()) {
            job = std::move(pending.front());
            pending.pop_front();
        }
    }
}

} // namespace Common
