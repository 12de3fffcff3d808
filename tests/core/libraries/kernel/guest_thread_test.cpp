/*
 * Exercises the guest thread library from creation to exit, mostly by running small host functions
 * as guest threads and checking what they report back. Entries are plain function pointers and
 * cannot capture, so results travel through the argument pointer, through statics, or through the
 * fixture's OnGuestThread, which does take a capturing body. Atomic flags hold threads at a known
 * point; a test has to set the flag before it joins such a thread, or the join never ends. Values
 * written by a thread are read after its join or after an atomic says they are there. The tests at
 * the end for the stack switch and the symbol table need no fixture.
 */
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <signal.h>

#include <gtest/gtest.h>

#include "common/logging/log.h"
#include "common/reserved_core.h"
#include "core/aerolib/aerolib.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/kernel_thread.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/kernel/time.h"
#include "core/loader/symbols_resolver.h"
#include "core/memory/memory_fixture.h"
#include "core/thread.h"
#include "core/tls.h"
#include "guest_thread_fixture.h"
#include "support/test_support.h"

namespace {

using namespace Libraries::Kernel;
using Libraries::ORBIS_OK;
using namespace std::chrono_literals;

using KernelTest::GuestThreadTest;

// Shared between one Worker and the test without a lock: the test fills in `index` and `key`
// before the thread starts, the worker writes the rest, and the test reads it only after the join.
struct WorkerResult {
    int index = 0;
    std::int32_t key = 0;
    bool own_tcb = false;
    bool on_guest_stack = false;
    bool errno_kept = false;
    bool specific_kept = false;
    std::int32_t tid = 0;
    std::string name;
};

// Stores values that belong to this thread alone, lets the other workers run, and then checks that
// the values are still there. Odd indexes leave through posix_pthread_exit and even ones return,
// so both ways out are covered: index 3 exits with 30, index 4 returns 40.
void* Worker(void* arg) {
    auto* const result = static_cast<WorkerResult*>(arg);
    Pthread* const self = posix_pthread_self();
    result->tid = posix_pthread_getthreadid_np();
    result->name = self->name;
    result->own_tcb = Core::GetTcbBase() == self->tcb && self->tcb->tcb_thread == self;
    // This is the address of the local pointer itself, not of the WorkerResult, which lives in the
    // test's vector. The range check below includes the base and excludes the end.
    const auto local = reinterpret_cast<std::uintptr_t>(&result);
    const auto base = reinterpret_cast<std::uintptr_t>(self->attr.stack_address);
    result->on_guest_stack = local >= base && local < base + self->attr.stack_size;

    *__Error() = 1000 + result->index;
    posix_pthread_setspecific(result->key, result);
    // Gives the other workers time to set their own errno and their own value for the same key.
    // Without the pause a value shared by mistake could go unnoticed, because each worker might
    // finish before the next one wrote.
    for (int i = 0; i < 50; ++i) {
        posix_pthread_yield();
    }
    result->errno_kept = *__Error() == 1000 + result->index;
    result->specific_kept = posix_pthread_getspecific(result->key) == result;
    const auto value = reinterpret_cast<void*>(static_cast<std::uintptr_t>(result->index * 10));
    if (result->index % 2 != 0) {
        // Leaves from the guest stack, through the stack switch.
        posix_pthread_exit(value);
    }
    return value;
}

TEST_F(GuestThreadTest, ManyThreadsKeepTheirOwnErrnoTlsAndSpecificValuesAndJoinWithTheirValue) {
    // Static because the key's destructor is a function without captures. It is set to zero again
    // on the next line so that a repeated run in the same process does not start from the old
    // count.
    static std::atomic<int> destroyed{0};
    destroyed = 0;
    std::int32_t key = -1;
    ASSERT_EQ(posix_pthread_key_create(&key, [](void*) { destroyed++; }), 0);
    constexpr int Count = 24;
    // Sized once, up front: the threads hold pointers to the elements, so the vector must not grow
    // while they run.
    std::vector<WorkerResult> results(Count);
    std::vector<PthreadT> threads;
    for (int i = 0; i < Count; ++i) {
        results[i].index = i;
        results[i].key = key;
        threads.push_back(Create(&Worker, &results[i]));
    }
    std::set<std::int32_t> tids;
    for (int i = 0; i < Count; ++i) {
        SCOPED_TRACE(i);
        void* value = nullptr;
        ASSERT_EQ(posix_pthread_join(threads[i], &value), 0);
        // The join has to deliver the value for both ways out; for index 7 it is 70, passed to
        // posix_pthread_exit.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(value), static_cast<std::uintptr_t>(i * 10));
        EXPECT_TRUE(results[i].own_tcb);
        EXPECT_TRUE(results[i].on_guest_stack);
        EXPECT_TRUE(results[i].errno_kept);
        EXPECT_TRUE(results[i].specific_kept);
        EXPECT_EQ(results[i].name, "Thread" + std::to_string(results[i].tid));
        // An id given to two threads would be stored once and leave the set smaller than Count.
        // The set is also ordered, so its first element below is the lowest id.
        tids.insert(results[i].tid);
        // Joined: the handle is gone.
        EXPECT_EQ(posix_pthread_join(threads[i], nullptr), POSIX_ESRCH);
    }
    EXPECT_EQ(tids.size(), static_cast<std::size_t>(Count));
    EXPECT_GE(*tids.begin(), 2);
    // The workers stored 1000 and up in their own errno; the test's thread must not see any of it.
    EXPECT_EQ(*__Error(), 0);
    EXPECT_EQ(state->active_threads.load(), 0);
    // Every thread's value met the key's destructor on the way out, returned or exited.
    EXPECT_EQ(destroyed.load(), Count);
    // The key table is process-wide.
    EXPECT_EQ(posix_pthread_key_delete(key), 0);
}

TEST_F(GuestThreadTest, CreationCopiesTheAttributesAndGivesTheStack) {
    PthreadAttrT attr = nullptr;
    ASSERT_EQ(posix_pthread_attr_init(&attr), 0);
    // 256 KiB asked for; with the 0x20000 added at creation the thread's record shows 0x60000, or
    // 384 KiB.
    ASSERT_EQ(posix_pthread_attr_setstacksize(&attr, 0x40000), 0);
    // Bits 0 and 2 are set, so the mask names CPUs 0 and 2.
    ASSERT_EQ(scePthreadAttrSetaffinity(&attr, 0x5), ORBIS_OK);

    std::atomic<bool> release{false};
    const auto wait = [](void* arg) -> void* {
        while (!static_cast<std::atomic<bool>*>(arg)->load()) {
            std::this_thread::sleep_for(1ms);
        }
        return nullptr;
    };
    const char* host_name = "HostMemoryName";
    PthreadT sized = Create(wait, &release, attr, host_name);
    // The same kind of name, but copied into mapped guest memory first, so this one is taken.
    PthreadT named = Create(wait, &release, nullptr, GuestString("Guest:Named"));

    // Without an own stack it gets 128 KiB more than asked; a name outside guest memory is not
    // taken.
    EXPECT_EQ(sized->attr.stack_size, 0x40000u + 0x20000u);
    EXPECT_EQ(sized->name, "Thread" + std::to_string(sized->tid.load()));
    EXPECT_EQ(sized->magic, ThrMagic);
    EXPECT_EQ(named->name, "Guest:Named");
    EXPECT_EQ(named->attr.stack_size, ThrAttrDefault.stack_size + 0x20000u);

    // The thread keeps a set of its own: changing or destroying the attribute object does not
    // reach it, and changing the thread's does not reach the object.
    std::uint64_t mask = 0;
    EXPECT_EQ(scePthreadGetaffinity(sized, &mask), ORBIS_OK);
    EXPECT_EQ(mask, 0x5u);
    // Both sets hold 0x5 at this point, so equal contents would prove nothing; only different
    // addresses show that the set was copied.
    EXPECT_NE(sized->attr.affinity_set, attr->affinity_set);
    scePthreadSetaffinity(sized, 0x3);
    EXPECT_EQ(scePthreadAttrGetaffinity(&attr, &mask), ORBIS_OK);
    EXPECT_EQ(mask, 0x5u);
    // A size of 0 with no set, and then a new mask of 0x9, both change the object. The thread has
    // to go on reading 0x3 through both.
    ASSERT_EQ(posix_pthread_attr_setaffinity_np(&attr, 0, nullptr), 0);
    EXPECT_EQ(scePthreadGetaffinity(sized, &mask), ORBIS_OK);
    EXPECT_EQ(mask, 0x3u);
    // Destroying the object frees its own set and leaves the thread's alone.
    ASSERT_EQ(scePthreadAttrSetaffinity(&attr, 0x9), ORBIS_OK);
    EXPECT_EQ(posix_pthread_attr_destroy(&attr), 0);
    EXPECT_EQ(scePthreadGetaffinity(sized, &mask), ORBIS_OK);
    EXPECT_EQ(mask, 0x3u);

    // A thread with its own stack keeps its size and runs on it.
    alignas(16) static std::uint8_t own_stack[0x10000];
    PthreadAttrT own = nullptr;
    ASSERT_EQ(posix_pthread_attr_init(&own), 0);
    ASSERT_EQ(posix_pthread_attr_setstack(&own, own_stack, sizeof(own_stack)), 0);
    std::uintptr_t local_address = 0;
    // The entry reports its own frame address, which must fall inside `own_stack`. It is read only
    // after the join, so the write has surely happened.
    PthreadT on_own = Create(
        [](void* arg) -> void* {
            *static_cast<std::uintptr_t*>(arg) =
                reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
            return nullptr;
        },
        &local_address, own);
    // Read before the join, while the record still belongs to this thread. The size stays 0x10000:
    // the extra 0x20000 is not added to a stack the caller supplies.
    EXPECT_EQ(on_own->attr.stack_size, sizeof(own_stack));
    ASSERT_EQ(posix_pthread_join(on_own, nullptr), 0);
    EXPECT_GE(local_address, reinterpret_cast<std::uintptr_t>(own_stack));
    EXPECT_LT(local_address, reinterpret_cast<std::uintptr_t>(own_stack + sizeof(own_stack)));
    posix_pthread_attr_destroy(&own);

    // Both `sized` and `named` wait on this flag, so it has to be set before either join.
    release = true;
    EXPECT_EQ(posix_pthread_join(sized, nullptr), 0);
    EXPECT_EQ(posix_pthread_join(named, nullptr), 0);
}

// Creation adds 0x20000 to the size asked for. 0xFFFFFFFFFFFFC000 + 0x20000 wraps to 0x1C000,
// which is 112 KiB, and 0xFFFFFFFFFFFE0000 + 0x20000 wraps to 0. In the last case the stack is an
// ordinary 0x60000, but adding the guard wraps the total to 0x5C000, less than the stack alone.
TEST_F(GuestThreadTest, StackSizesThatWouldWrapAreRefused) {
    struct Case {
        const char* what;
        std::uint64_t stack_size;
        std::uint64_t guard_size;
    };
    // Each one wrapped to a small stack, no stack at all, or a guard larger than its mapping.
    for (const Case c : {Case{"stack wraps to 112 KiB", 0xFFFFFFFFFFFFC000u, 0x4000},
                         Case{"stack wraps to nothing", 0xFFFFFFFFFFFE0000u, 0x4000},
                         Case{"rounding wraps", 0xFFFFFFFFFFFFFFFFu, 0x4000},
                         Case{"guard wraps the sum", 0x40000, 0xFFFFFFFFFFFFC000u}}) {
        SCOPED_TRACE(c.what);
        PthreadAttrT attr = nullptr;
        ASSERT_EQ(posix_pthread_attr_init(&attr), 0);
        // The attribute setters accept these sizes, so the refusal has to come from the creation,
        // where the sums are made.
        ASSERT_EQ(posix_pthread_attr_setstacksize(&attr, c.stack_size), 0);
        ASSERT_EQ(posix_pthread_attr_setguardsize(&attr, c.guard_size), 0);
        PthreadT thread = nullptr;
        EXPECT_EQ(posix_pthread_create(
                      &thread, &attr, [](void*) -> void* { return nullptr; }, nullptr),
                  POSIX_EAGAIN);
        EXPECT_EQ(thread, nullptr);
        posix_pthread_attr_destroy(&attr);
    }
    // Nothing was left behind: an ordinary thread still starts and ends.
    PthreadT plain = Create([](void*) -> void* { return reinterpret_cast<void*>(3); });
    // A non-null value of 3 shows that the thread really ran its entry and was not merely created.
    void* value = nullptr;
    ASSERT_EQ(posix_pthread_join(plain, &value), 0);
    EXPECT_EQ(value, reinterpret_cast<void*>(3));
}

// The new thread's handle is stored through the out pointer: one the guest may not write, or an
// attribute handle it may not read, refuses the creation before anything is made.
TEST_F(GuestThreadTest, CreationRefusesAnOutPointerOrAttributesTheGuestCannotUse) {
    // The two pages tell the checks apart: this one can be read but not written, the next can be
    // neither.
    const Core::VAddr read_only =
        Map(MemoryTest::Page, Core::VirtualAreaType::Flexible, Core::MemoryProt::CpuRead);
    const Core::VAddr closed =
        Map(MemoryTest::Page, Core::VirtualAreaType::Flexible, Core::MemoryProt::NoAccess);
    // Taken before the refused calls and compared after them, so a record made and then left
    // behind by a refusal would show.
    const std::size_t live = state->LiveCount();
    const auto entry = [](void*) -> void* { return nullptr; };
    PthreadT thread = nullptr;
    EXPECT_EQ(posix_pthread_create(nullptr, nullptr, entry, nullptr), POSIX_EINVAL);
    EXPECT_EQ(posix_pthread_create(MemoryTest::At<PthreadT>(read_only), nullptr, entry, nullptr),
              POSIX_EINVAL);
    EXPECT_EQ(posix_pthread_create_name_np(MemoryTest::At<PthreadT>(closed), nullptr, entry,
                                           nullptr, "wild"),
              POSIX_EINVAL);
    // Here the out pointer is good and the attribute handle is not, so the refusal must come from
    // reading the attributes.
    EXPECT_EQ(posix_pthread_create(&thread, MemoryTest::At<const PthreadAttrT>(closed), entry,
                                   nullptr),
              POSIX_EINVAL);
    // The sce form reports the same refusal as a kernel error code instead of the plain errno
    // value.
    EXPECT_EQ(scePthreadCreate(nullptr, nullptr, entry, nullptr, "null"),
              ORBIS_KERNEL_ERROR_EINVAL);
    EXPECT_EQ(thread, nullptr);
    EXPECT_EQ(state->LiveCount(), live);
    // A name the guest cannot read is not copied: the thread takes its numbered name.
    thread = Create(entry, nullptr, nullptr, MemoryTest::At<const char>(closed));
    ASSERT_NE(thread, nullptr);
    // rfind with position 0 can match only at the start, so this is a test for the prefix; the
    // number after it varies.
    EXPECT_EQ(thread->name.rfind("Thread", 0), 0u) << thread->name;
    EXPECT_EQ(posix_pthread_join(thread, nullptr), 0);
}

// Covers bad handles, bad deadlines, a second joiner, a thread that has already ended and a timed
// join that succeeds. The order matters: the refusals come while `running` is still blocked,
// because a join that succeeded would use up its handle.
TEST_F(GuestThreadTest, JoinAndDetachRefuseWhatTheyMust) {
    std::atomic<bool> release{false};
    const auto wait = [](void* arg) -> void* {
        while (!static_cast<std::atomic<bool>*>(arg)->load()) {
            std::this_thread::sleep_for(1ms);
        }
        return reinterpret_cast<void*>(7);
    };
    PthreadT running = Create(wait, &release);
    PthreadT detached = Create(wait, &release);
    ASSERT_EQ(posix_pthread_detach(detached), 0);
    EXPECT_EQ(posix_pthread_detach(detached), POSIX_EINVAL);
    // A record the registry did not create. It stands for a handle that is not null and yet
    // belongs to no live thread.
    Pthread foreign;

    // posix_pthread_self is called inside the body, so the thread being joined is the caller
    // itself.
    OnGuestThread(
        [&] { EXPECT_EQ(posix_pthread_join(posix_pthread_self(), nullptr), POSIX_EDEADLK); });
    // One more than 999'999'999, the largest nanosecond part a valid time can have.
    const OrbisKernelTimespec bad_ns{0, 1'000'000'000};
    const OrbisKernelTimespec bad_sec{-1, 0};
    // One second after the epoch: a valid deadline, but long past, so the join must time out
    // without waiting.
    const OrbisKernelTimespec passed{1, 0};
    // The calls run here, in order, as the array is initialised; the loop below only compares
    // their results. `running` is held by `release` all the while, so none of the timed joins can
    // succeed by chance.
    const struct {
        const char* what;
        int result;
    } cases[] = {
        {"null", posix_pthread_join(nullptr, nullptr)},
        {"foreign", posix_pthread_join(&foreign, nullptr)},
        {"detached", posix_pthread_join(detached, nullptr)},
        {"detach null", posix_pthread_detach(nullptr)},
        {"timed null deadline", posix_pthread_timedjoin_np(running, nullptr, nullptr)},
        {"timed 1e9 ns", posix_pthread_timedjoin_np(running, nullptr, &bad_ns)},
        {"timed negative", posix_pthread_timedjoin_np(running, nullptr, &bad_sec)},
        {"timed passed", posix_pthread_timedjoin_np(running, nullptr, &passed)},
    };
    // Matched to `cases` by position, so a row added or moved there needs the same change here.
    const int expected[] = {POSIX_EINVAL, POSIX_ESRCH,  POSIX_EINVAL, POSIX_EINVAL,
                            POSIX_EINVAL, POSIX_EINVAL, POSIX_EINVAL, POSIX_ETIMEDOUT};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].result, expected[i]) << cases[i].what;
    }

    // A second joiner is refused while the first waits.
    std::atomic<int> second{-1};
    OnGuestThread([&] {
        PthreadT first = Create(
            [](void* arg) -> void* {
                void* value = nullptr;
                return reinterpret_cast<void*>(static_cast<std::intptr_t>(
                    posix_pthread_join(static_cast<PthreadT>(arg), &value) == 0 ? 0 : -1));
            },
            running);
        // Waits until the first joiner is registered. If the join below got there first it would
        // be accepted and wait for `running`, while the line that sets `release` comes after it on
        // this same thread, and neither would ever go on.
        while (running->joiner == nullptr) {
            std::this_thread::sleep_for(1ms);
        }
        second = posix_pthread_join(running, nullptr);
        release = true;
        // Starts as non-null, so the null checked below must have come from the join. Null is the
        // packed 0 by which `first` reports that its own join succeeded.
        void* first_result = reinterpret_cast<void*>(1);
        EXPECT_EQ(posix_pthread_join(first, &first_result), 0);
        EXPECT_EQ(first_result, nullptr);
    });
    EXPECT_EQ(second.load(), POSIX_ENOTSUP_THR);

    // A joiner on one of the program's own threads keeps others off just the same.
    release = false;
    PthreadT host_joined = Create(wait, &release);
    std::thread host_joiner([&] { EXPECT_EQ(posix_pthread_join(host_joined, nullptr), 0); });
    // Same wait as above, this time for a joiner on a host thread: the two refusals below hold
    // only once it is registered.
    while (host_joined->joiner == nullptr) {
        std::this_thread::sleep_for(1ms);
    }
    OnGuestThread([&] {
        EXPECT_EQ(posix_pthread_join(host_joined, nullptr), POSIX_ENOTSUP_THR);
        EXPECT_EQ(posix_pthread_detach(host_joined), POSIX_EINVAL);
    });
    // Must come before the host join: that thread sits in posix_pthread_join until `host_joined`
    // is let go.
    release = true;
    host_joiner.join();

    // A thread that already ended and was not collected is joined at once.
    PthreadT ended = Create([](void*) -> void* { return reinterpret_cast<void*>(42); });
    // Waits for the end mark in the record, so the join below meets a finished thread instead of
    // sleeping until one finishes.
    while (ended->tid.load() != TidTerminated) {
        std::this_thread::sleep_for(1ms);
    }
    void* value = nullptr;
    EXPECT_EQ(posix_pthread_join(ended, &value), 0);
    EXPECT_EQ(value, reinterpret_cast<void*>(42));

    // A deadline that is not reached joins like a plain join.
    release = false;
    PthreadT timed = Create(wait, &release);
    OrbisKernelTimespec later{};
    // The deadline is a point in time on the realtime clock, not a duration, so it is built from
    // the current time.
    ASSERT_EQ(posix_clock_gettime(ORBIS_CLOCK_REALTIME, &later), 0);
    later.tv_sec += 30;
    // Releases the thread 20 ms later, by which time the timed join below is normally already
    // waiting. The 30 seconds added above leave plenty of room, so a timeout here would be a real
    // failure.
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        release = true;
    });
    value = nullptr;
    EXPECT_EQ(posix_pthread_timedjoin_np(timed, &value, &later), 0);
    EXPECT_EQ(value, reinterpret_cast<void*>(7));
    releaser.join();
}

// The counterpart to the deadline already passed: here the join has to sleep until a deadline that
// is still ahead, and then give the thread back so that it can be joined again.
TEST_F(GuestThreadTest, ATimedJoinSleepsUntilItsDeadline) {
    std::atomic<bool> release{false};
    PthreadT target = Create(&WaitForRelease, &release);
    OnGuestThread([&] {
        OrbisKernelTimespec deadline{};
        ASSERT_EQ(posix_clock_gettime(ORBIS_CLOCK_REALTIME, &deadline), 0);
        deadline.tv_nsec += 50'000'000;
        // Carries into the seconds to keep the nanoseconds valid. From 10 s and 980'000'000 ns the
        // sum is 1'030'000'000 ns, which becomes 11 s and 30'000'000 ns.
        if (deadline.tv_nsec >= 1'000'000'000) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1'000'000'000;
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(posix_pthread_timedjoin_np(target, nullptr, &deadline), POSIX_ETIMEDOUT);
        // 40 ms and not 50: the deadline was fixed before `start` was taken, and on another clock.
        // There is no upper limit, so a busy machine does not fail the test.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
        // A joiner left in the record after the timeout would make the final join below look like
        // a second one and be refused.
        EXPECT_EQ(target->joiner, nullptr);
    });
    release = true;
    EXPECT_EQ(posix_pthread_join(target, nullptr), 0);
}

TEST_F(GuestThreadTest, AJoinedThreadStillLeavingKeepsItsRecordStackAndTlsFromNewThreads) {
    // The ended thread's host thread lingers in a destructor of its own after the join has
    // returned, still on the record's TCB (its GS base) and its signal stack.
    static std::atomic<bool> lingering{false};
    // Static like `lingering`, because neither the destructor nor the entry can capture a local of
    // the test.
    static std::atomic<bool> release{false};
    lingering = false;
    release = false;
    // Keeps its host thread from ending until `release` is set. The destructor gives up after 10
    // seconds, because a failed ASSERT leaves the body before `release` is set and the thread
    // would otherwise stay for good.
    struct Holder {
        ~Holder() {
            lingering = true;
            const auto give_up = std::chrono::steady_clock::now() + 10s;
            while (!release.load() && std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(1ms);
            }
        }
    };
    const auto empty = [](void*) -> void* { return nullptr; };
    OnGuestThread([&] {
        PthreadT slow = Create([](void*) -> void* {
            // Constructed when this entry reaches it, so only the slow thread has a Holder. Its
            // destructor runs as the host thread ends, after the entry has returned.
            thread_local Holder holder;
            static_cast<void>(&holder);
            return nullptr;
        });
        ASSERT_NE(slow, nullptr);
        // The stack and the TCB are noted down before the join, while the handle is certainly
        // still valid.
        void* const slow_stack = slow->attr.stack_address;
        Tcb* const slow_tcb = slow->tcb;
        ASSERT_EQ(posix_pthread_join(slow, nullptr), 0);
        ASSERT_TRUE(::Test::WaitUntil([] { return lingering.load(); }));
        // Read only after the wait, when the host thread is known to have passed through its
        // entry. Reading the record after the join works here because the lingering thread still
        // keeps it from being handed out.
        void* const slow_signal_stack = slow->signal_stack;

        // Several collections' worth: none may hand out what the lingering thread still has.
        for (int i = 0; i < 4 * static_cast<int>(ThreadState::CollectThreshold) + 8; ++i) {
            PthreadT other = Create(empty);
            ASSERT_NE(other, nullptr);
            EXPECT_NE(other, slow);
            EXPECT_NE(other->attr.stack_address, slow_stack);
            EXPECT_NE(other->tcb, slow_tcb);
            ASSERT_EQ(posix_pthread_join(other, nullptr), 0);
            EXPECT_NE(other->signal_stack, slow_signal_stack);
        }
        release = true;

        // Once it has gone, its record comes round again.
        bool reused = false;
        // The host thread needs some time to end after `release`, and nothing signals the moment.
        // So the test keeps creating threads, up to 200 times with a pause of 1 ms between misses,
        // until one gets the same record.
        for (int i = 0; i < 200 && !reused; ++i) {
            PthreadT other = Create(empty);
            reused = other == slow;
            ASSERT_EQ(posix_pthread_join(other, nullptr), 0);
            if (!reused) {
                std::this_thread::sleep_for(1ms);
            }
        }
        EXPECT_TRUE(reused);
    });
}

// Eight threads race for one PthreadOnce. One runs the routine and the others must not return from
// the call until it has finished.
TEST_F(GuestThreadTest, OnceRunsTheRoutineOnceWhileOthersWait) {
    static std::atomic<int> runs{0};
    static std::atomic<bool> routine_done{false};
    static PthreadOnce once{};
    runs = 0;
    routine_done = false;
    // Put back to its initial state, as the counters are; a repeated run would otherwise find it
    // done and never call the routine.
    once = {};
    struct Seen {
        int result = -1;
        bool done_before_return = false;
    };
    constexpr int Count = 8;
    std::vector<Seen> seen(Count);
    std::vector<PthreadT> threads;
    for (int i = 0; i < Count; ++i) {
        threads.push_back(Create(
            [](void* arg) -> void* {
                auto* const mine = static_cast<Seen*>(arg);
                // The 30 ms sleep sits between counting the run and setting `routine_done`. A
                // thread that came back from the call during that time would read false just
                // below.
                mine->result = posix_pthread_once(&once, [] {
                    runs++;
                    std::this_thread::sleep_for(30ms);
                    routine_done = true;
                });
                mine->done_before_return = routine_done.load();
                return nullptr;
            },
            &seen[i]));
    }
    for (int i = 0; i < Count; ++i) {
        ASSERT_EQ(posix_pthread_join(threads[i], nullptr), 0);
        EXPECT_EQ(seen[i].result, 0);
        EXPECT_TRUE(seen[i].done_before_return);
    }
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(once.state, 1);

    // A state of 5 is not one the call accepts. It must refuse without running the routine, so
    // `runs` stays at 1.
    PthreadOnce broken{5, 0};
    EXPECT_EQ(posix_pthread_once(&broken, [] { runs++; }), POSIX_EINVAL);
    EXPECT_EQ(runs.load(), 1);
}

// Starts 300 detached threads, a few at a time, and collects the stacks, signal stacks and records
// they were given. Sets keep each address once, so reuse shows as sets much smaller than the
// number of threads.
TEST_F(GuestThreadTest, ShortLivedDetachedThreadsReuseRecordsAndStacks) {
    // The sets and the flag are guarded by `lock`. `finished` is atomic because the creating
    // thread polls it without taking the lock.
    struct Shared {
        std::atomic<int> finished{0};
        std::mutex lock;
        std::set<std::uintptr_t> stacks;
        std::set<void*> signal_stacks;
        std::set<Pthread*> records;
        bool every_signal_stack_set = true;
    } shared;
    constexpr int Count = 300;
    OnGuestThread([&] {
        PthreadAttrT attr = nullptr;
        ASSERT_EQ(posix_pthread_attr_init(&attr), 0);
        ASSERT_EQ(posix_pthread_attr_setdetachstate(&attr, PthreadAttrDetached), 0);
        for (int i = 0; i < Count; ++i) {
            PthreadT thread = nullptr;
            ASSERT_EQ(posix_pthread_create(
                          &thread, &attr,
                          [](void* arg) -> void* {
                              auto* const s = static_cast<Shared*>(arg);
                              // Fill the stack a little: a stack handed out while its old
                              // thread still runs would be scribbled over here.
                              volatile std::uint8_t scratch[4096];
                              for (std::size_t j = 0; j < sizeof(scratch); ++j) {
                                  scratch[j] = static_cast<std::uint8_t>(j);
                              }
                              stack_t alternate{};
                              // With no new stack given, the call only reports the signal stack
                              // this host thread has now.
                              sigaltstack(nullptr, &alternate);
                              {
                                  std::scoped_lock lk{s->lock};
                                  s->stacks.insert(reinterpret_cast<std::uintptr_t>(
                                      posix_pthread_self()->attr.stack_address));
                                  s->signal_stacks.insert(alternate.ss_sp);
                                  s->every_signal_stack_set =
                                      s->every_signal_stack_set &&
                                      (alternate.ss_flags & SS_DISABLE) == 0 &&
                                      alternate.ss_size >= Core::HostThread::SignalStackSize();
                                  s->records.insert(posix_pthread_self());
                              }
                              // The last use of `shared`, after the lock has been released. Once
                              // the count reaches 300 no thread touches the struct again, although
                              // some may still be on their way out.
                              s->finished++;
                              return nullptr;
                          },
                          &shared),
                      0);
            // A few at a time, so that finished ones are there to be reused.
            while (shared.finished.load() < i - 4) {
                // At i = 10 eleven threads have been created and the loop waits for six to finish,
                // so no more than five are unfinished when the next one is made.
                posix_pthread_yield();
            }
        }
        // Detached threads cannot be joined, so the counter is the only way to know that they are
        // done with `shared`.
        while (shared.finished.load() < Count) {
            std::this_thread::sleep_for(1ms);
        }
        posix_pthread_attr_destroy(&attr);
    });
    EXPECT_EQ(shared.finished.load(), Count);
    // Fewer than 150 and not an exact number: how soon an ended thread's record can be used again
    // depends on when its host thread is gone.
    EXPECT_LT(shared.records.size(), static_cast<std::size_t>(Count / 2));
    EXPECT_LT(shared.stacks.size(), static_cast<std::size_t>(Count / 2));
    // Host signal stacks come back with the records, not one mapping per thread.
    EXPECT_TRUE(shared.every_signal_stack_set);
    EXPECT_LT(shared.signal_stacks.size(), static_cast<std::size_t>(Count / 2));
    EXPECT_LT(state->total_threads.load(), Count / 2);
}

// All 60 threads are created and joined from the test's own thread, so collection must not depend
// on a guest thread doing the work. They run one after another, so a few stacks are enough if the
// ended ones are collected.
TEST_F(GuestThreadTest, ThreadsJoinedByTheProgramsOwnThreadsAreCollectedToo) {
    constexpr int Count = 60;
    std::set<void*> stacks;
    for (int i = 0; i < Count; ++i) {
        PthreadT thread = Create([](void*) -> void* { return nullptr; });
        // Noted before the join, after which the record may be collected.
        stacks.insert(thread->attr.stack_address);
        ASSERT_EQ(posix_pthread_join(thread, nullptr), 0);
    }
    EXPECT_LT(stacks.size(), 20u);
    EXPECT_LT(state->CollectCount(), 20u);
}

TEST_F(GuestThreadTest, RenameReachesTheRecordTheLogAndGetname) {
    // Longer than the 32 bytes that getname hands out, so the record and the copy can be told
    // apart.
    const std::string forty(40, 'n');
    std::atomic<bool> release{false};
    PthreadT other = Create(
        [](void* arg) -> void* {
            while (!static_cast<std::atomic<bool>*>(arg)->load()) {
                std::this_thread::sleep_for(1ms);
            }
            return nullptr;
        },
        &release);
    OnGuestThread([&] {
        ASSERT_EQ(posix_pthread_rename_np(posix_pthread_self(), "Renamed:Worker"), 0);
        // Logged from the renamed thread; the test looks for this text later and expects the new
        // name on the same line.
        LOG_INFO(Lib_Kernel, "after the rename");
        EXPECT_EQ(posix_pthread_rename_np(other, forty.c_str()), 0);
        char name[48];
        // Filled with a mark so that a write past the limit shows. With 40 letters in the record,
        // bytes 0 to 31 become 'n' and byte 32 must still be '#'.
        std::memset(name, '#', sizeof(name));
        EXPECT_EQ(posix_pthread_getname_np(other, name), 0);
        // Built with an explicit length because the 32 letters fill the whole range and leave no
        // terminator inside it.
        EXPECT_EQ(std::string(name, 32), forty.substr(0, 32));
        EXPECT_EQ(name[32], '#');
    });
    EXPECT_NE(LoggedLine("after the rename").find("Renamed:Worker"), std::string::npos)
        << LoggedLine("after the rename");
    EXPECT_TRUE(LoggedContains("name = Renamed:Worker"));
    // The cut to 32 applies to the copy handed out, not to the name kept in the record.
    EXPECT_EQ(other->name, forty);
    release = true;
    ASSERT_EQ(posix_pthread_join(other, nullptr), 0);
    // Gone threads are refused.
    char name[32];
    EXPECT_EQ(posix_pthread_rename_np(other, "late"), POSIX_ESRCH);
    EXPECT_EQ(posix_pthread_getname_np(other, name), POSIX_ESRCH);
}

TEST_F(GuestThreadTest, SchedulingIsStoredAndInherited) {
    EXPECT_EQ(posix_sched_get_priority_max(SCHED_FIFO_ORBIS), 767);
    EXPECT_EQ(posix_sched_get_priority_min(SCHED_RR_ORBIS), 256);
    // For a policy without a range the error number itself is the return value; it is not -1 with
    // errno set.
    EXPECT_EQ(posix_sched_get_priority_max(SCHED_OTHER_ORBIS), POSIX_EINVAL);
    EXPECT_EQ(posix_sched_get_priority_min(SCHED_OTHER_ORBIS), POSIX_EINVAL);
    EXPECT_EQ(posix_getpid(), 47825);
    EXPECT_EQ(posix_getpid(), 47825);
    Pthread foreign;
    int prio = 0;
    EXPECT_EQ(scePthreadGetprio(&foreign, &prio), ORBIS_KERNEL_ERROR_ESRCH);

    OnGuestThread([&] {
        PthreadT self = posix_pthread_self();
        int policy = 0;
        // The values a guest thread starts with when it is created from the test's own thread
        // without attributes.
        ASSERT_EQ(posix_pthread_getschedparam(self, &policy, &prio), 0);
        EXPECT_EQ(policy, SCHED_FIFO_ORBIS);
        EXPECT_EQ(prio, 700);
        const int high = 300;
        EXPECT_EQ(posix_pthread_setschedparam(self, SCHED_RR_ORBIS, &high), 0);
        // Changes the priority and leaves the policy as set just above. The child below shows
        // both, since it inherits SCHED_RR_ORBIS together with 800.
        EXPECT_EQ(posix_pthread_setprio(self, 800), 0);
        EXPECT_EQ(scePthreadGetprio(self, &prio), ORBIS_OK);
        EXPECT_EQ(prio, 800);

        // A child without attributes inherits the creator's scheduling.
        PthreadT child = Create([](void*) -> void* {
            // Both values come back in the one pointer a thread can return, as policy * 1000 +
            // priority. The priority used here is below 1000, so the two parts do not run into
            // each other.
            int child_policy = 0;
            int child_prio = 0;
            posix_pthread_getschedparam(posix_pthread_self(), &child_policy, &child_prio);
            return reinterpret_cast<void*>(
                static_cast<std::intptr_t>(child_policy * 1000 + child_prio));
        });
        void* packed = nullptr;
        ASSERT_EQ(posix_pthread_join(child, &packed), 0);
        EXPECT_EQ(reinterpret_cast<std::intptr_t>(packed), SCHED_RR_ORBIS * 1000 + 800);

        EXPECT_EQ(posix_pthread_equal(self, posix_pthread_self()), 1);
        EXPECT_EQ(posix_pthread_equal(self, child), 0);
        EXPECT_EQ(posix_pthread_getschedparam(self, nullptr, &prio), POSIX_EINVAL);
        EXPECT_EQ(posix_pthread_setschedparam(self, 1, nullptr), POSIX_EINVAL);
    });
}

// Handler 3 runs at once, popped with 1, and handler 4 is dropped, popped with 0. That leaves 1, 2
// and 5 on the list when the thread exits, which run as 5, 2, 1, followed by the thread destructor
// with 99. The result is 3, 5, 2, 1, 99.
TEST_F(GuestThreadTest, CleanupHandlersAndTheThreadDestructorRunAtExitNewestFirst) {
    static std::vector<int> order;
    static std::mutex order_lock;
    order.clear();
    const auto record = [](void* arg) {
        std::scoped_lock lk{order_lock};
        order.push_back(static_cast<int>(reinterpret_cast<std::intptr_t>(arg)));
    };
    _sceKernelSetThreadDtors([] {
        std::scoped_lock lk{order_lock};
        order.push_back(99);
    });
    // Carries the handler into the entry, which cannot capture `record`.
    static void (*routine)(void*) = nullptr;
    routine = record;
    PthreadT thread = Create([](void*) -> void* {
        // This form of push uses storage supplied by the caller. It is static so that it outlasts
        // the entry's frame: the handler is still to run after posix_pthread_exit has been called.
        static PthreadCleanupInfo own{};
        posix_pthread_cleanup_push(routine, reinterpret_cast<void*>(1));
        __pthread_cleanup_push_imp(routine, reinterpret_cast<void*>(2), &own);
        posix_pthread_cleanup_push(routine, reinterpret_cast<void*>(3));
        posix_pthread_cleanup_pop(1);
        posix_pthread_cleanup_push(routine, reinterpret_cast<void*>(4));
        posix_pthread_cleanup_pop(0);
        posix_pthread_cleanup_push(routine, reinterpret_cast<void*>(5));
        posix_pthread_exit(nullptr);
    });
    ASSERT_EQ(posix_pthread_join(thread, nullptr), 0);
    // Taken out again so that threads started later do not go on adding 99 to `order`.
    _sceKernelSetThreadDtors(nullptr);
    EXPECT_EQ(order, (std::vector<int>{3, 5, 2, 1, 99}));
}

// The two hooks note which host thread they run on. One guest thread returns and the other exits,
// and each must be added and removed from its own host thread.
TEST_F(GuestThreadTest, GuestThreadsJoinAndLeaveThePauseListOnTheirOwnHostThread) {
    static std::mutex list_lock;
    static std::vector<pthread_t> added;
    static std::vector<pthread_t> removed;
    added.clear();
    removed.clear();
    SetGuestThreadListHooks({[] {
                                 std::scoped_lock lk{list_lock};
                                 added.push_back(pthread_self());
                             },
                             [] {
                                 std::scoped_lock lk{list_lock};
                                 removed.push_back(pthread_self());
                             }});
    PthreadT returns = Create([](void*) -> void* { return nullptr; });
    PthreadT exits = Create([](void*) -> void* { posix_pthread_exit(nullptr); });
    ASSERT_EQ(posix_pthread_join(returns, nullptr), 0);
    ASSERT_EQ(posix_pthread_join(exits, nullptr), 0);
    // The hooks are removed before the lists are read, and both threads have been joined, so the
    // lists are read here without the lock.
    SetGuestThreadListHooks({});
    ASSERT_EQ(added.size(), 2u);
    // The two threads may start and end in either order, so the lists are sorted before they are
    // compared.
    std::sort(added.begin(), added.end());
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(added, removed);
    EXPECT_FALSE(pthread_equal(added[0], pthread_self()));
}

TEST_F(GuestThreadTest, WorkerRunsUntilJoinedAndCanRunAgain) {
    Thread worker;
    // A worker that has not run yet has nothing to wait for: the join returns and leaves it not
    // joinable.
    worker.Join();
    EXPECT_FALSE(worker.Joinable());

    std::atomic<int> loops{0};
    std::atomic<bool> on_guest{false};
    worker.Run([&](std::stop_token token) {
        // Set only on guest threads, so this shows that the worker's function runs on one and not
        // on a bare host thread.
        on_guest = current_thread != nullptr;
        while (!token.stop_requested()) {
            loops++;
            std::this_thread::sleep_for(1ms);
        }
    });
    // Makes sure that the loop is under way, so that the join has a running function to stop.
    while (loops.load() < 3) {
        std::this_thread::sleep_for(1ms);
    }
    // The function leaves its loop only when a stop is requested, so the join has to make the
    // request before it waits.
    worker.Join();
    EXPECT_TRUE(on_guest.load());
    EXPECT_FALSE(worker.Joinable());

    // A function that returns at once ends its thread; the join still succeeds, and the new
    // run got a fresh stop source.
    std::atomic<bool> stopped_at_start{true};
    std::atomic<bool> ran{false};
    worker.Run([&](std::stop_token token) {
        stopped_at_start = token.stop_requested();
        ran = true;
    });
    while (!ran.load()) {
        std::this_thread::sleep_for(1ms);
    }
    // The flag is set inside the function, so this short wait gives it time to return and its
    // thread time to end before the join.
    std::this_thread::sleep_for(5ms);
    worker.Join();
    EXPECT_FALSE(stopped_at_start.load());
    EXPECT_FALSE(worker.Joinable());
}

// Game code carries no unwind information: an exit from inside it must still end the thread.
asm(R"(
    .text
    .p2align 4
    .type gthr_test_exit_without_unwind_info, @function
gthr_test_exit_without_unwind_info:
    push %rbp
    mov %rsp, %rbp
    mov %rdi, %rax
    mov $77, %edi
    call *%rax
    ud2
    .size gthr_test_exit_without_unwind_info, .-gthr_test_exit_without_unwind_info
)");
// Written in assembly so that its frame has no unwind entries. It takes the exit function as its
// argument, calls it with 77, and has an illegal instruction after the call, so an exit that came
// back would trap.
extern "C" void* gthr_test_exit_without_unwind_info(void* exit_function);

TEST_F(GuestThreadTest, ExitFromCodeWithoutUnwindInformationEndsTheThread) {
    void (*exit_function)(void*) = &posix_pthread_exit;
    // The exit function's address is passed as the thread argument, which saves the assembly from
    // naming a C++ symbol.
    PthreadT thread =
        Create(&gthr_test_exit_without_unwind_info, reinterpret_cast<void*>(exit_function));
    void* value = nullptr;
    ASSERT_EQ(posix_pthread_join(thread, &value), 0);
    EXPECT_EQ(value, reinterpret_cast<void*>(77));
}

// Filled in by Probe while it runs on the other stack, and read by the test after the switch back.
struct StackProbe {
    std::uintptr_t local = 0;
    std::uintptr_t frame = 0;
};

// Takes the address of a volatile local so that it really lies on the stack in use. All eight
// bytes of the result differ, so a return value cut or mixed up by the switch would show.
std::uint64_t Probe(void* arg) {
    auto* const probe = static_cast<StackProbe*>(arg);
    volatile int local = 0;
    probe->local = reinterpret_cast<std::uintptr_t>(&local);
    probe->frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return 0x1234'5678'9abc'def0ull;
}

// Packs the CPUs the calling thread may run on into a mask, with CPU n at bit n: CPUs 0 and 2 give
// 0x5. It has to be called on the thread in question, and CPUs from 64 up are left out.
std::uint64_t CurrentAffinity() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    std::uint64_t mask = 0;
    for (unsigned int cpu = 0; cpu < 64; ++cpu) {
        mask |= CPU_ISSET(cpu, &set) ? std::uint64_t{1} << cpu : 0;
    }
    return mask;
}

TEST_F(GuestThreadTest, ThreadStartsKeepOffTheCoreTheRunReadOnce) {
    const std::uint64_t allowed = CurrentAffinity();
    if (std::popcount(allowed) < 2) {
        GTEST_SKIP() << "needs two usable CPUs";
    }
    // One CPU per core; the only performance core sorts last and is reserved.
    const unsigned int kept = static_cast<unsigned int>(std::countr_zero(allowed));
    // allowed & (allowed - 1) clears the lowest set bit, so this is the second usable CPU. With
    // 0b10110 allowed, `kept` is 1, the cleared mask is 0b10100 and `reserved` is 2.
    const unsigned int reserved =
        static_cast<unsigned int>(std::countr_zero(allowed & (allowed - 1)));
    const ::Test::TempDir sysfs;
    // Also creates the directories, so the returned path can be written to at once.
    const auto core_type = [&](unsigned int cpu) {
        const auto dir = sysfs / ("cpu" + std::to_string(cpu)) / "topology";
        std::filesystem::create_directories(dir);
        return dir / "core_type";
    };
    ASSERT_TRUE(::Test::WriteFile(core_type(reserved), "intel_core\n"));
    // The CPU count is never less than `reserved` + 1, so that CPU is within the range looked at:
    // 2 gives 8, and 11 gives 12.
    Common::SetReservedCoreDetection(true, {sysfs.path(), std::max(8u, reserved + 1)});

    std::uint64_t first = 0;
    OnGuestThread([&] { first = CurrentAffinity(); });
    // Were the topology read again, the next thread would keep off `kept` instead.
    std::filesystem::remove(core_type(reserved));
    // The tree now names the other CPU, so a second reading would give a different mask and not
    // repeat the first by chance.
    ASSERT_TRUE(::Test::WriteFile(core_type(kept), "intel_core\n"));
    std::uint64_t second = 0;
    OnGuestThread([&] { second = CurrentAffinity(); });
    // Switched off before the checks, so that a reserved core made up for this test does not
    // affect threads started later.
    Common::SetReservedCoreDetection(false);

    // The mask taken on the test's thread, less one bit: with 0b10110 allowed and CPU 2 reserved,
    // the thread gets 0b10010.
    EXPECT_EQ(first, allowed & ~(std::uint64_t{1} << reserved));
    EXPECT_EQ(second, first);
}

TEST(CallOnStack, RunsOnTheGivenStackAndComesBack) {
    alignas(16) static std::uint8_t stack[0x8000];
    StackProbe probe;
    // Lies on the caller's own stack. Being volatile, it is read from memory again after the call,
    // so a damaged frame would show.
    volatile std::uint64_t canary = 0xfeedface;
    // One past the last byte, because the stack grows downwards from there.
    std::uint8_t* const top = stack + sizeof(stack);
    EXPECT_EQ(CallOnStack(&probe, &Probe, top), 0x1234'5678'9abc'def0ull);
    EXPECT_GT(probe.local, reinterpret_cast<std::uintptr_t>(stack));
    EXPECT_LT(probe.local, reinterpret_cast<std::uintptr_t>(top));
    // Only the return address was pushed: the callee's frame has the usual call alignment.
    EXPECT_EQ(probe.frame % 16, 0u);
    EXPECT_EQ(canary, 0xfeedfaceu);
}

// Checks the table in both directions: a name must be found in the libraries where its row says
// true and must be missing where it says false. pthread_yield, for one, is expected under
// libScePosix and not under libkernel.
TEST(GuestThreadRegistration, ThreadExportsResolveUnderTheirLibraries) {
    Core::Loader::SymbolsResolver resolver;
    RegisterThreads(&resolver);
    const struct {
        const char* name;
        bool in_libkernel;
        bool in_posix;
    } rows[] = {
        {"pthread_create", true, true},
        {"scePthreadCreate", true, false},
        {"pthread_create_name_np", true, true},
        {"pthread_exit", true, true},
        {"scePthreadJoin", true, false},
        {"pthread_timedjoin_np", true, true},
        {"pthread_yield", false, true},
        {"sched_yield", true, true},
        {"getpid", true, true},
        {"pthread_rename_np", true, true},
        {"pthread_set_name_np", true, false},
        {"pthread_getname_np", true, false},
        {"pthread_setprio", false, true},
        {"scePthreadGetprio", true, false},
        {"sched_get_priority_max", true, true},
        {"pthread_setaffinity_np", true, false},
        {"scePthreadSetaffinity", true, false},
        {"pthread_once", true, true},
        {"scePthreadOnce", true, false},
        {"pthread_cleanup_push", false, true},
        {"__pthread_cleanup_pop_imp", true, false},
        {"_sceKernelSetThreadDtors", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Symbols are looked up by the NID computed from the name, not by the name itself.
        const std::string nid = Core::AeroLib::NidFromName(row.name);
        EXPECT_EQ(resolver.FindSymbol(nid, "libkernel", "libkernel") != nullptr, row.in_libkernel);
        EXPECT_EQ(resolver.FindSymbol(nid, "libScePosix", "libkernel") != nullptr, row.in_posix);
    }
    const auto* self =
        resolver.FindSymbol(Core::AeroLib::NidFromName("scePthreadSelf"), "libkernel", "libkernel");
    ASSERT_NE(self, nullptr);
    // The address is compared too: scePthreadSelf leads straight to posix_pthread_self, with no
    // wrapper in between.
    EXPECT_EQ(self->virtual_address, reinterpret_cast<std::uint64_t>(&posix_pthread_self));
}

} // namespace
