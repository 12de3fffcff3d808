/*
 * Implements the guest's condition variables on sleep queues keyed by the object's address, with
 * one wake word per thread. A wait queues the thread, releases the mutex, sleeps in Pthread::Sleep
 * and takes the mutex again; signal and broadcast unlink waiters under the queue lock and then
 * raise their wake words. When the signaller still owns the mutex a waiter needs, the wake-up is
 * parked in the signaller's record and delivered later by FlushDeferredWakes. The exported calls
 * check their arguments and reach the object through Prepare, which makes one on first use for a
 * handle not yet initialised.
 */
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/exports.h"
#include "core/libraries/kernel/threads/futex.h"
#include "core/libraries/kernel/threads/handle_access.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/kernel/threads/sleepq.h"
#include "core/libraries/kernel/threads/spin.h"
#include "core/libraries/kernel/threads/sync.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/libs.h"

namespace Libraries::Kernel {

namespace CondDetail {

// Handle value left behind by destroy. It differs from 0, which stands for a condition variable
// whose object has not been made yet.
constexpr std::uintptr_t Destroyed = 1;
constexpr std::int64_t NanosPerSecond = 1'000'000'000;
// The largest count of microseconds whose nanoseconds still fit a signed 64-bit number:
// 9,223,372,036,854,775 * 1000 stays just below LLONG_MAX.
constexpr std::uint64_t MaxSleepMicros = 9'223'372'036'854'775;
constexpr std::size_t WakeBatch = 50;

std::atomic<std::uint32_t> g_unnamed{0};
std::mutex g_static_lock;

ObjectSlab<PthreadCond, (1u << 20)> g_conds{"condition variable"};

std::uint64_t KeyOf(const PthreadCond* cond) {
    return reinterpret_cast<std::uint64_t>(cond);
}

int Prepare(PthreadCondT* handle, PthreadCond** out) {
    return PrepareLazily(handle, g_static_lock, Destroyed, g_conds, out,
                         [](PthreadCondT* fresh) { return CondInit(fresh, nullptr, nullptr); });
}

// Waits on the word until a wake-up can be taken or the monotonic deadline passes. A wake-up
// that comes within about a microsecond is met without sleeping, when a CPU is free for that.
bool WaitUntil(std::atomic<std::int32_t>* word, const timespec* deadline) {
    if (Spin::Briefly([word] { return TakeWakeWord(word); })) {
        return true;
    }
    return SleepOnWakeWord(word, deadline);
}

// What a signaller does with a thread it took off the queue: a wake-up that would only block
// the waiter on the signaller's own mutex waits for that mutex's unlock.
bool DeferWake(Pthread* curthread, Pthread* waiter) {
    // Call this with the waiter's queue lock held. The waiter clears relock_mutex only after it
    // has taken that lock again, so the pointer cannot change while it is read here.
    PthreadMutex* const mutex = waiter->relock_mutex;
    if (curthread == nullptr || mutex == nullptr || !mutex->IsOwned(curthread)) {
        return false;
    }
    // A full list is delivered at once to make room. Those waiters merely wake early and block on
    // the mutex, so nothing is lost.
    if (curthread->deferred_count == static_cast<std::int32_t>(curthread->deferred_wakes.size())) {
        FlushDeferredWakes(curthread);
    }
    curthread->deferred_wakes[curthread->deferred_count++] = &waiter->wake_sema;
    // Changed only while the caller owns the mutex; the flag tells the unlock that wake-ups are
    // pending.
    mutex->flags |= PthreadMutexDeferred;
    return true;
}

// Collects the wake words of a broadcast so that most wake-ups can happen after the queue lock is
// released. With 120 waiters and none deferred, the 51st and the 101st arrival each flush 50 words
// during the walk, and the last 20 are woken by the caller's final WakeAll.
struct BroadcastBatch {
    Pthread* curthread;
    std::array<std::atomic<std::int32_t>*, WakeBatch> words{};
    std::size_t count = 0;

    void WakeAll() {
        for (std::size_t i = 0; i < count; ++i) {
            WakeWord(words[i]);
        }
        count = 0;
    }

    static void Drop(Pthread* waiter, void* arg) {
        auto* const batch = static_cast<BroadcastBatch*>(arg);
        if (DeferWake(batch->curthread, waiter)) {
            return;
        }
        if (batch->count == batch->words.size()) {
            batch->WakeAll();
        }
        batch->words[batch->count++] = &waiter->wake_sema;
    }
};

// A wait that ended without sleeping still owes the wake-ups it deferred to its sleep.
void FinishSleep(Pthread* thread) {
    if (thread->will_sleep) {
        thread->will_sleep = false;
        FlushDeferredWakes(thread);
    }
}

// Microseconds left until `end_ns` on the monotonic clock, rounded up; 0 when none.
std::uint64_t MicrosLeft(std::int64_t end_ns) {
    const std::int64_t left = end_ns - Futex::MonotonicNanos();
    if (left <= 0) {
        return 0;
    }
    // Rounding up keeps a wait from ending early: 1 ns left gives 1 microsecond, and 1500 ns gives
    // 2.
    return static_cast<std::uint64_t>((left + 999) / 1000);
}

} // namespace CondDetail

void FlushDeferredWakes(Pthread* thread) {
    for (std::int32_t i = 0; i < thread->deferred_count; ++i) {
        std::atomic<std::int32_t>* const word = thread->deferred_wakes[i];
        thread->deferred_wakes[i] = nullptr;
        if (word != nullptr) {
            WakeWord(word);
        }
    }
    thread->deferred_count = 0;
}

// Sleeps until this thread's wake word can be taken (true) or the time runs out (false). A null
// abstime means no limit, RelativeTimeout selects usec, and any other pointer is a deadline on
// clock_id. True only says that a wake-up came; the caller must check its queue state to learn
// whether it was meant for this wait.
bool Pthread::Sleep(const OrbisKernelTimespec* abstime, std::uint64_t usec, std::int32_t clock_id) {
    using namespace CondDetail;
    will_sleep = false;
    // Threads whose wake-ups were held back must be woken before this one blocks, or they would
    // sleep on for as long as it does.
    FlushDeferredWakes(this);
    if (abstime == nullptr) {
        return WaitUntil(&wake_sema, nullptr);
    }
    timespec deadline;
    // RelativeTimeout is a marker that is compared and never dereferenced.
    if (abstime == RelativeTimeout) {
        usec = std::min(usec, MaxSleepMicros);
        if (Spin::Briefly([this] { return TakeWakeWord(&wake_sema); })) {
            return true;
        }
        // A zero timeout is a single brief try, without a sleep.
        if (usec == 0) {
            return false;
        }
        deadline = Futex::MonotonicAfter(usec * 1000);
        return SleepOnWakeWord(&wake_sema, &deadline);
    } else {
        OrbisKernelTimespec now{};
        if (posix_clock_gettime(clock_id, &now) != 0) {
            return false;
        }
        if (abstime->tv_sec < now.tv_sec ||
            (abstime->tv_sec == now.tv_sec && abstime->tv_nsec <= now.tv_nsec)) {
            // A deadline already passed still accepts a wake-up that has arrived.
            return TakeWakeWord(&wake_sema);
        }
        // Saturates instead of wrapping for deadlines far away.
        const __int128 left =
            (static_cast<__int128>(abstime->tv_sec) - now.tv_sec) * NanosPerSecond +
            (abstime->tv_nsec - now.tv_nsec);
        // The nanosecond difference may be negative: from 10 s 900,000,000 ns to 12 s 100,000,000
        // ns, left is 2,000,000,000 - 800,000,000 = 1,200,000,000 ns. The past-deadline check
        // above guarantees that the total is positive, so the cast is exact.
        const std::uint64_t nanos = left > LLONG_MAX ? static_cast<std::uint64_t>(LLONG_MAX)
                                                     : static_cast<std::uint64_t>(left);
        if (TakeWakeWord(&wake_sema)) {
            return true;
        }
        // The remaining time is moved to the monotonic clock, so the sleep itself no longer
        // follows the clock the guest chose.
        deadline = Futex::MonotonicAfter(nanos);
    }
    return WaitUntil(&wake_sema, &deadline);
}

// The caller must own the mutex, and gets it back before a return after sleeping, timeout
// included. The queue lock, not the wake word, decides the outcome: a thread found off the queue
// was signalled, even if its sleep timed out at the same moment.
int PthreadCond::Wait(PthreadMutexT* mutex_handle, const OrbisKernelTimespec* abstime,
                      std::uint64_t usec) {
    using namespace CondDetail;
    Pthread* const curthread = current_thread;
    if (!GuestReadable(mutex_handle)) {
        return POSIX_EINVAL;
    }
    const std::uintptr_t mutex_value = LoadHandle(mutex_handle);
    if (mutex_value == 2) {
        return POSIX_EINVAL;
    }
    if (mutex_value < 2 || curthread == nullptr) {
        return POSIX_EPERM;
    }
    PthreadMutex* const mutex = LiveMutex(mutex_value);
    if (mutex == nullptr) {
        return POSIX_EINVAL;
    }
    if (!mutex->IsOwned(curthread)) {
        return POSIX_EPERM;
    }
    ASSERT_MSG(curthread->wait_channel == 0, "Thread was already on queue.");
    TestCancel(curthread);

    const std::uint64_t key = KeyOf(this);
    const std::int32_t clock = clock_id;
    const std::int64_t start_ns = abstime == RelativeTimeout ? Futex::MonotonicNanos() : 0;
    // End of a relative wait, so that a repeated sleep gets only the remainder. A start of
    // 5,000,000,000 ns with 2000 microseconds gives 5,002,000,000; a sum that would overflow
    // becomes LLONG_MAX. Absolute waits never read it.
    const std::int64_t end_ns = usec > static_cast<std::uint64_t>(LLONG_MAX - start_ns) / 1000
                                    ? LLONG_MAX
                                    : start_ns + static_cast<std::int64_t>(usec * 1000);

    // Taken before the mutex is released. A signaller that gets the mutex next must wait here
    // until this thread is queued, otherwise its signal would find nobody and be lost.
    SleepqLock(key);
    has_waiters = 1;
    // Set before Unlock, so that wake-ups already deferred can be left to the coming sleep.
    curthread->will_sleep = true;
    // The recursion count is set aside and zeroed so that one Unlock really frees the mutex; it is
    // put back after the relock.
    const std::int32_t recursion = mutex->count;
    mutex->count = 0;
    mutex->Unlock();
    // Must be visible before the thread is queued, because a signaller reads it to decide whether
    // to defer the wake-up.
    curthread->relock_mutex = mutex;
    SleepqAdd(key, curthread);

    bool timed_out = false;
    bool first = true;
    for (;;) {
        curthread->at_cancel_point = true;
        // Drains leftovers of earlier wake-ups. The queue lock is held and the thread is still
        // queued, so no signaller of this wait can have raised the word yet.
        while (TakeWakeWord(&curthread->wake_sema)) {
        }
        bool woken = true;
        if (ShouldCancel(curthread)) {
            SleepqUnlock(key);
        } else {
            SleepqUnlock(key);
            if (abstime == nullptr) {
                woken = curthread->Sleep(nullptr, 0, 0);
            } else if (abstime == RelativeTimeout) {
                const std::uint64_t left = first ? usec : MicrosLeft(end_ns);
                // The first pass calls Sleep even for a zero timeout; a later pass with nothing
                // left counts as timed out.
                woken = (first || left > 0) && curthread->Sleep(RelativeTimeout, left, 0);
            } else {
                woken = curthread->Sleep(abstime, 0, clock);
            }
        }
        first = false;
        SleepqLock(key);
        // A signaller has unlinked this thread. This is tested before cancellation and timeout,
        // since the signal was spent on this thread and would otherwise vanish.
        if (curthread->wait_channel == 0) {
            break;
        }
        if (ShouldCancel(curthread)) {
            SleepQueue* const queue = SleepqLookup(key);
            ASSERT_MSG(queue != nullptr, "Cancelled condition-variable waiter has no sleep queue");
            // SleepqRemove tells whether other threads are still queued.
            has_waiters = SleepqRemove(queue, curthread) ? 1 : 0;
            SleepqUnlock(key);
            FinishSleep(curthread);
            curthread->relock_mutex = nullptr;
            // The mutex is taken back before the cancellation is acted on, so the guest's cleanup
            // handlers run with it held, as POSIX requires.
            if (mutex->Lock(nullptr, 0) == 0) {
                mutex->count = recursion;
            }
            curthread->at_cancel_point = false;
            TestCancel(curthread);
            return 0;
        }
        // A wake-up that leaves the thread on its queue was not for this wait: the loop then
        // sleeps again with the time that remains.
        if (!woken) {
            SleepQueue* const queue = SleepqLookup(key);
            ASSERT_MSG(queue != nullptr, "Timed-out condition-variable waiter has no sleep queue");
            has_waiters = SleepqRemove(queue, curthread) ? 1 : 0;
            timed_out = true;
            break;
        }
    }
    // The queue lock must go before the mutex is locked. A signaller may own the mutex and be
    // waiting for this queue lock, and each would then block the other.
    SleepqUnlock(key);
    FinishSleep(curthread);
    curthread->relock_mutex = nullptr;
    const int relocked = mutex->Lock(nullptr, 0);
    if (relocked == 0) {
        mutex->count = recursion;
    }
    curthread->at_cancel_point = false;
    CheckAsyncCancel(curthread);
    return timed_out ? POSIX_ETIMEDOUT : relocked;
}

// Wakes the first queued thread, or exactly `target` when one is given. Without waiters an
// untargeted signal succeeds and leaves no trace, while a targeted one fails with POSIX_EPERM.
int PthreadCond::Signal(Pthread* target) {
    using namespace CondDetail;
    Pthread* const curthread = current_thread;
    if (target != nullptr) {
        if (ThreadState::Instance().FindThread(target, false) != 0) {
            return POSIX_ESRCH;
        }
        // FindThread returns with the thread's lock held; only the thread's existence mattered, so
        // it is released at once.
        target->lock->unlock();
    }
    const std::uint64_t key = KeyOf(this);
    SleepqLock(key);
    SleepQueue* const queue = SleepqLookup(key);
    if (queue == nullptr) {
        SleepqUnlock(key);
        return target != nullptr ? POSIX_EPERM : 0;
    }
    ASSERT_MSG(queue->count > 0,
               "Condition variable has a linked sleep queue with no blocked threads");
    Pthread* const waiter = target != nullptr ? target : queue->first;
    // The target exists but is not waiting on this condition variable.
    if (waiter->wait_channel != key) {
        SleepqUnlock(key);
        return POSIX_EPERM;
    }
    has_waiters = SleepqRemove(queue, waiter) ? 1 : 0;
    if (DeferWake(curthread, waiter)) {
        SleepqUnlock(key);
        return 0;
    }
    SleepqUnlock(key);
    // Raised after the queue lock is released, so the woken thread does not run straight into that
    // lock.
    WakeWord(&waiter->wake_sema);
    return 0;
}

int PthreadCond::Broadcast() {
    using namespace CondDetail;
    const std::uint64_t key = KeyOf(this);
    BroadcastBatch batch{current_thread};
    SleepqLock(key);
    if (SleepQueue* const queue = SleepqLookup(key)) {
        SleepqDrop(queue, &BroadcastBatch::Drop, &batch);
    }
    // SleepqDrop has emptied the queue, and the lock is still held, so no new waiter can be
    // overlooked.
    has_waiters = 0;
    SleepqUnlock(key);
    batch.WakeAll();
    return 0;
}

int CondInit(PthreadCondT* cond, const PthreadCondAttrT* attr, const char* name) {
    const PthreadCondAttr* given;
    if (!GivenAttr(attr, &given)) {
        return POSIX_EINVAL;
    }
    PthreadCond* const object = CondDetail::g_conds.Make();
    if (object == nullptr) {
        return POSIX_ENOMEM;
    }
    // Unnamed objects are numbered in order of creation: Cond0, Cond1 and so on.
    object->name =
        name != nullptr ? name : fmt::format("Cond{}", CondDetail::g_unnamed.fetch_add(1));
    object->clock_id = given != nullptr ? given->clock_id : 0;
    StoreHandle(cond, reinterpret_cast<std::uintptr_t>(object));
    return 0;
}

int posix_pthread_cond_init(PthreadCondT* cond, const PthreadCondAttrT* attr) {
    return posix_pthread_cond_init_named(cond, attr, nullptr);
}

int posix_pthread_cond_init_named(PthreadCondT* cond, const PthreadCondAttrT* attr,
                                  const char* name) {
    return InitNamed(cond, attr, name, [cond, attr](const char* copied) {
        // CondInit stores a handle only on success, so a failed init leaves 0 here instead of
        // whatever the guest's memory held.
        StoreHandle(cond, 0);
        return CondInit(cond, attr, copied);
    });
}

int posix_pthread_cond_wait(PthreadCondT* cond, PthreadMutexT* mutex) {
    return OnPrepared(CondDetail::Prepare, cond,
                      [&](PthreadCond* object) { return object->Wait(mutex, nullptr, 0); });
}

int posix_pthread_cond_timedwait(PthreadCondT* cond, PthreadMutexT* mutex,
                                 const OrbisKernelTimespec* abstime) {
    // The marker must be refused here, or Wait would take it for a relative timeout of 0.
    if (abstime == nullptr || abstime == RelativeTimeout) {
        return POSIX_EINVAL;
    }
    if (!GuestReadable(abstime)) {
        return POSIX_EFAULT;
    }
    if (abstime->tv_sec < 0 || abstime->tv_nsec < 0 ||
        abstime->tv_nsec >= CondDetail::NanosPerSecond) {
        return POSIX_EINVAL;
    }
    return OnPrepared(CondDetail::Prepare, cond,
                      [&](PthreadCond* object) { return object->Wait(mutex, abstime, 0); });
}

int posix_pthread_cond_reltimedwait_np(PthreadCondT* cond, PthreadMutexT* mutex,
                                       std::uint32_t usec) {
    return OnPrepared(CondDetail::Prepare, cond, [&](PthreadCond* object) {
        // A 32-bit count of microseconds reaches about 71 minutes.
        return object->Wait(mutex, RelativeTimeout, usec);
    });
}

int posix_pthread_cond_signal(PthreadCondT* cond) {
    return OnPrepared(CondDetail::Prepare, cond,
                      [&](PthreadCond* object) { return object->Signal(nullptr); });
}

int posix_pthread_cond_signalto_np(PthreadCondT* cond, Pthread* thread) {
    return OnPrepared(CondDetail::Prepare, cond,
                      [&](PthreadCond* object) { return object->Signal(thread); });
}

int posix_pthread_cond_broadcast(PthreadCondT* cond) {
    return OnPrepared(CondDetail::Prepare, cond,
                      [&](PthreadCond* object) { return object->Broadcast(); });
}

int posix_pthread_cond_destroy(PthreadCondT* cond) {
    if (!GuestWritable(cond)) {
        return POSIX_EINVAL;
    }
    const std::uintptr_t value = LoadHandle(cond);
    // Never used, so there is no object to free; the handle stays 0.
    if (value == 0) {
        return 0;
    }
    if (value == CondDetail::Destroyed) {
        return POSIX_EINVAL;
    }
    PthreadCond* const object = CondDetail::g_conds.Find(value);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    const std::uint64_t key = CondDetail::KeyOf(object);
    // Sleeping threads still use the object's queue: it stays until they have left.
    SleepqLock(key);
    if (SleepqLookup(key) != nullptr) {
        SleepqUnlock(key);
        return POSIX_EBUSY;
    }
    // A destroy through a copy of the handle may have come first.
    if (!CondDetail::g_conds.Retire(object)) {
        SleepqUnlock(key);
        return POSIX_EINVAL;
    }
    // Stored while the queue lock is still held; the object is recycled only after that lock is
    // released.
    StoreHandle(cond, CondDetail::Destroyed);
    SleepqUnlock(key);
    CondDetail::g_conds.Recycle(object);
    return 0;
}

int posix_pthread_cond_setname_np(PthreadCondT* cond, const char* name) {
    if (name == nullptr) {
        return POSIX_EINVAL;
    }
    if (cond == nullptr) {
        return 0;
    }
    if (!GuestReadable(cond)) {
        return POSIX_EINVAL;
    }
    auto copied = ReadGuestName(name);
    if (!copied) {
        return POSIX_EFAULT;
    }
    // Uses Find and not Prepare, so naming does not create an object. A handle without one still
    // gets 0, and the name is dropped.
    if (PthreadCond* const object = CondDetail::g_conds.Find(LoadHandle(cond))) {
        object->name = std::move(*copied);
    }
    return 0;
}

int posix_pthread_condattr_init(PthreadCondAttrT* attr) {
    return NewAttr(attr, PthreadCondAttr{0, 0});
}

int posix_pthread_condattr_destroy(PthreadCondAttrT* attr) {
    return DeleteAttr(attr);
}

int posix_pthread_condattr_getclock(const PthreadCondAttrT* attr, std::int32_t* clock_id) {
    PthreadCondAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    return AnswerGuest(clock_id, object->clock_id);
}

int posix_pthread_condattr_setclock(PthreadCondAttrT* attr, std::int32_t clock_id) {
    PthreadCondAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    // Only these four clocks are accepted; another id leaves the attribute unchanged.
    switch (clock_id) {
    case ORBIS_CLOCK_REALTIME:
    case ORBIS_CLOCK_VIRTUAL:
    case ORBIS_CLOCK_PROF:
    case ORBIS_CLOCK_MONOTONIC:
        object->clock_id = clock_id;
        return 0;
    default:
        return POSIX_EINVAL;
    }
}

int posix_pthread_condattr_getpshared(const PthreadCondAttrT* attr, std::int32_t* pshared) {
    PthreadCondAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    return AnswerGuest(pshared, 0);
}

int posix_pthread_condattr_setpshared(PthreadCondAttrT* attr, std::int32_t pshared) {
    PthreadCondAttr* const object = AttrOf(attr);
    // Sharing between processes is refused. As 0 is the only legal value, nothing is stored, and
    // the getter above answers a constant 0.
    if (object == nullptr || pshared != 0) {
        return POSIX_EINVAL;
    }
    return 0;
}

void RegisterCond(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libkernel"};
    add("0TyVk4MSLt0", {"libkernel", "libScePosix"}, posix_pthread_cond_init);
    // The console form takes a name as third argument, so it wraps the named init, unlike the
    // POSIX export.
    add("2Tb92quprl0", &SceTwin<&posix_pthread_cond_init_named>::Call);
    add("Op8TBGY5KHg", {"libkernel", "libScePosix"}, posix_pthread_cond_wait);
    add("WKAXJ4XBPQ4", &SceTwin<&posix_pthread_cond_wait>::Call);
    add("27bAgiJmOh0", {"libkernel", "libScePosix"}, posix_pthread_cond_timedwait);
    add("K953PF5u6Pc", {"libkernel", "libScePosix"}, posix_pthread_cond_reltimedwait_np);
    // The console's timed wait takes relative microseconds, so it wraps this call and not the one
    // with an absolute deadline.
    add("BmMjYxmew1w", &SceTwin<&posix_pthread_cond_reltimedwait_np>::Call);
    add("2MOy+rUfuhQ", {"libkernel", "libScePosix"}, posix_pthread_cond_signal);
    add("kDh-NfxgMtE", &SceTwin<&posix_pthread_cond_signal>::Call);
    add("CI6Qy73ae10", {"libkernel", "libScePosix"}, posix_pthread_cond_signalto_np);
    add("o69RpYO-Mu0", &SceTwin<&posix_pthread_cond_signalto_np>::Call);
    add("mkx2fVhNMsg", {"libkernel", "libScePosix"}, posix_pthread_cond_broadcast);
    add("JGgj7Uvrl+A", &SceTwin<&posix_pthread_cond_broadcast>::Call);
    add("RXXqi4CtF8w", {"libkernel", "libScePosix"}, posix_pthread_cond_destroy);
    add("g+PZd2hiacg", &SceTwin<&posix_pthread_cond_destroy>::Call);
    add("EZ8h70dtFLg", {"libkernel", "libkernel_psmkit"}, posix_pthread_cond_setname_np);
    add("mKoTx03HRWA", {"libkernel", "libScePosix"}, posix_pthread_condattr_init);
    add("m5-2bsNfv7s", &SceTwin<&posix_pthread_condattr_init>::Call);
    add("dJcuQVn6-Iw", {"libkernel", "libScePosix"}, posix_pthread_condattr_destroy);
    add("waPcxYiR3WA", &SceTwin<&posix_pthread_condattr_destroy>::Call);
    add("EjllaAqAPZo", {"libkernel", "libScePosix"}, posix_pthread_condattr_setclock);
    add("c-bxj027czs", &SceTwin<&posix_pthread_condattr_setclock>::Call);
    add("cTDYxTUNPhM", {"libkernel", "libScePosix"}, posix_pthread_condattr_getclock);
    add("6qM3kO5S3Oo", &SceTwin<&posix_pthread_condattr_getclock>::Call);
    add("3BpP850hBT4", {"libkernel", "libScePosix"}, posix_pthread_condattr_setpshared);
    add("6xMew9+rZwI", &SceTwin<&posix_pthread_condattr_setpshared>::Call);
    add("h0qUqSuOmC8", {"libkernel", "libScePosix"}, posix_pthread_condattr_getpshared);
    add("Dn-DRWi9t54", &SceTwin<&posix_pthread_condattr_getpshared>::Call);
}

} // namespace Libraries::Kernel
