#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "common/thread.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/exports.h"
#include "core/libraries/kernel/threads/futex.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/kernel/threads/spin.h"
#include "core/libraries/kernel/threads/sync.h"
#include "core/thread.h"
#include "guest_thread_fixture.h"
#include "support/test_support.h"

namespace {

using namespace Libraries::Kernel;
using Libraries::ORBIS_OK;
using namespace std::chrono_literals;
using KernelTest::GuestThreadTest;

using SpinTest = GuestThreadTest;

// CPU time a host thread has used.
std::chrono::nanoseconds CpuTimeOf(pthread_t thread) {
    clockid_t clock{};
    if (pthread_getcpuclockid(thread, &clock) != 0) {
        return {};
    }
    timespec used{};
    clock_gettime(clock, &used);
    return std::chrono::seconds{used.tv_sec} + std::chrono::nanoseconds{used.tv_nsec};
}

pthread_t HostHandleOf(PthreadT thread) {
    pthread_t handle{};
    ::Test::WaitUntil([&] {
        handle = thread->host_thread != nullptr ? thread->host_thread->GetHandle() : pthread_t{};
        return handle != pthread_t{};
    });
    return handle;
}

TEST(WakeWord, CountsWakeUpsAndSleepsOnlyUntilItsDeadline) {
    std::atomic<std::int32_t> word{0};
    WakeWord(&word);
    WakeWord(&word);
    EXPECT_TRUE(TakeWakeWord(&word));
    EXPECT_TRUE(TakeWakeWord(&word));
    EXPECT_FALSE(TakeWakeWord(&word));

    const timespec soon = Futex::MonotonicAfter(10'000'000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SleepOnWakeWord(&word, &soon));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 9ms);
    EXPECT_EQ(word.load(), 0);

    WakeWord(&word);
    EXPECT_TRUE(SleepOnWakeWord(&word, nullptr));
    EXPECT_EQ(word.load(), 0);
}

// A wake-up that races the sleeper's deadline is either what ended the sleep or still in the
// word afterwards: never lost, never counted twice. The waker times its wake-up from the moment
// the sleeper set its deadline, not from the round's start, so that a sleeper the host runs late
// does not find every wake-up waiting for it; and the rounds go on until both ends were met.
TEST(WakeWord, AWakeUpRacingTheDeadlineIsTakenExactlyOnce) {
    constexpr int Rounds = 12000;
    constexpr auto GiveUp = std::chrono::seconds{30};
    std::atomic<std::int32_t> word{0};
    std::atomic<int> round{0};
    std::atomic<bool> finished{false};
    std::atomic<int> deadline_set{0};
    std::atomic<std::int64_t> deadline_from{0};
    std::atomic<int> woken_rounds{0};
    std::atomic<int> slept{0};
    const auto at = [](std::int64_t ns) {
        return timespec{static_cast<time_t>(ns / 1'000'000'000),
                        static_cast<long>(ns % 1'000'000'000)};
    };
    std::thread sleeper([&] {
        // Timeouts as precise as the host allows, so that they meet the wake-ups.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        Spin::ThreadStarted();
        for (int r = 1;; ++r) {
            while (round.load() < r) {
                if (finished.load()) {
                    Spin::ThreadEnded();
                    return;
                }
                std::this_thread::yield();
            }
            const std::int64_t now = Futex::MonotonicNanos();
            const timespec deadline = at(now + (r % 50) * 1000);
            deadline_from = now;
            deadline_set = r;
            if (SleepOnWakeWord(&word, &deadline)) {
                woken_rounds.fetch_add(1);
            }
            slept = r;
        }
    });
    int lost_or_doubled = 0;
    int left_in_word = 0;
    const auto give_up = std::chrono::steady_clock::now() + GiveUp;
    int r = 1;
    for (;; ++r) {
        if (r > Rounds && ((woken_rounds.load() > 0 && left_in_word > 0) ||
                           std::chrono::steady_clock::now() > give_up)) {
            break;
        }
        round = r;
        while (deadline_set.load() < r) {
            std::this_thread::yield();
        }
        const std::int64_t wake_at = deadline_from.load() + ((r * 7) % 50) * 1000;
        while (Futex::MonotonicNanos() < wake_at) {
        }
        WakeWord(&word);
        while (slept.load() < r) {
            std::this_thread::yield();
        }
        left_in_word += TakeWakeWord(&word) ? 1 : 0;
        if (woken_rounds.load() + left_in_word != r || TakeWakeWord(&word)) {
            ++lost_or_doubled;
        }
    }
    finished = true;
    sleeper.join();
    EXPECT_EQ(lost_or_doubled, 0);
    EXPECT_EQ(word.load(), 0);
    // Both ends were met: some wake-ups ended sleeps, some came after the deadline.
    EXPECT_GT(woken_rounds.load(), 0) << r - 1 << " rounds";
    EXPECT_GT(left_in_word, 0) << r - 1 << " rounds";
}

TEST(Spin, TheCountFollowsStartsSleepsAndEnds) {
    std::atomic<int> stage{0};
    std::atomic<std::int32_t> seen[4] = {};
    const std::int32_t before = Spin::Running();
    std::thread counted([&] {
        Spin::ThreadStarted();
        seen[0] = Spin::Running();
        Spin::Asleep();
        seen[1] = Spin::Running();
        Spin::Awake();
        seen[2] = Spin::Running();
        {
            // Ended while it sleeps: it leaves the count all the same.
            Spin::Asleep();
            Spin::ThreadEnded();
        }
        seen[3] = Spin::Running();
        stage = 1;
    });
    counted.join();
    EXPECT_EQ(stage.load(), 1);
    EXPECT_EQ(seen[0].load(), before + 1);
    EXPECT_EQ(seen[1].load(), before);
    EXPECT_EQ(seen[2].load(), before + 1);
    EXPECT_EQ(seen[3].load(), before);
    EXPECT_EQ(Spin::Running(), before);

    // Threads that were never started are not counted.
    std::thread other([] {
        Spin::Asleep();
        Spin::Awake();
        Spin::ThreadEnded();
    });
    other.join();
    EXPECT_EQ(Spin::Running(), before);
    EXPECT_EQ(Spin::Worthwhile(), before < static_cast<std::int32_t>(Common::UsableCpuCount()));
}

// The waker counts the sleeper as running when it wakes it, so that the waker's own wait that
// follows does not spin while the sleeper has yet to get a CPU.
TEST(Spin, AWakerCountsTheThreadItWakesAsRunning) {
    std::atomic<std::int32_t> word{0};
    std::atomic<bool> asleep{false};
    std::atomic<bool> done{false};
    const std::int32_t before = Spin::Running();
    std::thread sleeper([&] {
        Spin::ThreadStarted();
        asleep = true;
        EXPECT_TRUE(SleepOnWakeWord(&word, nullptr));
        done = true;
        Spin::ThreadEnded();
    });
    ASSERT_TRUE(::Test::WaitUntil([&] { return asleep.load() && word.load() < 0; }));
    EXPECT_EQ(Spin::Running(), before);
    WakeWord(&word);
    sleeper.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(Spin::Running(), before);
}

// A guest thread whose partner does not come sleeps: a wait that spun for ever would burn its
// whole CPU meanwhile.
TEST_F(SpinTest, WaitersWhosePartnerDoesNotComeSleep) {
    struct Shared {
        std::int32_t sema = -1;
        PthreadMutexT mutex = nullptr;
        PthreadCondT cond = nullptr;
        std::atomic<bool> go{false};
    } shared;
    ASSERT_EQ(sceKernelCreateSema(&shared.sema, "never", 1, 0, 1, nullptr), ORBIS_OK);
    ASSERT_EQ(posix_pthread_mutex_init(&shared.mutex, nullptr), 0);
    ASSERT_EQ(posix_pthread_cond_init(&shared.cond, nullptr), 0);

    PthreadT on_sema = Create(
        [](void* arg) -> void* {
            auto* const s = static_cast<Shared*>(arg);
            EXPECT_EQ(sceKernelWaitSema(s->sema, 1, nullptr), ORBIS_OK);
            return nullptr;
        },
        &shared);
    PthreadT on_cond = Create(
        [](void* arg) -> void* {
            auto* const s = static_cast<Shared*>(arg);
            EXPECT_EQ(posix_pthread_mutex_lock(&s->mutex), 0);
            while (!s->go.load()) {
                EXPECT_EQ(posix_pthread_cond_wait(&s->cond, &s->mutex), 0);
            }
            EXPECT_EQ(posix_pthread_mutex_unlock(&s->mutex), 0);
            return nullptr;
        },
        &shared);
    const pthread_t sema_host = HostHandleOf(on_sema);
    const pthread_t cond_host = HostHandleOf(on_cond);
    std::this_thread::sleep_for(20ms);
    const auto sema_before = CpuTimeOf(sema_host);
    const auto cond_before = CpuTimeOf(cond_host);
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(CpuTimeOf(sema_host) - sema_before, 20ms);
    EXPECT_LT(CpuTimeOf(cond_host) - cond_before, 20ms);

    EXPECT_EQ(sceKernelSignalSema(shared.sema, 1), ORBIS_OK);
    OnGuestThread([&] {
        EXPECT_EQ(posix_pthread_mutex_lock(&shared.mutex), 0);
        shared.go = true;
        EXPECT_EQ(posix_pthread_cond_signal(&shared.cond), 0);
        EXPECT_EQ(posix_pthread_mutex_unlock(&shared.mutex), 0);
    });
    EXPECT_EQ(posix_pthread_join(on_sema, nullptr), 0);
    EXPECT_EQ(posix_pthread_join(on_cond, nullptr), 0);
    EXPECT_EQ(sceKernelDeleteSema(shared.sema), ORBIS_OK);
    EXPECT_EQ(posix_pthread_cond_destroy(&shared.cond), 0);
    EXPECT_EQ(posix_pthread_mutex_destroy(&shared.mutex), 0);
}

// Guest threads asleep in a semaphore wait leave the count while they sleep and come back to it
// when woken.
TEST_F(SpinTest, GuestThreadsAsleepInAWaitAreNotCountedAsRunning) {
    std::int32_t sema = -1;
    ASSERT_EQ(sceKernelCreateSema(&sema, "count", 1, 0, 1, nullptr), ORBIS_OK);
    const std::int32_t before = Spin::Running();
    PthreadT thread = Create(
        [](void* arg) -> void* {
            const auto id = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(arg));
            EXPECT_EQ(sceKernelWaitSema(id, 1, nullptr), ORBIS_OK);
            return reinterpret_cast<void*>(static_cast<std::intptr_t>(Spin::Running()));
        },
        reinterpret_cast<void*>(static_cast<std::intptr_t>(sema)));
    // Started (it counts from before its host thread is known): asleep once the count is back.
    HostHandleOf(thread);
    EXPECT_TRUE(::Test::WaitUntil([&] { return Spin::Running() == before; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(Spin::Running(), before);
    EXPECT_EQ(sceKernelSignalSema(sema, 1), ORBIS_OK);
    void* running_when_woken = nullptr;
    EXPECT_EQ(posix_pthread_join(thread, &running_when_woken), 0);
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(running_when_woken), before + 1);
    EXPECT_EQ(Spin::Running(), before);
    EXPECT_EQ(sceKernelDeleteSema(sema), ORBIS_OK);
}

long VoluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// Two guest threads on one CPU hand a token back and forth through two semaphores. A woken
// thread preempts its waker on one CPU; a waker that woke while it still held the semaphore's
// lock was preempted there, and the woken thread blocked on that lock as soon as it touched the
// semaphore again. The answering side counts the sleeps of a poll right after its wait.
struct PingPong {
    static constexpr int Rounds = 4000;
    std::int32_t there = -1;
    std::int32_t back = -1;
    cpu_set_t cpu{};
    long poll_sleeps = 0;

    template <bool Starts>
    static void* Side(void* arg) {
        auto* const p = static_cast<PingPong*>(arg);
        EXPECT_EQ(sched_setaffinity(0, sizeof(p->cpu), &p->cpu), 0);
        for (int r = 0; r < Rounds; ++r) {
            if (Starts) {
                EXPECT_EQ(sceKernelSignalSema(p->there, 1), ORBIS_OK);
                EXPECT_EQ(sceKernelWaitSema(p->back, 1, nullptr), ORBIS_OK);
                continue;
            }
            EXPECT_EQ(sceKernelWaitSema(p->there, 1, nullptr), ORBIS_OK);
            const long before = VoluntarySwitches();
            EXPECT_EQ(sceKernelPollSema(p->there, 1), ORBIS_KERNEL_ERROR_EBUSY);
            p->poll_sleeps += VoluntarySwitches() - before;
            EXPECT_EQ(sceKernelSignalSema(p->back, 1), ORBIS_OK);
        }
        return nullptr;
    }
};

TEST_F(SpinTest, AThreadWokenByASemaphoreDoesNotBlockOnItsLock) {
    PingPong shared;
    cpu_set_t usable;
    CPU_ZERO(&usable);
    ASSERT_EQ(sched_getaffinity(0, sizeof(usable), &usable), 0);
    CPU_ZERO(&shared.cpu);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &usable)) {
            CPU_SET(cpu, &shared.cpu);
            break;
        }
    }
    ASSERT_EQ(sceKernelCreateSema(&shared.there, "there", 1, 0, 1, nullptr), ORBIS_OK);
    ASSERT_EQ(sceKernelCreateSema(&shared.back, "back", 1, 0, 1, nullptr), ORBIS_OK);
    PthreadT answerer = Create(&PingPong::Side<false>, &shared);
    PthreadT starter = Create(&PingPong::Side<true>, &shared);
    EXPECT_EQ(posix_pthread_join(starter, nullptr), 0);
    EXPECT_EQ(posix_pthread_join(answerer, nullptr), 0);
    // Only a waker preempted by another process inside its few locked instructions.
    EXPECT_LT(shared.poll_sleeps, PingPong::Rounds / 20);
    EXPECT_EQ(sceKernelDeleteSema(shared.there), ORBIS_OK);
    EXPECT_EQ(sceKernelDeleteSema(shared.back), ORBIS_OK);
}

} // namespace
