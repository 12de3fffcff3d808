#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include "common/guest_thread_hooks.h"
#include "common/logging/log.h"
#include "common/thread.h"

namespace {

std::string HostThreadName() {
    char name[256] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// Runs `body` on a fresh thread, so naming and affinity changes die with it.
template <typename Body>
void OnNewThread(Body body) {
    std::thread(body).join();
}

// Replaces the guest hooks for one test with a recorder and puts the previous ones back.
class RecordingGuestHooks {
public:
    RecordingGuestHooks() : saved(Common::GetGuestThreadHooks()) {
        recorded.reset();
        Common::SetGuestThreadHooks({nullptr, &Record});
    }
    ~RecordingGuestHooks() {
        Common::SetGuestThreadHooks(saved);
    }
    static inline std::optional<std::string> recorded;

private:
    static bool Record(std::string_view name) {
        recorded = std::string(name);
        return true;
    }
    Common::GuestThreadHooks saved;
};

TEST(SetCurrentThreadName, HostNameIsCutTo15BytesWhileTheGuestRecordKeepsAll) {
    RecordingGuestHooks hooks;
    OnNewThread([] {
        Common::SetCurrentThreadName("Orvane:TwentyChars!!");
        EXPECT_EQ(HostThreadName(), "Orvane:TwentyCh");
    });
    EXPECT_EQ(RecordingGuestHooks::recorded, "Orvane:TwentyChars!!");
}

TEST(SetCurrentThreadName, LogColumnFollowsEveryRename) {
    OnNewThread([] {
        Common::SetCurrentThreadName("Short");
        EXPECT_EQ(HostThreadName(), "Short");
        EXPECT_EQ(Common::CurrentThreadLogName(), "Short");
        Common::SetCurrentThreadName("Renamed");
        EXPECT_EQ(Common::CurrentThreadLogName(), "Renamed");
    });
}

TEST(AheadWork, RunsTheFirstWorkOnceOnItsOwnThreadAndWaitJoinsIt) {
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    std::thread::id worker;
    Common::AheadWork ahead;
    ahead.Wait(); // nothing begun: returns at once
    EXPECT_TRUE(ahead.Begin([&] {
        worker = std::this_thread::get_id();
        while (!release.load()) {
            std::this_thread::yield();
        }
        runs.fetch_add(1);
    }));
    EXPECT_FALSE(ahead.Begin([&] { runs.fetch_add(10); }));
    // The caller goes on while the work waits for it.
    release.store(true);
    ahead.Wait();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_NE(worker, std::this_thread::get_id());
    ahead.Wait();
    EXPECT_FALSE(ahead.Begin([&] { runs.fetch_add(10); })) << "begun at most once, also after";
    EXPECT_EQ(runs.load(), 1);
}

TEST(AheadWork, TheOwnersEndWaitsForTheWork) {
    std::atomic<bool> done{false};
    {
        Common::AheadWork ahead;
        ahead.Begin([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            done.store(true);
        });
    }
    EXPECT_TRUE(done.load());
}

thread_local int t_kept_jobs = 0;

// Runs one job on `threads` and returns how many jobs its thread had run by its end.
int RunCounted(Common::KeptThreads& threads) {
    auto ran = std::make_shared<std::promise<int>>();
    std::future<int> count = ran->get_future();
    threads.Run([ran] { ran->set_value(++t_kept_jobs); });
    return count.get();
}

TEST(KeptThreads, AThreadThatFinishedRunsTheNextJob) {
    auto* threads = new Common::KeptThreads(std::chrono::seconds{20}); // never destroyed
    EXPECT_EQ(RunCounted(*threads), 1);
    // The thread may not be waiting yet when the next job comes: then a new one starts.
    bool reused = false;
    for (int attempt = 0; attempt < 2000 && !reused; ++attempt) {
        reused = RunCounted(*threads) >= 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(reused);
}

TEST(KeptThreads, ABlockedJobHoldsUpNoOther) {
    auto* threads = new Common::KeptThreads(std::chrono::seconds{20}); // never destroyed
    EXPECT_EQ(RunCounted(*threads), 1);
    auto release = std::make_shared<std::promise<void>>();
    auto blocked_done = std::make_shared<std::promise<void>>();
    std::future<void> blocked = blocked_done->get_future();
    threads->Run([gate = release->get_future().share(), blocked_done] {
        gate.wait();
        blocked_done->set_value();
    });
    for (int i = 0; i < 3; ++i) {
        RunCounted(*threads);
    }
    EXPECT_EQ(blocked.wait_for(std::chrono::seconds{0}), std::future_status::timeout);
    release->set_value();
    blocked.wait();
}

TEST(NanoSleep, ZeroAndRefusedDurationsReturnTrueWithNothingLeft) {
    for (const std::int64_t ns :
         {std::int64_t{0}, std::int64_t{-1}, std::int64_t{-1'500'000'000}, std::int64_t{1000}}) {
        for (const bool interruptible : {true, false}) {
            std::int64_t remaining = -7;
            EXPECT_TRUE(Common::NanoSleep(ns, &remaining, interruptible)) << ns;
            EXPECT_EQ(remaining, 0) << ns;
            EXPECT_TRUE(Common::NanoSleep(ns, nullptr, interruptible)) << ns;
        }
    }
}

// Delivers SIGUSR2 to a sleeping thread over and over until it is done, so the signal cannot
// miss the sleep however the threads are scheduled.
class SignalledSleeper {
public:
    SignalledSleeper() {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR2, &action, &previous);
    }
    ~SignalledSleeper() {
        sigaction(SIGUSR2, &previous, nullptr);
    }

    template <typename Body>
    void Run(Body body) {
        std::atomic<bool> done{false};
        std::thread sleeper([&] {
            body();
            done = true;
        });
        while (!done) {
            pthread_kill(sleeper.native_handle(), SIGUSR2);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        sleeper.join();
    }

private:
    struct sigaction previous {};
};

TEST(NanoSleep, InterruptibleSleepStopsAtASignalAndReportsWhatWasLeft) {
    constexpr std::int64_t TenSeconds = 10'000'000'000;
    SignalledSleeper signals;
    bool result = true;
    std::int64_t remaining = 0;
    int error = 0;
    signals.Run([&] {
        result = Common::NanoSleep(TenSeconds, &remaining, true);
        error = errno;
    });
    EXPECT_FALSE(result);
    EXPECT_EQ(error, EINTR);
    // Signals arrive within milliseconds, so most of the sleep is left. The host may report a
    // little more than was asked for (timer slack), so no upper bound.
    EXPECT_GT(remaining, TenSeconds / 2);
}

TEST(NanoSleep, UninterruptibleSleepRunsToTheFullDurationThroughSignals) {
    constexpr auto Duration = std::chrono::milliseconds(100);
    SignalledSleeper signals;
    bool result = false;
    std::int64_t remaining = -1;
    std::chrono::steady_clock::duration slept{};
    signals.Run([&] {
        const auto start = std::chrono::steady_clock::now();
        result = Common::NanoSleep(std::chrono::nanoseconds(Duration).count(), &remaining, false);
        slept = std::chrono::steady_clock::now() - start;
    });
    EXPECT_TRUE(result);
    EXPECT_EQ(remaining, 0);
    // A sleep never ends before its time, so this holds however loaded the host is.
    EXPECT_GE(slept, Duration);
}

TEST(AccurateTimer, LoopNeverRunsFasterThanItsPeriod) {
    // A lower bound only: each Start sleeps off everything owed, so after n iterations at least
    // (n - 1) periods have passed.
    constexpr std::int64_t Period = 2'000'000;
    constexpr int Iterations = 20;
    Common::AccurateTimer timer(Period);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Iterations; ++i) {
        timer.Start();
        if (i == 5) {
            // One slow iteration: its debt shortens later sleeps but never makes the loop fast.
            std::this_thread::sleep_for(std::chrono::nanoseconds(3 * Period));
        }
        timer.End();
    }
    timer.Start();
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::nanoseconds(Iterations * Period));
}

std::optional<unsigned int> FirstAllowedCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return std::nullopt;
    }
    for (unsigned int cpu = 0; cpu < 64; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            return cpu;
        }
    }
    return std::nullopt;
}

// Pools are sized by the process's set even when asked from a thread that narrowed its own,
// and never by CPUs the process may not use.
TEST(UsableCpuCount, CountsTheProcesssCpuSet) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(getpid(), sizeof(set), &set), 0);
    const auto process = static_cast<unsigned int>(CPU_COUNT(&set));
    EXPECT_EQ(Common::UsableCpuCount(), process);
    EXPECT_LE(Common::UsableCpuCount(), std::thread::hardware_concurrency());
    const auto cpu = FirstAllowedCpu();
    ASSERT_TRUE(cpu);
    unsigned int seen = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(*cpu, &one);
        ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(one), &one), 0);
        seen = Common::UsableCpuCount();
    }).join();
    EXPECT_EQ(seen, process);
    // A narrower process set, as under taskset, narrows the count.
    ASSERT_EQ(gettid(), getpid()) << "runs on the main thread";
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(*cpu, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const unsigned int narrowed = Common::UsableCpuCount();
    ASSERT_EQ(sched_setaffinity(0, sizeof(set), &set), 0);
    EXPECT_EQ(narrowed, 1u);
}

TEST(SetCurrentThreadAffinityMask, MaskWithoutExistingCpusIsRefused) {
    const unsigned int cpus = std::thread::hardware_concurrency();
    ASSERT_GT(cpus, 0u);
    EXPECT_FALSE(Common::SetCurrentThreadAffinityMask(0));
    if (cpus < 64) {
        EXPECT_FALSE(Common::SetCurrentThreadAffinityMask(~((std::uint64_t{1} << cpus) - 1)));
    }
}

TEST(SetCurrentThreadAffinityMask, RestrictsToTheExistingCpusOfTheMask) {
    const auto cpu = FirstAllowedCpu();
    const unsigned int cpus = std::thread::hardware_concurrency();
    if (!cpu || cpus >= 64) {
        GTEST_SKIP() << "needs an allowed CPU below 64 and fewer than 64 CPUs";
    }
    OnNewThread([&] {
        // The bits above the host's CPUs are dropped rather than failing the call.
        const std::uint64_t mask = (std::uint64_t{1} << *cpu) | ~((std::uint64_t{1} << cpus) - 1);
        ASSERT_TRUE(Common::SetCurrentThreadAffinityMask(mask));
        cpu_set_t set;
        CPU_ZERO(&set);
        ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(set), &set), 0);
        EXPECT_EQ(CPU_COUNT(&set), 1);
        EXPECT_TRUE(CPU_ISSET(*cpu, &set));
    });
}

TEST(SetCurrentThreadSchedulingLevel, PutsTheThreadUnderTheNormalPolicy) {
    OnNewThread([] {
        Common::SetCurrentThreadSchedulingLevel(5);
        int policy = -1;
        sched_param param{};
        ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
        EXPECT_EQ(policy, SCHED_OTHER);
        EXPECT_EQ(param.sched_priority, 0);
    });
}

} // namespace
