/*
 * Implements the guest's mutexes and their attributes on top of a host lock. A handle holds either
 * a marker value or the address of a PthreadMutex in the g_mutexes slab. Lock, try-lock and the
 * loop accessors go through Prepare, which makes the object of a statically initialised handle on
 * first use; unlock, destroy and the ownership query make none. The owner field tells a relock by
 * the holder from contention, so it is set once the host lock is taken and cleared before that is
 * released. RegisterMutex binds the calls to their export names.
 */
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <sched.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/thread.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/exports.h"
#include "core/libraries/kernel/threads/futex.h"
#include "core/libraries/kernel/threads/handle_access.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/kernel/threads/sync.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/libs.h"

namespace Libraries::Kernel {

namespace MutexDetail {

// Handle values that hold no object.
constexpr std::uintptr_t StaticDefault = 0;
// Like zero, a static initialiser, but first use makes an adaptive mutex from it instead of an
// error-checking one.
constexpr std::uintptr_t StaticAdaptive = 1;
// Written by destroy. It differs from both static values so that a later lock fails instead of
// quietly making a new mutex.
constexpr std::uintptr_t Destroyed = 2;

// Tries an adaptive mutex makes on the host lock before it yields or sleeps; the other types start
// with none.
constexpr std::int32_t AdaptiveSpins = 2000;
constexpr std::uint32_t CeilingDefault = 767;
// Both ends are allowed: setprioceiling takes 256 and 767 but refuses 255 and 768.
constexpr std::uint32_t CeilingMin = 256;
constexpr std::int64_t NanosPerSecond = 1'000'000'000;
// What both scePthreadMutexattr kind calls answer on failure. The value is above INT32_MAX, so the
// cast makes it negative.
constexpr std::int32_t KindFailure = static_cast<std::int32_t>(0x8001FFFFu);

// Stands in wherever a creation gives no attributes, and is what a fresh attribute object starts
// from.
constexpr PthreadMutexAttr DefaultAttr{PthreadMutexErrorCheck, PthreadMutexProtNone, 0};
constexpr PthreadMutexAttr AdaptiveAttr{PthreadMutexAdaptive, PthreadMutexProtNone, 0};

// Numbers the mutexes made without a name, static ones included: the first is Mutex0, the next
// Mutex1.
std::atomic<std::uint32_t> g_unnamed{0};
// One lock for the first use of every static handle. It is held only while the object is made, not
// while the mutex is locked.
std::mutex g_static_lock;

// Room for 1048576 mutexes at once; with all slots in use, MutexInit answers POSIX_ENOMEM.
ObjectSlab<PthreadMutex, (1u << 20)> g_mutexes{"mutex"};

// Makes the object for a static handle. The caller has already checked that the handle is
// writable.
int InitStaticMutex(PthreadMutexT* handle) {
    std::scoped_lock lk{g_static_lock};
    // Loaded again under the lock, because a racing thread may have made the object since the
    // caller looked. Without this, two threads could each make a mutex and both believe they hold
    // the lock.
    const std::uintptr_t value = LoadHandle(handle);
    if (value == StaticDefault) {
        return MutexInit(handle, &DefaultAttr, nullptr);
    }
    if (value == StaticAdaptive) {
        return MutexInit(handle, &AdaptiveAttr, nullptr);
    }
    // Another thread came first, and whatever it left in the handle is for the caller to load and
    // check.
    return 0;
}

// The object behind a handle for lock, try-lock and the loop accessors; creates static ones.
int Prepare(PthreadMutexT* handle, PthreadMutex** out) {
    if (!GuestWritable(handle)) {
        return POSIX_EINVAL;
    }
    std::uintptr_t value = LoadHandle(handle);
    if (value == Destroyed) {
        return POSIX_EINVAL;
    }
    if (value == StaticDefault || value == StaticAdaptive) {
        if (const int ret = InitStaticMutex(handle); ret != 0) {
            return ret;
        }
        // The handle now holds the address stored by this thread or by the one that won the race,
        // so the old value must not be used any more.
        value = LoadHandle(handle);
    }
    // A word that is neither a marker nor a live slot's address, such as an uninitialised handle,
    // ends here without being dereferenced.
    PthreadMutex* const object = g_mutexes.Find(value);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    *out = object;
    return 0;
}

// The spin and yield counts behind the loop accessors.
int GetLoops(PthreadMutexT* mutex, std::int32_t* count, std::int32_t PthreadMutex::*loops) {
    // The member pointer picks spin or yield count. Since this goes through Prepare, merely asking
    // about a static handle creates its mutex.
    return OnPrepared(Prepare, mutex,
                      [&](PthreadMutex* object) { return AnswerGuest(count, object->*loops); });
}

int SetLoops(PthreadMutexT* mutex, std::int32_t count, std::int32_t PthreadMutex::*loops) {
    return OnPrepared(Prepare, mutex, [&](PthreadMutex* object) {
        // Stored without a range check: zero or a negative count makes the matching loop in Lock
        // run no times.
        object->*loops = count;
        return 0;
    });
}

// Sleeps through a self-relock with a limit; the mutex is never acquired.
int SelfLockSleep(const OrbisKernelTimespec* abstime, std::uint64_t usec) {
    // RelativeTimeout is a marker compared by address, never read as a time; the limit is then in
    // usec. A limit of zero times out at once.
    if (abstime == RelativeTimeout) {
        if (usec > 0) {
            // Microseconds become nanoseconds, held at LLONG_MAX where the product would not fit
            // the signed argument: 1500 gives 1500000, while anything above 9223372036854775 gives
            // the maximum.
            const std::uint64_t nanos = usec > static_cast<std::uint64_t>(LLONG_MAX) / 1000
                                            ? static_cast<std::uint64_t>(LLONG_MAX)
                                            : usec * 1000;
            Common::NanoSleep(static_cast<std::int64_t>(nanos), nullptr, false);
        }
        return POSIX_ETIMEDOUT;
    }
    if (abstime->tv_sec < 0 || abstime->tv_nsec < 0 || abstime->tv_nsec >= NanosPerSecond) {
        return POSIX_EINVAL;
    }
    const timespec deadline{static_cast<time_t>(abstime->tv_sec),
                            static_cast<long>(abstime->tv_nsec)};
    // The deadline is absolute, so a sleep cut short by a signal is simply started again with no
    // remaining time to work out. A deadline already past returns at once.
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    return POSIX_ETIMEDOUT;
}

} // namespace MutexDetail

// Reached from Lock when the caller already owns the mutex. The host lock is not touched, as
// waiting on it would block on the caller itself; the type decides between counting, waiting and
// failing.
int PthreadMutex::SelfLock(const OrbisKernelTimespec* abstime, std::uint64_t usec) {
    switch (Type()) {
    case PthreadMutexRecursive:
        // The count holds only the locks beyond the first, and one more here would overflow it.
        if (count == INT32_MAX) {
            return POSIX_EAGAIN;
        }
        count++;
        return 0;
    case PthreadMutexNormal:
        if (abstime == nullptr) {
            // The console deadlocks the thread here; the rest of the game goes on.
            LOG_ERROR(Kernel_Pthread, "Mutex {} relocked by its owner: the thread waits for ever",
                      name);
            for (;;) {
                // The sleep is repeated without end, so this call never returns to the guest.
                Common::NanoSleep(30 * MutexDetail::NanosPerSecond, nullptr, false);
            }
        }
        return MutexDetail::SelfLockSleep(abstime, usec);
    default:
        // Error-checking and adaptive mutexes report the deadlock when there is no limit; with
        // one, they wait it out and answer the timeout like a normal mutex.
        if (abstime == nullptr) {
            return POSIX_EDEADLK;
        }
        return MutexDetail::SelfLockSleep(abstime, usec);
    }
}

// The try-lock side of a relock: it never sleeps, and every type but the recursive one answers
// busy, even those for which Lock reports a deadlock.
int PthreadMutex::SelfTryLock() {
    if (Type() == PthreadMutexRecursive) {
        if (count == INT32_MAX) {
            return POSIX_EAGAIN;
        }
        count++;
        return 0;
    }
    return POSIX_EBUSY;
}

// Takes the mutex, with three kinds of limit: a null abstime waits for ever, RelativeTimeout waits
// usec microseconds, and any other pointer is an absolute real-time deadline. Callers have checked
// that such a pointer is readable.
int PthreadMutex::Lock(const OrbisKernelTimespec* abstime, std::uint64_t usec) {
    Pthread* const curthread = OwnerSelf();
    // Must come before any attempt on the host lock, which the caller would otherwise wait for
    // while holding it.
    if (IsOwned(curthread)) {
        return SelfLock(abstime, usec);
    }
    // Only mutexes without a priority protocol try before sleeping. The spin tries come first,
    // with a CPU pause after each failure, then the yield tries, which give up the processor
    // before each attempt.
    if (protocol == PthreadMutexProtNone) {
        for (std::int32_t i = 0; i < spin_loops; ++i) {
            if (host_lock.try_lock()) {
                // Relaxed order is enough: a thread finds itself in this field only if it stored
                // that value itself, and the host lock orders the data the mutex guards.
                owner.store(curthread, std::memory_order_relaxed);
                return 0;
            }
            __builtin_ia32_pause();
        }
        for (std::int32_t i = 0; i < yield_loops; ++i) {
            sched_yield();
            if (host_lock.try_lock()) {
                owner.store(curthread, std::memory_order_relaxed);
                return 0;
            }
        }
    }
    bool locked;
    if (abstime == nullptr) {
        host_lock.lock();
        locked = true;
    } else if (abstime == RelativeTimeout) {
        // Held at UINT64_MAX where the product would wrap, since a wrapped value would turn a very
        // long wait into a short one.
        const std::uint64_t nanos = usec > UINT64_MAX / 1000 ? UINT64_MAX : usec * 1000;
        locked =
            host_lock.lock_until(Futex::MonotonicAfter(nanos), Futex::TimedMutex::Clock::Monotonic);
    } else {
        // The nanosecond part must lie in 0 to 999999999; 1000000000 is refused rather than
        // carried into the seconds.
        if (abstime->tv_nsec < 0 || abstime->tv_nsec >= MutexDetail::NanosPerSecond) {
            return POSIX_EINVAL;
        }
        const timespec deadline{static_cast<time_t>(abstime->tv_sec),
                                static_cast<long>(abstime->tv_nsec)};
        locked = host_lock.lock_until(deadline, Futex::TimedMutex::Clock::RealTime);
    }
    // The owner is left alone on a timeout, because it belongs to whichever thread holds the
    // mutex.
    if (!locked) {
        return POSIX_ETIMEDOUT;
    }
    owner.store(curthread, std::memory_order_relaxed);
    return 0;
}

int PthreadMutex::TryLock() {
    Pthread* const curthread = OwnerSelf();
    // The host try-lock would fail for the owner too, so a recursive relock has to be told apart
    // before it.
    if (IsOwned(curthread)) {
        return SelfTryLock();
    }
    if (!host_lock.try_lock()) {
        return POSIX_EBUSY;
    }
    owner.store(curthread, std::memory_order_relaxed);
    return 0;
}

// Releases one level of the mutex. Only the owner may do so, and a recursive mutex gives up the
// host lock only when no extra locks are left.
int PthreadMutex::Unlock() {
    Pthread* const curthread = current_thread;
    // The current thread may not be set yet, in which case OwnerSelf supplies the identity to
    // compare. The null itself is kept in curthread for the check before the flush.
    if (!IsOwned(curthread != nullptr ? curthread : OwnerSelf())) {
        return POSIX_EPERM;
    }
    // Locked three times, a recursive mutex has a count of 2: two unlocks bring it to 0 and return
    // here, and the third goes on to release the host lock.
    if (Type() == PthreadMutexRecursive && count > 0) {
        count--;
        return 0;
    }
    // The deferred bit shares the flags word with the mutex type. It is read and cleared while the
    // mutex is still held, since the next owner may use the word as soon as the host lock is free.
    const bool deferred = (flags & PthreadMutexDeferred) != 0;
    if (deferred) {
        flags &= ~PthreadMutexDeferred;
    }
    // The owner is cleared before the host lock is released. In the other order, this store could
    // wipe out the owner that the next thread has just recorded.
    owner.store(nullptr, std::memory_order_relaxed);
    host_lock.unlock();
    // The wakes put off until this unlock are flushed after the release, so that woken threads do
    // not run into a mutex this thread still holds. A thread marked will_sleep skips the flush
    // here.
    if (deferred && curthread != nullptr && !curthread->will_sleep) {
        FlushDeferredWakes(curthread);
    }
    return 0;
}

// Gives other code the same slab check on a handle value; unlike Prepare, it creates nothing and
// answers null for the static markers.
PthreadMutex* LiveMutex(std::uintptr_t value) {
    return MutexDetail::g_mutexes.Find(value);
}

// Makes a mutex and puts its address in the handle. It does not check the handle itself: both
// InitStaticMutex's caller and InitNamed do so beforehand.
int MutexInit(PthreadMutexT* handle, const PthreadMutexAttr* attr, const char* name) {
    if (attr == nullptr) {
        attr = &MutexDetail::DefaultAttr;
    }
    // The attribute's type may be out of range here, because setkind stores any number; this is
    // where such an object is refused.
    if (attr->type < PthreadMutexErrorCheck || attr->type > PthreadMutexAdaptive ||
        attr->protocol > PthreadMutexProtProtect) {
        return POSIX_EINVAL;
    }
    PthreadMutex* const mutex = MutexDetail::g_mutexes.Make();
    if (mutex == nullptr) {
        return POSIX_ENOMEM;
    }
    if (name != nullptr) {
        mutex->name = name;
    } else {
        mutex->name = fmt::format("Mutex{}", MutexDetail::g_unnamed.fetch_add(1));
    }
    mutex->spin_loops = attr->type == PthreadMutexAdaptive ? MutexDetail::AdaptiveSpins : 0;
    mutex->protocol = attr->protocol;
    // The type is the word's starting value, so the deferred bit begins clear.
    mutex->flags = attr->type;
    // Stored last and with release order, so a thread that loads the address also sees the name,
    // loop counts and type set above.
    StoreHandle(handle, reinterpret_cast<std::uintptr_t>(mutex));
    return 0;
}

int posix_pthread_mutex_init(PthreadMutexT* mutex, const PthreadMutexAttrT* attr) {
    return posix_pthread_mutex_init_named(mutex, attr, nullptr);
}

int posix_pthread_mutex_init_named(PthreadMutexT* mutex, const PthreadMutexAttrT* attr,
                                   const char* name) {
    return InitNamed(mutex, attr, name, [mutex, attr](const char* copied) {
        const PthreadMutexAttr* object;
        // GivenAttr succeeds with a null object when no attributes were given, and MutexInit then
        // uses the default. Only an unreadable handle, or one with no live object, is an error.
        if (!GivenAttr(attr, &object)) {
            return POSIX_EINVAL;
        }
        return MutexInit(mutex, object, copied);
    });
}

int posix_pthread_mutex_lock(PthreadMutexT* mutex) {
    if (!GuestWritable(mutex)) {
        return POSIX_EINVAL;
    }
    // An uncontended lock is one host try-lock.
    if (const std::uintptr_t value = LoadHandle(mutex); MutexDetail::g_mutexes.Holds(value)) {
        // Holds has just checked the value, so the cast needs no second lookup.
        auto* const object = reinterpret_cast<PthreadMutex*>(value);
        if (object->host_lock.try_lock()) {
            object->owner.store(OwnerSelf(), std::memory_order_relaxed);
            return 0;
        }
        // The try also fails when the caller is the owner, so Lock still has to tell a relock from
        // contention.
        return object->Lock(nullptr, 0);
    }
    // Static handles take this way on their first lock, and destroyed or invalid ones are refused
    // by Prepare.
    return OnPrepared(MutexDetail::Prepare, mutex,
                      [&](PthreadMutex* object) { return object->Lock(nullptr, 0); });
}

int posix_pthread_mutex_timedlock(PthreadMutexT* mutex, const OrbisKernelTimespec* abstime) {
    return OnPrepared(MutexDetail::Prepare, mutex, [&](PthreadMutex* object) {
        // Lock gives both values a meaning of its own, no limit and a relative limit, so they must
        // not get through from the guest as deadlines.
        if (abstime == nullptr || abstime == RelativeTimeout) {
            return POSIX_EINVAL;
        }
        if (!GuestReadable(abstime)) {
            return POSIX_EFAULT;
        }
        return object->Lock(abstime, 0);
    });
}

int posix_pthread_mutex_reltimedlock_np(PthreadMutexT* mutex, std::uint32_t usec) {
    // The 32-bit count of microseconds is widened for Lock, so its product with 1000 always fits
    // in 64 bits.
    return OnPrepared(MutexDetail::Prepare, mutex,
                      [&](PthreadMutex* object) { return object->Lock(RelativeTimeout, usec); });
}

int posix_pthread_mutex_trylock(PthreadMutexT* mutex) {
    return OnPrepared(MutexDetail::Prepare, mutex,
                      [&](PthreadMutex* object) { return object->TryLock(); });
}

int posix_pthread_mutex_unlock(PthreadMutexT* mutex) {
    if (!GuestWritable(mutex)) {
        return POSIX_EINVAL;
    }
    const std::uintptr_t value = LoadHandle(mutex);
    if (value == MutexDetail::Destroyed) {
        return POSIX_EINVAL;
    }
    // No object has been made for a static handle yet, so nobody can hold it, and the answer is
    // the one a thread that is not the owner gets.
    if (value == MutexDetail::StaticDefault || value == MutexDetail::StaticAdaptive) {
        return POSIX_EPERM;
    }
    if (!MutexDetail::g_mutexes.Holds(value)) {
        return POSIX_EINVAL;
    }
    return reinterpret_cast<PthreadMutex*>(value)->Unlock();
}

// Takes the mutex out of use in a fixed order: retire the object, mark the handle, then recycle
// the slot.
int posix_pthread_mutex_destroy(PthreadMutexT* mutex) {
    if (!GuestWritable(mutex)) {
        return POSIX_EINVAL;
    }
    const std::uintptr_t value = LoadHandle(mutex);
    // A static mutex never used has nothing to free. The handle keeps its value, so a later lock
    // can still make the mutex.
    if (value == MutexDetail::StaticDefault || value == MutexDetail::StaticAdaptive) {
        return 0;
    }
    if (value == MutexDetail::Destroyed) {
        return POSIX_EINVAL;
    }
    PthreadMutex* const object = MutexDetail::g_mutexes.Find(value);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    // A held mutex is refused and left as it was, with both object and handle still usable.
    if (object->owner.load(std::memory_order_relaxed) != nullptr) {
        return POSIX_EBUSY;
    }
    // A destroy through a copy of the handle may have come first.
    if (!MutexDetail::g_mutexes.Retire(object)) {
        return POSIX_EINVAL;
    }
    // Marked before the slot is recycled, because a new mutex may take the slot from then on and
    // the old address in this handle would lead to it.
    StoreHandle(mutex, MutexDetail::Destroyed);
    MutexDetail::g_mutexes.Recycle(object);
    return 0;
}

// Answers 1 only if the calling thread holds the mutex. An unreadable handle, or one without a
// live object, counts as not owned.
int posix_pthread_mutex_isowned_np(PthreadMutexT* mutex) {
    if (!GuestReadable(mutex)) {
        return 0;
    }
    const PthreadMutex* const object = MutexDetail::g_mutexes.Find(LoadHandle(mutex));
    return object != nullptr && object->IsOwned(OwnerSelf()) ? 1 : 0;
}

std::int32_t scePthreadMutexIsowned(PthreadMutexT* mutex) {
    return posix_pthread_mutex_isowned_np(mutex) != 0 ? ORBIS_KERNEL_ERROR_EPERM : ORBIS_OK;
}

int posix_pthread_mutex_getspinloops_np(PthreadMutexT* mutex, std::int32_t* count) {
    return MutexDetail::GetLoops(mutex, count, &PthreadMutex::spin_loops);
}

int posix_pthread_mutex_setspinloops_np(PthreadMutexT* mutex, std::int32_t count) {
    return MutexDetail::SetLoops(mutex, count, &PthreadMutex::spin_loops);
}

int posix_pthread_mutex_getyieldloops_np(PthreadMutexT* mutex, std::int32_t* count) {
    return MutexDetail::GetLoops(mutex, count, &PthreadMutex::yield_loops);
}

int posix_pthread_mutex_setyieldloops_np(PthreadMutexT* mutex, std::int32_t count) {
    return MutexDetail::SetLoops(mutex, count, &PthreadMutex::yield_loops);
}

int posix_pthread_mutex_setname_np(PthreadMutexT* mutex, const char* name) {
    if (mutex == nullptr) {
        return 0;
    }
    if (!GuestReadable(mutex)) {
        return POSIX_EINVAL;
    }
    // The default used when the guest passes a null name. A given name is copied before the
    // lookup, so an unreadable one fails whether or not the handle leads to a mutex.
    std::optional<std::string> copied{"SceNoNameMutex"};
    if (name != nullptr && !(copied = ReadGuestName(name))) {
        return POSIX_EFAULT;
    }
    if (PthreadMutex* const object = MutexDetail::g_mutexes.Find(LoadHandle(mutex))) {
        object->name = std::move(*copied);
    }
    // A handle without a live object, such as a static one not used yet, still answers success;
    // the name is then dropped.
    return 0;
}

int posix_pthread_mutexattr_init(PthreadMutexAttrT* attr) {
    return NewAttr(attr, MutexDetail::DefaultAttr);
}

int posix_pthread_mutexattr_destroy(PthreadMutexAttrT* attr) {
    return DeleteAttr(attr);
}

int posix_pthread_mutexattr_settype(PthreadMutexAttrT* attr, std::uint32_t type) {
    PthreadMutexAttr* const object = AttrOf(attr);
    // A refused type leaves the object's earlier type in place.
    if (object == nullptr || type < PthreadMutexErrorCheck || type > PthreadMutexAdaptive) {
        return POSIX_EINVAL;
    }
    object->type = type;
    return 0;
}

int posix_pthread_mutexattr_gettype(const PthreadMutexAttrT* attr, std::uint32_t* type) {
    PthreadMutexAttr* const object = AttrOf(attr);
    // A kind stored by setkind may lie beyond the known types, and it is refused here rather than
    // reported as a type.
    if (object == nullptr || object->type > PthreadMutexAdaptive) {
        return POSIX_EINVAL;
    }
    return AnswerGuest(type, object->type);
}

int posix_pthread_mutexattr_setprotocol(PthreadMutexAttrT* attr, std::uint32_t protocol) {
    PthreadMutexAttr* const object = AttrOf(attr);
    if (object == nullptr || protocol > PthreadMutexProtProtect) {
        return POSIX_EINVAL;
    }
    object->protocol = protocol;
    // Every protocol change resets the ceiling: after a ceiling of 300, setting the protocol again
    // brings it back to 767. The ceiling must therefore be set after the protocol.
    object->prioceiling = MutexDetail::CeilingDefault;
    return 0;
}

int posix_pthread_mutexattr_getprotocol(const PthreadMutexAttrT* attr, std::uint32_t* protocol) {
    PthreadMutexAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    return AnswerGuest(protocol, object->protocol);
}

int posix_pthread_mutexattr_setprioceiling(PthreadMutexAttrT* attr, std::uint32_t ceiling) {
    PthreadMutexAttr* const object = AttrOf(attr);
    // A ceiling means something only under the protect protocol, so the protocol has to be chosen
    // first; a fresh attribute object has none.
    if (object == nullptr || object->protocol != PthreadMutexProtProtect ||
        ceiling < MutexDetail::CeilingMin || ceiling > MutexDetail::CeilingDefault) {
        return POSIX_EINVAL;
    }
    object->prioceiling = ceiling;
    return 0;
}

int posix_pthread_mutexattr_getprioceiling(const PthreadMutexAttrT* attr, std::uint32_t* ceiling) {
    PthreadMutexAttr* const object = AttrOf(attr);
    // Refused unless the protocol is protect, so the initial ceiling of an untouched attribute
    // object is never reported.
    if (object == nullptr || object->protocol != PthreadMutexProtProtect) {
        return POSIX_EINVAL;
    }
    return AnswerGuest(ceiling, object->prioceiling);
}

int posix_pthread_mutexattr_setpshared(PthreadMutexAttrT* attr, std::int32_t pshared) {
    PthreadMutexAttr* const object = AttrOf(attr);
    // Only zero is accepted, and nothing is stored for it, which is why the matching get call
    // always answers 0.
    if (object == nullptr || pshared != 0) {
        return POSIX_EINVAL;
    }
    return 0;
}

int posix_pthread_mutexattr_getpshared(const PthreadMutexAttrT* attr, std::int32_t* pshared) {
    PthreadMutexAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    return AnswerGuest(pshared, 0);
}

namespace MutexDetail {

// The kind calls take the attribute object itself, as a handle holds it.
const PthreadMutexAttr* KindAttr(const PthreadMutexAttr* attr) {
    return attr_slab<PthreadMutexAttr>.Find(reinterpret_cast<std::uintptr_t>(attr));
}

} // namespace MutexDetail

int posix_pthread_mutexattr_getkind_np(const PthreadMutexAttr* attr) {
    const PthreadMutexAttr* const object = MutexDetail::KindAttr(attr);
    if (object == nullptr) {
        return FailWith(POSIX_EINVAL);
    }
    // The kind is the return value itself and not written through a pointer, so it is reported
    // even when setkind stored an unknown one.
    return static_cast<int>(object->type);
}

std::int32_t scePthreadMutexattrGetkind(const PthreadMutexAttr* attr) {
    const PthreadMutexAttr* const object = MutexDetail::KindAttr(attr);
    if (object == nullptr) {
        *__Error() = POSIX_EINVAL;
        return MutexDetail::KindFailure;
    }
    return ErrnoToSceKernelError(static_cast<int>(object->type));
}

int posix_pthread_mutexattr_setkind_np(PthreadMutexAttrT* attr, std::uint32_t kind) {
    PthreadMutexAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return FailWith(POSIX_EINVAL);
    }
    // Unlike settype, this takes any number. A bad one shows up later, when gettype or a mutex
    // creation refuses it.
    object->type = kind;
    return 0;
}

std::int32_t scePthreadMutexattrSetkind(PthreadMutexAttrT* attr, std::uint32_t kind) {
    if (posix_pthread_mutexattr_setkind_np(attr, kind) != 0) {
        return MutexDetail::KindFailure;
    }
    return ORBIS_OK;
}

// Adds each call under its export id. Most sce forms are the posix function wrapped in SceTwin;
// the ownership and kind calls have hand-written sce versions because their answers differ, so
// those are added directly.
void RegisterMutex(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libkernel"};
    add("ttHNfU+qDBU", {"libkernel", "libScePosix"}, posix_pthread_mutex_init);
    add("qH1gXoq71RY", &SceTwin<&posix_pthread_mutex_init>::Call);
    add("cmo1RIYva9o", &SceTwin<&posix_pthread_mutex_init_named>::Call);
    add("7H0iTOciTLo", {"libkernel", "libScePosix"}, posix_pthread_mutex_lock);
    add("9UK1vLZQft4", &SceTwin<&posix_pthread_mutex_lock>::Call);
    add("Io9+nTKXZtA", {"libkernel", "libScePosix"}, posix_pthread_mutex_timedlock);
    add("nbQ0bXMRlhk", {"libkernel", "libkernel_psmkit"}, posix_pthread_mutex_reltimedlock_np);
    add("IafI2PxcPnQ", &SceTwin<&posix_pthread_mutex_reltimedlock_np>::Call);
    add("K-jXhbt2gn4", {"libkernel", "libScePosix"}, posix_pthread_mutex_trylock);
    add("upoVrzMHFeE", &SceTwin<&posix_pthread_mutex_trylock>::Call);
    add("2Z+PpY6CaJg", {"libkernel", "libScePosix"}, posix_pthread_mutex_unlock);
    add("tn3VlD0hG60", &SceTwin<&posix_pthread_mutex_unlock>::Call);
    add("ltCfaGr2JGE", {"libkernel", "libScePosix"}, posix_pthread_mutex_destroy);
    add("2Of0f+3mhhE", &SceTwin<&posix_pthread_mutex_destroy>::Call);
    add("gKqzW-zWhvY", {"libkernel", "libScePosix"}, posix_pthread_mutex_isowned_np);
    add("W6OrTBO95UY", scePthreadMutexIsowned);
    add("x4vQj3JKKmc", {"libkernel", "libScePosix"}, posix_pthread_mutex_getspinloops_np);
    add("5-ncLMtL5+g", {"libkernel", "libScePosix"}, posix_pthread_mutex_setspinloops_np);
    add("OxEIUqkByy4", {"libkernel", "libScePosix"}, posix_pthread_mutex_getyieldloops_np);
    add("frFuGprJmPc", {"libkernel", "libScePosix"}, posix_pthread_mutex_setyieldloops_np);
    add("pOmNmyRKlIE", &SceTwin<&posix_pthread_mutex_getspinloops_np>::Call);
    add("42YkUouoMI0", &SceTwin<&posix_pthread_mutex_setspinloops_np>::Call);
    add("AWS3NyViL9o", &SceTwin<&posix_pthread_mutex_getyieldloops_np>::Call);
    add("bP+cqFmBW+A", &SceTwin<&posix_pthread_mutex_setyieldloops_np>::Call);
    add("nTxZBp8YNGc", {"libkernel", "libkernel_psmkit"}, posix_pthread_mutex_setname_np);

    add("dQHWEsJtoE4", {"libkernel", "libScePosix"}, posix_pthread_mutexattr_init);
    add("F8bUHwAG284", &SceTwin<&posix_pthread_mutexattr_init>::Call);
    // A second id for the same attribute initialisation; both lead to one function.
    add("n2MMpvU8igI", &SceTwin<&posix_pthread_mutexattr_init>::Call);
    add("HF7lK46xzjY", {"libkernel", "libScePosix"}, posix_pthread_mutexattr_destroy);
    add("smWEktiyyG0", &SceTwin<&posix_pthread_mutexattr_destroy>::Call);
    add("mDmgMOGVUqg", {"libkernel", "libScePosix"}, posix_pthread_mutexattr_settype);
    add("iMp8QpE+XO4", &SceTwin<&posix_pthread_mutexattr_settype>::Call);
    add("GZFlI7RhuQo", {"libkernel", "libScePosix"}, posix_pthread_mutexattr_gettype);
    add("gquEhBrS2iw", &SceTwin<&posix_pthread_mutexattr_gettype>::Call);
    add("5txKfcMUAok", {"libkernel", "libScePosix"}, posix_pthread_mutexattr_setprotocol);
    add("1FGvU0i9saQ", &SceTwin<&posix_pthread_mutexattr_setprotocol>::Call);
    add("yDaWxUE50s0", {"libkernel", "libScePosix"}, posix_pthread_mutexattr_getprotocol);
    add("GoTmFeui+hQ", &SceTwin<&posix_pthread_mutexattr_getprotocol>::Call);
    add("ZLvf6lVAc4M", {"libkernel", "libScePosix"}, posix_pthread_mutexattr_setprioceiling);
    add("532IaQguwMg", &SceTwin<&posix_pthread_mutexattr_setprioceiling>::Call);
    add("+m8+quqOwhM", {"libkernel", "libScePosix"}, posix_pthread_mutexattr_getprioceiling);
    add("SgjMpyH9Z9I", &SceTwin<&posix_pthread_mutexattr_getprioceiling>::Call);
    add("EXv3ztGqtDM", {"libkernel", "libScePosix"}, posix_pthread_mutexattr_setpshared);
    add("mxKx9bxXF2I", &SceTwin<&posix_pthread_mutexattr_setpshared>::Call);
    add("PmL-TwKUzXI", {"libkernel", "libScePosix"}, posix_pthread_mutexattr_getpshared);
    add("losEubHc64c", &SceTwin<&posix_pthread_mutexattr_getpshared>::Call);
    add("U6SNV+RnyLQ", {"libkernel", "libScePosix"}, posix_pthread_mutexattr_getkind_np);
    add("rH2mWEndluc", scePthreadMutexattrGetkind);
    add("J9rlRuQ8H5s", {"libkernel", "libScePosix"}, posix_pthread_mutexattr_setkind_np);
    add("UWZbVSFze24", scePthreadMutexattrSetkind);
}

} // namespace Libraries::Kernel
