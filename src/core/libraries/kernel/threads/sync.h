// Guest synchronisation objects: mutexes, condition variables, read-write locks, barriers and
// POSIX semaphores, each reached through an 8-byte handle in guest memory, and the kernel's own
// semaphores addressed by id. The posix_ bodies answer the console's errno values (the POSIX
// semaphore calls set the guest errno and answer -1); other served libraries call them directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/shared_mutex.h"
#include "core/libraries/kernel/threads/futex.h"
#include "core/libraries/kernel/threads/guest_access.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {

// Declared only, since this header uses it through pointers; code that reads its fields needs
// pthread.h.
struct Pthread;
struct OrbisKernelTimespec;

// ---- Mutexes ----

enum PthreadMutexType : std::uint32_t {
    // These values go in the low byte of PthreadMutex::flags, where Type() reads them, so a new
    // one has to stay below 0x100. None is 0, so a zeroed type field names no type.
    PthreadMutexErrorCheck = 1,
    PthreadMutexRecursive = 2,
    PthreadMutexNormal = 3,
    PthreadMutexAdaptive = 4,
};
enum PthreadMutexProt : std::uint32_t {
    // Zero is a real value here, unlike in PthreadMutexType, and is what PthreadMutex::protocol
    // starts with.
    PthreadMutexProtNone = 0,
    PthreadMutexProtInherit = 1,
    PthreadMutexProtProtect = 2,
};
// Set in a mutex's flags while wake-ups deferred by a condition-variable signal wait for its
// unlock.
constexpr std::uint32_t PthreadMutexDeferred = 0x200;

// The fields have no initialisers, so a record made without a value list holds indeterminate
// values until they are written.
struct PthreadMutexAttr {
    std::uint32_t type;
    std::uint32_t protocol;
    std::uint32_t prioceiling;
};
using PthreadMutexAttrT = PthreadMutexAttr*;

struct PthreadMutex {
    // Atomic because IsOwned reads it without taking a lock, possibly while another thread changes
    // it.
    std::atomic<Pthread*> owner{nullptr};
    // Unlike owner, this and the integers below are not atomic, so access from several threads at
    // once, with a write among them, needs ordering from elsewhere.
    std::int32_t count = 0;
    std::int32_t spin_loops = 0;
    std::int32_t yield_loops = 0;
    std::uint32_t protocol = 0;
    // The type sits in the low byte and PthreadMutexDeferred above it. Setting or clearing one
    // must keep the other, so change single bits rather than assign the whole word.
    std::uint32_t flags = 0;
    Futex::TimedMutex host_lock;
    std::string name;

    // A default-built mutex has flags of 0, so Type() answers 0, which is no PthreadMutexType; the
    // type has to be stored before code that depends on it runs.
    PthreadMutex() = default;
    // Handles point at this object and its lock state lives inside it, so a copy would be a
    // second, unrelated lock.
    PthreadMutex(const PthreadMutex&) = delete;
    PthreadMutex& operator=(const PthreadMutex&) = delete;

    std::uint32_t Type() const {
        // The mask drops the higher flags: a recursive mutex with deferred wake-ups has 0x202 and
        // still answers 2.
        return flags & 0xff;
    }
    // `abstime`: null (no limit), RelativeTimeout (then `usec`), or a real-time deadline.
    int Lock(const OrbisKernelTimespec* abstime, std::uint64_t usec);
    int TryLock();
    int Unlock();
    bool IsOwned(const Pthread* thread) const {
        // Relaxed is enough for a thread that asks about itself, as it sees its own earlier
        // stores. For another thread the answer can be out of date on return. A null argument asks
        // whether no owner is recorded.
        return owner.load(std::memory_order_relaxed) == thread;
    }

private:
    int SelfLock(const OrbisKernelTimespec* abstime, std::uint64_t usec);
    int SelfTryLock();
};
using PthreadMutexT = PthreadMutex*;

// Takes the attribute record itself, whereas posix_pthread_mutex_init takes the address of a
// handle to one, so a handle must be read before its record can be passed here.
int MutexInit(PthreadMutexT* mutex, const PthreadMutexAttr* attr, const char* name);
// The live mutex a handle's value leads to, or null for any other value.
PthreadMutex* LiveMutex(std::uintptr_t value);
int posix_pthread_mutex_init(PthreadMutexT* mutex, const PthreadMutexAttrT* attr);
int posix_pthread_mutex_init_named(PthreadMutexT* mutex, const PthreadMutexAttrT* attr,
                                   const char* name);
int posix_pthread_mutex_lock(PthreadMutexT* mutex);
int posix_pthread_mutex_timedlock(PthreadMutexT* mutex, const OrbisKernelTimespec* abstime);
// The limit is a length of time, not a deadline as in timedlock. At 32 bits it ends at 4294967295
// microseconds, about 71 minutes; PthreadMutex::Lock takes 64 bits.
int posix_pthread_mutex_reltimedlock_np(PthreadMutexT* mutex, std::uint32_t usec);
int posix_pthread_mutex_trylock(PthreadMutexT* mutex);
int posix_pthread_mutex_unlock(PthreadMutexT* mutex);
int posix_pthread_mutex_destroy(PthreadMutexT* mutex);
int posix_pthread_mutex_isowned_np(PthreadMutexT* mutex);
// The count comes back through the pointer because the return value is the status.
int posix_pthread_mutex_getspinloops_np(PthreadMutexT* mutex, std::int32_t* count);
int posix_pthread_mutex_setspinloops_np(PthreadMutexT* mutex, std::int32_t count);
int posix_pthread_mutex_getyieldloops_np(PthreadMutexT* mutex, std::int32_t* count);
int posix_pthread_mutex_setyieldloops_np(PthreadMutexT* mutex, std::int32_t count);
int posix_pthread_mutex_setname_np(PthreadMutexT* mutex, const char* name);
// Attribute handles are passed by address, which lets a call replace the handle itself as well as
// change the record behind it.
int posix_pthread_mutexattr_init(PthreadMutexAttrT* attr);
int posix_pthread_mutexattr_destroy(PthreadMutexAttrT* attr);
int posix_pthread_mutexattr_settype(PthreadMutexAttrT* attr, std::uint32_t type);
// The const covers the handle, not the record it points to: the compiler would not stop a getter
// from writing to the record.
int posix_pthread_mutexattr_gettype(const PthreadMutexAttrT* attr, std::uint32_t* type);
int posix_pthread_mutexattr_setprotocol(PthreadMutexAttrT* attr, std::uint32_t protocol);
int posix_pthread_mutexattr_getprotocol(const PthreadMutexAttrT* attr, std::uint32_t* protocol);
int posix_pthread_mutexattr_setprioceiling(PthreadMutexAttrT* attr, std::uint32_t ceiling);
int posix_pthread_mutexattr_getprioceiling(const PthreadMutexAttrT* attr, std::uint32_t* ceiling);
int posix_pthread_mutexattr_setpshared(PthreadMutexAttrT* attr, std::int32_t pshared);
int posix_pthread_mutexattr_getpshared(const PthreadMutexAttrT* attr, std::int32_t* pshared);
// Takes the record, not the address of a handle as setkind_np does; the two pointer types do not
// convert to each other.
int posix_pthread_mutexattr_getkind_np(const PthreadMutexAttr* attr);
int posix_pthread_mutexattr_setkind_np(PthreadMutexAttrT* attr, std::uint32_t kind);

// ---- Condition variables ----

struct PthreadCondAttr {
    std::int32_t pshared;
    std::int32_t clock_id;
};
using PthreadCondAttrT = PthreadCondAttr*;

// Holds no list of waiters. They stand in the sleep queue whose key is this object's address, so
// the object must not move or be freed while threads wait on it.
struct PthreadCond {
    // A plain byte that SleepqRemove and SleepqDrop do not touch, so code that takes waiters off
    // the queue has to keep it in step itself. SleepqRemove's answer tells whether waiters remain.
    std::uint8_t has_waiters = 0;
    std::int32_t clock_id = 0;
    std::string name;

    // Takes the mutex by the address of its handle, while the methods of PthreadMutex work on the
    // object.
    int Wait(PthreadMutexT* mutex, const OrbisKernelTimespec* abstime, std::uint64_t usec);
    // `target` null: the first waiter.
    int Signal(Pthread* target);
    int Broadcast();
};
using PthreadCondT = PthreadCond*;

// Unlike MutexInit, this takes the address of an attribute handle, not the record.
int CondInit(PthreadCondT* cond, const PthreadCondAttrT* attr, const char* name);
int posix_pthread_cond_init(PthreadCondT* cond, const PthreadCondAttrT* attr);
int posix_pthread_cond_init_named(PthreadCondT* cond, const PthreadCondAttrT* attr,
                                  const char* name);
int posix_pthread_cond_wait(PthreadCondT* cond, PthreadMutexT* mutex);
int posix_pthread_cond_timedwait(PthreadCondT* cond, PthreadMutexT* mutex,
                                 const OrbisKernelTimespec* abstime);
// A length of time in microseconds, where timedwait takes a point in time; passing one for the
// other changes the meaning of the limit.
int posix_pthread_cond_reltimedwait_np(PthreadCondT* cond, PthreadMutexT* mutex,
                                       std::uint32_t usec);
int posix_pthread_cond_signal(PthreadCondT* cond);
int posix_pthread_cond_signalto_np(PthreadCondT* cond, Pthread* thread);
int posix_pthread_cond_broadcast(PthreadCondT* cond);
int posix_pthread_cond_destroy(PthreadCondT* cond);
int posix_pthread_cond_setname_np(PthreadCondT* cond, const char* name);
int posix_pthread_condattr_init(PthreadCondAttrT* attr);
int posix_pthread_condattr_destroy(PthreadCondAttrT* attr);
int posix_pthread_condattr_getclock(const PthreadCondAttrT* attr, std::int32_t* clock_id);
int posix_pthread_condattr_setclock(PthreadCondAttrT* attr, std::int32_t clock_id);
int posix_pthread_condattr_getpshared(const PthreadCondAttrT* attr, std::int32_t* pshared);
int posix_pthread_condattr_setpshared(PthreadCondAttrT* attr, std::int32_t pshared);

// ---- Read-write locks ----

struct PthreadRwlockAttr {
    std::int32_t pshared;
    std::int32_t type;
};
using PthreadRwlockAttrT = PthreadRwlockAttr*;

// The atomic members make this type impossible to copy, so it stays where its handle points.
struct PthreadRwlock {
    Common::SharedMutex lock;
    // A single pointer can name one thread, so it cannot record a group of readers that share the
    // lock.
    std::atomic<Pthread*> owner{nullptr};
    std::string name;
    // Calls inside a lock operation; a lock that any thread holds or waits for is not freed.
    std::atomic<std::int32_t> users{0};
    // Unlocks still waking sleepers after letting the lock go: it can be taken, and
    // destroyed, before they are done with the object.
    std::atomic<std::int32_t> unlocking{0};
};
using PthreadRwlockT = PthreadRwlock*;

int posix_pthread_rwlock_init(PthreadRwlockT* rwlock, const PthreadRwlockAttrT* attr);
int posix_pthread_rwlock_destroy(PthreadRwlockT* rwlock);
int posix_pthread_rwlock_rdlock(PthreadRwlockT* rwlock);
int posix_pthread_rwlock_tryrdlock(PthreadRwlockT* rwlock);
int posix_pthread_rwlock_timedrdlock(PthreadRwlockT* rwlock, const OrbisKernelTimespec* abstime);
int posix_pthread_rwlock_reltimedrdlock_np(PthreadRwlockT* rwlock, std::uint32_t usec);
int posix_pthread_rwlock_wrlock(PthreadRwlockT* rwlock);
int posix_pthread_rwlock_trywrlock(PthreadRwlockT* rwlock);
int posix_pthread_rwlock_timedwrlock(PthreadRwlockT* rwlock, const OrbisKernelTimespec* abstime);
int posix_pthread_rwlock_reltimedwrlock_np(PthreadRwlockT* rwlock, std::uint32_t usec);
// One call ends both read and write holds, and no argument says which, so that has to come from
// the state of the lock.
int posix_pthread_rwlock_unlock(PthreadRwlockT* rwlock);
int posix_pthread_rwlock_setname_np(PthreadRwlockT* rwlock, const char* name);
int posix_pthread_rwlockattr_init(PthreadRwlockAttrT* attr);
int posix_pthread_rwlockattr_destroy(PthreadRwlockAttrT* attr);
int posix_pthread_rwlockattr_getpshared(const PthreadRwlockAttrT* attr, std::int32_t* pshared);
int posix_pthread_rwlockattr_setpshared(PthreadRwlockAttrT* attr, std::int32_t pshared);
int posix_pthread_rwlockattr_gettype_np(const PthreadRwlockAttrT* attr, std::int32_t* type);
int posix_pthread_rwlockattr_settype_np(PthreadRwlockAttrT* attr, std::int32_t type);

// ---- Barriers ----

struct PthreadBarrierAttr {
    std::int32_t pshared;
};
using PthreadBarrierAttrT = PthreadBarrierAttr*;
// Only declared here: other code can keep and pass handles, but cannot read the fields or take the
// size.
struct PthreadBarrier;
using PthreadBarrierT = PthreadBarrier*;

// The count is the number of threads that complete a cycle: with 3, two waits answer 0 and the
// completing one answers -1. It is signed, so zero and negative values can reach the body.
int posix_pthread_barrier_init(PthreadBarrierT* barrier, const PthreadBarrierAttrT* attr,
                               std::int32_t count);
// -1 to the thread that completes the cycle, 0 to the others.
int posix_pthread_barrier_wait(PthreadBarrierT* barrier);
int posix_pthread_barrier_destroy(PthreadBarrierT* barrier);
int posix_pthread_barrierattr_init(PthreadBarrierAttrT* attr);
int posix_pthread_barrierattr_destroy(PthreadBarrierAttrT* attr);
int posix_pthread_barrierattr_getpshared(const PthreadBarrierAttrT* attr, std::int32_t* pshared);
int posix_pthread_barrierattr_setpshared(PthreadBarrierAttrT* attr, std::int32_t pshared);

// ---- Semaphores ----

struct PthreadSem;
using PthreadSemT = PthreadSem*;

int posix_sem_init(PthreadSemT* sem, std::int32_t pshared, std::int32_t value);
int posix_sem_destroy(PthreadSemT* sem);
int posix_sem_wait(PthreadSemT* sem);
int posix_sem_trywait(PthreadSemT* sem);
int posix_sem_timedwait(PthreadSemT* sem, const OrbisKernelTimespec* abstime);
int posix_sem_reltimedwait_np(PthreadSemT* sem, std::uint32_t usec);
// Adds one unit a call; sceKernelSignalSema takes a count instead.
int posix_sem_post(PthreadSemT* sem);
// The value goes through the pointer, as the return value only tells success from failure.
int posix_sem_getvalue(PthreadSemT* sem, std::int32_t* value);

// The new id is delivered through the pointer and the result is a status. These ids and the
// PthreadSemT handles above are separate kinds of name and cannot stand in for each other.
std::int32_t sceKernelCreateSema(std::int32_t* id, const char* name, std::uint32_t attr,
                                 std::int32_t init_count, std::int32_t max_count,
                                 const void* option);
// The timeout is passed by a pointer to non-const, so the call is free to change it; a caller that
// loops should set it again each time.
std::int32_t sceKernelWaitSema(std::int32_t id, std::int32_t need, std::uint32_t* timeout);
std::int32_t sceKernelPollSema(std::int32_t id, std::int32_t need);
std::int32_t sceKernelSignalSema(std::int32_t id, std::int32_t count);
std::int32_t sceKernelCancelSema(std::int32_t id, std::int32_t set_count,
                                 std::int32_t* num_waiters);
// The id is passed by value, so the caller's copy keeps its number and the caller has to stop
// using it.
std::int32_t sceKernelDeleteSema(std::int32_t id);

// Registrations into the threads group, in its order.
void RegisterBarrier(Core::Loader::SymbolsResolver* sym);
void RegisterMutex(Core::Loader::SymbolsResolver* sym);
void RegisterCond(Core::Loader::SymbolsResolver* sym);
void RegisterRwlock(Core::Loader::SymbolsResolver* sym);
void RegisterSemaphore(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Kernel
