/*
 * Implements the guest's read-write locks and their attributes on top of host-side objects kept in
 * a slab. A guest handle holds 0 before an object exists, a marker once destroyed, or else the
 * object's address. The lock calls go through Prepare, which can make the object on first use,
 * while unlock, destroy and setname only look it up. Writers are recorded as owner and readers
 * only counted per thread, and unlock tells the two apart by that owner. The users and unlocking
 * counters let destroy see threads that are still inside a call.
 */
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "common/assert.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/kernel/threads/exports.h"
#include "core/libraries/kernel/threads/handle_access.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/kernel/threads/sync.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/libs.h"

namespace Libraries::Kernel {

namespace RwlockDetail {

// Handle value left behind by destroy. It differs from 0, which stands for a lock with no object
// yet and is accepted by destroy and setname.
constexpr std::uintptr_t Destroyed = 1;
constexpr std::int32_t TypeLimit = 2;
constexpr std::int32_t RefusedTypeFrom = 3;
constexpr std::uint32_t TypeCheckSdk = 0x4500000;
constexpr std::int64_t NanosPerSecond = 1'000'000'000;

std::mutex g_static_lock;

// Owns the lock objects. Handles come from guest memory, so their value is passed through Find
// before it is used as a pointer.
ObjectSlab<PthreadRwlock, (1u << 18)> g_rwlocks{"read-write lock"};

// The game's compiled SDK version, read when the exports are registered.
std::atomic<std::uint32_t> g_sdk_version{0};

// Counts the calling thread in one of the lock's counters for as long as it lasts.
template <std::atomic<std::int32_t> PthreadRwlock::*Counter>
class Counted {
public:
    // The object must outlive the guard, since the destructor still writes to its counter.
    explicit Counted(PthreadRwlock* rwlock_) : rwlock{rwlock_} {
        (rwlock->*Counter).fetch_add(1);
    }
    ~Counted() {
        (rwlock->*Counter).fetch_sub(1);
    }
    // A copy would subtract a second time for a single addition.
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

private:
    PthreadRwlock* rwlock;
};

// A thread inside a lock call.
using User = Counted<&PthreadRwlock::users>;
// A thread inside an unlock, until it no longer touches the object.
using Unlocking = Counted<&PthreadRwlock::unlocking>;

int Prepare(PthreadRwlockT* handle, PthreadRwlock** out) {
    return PrepareLazily(handle, g_static_lock, Destroyed, g_rwlocks, out,
                         [](PthreadRwlockT* fresh) {
                             // The handle is written only once there is an object, so running out
                             // of room answers ENOMEM and leaves the handle as it was.
                             PthreadRwlock* const object = g_rwlocks.Make();
                             if (object == nullptr) {
                                 return POSIX_ENOMEM;
                             }
                             StoreHandle(fresh, reinterpret_cast<std::uintptr_t>(object));
                             return 0;
                         });
}

std::int64_t DeadlineNanos(const OrbisKernelTimespec* abstime) {
    // Seconds too large for 64-bit nanoseconds are cut to LLONG_MAX. The limit is 9223372036 - 1,
    // which leaves room to add tv_nsec: 9223372035 seconds plus 999999999 ns still fits.
    // CheckDeadline must have accepted tv_nsec beforehand.
    if (abstime->tv_sec > LLONG_MAX / NanosPerSecond - 1) {
        return LLONG_MAX;
    }
    return abstime->tv_sec * NanosPerSecond + abstime->tv_nsec;
}

std::int64_t RealTimeAfter(std::uint32_t usec) {
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Widened before multiplying, as 5000000 microseconds already give 5000000000 ns, more than 32
    // bits hold.
    return now + std::int64_t{usec} * 1000;
}

// 0 for a deadline that can be waited for, else the call's answer.
int CheckDeadline(const OrbisKernelTimespec* abstime) {
    // The order matters: null and unreadable pointers are turned away before tv_nsec is read from
    // the guest's memory.
    if (abstime == nullptr) {
        return POSIX_EINVAL;
    }
    if (!GuestReadable(abstime)) {
        return POSIX_EFAULT;
    }
    return abstime->tv_nsec < 0 || abstime->tv_nsec >= NanosPerSecond ? POSIX_EINVAL : 0;
}

void CountRead() {
    // A thread without a guest Pthread can take the lock too; it just has no counter to keep.
    if (Pthread* const thread = current_thread) {
        thread->rdlock_count++;
    }
}

// Notes the calling thread as a holder of the lock it has just taken.
void NoteTaken(PthreadRwlock* object, bool write) {
    // Called only after the lock was obtained, so a failed try cannot overwrite the real writer's
    // entry. Readers leave no mark in the object that names them.
    if (write) {
        object->owner.store(OwnerSelf());
    } else {
        CountRead();
    }
}

// Takes the lock for reading or writing without waiting.
bool TryTake(PthreadRwlock* object, bool write) {
    if (!(write ? object->lock.try_lock() : object->lock.try_lock_shared())) {
        return false;
    }
    NoteTaken(object, write);
    return true;
}

// The try forms: POSIX_EBUSY where the lock cannot be taken at once.
int TryLock(PthreadRwlockT* rwlock, bool write) {
    return OnPrepared(Prepare, rwlock, [&](PthreadRwlock* object) {
        return TryTake(object, write) ? 0 : POSIX_EBUSY;
    });
}

// A timed lock: taken at once where it is free, else waited for until a real-time deadline:
// `abstime`, or `usec` from now where the call is the relative one.
int TimedLock(PthreadRwlockT* rwlock, bool write, const OrbisKernelTimespec* abstime,
              std::optional<std::uint32_t> usec) {
    return OnPrepared(Prepare, rwlock, [&](PthreadRwlock* object) {
        // Trying first means the deadline is looked at only when waiting is needed: on a free
        // lock, even a null `abstime` succeeds.
        if (TryTake(object, write)) {
            return 0;
        }
        std::int64_t deadline_ns;
        if (usec) {
            deadline_ns = RealTimeAfter(*usec);
        } else if (const int refused = CheckDeadline(abstime); refused != 0) {
            return refused;
        } else {
            deadline_ns = DeadlineNanos(abstime);
        }
        // Counted while waiting so that destroy answers EBUSY and does not retire an object this
        // thread sleeps on. The count also covers NoteTaken, as the guard lasts until the return.
        const User user{object};
        if (!(write ? object->lock.try_lock_until(deadline_ns)
                    : object->lock.try_lock_shared_until(deadline_ns))) {
            return POSIX_ETIMEDOUT;
        }
        NoteTaken(object, write);
        return 0;
    });
}

} // namespace RwlockDetail

int posix_pthread_rwlock_init(PthreadRwlockT* rwlock, const PthreadRwlockAttrT* attr) {
    using namespace RwlockDetail;
    const PthreadRwlockAttr* given;
    if (!GuestWritable(rwlock) || !GivenAttr(attr, &given)) {
        return POSIX_EINVAL;
    }
    // Cleared first, so that each failure below leaves 0 in the handle and not whatever the
    // guest's memory held.
    StoreHandle(rwlock, 0);
    PthreadRwlock* const object = g_rwlocks.Make();
    if (object == nullptr) {
        return POSIX_ENOMEM;
    }
    // The type is refused only for games built with a new enough SDK: type 3 fails at version
    // 0x4500000 and passes at 0x4000000. Without an attribute object there is nothing to check.
    if (given != nullptr && given->type >= RefusedTypeFrom &&
        g_sdk_version.load(std::memory_order_relaxed) >= TypeCheckSdk) {
        g_rwlocks.Destroy(object);
        return POSIX_EINVAL;
    }
    StoreHandle(rwlock, reinterpret_cast<std::uintptr_t>(object));
    return 0;
}

int posix_pthread_rwlock_destroy(PthreadRwlockT* rwlock) {
    using namespace RwlockDetail;
    if (!GuestWritable(rwlock)) {
        return POSIX_EINVAL;
    }
    const std::uintptr_t value = LoadHandle(rwlock);
    if (value == 0) {
        return 0;
    }
    if (value == Destroyed) {
        return POSIX_EINVAL;
    }
    PthreadRwlock* const object = g_rwlocks.Find(value);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    // Holders and sleepers still use the object: it stays until they have gone.
    if (object->users.load() != 0 || !object->lock.try_lock()) {
        return POSIX_EBUSY;
    }
    // A destroy through a copy of the handle may have come first.
    if (!g_rwlocks.Retire(object)) {
        // This call took the write lock just above, so it has to give it back before answering the
        // error.
        object->lock.unlock();
        return POSIX_EINVAL;
    }
    StoreHandle(rwlock, Destroyed);
    // An unlocking thread frees the lock before its guard makes a last write to the counter.
    // Destroy can take the lock in that gap, so it waits here; recycling earlier would let that
    // write land in a reused object.
    while (object->unlocking.load() != 0) {
        std::this_thread::yield();
    }
    g_rwlocks.Recycle(object);
    return 0;
}

int posix_pthread_rwlock_rdlock(PthreadRwlockT* rwlock) {
    return OnPrepared(RwlockDetail::Prepare, rwlock, [&](PthreadRwlock* object) {
        {
            // This call blocks without a try beforehand, so it counts itself as a user each time,
            // for as long as it may be waiting.
            const RwlockDetail::User user{object};
            object->lock.lock_shared();
        }
        RwlockDetail::CountRead();
        return 0;
    });
}

int posix_pthread_rwlock_tryrdlock(PthreadRwlockT* rwlock) {
    return RwlockDetail::TryLock(rwlock, false);
}

int posix_pthread_rwlock_timedrdlock(PthreadRwlockT* rwlock, const OrbisKernelTimespec* abstime) {
    return RwlockDetail::TimedLock(rwlock, false, abstime, std::nullopt);
}

int posix_pthread_rwlock_reltimedrdlock_np(PthreadRwlockT* rwlock, std::uint32_t usec) {
    return RwlockDetail::TimedLock(rwlock, false, nullptr, usec);
}

int posix_pthread_rwlock_wrlock(PthreadRwlockT* rwlock) {
    return OnPrepared(RwlockDetail::Prepare, rwlock, [&](PthreadRwlock* object) {
        // The free case avoids touching the users counter; only a thread that has to wait is
        // counted.
        if (!object->lock.try_lock()) {
            const RwlockDetail::User user{object};
            object->lock.lock();
        }
        object->owner.store(OwnerSelf());
        return 0;
    });
}

int posix_pthread_rwlock_trywrlock(PthreadRwlockT* rwlock) {
    return RwlockDetail::TryLock(rwlock, true);
}

int posix_pthread_rwlock_timedwrlock(PthreadRwlockT* rwlock, const OrbisKernelTimespec* abstime) {
    return RwlockDetail::TimedLock(rwlock, true, abstime, std::nullopt);
}

int posix_pthread_rwlock_reltimedwrlock_np(PthreadRwlockT* rwlock, std::uint32_t usec) {
    return RwlockDetail::TimedLock(rwlock, true, nullptr, usec);
}

int posix_pthread_rwlock_unlock(PthreadRwlockT* rwlock) {
    if (!GuestReadable(rwlock)) {
        return POSIX_EINVAL;
    }
    // Looks the object up without Prepare, so unlocking a handle that was never locked does not
    // make one.
    PthreadRwlock* const object = RwlockDetail::g_rwlocks.Find(LoadHandle(rwlock));
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    const RwlockDetail::Unlocking unlocking{object};
    Pthread* const self = OwnerSelf();
    Pthread* const owner = object->owner.load();
    if (owner == self) {
        // The owner is cleared while the lock is still held. Done after the release, it could wipe
        // out the entry of a writer that took the lock in between, whose own unlock would then
        // fail.
        object->owner.store(nullptr);
        object->lock.unlock();
        return 0;
    }
    // Another thread's write lock is not ours to release as a read lock, and a lock nobody
    // reads is not released at all: taking one away from zero would read as write-held.
    if (owner != nullptr || !object->lock.try_unlock_shared()) {
        return POSIX_EPERM;
    }
    // Balances CountRead. The write path returned earlier, so only read unlocks arrive here.
    if (Pthread* const thread = current_thread) {
        thread->rdlock_count--;
    }
    return 0;
}

int posix_pthread_rwlock_setname_np(PthreadRwlockT* rwlock, const char* name) {
    if (!GuestReadable(rwlock) || name == nullptr) {
        return POSIX_EINVAL;
    }
    const std::uintptr_t value = LoadHandle(rwlock);
    // With no object yet there is nowhere to keep a name, so it is dropped and the call still
    // succeeds.
    if (value == 0) {
        return 0;
    }
    if (value == RwlockDetail::Destroyed) {
        return POSIX_EINVAL;
    }
    PthreadRwlock* const object = RwlockDetail::g_rwlocks.Find(value);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    // Read into a local first, so an unreadable name answers EFAULT and the old name survives.
    auto copied = ReadGuestName(name);
    if (!copied) {
        return POSIX_EFAULT;
    }
    object->name = std::move(*copied);
    return 0;
}

int posix_pthread_rwlockattr_init(PthreadRwlockAttrT* attr) {
    // A new attribute object starts with type and pshared at 0, and posix_pthread_rwlock_init
    // accepts that type for any SDK version.
    return NewAttr(attr, PthreadRwlockAttr{0, 0});
}

int posix_pthread_rwlockattr_destroy(PthreadRwlockAttrT* attr) {
    return DeleteAttr(attr);
}

int posix_pthread_rwlockattr_getpshared(const PthreadRwlockAttrT* attr, std::int32_t* pshared) {
    PthreadRwlockAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    return AnswerGuest(pshared, object->pshared);
}

int posix_pthread_rwlockattr_setpshared(PthreadRwlockAttrT* attr, std::int32_t pshared) {
    PthreadRwlockAttr* const object = AttrOf(attr);
    // Sharing between processes is not offered: 0 is the only value accepted, and so the only one
    // stored.
    if (object == nullptr || pshared != 0) {
        return POSIX_EINVAL;
    }
    object->pshared = 0;
    return 0;
}

int posix_pthread_rwlockattr_gettype_np(const PthreadRwlockAttrT* attr, std::int32_t* type) {
    PthreadRwlockAttr* const object = AttrOf(attr);
    if (object == nullptr || object->type > RwlockDetail::TypeLimit) {
        return POSIX_EINVAL;
    }
    return AnswerGuest(type, object->type);
}

int posix_pthread_rwlockattr_settype_np(PthreadRwlockAttrT* attr, std::int32_t type) {
    PthreadRwlockAttr* const object = AttrOf(attr);
    if (object == nullptr || object->type > RwlockDetail::TypeLimit) {
        return POSIX_EINVAL;
    }
    object->type = type;
    return 0;
}

void RegisterRwlock(Core::Loader::SymbolsResolver* sym) {
    // Read and stored before the exports are added, because posix_pthread_rwlock_init compares
    // against it; while it is still 0, no type would be refused.
    std::uint32_t sdk_version = 0;
    ASSERT_MSG(sceKernelGetCompiledSdkVersion(&sdk_version) == ORBIS_OK,
               "Failed to get SDK version");
    RwlockDetail::g_sdk_version.store(sdk_version, std::memory_order_relaxed);
    const LibExports add{sym, "libkernel"};
    add("ytQULN-nhL4", {"libkernel", "libScePosix"}, posix_pthread_rwlock_init);
    add("6ULAa0fq4jA", &SceTwin<&posix_pthread_rwlock_init>::Call);
    add("1471ajPzxh0", {"libkernel", "libScePosix"}, posix_pthread_rwlock_destroy);
    add("BB+kb08Tl9A", &SceTwin<&posix_pthread_rwlock_destroy>::Call);
    add("iGjsr1WAtI0", {"libkernel", "libScePosix"}, posix_pthread_rwlock_rdlock);
    add("Ox9i0c7L5w0", &SceTwin<&posix_pthread_rwlock_rdlock>::Call);
    add("SFxTMOfuCkE", {"libkernel", "libScePosix"}, posix_pthread_rwlock_tryrdlock);
    add("XD3mDeybCnk", &SceTwin<&posix_pthread_rwlock_tryrdlock>::Call);
    add("lb8lnYo-o7k", {"libkernel", "libScePosix"}, posix_pthread_rwlock_timedrdlock);
    add("dYv-+If2GPk", {"libkernel", "libScePosix"}, posix_pthread_rwlock_reltimedrdlock_np);
    add("iPtZRWICjrM", &SceTwin<&posix_pthread_rwlock_reltimedrdlock_np>::Call);
    add("sIlRvQqsN2Y", {"libkernel", "libScePosix"}, posix_pthread_rwlock_wrlock);
    add("mqdNorrB+gI", &SceTwin<&posix_pthread_rwlock_wrlock>::Call);
    add("XhWHn6P5R7U", {"libkernel", "libScePosix"}, posix_pthread_rwlock_trywrlock);
    add("bIHoZCTomsI", &SceTwin<&posix_pthread_rwlock_trywrlock>::Call);
    add("9zklzAl9CGM", {"libkernel", "libScePosix"}, posix_pthread_rwlock_timedwrlock);
    add("RRnSj8h8VR4", {"libkernel", "libScePosix"}, posix_pthread_rwlock_reltimedwrlock_np);
    add("adh--6nIqTk", &SceTwin<&posix_pthread_rwlock_reltimedwrlock_np>::Call);
    add("EgmLo6EWgso", {"libkernel", "libScePosix"}, posix_pthread_rwlock_unlock);
    add("+L98PIbGttk", &SceTwin<&posix_pthread_rwlock_unlock>::Call);
    add("Uwxgnsi3xeM", {"libkernel", "libScePosix"}, posix_pthread_rwlock_setname_np);
    add("xFebsA4YsFI", {"libkernel", "libScePosix"}, posix_pthread_rwlockattr_init);
    add("yOfGg-I1ZII", &SceTwin<&posix_pthread_rwlockattr_init>::Call);
    add("qsdmgXjqSgk", {"libkernel", "libScePosix"}, posix_pthread_rwlockattr_destroy);
    add("i2ifZ3fS2fo", &SceTwin<&posix_pthread_rwlockattr_destroy>::Call);
    add("VqEMuCv-qHY", {"libkernel", "libScePosix"}, posix_pthread_rwlockattr_getpshared);
    add("LcOZBHGqbFk", &SceTwin<&posix_pthread_rwlockattr_getpshared>::Call);
    add("OuKg+kRDD7U", {"libkernel", "libScePosix"}, posix_pthread_rwlockattr_setpshared);
    add("-ZvQH18j10c", &SceTwin<&posix_pthread_rwlockattr_setpshared>::Call);
    add("l+bG5fsYkhg", {"libkernel", "libScePosix"}, posix_pthread_rwlockattr_gettype_np);
    add("Kyls1ChFyrc", &SceTwin<&posix_pthread_rwlockattr_gettype_np>::Call);
    add("8NuOHiTr1Vw", {"libkernel", "libScePosix"}, posix_pthread_rwlockattr_settype_np);
    add("h-OifiouBd8", &SceTwin<&posix_pthread_rwlockattr_settype_np>::Call);
}

} // namespace Libraries::Kernel
