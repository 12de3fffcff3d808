// When a waiting guest thread may spin before it sleeps. A spin only pays while the thread that
// will end the wait runs on another CPU; when every CPU the process may use is taken, it takes
// the CPU that thread needs. The process counts the guest threads that run (started, not ended,
// not asleep in one of the kernel's waits) and spins only while they are fewer than its usable
// CPUs, and then for about a microsecond at most.
#pragma once

#include <atomic>
#include <cstdint>

namespace Libraries::Kernel::Spin {

// About a microsecond of the time-stamp counter.
std::uint64_t BudgetTicks();

// A guest thread's start and end, on the thread itself. Only threads between the two are
// counted; the calls below do nothing on other threads.
void ThreadStarted();
void ThreadEnded();
// The calling thread falls asleep in a wait, and comes back from it.
void Asleep();
void Awake();

// Counts the calling thread as asleep for the scope's life.
class AsleepScope {
public:
    AsleepScope() {
        Asleep();
    }
    ~AsleepScope() {
        Awake();
    }
    AsleepScope(const AsleepScope&) = delete;
    AsleepScope& operator=(const AsleepScope&) = delete;
};

// Guest threads counted as running.
std::int32_t Running();

// Whether a CPU of the process's set has no running guest thread.
bool Worthwhile();

// Spins while `done()` is false, for about a microsecond at most, when that is worthwhile.
// Answers `done()` as last seen.
template <typename Done>
bool Briefly(Done&& done) {
    if (done()) {
        return true;
    }
    if (!Worthwhile()) {
        return false;
    }
    const std::uint64_t end = __builtin_ia32_rdtsc() + BudgetTicks();
    do {
        __builtin_ia32_pause();
        if (done()) {
            return true;
        }
    } while (__builtin_ia32_rdtsc() < end);
    return false;
}

} // namespace Libraries::Kernel::Spin
