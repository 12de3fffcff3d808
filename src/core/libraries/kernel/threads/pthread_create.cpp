#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/reserved_core.h"
#include "common/thread.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/kernel_thread.h"
#include "core/libraries/kernel/threads/exception.h"
#include "core/libraries/kernel/threads/futex.h"
#include "core/libraries/kernel/threads/guest_access.h"
#include "core/libraries/kernel/threads/handle_access.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/kernel/threads/spin.h"
#include "core/libraries/kernel/time.h"
#include "core/memory.h"
#include "core/thread.h"
#include "core/tls.h"

namespace Libraries::Kernel {

namespace PthreadCreateDetail {

constexpr std::int32_t JoinWordWaiting = 1;
constexpr std::int32_t JoinWordStep = 2;

constexpr std::uint64_t ExtraStackSize = 0x20000;
constexpr std::uint64_t AffinitySetBytes = 16;

constexpr std::int64_t MaxDeadlineSeconds = std::int64_t{1} << 33;

std::atomic<std::int32_t> g_next_tid{1};
std::atomic<PthreadThreadDtor> g_thread_dtor{nullptr};
std::atomic<void (*)()> g_add_current{nullptr};
std::atomic<void (*)()> g_remove_current{nullptr};

bool PushCleanup(Pthread* thread, PthreadCleanupInfo* info) {
    auto* const node = new (std::nothrow) PthreadCleanupNode{thread->cleanup, info};
    if (node == nullptr) {
        return false;
    }
    thread->cleanup = node;
    return true;
}

void PopCleanup(Pthread* thread, bool execute) {
    PthreadCleanupNode* const node = thread->cleanup;
    if (node == nullptr) {
        return;
    }
    thread->cleanup = node->next;
    PthreadCleanupInfo* const info = node->info;
    delete node;
    if (execute) {
        info->routine(info->routine_arg);
    }
    if (info->onheap != 0) {
        delete info;
    }
}

// Everything a leaving thread does before its host thread ends: clean-up handlers, destructors,
// the record's death and the wake of its joiner.
void LeaveGuestThread(Pthread* curthread, void* value) {
    ASSERT_MSG(!curthread->exiting.load(), "Thread {} has called pthread_exit from a destructor",
               fmt::ptr(curthread));
    if (const auto remove_current = g_remove_current.load()) {
        remove_current();
    }

    curthread->exiting = true;
    curthread->no_cancel = true;
    curthread->cancel_async = false;
    curthread->at_cancel_point = false;
    curthread->exit_value = reinterpret_cast<std::uint64_t>(value);

    while (curthread->cleanup != nullptr) {
        PopCleanup(curthread, true);
    }
    if (const PthreadThreadDtor dtor = g_thread_dtor.load()) {
        dtor();
    }
    if (curthread->specific != nullptr) {
        _thread_cleanupspecific(curthread);
    }

    ThreadState& state = ThreadState::Instance();
    state.active_threads.fetch_sub(1);
    Spin::ThreadEnded();
    curthread->lock->lock();
    curthread->state = PthreadStateDead;
    curthread->refcount--;
    state.TryCollect(curthread);

    // The record outlives this: collection waits until this host thread has ended.
    curthread->tid = TidTerminated;
    WakeJoiner(curthread);
}

void* RunGuestThread(void* arg) {
    auto* const curthread = static_cast<Pthread*>(arg);
    current_thread = curthread;
    Spin::ThreadStarted();
    const std::string name = curthread->name;
    Common::SetCurrentThreadName(name.c_str());
    if (const std::uint64_t cpus = Common::GetGuestThreadCpuMask(); cpus != 0) {
        Common::SetCurrentThreadAffinityMask(cpus);
    }
    if (const auto add_current = g_add_current.load()) {
        add_current();
    }
    Core::SetTcbBase(curthread->tcb);
    curthread->signal_stack = ThreadState::Instance().TakeSignalStack();
    static const std::size_t signal_stack_size = Core::HostThread::SignalStackSize();
    curthread->host_thread->Initialize(curthread->signal_stack, signal_stack_size);

    sigset_t cancel_set;
    sigemptyset(&cancel_set);
    sigaddset(&cancel_set, CancelSignal());
    ASSERT_MSG(pthread_sigmask(SIG_UNBLOCK, &cancel_set, nullptr) == 0,
               "Failed to unblock pthread cancellation signal");
    // Signals raised before the host thread could be reached are delivered now. Taking the
    // record's lock orders this after any raise that did not see the host thread yet.
    { std::scoped_lock lk{*curthread->lock}; }
    if (HasDeliverableSignal(curthread)) {
        InterruptThread(curthread);
    }

    const auto top = (reinterpret_cast<std::uint64_t>(curthread->attr.stack_address) +
                      curthread->attr.stack_size) &
                     ~std::uint64_t{15};
    const std::uint64_t result =
        CallOnStack(curthread->start_arg,
                    reinterpret_cast<std::uint64_t (*)(void*)>(
                        reinterpret_cast<void (*)()>(curthread->start_routine)),
                    reinterpret_cast<void*>(top));
    // A returning entry leaves as pthread_exit would, but without unwinding the host stack.
    LeaveGuestThread(curthread, reinterpret_cast<void*>(result));
    return nullptr;
}

// The name at a guest address, read up to its end or the bound; nothing for a name outside the
// guest's range (the program's own strings) or one that cannot be read.
std::optional<std::string> GuestName(const Core::MemoryManager& memory, const char* name) {
    const auto address = reinterpret_cast<Core::VAddr>(name);
    if (name == nullptr || address < memory.GetLowestAddress() ||
        address >= memory.GetHighestAddress()) {
        return std::nullopt;
    }
    return ReadGuestName(name);
}

// Clears the join bookkeeping of a joiner that is cancelled while it waits.
struct JoinCleanup {
    Pthread* joiner;
    Pthread* target;

    static void Run(void* arg) {
        const auto* const self = static_cast<JoinCleanup*>(arg);
        {
            std::scoped_lock lk{*self->joiner->lock};
            self->joiner->join_target = nullptr;
        }
        std::scoped_lock lk{*self->target->lock};
        self->target->joiner = nullptr;
    }
};

// Sleeps on the target's join word until its tid reads terminated: false once the real-time
// deadline (null: none) has passed first. A pending cancellation of the caller ends it here.
bool WaitForEnd(Pthread* curthread, Pthread* pthread, const OrbisKernelTimespec* deadline) {
    // Beyond what the clock can hold the deadline never comes.
    const bool timed = deadline != nullptr && deadline->tv_sec < MaxDeadlineSeconds;
    const timespec until = timed ? timespec{static_cast<time_t>(deadline->tv_sec),
                                            static_cast<long>(deadline->tv_nsec)}
                                 : timespec{};
    for (;;) {
        // Marked before tid is read: an end or a cancellation after the read changes the word
        // and so cannot be slept through.
        const std::int32_t seen = pthread->join_word.fetch_or(JoinWordWaiting) | JoinWordWaiting;
        if (pthread->tid.load() == TidTerminated) {
            return true;
        }
        if (curthread != nullptr && ShouldCancel(curthread)) {
            TestCancel(curthread);
        }
        long slept;
        {
            const Spin::AsleepScope asleep;
            slept = Futex::WaitRealTime(&pthread->join_word, seen, timed ? &until : nullptr);
        }
        if (slept == -1 && errno == ETIMEDOUT) {
            return pthread->tid.load() == TidTerminated;
        }
    }
}

int Join(Pthread* pthread, void** thread_return, const OrbisKernelTimespec* deadline) {
    Pthread* const curthread = current_thread;
    if (pthread == nullptr) {
        return POSIX_EINVAL;
    }
    if (pthread == curthread) {
        return POSIX_EDEADLK;
    }
    ThreadState& state = ThreadState::Instance();
    if (state.FindThread(pthread, true) != 0) {
        return POSIX_ESRCH;
    }
    if (pthread->IsDetached()) {
        pthread->lock->unlock();
        return POSIX_EINVAL;
    }
    if (pthread->joiner != nullptr) {
        pthread->lock->unlock();
        return POSIX_ENOTSUP_THR;
    }
    // A joiner on one of the program's own threads has no record; it still has to keep a
    // second join or a detach away from a record it is about to collect.
    static Pthread host_joiner;
    pthread->joiner = curthread != nullptr ? curthread : &host_joiner;
    if (curthread != nullptr) {
        std::scoped_lock lk{*curthread->lock};
        curthread->join_target = pthread;
    }
    pthread->lock->unlock();

    JoinCleanup cleanup{curthread, pthread};
    PthreadCleanupInfo cleanup_info{&JoinCleanup::Run, &cleanup, 0};
    bool pushed = false;
    if (curthread != nullptr) {
        pushed = PushCleanup(curthread, &cleanup_info);
        curthread->at_cancel_point = true;
        TestCancel(curthread);
    }

    const bool timed_out = !WaitForEnd(curthread, pthread, deadline);

    if (curthread != nullptr) {
        curthread->at_cancel_point = false;
        {
            std::scoped_lock lk{*curthread->lock};
            curthread->join_target = nullptr;
        }
        if (pushed) {
            PopCleanup(curthread, false);
        }
    }

    if (timed_out) {
        std::scoped_lock lk{*pthread->lock};
        pthread->joiner = nullptr;
        return POSIX_ETIMEDOUT;
    }
    const std::uint64_t value = pthread->exit_value;
    // The host thread may still be on its way out; collection joins it before anything of the
    // record is handed out again, so the joiner does not sleep a second time for it here.
    pthread->lock->lock();
    pthread->flags |= ThrFlagsDetached;
    pthread->joiner = nullptr;
    state.TryCollect(pthread);
    if (thread_return != nullptr) {
        *thread_return = reinterpret_cast<void*>(value);
    }
    return 0;
}

} // namespace PthreadCreateDetail

void WakeJoiner(Pthread* thread) {
    using namespace PthreadCreateDetail;
    if ((thread->join_word.fetch_add(JoinWordStep) & JoinWordWaiting) != 0) {
        Futex::WakeAll(&thread->join_word);
    }
}

bool PushCleanupHandler(Pthread* thread, PthreadCleanupInfo* info) {
    return PthreadCreateDetail::PushCleanup(thread, info);
}

void PopCleanupHandler(Pthread* thread, bool execute) {
    PthreadCreateDetail::PopCleanup(thread, execute);
}

void SetGuestThreadListHooks(const GuestThreadListHooks& hooks) {
    PthreadCreateDetail::g_add_current.store(hooks.add_current);
    PthreadCreateDetail::g_remove_current.store(hooks.remove_current);
}

int posix_pthread_create_name_np(PthreadT* thread, const PthreadAttrT* attr, PthreadEntryFunc entry,
                                 void* arg, const char* name) {
    using namespace PthreadCreateDetail;
    // Refused before anything is made: the handle is stored through `thread` at the end.
    const PthreadAttr* given;
    if (!GuestWritable(thread) || !GivenAttr(attr, &given)) {
        return POSIX_EINVAL;
    }
    Pthread* const curthread = current_thread;
    ThreadState& state = ThreadState::Instance();
    // The program's own threads collect too: else every thread they join or detach would keep
    // its record and stack for the rest of the run.
    if (curthread == nullptr && state.CollectCount() > ThreadState::CollectThreshold) {
        state.GC(nullptr);
    }
    Pthread* const new_thread = state.AllocThread(curthread);
    if (new_thread == nullptr) {
        return POSIX_EAGAIN;
    }

    PthreadAttr& copy = new_thread->attr;
    if (given != nullptr) {
        copy = *given;
        // The thread keeps a set of its own: sharing the creator's would let a later change on
        // either side write into, or free, memory the other still uses.
        if (copy.affinity_set != nullptr && copy.affinity_size != 0) {
            auto* const own = new std::uint8_t[AffinitySetBytes]{};
            std::memcpy(own, copy.affinity_set, std::min(copy.affinity_size, AffinitySetBytes));
            copy.affinity_set = own;
            copy.affinity_size = AffinitySetBytes;
        } else {
            copy.affinity_set = nullptr;
            copy.affinity_size = 0;
        }
    } else {
        copy = ThrAttrDefault;
    }
    if (curthread != nullptr && copy.sched_inherit == PthreadInheritSched) {
        copy.attr_flags = (copy.attr_flags & ~PthreadAttrScopeSystem) |
                          (curthread->attr.attr_flags & PthreadAttrScopeSystem);
        copy.priority = curthread->attr.priority;
        copy.sched_policy = curthread->attr.sched_policy;
    }

    new_thread->tid = g_next_tid.fetch_add(1) + 1;
    if (copy.stack_address == nullptr) {
        // Saturates: a size this large is refused by CreateStack instead of wrapping to a small one.
        copy.stack_size = copy.stack_size > ~std::uint64_t{0} - ExtraStackSize
                              ? ~std::uint64_t{0}
                              : copy.stack_size + ExtraStackSize;
    }
    if (state.CreateStack(&copy) != 0) {
        state.FreeThread(curthread, new_thread);
        return POSIX_EAGAIN;
    }

    new_thread->magic = ThrMagic;
    new_thread->start_routine = entry;
    new_thread->start_arg = arg;
    new_thread->cancel_enable = true;
    new_thread->cancel_async = false;
    if (auto given = GuestName(state.Memory(), name)) {
        new_thread->name = std::move(*given);
    } else {
        new_thread->name = fmt::format("Thread{}", new_thread->tid.load());
    }
    new_thread->state = PthreadStateRunning;
    if ((copy.attr_flags & PthreadAttrDetached) != 0) {
        new_thread->flags |= ThrFlagsDetached;
    }
    new_thread->refcount = 1;

    state.Link(curthread, new_thread);
    // Published before the host thread exists, so a fast child already sees its handle.
    *thread = new_thread;

    new_thread->host_thread = std::make_unique<Core::HostThread>();
    const int error = new_thread->host_thread->Create(&RunGuestThread, new_thread);
    ASSERT_MSG(error == 0, "Failed to create thread with error {}", error);
    return 0;
}

int posix_pthread_create(PthreadT* thread, const PthreadAttrT* attr, PthreadEntryFunc entry,
                         void* arg) {
    return posix_pthread_create_name_np(thread, attr, entry, arg, nullptr);
}

int scePthreadCreate(PthreadT* thread, const PthreadAttrT* attr, PthreadEntryFunc entry, void* arg,
                     const char* name) {
    return sceKernelError(posix_pthread_create_name_np(thread, attr, entry, arg, name));
}

void posix_pthread_exit(void* value) {
    Pthread* const curthread = current_thread;
    ASSERT_MSG(curthread != nullptr, "pthread_exit called on a host thread");
    PthreadCreateDetail::LeaveGuestThread(curthread, value);
    curthread->host_thread->Exit();
    UNREACHABLE();
}

int posix_pthread_join(PthreadT thread, void** value) {
    return PthreadCreateDetail::Join(thread, value, nullptr);
}

int posix_pthread_timedjoin_np(PthreadT thread, void** value, const OrbisKernelTimespec* deadline) {
    if (deadline == nullptr || deadline->tv_sec < 0 || deadline->tv_nsec >= 1'000'000'000) {
        return POSIX_EINVAL;
    }
    return PthreadCreateDetail::Join(thread, value, deadline);
}

int posix_pthread_detach(PthreadT thread) {
    if (thread == nullptr) {
        return POSIX_EINVAL;
    }
    ThreadState& state = ThreadState::Instance();
    if (state.FindThread(thread, true) != 0) {
        return POSIX_ESRCH;
    }
    if (thread->IsDetached() || thread->joiner != nullptr) {
        thread->lock->unlock();
        return POSIX_EINVAL;
    }
    thread->flags |= ThrFlagsDetached;
    state.TryCollect(thread);
    return 0;
}

void posix_pthread_cleanup_push(void (*routine)(void*), void* arg) {
    Pthread* const curthread = current_thread;
    if (curthread == nullptr) {
        return;
    }
    auto* const info = new (std::nothrow) PthreadCleanupInfo{routine, arg, 1};
    if (info == nullptr) {
        return;
    }
    if (!PthreadCreateDetail::PushCleanup(curthread, info)) {
        delete info;
    }
}

void __pthread_cleanup_push_imp(void (*routine)(void*), void* arg, PthreadCleanupInfo* info) {
    Pthread* const curthread = current_thread;
    if (curthread == nullptr) {
        return;
    }
    *info = PthreadCleanupInfo{routine, arg, 0};
    PthreadCreateDetail::PushCleanup(curthread, info);
}

void posix_pthread_cleanup_pop(int execute) {
    if (Pthread* const curthread = current_thread) {
        PthreadCreateDetail::PopCleanup(curthread, execute != 0);
    }
}

void _sceKernelSetThreadDtors(PthreadThreadDtor dtor) {
    PthreadCreateDetail::g_thread_dtor.store(dtor);
}

} // namespace Libraries::Kernel
