/*
 * Exercises the pool that hands out thread records and guest stacks, on top of a real memory
 * manager. A record is allocated, linked so that lookups find it, finished, queued for collection,
 * and then parked by GC for the next allocation together with its TCB, while its stack goes to a
 * separate cache. The helpers NewLinked and Finish imitate what thread creation and exit do to a
 * record, so most tests need no running thread. Reference counts and the detached flag decide when
 * a record is queued, and a host thread that is still running holds it back from GC.
 */
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/memory_fixture.h"
#include "core/thread.h"
#include "support/crash_test_support.h"

namespace {

using namespace Libraries::Kernel;
using MemoryTest::At;

constexpr std::uint64_t MiB = 0x100000;
// The step that CreateStack rounds stack and guard sizes up to.
constexpr std::uint64_t KiB16 = 0x4000;

class ThreadStateTest : public MemoryTest::MemoryManagerTest {
protected:
    void SetUp() override {
        MemoryManagerTest::SetUp();
        // The state works on the memory manager, so it is created after the base fixture is set up
        // and destroyed before that is torn down.
        state = std::make_unique<ThreadState>(*mm);
        ThreadState::SetInstance(state.get());
    }
    void TearDown() override {
        // The instance pointer does not own the state, so it is cleared before the object it
        // refers to is destroyed.
        ThreadState::SetInstance(nullptr);
        state.reset();
        MemoryManagerTest::TearDown();
    }

    // A record as thread creation leaves it: linked, running, one reference.
    Pthread* NewLinked(Pthread* creator = nullptr) {
        Pthread* const thread = state->AllocThread(creator);
        EXPECT_NE(thread, nullptr);
        thread->tid = 2;
        thread->refcount = 1;
        state->Link(creator, thread);
        return thread;
    }

    // What exit and a completed join or detach do to the record.
    void Finish(Pthread* thread, bool detach = true) {
        // TryCollect is entered with this lock held and takes over releasing it, which is why no
        // unlock follows.
        thread->lock->lock();
        thread->state = PthreadStateDead;
        // Drops the reference NewLinked set. With no other holder the count goes from 1 to 0, and
        // a detached record can then be queued.
        thread->refcount--;
        if (detach) {
            thread->flags |= ThrFlagsDetached;
        }
        state->TryCollect(thread);
        // Stored last, so a record can already be waiting for collection before its tid says it
        // has ended.
        thread->tid = TidTerminated;
    }

    // The geometry the stack cache treats as default: 1 MiB of stack with a 16 KiB guard.
    // ThrAttrDefault on its own has no guard and therefore counts as another geometry.
    PthreadAttr DefaultGeometry() {
        PthreadAttr attr = ThrAttrDefault;
        attr.stack_size = MiB;
        attr.guard_size = KiB16;
        return attr;
    }

    std::unique_ptr<ThreadState> state;
};

TEST_F(ThreadStateTest, RecordsComeFromTheGuestHeapWithTheirTcb) {
    Pthread* const first = state->AllocThread(nullptr);
    Pthread* const second = state->AllocThread(nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    Core::VAddr heap_start = 0;
    Core::VAddr heap_end = 0;
    // Returns the bounds of the mapping that holds the first record, which shows that the heap is
    // one region and that the record sits at its very start.
    ASSERT_EQ(
        mm->QueryProtection(reinterpret_cast<Core::VAddr>(first), &heap_start, &heap_end, nullptr),
        0);
    EXPECT_EQ(heap_end - heap_start, ThreadState::HeapBytes);
    EXPECT_EQ(reinterpret_cast<Core::VAddr>(first), heap_start);
    // Records are laid out back to back, without a header or gap between them.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(second) - reinterpret_cast<std::uint8_t*>(first),
              static_cast<std::ptrdiff_t>(sizeof(Pthread)));
    EXPECT_EQ(state->total_threads.load(), 2);

    for (Pthread* const thread : {first, second}) {
        Tcb* const tcb = thread->tcb;
        ASSERT_NE(tcb, nullptr);
        EXPECT_EQ(tcb->tcb_self, tcb);
        EXPECT_EQ(tcb->tcb_thread, thread);
        EXPECT_EQ(tcb->tcb_fiber, nullptr);
        ASSERT_NE(tcb->tcb_dtv, nullptr);
        EXPECT_EQ(tcb->tcb_guard, GetStackGuard());
    }
    EXPECT_NE(GetStackGuard(), 0u);
    // Allocation does not give the thread an id yet, but its lock already exists.
    EXPECT_EQ(first->tid.load(), 0);
    EXPECT_NE(first->lock, nullptr);
}

TEST_F(ThreadStateTest, StacksAreCarvedDownwardWithAnInaccessibleGuard) {
    PthreadAttr a = DefaultGeometry();
    PthreadAttr b = DefaultGeometry();
    ASSERT_EQ(state->CreateStack(&a), 0);
    ASSERT_EQ(state->CreateStack(&b), 0);

    const Core::VAddr a_addr = reinterpret_cast<Core::VAddr>(a.stack_address);
    const Core::VAddr b_addr = reinterpret_cast<Core::VAddr>(b.stack_address);
    // Each reservation is 0x100000 + 0x4000 = 0x104000 bytes, taken from the top down with the
    // guard at its low end. The stack address lies just above the guard, which is why the guard
    // size is subtracted and added back, and the second stack starts 0x104000 lower.
    EXPECT_EQ(a_addr, ThreadState::StackTop - MiB - KiB16 + KiB16);
    EXPECT_EQ(b_addr, a_addr - MiB - KiB16);
    // The user flag stays clear for stacks made here; ReleaseStack relies on it to tell them from
    // memory the caller owns.
    EXPECT_EQ(a.attr_flags & PthreadAttrStackUser, 0);

    Core::VAddr start = 0;
    Core::VAddr end = 0;
    // An address in the guard counts as part of the stack too. The guard query checks the lower
    // bound and the stack query the upper one.
    ASSERT_EQ(mm->IsStack(a_addr - KiB16, &start, &end), 0);
    EXPECT_EQ(start, a_addr - KiB16);
    ASSERT_EQ(mm->IsStack(a_addr, &start, &end), 0);
    EXPECT_EQ(end, a_addr + MiB);
    Core::MemoryProt prot{};
    ASSERT_EQ(mm->QueryProtection(a_addr - KiB16, nullptr, nullptr, &prot), 0);
    EXPECT_EQ(prot, Core::MemoryProt::NoAccess);
    ASSERT_EQ(mm->QueryProtection(a_addr, nullptr, nullptr, &prot), 0);
    EXPECT_EQ(prot, Core::MemoryProt::CpuReadWrite);

    // The whole stack is usable; the byte below it is not.
    At<std::uint8_t>(a_addr)[0] = 1;
    At<std::uint8_t>(a_addr)[MiB - 1] = 1;
    ::Test::DisableCoreDumps();
    // Without the process's fault handlers, which other tests here may have installed.
    EXPECT_EXIT(
        {
            std::signal(SIGSEGV, SIG_DFL);
            *At<volatile std::uint8_t>(a_addr - 1) = 1;
        },
        testing::KilledBySignal(SIGSEGV), "");
}

TEST_F(ThreadStateTest, StackSizesRoundUpAndCallerStacksAreLeftAlone) {
    PthreadAttr odd = ThrAttrDefault;
    // One byte over 16 KiB takes a second step, 0x4001 to 0x8000, and a guard of one byte becomes
    // a full 0x4000.
    odd.stack_size = 0x4001;
    odd.guard_size = 1;
    ASSERT_EQ(state->CreateStack(&odd), 0);
    EXPECT_EQ(odd.stack_size, 0x8000u);
    EXPECT_EQ(odd.guard_size, KiB16);

    std::vector<std::uint8_t> own(0x8000);
    PthreadAttr user = ThrAttrDefault;
    user.stack_address = own.data();
    user.stack_size = own.size();
    user.guard_size = KiB16;
    ASSERT_EQ(state->CreateStack(&user), 0);
    EXPECT_EQ(user.stack_address, own.data());
    EXPECT_EQ(user.stack_size, own.size());
    // No guard can be placed below memory the caller supplied, so the requested 16 KiB is dropped
    // and the stack is marked as the user's.
    EXPECT_EQ(user.guard_size, 0u);
    EXPECT_NE(user.attr_flags & PthreadAttrStackUser, 0);

    // ReleaseStack is called with the list lock held.
    std::scoped_lock lk{state->list_lock};
    state->ReleaseStack(&user);
    // The address survives the release, whereas a stack that goes into the cache has its address
    // cleared. Passing null is accepted and does nothing.
    EXPECT_EQ(user.stack_address, own.data());
    state->ReleaseStack(nullptr);
}

TEST_F(ThreadStateTest, CachedStacksAreReusedByGeometryAndZeroed) {
    PthreadAttr d1 = DefaultGeometry();
    PthreadAttr d2 = DefaultGeometry();
    PthreadAttr other = ThrAttrDefault; // 1 MiB without a guard: not the default geometry
    ASSERT_EQ(state->CreateStack(&d1), 0);
    ASSERT_EQ(state->CreateStack(&d2), 0);
    ASSERT_EQ(state->CreateStack(&other), 0);
    void* const d1_addr = d1.stack_address;
    void* const d2_addr = d2.stack_address;
    void* const other_addr = other.stack_address;
    // The stacks are dirtied with different patterns, so the zero check further down cannot pass
    // merely because the memory was fresh.
    std::memset(d1_addr, 0xab, MiB);
    std::memset(d2_addr, 0xcd, MiB);
    {
        // The lock is confined to this block so that it is free again before the CreateStack calls
        // below.
        std::scoped_lock lk{state->list_lock};
        state->ReleaseStack(&d1);
        state->ReleaseStack(&d2);
        state->ReleaseStack(&other);
    }
    // The cache owns the stack now, so the attributes no longer point at it.
    EXPECT_EQ(d1.stack_address, nullptr);
    EXPECT_EQ(state->CachedStackCount(), 3u);

    // Last in, first out for the default geometry.
    PthreadAttr again = DefaultGeometry();
    ASSERT_EQ(state->CreateStack(&again), 0);
    // d2 was released after d1, so it comes out first.
    EXPECT_EQ(again.stack_address, d2_addr);
    const auto* const bytes = static_cast<const std::uint8_t*>(again.stack_address);
    EXPECT_TRUE(std::all_of(bytes, bytes + MiB, [](std::uint8_t byte) { return byte == 0; }));

    // Another geometry needs both sizes to match.
    PthreadAttr other_guard = ThrAttrDefault;
    other_guard.guard_size = KiB16 * 2;
    ASSERT_EQ(state->CreateStack(&other_guard), 0);
    // The stack size matches the cached one, but a 32 KiB guard against none does not, so a new
    // stack is carved and the cache keeps both of its entries.
    EXPECT_NE(other_guard.stack_address, other_addr);
    PthreadAttr same_other = ThrAttrDefault;
    ASSERT_EQ(state->CreateStack(&same_other), 0);
    EXPECT_EQ(same_other.stack_address, other_addr);

    PthreadAttr last = DefaultGeometry();
    ASSERT_EQ(state->CreateStack(&last), 0);
    EXPECT_EQ(last.stack_address, d1_addr);
    // All three cached stacks, d2, other and d1, are in use again; the one with the 32 KiB guard
    // never came from the cache.
    EXPECT_EQ(state->CachedStackCount(), 0u);
}

TEST_F(ThreadStateTest, LookupsSeeOnlyLinkedRecords) {
    Pthread* const thread = NewLinked();
    Pthread* const unlinked = state->AllocThread(nullptr);
    // Never came from AllocThread, so it stands for an arbitrary pointer the guest might pass in.
    Pthread foreign;

    // Null is an invalid argument, while a pointer that is not in the list is an unknown thread.
    EXPECT_EQ(state->FindThread(nullptr, true), POSIX_EINVAL);
    EXPECT_EQ(state->FindThread(unlinked, true), POSIX_ESRCH);
    EXPECT_EQ(state->FindThread(&foreign, true), POSIX_ESRCH);
    ASSERT_EQ(state->FindThread(thread, false), 0);
    // A successful FindThread returns with the record's lock held, so the caller has to unlock it.
    EXPECT_FALSE(thread->lock->try_lock());
    thread->lock->unlock();

    // Dead but joinable: found only when dead threads are asked for.
    Finish(thread, false);
    EXPECT_EQ(state->FindThread(thread, false), POSIX_ESRCH);
    ASSERT_EQ(state->RefAdd(thread, true), 0);
    // Finish took the count from 1 to 0 and RefAdd brings it back to 1.
    EXPECT_EQ(thread->refcount, 1);
    state->RefDelete(thread);
    // The count is 0 again, but the thread was not detached, so the record stays linked and is not
    // queued until someone joins it.
    EXPECT_TRUE(state->IsLive(thread));
    EXPECT_EQ(state->CollectCount(), 0u);
}

TEST_F(ThreadStateTest, FinishedDetachedRecordsAndStacksAreReused) {
    Pthread* const creator = NewLinked();
    std::vector<Pthread*> done;
    std::vector<void*> stacks;
    for (int i = 0; i < 5; ++i) {
        Pthread* const thread = NewLinked(creator);
        thread->attr = DefaultGeometry();
        ASSERT_EQ(state->CreateStack(&thread->attr), 0);
        stacks.push_back(thread->attr.stack_address);
        done.push_back(thread);
    }
    // A reference held elsewhere keeps the record out of collection until dropped.
    ASSERT_EQ(state->RefAdd(done[0], false), 0);
    for (Pthread* const thread : done) {
        Finish(thread);
    }
    EXPECT_EQ(state->CollectCount(), 4u);
    EXPECT_TRUE(state->IsLive(done[0]));
    // Dropping the last reference queues the record itself; no further TryCollect call is needed.
    state->RefDelete(done[0]);
    EXPECT_FALSE(state->IsLive(done[0]));
    EXPECT_EQ(state->CollectCount(), 5u);

    // More than four waiting: the next allocation collects them and takes the last parked,
    // the one whose reference went last.
    Tcb* const parked_tcb = done.front()->tcb;
    const std::int32_t total = state->total_threads.load();
    // Five waiting records exceed the limit of four. All five are parked and the newest is taken
    // out again, which leaves four in the cache.
    Pthread* const reused = state->AllocThread(creator);
    EXPECT_EQ(state->CollectCount(), 0u);
    EXPECT_EQ(reused, done.front());
    EXPECT_EQ(state->CachedRecordCount(), 4u);
    // Parked records still count towards the total, so taking one out of the cache does not change
    // it.
    EXPECT_EQ(state->total_threads.load(), total);
    // The dead state and the detached flag of the previous life have been cleared.
    EXPECT_EQ(reused->state, PthreadStateRunning);
    EXPECT_EQ(reused->flags, 0);
    // It comes with the TCB it was parked with, made new for it.
    EXPECT_EQ(reused->tcb, parked_tcb);
    EXPECT_EQ(reused->tcb->tcb_thread, reused);
    EXPECT_EQ(reused->tcb->tcb_self, reused->tcb);

    PthreadAttr attr = DefaultGeometry();
    ASSERT_EQ(state->CreateStack(&attr), 0);
    // Stacks also come back last in, first out. The record collected last was the first one made,
    // so its stack is on top.
    EXPECT_EQ(attr.stack_address, stacks.front());
}

TEST_F(ThreadStateTest, RecordsOfRunningHostThreadsAreNotCollected) {
    Pthread* const creator = NewLinked();
    Pthread* const thread = NewLinked(creator);
    thread->attr = DefaultGeometry();
    ASSERT_EQ(state->CreateStack(&thread->attr), 0);

    // The host thread finishes the record (tid 1) and then lingers on it.
    struct Run {
        Pthread* thread;
        // The handshake between the two threads: the host thread stores 1 once it runs, and the
        // test stores 2 to let it go.
        std::atomic<int> stage{0};
    } run{thread};
    thread->host_thread = std::make_unique<Core::HostThread>();
    ASSERT_EQ(thread->host_thread->Create(
                  [](void* arg) -> void* {
                      auto* const r = static_cast<Run*>(arg);
                      r->thread->host_thread->Initialize();
                      r->stage = 1;
                      // Spinning keeps the host thread alive while the test runs GC on its record.
                      while (r->stage.load() != 2) {
                      }
                      r->thread->host_thread->Exit();
                      return nullptr;
                  },
                  &run),
              0);
    while (run.stage.load() != 1) {
    }
    Finish(thread);
    // These four have no host thread, so nothing keeps GC from taking them.
    for (int i = 0; i < 4; ++i) {
        Pthread* const other = NewLinked(creator);
        Finish(other);
    }
    ASSERT_EQ(state->CollectCount(), 5u);

    // Four records are parked and the lingering one stays queued. Its stack must not reach the
    // cache yet, and the other four never had one.
    state->GC(creator);
    EXPECT_EQ(state->CollectCount(), 1u);
    EXPECT_EQ(state->CachedRecordCount(), 4u);
    EXPECT_EQ(state->CachedStackCount(), 0u);

    run.stage = 2;
    // The host thread ends at a moment the test cannot know, so GC is repeated until it accepts
    // the record. A direct call also collects a single waiting record, below the limit that makes
    // AllocThread do so.
    while (state->CollectCount() != 0) {
        state->GC(creator);
    }
    EXPECT_EQ(state->CachedRecordCount(), 5u);
    EXPECT_EQ(state->CachedStackCount(), 1u);
}

TEST_F(ThreadStateTest, TheHundredAndFirstFreedRecordGoesBackToTheHeap) {
    std::vector<Pthread*> records;
    // One record more than the cache can hold.
    for (std::size_t i = 0; i < ThreadState::MaxCachedThreads + 1; ++i) {
        records.push_back(state->AllocThread(nullptr));
    }
    ASSERT_EQ(state->total_threads.load(), 101);
    for (Pthread* const record : records) {
        state->FreeThread(nullptr, record);
    }
    EXPECT_EQ(state->CachedRecordCount(), ThreadState::MaxCachedThreads);
    // The first hundred are parked and still counted; the last one finds the cache full, so its
    // memory is released and the total drops from 101 to 100.
    EXPECT_EQ(state->total_threads.load(), 100);
    // The slot went back to the heap and is the next one it hands out.
    EXPECT_EQ(state->AllocThread(nullptr), records.back());
}

TEST_F(ThreadStateTest, AttributesOfALiveThreadAreCopiedOut) {
    Pthread* const thread = NewLinked();
    thread->attr = ThrAttrDefault;
    thread->attr.priority = 800;
    thread->attr.stack_size = 0x120000;

    PthreadAttrT attr = nullptr;
    ASSERT_EQ(posix_pthread_attr_init(&attr), 0);
    ASSERT_EQ(posix_pthread_attr_get_np(thread, &attr), 0);
    EXPECT_EQ(attr->priority, 800);
    EXPECT_EQ(attr->stack_size, 0x120000u);
    // The detached bit in the copy comes from the thread's flags: it appears after
    // ThrFlagsDetached is set, without a change to the thread's own attributes.
    EXPECT_EQ(attr->attr_flags & PthreadAttrDetached, 0);

    thread->flags |= ThrFlagsDetached;
    ASSERT_EQ(posix_pthread_attr_get_np(thread, &attr), 0);
    EXPECT_EQ(attr->attr_flags & PthreadAttrDetached, PthreadAttrDetached);

    Finish(thread, false);
    // A dead thread is refused as unknown and null as invalid, the same two answers FindThread
    // gives.
    EXPECT_EQ(posix_pthread_attr_get_np(thread, &attr), POSIX_ESRCH);
    EXPECT_EQ(posix_pthread_attr_get_np(nullptr, &attr), POSIX_EINVAL);
    posix_pthread_attr_destroy(&attr);
}

} // namespace
