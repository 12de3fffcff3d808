// Naming the calling thread, sleeping, pacing a loop at a fixed period, CPU affinity, work ahead
// and threads kept for the next job.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Common {

// Names the calling thread: a guest thread's record keeps the whole name, the host name is cut
// to the host's 15-byte limit.
void SetCurrentThreadName(const char* name);

// Renaming another thread is not possible on this host; kept so callers need no platform check.
void SetNativeThreadName(void* native_handle, const char* name);

// Sleeps `ns` nanoseconds. An interruptible sleep stops at the first signal; otherwise the sleep
// resumes until done. `remaining` (may be null) receives what a signal left unslept, else 0.
// False exactly when a signal cut the sleep short; a refused sleep (negative duration) is true.
bool NanoSleep(std::int64_t ns, std::int64_t* remaining, bool interruptible);

// The steady clock's time in nanoseconds: what timeouts, due times and pacing measure by.
std::int64_t SteadyNowNs();

// Keeps a loop at `interval` ns on average: call Start at the top of each iteration and End at
// its end. Surplus time is slept off by the next Start; overruns shorten later sleeps.
// Measured on the monotonic clock, so stepping the wall clock cannot stall the loop.
class AccurateTimer {
public:
    explicit AccurateTimer(std::int64_t interval);

    void Start();
    void End();
    // Time still owed to the schedule in ns; below zero when running late.
    std::int64_t OwedTime() const {
        return total_wait;
    }

private:
    std::int64_t target_interval;
    std::int64_t total_wait = 0;
    std::int64_t start_time = 0;
};

// A hint that the calling thread runs once per period; this host has no use for it.
void SetCurrentThreadPeriod(std::int64_t period_ns);

// Puts the calling thread under the normal time-sharing policy.
void SetCurrentThreadSchedulingLevel(std::uint32_t level);

// Restricts the calling thread to the CPUs of `mask` that exist. False when none of them exists
// or the host refuses.
bool SetCurrentThreadAffinityMask(std::uint64_t mask);

// How many CPUs this process may run on (the main thread's affinity set, which taskset and
// container cpusets narrow), at least 1. Worker pools size themselves by this, not by the machine's CPU count.
unsigned int UsableCpuCount();

// Work begun ahead of the place that needs it, on a thread of its own, so that it overlaps what
// the caller does meanwhile. Begun at most once; Wait, and the destructor, join the thread.
class AheadWork {
public:
    AheadWork() = default;
    AheadWork(const AheadWork&) = delete;
    AheadWork& operator=(const AheadWork&) = delete;
    ~AheadWork();

    // Starts `work` unless work was begun before; false then.
    bool Begin(std::function<void()> work);
    // Returns once the begun work has ended; at once when none was begun. Any thread.
    void Wait();

private:
    std::mutex lock;
    std::thread thread;
    bool begun = false;
};

// Runs each job on a host thread of its own, so that none waits behind another; a thread that
// finished one waits `idle` for the next, because starting a thread costs about as much as a
// loopback exchange. At most UsableCpuCount threads wait. Never destroyed: the waiting threads
// are detached and hold it.
class KeptThreads {
public:
    explicit KeptThreads(std::chrono::milliseconds idle) : idle{idle} {}
    KeptThreads(const KeptThreads&) = delete;
    KeptThreads& operator=(const KeptThreads&) = delete;

    // Throws std::system_error when no thread waits and none can start.
    void Run(std::function<void()> job);

private:
    void Serve(std::function<void()> job);

    const std::chrono::milliseconds idle;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> pending;
    std::size_t waiting = 0;
};

} // namespace Common
