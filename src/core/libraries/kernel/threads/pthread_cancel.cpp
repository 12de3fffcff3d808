/*
 * Carries out thread cancellation and the suspending and inspecting of guest threads. A cancel
 * request only marks the target's record, wakes its waits and sends it a host signal; the target
 * ends itself, either at a cancellation point through TestCancel or from the signal handler
 * through CheckAsyncCancel. Suspension works through a second signal, SIGVTALRM, that switches a
 * thread between held and running, with context_saved as the confirmation. FindThread returns with
 * the record's lock held, so each path after it has to unlock. InstallCancellationHandler has to
 * run before the first request, because an unhandled real-time signal ends the process.
 */
#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <ucontext.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/exception.h"
#include "core/libraries/kernel/threads/exports.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/libs.h"
#include "core/thread.h"

namespace Libraries::Kernel {

namespace CancelDetail {

// The guest's values run opposite to cancel_enable: 0 means enabled.
constexpr int StateEnable = 0;
constexpr int StateDisable = 1;
constexpr int TypeDeferred = 0;
// The values are not consecutive, so a type of 1 is refused.
constexpr int TypeAsynchronous = 2;
// Bytes left free between the top of a stack and the stack pointer made up for a thread whose
// registers are not known.
constexpr std::uint64_t StackTopReserve = 256;

// Ending a thread does not return, so a cancellation inside a critical region would skip the
// matching LeaveCriticalRegion. The request is only put off, since cancel_pending stays set.
bool MayCancelNow(const Pthread* thread) {
    return thread->sleepq_depth <= 0 && thread->critical_depth <= 0;
}

// The exit runs the clean-up handlers, and a joiner receives CanceledExitValue as the thread's
// result.
[[noreturn]] void EndAsCancelled() {
    posix_pthread_exit(reinterpret_cast<void*>(CanceledExitValue));
}

// Runs on the target thread. A deferred request falls through and stays pending for the next
// cancellation point, and a host thread without a record is ignored.
void CancelHandler(int, siginfo_t*, void*) {
    if (Pthread* const thread = current_thread) {
        CheckAsyncCancel(thread);
    }
}

// The record is published before its host thread is made, so a caller can meet a thread that
// cannot be signalled yet. A zero handle stands for that.
pthread_t HostHandle(const Pthread* thread) {
    return thread->host_thread != nullptr ? thread->host_thread->GetHandle() : pthread_t{};
}

// The saved host context in the console's machine-context layout.
void SavedContextToGuest(const Pthread* thread, OrbisUcontext* record) {
    ucontext_t host{};
    std::memcpy(&host, thread->saved_context.data(), sizeof(host));
    HostRegistersToGuest(record, &host);
}

} // namespace CancelDetail

// A function because SIGRTMAX is not a compile-time constant in glibc. Thread start-up unblocks
// the same signal, so both must get it from here.
int CancelSignal() {
    return SIGRTMAX;
}

// A thread that is already leaving sets no_cancel before its clean-up handlers run, which keeps a
// pending request from ending it a second time.
bool ShouldCancel(const Pthread* thread) {
    return thread->cancel_pending.load() && thread->cancel_enable.load() &&
           !thread->no_cancel.load();
}

// Acts on a pending request whatever the cancellation type. It may not return, so callers must
// have released their locks; leaving takes the lock of the thread's own record.
void TestCancel(Pthread* thread) {
    if (thread != nullptr && ShouldCancel(thread) && CancelDetail::MayCancelNow(thread)) {
        CancelDetail::EndAsCancelled();
    }
}

// A thread marked at_cancel_point is passed over because its wait tests for cancellation itself,
// as the join loop does once it is woken.
void CheckAsyncCancel(Pthread* thread) {
    if (thread != nullptr && !thread->at_cancel_point.load() && thread->cancel_async.load() &&
        ShouldCancel(thread) && CancelDetail::MayCancelNow(thread)) {
        CancelDetail::EndAsCancelled();
    }
}

void EnterCriticalRegion(Pthread* thread) {
    thread->critical_depth++;
}

// Regions nest, and only leaving the outermost one looks for a request that arrived meanwhile:
// from depth 2 the first call just drops to 1, and the second reaches 0 and checks.
void LeaveCriticalRegion(Pthread* thread) {
    ASSERT(thread->critical_depth > 0);
    if (--thread->critical_depth == 0) {
        CheckAsyncCancel(thread);
    }
}

int InterruptPthreadForCancellation(Pthread* target) {
    Pthread* const curthread = current_thread;
    if (const int ret = ThreadState::Instance().FindThread(target, false); ret != 0) {
        return ret;
    }
    // Stays valid while the target's lock is held: the joiner clears it under that lock before
    // it lets the joined record go.
    Pthread* const joined = target->join_target;
    // Set before the wakes below, so a woken thread finds the request. Only the first request
    // wakes and signals; a repeated one returns 0 without doing either.
    const bool was_pending = target->cancel_pending.exchange(true);
    if (!was_pending) {
        WakeWord(&target->wake_sema);
        BumpWord(&target->sigwait_word);
        // The target sleeps on the join word of the thread it is joining, not on one of its own.
        // Raising that word from 1 to 3 wakes the target, or stops it from falling asleep on the
        // value it has just read.
        if (joined != nullptr) {
            WakeJoiner(joined);
        }
        const pthread_t handle = CancelDetail::HostHandle(target);
        if (target != curthread && handle != pthread_t{}) {
            if (const int error = pthread_kill(handle, CancelSignal()); error != 0) {
                LOG_ERROR(Lib_Kernel, "Failed to deliver pthread cancellation signal: {}", error);
            }
        }
    }
    // Read before unlocking, because another thread's record may be collected once the lock is
    // gone. After that, target is used only if it is the caller itself.
    const bool self_async = target == curthread && target->cancel_async.load();
    target->lock->unlock();
    if (self_async && !target->at_cancel_point.load()) {
        TestCancel(target);
    }
    return 0;
}

int posix_pthread_cancel(PthreadT thread) {
    return InterruptPthreadForCancellation(thread);
}

int posix_pthread_setcancelstate(int state, int* old_state) {
    Pthread* const curthread = current_thread;
    if (curthread == nullptr ||
        (state != CancelDetail::StateEnable && state != CancelDetail::StateDisable)) {
        return POSIX_EINVAL;
    }
    const bool was_enabled = curthread->cancel_enable.load();
    // Stored before the switch, since TestCancel may end the thread and never come back.
    if (old_state != nullptr) {
        *old_state = was_enabled ? CancelDetail::StateEnable : CancelDetail::StateDisable;
    }
    if (state == CancelDetail::StateEnable) {
        curthread->cancel_enable = true;
        // A request made while cancellation was disabled has already used up its one signal, so it
        // has to be looked for here.
        TestCancel(curthread);
    } else {
        curthread->cancel_enable = false;
    }
    return 0;
}

int posix_pthread_setcanceltype(int type, int* old_type) {
    Pthread* const curthread = current_thread;
    if (curthread == nullptr ||
        (type != CancelDetail::TypeDeferred && type != CancelDetail::TypeAsynchronous)) {
        return POSIX_EINVAL;
    }
    if (old_type != nullptr) {
        *old_type = curthread->cancel_async.load() ? CancelDetail::TypeAsynchronous
                                                   : CancelDetail::TypeDeferred;
    }
    if (type == CancelDetail::TypeAsynchronous) {
        curthread->cancel_async = true;
        // As with enabling, an earlier request will not signal again and is taken up now.
        TestCancel(curthread);
    } else {
        curthread->cancel_async = false;
    }
    return 0;
}

void posix_pthread_testcancel() {
    TestCancel(current_thread);
}

// Returns 0 once the target has saved its registers. A thread that is the caller, has no host
// thread yet or is already suspended is only flagged, without a signal or a wait.
int posix_pthread_suspend_user_context_np(PthreadT thread) {
    if (thread == nullptr) {
        return POSIX_EINVAL;
    }
    if (const int ret = ThreadState::Instance().FindThread(thread, false); ret != 0) {
        return ret;
    }
    const bool already = (thread->flags & ThrFlagsSuspended) != 0;
    thread->flags |= ThrFlagsSuspended;
    const pthread_t handle = CancelDetail::HostHandle(thread);
    if (handle == pthread_t{} || thread == current_thread || already) {
        // A second SIGVTALRM would let a held thread go again.
        thread->lock->unlock();
        return 0;
    }
    // Sent under the record's lock: the thread cannot finish before it arrives.
    pthread_kill(handle, SIGVTALRM);
    thread->lock->unlock();
    const auto deadline = std::chrono::steady_clock::now() + SuspendConfirmTimeout;
    for (int spins = 0; !thread->context_saved.load(); ++spins) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // The caller may have been off the processor past the deadline while the target
            // confirmed, so the flag gets one last look.
            if (thread->context_saved.load()) {
                break;
            }
            LOG_ERROR(Lib_Kernel, "Thread '{}' did not confirm its suspension", thread->name);
            return POSIX_ETIMEDOUT;
        }
        // Yields for the first 1000 rounds, as confirmation is usually quick, then sleeps 100
        // microseconds a round to spare the processor.
        if (spins < 1000) {
            sched_yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    return 0;
}

// Sends the signal without waiting for the target to run again.
int posix_pthread_resume_user_context_np(PthreadT thread) {
    if (thread == nullptr) {
        return POSIX_EINVAL;
    }
    if (const int ret = ThreadState::Instance().FindThread(thread, false); ret != 0) {
        return ret;
    }
    const bool was_suspended = (thread->flags & ThrFlagsSuspended) != 0;
    thread->flags &= ~ThrFlagsSuspended;
    const pthread_t handle = CancelDetail::HostHandle(thread);
    // A thread that was not held would be parked by the signal instead.
    if (was_suspended && handle != pthread_t{} && thread != current_thread) {
        pthread_kill(handle, SIGVTALRM);
    }
    thread->lock->unlock();
    return 0;
}

// Must not be inlined: the frame and return address read below have to be those of this call.
__attribute__((noinline)) int posix_pthread_get_user_context_np(PthreadT thread, void* context) {
    if (thread == nullptr || context == nullptr) {
        return POSIX_EINVAL;
    }
    if (const int ret = ThreadState::Instance().FindThread(thread, false); ret != 0) {
        return ret;
    }
    const auto stack_address = reinterpret_cast<std::uint64_t>(thread->attr.stack_address);
    const std::uint64_t stack_size = thread->attr.stack_size;
    const auto entry = reinterpret_cast<std::uint64_t>(thread->start_routine);
    // Registers are only available for another thread that has confirmed its suspension. They are
    // copied under the lock; otherwise the record stays zeroed.
    const bool saved = thread != current_thread && thread->context_saved.load();
    OrbisUcontext record{};
    if (saved) {
        CancelDetail::SavedContextToGuest(thread, &record);
    }
    thread->lock->unlock();

    OrbisMcontext& m = record.uc_mcontext;
    const bool is_caller = thread == current_thread;
    if (is_caller) {
        // The caller as it made this call: its stack above our frame and its return address.
        auto* const frame = static_cast<std::uint64_t*>(__builtin_frame_address(0));
        // The frame holds the saved rbp, then the return address, and the caller's stack begins
        // above both. With the frame at 0x7000, the return address is at 0x7008 and rsp becomes
        // 0x7010.
        m.rsp = reinterpret_cast<std::uint64_t>(frame) + 16;
        m.rbp = frame[0];
        m.rip = reinterpret_cast<std::uint64_t>(__builtin_return_address(0));
    }
    // Makes up a stack pointer when none is known or the known one lies outside the thread's
    // stack. A stack at 0x10000 of size 0x4008 ends at 0x14008, which rounds down to 0x14000 and
    // gives 0x13f00.
    if (stack_address != 0 && stack_size != 0 &&
        ((!is_caller && !saved) || m.rsp < stack_address || m.rsp >= stack_address + stack_size)) {
        m.rsp = ((stack_address + stack_size) & ~std::uint64_t{15}) - CancelDetail::StackTopReserve;
        m.rbp = m.rsp;
    }
    // Without a known instruction pointer, the thread is reported as standing at its entry
    // function.
    if (m.rip == 0) {
        m.rip = entry;
    }
    std::memcpy(context, &record, sizeof(record));
    return 0;
}

// Arguments and thread are still checked first, so a bad handle gets its own error.
int posix_pthread_set_user_context_np(PthreadT thread, const void* context) {
    if (thread == nullptr || context == nullptr) {
        return POSIX_EINVAL;
    }
    if (const int ret = ThreadState::Instance().FindThread(thread, false); ret != 0) {
        return ret;
    }
    thread->lock->unlock();
    // Another thread's registers cannot be replaced here; saying so beats a success that
    // changed nothing.
    return POSIX_ENOTSUP_THR;
}

void InstallCancellationHandler() {
    struct sigaction action {};
    action.sa_sigaction = &CancelDetail::CancelHandler;
    // SA_RESTART lets restartable system calls carry on after a deferred request instead of
    // failing with EINTR.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigfillset(&action.sa_mask);
    ASSERT_MSG(sigaction(CancelSignal(), &action, nullptr) == 0,
               "Failed to register pthread cancellation signal handler");
    // The handler above serves the whole process, but the signal mask belongs to the calling
    // thread alone. Guest threads unblock the signal themselves when they start.
    sigset_t cancel_set;
    sigemptyset(&cancel_set);
    sigaddset(&cancel_set, CancelSignal());
    ASSERT_MSG(pthread_sigmask(SIG_UNBLOCK, &cancel_set, nullptr) == 0,
               "Failed to unblock pthread cancellation signal");
}

void RegisterCancellation(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libkernel"};
    add("0D4-FVvEikw", {"libkernel", "libScePosix"}, posix_pthread_cancel);
    add("qBDmpCyGssE", &SceTwin<&posix_pthread_cancel>::Call);
    add("lZzFeSxPl08", {"libkernel", "libScePosix"}, posix_pthread_setcancelstate);
    add("OAmWq+OHSjw", &SceTwin<&posix_pthread_setcancelstate>::Call);
    add("2dEhvvjlq30", {"libkernel", "libScePosix"}, posix_pthread_setcanceltype);
    add("sCJd99Phct0", &SceTwin<&posix_pthread_setcanceltype>::Call);
    add("nYBrkGDqxh8", {"libkernel", "libScePosix"}, posix_pthread_testcancel);
    // Returns nothing, so there is no status to convert and both names share one function.
    add("LapIb799SSE", posix_pthread_testcancel);
    // The context calls are offered in both libraries and return POSIX codes unconverted. Suspend
    // and resume each answer to two identifiers.
    for (const char* const library : {"libkernel_psmkit", "libkernel"}) {
        add("cfjAjVTFG6A", library, posix_pthread_suspend_user_context_np);
        add("4e9dMKt+UYA", library, posix_pthread_suspend_user_context_np);
        add("QRdE7dBfNks", library, posix_pthread_resume_user_context_np);
        add("BYM3L--ojzI", library, posix_pthread_resume_user_context_np);
        add("YkGOXpJEtO8", library, posix_pthread_get_user_context_np);
        add("el9stmu6290", library, posix_pthread_set_user_context_np);
    }
}

} // namespace Libraries::Kernel
