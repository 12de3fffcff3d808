#include "core/devtools/run_state.h"

#include <thread>

#include <signal.h>
#include <ucontext.h>

#include "common/logging/log.h"
#include "common/native_clock.h"
#include "core/libraries/kernel/thread_suspend.h"
#include "core/libraries/kernel/time.h"

namespace Core::Devtools {

namespace RunStateDetail {

bool Signal(pthread_t thread) {
    if (const int error = pthread_kill(thread, SIGVTALRM); error != 0) {
        LOG_ERROR(Core, "Failed to signal a guest thread: error {}", error);
        return false;
    }
    return true;
}

} // namespace RunStateDetail

RunState& RunState::Instance() {
    // Never torn down: guest threads may still run while the program exits.
    static RunState* const instance = new RunState;
    return *instance;
}

namespace RunStateDetail {
// Made before main like the other process-wide records.
[[maybe_unused]] RunState& g_made_before_main = RunState::Instance();
} // namespace RunStateDetail

void RunState::AddCurrentThread() {
    std::scoped_lock lock{thread_list_lock};
    guest_threads.push_back(pthread_self());
}

void RunState::RemoveCurrentThread() {
    const pthread_t self = pthread_self();
    std::scoped_lock lock{thread_list_lock};
    std::erase_if(guest_threads, [self](pthread_t thread) { return pthread_equal(thread, self); });
}

void RunState::Pause() {
    const pthread_t self = pthread_self();
    sigset_t timer_signal;
    sigemptyset(&timer_signal);
    sigaddset(&timer_signal, SIGVTALRM);
    sigset_t old_mask;
    bool caller_listed = false;
    {
        std::scoped_lock lock{thread_list_lock};
        if (paused.load(std::memory_order_acquire)) {
            return;
        }
        // Likewise a pause signal that lands before the last wake was taken would be lost.
        if (Libraries::Kernel::SuspendHooksInUse()) {
            while (Libraries::Kernel::SignalWakeCount() - wakes_before_resume < woken_threads) {
                std::this_thread::yield();
            }
        }
        stopped_threads = guest_threads;
        parks_before_pause = Libraries::Kernel::SignalParkCount();
        signalled_threads = 0;
        for (const pthread_t thread : guest_threads) {
            if (pthread_equal(thread, self)) {
                caller_listed = true;
            } else if (RunStateDetail::Signal(thread)) {
                ++signalled_threads;
            }
        }
        pause_start = Common::FencedRdtsc();
        paused.store(true, std::memory_order_release);
        self_parked = self;
        has_self_parked = caller_listed;
        if (caller_listed) {
            // Held back from here on, so a Resume that comes before this thread parks stays
            // pending and is the one that lets it go.
            pthread_sigmask(SIG_BLOCK, &timer_signal, &old_mask);
        }
    }
    // Parked only once the lock is free: a parked holder would leave Resume waiting forever.
    if (caller_listed) {
        ucontext_t context;
        getcontext(&context);
        const bool saved = Libraries::Kernel::SaveSuspendedContext(&context);
        int received = 0;
        while (sigwait(&timer_signal, &received) != 0) {
        }
        if (saved) {
            Libraries::Kernel::ClearSuspendedContext();
        }
        pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    }
}

void RunState::Resume() {
    std::scoped_lock lock{thread_list_lock};
    if (!paused.load(std::memory_order_acquire)) {
        return;
    }
    *Libraries::Kernel::GetProcessStartCounter() += Common::FencedRdtsc() - pause_start;
    // A wake that lands before the thread took its pause signal merges with it and leaves the
    // thread parked for good: wait until every signalled thread has parked.
    if (Libraries::Kernel::SuspendHooksInUse()) {
        while (Libraries::Kernel::SignalParkCount() - parks_before_pause < signalled_threads) {
            std::this_thread::yield();
        }
    }
    // Only the threads the pause stopped: one listed while paused runs, and a signal now would
    // park it for good.
    wakes_before_resume = Libraries::Kernel::SignalWakeCount();
    woken_threads = 0;
    const pthread_t self = pthread_self();
    for (const pthread_t thread : stopped_threads) {
        // A caller parked by the pause cannot be here; a listed caller that was not is running.
        if (pthread_equal(thread, self)) {
            continue;
        }
        const bool counted = !(has_self_parked && pthread_equal(thread, self_parked));
        if (RunStateDetail::Signal(thread) && counted) {
            ++woken_threads;
        }
    }
    stopped_threads.clear();
    has_self_parked = false;
    paused.store(false, std::memory_order_release);
}

} // namespace Core::Devtools
