// The kernel's mutexes, condition variables, read-write locks, barriers, semaphores and sleep
// queues, driven from guest threads that run host functions.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/slot_vector.h"
#include "core/libraries/kernel/coredump.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/exports.h"
#include "core/libraries/kernel/threads/handle_access.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/kernel/threads/sleepq.h"
#include "core/libraries/kernel/threads/sync.h"
#include "core/libraries/kernel/time.h"
#include "core/loader/symbols_resolver.h"
#include "guest_thread_fixture.h"
#include "made_up_handles.h"
#include "support/guest_given.h"
#include "support/test_support.h"

namespace {

using namespace Libraries::Kernel;
using Libraries::ORBIS_OK;
using namespace std::chrono_literals;
using KernelTest::GuestThreadTest;
using MemoryTest::At;
using MemoryTest::MemoryProt;
using MemoryTest::Page;
using MemoryTest::VirtualAreaType;

using SyncTest = GuestThreadTest;

// Builds a mutex of one given type through a short-lived attribute object, which is destroyed
// before the mutex is used, so the mutex keeps its type without it. The checks are EXPECT and not
// ASSERT because ASSERT can leave only a function that returns nothing. If the init is refused,
// null comes back, and a null handle still locks, as an error-check mutex made on first use; the
// init check is then the one to read first in a failing test.
PthreadMutexT MakeMutex(std::uint32_t type) {
    PthreadMutexAttrT attr = nullptr;
    EXPECT_EQ(posix_pthread_mutexattr_init(&attr), 0);
    EXPECT_EQ(posix_pthread_mutexattr_settype(&attr, type), 0);
    PthreadMutexT mutex = nullptr;
    EXPECT_EQ(posix_pthread_mutex_init(&mutex, &attr), 0);
    EXPECT_EQ(posix_pthread_mutexattr_destroy(&attr), 0);
    return mutex;
}

// Turns a delay into the absolute wall-clock time that the timedlock and timedwait calls take,
// split into whole seconds and the nanoseconds left over. 1'500'000'000 ns since the epoch become
// {1, 500'000'000}. The remainder stays below 1'000'000'000, so the result passes the range check
// that refuses the `bad` times in the tests below.
OrbisKernelTimespec RealTimeIn(std::chrono::microseconds from_now) {
    const auto at = std::chrono::system_clock::now().time_since_epoch() + from_now;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at).count();
    return {ns / 1'000'000'000, ns % 1'000'000'000};
}

// Goes through the life of a handle that was never passed to an init call: made on first use,
// destroyed, then refused. The checks on `plain` build on each other, so their order matters.
TEST_F(SyncTest, StaticMutexHandlesAreMadeOnFirstUseWithTheirType) {
    OnGuestThread([] {
        // The handle words 0 and 1 name no object yet. The first call that needs one makes it and
        // writes its address back into the variable, which is why the calls get `&plain` and
        // `&adaptive`, and why the members behind the handle may be read after such a call but not
        // before.
        PthreadMutexT plain = reinterpret_cast<PthreadMutexT>(0);
        PthreadMutexT adaptive = reinterpret_cast<PthreadMutexT>(1);
        EXPECT_EQ(posix_pthread_mutex_lock(&plain), 0);
        EXPECT_EQ(plain->Type(), PthreadMutexErrorCheck);
        EXPECT_EQ(plain->name.rfind("Mutex", 0), 0u) << plain->name;
        // The second lock by the same thread shows that the error-check type holds in behaviour,
        // and not just in what Type() reports.
        EXPECT_EQ(posix_pthread_mutex_lock(&plain), POSIX_EDEADLK);
        EXPECT_EQ(posix_pthread_mutex_unlock(&plain), 0);
        std::int32_t spins = 0;
        // `adaptive` has not been locked so far: asking for its spin count is enough to make the
        // object. 2000 is the count it starts with.
        EXPECT_EQ(posix_pthread_mutex_getspinloops_np(&adaptive, &spins), 0);
        EXPECT_EQ(spins, 2000);
        EXPECT_EQ(adaptive->Type(), PthreadMutexAdaptive);
        EXPECT_EQ(posix_pthread_mutex_destroy(&plain), 0);
        EXPECT_EQ(posix_pthread_mutex_destroy(&adaptive), 0);
        // Never used: destroying changes nothing; destroyed: every call refuses.
        PthreadMutexT unused = nullptr;
        // A null handle is a mutex nobody has used yet, so there is nothing to free, and the
        // variable stays null and could still be locked later.
        EXPECT_EQ(posix_pthread_mutex_destroy(&unused), 0);
        EXPECT_EQ(unused, nullptr);
        // A destroyed handle does not go back to null. If it did, this destroy would answer 0 as
        // for `unused`, and the lock after it would quietly make a new mutex.
        EXPECT_EQ(posix_pthread_mutex_destroy(&plain), POSIX_EINVAL);
        EXPECT_EQ(posix_pthread_mutex_lock(&plain), POSIX_EINVAL);
        EXPECT_EQ(ErrnoToSceKernelError(posix_pthread_mutex_unlock(&plain)),
                  ORBIS_KERNEL_ERROR_EINVAL);
        // EPERM and not EINVAL: a null handle is a valid mutex, one that the caller does not own.
        // A null pointer to the handle is the case that answers EINVAL.
        EXPECT_EQ(posix_pthread_mutex_unlock(&unused), POSIX_EPERM);
    });
}

// Runs the same sequence of relocks for each type and compares it with the type's row. What tells
// the types apart is whether a relock adds a hold that has to be given back later.
TEST_F(SyncTest, RelockingAnOwnedMutexFollowsItsType) {
    OnGuestThread([] {
        struct Case {
            std::uint32_t type;
            int relock;
            int try_relock;
        };
        // The rows hold the answer to a plain relock and to a try by the owner. Error-check and
        // adaptive mutexes report the deadlock for the first and busy for the second; the
        // recursive one takes both.
        for (const Case c : {Case{PthreadMutexErrorCheck, POSIX_EDEADLK, POSIX_EBUSY},
                             Case{PthreadMutexAdaptive, POSIX_EDEADLK, POSIX_EBUSY},
                             Case{PthreadMutexRecursive, 0, 0}}) {
            SCOPED_TRACE(c.type);
            PthreadMutexT mutex = MakeMutex(c.type);
            EXPECT_EQ(posix_pthread_mutex_lock(&mutex), 0);
            EXPECT_EQ(posix_pthread_mutex_lock(&mutex), c.relock);
            EXPECT_EQ(posix_pthread_mutex_trylock(&mutex), c.try_relock);
            // A limited relock sleeps out its limit and does not take the mutex.
            EXPECT_EQ(posix_pthread_mutex_reltimedlock_np(&mutex, 2000),
                      c.type == PthreadMutexRecursive ? 0 : POSIX_ETIMEDOUT);
            // A held mutex is not freed, not even for its owner, and the refusal leaves the holds
            // as they were, which the unlocks below count.
            EXPECT_EQ(posix_pthread_mutex_destroy(&mutex), POSIX_EBUSY);
            // The recursive mutex was taken four times: by the lock, the relock, the try and the
            // limited relock. The other types hold on to the first lock alone, so one unlock frees
            // them.
            const int unlocks = c.type == PthreadMutexRecursive ? 4 : 1;
            for (int i = 0; i < unlocks; ++i) {
                EXPECT_EQ(posix_pthread_mutex_unlock(&mutex), 0) << i;
            }
            // One unlock more than there were holds is refused, which proves the count above
            // exact: a missing hold would have failed inside the loop, a surplus one would let
            // this call succeed.
            EXPECT_EQ(posix_pthread_mutex_unlock(&mutex), POSIX_EPERM);
            EXPECT_EQ(posix_pthread_mutex_destroy(&mutex), 0);
        }
        // A normal mutex refuses a try by its owner; a limited relock times out.
        PthreadMutexT normal = MakeMutex(PthreadMutexNormal);
        // The normal type stands outside the table because a plain second lock by its owner would
        // block for good. Just the calls that are bound to return are made here.
        EXPECT_EQ(posix_pthread_mutex_lock(&normal), 0);
        EXPECT_EQ(posix_pthread_mutex_trylock(&normal), POSIX_EBUSY);
        // The time is absolute, so it is taken right before the call that uses it. It still lies
        // ahead or has just passed when the call looks at it, and both end in the same timeout.
        const OrbisKernelTimespec soon = RealTimeIn(2ms);
        EXPECT_EQ(posix_pthread_mutex_timedlock(&normal, &soon), POSIX_ETIMEDOUT);
        EXPECT_EQ(posix_pthread_mutex_unlock(&normal), 0);
        EXPECT_EQ(posix_pthread_mutex_destroy(&normal), 0);
    });
}

// Keeps a mutex held by one guest thread while another tries the calls on it. `phase` steps the
// two: 0 at the start, 1 once the owner has the mutex, 2 when it may let go.
TEST_F(SyncTest, OtherThreadsSeeTheOwnerAndTimedLocksCheckTheirTime) {
    PthreadMutexT mutex = MakeMutex(PthreadMutexErrorCheck);
    PthreadMutexT adaptive = MakeMutex(PthreadMutexAdaptive);
    std::atomic<int> phase{0};
    // The thread body is passed as a plain function, so it can capture nothing. The mutex and the
    // phase reach it through the one pointer argument, packed as a pair.
    PthreadT owner = Create(
        [](void* arg) -> void* {
            auto* const args = static_cast<std::pair<PthreadMutexT*, std::atomic<int>*>*>(arg);
            posix_pthread_mutex_lock(args->first);
            // Stored after the lock returned, so whoever reads 1 knows that the mutex is held.
            args->second->store(1);
            while (args->second->load() != 2) {
                std::this_thread::sleep_for(1ms);
            }
            posix_pthread_mutex_unlock(args->first);
            return nullptr;
        },
        new std::pair<PthreadMutexT*, std::atomic<int>*>{&mutex, &phase});
    // Without this wait the checks below could run before the owner has locked. The try would then
    // take the mutex instead of answering busy.
    ASSERT_TRUE(::Test::WaitUntil([&] { return phase.load() == 1; }));
    OnGuestThread([&] {
        // The nanoseconds must stay below one second, so 1'000'000'000 is the first value out of
        // range.
        const OrbisKernelTimespec bad{0, 1'000'000'000};
        EXPECT_EQ(posix_pthread_mutex_unlock(&mutex), POSIX_EPERM);
        EXPECT_EQ(posix_pthread_mutex_isowned_np(&mutex), 0);
        // The bad time is reported at once and not as a timeout: the call looks at the time before
        // it would sleep on it.
        EXPECT_EQ(posix_pthread_mutex_timedlock(&mutex, &bad), POSIX_EINVAL);
        EXPECT_EQ(posix_pthread_mutex_trylock(&mutex), POSIX_EBUSY);
        // SceTwin makes the same call but answers with the kernel's error code in place of the
        // errno value. A limit of 0 leaves no time to wait, so the held mutex gives a timeout
        // straight away.
        EXPECT_EQ(SceTwin<&posix_pthread_mutex_reltimedlock_np>::Call(&mutex, 0),
                  ORBIS_KERNEL_ERROR_ETIMEDOUT);
        // One second after the epoch: a well-formed time that is long gone. It must end in a
        // timeout, unlike `bad`, which is refused for its form.
        const OrbisKernelTimespec past{1, 0};
        EXPECT_EQ(posix_pthread_mutex_timedlock(&mutex, &past), POSIX_ETIMEDOUT);
        // A free error-check mutex still looks at the time; a free adaptive one spins first.
        PthreadMutexT free_check = MakeMutex(PthreadMutexErrorCheck);
        EXPECT_EQ(posix_pthread_mutex_timedlock(&free_check, &bad), POSIX_EINVAL);
        // The spin takes the free mutex before the time is ever looked at, so the malformed time
        // goes unnoticed. The ownership check after it shows that the 0 really stands for a lock
        // that was taken.
        EXPECT_EQ(posix_pthread_mutex_timedlock(&adaptive, &bad), 0);
        EXPECT_EQ(posix_pthread_mutex_isowned_np(&adaptive), 1);
        EXPECT_EQ(posix_pthread_mutex_unlock(&adaptive), 0);
        EXPECT_EQ(posix_pthread_mutex_destroy(&free_check), 0);
    });
    // Set once the checks that need a foreign owner are done. The order from here is fixed: the
    // owner unlocks, the join waits for that, and then the destroy finds the mutex free.
    // Destroying before the join could still answer busy.
    phase = 2;
    EXPECT_EQ(posix_pthread_join(owner, nullptr), 0);
    EXPECT_EQ(posix_pthread_mutex_destroy(&mutex), 0);
    EXPECT_EQ(posix_pthread_mutex_destroy(&adaptive), 0);
}

// Walks one attribute object through good and bad settings. The state carries over from line to
// line, so moving a call changes what the later ones should answer.
TEST_F(SyncTest, MutexAttributesCheckTheirRanges) {
    PthreadMutexAttrT attr = nullptr;
    ASSERT_EQ(posix_pthread_mutexattr_init(&attr), 0);
    std::uint32_t value = 0;
    EXPECT_EQ(posix_pthread_mutexattr_gettype(&attr, &value), 0);
    EXPECT_EQ(value, PthreadMutexErrorCheck);
    // 0xffffffff is what -1 becomes in the unsigned parameter. A check made on a signed value with
    // just an upper bound would let it pass.
    for (const std::uint32_t type : {0u, 5u, 0xffffffffu}) {
        EXPECT_EQ(posix_pthread_mutexattr_settype(&attr, type), POSIX_EINVAL) << type;
    }
    EXPECT_EQ(posix_pthread_mutexattr_setprotocol(&attr, 3), POSIX_EINVAL);
    // 300 lies above the 256 that is accepted below and under the 767 the ceiling starts at. What
    // refuses it here is the protocol, which becomes protect on the next line.
    EXPECT_EQ(posix_pthread_mutexattr_setprioceiling(&attr, 300), POSIX_EINVAL);
    EXPECT_EQ(posix_pthread_mutexattr_setprotocol(&attr, PthreadMutexProtProtect), 0);
    EXPECT_EQ(posix_pthread_mutexattr_getprioceiling(&attr, &value), 0);
    // The ceiling was never set with success, so this is the value the attribute carries by
    // itself.
    EXPECT_EQ(value, 767u);
    // 255 and 256 are the two sides of the lower bound. The protocol is protect by now, so the
    // range alone decides.
    EXPECT_EQ(posix_pthread_mutexattr_setprioceiling(&attr, 255), POSIX_EINVAL);
    EXPECT_EQ(posix_pthread_mutexattr_setprioceiling(&attr, 256), 0);
    EXPECT_EQ(posix_pthread_mutexattr_setpshared(&attr, 1), POSIX_EINVAL);
    // This setter stores the kind without checking it. The 9 comes back from the matching getter,
    // while gettype refuses to report it, and the attribute now holds a type that no mutex can
    // have.
    EXPECT_EQ(posix_pthread_mutexattr_setkind_np(&attr, 9), 0);
    EXPECT_EQ(posix_pthread_mutexattr_getkind_np(attr), 9);
    EXPECT_EQ(posix_pthread_mutexattr_gettype(&attr, &value), POSIX_EINVAL);
    // A mutex of an out-of-range type is never made.
    PthreadMutexT mutex = nullptr;
    EXPECT_EQ(posix_pthread_mutex_init(&mutex, &attr), POSIX_EINVAL);
    // The refused init left the handle variable alone, so the same variable serves for the good
    // init below.
    EXPECT_EQ(mutex, nullptr);
    // Replaces the stored 9. Without it the next init would be refused as the last one was.
    EXPECT_EQ(posix_pthread_mutexattr_settype(&attr, PthreadMutexAdaptive), 0);
    // The protect protocol switches the spin phase off.
    ASSERT_EQ(posix_pthread_mutex_init(&mutex, &attr), 0);
    EXPECT_EQ(mutex->protocol, PthreadMutexProtProtect);
    EXPECT_EQ(posix_pthread_mutex_destroy(&mutex), 0);
    EXPECT_EQ(posix_pthread_mutexattr_destroy(&attr), 0);
    // Destroying an attribute sets its handle to null, and null is not made anew here as it is for
    // a mutex, so a second destroy is refused.
    EXPECT_EQ(attr, nullptr);
    EXPECT_EQ(posix_pthread_mutexattr_destroy(&attr), POSIX_EINVAL);
    // This getter takes the object and not the address of the handle. Its result is the kind
    // itself, so it has no room for an error code: it answers -1 and puts the reason into errno.
    EXPECT_EQ(posix_pthread_mutexattr_getkind_np(nullptr), -1);
    EXPECT_EQ(*__Error(), POSIX_EINVAL);
    EXPECT_EQ(posix_pthread_mutexattr_settype(nullptr, 1), POSIX_EINVAL);
}

// What a waiting thread and its test share. `result` and `owner_count` start at -1, which neither
// a finished wait nor the ownership query is expected to give, so a thread that never got that far
// cannot pass for one that did. `waiter` is a plain pointer: it may be read once `waiting` has
// been seen as 1, because it is written before that store.
struct CondBox {
    PthreadCondT cond = nullptr;
    PthreadMutexT mutex = nullptr;
    std::atomic<int> waiting{0};
    std::atomic<int> result{-1};
    std::atomic<int> owner_count{-1};
    PthreadT waiter = nullptr;
};

// Thread body for one wait on a CondBox. The mutex stays held from before `waiting` is set until
// the wait gives it up. A test that sees `waiting` at 1 and then manages to lock the mutex
// therefore knows that this thread is queued on the condition variable and not still on its way
// there.
void* WaitOnce(void* arg) {
    auto* const box = static_cast<CondBox*>(arg);
    posix_pthread_mutex_lock(&box->mutex);
    box->waiter = posix_pthread_self();
    box->waiting = 1;
    box->result = posix_pthread_cond_wait(&box->cond, &box->mutex);
    // Asked before the unlock, since the point is whether the wait came back with the mutex held.
    // 1 means that it did.
    box->owner_count = posix_pthread_mutex_isowned_np(&box->mutex);
    posix_pthread_mutex_unlock(&box->mutex);
    return nullptr;
}

// Covers the waits that end without a signal. Those made with the mutex held must hand it back
// with the same number of holds, whatever ended them.
TEST_F(SyncTest, ConditionWaitsCheckTheirMutexAndTimeOutHoldingItAgain) {
    OnGuestThread([] {
        PthreadCondT cond = nullptr;
        PthreadMutexT mutex = MakeMutex(PthreadMutexRecursive);
        // The mutex exists but is not held, and a wait would have to release it, so the caller is
        // told that it is not the owner.
        EXPECT_EQ(posix_pthread_cond_wait(&cond, &mutex), POSIX_EPERM);
        // The words 0 and 1 are made into mutexes on first use; 2 is not. The wait refuses it with
        // the same code a destroyed mutex gets.
        PthreadMutexT destroyed = reinterpret_cast<PthreadMutexT>(2);
        EXPECT_EQ(posix_pthread_cond_wait(&cond, &destroyed), POSIX_EINVAL);
        // Locked twice on purpose. A wait has to give up both holds, or no other thread could take
        // the mutex, and must then restore both and not just one.
        ASSERT_EQ(posix_pthread_mutex_lock(&mutex), 0);
        ASSERT_EQ(posix_pthread_mutex_lock(&mutex), 0);
        EXPECT_EQ(posix_pthread_cond_reltimedwait_np(&cond, &mutex, 0), POSIX_ETIMEDOUT);
        EXPECT_EQ(posix_pthread_cond_reltimedwait_np(&cond, &mutex, 3000), POSIX_ETIMEDOUT);
        const OrbisKernelTimespec past{1, 0};
        EXPECT_EQ(posix_pthread_cond_timedwait(&cond, &mutex, &past), POSIX_ETIMEDOUT);
        const OrbisKernelTimespec bad{0, 1'000'000'000};
        // A malformed time and a missing one are refused as invalid. The mutex must still be held
        // after these refusals too, which the count below checks.
        EXPECT_EQ(posix_pthread_cond_timedwait(&cond, &mutex, &bad), POSIX_EINVAL);
        EXPECT_EQ(posix_pthread_cond_timedwait(&cond, &mutex, nullptr), POSIX_EINVAL);
        // Held twice again after the waits.
        EXPECT_EQ(mutex->count, 1);
        EXPECT_EQ(posix_pthread_mutex_unlock(&mutex), 0);
        EXPECT_EQ(posix_pthread_mutex_unlock(&mutex), 0);
        EXPECT_EQ(posix_pthread_mutex_unlock(&mutex), POSIX_EPERM);
        // No waiter: a signal does nothing, a signal to a thread that does not wait refuses.
        EXPECT_EQ(posix_pthread_cond_signal(&cond), 0);
        EXPECT_EQ(posix_pthread_cond_signalto_np(&cond, posix_pthread_self()), POSIX_EPERM);
        EXPECT_EQ(posix_pthread_cond_destroy(&cond), 0);
        // After a destroy the variable is not taken for a fresh one: neither the second destroy
        // nor the signal makes a new condition variable, and both are refused.
        EXPECT_EQ(posix_pthread_cond_destroy(&cond), POSIX_EINVAL);
        EXPECT_EQ(posix_pthread_cond_signal(&cond), POSIX_EINVAL);
        EXPECT_EQ(posix_pthread_mutex_destroy(&mutex), 0);
    });
}

// Shows the two things that depend on a queued waiter: the destroy is refused, and a signal sent
// while the waiter's mutex is held is put off until that mutex is unlocked.
TEST_F(SyncTest, DestroyingAConditionVariableWithAWaiterIsRefused) {
    CondBox box;
    ASSERT_EQ(posix_pthread_cond_init(&box.cond, nullptr), 0);
    box.mutex = MakeMutex(PthreadMutexErrorCheck);
    PthreadT thread = Create(&WaitOnce, &box);
    ASSERT_TRUE(::Test::WaitUntil([&] { return box.waiting.load() == 1; }));
    OnGuestThread([&] {
        // The waiter is queued once the mutex it gave up can be taken.
        EXPECT_EQ(posix_pthread_mutex_lock(&box.mutex), 0);
        EXPECT_EQ(posix_pthread_cond_destroy(&box.cond), POSIX_EBUSY);
        EXPECT_EQ(ErrnoToSceKernelError(posix_pthread_cond_destroy(&box.cond)),
                  ORBIS_KERNEL_ERROR_EBUSY);
        // Signalled while the waiter's mutex is held: the wake waits for the unlock.
        EXPECT_EQ(posix_pthread_cond_signalto_np(&box.cond, box.waiter), 0);
        // The mutex carries the mark that a wake is owed, and the signalling thread counts it in
        // `deferred_count`. Waking the waiter at once would merely send it to sleep again on the
        // mutex held here.
        EXPECT_EQ(box.mutex->flags & PthreadMutexDeferred, PthreadMutexDeferred);
        // No wake-up in the word yet (a sleeper marks it with a value below zero).
        EXPECT_LE(box.waiter->wake_sema.load(), 0);
        EXPECT_EQ(posix_pthread_self()->deferred_count, 1);
        // This unlock pays the debt: it lets go of the mutex and wakes the waiter, so the thread's
        // count goes from 1 back to 0. Without it the waiter would sleep on and the join below
        // would never return.
        EXPECT_EQ(posix_pthread_mutex_unlock(&box.mutex), 0);
        EXPECT_EQ(posix_pthread_self()->deferred_count, 0);
    });
    EXPECT_EQ(posix_pthread_join(thread, nullptr), 0);
    // 0 says that the wait ended by the signal, 1 that the waiter owned the mutex again when it
    // came back. The join has to come first, as both values are written by the other thread.
    EXPECT_EQ(box.result.load(), 0);
    EXPECT_EQ(box.owner_count.load(), 1);
    // The same destroy that was busy before goes through now, since the waiter has left.
    EXPECT_EQ(posix_pthread_cond_destroy(&box.cond), 0);
    EXPECT_EQ(posix_pthread_mutex_destroy(&box.mutex), 0);
}

// Checks which clock numbers an attribute accepts and that a condition variable made from it gets
// the one that was set last.
TEST_F(SyncTest, ConditionAttributesTakeTheConsoleClocks) {
    PthreadCondAttrT attr = nullptr;
    ASSERT_EQ(posix_pthread_condattr_init(&attr), 0);
    struct Case {
        std::int32_t clock;
        int result;
    };
    // The order counts: 4 is the last clock accepted, and the two refused ones after it must leave
    // it in place. The getter below then reads 4, and so does the condition variable.
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 0}, Case{3, POSIX_EINVAL}, Case{4, 0},
                         Case{5, POSIX_EINVAL}, Case{-1, POSIX_EINVAL}}) {
        EXPECT_EQ(posix_pthread_condattr_setclock(&attr, c.clock), c.result) << c.clock;
    }
    // Starts at a value the test does not expect, so a getter that answers 0 without writing
    // anything is caught.
    std::int32_t clock = -1;
    EXPECT_EQ(posix_pthread_condattr_getclock(&attr, &clock), 0);
    EXPECT_EQ(clock, 4);
    PthreadCondT cond = nullptr;
    ASSERT_EQ(posix_pthread_cond_init(&cond, &attr), 0);
    EXPECT_EQ(cond->clock_id, 4);
    EXPECT_EQ(posix_pthread_cond_setname_np(&cond, nullptr), POSIX_EINVAL);
    EXPECT_EQ(posix_pthread_cond_setname_np(&cond, "renamed"), 0);
    EXPECT_EQ(cond->name, "renamed");
    EXPECT_EQ(posix_pthread_cond_destroy(&cond), 0);
    EXPECT_EQ(posix_pthread_condattr_setpshared(&attr, 1), POSIX_EINVAL);
    EXPECT_EQ(posix_pthread_condattr_destroy(&attr), 0);
    EXPECT_EQ(posix_pthread_condattr_destroy(&attr), POSIX_EINVAL);
}

// Drives the sleep queue functions directly, with thread objects that never run. The rule under
// test is that a thread lends its queue while it sleeps and leaves with one, so it can always
// sleep again.
TEST_F(SyncTest, SleepQueuesShareChainsAndHandSparesBack) {
    // Keys 8 apart in their low bits and 4096 apart fall in one chain.
    const std::uint64_t a = 0x10000;
    // Looks for a second key that lands in the same chain as `a`. It starts past `a`, so the keys
    // differ, and asks the real chain function, so the test does not depend on how the keys are
    // hashed.
    std::uint64_t b = a + 8;
    while (SleepqChainOf(b) != SleepqChainOf(a)) {
        b += 8;
    }
    std::array<Pthread, 3> threads;
    std::array<SleepQueue, 3> spares;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        // A thread brings its own spare queue when it goes to sleep. These are set by hand because
        // nothing else has prepared the bare thread objects.
        threads[i].sleep_queue = &spares[i];
    }
    // The lock belongs to the chain and not to the key. As `b` was chosen from the same chain,
    // this one lock covers the calls on both keys, and taking it again for `b` would mean locking
    // the same chain twice.
    SleepqLock(a);
    SleepqAdd(a, &threads[0]);
    SleepqAdd(b, &threads[1]);
    SleepqAdd(a, &threads[2]);
    SleepQueue* const qa = SleepqLookup(a);
    SleepQueue* const qb = SleepqLookup(b);
    ASSERT_NE(qa, nullptr);
    ASSERT_NE(qb, nullptr);
    // One chain, but two queues: a lookup has to compare the key and not just take the first queue
    // it finds. Two of the three threads went to `a`, so its count is 2.
    EXPECT_NE(qa, qb);
    EXPECT_EQ(qa->count, 2);
    // The first waiter leaves with a spare; the last one takes the queue itself back.
    EXPECT_TRUE(SleepqRemove(qa, &threads[0]));
    EXPECT_NE(threads[0].sleep_queue, nullptr);
    EXPECT_FALSE(SleepqRemove(qa, &threads[2]));
    EXPECT_EQ(threads[2].sleep_queue, qa);
    EXPECT_EQ(threads[2].wait_channel, 0u);
    // An emptied queue leaves the chain, so the key is unknown again, while the queue of `b` in
    // the same chain is untouched and is dropped next.
    EXPECT_EQ(SleepqLookup(a), nullptr);
    // Lets every sleeper of a queue go in one call. The callback gets each thread on the way out
    // and has nothing to do here; the checks after it show that the thread still got its queue
    // back.
    SleepqDrop(
        qb, [](Pthread*, void*) {}, nullptr);
    EXPECT_EQ(threads[1].sleep_queue, qb);
    EXPECT_EQ(SleepqLookup(b), nullptr);
    SleepqUnlock(a);
    // `spares` was declared after `threads` and so is destroyed first. Clearing the pointers keeps
    // the thread objects from ending with pointers to queues that no longer exist.
    for (Pthread& thread : threads) {
        thread.sleep_queue = nullptr;
    }
}

// Has a reader hold the lock while a writer waits, then tries what others can do. The second part
// looks at when the timed calls read their time.
TEST_F(SyncTest, ReadersGetInPastAWaitingWriterAndTimedLocksCheckTheirTime) {
    PthreadRwlockT rwlock = nullptr; // made on first use
    std::atomic<int> writer_done{0};
    // This read lock is left held on purpose, to keep the writer below waiting. It also makes the
    // object behind the null handle, which `rwlock->users` needs further down.
    OnGuestThread([&] { EXPECT_EQ(posix_pthread_rwlock_rdlock(&rwlock), 0); });
    PthreadT writer = Create(
        [](void* arg) -> void* {
            auto* const lock = static_cast<PthreadRwlockT*>(arg);
            posix_pthread_rwlock_wrlock(lock);
            posix_pthread_rwlock_unlock(lock);
            return nullptr;
        },
        &rwlock);
    // The checks after this need the writer to have arrived at the lock already. If they ran
    // earlier, the extra reader would get in past nobody and prove nothing.
    ASSERT_TRUE(::Test::WaitUntil([&] { return rwlock->users.load() == 1; }));
    OnGuestThread([&] {
        EXPECT_EQ(posix_pthread_rwlock_tryrdlock(&rwlock), 0);
        EXPECT_EQ(posix_pthread_rwlock_unlock(&rwlock), 0);
        // The try fails because of the reader. A waiting writer does not hold the lock, as the
        // extra reader just showed.
        EXPECT_EQ(posix_pthread_rwlock_trywrlock(&rwlock), POSIX_EBUSY);
        // Held: not freed under its users.
        EXPECT_EQ(posix_pthread_rwlock_destroy(&rwlock), POSIX_EBUSY);
        // Gives back the last read lock, so the writer can take its turn and leave. Without it the
        // join below would wait for ever.
        EXPECT_EQ(posix_pthread_rwlock_unlock(&rwlock), 0); // the first reader's lock
    });
    EXPECT_EQ(posix_pthread_join(writer, nullptr), 0);
    (void)writer_done;
    OnGuestThread([&] {
        const OrbisKernelTimespec bad{0, 1'000'000'000};
        // The lock is free, so it is taken at once and the malformed time is never read. The same
        // time is refused two lines on, where the lock is held and the call would have to wait.
        EXPECT_EQ(posix_pthread_rwlock_timedrdlock(&rwlock, &bad), 0);
        EXPECT_EQ(posix_pthread_rwlock_unlock(&rwlock), 0);
        EXPECT_EQ(posix_pthread_rwlock_wrlock(&rwlock), 0);
        EXPECT_EQ(posix_pthread_rwlock_timedwrlock(&rwlock, &bad), POSIX_EINVAL);
        // The thread's own write lock stands in the way, and the limited wait ends with a timeout
        // instead of blocking it for good.
        EXPECT_EQ(SceTwin<&posix_pthread_rwlock_reltimedrdlock_np>::Call(&rwlock, 1000),
                  ORBIS_KERNEL_ERROR_ETIMEDOUT);
        EXPECT_EQ(posix_pthread_rwlock_unlock(&rwlock), 0);
    });
    EXPECT_EQ(posix_pthread_rwlock_destroy(&rwlock), 0);
    // A destroyed lock is not made anew on use, although this handle began as null and was made
    // just that way.
    EXPECT_EQ(posix_pthread_rwlock_rdlock(&rwlock), POSIX_EINVAL);
    EXPECT_EQ(posix_pthread_rwlock_unlock(&rwlock), POSIX_EINVAL);
    EXPECT_EQ(posix_pthread_rwlock_destroy(&rwlock), POSIX_EINVAL);
}

// Checks that type 3 is accepted or refused by the SDK version that was in force when the lock
// functions were registered. The version sits in a global object, so the test has to put it back.
TEST_F(SyncTest, ReadWriteLockTypesFollowTheGameSdkVersion) {
    PthreadRwlockAttrT attr = nullptr;
    ASSERT_EQ(posix_pthread_rwlockattr_init(&attr), 0);
    // The setter takes 7 without complaint, and the value is judged when it is read back.
    EXPECT_EQ(posix_pthread_rwlockattr_settype_np(&attr, 7), 0);
    std::int32_t type = 0;
    EXPECT_EQ(posix_pthread_rwlockattr_gettype_np(&attr, &type), POSIX_EINVAL);
    EXPECT_EQ(posix_pthread_rwlockattr_settype_np(&attr, 1), POSIX_EINVAL);
    // Written straight into the object, past the setter, so that the init below is what decides on
    // the type.
    attr->type = 3;
    // The rule takes the version the registration read through the kernel's own query.
    Common::ElfInfo& info = Common::ElfInfo::Instance();
    const bool was_initialized = info.initialized;
    const std::uint32_t was_version = info.compiled_sdk_version;
    info.initialized = true;
    // Registers the lock functions anew for a given version. The version has to be in place before
    // the call, because the registration reads it and keeps it for later inits. The resolver
    // merely receives the symbols and is dropped when the lambda returns.
    const auto register_for = [&](std::uint32_t version) {
        info.compiled_sdk_version = version;
        Core::Loader::SymbolsResolver scratch;
        RegisterRwlock(&scratch);
    };
    PthreadRwlockT rwlock = nullptr;
    // 0x4500000 is the first version that refuses type 3. 0x44fffff, one below, still accepts it,
    // so the two calls pin the exact border.
    register_for(0x4500000);
    EXPECT_EQ(posix_pthread_rwlock_init(&rwlock, &attr), POSIX_EINVAL);
    EXPECT_EQ(rwlock, nullptr);
    register_for(0x44fffff);
    EXPECT_EQ(posix_pthread_rwlock_init(&rwlock, &attr), 0);
    EXPECT_EQ(posix_pthread_rwlock_destroy(&rwlock), 0);
    // Putting the field back is not enough, since the registration has kept the version of the
    // last call. It is run once more with the old version, and `initialized` is restored after
    // that, when the registration has read what it needs.
    register_for(was_version);
    info.initialized = was_initialized;
    attr->type = 2;
    EXPECT_EQ(posix_pthread_rwlock_init(&rwlock, &attr), 0);
    EXPECT_EQ(posix_pthread_rwlock_setname_np(&rwlock, nullptr), POSIX_EINVAL);
    EXPECT_EQ(posix_pthread_rwlock_setname_np(&rwlock, "lock"), 0);
    EXPECT_EQ(posix_pthread_rwlock_destroy(&rwlock), 0);
    EXPECT_EQ(posix_pthread_rwlockattr_setpshared(&attr, 1), POSIX_EINVAL);
    EXPECT_EQ(posix_pthread_rwlockattr_destroy(&attr), 0);
    EXPECT_EQ(posix_pthread_rwlockattr_destroy(&attr), POSIX_EINVAL);
}

// Three threads go through one barrier twice. The second pass shows that the barrier sets itself
// up again, and the counts show how the answers are shared out.
TEST_F(SyncTest, BarrierReleasesAllWithOneCompleterAndRefusesADestroyWhileUsed) {
    PthreadBarrierT barrier = nullptr;
    EXPECT_EQ(posix_pthread_barrier_init(&barrier, nullptr, 0), POSIX_EINVAL);
    EXPECT_EQ(SceTwin<&posix_pthread_barrier_init>::Call(&barrier, nullptr, 0),
              ORBIS_KERNEL_ERROR_EINVAL);
    ASSERT_EQ(posix_pthread_barrier_init(&barrier, nullptr, 3), 0);
    // The thread body is a plain function whose one argument is the barrier, so the counters are
    // static. They are set to 0 explicitly because a static keeps its value if the test runs again
    // in the same process.
    static std::atomic<int> completers{0};
    static std::atomic<int> others{0};
    static std::atomic<int> arrived{0};
    completers = 0;
    others = 0;
    arrived = 0;
    const auto wait_twice = [](void* arg) -> void* {
        for (int cycle = 0; cycle < 2; ++cycle) {
            // Counted before the wait, as a thread inside the barrier can no longer report
            // anything. `arrived` at 2 thus means that both are about to wait, which is why the
            // test sleeps a moment before it relies on it.
            arrived++;
            // In each pass one of the threads gets -1 and the others get 0. The counters are
            // atomic, as threads leaving together add to them at the same time.
            const int result = posix_pthread_barrier_wait(static_cast<PthreadBarrierT*>(arg));
            (result == -1 ? completers : others)++;
        }
        return nullptr;
    };
    PthreadT first = Create(wait_twice, &barrier);
    PthreadT second = Create(wait_twice, &barrier);
    // Two of the three needed threads cannot open the barrier, so they stay inside and `arrived`
    // stays at 2 until the third is created.
    ASSERT_TRUE(::Test::WaitUntil([] { return arrived.load() == 2; }));
    // Moments after they counted themselves they wait in the barrier.
    std::this_thread::sleep_for(50ms);
    // Refused while two threads wait inside. Freeing the barrier now would leave them asleep on an
    // object that is gone.
    OnGuestThread([&] { EXPECT_EQ(posix_pthread_barrier_destroy(&barrier), POSIX_EBUSY); });
    PthreadT third = Create(wait_twice, &barrier);
    for (PthreadT thread : {first, second, third}) {
        EXPECT_EQ(posix_pthread_join(thread, nullptr), 0);
    }
    // Two passes of three threads make six returns: one completer in each pass gives 2, the
    // remaining 4 are the others.
    EXPECT_EQ(completers.load(), 2);
    EXPECT_EQ(others.load(), 4);
    EXPECT_EQ(posix_pthread_barrier_destroy(&barrier), 0);
    // The destroy sets the handle to null, and unlike a mutex a barrier is not made on first use,
    // as nobody would have said how many threads it is for. The wait is refused.
    EXPECT_EQ(barrier, nullptr);
    EXPECT_EQ(posix_pthread_barrier_wait(&barrier), POSIX_EINVAL);
    PthreadBarrierAttrT attr = nullptr;
    ASSERT_EQ(posix_pthread_barrierattr_init(&attr), 0);
    EXPECT_EQ(posix_pthread_barrierattr_setpshared(&attr, 1), POSIX_EINVAL);
    EXPECT_EQ(posix_pthread_barrierattr_destroy(&attr), 0);
    EXPECT_EQ(posix_pthread_barrierattr_destroy(&attr), POSIX_EINVAL);
}

// These calls answer -1 and leave the reason in errno, so each errno is read right after its call,
// on the same thread, before another call can replace it.
TEST_F(SyncTest, PosixSemaphoresReportTheirLimitsThroughErrno) {
    OnGuestThread([] {
        EXPECT_EQ(posix_sem_init(nullptr, 0, 1), 0);
        PthreadSemT sem = nullptr;
        EXPECT_EQ(posix_sem_init(&sem, 0, -1), -1);
        EXPECT_EQ(*__Error(), POSIX_EINVAL);
        // Starts one below the largest count, 0x7fffffff. The first post reaches it, the second
        // would pass it and is refused, and the value read back shows that the refused post did
        // not wrap the count.
        ASSERT_EQ(posix_sem_init(&sem, 0, 0x7ffffffe), 0);
        EXPECT_EQ(posix_sem_post(&sem), 0);
        EXPECT_EQ(posix_sem_post(&sem), -1);
        EXPECT_EQ(*__Error(), POSIX_EOVERFLOW);
        std::int32_t value = 0;
        EXPECT_EQ(posix_sem_getvalue(&sem, &value), 0);
        EXPECT_EQ(value, 0x7fffffff);
        EXPECT_EQ(posix_sem_destroy(&sem), 0);
        EXPECT_EQ(posix_sem_destroy(&sem), -1);

        // The same variable is used again after its destroy: an init does not care what the handle
        // held before.
        ASSERT_EQ(posix_sem_init(&sem, 0, 0), 0);
        EXPECT_EQ(posix_sem_trywait(&sem), -1);
        EXPECT_EQ(*__Error(), POSIX_EAGAIN);
        const OrbisKernelTimespec bad{0, 1'000'000'000};
        // The count is 0, so the call would have to wait and therefore looks at the time. The
        // range check is made before any sleep.
        EXPECT_EQ(posix_sem_timedwait(&sem, &bad), -1);
        EXPECT_EQ(*__Error(), POSIX_EINVAL);
        EXPECT_EQ(posix_sem_reltimedwait_np(&sem, 2000), -1);
        EXPECT_EQ(*__Error(), POSIX_ETIMEDOUT);
        const OrbisKernelTimespec past{1, 0};
        EXPECT_EQ(posix_sem_timedwait(&sem, &past), -1);
        EXPECT_EQ(*__Error(), POSIX_ETIMEDOUT);
        EXPECT_EQ(posix_sem_post(&sem), 0);
        // The same malformed time is accepted now, because the post left a token and the call
        // takes it without reading the time.
        EXPECT_EQ(posix_sem_timedwait(&sem, &bad), 0);
        EXPECT_EQ(posix_sem_destroy(&sem), 0);
    });
}

TEST_F(SyncTest, APosixSemaphoreWithASleeperIsNotFreed) {
    // Static because the waiter's body is a plain function without captures and has no other way
    // to reach the semaphore.
    static PthreadSemT sem = nullptr;
    const ::Test::GuestGiven given{&sem, sizeof(sem)};
    ASSERT_EQ(posix_sem_init(&sem, 0, 0), 0);
    // The thread hands back the result of its wait as its exit value, so the join below can check
    // it without any further shared state.
    PthreadT waiter = Create([](void*) -> void* {
        return reinterpret_cast<void*>(static_cast<std::intptr_t>(posix_sem_wait(&sem)));
    });
    // It sits at its cancellation point while it is listed as a waiter.
    ASSERT_TRUE(::Test::WaitUntil([&] { return waiter->at_cancel_point.load(); }));
    OnGuestThread([] {
        // The refusal has to leave the semaphore usable: the post after it must still reach the
        // sleeper, or the join would never return.
        EXPECT_EQ(posix_sem_destroy(&sem), -1);
        EXPECT_EQ(*__Error(), POSIX_EBUSY);
        EXPECT_EQ(posix_sem_post(&sem), 0);
    });
    // Starts as something other than null, so the null found after the join is the wait's own 0
    // and not a value that was there before.
    void* result = reinterpret_cast<void*>(1);
    EXPECT_EQ(posix_pthread_join(waiter, &result), 0);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(posix_sem_destroy(&sem), 0);
}

// Spins on `ready` as tightly as a hand-over race needs, and yields after a while: where the two
// threads share one core (two such tests at once on two cores) a bare spin holds the core the
// other thread needs for its turn.
template <typename Ready>
void SpinUntil(Ready ready) {
    // `ready` is called on each pass and may do work of its own: the callers below use it to take
    // a pointer or a token. It must not be called again after it has answered true, and the loop
    // ends at that point.
    for (int spins = 0; !ready(); ++spins) {
        if (spins >= 4096) {
            std::this_thread::yield();
        }
    }
}

// Rounds of a hand-over between two threads: the other thread `hold`s a fresh object, then
// `release`s it; as soon as that lets it go, this thread `take_and_destroy`s it. The release may
// still be on its way out then, and must not touch the freed object. False, with the round, when
// a release never returned.
template <typename Handle, typename Hold, typename Release, typename Make, typename TakeAndDestroy>
std::pair<bool, int> HandOverAndDestroy(Hold hold, Release release, Make make,
                                        TakeAndDestroy take_and_destroy) {
    constexpr int Rounds = 50000;
    // A mailbox for one handle. This thread puts the address in, the other takes it out. `held`
    // and `released` carry the number of the last round that got so far, so they need no reset
    // between rounds.
    std::atomic<Handle*> handed{nullptr};
    std::atomic<int> held{0};
    std::atomic<int> released{0};
    std::thread other([&] {
        for (int r = 1; r <= Rounds; ++r) {
            Handle* handle = nullptr;
            // The exchange empties the mailbox as it reads it. With a plain load the next round
            // could pick up the handle of the round before, whose object is already destroyed.
            SpinUntil([&] { return (handle = handed.exchange(nullptr)) != nullptr; });
            hold(handle);
            // Published between the hold and the release. It keeps the first thread from taking
            // the object before the other has it, which would leave the release with nothing to
            // hand over.
            held = r;
            release(handle);
            // Reached once the release has returned, so it is the proof that the call survived the
            // object being destroyed under it.
            released = r;
        }
    });
    for (int r = 1; r <= Rounds; ++r) {
        // A new handle in each pass, on this thread's stack. The other thread still has its
        // address until `released` reaches this round, so the loop must not go on before that.
        Handle handle{};
        make(&handle);
        handed = &handle;
        // Waits until the object is held, and no longer. The release follows at any moment, and
        // the taking starts to race with it right here.
        SpinUntil([&] { return held.load() >= r; });
        take_and_destroy(&handle);
        // The limit covers the rest of the release alone, as it is set after the object was taken
        // and destroyed. Two seconds are far more than a release needs to return.
        const auto give_up = std::chrono::steady_clock::now() + 2s;
        bool stuck = false;
        // Ends in one of two ways and notes which. The round is compared first, so a release that
        // did return is not called stuck even if the time is up as well.
        SpinUntil([&] {
            return released.load() >= r || (stuck = std::chrono::steady_clock::now() > give_up);
        });
        if (stuck) {
            // The stuck thread cannot be joined; the process ends it.
            other.detach();
            return {false, r};
        }
    }
    other.join();
    return {true, Rounds};
}

// The usual completion hand-over: one thread waits for another's post, then destroys the
// semaphore.
TEST_F(SyncTest, APosixSemaphoreMayBeDestroyedOnceTheWaitForItsPostReturns) {
    // Nothing has to be held first: a semaphore made with 0 already keeps the taker out until the
    // post. The hold step is therefore empty, and the post is the release.
    const auto [returned, round] = HandOverAndDestroy<PthreadSemT>(
        [](PthreadSemT*) {}, [](PthreadSemT* sem) { posix_sem_post(sem); },
        [](PthreadSemT* sem) { ASSERT_EQ(posix_sem_init(sem, 0, 0), 0); },
        [](PthreadSemT* sem) {
            // Tries in a tight loop instead of sleeping in a wait. This catches the token as soon
            // as the post has added it, when the post is most likely still on its way out.
            SpinUntil([&] { return posix_sem_trywait(sem) == 0; });
            // The destroy must go through although the post may not have returned. Being on the
            // way out of a post does not count as using the semaphore.
            EXPECT_EQ(posix_sem_destroy(sem), 0);
        });
    EXPECT_TRUE(returned) << "the post of round " << round << " never returned";
}

// The same for a read-write lock, taken and destroyed the moment the holder's unlock lets go of
// it, while that unlock still wakes the sleepers.
TEST_F(SyncTest, ARwlockMayBeDestroyedOnceItCouldBeTakenAfterAnUnlock) {
    const auto [returned, round] = HandOverAndDestroy<PthreadRwlockT>(
        [](PthreadRwlockT* rwlock) { posix_pthread_rwlock_wrlock(rwlock); },
        [](PthreadRwlockT* rwlock) { posix_pthread_rwlock_unlock(rwlock); },
        [](PthreadRwlockT* rwlock) { ASSERT_EQ(posix_pthread_rwlock_init(rwlock, nullptr), 0); },
        [](PthreadRwlockT* rwlock) {
            // A try in a loop gets the lock the moment it is free. A blocking lock could sleep and
            // come back after the unlock had long finished, and the race would be missed.
            SpinUntil([&] { return posix_pthread_rwlock_trywrlock(rwlock) == 0; });
            // Given back before the destroy, which would otherwise be refused because the lock is
            // held.
            EXPECT_EQ(posix_pthread_rwlock_unlock(rwlock), 0);
            EXPECT_EQ(posix_pthread_rwlock_destroy(rwlock), 0);
        });
    EXPECT_TRUE(returned) << "the unlock of round " << round << " never returned";
}

// Each refused call here has to leave the semaphore as it was. The semaphore is made with 1 token
// of at most 2, and the later answers depend on that still being so.
TEST_F(SyncTest, KernelSemaphoreArgumentsAreChecked) {
    std::int32_t id = -1;
    struct Case {
        const char* name;
        std::uint32_t attr;
        std::int32_t init;
        std::int32_t max;
    };
    // Each row breaks one argument and keeps the rest valid: no name, an unknown attribute, a
    // negative start, a maximum of 0, and a start of 2 above the maximum of 1.
    for (const Case c : {Case{nullptr, 1, 0, 1}, Case{"s", 3, 0, 1}, Case{"s", 1, -1, 1},
                         Case{"s", 1, 0, 0}, Case{"s", 1, 2, 1}}) {
        EXPECT_EQ(sceKernelCreateSema(&id, c.name, c.attr, c.init, c.max, nullptr),
                  ORBIS_KERNEL_ERROR_EINVAL);
    }
    EXPECT_EQ(sceKernelCreateSema(nullptr, "s", 1, 0, 1, nullptr), ORBIS_KERNEL_ERROR_EINVAL);
    ASSERT_EQ(sceKernelCreateSema(&id, "s", 1, 1, 2, nullptr), ORBIS_OK);
    // A negative id, the largest one and one that was never handed out. All are looked up by
    // number and must be reported as unknown instead of reading outside the table.
    for (const std::int32_t bad : {-1, 0x7fffffff, id + 1000}) {
        EXPECT_EQ(sceKernelWaitSema(bad, 1, nullptr), ORBIS_KERNEL_ERROR_ESRCH) << bad;
        EXPECT_EQ(sceKernelSignalSema(bad, 1), ORBIS_KERNEL_ERROR_ESRCH) << bad;
        EXPECT_EQ(sceKernelDeleteSema(bad), ORBIS_KERNEL_ERROR_ESRCH) << bad;
    }
    // Counts that would take tokens away or pass the maximum change nothing.
    EXPECT_EQ(sceKernelSignalSema(id, -5), ORBIS_KERNEL_ERROR_EINVAL);
    // Adding this to the one token would overflow a 32-bit count to a negative number, which a
    // plain comparison of the sum with the maximum would let through.
    EXPECT_EQ(sceKernelSignalSema(id, 0x7fffffff), ORBIS_KERNEL_ERROR_EINVAL);
    // The closest case to the border: 1 token plus 2 makes 3, one above the maximum.
    EXPECT_EQ(sceKernelSignalSema(id, 2), ORBIS_KERNEL_ERROR_EINVAL);
    EXPECT_EQ(sceKernelWaitSema(id, 0, nullptr), ORBIS_KERNEL_ERROR_EINVAL);
    // A wait for 3 could never be met, as the semaphore holds at most 2, so it is refused instead
    // of sleeping for good.
    EXPECT_EQ(sceKernelWaitSema(id, 3, nullptr), ORBIS_KERNEL_ERROR_EINVAL);
    std::uint32_t timeout = 0xffffffff;
    // The token from the creation is still there, so the wait returns at once and leaves the
    // timeout as it was. The poll after it finds nothing left, which also proves that the refused
    // signals added no token.
    EXPECT_EQ(sceKernelWaitSema(id, 1, &timeout), ORBIS_OK);
    EXPECT_EQ(timeout, 0xffffffffu);
    EXPECT_EQ(sceKernelPollSema(id, 1), ORBIS_KERNEL_ERROR_EBUSY);
    EXPECT_EQ(sceKernelDeleteSema(id), ORBIS_OK);
}

// A wait that starts while its semaphore is being deleted either ends with the delete or is
// refused: it never slips into the list after the delete emptied it, where no one would wake it
// and the delete, waiting for the callers to leave, would spin for ever.
TEST_F(SyncTest, AWaitRacingTheDeleteOfItsSemaphoreEnds) {
    constexpr int Waiters = 4;
    constexpr int Rounds = 400;
    // `id` and `round` work as a pair: the deleter stores the id first and the round after it, so
    // a waiter that sees its round reads the id that belongs to it. `finished` adds up over the
    // rounds and is never reset.
    std::atomic<std::int32_t> id{-1};
    std::atomic<int> round{0};
    std::atomic<int> finished{0};
    std::atomic<bool> unexpected{false};
    std::vector<std::thread> waiters;
    for (int w = 0; w < Waiters; ++w) {
        waiters.emplace_back([&] {
            for (int r = 1; r <= Rounds; ++r) {
                while (round.load() < r) {
                    std::this_thread::yield();
                }
                const std::int32_t result = sceKernelWaitSema(id.load(), 1, nullptr);
                // No one signals this semaphore, so a wait can end in two ways: ESRCH when it came
                // after the delete, EACCES when the delete threw it out. Anything else, success
                // included, is a failure. It is noted in a flag and checked by the test's own
                // thread at the end.
                if (result != ORBIS_KERNEL_ERROR_ESRCH && result != ORBIS_KERNEL_ERROR_EACCES) {
                    unexpected = true;
                }
                finished.fetch_add(1);
            }
        });
    }
    std::atomic<bool> done{false};
    std::thread deleter([&] {
        for (int r = 1; r <= Rounds; ++r) {
            std::int32_t made = -1;
            // Made with no tokens, so a wait that gets in has to sleep and is still there when the
            // delete comes.
            ASSERT_EQ(sceKernelCreateSema(&made, "race", 1, 0, 1, nullptr), ORBIS_OK);
            id = made;
            round = r;
            // The delete lands at a different point of the waits' way in each round.
            for (int spin = 0; spin < r; ++spin) {
                __builtin_ia32_pause();
            }
            EXPECT_EQ(sceKernelDeleteSema(made), ORBIS_OK);
            // Waits until the four waits of this round are over; after round 3 that means 12 in
            // total. Without it a slow waiter could load the id of the next round, and the rounds
            // would no longer be separate races.
            while (finished.load() < r * Waiters) {
                std::this_thread::yield();
            }
        }
        done = true;
    });
    // The wait has a limit, so a thread that hangs turns into a failed check with the round in its
    // message and not into a test run that never ends.
    const bool ended = ::Test::WaitUntil([&] { return done.load(); });
    EXPECT_TRUE(ended) << "stuck in round " << round.load() << " with " << finished.load()
                       << " waits finished";
    EXPECT_FALSE(unexpected.load());
    if (!ended) {
        // The stuck threads cannot be joined; the process ends them.
        deleter.detach();
        for (std::thread& waiter : waiters) {
            waiter.detach();
        }
        return;
    }
    deleter.join();
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
}

// Gathers the answers to null pointers and a negative time in one table. The point is that each
// call returns an error at all instead of reading through the null.
TEST_F(SyncTest, NullHandlesAndMalformedTimesAreRefused) {
    OnGuestThread([] {
        // The other side of the range from the 1'000'000'000 used above: a check for the upper
        // bound alone would accept -1.
        const OrbisKernelTimespec negative{0, -1};
        struct Case {
            const char* call;
            int result;
            int expected;
        };
        PthreadMutexT mutex = nullptr;
        PthreadCondT cond = nullptr;
        // The calls run while the array is being filled, in the order of the rows. The loop after
        // it merely compares, with the name to tell which row failed. The semaphore rows expect
        // -1, as those calls keep their reason in errno.
        const Case cases[] = {
            {"mutex_lock", posix_pthread_mutex_lock(nullptr), POSIX_EINVAL},
            {"mutex_trylock", posix_pthread_mutex_trylock(nullptr), POSIX_EINVAL},
            {"mutex_reltimedlock", posix_pthread_mutex_reltimedlock_np(nullptr, 1), POSIX_EINVAL},
            {"mutex_unlock", posix_pthread_mutex_unlock(nullptr), POSIX_EINVAL},
            {"mutex_destroy", posix_pthread_mutex_destroy(nullptr), POSIX_EINVAL},
            {"mutex_init", posix_pthread_mutex_init(nullptr, nullptr), POSIX_EINVAL},
            {"mutex_timedlock_negative", posix_pthread_mutex_timedlock(&mutex, &negative),
             POSIX_EINVAL},
            {"cond_wait", posix_pthread_cond_wait(nullptr, &mutex), POSIX_EINVAL},
            {"cond_wait_no_mutex", posix_pthread_cond_wait(&cond, nullptr), POSIX_EINVAL},
            {"cond_signal", posix_pthread_cond_signal(nullptr), POSIX_EINVAL},
            {"cond_destroy", posix_pthread_cond_destroy(nullptr), POSIX_EINVAL},
            {"cond_timedwait_negative", posix_pthread_cond_timedwait(&cond, &mutex, &negative),
             POSIX_EINVAL},
            {"rwlock_rdlock", posix_pthread_rwlock_rdlock(nullptr), POSIX_EINVAL},
            {"rwlock_unlock", posix_pthread_rwlock_unlock(nullptr), POSIX_EINVAL},
            {"rwlock_destroy", posix_pthread_rwlock_destroy(nullptr), POSIX_EINVAL},
            {"barrier_wait", posix_pthread_barrier_wait(nullptr), POSIX_EINVAL},
            {"barrier_destroy", posix_pthread_barrier_destroy(nullptr), POSIX_EINVAL},
            {"sem_wait", posix_sem_wait(nullptr), -1},
            {"sem_post", posix_sem_post(nullptr), -1},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(c.result, c.expected) << c.call;
        }
        // Answers 0 whether a call above made the mutex or left the handle null, since destroying
        // an unused mutex is no error.
        EXPECT_EQ(posix_pthread_mutex_destroy(&mutex), 0);
        EXPECT_EQ(posix_pthread_cond_destroy(&cond), 0);
    });
}

// Puts the owner of the write lock and the thread that tries to release it on two different
// threads, then shows that the owner can still release it.
TEST_F(SyncTest, OnlyTheWriterReleasesAWriteLock) {
    PthreadRwlockT rwlock = nullptr;
    ASSERT_EQ(posix_pthread_rwlock_init(&rwlock, nullptr), 0);
    // Held for writing by this (the program's own) thread.
    ASSERT_EQ(posix_pthread_rwlock_wrlock(&rwlock), 0);
    OnGuestThread([&] {
        EXPECT_EQ(posix_pthread_rwlock_unlock(&rwlock), POSIX_EPERM);
        // Busy for a reader means that the refused unlock did not let go of the lock after all.
        EXPECT_EQ(posix_pthread_rwlock_tryrdlock(&rwlock), POSIX_EBUSY);
    });
    EXPECT_EQ(posix_pthread_rwlock_unlock(&rwlock), 0);
    // After the owner's unlock a reader gets in, so the failed attempt from the other thread left
    // nothing behind that keeps the lock closed.
    OnGuestThread([&] {
        EXPECT_EQ(posix_pthread_rwlock_tryrdlock(&rwlock), 0);
        EXPECT_EQ(posix_pthread_rwlock_unlock(&rwlock), 0);
    });
    EXPECT_EQ(posix_pthread_rwlock_destroy(&rwlock), 0);
}

// An unlock by a thread that holds nothing must not touch the lock: taking a reader away from
// a free lock once left it looking write-held for good.
TEST_F(SyncTest, UnlockingALockNobodyHoldsIsRefusedAndChangesNothing) {
    PthreadRwlockT rwlock = nullptr;
    ASSERT_EQ(posix_pthread_rwlock_init(&rwlock, nullptr), 0);
    OnGuestThread([&] {
        EXPECT_EQ(posix_pthread_rwlock_unlock(&rwlock), POSIX_EPERM);
        EXPECT_EQ(SceTwin<&posix_pthread_rwlock_unlock>::Call(&rwlock),
                  ORBIS_KERNEL_ERROR_EPERM);
        // The thread's own count of read locks has to stay at 0. An unlock that lowered it before
        // checking would leave it at -1, and the count would be wrong for each later read lock.
        EXPECT_EQ(current_thread->rdlock_count, 0);
        // A write lock needs the lock to be entirely free, so this is the strictest test that the
        // two refused unlocks changed nothing.
        EXPECT_EQ(posix_pthread_rwlock_trywrlock(&rwlock), 0);
        EXPECT_EQ(posix_pthread_rwlock_unlock(&rwlock), 0);
        // Released once: a second unlock of the same write lock is refused too.
        EXPECT_EQ(posix_pthread_rwlock_unlock(&rwlock), POSIX_EPERM);
        EXPECT_EQ(posix_pthread_rwlock_tryrdlock(&rwlock), 0);
        EXPECT_EQ(posix_pthread_rwlock_unlock(&rwlock), 0);
        // The same for a read lock that has been given back once. The write lock taken after it
        // confirms again that the lock is free.
        EXPECT_EQ(posix_pthread_rwlock_unlock(&rwlock), POSIX_EPERM);
        EXPECT_EQ(posix_pthread_rwlock_trywrlock(&rwlock), 0);
        EXPECT_EQ(posix_pthread_rwlock_unlock(&rwlock), 0);
    });
    EXPECT_EQ(posix_pthread_rwlock_destroy(&rwlock), 0);
}

// Handle variables at guest addresses the caller may not use answer as a bad handle does, and
// times and results there answer EFAULT, instead of faulting in the kernel.
TEST_F(SyncTest, HandlesAndResultsTheGuestCannotReachAreRefused) {
    const Core::VAddr closed = Map(Page, VirtualAreaType::Flexible, MemoryProt::NoAccess);
    const Core::VAddr read_only = Map(Page, VirtualAreaType::Flexible, MemoryProt::CpuRead);
    OnGuestThread([&] {
        for (const auto& [what, address] : {std::pair{"no access", closed},
                                            std::pair{"read only", read_only}}) {
            SCOPED_TRACE(what);
            // The address is that of the handle variable and not of an object. The calls have to
            // check it before they read the word there, and before they write a new handle to it.
            auto* const mutex = At<PthreadMutexT>(address);
            auto* const cond = At<PthreadCondT>(address);
            auto* const rwlock = At<PthreadRwlockT>(address);
            auto* const sem = At<PthreadSemT>(address);
            // The results are collected first and compared after. A read-only page is refused by
            // these calls as well, because they may have to write the handle: an init stores it, a
            // first use makes it and a destroy replaces it.
            const std::pair<const char*, int> cases[] = {
                {"mutex_init", posix_pthread_mutex_init(mutex, nullptr)},
                {"mutex_lock", posix_pthread_mutex_lock(mutex)},
                {"mutex_trylock", posix_pthread_mutex_trylock(mutex)},
                {"mutex_unlock", posix_pthread_mutex_unlock(mutex)},
                {"mutex_destroy", posix_pthread_mutex_destroy(mutex)},
                {"mutexattr_init", posix_pthread_mutexattr_init(At<PthreadMutexAttrT>(address))},
                {"cond_init", posix_pthread_cond_init(cond, nullptr)},
                {"cond_signal", posix_pthread_cond_signal(cond)},
                {"cond_broadcast", posix_pthread_cond_broadcast(cond)},
                {"cond_destroy", posix_pthread_cond_destroy(cond)},
                {"rwlock_init", posix_pthread_rwlock_init(rwlock, nullptr)},
                {"rwlock_rdlock", posix_pthread_rwlock_rdlock(rwlock)},
                {"rwlock_wrlock", posix_pthread_rwlock_wrlock(rwlock)},
                {"rwlock_unlock", posix_pthread_rwlock_unlock(rwlock)},
                {"rwlock_destroy", posix_pthread_rwlock_destroy(rwlock)},
            };
            for (const auto& [call, result] : cases) {
                EXPECT_EQ(result, POSIX_EINVAL) << call;
            }
            using SemCall = int (*)(PthreadSemT*);
            // Holds the calls themselves and not their results, since errno has to be cleared
            // before each call and read right after it. One loop does that for the four of them.
            const std::pair<const char*, SemCall> sem_calls[] = {
                {"sem_init", [](PthreadSemT* s) { return posix_sem_init(s, 0, 1); }},
                {"sem_post", &posix_sem_post},
                {"sem_trywait", &posix_sem_trywait},
                {"sem_destroy", &posix_sem_destroy},
            };
            for (const auto& [call, body] : sem_calls) {
                *__Error() = 0;
                EXPECT_EQ(body(sem), -1) << call;
                EXPECT_EQ(*__Error(), POSIX_EINVAL) << call;
            }
        }
        // A lock's handle may sit in read-only memory once it is made; the wait reads it only.
        PthreadCondT cond = nullptr;
        EXPECT_EQ(posix_pthread_cond_wait(&cond, At<PthreadMutexT>(closed)), POSIX_EINVAL);

        // Times and results.
        PthreadMutexT mutex = nullptr;
        // Times are placed on the closed page because they are read, and results on the read-only
        // page because they are written. Each address thus fails just the access its call needs.
        const auto* const wild_time = At<OrbisKernelTimespec>(closed);
        auto* const wild_int = At<std::int32_t>(read_only);
        // The wait below must get past the check for ownership. With the mutex free it would
        // answer EPERM and never come to the time.
        ASSERT_EQ(posix_pthread_mutex_lock(&mutex), 0);
        EXPECT_EQ(posix_pthread_cond_timedwait(&cond, &mutex, wild_time), POSIX_EFAULT);
        EXPECT_EQ(posix_pthread_mutex_unlock(&mutex), 0);
        // Free again, but made on first use and so of the error-check type, which looks at the
        // time even when it could be taken. That is why the unreadable time is noticed here.
        EXPECT_EQ(posix_pthread_mutex_timedlock(&mutex, wild_time), POSIX_EFAULT);
        EXPECT_EQ(posix_pthread_mutex_getspinloops_np(&mutex, wild_int), POSIX_EFAULT);
        PthreadMutexAttrT attr = nullptr;
        ASSERT_EQ(posix_pthread_mutexattr_init(&attr), 0);
        EXPECT_EQ(posix_pthread_mutexattr_gettype(&attr, At<std::uint32_t>(read_only)),
                  POSIX_EFAULT);
        EXPECT_EQ(posix_pthread_mutexattr_destroy(&attr), 0);
        PthreadSemT sem = nullptr;
        // Made without a token, so that the timed wait cannot succeed at once and has to read its
        // time.
        ASSERT_EQ(posix_sem_init(&sem, 0, 0), 0);
        EXPECT_EQ(posix_sem_timedwait(&sem, wild_time), -1);
        EXPECT_EQ(*__Error(), POSIX_EFAULT);
        EXPECT_EQ(posix_sem_getvalue(&sem, wild_int), -1);
        EXPECT_EQ(*__Error(), POSIX_EFAULT);
        EXPECT_EQ(posix_sem_destroy(&sem), 0);
        EXPECT_EQ(posix_pthread_mutex_destroy(&mutex), 0);
        EXPECT_EQ(posix_pthread_cond_destroy(&cond), 0);

        std::int32_t id = -1;
        EXPECT_EQ(sceKernelCreateSema(wild_int, "s", 1, 0, 1, nullptr),
                  ORBIS_KERNEL_ERROR_EFAULT);
        // The name is read from guest memory too, so an address the guest may not read is refused
        // there, with the same code as the result before it.
        EXPECT_EQ(sceKernelCreateSema(&id, At<const char>(closed), 1, 0, 1, nullptr),
                  ORBIS_KERNEL_ERROR_EFAULT);
        ASSERT_EQ(sceKernelCreateSema(&id, "s", 1, 0, 1, nullptr), ORBIS_OK);
        // The timeout is written as well as read, as the time left is stored there, so a page that
        // can just be read is not enough.
        EXPECT_EQ(sceKernelWaitSema(id, 1, At<std::uint32_t>(read_only)),
                  ORBIS_KERNEL_ERROR_EFAULT);
        EXPECT_EQ(sceKernelCancelSema(id, 0, wild_int), ORBIS_KERNEL_ERROR_EFAULT);
        EXPECT_EQ(sceKernelDeleteSema(id), ORBIS_OK);
    });
    // The write lock held here keeps the timed read lock off its fast path.
    PthreadRwlockT rwlock = nullptr;
    ASSERT_EQ(posix_pthread_rwlock_wrlock(&rwlock), 0);
    OnGuestThread([&] {
        EXPECT_EQ(posix_pthread_rwlock_timedrdlock(&rwlock, At<OrbisKernelTimespec>(closed)),
                  POSIX_EFAULT);
    });
    EXPECT_EQ(posix_pthread_rwlock_unlock(&rwlock), 0);
    EXPECT_EQ(posix_pthread_rwlock_destroy(&rwlock), 0);
}

// Each thread remembers the pages it found usable; a change of the map since must be seen, or a
// handle on a page made read-only or unmapped would be written after all.
TEST_F(SyncTest, AHandleOnAPageTheGameProtectsOrUnmapsIsRefusedFromThenOn) {
    const Core::VAddr page = Map(Page, VirtualAreaType::Flexible);
    auto* const mutex = At<PthreadMutexT>(page + 64);
    OnGuestThread([&] {
        ASSERT_EQ(posix_pthread_mutex_init(mutex, nullptr), 0);
        // Locking and unlocking here is not idle: it lets the thread find the page usable, so the
        // refusal after the change cannot come from a first look.
        EXPECT_EQ(posix_pthread_mutex_lock(mutex), 0);
        EXPECT_EQ(posix_pthread_mutex_unlock(mutex), 0);
        ASSERT_EQ(mm->Protect(page, Page, MemoryProt::CpuRead), 0);
        EXPECT_EQ(posix_pthread_mutex_lock(mutex), POSIX_EINVAL);
        // Reading the handle is still allowed.
        EXPECT_EQ(posix_pthread_mutex_isowned_np(mutex), 0);
        ASSERT_EQ(mm->Protect(page, Page, MemoryProt::CpuReadWrite), 0);
        // With the page writable again the same handle works, so the refused lock changed neither
        // the handle nor the mutex behind it.
        EXPECT_EQ(posix_pthread_mutex_lock(mutex), 0);
        EXPECT_EQ(posix_pthread_mutex_unlock(mutex), 0);
        // Done while the page is still there, as the destroy has to reach the handle on it.
        EXPECT_EQ(posix_pthread_mutex_destroy(mutex), 0);
        ASSERT_EQ(mm->UnmapMemory(page, Page), 0);
        EXPECT_EQ(posix_pthread_mutex_lock(mutex), POSIX_EINVAL);
    });
}

// Creations without deletes fill the table: the next one is refused with the out-of-memory code
// instead of ending the program, and a delete makes room again.
TEST_F(SyncTest, AFullKernelSemaphoreTableRefusesTheNextCreation) {
    std::vector<std::int32_t> ids;
    std::int32_t id = -1;
    std::int32_t status = ORBIS_OK;
    // Creates until a call fails and keeps each id, for the deletes at the end. The assertion in
    // the loop is there for a table that grows without limit, which would otherwise keep the test
    // running until memory is gone.
    while ((status = sceKernelCreateSema(&id, "fill", 1, 0, 1, nullptr)) == ORBIS_OK) {
        ids.push_back(id);
        ASSERT_LT(ids.size(), 1'000'000u) << "the table never fills";
    }
    EXPECT_EQ(status, ORBIS_KERNEL_ERROR_ENOMEM);
    EXPECT_GT(ids.size(), 1000u);
    // Frees exactly one place. The next creation must succeed and get the same id back, so `ids`
    // again lists each live semaphore once, and the loop below can delete them without a special
    // case.
    ASSERT_EQ(sceKernelDeleteSema(ids.back()), ORBIS_OK);
    EXPECT_EQ(sceKernelCreateSema(&id, "again", 1, 0, 1, nullptr), ORBIS_OK);
    EXPECT_EQ(id, ids.back());
    // Highest first, so the table hands ids out from 0 again afterwards.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        // The table hands out the id that was freed last. Deleting from the highest down frees the
        // first id last, so the creation after the loop gets ids.front().
        ASSERT_EQ(sceKernelDeleteSema(*it), ORBIS_OK);
    }
    ASSERT_EQ(sceKernelCreateSema(&id, "first", 1, 0, 1, nullptr), ORBIS_OK);
    EXPECT_EQ(id, ids.front());
    EXPECT_EQ(sceKernelDeleteSema(id), ORBIS_OK);
}

// A handle's word is the game's: whatever it left there that is not a live object of the kind
// (made up, never initialised, kept in a copy past a destroy) is refused as a bad handle is,
// and never followed.
TEST_F(SyncTest, HandleValuesThatAreNoLiveObjectAreRefusedAndNeverFollowed) {
    using KernelTest::ExpectEachRefused;
    using KernelTest::HandleCall;
    const Core::VAddr guest = Map(Page, VirtualAreaType::Flexible);
    const Core::VAddr closed = Map(Page, VirtualAreaType::Flexible, MemoryProt::NoAccess);
    // Two values added to the made-up ones: an address on a page the guest may use, so it could be
    // read without a fault and still is no object, and one on a page that would fault if it were
    // followed.
    const std::initializer_list<KernelTest::MadeUpValue> in_guest = {
        {"a guest address", guest + 64}, {"a guest address the game may not use", closed}};
    OnGuestThread([&] {
        // A time close by, so a call that took a bad handle for a good one would end with a
        // timeout, and show up as a wrong code, instead of hanging the test.
        const OrbisKernelTimespec soon = RealTimeIn(1ms);
        PthreadMutexT held = nullptr;
        // The condition waits below need a mutex that this thread holds. Otherwise they could be
        // refused for the mutex, and the check of the condition handle would go untested.
        ASSERT_EQ(posix_pthread_mutex_lock(&held), 0);
        // The counterpart for the mutex table: a good condition variable, so that the mutex is the
        // one bad argument when a wait is refused.
        PthreadCondT cond = nullptr;
        ASSERT_EQ(posix_pthread_cond_init(&cond, nullptr), 0);

        auto [mutex, mutex_values] = KernelTest::MakeBesideMadeUpValues<PthreadMutexT>(
            [](PthreadMutexT* m) { return posix_pthread_mutex_init(m, nullptr); },
            &posix_pthread_mutex_destroy, in_guest);
        // Each row names a call, makes it and gives the answer that is expected for each of the
        // values. Two rows expect 0: a word without an object is owned by nobody, and renaming it
        // has no effect.
        ExpectEachRefused<PthreadMutexT>(
            mutex_values,
            {
                {"lock", &posix_pthread_mutex_lock, POSIX_EINVAL},
                {"trylock", &posix_pthread_mutex_trylock, POSIX_EINVAL},
                {"timedlock",
                 [&](PthreadMutexT* m) { return posix_pthread_mutex_timedlock(m, &soon); },
                 POSIX_EINVAL},
                {"reltimedlock",
                 [](PthreadMutexT* m) { return posix_pthread_mutex_reltimedlock_np(m, 1000); },
                 POSIX_EINVAL},
                {"unlock", &posix_pthread_mutex_unlock, POSIX_EINVAL},
                {"destroy", &posix_pthread_mutex_destroy, POSIX_EINVAL},
                {"isowned", &posix_pthread_mutex_isowned_np, 0},
                {"getspinloops",
                 [](PthreadMutexT* m) {
                     std::int32_t count = 0;
                     return posix_pthread_mutex_getspinloops_np(m, &count);
                 },
                 POSIX_EINVAL},
                {"setyieldloops",
                 [](PthreadMutexT* m) { return posix_pthread_mutex_setyieldloops_np(m, 5); },
                 POSIX_EINVAL},
                // Renaming leaves a handle without an object alone.
                {"setname", [](PthreadMutexT* m) { return posix_pthread_mutex_setname_np(m, "x"); },
                 0},
                {"cond_wait", [&](PthreadMutexT* m) { return posix_pthread_cond_wait(&cond, m); },
                 POSIX_EINVAL},
            });
        EXPECT_EQ(posix_pthread_mutex_destroy(&mutex), 0);

        auto [live_cond, live_cond_values] = KernelTest::MakeBesideMadeUpValues<PthreadCondT>(
            [](PthreadCondT* c) { return posix_pthread_cond_init(c, nullptr); },
            &posix_pthread_cond_destroy, in_guest);
        // `held` is passed to each of the waits, and a refusal must not release it on the way. The
        // unlock at the end of the test confirms that.
        ExpectEachRefused<PthreadCondT>(
            live_cond_values,
            {
                {"wait", [&](PthreadCondT* c) { return posix_pthread_cond_wait(c, &held); },
                 POSIX_EINVAL},
                {"timedwait",
                 [&](PthreadCondT* c) { return posix_pthread_cond_timedwait(c, &held, &soon); },
                 POSIX_EINVAL},
                {"reltimedwait",
                 [&](PthreadCondT* c) {
                     return posix_pthread_cond_reltimedwait_np(c, &held, 1000);
                 },
                 POSIX_EINVAL},
                {"signal", &posix_pthread_cond_signal, POSIX_EINVAL},
                {"signalto",
                 [](PthreadCondT* c) { return posix_pthread_cond_signalto_np(c, current_thread); },
                 POSIX_EINVAL},
                {"broadcast", &posix_pthread_cond_broadcast, POSIX_EINVAL},
                {"destroy", &posix_pthread_cond_destroy, POSIX_EINVAL},
                {"setname", [](PthreadCondT* c) { return posix_pthread_cond_setname_np(c, "x"); },
                 0},
            });
        EXPECT_EQ(posix_pthread_cond_destroy(&live_cond), 0);

        auto [rwlock, rwlock_values] = KernelTest::MakeBesideMadeUpValues<PthreadRwlockT>(
            [](PthreadRwlockT* r) { return posix_pthread_rwlock_init(r, nullptr); },
            &posix_pthread_rwlock_destroy, in_guest);
        // The rename answers EINVAL here, unlike those of the mutex and the condition variable,
        // which answer 0 for a word without an object.
        ExpectEachRefused<PthreadRwlockT>(
            rwlock_values,
            {
                {"rdlock", &posix_pthread_rwlock_rdlock, POSIX_EINVAL},
                {"tryrdlock", &posix_pthread_rwlock_tryrdlock, POSIX_EINVAL},
                {"timedrdlock",
                 [&](PthreadRwlockT* r) { return posix_pthread_rwlock_timedrdlock(r, &soon); },
                 POSIX_EINVAL},
                {"reltimedrdlock",
                 [](PthreadRwlockT* r) { return posix_pthread_rwlock_reltimedrdlock_np(r, 1000); },
                 POSIX_EINVAL},
                {"wrlock", &posix_pthread_rwlock_wrlock, POSIX_EINVAL},
                {"trywrlock", &posix_pthread_rwlock_trywrlock, POSIX_EINVAL},
                {"timedwrlock",
                 [&](PthreadRwlockT* r) { return posix_pthread_rwlock_timedwrlock(r, &soon); },
                 POSIX_EINVAL},
                {"reltimedwrlock",
                 [](PthreadRwlockT* r) { return posix_pthread_rwlock_reltimedwrlock_np(r, 1000); },
                 POSIX_EINVAL},
                {"unlock", &posix_pthread_rwlock_unlock, POSIX_EINVAL},
                {"destroy", &posix_pthread_rwlock_destroy, POSIX_EINVAL},
                {"setname",
                 [](PthreadRwlockT* r) { return posix_pthread_rwlock_setname_np(r, "x"); },
                 POSIX_EINVAL},
            });
        EXPECT_EQ(posix_pthread_rwlock_destroy(&rwlock), 0);

        // The semaphore calls answer -1 and leave the reason in the guest errno.
        const auto errno_of = [](int (*call)(PthreadSemT*)) {
            return [call](PthreadSemT* s) {
                *__Error() = 0;
                return call(s) == -1 ? *__Error() : 0;
            };
        };
        // Made with one token so that it is an ordinary working semaphore. The wait rows run on
        // the made-up values and not on it.
        auto [sem, sem_values] = KernelTest::MakeBesideMadeUpValues<PthreadSemT>(
            [](PthreadSemT* s) { return posix_sem_init(s, 0, 1); }, &posix_sem_destroy, in_guest);
        ExpectEachRefused<PthreadSemT>(sem_values,
                                       {
                                           {"wait", errno_of(&posix_sem_wait), POSIX_EINVAL},
                                           {"trywait", errno_of(&posix_sem_trywait), POSIX_EINVAL},
                                           {"timedwait", errno_of([](PthreadSemT* s) {
                                                // Long gone, so even a wait that was let through by
                                                // mistake would end at once, with ETIMEDOUT in place
                                                // of the expected EINVAL.
                                                const OrbisKernelTimespec past{1, 0};
                                                return posix_sem_timedwait(s, &past);
                                            }),
                                            POSIX_EINVAL},
                                           {"reltimedwait", errno_of([](PthreadSemT* s) {
                                                return posix_sem_reltimedwait_np(s, 1000);
                                            }),
                                            POSIX_EINVAL},
                                           {"post", errno_of(&posix_sem_post), POSIX_EINVAL},
                                           {"getvalue", errno_of([](PthreadSemT* s) {
                                                std::int32_t value = 0;
                                                return posix_sem_getvalue(s, &value);
                                            }),
                                            POSIX_EINVAL},
                                           {"destroy", errno_of(&posix_sem_destroy), POSIX_EINVAL},
                                       });
        EXPECT_EQ(posix_sem_destroy(&sem), 0);

        // For two threads, so a wait that took a bad handle for this barrier would sleep for want
        // of a second one.
        auto [barrier, barrier_values] = KernelTest::MakeBesideMadeUpValues<PthreadBarrierT>(
            [](PthreadBarrierT* b) { return posix_pthread_barrier_init(b, nullptr, 2); },
            &posix_pthread_barrier_destroy, in_guest);
        ExpectEachRefused<PthreadBarrierT>(
            barrier_values, {
                                {"wait", &posix_pthread_barrier_wait, POSIX_EINVAL},
                                {"destroy", &posix_pthread_barrier_destroy, POSIX_EINVAL},
                            });
        EXPECT_EQ(posix_pthread_barrier_destroy(&barrier), 0);

        // Works only if this thread still holds the mutex, so none of the refused waits above gave
        // it up.
        EXPECT_EQ(posix_pthread_mutex_unlock(&held), 0);
        EXPECT_EQ(posix_pthread_mutex_destroy(&held), 0);
        EXPECT_EQ(posix_pthread_cond_destroy(&cond), 0);
    });
}

// The same for the attribute objects, which the creations read as well.
TEST_F(SyncTest, AttributeHandleValuesThatAreNoLiveObjectAreRefused) {
    using KernelTest::ExpectEachRefused;
    const Core::VAddr guest = Map(Page, VirtualAreaType::Flexible);
    const std::initializer_list<KernelTest::MadeUpValue> in_guest = {{"a guest address", guest}};
    std::uint32_t word = 0;
    std::int32_t value = 0;
    // These three stay null throughout. They are the targets of the init rows, and the checks at
    // the end read them to see that no refused init stored anything.
    PthreadMutexT mutex = nullptr;
    PthreadCondT cond = nullptr;
    PthreadRwlockT rwlock = nullptr;

    auto [mutex_attr, mutex_values] = KernelTest::MakeBesideMadeUpValues<PthreadMutexAttrT>(
        &posix_pthread_mutexattr_init, &posix_pthread_mutexattr_destroy, in_guest);
    // Two of the mutex attribute calls report through errno while the rest return their code. This
    // brings both into one table, and takes any callable so that the lambdas below fit.
    const auto errno_of = [](auto call) {
        return [call](PthreadMutexAttrT* a) {
            *__Error() = 0;
            return call(a) == -1 ? *__Error() : 0;
        };
    };
    // The arguments besides the handle are ordinary ones, with valid places for the results, so
    // that the handle is what should be refused.
    ExpectEachRefused<PthreadMutexAttrT>(
        mutex_values,
        {
            {"settype", [](PthreadMutexAttrT* a) { return posix_pthread_mutexattr_settype(a, 2); },
             POSIX_EINVAL},
            {"gettype",
             [&](PthreadMutexAttrT* a) { return posix_pthread_mutexattr_gettype(a, &word); },
             POSIX_EINVAL},
            {"setprotocol",
             [](PthreadMutexAttrT* a) { return posix_pthread_mutexattr_setprotocol(a, 2); },
             POSIX_EINVAL},
            {"getprotocol",
             [&](PthreadMutexAttrT* a) { return posix_pthread_mutexattr_getprotocol(a, &word); },
             POSIX_EINVAL},
            {"setprioceiling",
             [](PthreadMutexAttrT* a) { return posix_pthread_mutexattr_setprioceiling(a, 300); },
             POSIX_EINVAL},
            {"getprioceiling",
             [&](PthreadMutexAttrT* a) { return posix_pthread_mutexattr_getprioceiling(a, &word); },
             POSIX_EINVAL},
            {"setpshared",
             [](PthreadMutexAttrT* a) { return posix_pthread_mutexattr_setpshared(a, 0); },
             POSIX_EINVAL},
            {"getpshared",
             [&](PthreadMutexAttrT* a) { return posix_pthread_mutexattr_getpshared(a, &value); },
             POSIX_EINVAL},
            {"setkind", errno_of([](PthreadMutexAttrT* a) {
                 return posix_pthread_mutexattr_setkind_np(a, 2);
             }),
             POSIX_EINVAL},
            // The kind getter takes the object itself, as the handle holds it.
            {"getkind",
             errno_of([](PthreadMutexAttrT* a) { return posix_pthread_mutexattr_getkind_np(*a); }),
             POSIX_EINVAL},
            {"destroy", &posix_pthread_mutexattr_destroy, POSIX_EINVAL},
            {"mutex_init",
             [&](PthreadMutexAttrT* a) { return posix_pthread_mutex_init(&mutex, a); },
             POSIX_EINVAL},
        });
    EXPECT_EQ(posix_pthread_mutexattr_destroy(&mutex_attr), 0);

    auto [cond_attr, cond_values] = KernelTest::MakeBesideMadeUpValues<PthreadCondAttrT>(
        &posix_pthread_condattr_init, &posix_pthread_condattr_destroy, in_guest);
    ExpectEachRefused<PthreadCondAttrT>(
        cond_values,
        {
            {"getclock",
             [&](PthreadCondAttrT* a) { return posix_pthread_condattr_getclock(a, &value); },
             POSIX_EINVAL},
            {"setclock", [](PthreadCondAttrT* a) { return posix_pthread_condattr_setclock(a, 1); },
             POSIX_EINVAL},
            {"getpshared",
             [&](PthreadCondAttrT* a) { return posix_pthread_condattr_getpshared(a, &value); },
             POSIX_EINVAL},
            {"setpshared",
             [](PthreadCondAttrT* a) { return posix_pthread_condattr_setpshared(a, 0); },
             POSIX_EINVAL},
            {"destroy", &posix_pthread_condattr_destroy, POSIX_EINVAL},
            {"cond_init", [&](PthreadCondAttrT* a) { return posix_pthread_cond_init(&cond, a); },
             POSIX_EINVAL},
        });
    EXPECT_EQ(posix_pthread_condattr_destroy(&cond_attr), 0);

    auto [rwlock_attr, rwlock_values] = KernelTest::MakeBesideMadeUpValues<PthreadRwlockAttrT>(
        &posix_pthread_rwlockattr_init, &posix_pthread_rwlockattr_destroy, in_guest);
    ExpectEachRefused<PthreadRwlockAttrT>(
        rwlock_values,
        {
            {"getpshared",
             [&](PthreadRwlockAttrT* a) { return posix_pthread_rwlockattr_getpshared(a, &value); },
             POSIX_EINVAL},
            {"setpshared",
             [](PthreadRwlockAttrT* a) { return posix_pthread_rwlockattr_setpshared(a, 0); },
             POSIX_EINVAL},
            {"gettype",
             [&](PthreadRwlockAttrT* a) { return posix_pthread_rwlockattr_gettype_np(a, &value); },
             POSIX_EINVAL},
            {"settype",
             [](PthreadRwlockAttrT* a) { return posix_pthread_rwlockattr_settype_np(a, 1); },
             POSIX_EINVAL},
            {"destroy", &posix_pthread_rwlockattr_destroy, POSIX_EINVAL},
            {"rwlock_init",
             [&](PthreadRwlockAttrT* a) { return posix_pthread_rwlock_init(&rwlock, a); },
             POSIX_EINVAL},
        });
    EXPECT_EQ(posix_pthread_rwlockattr_destroy(&rwlock_attr), 0);

    auto [barrier_attr, barrier_values] = KernelTest::MakeBesideMadeUpValues<PthreadBarrierAttrT>(
        &posix_pthread_barrierattr_init, &posix_pthread_barrierattr_destroy, in_guest);
    ExpectEachRefused<PthreadBarrierAttrT>(
        barrier_values,
        {
            {"getpshared",
             [&](PthreadBarrierAttrT* a) {
                 return posix_pthread_barrierattr_getpshared(a, &value);
             },
             POSIX_EINVAL},
            {"setpshared",
             [](PthreadBarrierAttrT* a) { return posix_pthread_barrierattr_setpshared(a, 0); },
             POSIX_EINVAL},
            {"destroy", &posix_pthread_barrierattr_destroy, POSIX_EINVAL},
        });
    // The live attribute is destroyed last and must answer 0, as the three before it did: the
    // calls on the made-up values beside it did not free it or mark it.
    EXPECT_EQ(posix_pthread_barrierattr_destroy(&barrier_attr), 0);
    // Nothing was made through a refused attribute handle.
    EXPECT_EQ(mutex, nullptr);
    EXPECT_EQ(cond, nullptr);
    EXPECT_EQ(rwlock, nullptr);
}

// A copy of a handle leads to the same object, and only one destroy of it goes through.
TEST_F(SyncTest, ACopiedHandleSharesItsObjectAndOneDestroyFreesIt) {
    OnGuestThread([] {
        PthreadMutexT mutex = nullptr;
        ASSERT_EQ(posix_pthread_mutex_init(&mutex, nullptr), 0);
        // Freed first, so that its slot is reused before the one freed below.
        PthreadMutexT older = nullptr;
        ASSERT_EQ(posix_pthread_mutex_init(&older, nullptr), 0);
        ASSERT_EQ(posix_pthread_mutex_destroy(&older), 0);
        PthreadMutexT copy;
        // Copies the word as a guest program would by copying the memory. The kernel is not told
        // about it.
        std::memcpy(&copy, &mutex, sizeof(copy));
        EXPECT_EQ(posix_pthread_mutex_lock(&copy), 0);
        // Locked through one variable, owned through the other: both lead to the same mutex.
        EXPECT_EQ(posix_pthread_mutex_isowned_np(&mutex), 1);
        EXPECT_EQ(posix_pthread_mutex_trylock(&mutex), POSIX_EBUSY);
        EXPECT_EQ(posix_pthread_mutex_destroy(&copy), POSIX_EBUSY);
        EXPECT_EQ(posix_pthread_mutex_unlock(&mutex), 0);
        EXPECT_EQ(posix_pthread_mutex_destroy(&copy), 0);
        // The destroy changed the variable it was given, `copy`. `mutex` still holds the old
        // address, so this refusal has to come from finding no live object there and not from a
        // mark in the handle.
        EXPECT_EQ(posix_pthread_mutex_destroy(&mutex), POSIX_EINVAL);
        // The next mutex made does not take the slot just freed: a handle kept past its destroy
        // stays refused for a while.
        PthreadMutexT next = nullptr;
        ASSERT_EQ(posix_pthread_mutex_init(&next, nullptr), 0);
        // If the slot were reused at once, the stale `mutex` would lead to the new mutex, and the
        // lock below would take a lock that its holder never made.
        EXPECT_NE(next, mutex);
        EXPECT_EQ(posix_pthread_mutex_lock(&mutex), POSIX_EINVAL);
        EXPECT_EQ(posix_pthread_mutex_destroy(&next), 0);
    });
}

// The slab itself: what it finds, when it is full, and the order it reuses slots in.
TEST(ObjectSlabTest, FindsOnlyLiveObjectStartsAndReusesTheOldestFreedSlotFirst) {
    struct Object {
        std::uint64_t words[3] = {};
    };
    using Slab = ObjectSlab<Object, 4>;
    // Three words of 8 bytes make 24. The stride of 32 leaves 8 more in each slot beside the
    // object, which is why a slot's start and its object's start are different addresses below.
    EXPECT_EQ(Slab::Stride, 32u);
    Slab slab{"test object"};
    EXPECT_EQ(slab.Find(0), nullptr);
    std::vector<Object*> made;
    for (int i = 0; i < 4; ++i) {
        made.push_back(slab.Make());
        ASSERT_NE(made.back(), nullptr);
    }
    // The limit is part of the type, and past it Make answers null instead of growing or ending
    // the program.
    EXPECT_EQ(slab.Make(), nullptr) << "a fifth in a slab of four";
    // Builds a number and not a pointer, so addresses that belong to no object can be formed. A
    // negative offset wraps around in the unsigned sum and comes out as the lower address.
    const auto at = [](const Object* object, std::intptr_t offset) {
        return reinterpret_cast<std::uintptr_t>(object) + offset;
    };
    // Apart from the first, each value is near a live object or far outside the range. The ones
    // inside a slot catch a lookup that rounds down to the slot; the ones at both ends catch a
    // bounds check that is off by one.
    const struct {
        const char* what;
        std::uintptr_t value;
        Object* found;
    } cases[] = {
        {"a live object", at(made[1], 0), made[1]},
        {"off its start", at(made[1], 8), nullptr},
        {"one byte in", at(made[1], 1), nullptr},
        {"its slot's start", at(made[1], -static_cast<std::intptr_t>(Slab::ObjectOffset)), nullptr},
        {"before the first slot", at(made[0], -static_cast<std::intptr_t>(Slab::Stride)), nullptr},
        {"past the last slot made", at(made[3], Slab::Stride), nullptr},
        {"far past the range", at(made[3], 1 << 20), nullptr},
        {"zero", 0, nullptr},
        {"all ones", ~std::uintptr_t{0}, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(slab.Find(c.value), c.found) << c.what;
    }
    // The later object is freed before the earlier one, so the order of freeing differs from the
    // order in memory. The two Make calls below can then tell which of the two the slab follows.
    EXPECT_TRUE(slab.Destroy(made[2]));
    EXPECT_FALSE(slab.Destroy(made[2])) << "a second destroy";
    EXPECT_EQ(slab.Find(at(made[2], 0)), nullptr);
    EXPECT_TRUE(slab.Destroy(made[0]));
    // Freed slots come back in the order they were freed.
    EXPECT_EQ(slab.Make(), made[2]);
    EXPECT_EQ(slab.Make(), made[0]);
    EXPECT_EQ(slab.Make(), nullptr);
    // The same address that was refused while its slot was free is found again now that a new
    // object lives there. Find knows that a slot is live, not which use of it a handle came from.
    EXPECT_EQ(slab.Find(at(made[0], 0)), made[0]);
}

// Covers the table that hands out ids by number. A freed id is used again before a new one is
// taken.
TEST(SlotVectorTest, HandsOutIdsInOrderAndReusesTheLastFreed) {
    // The sizes are in bytes: 4 * 4096 bytes hold 2048 values of 8 bytes, and a chunk of 4096
    // bytes holds 512. The numbers below follow from these two.
    Common::SlotVector<std::uint64_t> slots{4 * 4096, 4096};
    EXPECT_EQ(slots.Insert(10u), 0u);
    EXPECT_EQ(slots.Insert(11u), 1u);
    EXPECT_EQ(slots.Insert(12u), 2u);
    slots.Erase(1);
    EXPECT_FALSE(slots.IsValid(1));
    // Gets the freed id 1 and not 3, and the value read back is the new one and not the 11 that
    // was there.
    EXPECT_EQ(slots.Insert(13u), 1u);
    EXPECT_EQ(slots[1], 13u);
    // Ids past the first chunk commit the next.
    for (int i = 3; i < 600; ++i) {
        // Starts at 3 because 0 to 2 are in use. From here on each id equals the value stored
        // under it, which the read of slot 2047 relies on.
        EXPECT_EQ(slots.Insert(std::uint64_t(i)), std::uint32_t(i));
    }
    // 600 ids need more than the 512 of one chunk, so two are committed, which makes 1024 slots.
    EXPECT_EQ(slots.CommittedSlots(), 1024u);
    EXPECT_FALSE(slots.IsValid(-1));
    // Slot 600 lies in committed memory but was never handed out, so being committed is not enough
    // to be valid. 1 << 20 lies past the whole reservation.
    EXPECT_FALSE(slots.IsValid(600));
    EXPECT_FALSE(slots.IsValid(1 << 20));
    // The reservation holds 2048: past it nothing is made, and what was made stays.
    for (int i = 600; i < 2048; ++i) {
        ASSERT_EQ(slots.Insert(std::uint64_t(i)), std::optional<std::uint32_t>(i));
    }
    // The 2048 places are taken, so the insert answers with no id. Erasing one makes room again,
    // and the next insert gets exactly that id.
    EXPECT_EQ(slots.Insert(1u), std::nullopt);
    EXPECT_EQ(slots[2047], 2047u);
    slots.Erase(5);
    EXPECT_EQ(slots.Insert(50u), std::optional<std::uint32_t>(5));
}

// The registration is global to the program, so the calls depend on each other's order, and the
// test has to end with no handler registered.
TEST(CoredumpTest, OneHandlerAtATimeWithABoundedStack) {
    // A made-up address. The handler is registered and taken back but not called here, so nothing
    // has to exist there.
    const auto handler = reinterpret_cast<CoredumpHandler>(0x1000);
    struct Case {
        CoredumpHandler handler;
        std::uint64_t stack;
        std::int32_t result;
    };
    // The rows run in this order for a reason: the first two are refused and must register
    // nothing, or the third could not succeed. The third, one byte below the refused stack size,
    // registers the handler, and that is why the fourth, valid in itself, is turned away.
    for (const Case c : {Case{nullptr, 0x1000, ORBIS_COREDUMP_ERROR_PARAM},
                         Case{handler, 0x20000000, ORBIS_COREDUMP_ERROR_PARAM},
                         Case{handler, 0x1FFFFFFF, ORBIS_OK},
                         Case{handler, 0x1000, ORBIS_COREDUMP_ERROR_ALREADY_REGISTERED}}) {
        EXPECT_EQ(sceCoredumpRegisterCoredumpHandler(c.handler, c.stack, nullptr), c.result);
    }
    EXPECT_EQ(sceCoredumpUnregisterCoredumpHandler(), ORBIS_OK);
    EXPECT_EQ(sceCoredumpUnregisterCoredumpHandler(), ORBIS_COREDUMP_ERROR_NOT_REGISTERED);
    // The same arguments that were refused in the last row work now, so it was the earlier handler
    // that stood in the way and the unregister really removed it.
    EXPECT_EQ(sceCoredumpRegisterCoredumpHandler(handler, 0x1000, nullptr), ORBIS_OK);
    EXPECT_EQ(sceCoredumpUnregisterCoredumpHandler(), ORBIS_OK);
}

} // namespace
