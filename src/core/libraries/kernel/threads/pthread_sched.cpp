/*
 * Answers guest calls about thread identity, names, scheduling attributes, affinity and one-time
 * initialisation, and registers them with the symbol resolver. A call on another thread first
 * takes a reference or finds it locked through ThreadState, so that its fields can be used under
 * its lock; a call on current_thread skips that lookup. The helpers for this differ in who
 * unlocks, in how a dead thread is treated and in the error given back. posix_pthread_once works
 * apart from them, as a state machine on one atomic word that it shares with a cancellation
 * handler.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <sched.h>
#include <unistd.h>

#include "common/logging/log.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/exports.h"
#include "core/libraries/kernel/threads/futex.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/kernel/threads/spin.h"
#include "core/libraries/libs.h"
#include "core/memory.h"
#include "core/thread.h"

namespace Libraries::Kernel {

namespace PthreadSchedDetail {

constexpr std::size_t NameCopyMax = 32;
constexpr std::uint64_t AffinityBytes = 16;
constexpr int PriorityHighest = 767;
constexpr int PriorityLowest = 256;
// With fewer host threads than this, posix_pthread_setaffinity_np stores the set and answers 0
// without looking at the host thread.
constexpr unsigned MinHardwareThreads = 8;
// States of a once word. A second caller turns running into waiting, which is how the runner
// learns that somebody has to be woken.
constexpr int OnceNever = 0;
constexpr int OnceDone = 1;
constexpr int OnceRunning = 2;
constexpr int OnceWaiting = 3;
constexpr int OnceSpins = 100;

// Locks `thread` for a change: the caller locks itself, another thread is looked up alive.
int LockForUpdate(Pthread* thread) {
    // Callers reject a null thread first: on a thread without a current_thread, null would compare
    // equal here and be dereferenced.
    if (thread == current_thread) {
        thread->lock->lock();
        return 0;
    }
    // After a 0 the caller holds the lock and must release it before returning; after an error it
    // returns without unlocking.
    return ThreadState::Instance().FindThread(thread, false);
}

// Stores the name and labels the thread's stack memory with it. A null name empties the stored one
// but leaves the label alone.
void ApplyName(Pthread* thread, const char* name) {
    thread->name = name != nullptr ? name : "";
    if (name != nullptr && (thread->attr.attr_flags & PthreadAttrStackUser) == 0 &&
        thread->attr.stack_address != nullptr) {
        ThreadState::Instance().Memory().NameVirtualRange(
            reinterpret_cast<Core::VAddr>(thread->attr.stack_address), thread->attr.stack_size,
            name);
    }
}

// Runs `act` on a thread's name: the caller's own at once, another thread's under its lock while
// it lives (ESRCH for one not known).
template <typename Act>
int OnName(Pthread* thread, Act act) {
    if (thread != nullptr && thread == current_thread) {
        act(thread);
        return 0;
    }
    ThreadState& state = ThreadState::Instance();
    // The reference comes before the lock, because the lock is reached through the Pthread itself.
    // Each RefAdd failure is answered as ESRCH.
    if (state.RefAdd(thread, false) != 0) {
        return POSIX_ESRCH;
    }
    thread->lock->lock();
    // A dead thread that could still be referenced is left alone, yet the call answers 0, so a
    // reader's buffer stays as it was.
    if (thread->state != PthreadStateDead) {
        act(thread);
    }
    thread->lock->unlock();
    state.RefDelete(thread);
    return 0;
}

// Runs `act` on a thread under its lock; another thread is held by a reference meanwhile.
template <typename Act>
int UnderLock(Pthread* thread, Act act) {
    // Unlike OnName, this locks the caller's own thread too, hands on RefAdd's own error and does
    // not look at the thread's state.
    if (thread != nullptr && thread == current_thread) {
        std::scoped_lock lk{*thread->lock};
        act(thread);
        return 0;
    }
    ThreadState& state = ThreadState::Instance();
    if (const int ret = state.RefAdd(thread, false); ret != 0) {
        return ret;
    }
    thread->lock->lock();
    act(thread);
    thread->lock->unlock();
    state.RefDelete(thread);
    return 0;
}

// Views the guest's state field as an atomic in place; the size check keeps the view from reaching
// into neighbouring bytes.
std::atomic<std::int32_t>* OnceWord(PthreadOnce* once) {
    static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t));
    return reinterpret_cast<std::atomic<std::int32_t>*>(&once->state);
}

// Run when the routine's thread is cancelled: lets the next caller run the routine.
void OnceCancelled(void* arg) {
    std::atomic<std::int32_t>* const word = OnceWord(static_cast<PthreadOnce*>(arg));
    std::int32_t expected = OnceRunning;
    // With no waiter the word goes from 1 back to 0 and nobody needs waking. If a waiter has made
    // it 3, the exchange fails, so 0 is stored and the sleepers are woken to compete for running
    // the routine.
    if (!word->compare_exchange_strong(expected, OnceNever)) {
        word->store(OnceNever);
        Futex::WakeAll(word);
    }
}

} // namespace PthreadSchedDetail

PthreadT posix_pthread_self() {
    return current_thread;
}

int posix_pthread_equal(PthreadT thread1, PthreadT thread2) {
    return thread1 == thread2 ? 1 : 0;
}

int posix_pthread_getthreadid_np() {
    const Pthread* const curthread = current_thread;
    return curthread != nullptr ? curthread->tid.load() : 0;
}

void posix_pthread_yield() {
    sched_yield();
}

int posix_getpid() {
    return GuestProcessId;
}

int posix_pthread_rename_np(PthreadT thread, const char* name) {
    LOG_INFO(Kernel_Pthread, "name = {}", name != nullptr ? name : "(null)");
    return PthreadSchedDetail::OnName(
        thread, [name](Pthread* to) { PthreadSchedDetail::ApplyName(to, name); });
}

int posix_pthread_getname_np(PthreadT thread, char* name) {
    return PthreadSchedDetail::OnName(thread, [name](const Pthread* from) {
        std::memcpy(name, from->name.data(),
                    std::min(from->name.size(), PthreadSchedDetail::NameCopyMax));
    });
}

int posix_pthread_getschedparam(PthreadT thread, int* policy, int* priority) {
    if (policy == nullptr || priority == nullptr) {
        return POSIX_EINVAL;
    }
    return PthreadSchedDetail::UnderLock(thread, [policy, priority](const Pthread* from) {
        *policy = from->attr.sched_policy;
        *priority = from->attr.priority;
    });
}

int posix_pthread_setschedparam(PthreadT thread, int policy, const int* param) {
    if (thread == nullptr || param == nullptr) {
        return POSIX_EINVAL;
    }
    if (const int ret = PthreadSchedDetail::LockForUpdate(thread); ret != 0) {
        return ret;
    }
    thread->attr.sched_policy = policy;
    thread->attr.priority = *param;
    thread->lock->unlock();
    return 0;
}

int posix_pthread_setprio(PthreadT thread, int priority) {
    return PthreadSchedDetail::UnderLock(thread,
                                         [priority](Pthread* to) { to->attr.priority = priority; });
}

std::int32_t scePthreadGetprio(PthreadT thread, int* priority) {
    int policy = 0;
    // Each failure becomes ESRCH, including the EINVAL for a null `priority`; the output is
    // written only on success.
    if (posix_pthread_getschedparam(thread, &policy, priority) != 0) {
        return ORBIS_KERNEL_ERROR_ESRCH;
    }
    return ORBIS_OK;
}

int posix_sched_get_priority_max(int policy) {
    if (policy != SCHED_FIFO_ORBIS && policy != SCHED_RR_ORBIS) {
        return POSIX_EINVAL;
    }
    return PthreadSchedDetail::PriorityHighest;
}

int posix_sched_get_priority_min(int policy) {
    if (policy != SCHED_FIFO_ORBIS && policy != SCHED_RR_ORBIS) {
        return POSIX_EINVAL;
    }
    return PthreadSchedDetail::PriorityLowest;
}

int posix_pthread_getaffinity_np(PthreadT thread, std::uint64_t size, void* set) {
    if (thread == nullptr || set == nullptr) {
        return POSIX_EINVAL;
    }
    if (const int ret = PthreadSchedDetail::LockForUpdate(thread); ret != 0) {
        return ret;
    }
    // No stored set reads as all bits on over the whole `size`. Otherwise the smaller size is
    // copied: a 32-byte buffer over a 16-byte set keeps its last 16 bytes unchanged.
    if (thread->attr.affinity_set == nullptr) {
        std::memset(set, 0xff, size);
    } else {
        std::memcpy(set, thread->attr.affinity_set, std::min(size, thread->attr.affinity_size));
    }
    thread->lock->unlock();
    return 0;
}

int posix_pthread_setaffinity_np(PthreadT thread, std::uint64_t size, const void* set) {
    using PthreadSchedDetail::AffinityBytes;
    if (thread == nullptr || set == nullptr) {
        return POSIX_EINVAL;
    }
    if (const int ret = PthreadSchedDetail::LockForUpdate(thread); ret != 0) {
        return ret;
    }
    PthreadAttr& attr = thread->attr;
    if (size != 0) {
        if (attr.affinity_set == nullptr) {
            // Zeroed because a short `size` fills only the start: with size 4, bytes 4 to 15 are 0
            // in a new set and keep their old values in an existing one.
            attr.affinity_set = new std::uint8_t[AffinityBytes]{};
            attr.affinity_size = AffinityBytes;
        }
        std::memcpy(attr.affinity_set, set, std::min(size, AffinityBytes));
    } else {
        delete[] attr.affinity_set;
        attr.affinity_set = nullptr;
        attr.affinity_size = 0;
    }
    int ret = 0;
    // The set is already stored, so an error chosen here does not undo it. hardware_concurrency
    // may answer 0 when the count is unknown, which also lands in this first branch.
    if (std::thread::hardware_concurrency() < PthreadSchedDetail::MinHardwareThreads) {
        ret = 0;
    } else if (attr.affinity_set == nullptr) {
        ret = POSIX_EINVAL;
    } else if (!thread->host_thread || thread->host_thread->GetHandle() == pthread_t{}) {
        ret = POSIX_ESRCH;
    }
    thread->lock->unlock();
    return ret;
}

std::int32_t scePthreadGetaffinity(PthreadT thread, std::uint64_t* mask) {
    // A shorter stored set leaves the remaining bytes at 0, while a thread without a set yields a
    // mask of all ones.
    std::uint8_t set[PthreadSchedDetail::AffinityBytes] = {};
    if (const int ret = posix_pthread_getaffinity_np(thread, sizeof(set), set); ret != 0) {
        return sceKernelError(ret);
    }
    std::memcpy(mask, set, sizeof(*mask));
    return ORBIS_OK;
}

std::int32_t scePthreadSetaffinity(PthreadT thread, std::uint64_t mask) {
    // The mask fills the first 8 bytes and the other 8 stay 0. The size passed is 16 even for a
    // mask of 0, so that stores an all-zero set and does not remove it.
    std::uint8_t set[PthreadSchedDetail::AffinityBytes] = {};
    std::memcpy(set, &mask, sizeof(mask));
    return sceKernelError(posix_pthread_setaffinity_np(thread, sizeof(set), set));
}

// Traced with two callers: A moves 0 to 1 and runs the routine; B finds 1, makes it 3 and sleeps;
// A fails to move 1 to 2, so it stores 2 and wakes B, which loops, reads 2 and returns 0.
int posix_pthread_once(PthreadOnce* once, PthreadOnceRoutine routine) {
    using namespace PthreadSchedDetail;
    std::atomic<std::int32_t>* const word = OnceWord(once);
    for (;;) {
        std::int32_t state = word->load();
        switch (state) {
        case OnceNever: {
            if (!word->compare_exchange_strong(state, OnceRunning)) {
                continue;
            }
            // Needed for a routine that is cancelled: the lines after the call would not run, and
            // waiters would sleep on. The record lives in this stack frame, so it must be popped
            // before returning.
            PthreadCleanupInfo handler{&OnceCancelled, once, 0};
            Pthread* const curthread = current_thread;
            const bool pushed = curthread != nullptr && PushCleanupHandler(curthread, &handler);
            routine();
            if (pushed) {
                PopCleanupHandler(curthread, false);
            }
            std::int32_t running = OnceRunning;
            // This fails only when a waiter has replaced 1 with 3, so the wake is skipped when
            // nobody sleeps.
            if (!word->compare_exchange_strong(running, OnceDone)) {
                word->store(OnceDone);
                Futex::WakeAll(word);
            }
            return 0;
        }
        case OnceDone:
            return 0;
        case OnceRunning:
            // If this fails, the runner has ended or another caller has already marked the word,
            // so the state is read anew.
            if (!word->compare_exchange_strong(state, OnceWaiting)) {
                continue;
            }
            [[fallthrough]];
        case OnceWaiting:
            for (int spin = 0; spin < OnceSpins && word->load() == OnceWaiting; ++spin) {
                sched_yield();
            }
            // A wake alone proves nothing, so the word is checked again. Back in the outer loop, 2
            // returns, and 0 after a cancellation lets this caller try to run the routine.
            while (word->load() == OnceWaiting) {
                const Spin::AsleepScope asleep;
                Futex::Wait(word, OnceWaiting, nullptr);
            }
            continue;
        default:
            return POSIX_EINVAL;
        }
    }
}

// Functions that return no error code, such as posix_pthread_self, are registered directly under
// both of their ids; the sce functions written out above convert their own results and need no
// SceTwin.
void RegisterThread(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libkernel"};
    add("OxhIB8LB-PQ", {"libScePosix", "libkernel"}, posix_pthread_create);
    add("Jmi+9w9u0E4", {"libScePosix", "libkernel"}, posix_pthread_create_name_np);
    add("6UgtwV+0zb4", scePthreadCreate);
    add("FJrT5LuUBAU", {"libScePosix", "libkernel"}, posix_pthread_exit);
    add("3kg7rT0NQIs", posix_pthread_exit);
    add("h9CcP3J0oVM", {"libScePosix", "libkernel"}, posix_pthread_join);
    add("onNY9Byn-W8", &SceTwin<&posix_pthread_join>::Call);
    add("PkS44IGrDkM", {"libScePosix", "libkernel"}, posix_pthread_timedjoin_np);
    add("+U1R4WtXvoc", {"libScePosix", "libkernel"}, posix_pthread_detach);
    add("4qGrR6eoP9Y", &SceTwin<&posix_pthread_detach>::Call);
    add("EotR8a3ASf4", {"libScePosix", "libkernel"}, posix_pthread_self);
    add("aI+OeCz8xrQ", posix_pthread_self);
    add("7Xl257M4VNI", {"libScePosix", "libkernel"}, posix_pthread_equal);
    add("3PtV6p3QNX4", posix_pthread_equal);
    add("3eqs37G74-s", posix_pthread_getthreadid_np);
    add("EI-5-jlq2dE", posix_pthread_getthreadid_np);
    add("B5GmVDKwpn0", "libScePosix", posix_pthread_yield);
    add("T72hz6ffq08", posix_pthread_yield);
    add("6XG4B33N09g", {"libScePosix", "libkernel"}, posix_pthread_yield);
    add("HoLVWNanBBc", {"libScePosix", "libkernel"}, posix_getpid);
    add("9vyP6Z7bqzc", "libScePosix", posix_pthread_rename_np);
    add("9vyP6Z7bqzc", posix_pthread_rename_np);
    add("9vyP6Z7bqzc", posix_pthread_rename_np);
    add("oxMp8uPqa+U", posix_pthread_rename_np);
    add("GBUY7ywdULE", &SceTwin<&posix_pthread_rename_np>::Call);
    add("9HzfhdtESio", posix_pthread_getname_np);
    add("How7B8Oet6k", &SceTwin<&posix_pthread_getname_np>::Call);
    add("FIs3-UQT9sg", {"libScePosix", "libkernel"}, posix_pthread_getschedparam);
    add("P41kTWUS3EI", &SceTwin<&posix_pthread_getschedparam>::Call);
    add("Xs9hdiD7sAA", {"libScePosix", "libkernel"}, posix_pthread_setschedparam);
    add("oIRFTjoILbg", &SceTwin<&posix_pthread_setschedparam>::Call);
    add("a2P9wYGeZvc", "libScePosix", posix_pthread_setprio);
    add("W0Hpm2X0uPE", &SceTwin<&posix_pthread_setprio>::Call);
    add("1tKyG7RlMJo", scePthreadGetprio);
    add("CBNtXOoef-E", {"libScePosix", "libkernel"}, posix_sched_get_priority_max);
    add("m0iS6jNsXds", {"libScePosix", "libkernel"}, posix_sched_get_priority_min);
    add("Jb2uGFMr688", posix_pthread_getaffinity_np);
    add("5KWrg7-ZqvE", posix_pthread_setaffinity_np);
    add("rcrVFJsQWRY", scePthreadGetaffinity);
    add("bt3CTBKmGyI", scePthreadSetaffinity);
    add("Z4QosVuAsA0", {"libScePosix", "libkernel"}, posix_pthread_once);
    add("14bOACANTBo", &SceTwin<&posix_pthread_once>::Call);
    add("rNhWz+lvOMU", _sceKernelSetThreadDtors);
}

void RegisterCleanup(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libkernel"};
    add("4ZeZWcMsAV0", "libScePosix", posix_pthread_cleanup_push);
    add("1xvtUVx1-Sg", __pthread_cleanup_push_imp);
    add("RVxb0Ssa5t0", "libScePosix", posix_pthread_cleanup_pop);
    add("iWsFlYMf3Kw", posix_pthread_cleanup_pop);
}

} // namespace Libraries::Kernel
