// Guest threads: the thread record, its attributes, its thread control block, the process-wide
// registry of records with their stacks, thread-specific data, and the exports that reach them.
#pragma once

#include <chrono>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/slab_heap.h"
#include "core/libraries/kernel/threads/tcb.h"

namespace Core {
class HostThread;
class MemoryManager;
} // namespace Core

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {

struct Pthread;
struct SleepQueue;
struct OrbisKernelTimespec;
struct PthreadMutex;

using PthreadEntryFunc = void* (*)(void* arg);
using PthreadKeyDestructor = void (*)(void* value);

// The console's ENOTSUP, which the attribute calls answer.
constexpr int POSIX_ENOTSUP_THR = 45;

// Scheduling policies of the console's POSIX layer.
constexpr int SCHED_FIFO_ORBIS = 1;
constexpr int SCHED_OTHER_ORBIS = 2;
constexpr int SCHED_RR_ORBIS = 3;
constexpr int PthreadInheritSched = 4;
constexpr int PthreadExplicitSched = 0;

// attr_flags bits.
constexpr int PthreadAttrDetached = 1;
constexpr int PthreadAttrScopeSystem = 2;
constexpr int PthreadAttrStackUser = 0x100;

// Pthread::flags bits.
constexpr int ThrFlagsSuspended = 4;
constexpr int ThrFlagsDetached = 8;

constexpr int PthreadStateRunning = 0;
constexpr int PthreadStateDead = 1;
// The tid of a thread that has finished.
constexpr std::int32_t TidTerminated = 1;
constexpr std::uint32_t ThrMagic = 0xd09ba115;

constexpr std::size_t PthreadKeysMax = 256;
constexpr int PthreadDestructorIterations = 4;

struct PthreadAttr {
    std::int32_t sched_policy;
    std::int32_t sched_inherit;
    std::int32_t priority;
    std::int32_t create_suspended;
    std::int32_t attr_flags;
    void* stack_address;
    std::uint64_t stack_size;
    std::uint64_t guard_size;
    std::uint64_t affinity_size;
    std::uint8_t* affinity_set;
};
using PthreadAttrT = PthreadAttr*;

// What a thread created without attributes gets, and a new attribute object.
extern const PthreadAttr ThrAttrDefault;

// Guest-visible: a guest may supply the storage of one.
struct PthreadCleanupInfo {
    void (*routine)(void* arg);
    void* routine_arg;
    std::int32_t onheap;
};
struct PthreadCleanupNode {
    PthreadCleanupNode* next;
    PthreadCleanupInfo* info;
};

struct PthreadSpecificElem {
    const void* data;
    std::int32_t seqno;
};

// One guest thread. Records are carved from guest memory by ThreadState; the guest holds
// pointers to them as its thread handles.
struct Pthread {
    Pthread();
    ~Pthread();
    Pthread(const Pthread&) = delete;
    Pthread& operator=(const Pthread&) = delete;

    std::atomic<std::int32_t> tid{0};
    std::unique_ptr<std::mutex> lock;
    std::int32_t sleepq_depth = 0;
    std::int32_t critical_depth = 0;
    std::int32_t refcount = 0;
    PthreadEntryFunc start_routine = nullptr;
    void* start_arg = nullptr;
    std::unique_ptr<Core::HostThread> host_thread;
    PthreadAttr attr{};
    std::atomic<bool> cancel_enable{false};
    std::atomic<bool> cancel_pending{false};
    std::atomic<bool> at_cancel_point{false};
    std::atomic<bool> no_cancel{false};
    std::atomic<bool> cancel_async{false};
    std::atomic<bool> exiting{false};
    std::atomic<bool> in_sigsuspend{false};
    std::int32_t state = PthreadStateRunning;
    Pthread* joiner = nullptr;
    std::int32_t flags = 0;
    std::uint64_t exit_value = 0;
    PthreadSpecificElem* specific = nullptr;
    std::int32_t specific_count = 0;
    std::int32_t rdlock_count = 0;
    Tcb* tcb = nullptr;
    // What `tcb` was made under, so that a record parked with it can hand it on.
    TcbOrigin tcb_origin{};
    PthreadCleanupNode* cleanup = nullptr;
    std::uint32_t magic = 0;
    std::string name;
    std::atomic<std::int32_t> wake_sema{0};
    SleepQueue* sleep_queue = nullptr;
    std::uint64_t wait_channel = 0;
    // Links of the sleep queue this thread waits in.
    Pthread* sleepq_next = nullptr;
    Pthread* sleepq_prev = nullptr;
    PthreadMutex* relock_mutex = nullptr;
    bool will_sleep = false;
    std::int32_t deferred_count = 0;
    std::array<std::atomic<std::int32_t>*, 50> deferred_wakes{};
    Pthread* join_target = nullptr;
    // Joiners sleep on this word until `tid` becomes TidTerminated: bit 0 says one may be
    // asleep, the rest counts the changes that should wake it (the end, a cancellation).
    std::atomic<std::int32_t> join_word{0};
    std::array<std::atomic<std::int32_t>, 128> pending_signals{};
    std::array<std::atomic<std::uint32_t>, 4> signal_mask{};
    std::atomic<std::int32_t> sigwait_word{0};
    std::atomic<bool> in_sigwait{false};
    std::atomic<bool> handler_ran{false};
    std::array<std::atomic<std::uint32_t>, 4> sigwait_set{};
    void* alt_stack_base = nullptr;
    std::uint64_t alt_stack_size = 0;
    std::int32_t alt_stack_flags = 0;
    std::array<std::uint8_t, 1152> saved_context{};
    std::atomic<bool> context_saved{false};
    // The host thread's alternate signal stack, from ThreadState's cache.
    void* signal_stack = nullptr;

    bool IsDetached() const {
        return (flags & ThrFlagsDetached) != 0;
    }

    // Blocks on wake_sema: without a limit (null), for `usec` microseconds (RelativeTimeout),
    // or until an absolute time of the console clock `clock_id`. First wakes the threads whose
    // wake-ups this thread deferred. True when woken, false when the limit passed first.
    bool Sleep(const OrbisKernelTimespec* abstime, std::uint64_t usec, std::int32_t clock_id);
};

// The marker that selects the relative form of the timed waits.
inline const OrbisKernelTimespec* const RelativeTimeout =
    reinterpret_cast<const OrbisKernelTimespec*>(~std::uintptr_t{0});

// Wake words count wake-ups for the one thread that sleeps on the word. Adds one, and wakes the
// thread when it sleeps.
void WakeWord(std::atomic<std::int32_t>* word);
// WakeWord in two halves, for a waker that adds the wake-up under its lock and makes the system
// call once it has let go: a sleeper woken under the lock would only block on it. Adds one;
// true when the thread sleeps and needs WakeSleeper. The word may be gone by then (its thread
// saw the wake-up and left): the call then at most wakes another sleeper early, which sleeps
// again, as every sleep checks its word.
bool MarkWakeWord(std::atomic<std::int32_t>* word);
void WakeSleeper(std::atomic<std::int32_t>* word);
// Takes one wake-up from the word if there is one.
bool TakeWakeWord(std::atomic<std::int32_t>* word);
// Sleeps until a wake-up can be taken from the word (true) or the monotonic deadline (null:
// none) passes (false). Does not spin.
bool SleepOnWakeWord(std::atomic<std::int32_t>* word, const timespec* deadline);
// For words that count events for sleepers that compare what they saw: adds one and wakes
// them all.
void BumpWord(std::atomic<std::int32_t>* word);
// Wakes and clears the calling thread's deferred wake-ups.
void FlushDeferredWakes(Pthread* thread);
// Counts a change on `thread`'s join word and wakes the joiner sleeping on it, if any.
void WakeJoiner(Pthread* thread);
using PthreadT = Pthread*;

// The guest thread of the calling host thread; null on the program's own threads. Set by the
// guest thread start routine before any guest code runs.
extern thread_local Pthread* current_thread;

// Who holds a lock taken by the calling thread: its guest record, or on the program's own
// threads a per-thread stand-in that is never dereferenced.
extern thread_local char host_owner_identity;
inline Pthread* OwnerSelf() {
    Pthread* const thread = current_thread;
    return thread != nullptr ? thread : reinterpret_cast<Pthread*>(&host_owner_identity);
}

// A stack in the cache keeps this in its top 24 bytes.
struct CachedStack {
    std::uint64_t stack_size;
    std::uint64_t guard_size;
    void* stack_address;
};

// The process-wide registry of thread records, with the record heap and the stack cache.
class ThreadState {
public:
    static constexpr std::size_t HeapSlots = 100'005;
    static constexpr std::uint64_t HeapBytes = 0x11740000;
    static constexpr std::int32_t MaxThreads = 100'000;
    static constexpr std::size_t MaxCachedThreads = 100;
    static constexpr std::size_t CollectThreshold = 4;
    static constexpr std::uint64_t StackTop = 0x7efdf4000;
    static constexpr std::uint64_t StackGranule = 0x4000;
    static constexpr std::uint64_t DefaultStackSize = 0x100000;
    static constexpr std::uint64_t DefaultGuardSize = 0x4000;

    // Maps the record heap in `memory`; a refusal stops the program.
    explicit ThreadState(Core::MemoryManager& memory);
    ~ThreadState();
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;

    // The process-wide registry over the process-wide memory manager, made on first use.
    static ThreadState& Instance();
    // Makes `state` what Instance gives (null: back to the process-wide one). For tests that
    // own their memory manager.
    static void SetInstance(ThreadState* state);

    // A fresh record with its TCB, or null when the heap is exhausted. `curthread` is the
    // calling guest thread, null on a host thread. A parked record comes with the TCB and TLS
    // block it was parked with, made new again.
    Pthread* AllocThread(Pthread* curthread);
    // Parks the record with its TCB while fewer than MaxCachedThreads are parked; otherwise
    // destroys the TCB and gives the slot back to the heap.
    void FreeThread(Pthread* curthread, Pthread* thread);

    // Puts a created thread in the set of live records.
    void Link(Pthread* curthread, Pthread* thread);

    // 0 with thread->lock held; ESRCH for an unknown (or, unless asked for, dead) thread;
    // EINVAL for null.
    int FindThread(Pthread* thread, bool include_dead);
    int RefAdd(Pthread* thread, bool include_dead);
    void RefDelete(Pthread* thread);
    // Called with thread->lock held; always releases it.
    void TryCollect(Pthread* thread);
    // Hands finished, detached, unreferenced records and their stacks back for reuse.
    void GC(Pthread* curthread);

    // Gives the attributes a stack: the caller's own, a cached one or a new one. 0 or -1.
    int CreateStack(PthreadAttr* attr);
    // Puts a dead thread's stack in the cache. Called with list_lock held.
    void ReleaseStack(PthreadAttr* attr);

    // Alternate signal stacks for host threads: a thread takes one as it starts and its
    // collection gives it back, so short threads do not map and unmap one each. A refusal of
    // the host stops the program.
    void* TakeSignalStack();
    void ReturnSignalStack(void* stack);

    bool IsLive(Pthread* thread);
    // Records not yet handed to collection: threads that run, or ended but are not joined.
    std::size_t LiveCount();
    std::size_t CollectCount();
    std::size_t CachedRecordCount();
    std::size_t CachedStackCount();
    Core::MemoryManager& Memory() const {
        return memory;
    }
    const Common::SlabHeap<Pthread>& Heap() const {
        return heap;
    }

    std::atomic<std::int32_t> total_threads{0};
    std::atomic<std::int32_t> active_threads{0};
    std::mutex free_lock;
    std::mutex tcb_lock;
    std::mutex list_lock;

private:
    Core::MemoryManager& memory;
    Common::SlabHeap<Pthread> heap;
    std::set<Pthread*> threads;
    std::list<Pthread*> gc_list;
    std::size_t gc_count = 0;
    std::vector<Pthread*> free_threads;
    std::deque<CachedStack*> default_stacks;
    std::list<CachedStack*> other_stacks;
    std::size_t other_stack_count = 0;
    std::uint64_t last_stack = 0;
    std::mutex signal_stack_lock;
    std::vector<void*> signal_stacks;
};

// Thread attributes. The posix_ bodies answer errno values, the sce twins kernel codes.
int posix_pthread_attr_init(PthreadAttrT* attr);
int posix_pthread_attr_destroy(PthreadAttrT* attr);
int posix_pthread_attr_get_np(PthreadT thread, PthreadAttrT* attr);
int posix_pthread_attr_getdetachstate(const PthreadAttrT* attr, int* state);
int posix_pthread_attr_setdetachstate(PthreadAttrT* attr, int state);
int posix_pthread_attr_getscope(const PthreadAttrT* attr, int* scope);
int posix_pthread_attr_setscope(PthreadAttrT* attr, int scope);
int posix_pthread_attr_getinheritsched(const PthreadAttrT* attr, int* inherit);
int posix_pthread_attr_setinheritsched(PthreadAttrT* attr, int inherit);
int posix_pthread_attr_getschedpolicy(const PthreadAttrT* attr, int* policy);
int posix_pthread_attr_setschedpolicy(PthreadAttrT* attr, int policy);
int posix_pthread_attr_getschedparam(const PthreadAttrT* attr, int* param);
int posix_pthread_attr_setschedparam(PthreadAttrT* attr, const int* param);
int posix_pthread_attr_getstack(const PthreadAttrT* attr, void** addr, std::uint64_t* size);
int posix_pthread_attr_setstack(PthreadAttrT* attr, void* addr, std::uint64_t size);
int posix_pthread_attr_getstackaddr(const PthreadAttrT* attr, void** addr);
int posix_pthread_attr_setstackaddr(PthreadAttrT* attr, void* addr);
int posix_pthread_attr_getstacksize(const PthreadAttrT* attr, std::uint64_t* size);
int posix_pthread_attr_setstacksize(PthreadAttrT* attr, std::uint64_t size);
int posix_pthread_attr_getguardsize(const PthreadAttrT* attr, std::uint64_t* size);
int posix_pthread_attr_setguardsize(PthreadAttrT* attr, std::uint64_t size);
int posix_pthread_attr_setcreatesuspend_np(PthreadAttrT* attr);
int posix_pthread_attr_getaffinity_np(const PthreadAttrT* attr, std::uint64_t size, void* set);
int posix_pthread_attr_setaffinity_np(PthreadAttrT* attr, std::uint64_t size, const void* set);
std::int32_t scePthreadAttrGetaffinity(const PthreadAttrT* attr, std::uint64_t* mask);
std::int32_t scePthreadAttrSetaffinity(PthreadAttrT* attr, std::uint64_t mask);

// Thread-specific data, of the calling guest thread (current_thread must be set).
int posix_pthread_key_create(std::int32_t* key, PthreadKeyDestructor destructor);
int posix_pthread_key_delete(std::int32_t key);
int posix_pthread_setspecific(std::int32_t key, const void* value);
const void* posix_pthread_getspecific(std::int32_t key);
// At thread exit, on the exiting thread: runs the destructors of its values.
void _thread_cleanupspecific(Pthread* curthread);

// Threads. The posix_ bodies answer the console's errno values; the sce twins kernel codes.
using PthreadOnceRoutine = void (*)();
struct PthreadOnce {
    std::int32_t state; // 0 never run, 1 done, 2 running, 3 running with waiters
    std::int32_t reserved;
};
using PthreadThreadDtor = void (*)();

// Where guest threads join and leave the list that pausing the guest holds. Unset: nothing.
struct GuestThreadListHooks {
    void (*add_current)() = nullptr;
    void (*remove_current)() = nullptr;
};
void SetGuestThreadListHooks(const GuestThreadListHooks& hooks);

// The clean-up stack of `thread` for handlers the kernel pushes itself; false when nothing was
// pushed.
bool PushCleanupHandler(Pthread* thread, PthreadCleanupInfo* info);
void PopCleanupHandler(Pthread* thread, bool execute);

int posix_pthread_create_name_np(PthreadT* thread, const PthreadAttrT* attr, PthreadEntryFunc entry,
                                 void* arg, const char* name);
int posix_pthread_create(PthreadT* thread, const PthreadAttrT* attr, PthreadEntryFunc entry,
                         void* arg);
[[noreturn]] void posix_pthread_exit(void* value);
int posix_pthread_join(PthreadT thread, void** value);
// `deadline` is seconds and nanoseconds of the real-time clock.
int posix_pthread_timedjoin_np(PthreadT thread, void** value, const OrbisKernelTimespec* deadline);
int posix_pthread_detach(PthreadT thread);
PthreadT posix_pthread_self();
int posix_pthread_equal(PthreadT thread1, PthreadT thread2);
int posix_pthread_getthreadid_np();
void posix_pthread_yield();
int posix_getpid();
int posix_pthread_rename_np(PthreadT thread, const char* name);
int posix_pthread_getname_np(PthreadT thread, char* name);
int posix_pthread_getschedparam(PthreadT thread, int* policy, int* priority);
int posix_pthread_setschedparam(PthreadT thread, int policy, const int* param);
int posix_pthread_setprio(PthreadT thread, int priority);
int posix_sched_get_priority_max(int policy);
int posix_sched_get_priority_min(int policy);
int posix_pthread_getaffinity_np(PthreadT thread, std::uint64_t size, void* set);
int posix_pthread_setaffinity_np(PthreadT thread, std::uint64_t size, const void* set);
int posix_pthread_once(PthreadOnce* once, PthreadOnceRoutine routine);
void posix_pthread_cleanup_push(void (*routine)(void*), void* arg);
void __pthread_cleanup_push_imp(void (*routine)(void*), void* arg, PthreadCleanupInfo* info);
void posix_pthread_cleanup_pop(int execute);
int scePthreadCreate(PthreadT* thread, const PthreadAttrT* attr, PthreadEntryFunc entry, void* arg,
                     const char* name);
std::int32_t scePthreadGetprio(PthreadT thread, int* priority);
std::int32_t scePthreadGetaffinity(PthreadT thread, std::uint64_t* mask);
std::int32_t scePthreadSetaffinity(PthreadT thread, std::uint64_t mask);
void _sceKernelSetThreadDtors(PthreadThreadDtor dtor);

// Cancellation. A thread should be cancelled when a cancellation is pending, enabled and the
// thread is not exiting; it may be now when it holds no sleep-queue lock and is in no critical
// region. Ending as cancelled is pthread_exit with the value 1.
constexpr std::uint64_t CanceledExitValue = 1;
// The host signal that carries cancellation to another thread.
int CancelSignal();
bool ShouldCancel(const Pthread* thread);
// Ends the calling thread `thread` when it should and may be cancelled.
void TestCancel(Pthread* thread);
// The same for a thread in asynchronous mode that is not at a cancellation point.
void CheckAsyncCancel(Pthread* thread);
// Short regions in which cancellation waits (the semaphores' own locks).
void EnterCriticalRegion(Pthread* thread);
void LeaveCriticalRegion(Pthread* thread);
int InterruptPthreadForCancellation(Pthread* target);
// Installs the handler of CancelSignal and unblocks it on the calling thread.
void InstallCancellationHandler();

int posix_pthread_cancel(PthreadT thread);
int posix_pthread_setcancelstate(int state, int* old_state);
int posix_pthread_setcanceltype(int type, int* old_type);
void posix_pthread_testcancel();

// Holding other threads: suspension parks the target's host thread with its context saved.
int posix_pthread_suspend_user_context_np(PthreadT thread);
int posix_pthread_resume_user_context_np(PthreadT thread);
// `context` receives the console's 1280-byte user-context record.
int posix_pthread_get_user_context_np(PthreadT thread, void* context);
int posix_pthread_set_user_context_np(PthreadT thread, const void* context);
// How long a suspend waits for the target to confirm: a busy host can keep the target off a
// core for a long while, so the bound is in time, not in yields.
constexpr std::chrono::milliseconds SuspendConfirmTimeout{2000};

// Registrations into the kernel library, in the kernel's order.
void RegisterSpec(Core::Loader::SymbolsResolver* sym);
void RegisterThreadAttributes(Core::Loader::SymbolsResolver* sym);
void RegisterTls(Core::Loader::SymbolsResolver* sym);
void RegisterThread(Core::Loader::SymbolsResolver* sym);
void RegisterCleanup(Core::Loader::SymbolsResolver* sym);
void RegisterCancellation(Core::Loader::SymbolsResolver* sym);
// The threads group of the kernel library, in its registration order.
void RegisterThreads(Core::Loader::SymbolsResolver* sym);

// Makes the loader start its threads ("Game:Main") as guest threads of this library.
void InstallGuestThreadStarter();

} // namespace Libraries::Kernel
