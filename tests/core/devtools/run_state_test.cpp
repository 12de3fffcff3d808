#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include <ucontext.h>

#include "common/native_clock.h"
#include "core/devtools/run_state.h"
#include "core/libraries/kernel/thread_suspend.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/kernel/time.h"
#include "core/loader/symbols_resolver.h"
#include "core/signals.h"

namespace {

using namespace std::chrono_literals;
using Core::Devtools::RunState;

// A host thread that runs as a guest thread and counts as fast as it can.
class Spinner {
public:
    enum class Listing { Listed, Unlisted };

    explicit Spinner(Listing listing) {
        thread = std::thread([this, listing] {
            Libraries::Kernel::current_thread = &record;
            RunState::Instance().AddCurrentThread();
            if (listing == Listing::Unlisted) {
                // An ended guest thread leaves the list; its host thread here keeps running.
                RunState::Instance().RemoveCurrentThread();
            }
            while (!stop.load(std::memory_order_relaxed)) {
                count.fetch_add(1, std::memory_order_relaxed);
            }
            if (listing == Listing::Listed) {
                RunState::Instance().RemoveCurrentThread();
            }
            Libraries::Kernel::current_thread = nullptr;
        });
        EXPECT_TRUE(::Test::WaitUntil([this] { return Count() > 0; }));
    }
    ~Spinner() {
        // A failed test may leave the guest paused; a parked spinner would never end.
        RunState::Instance().Resume();
        stop = true;
        thread.join();
    }

    std::uint64_t Count() const {
        return count.load(std::memory_order_relaxed);
    }
    bool Parked() const {
        return record.context_saved.load(std::memory_order_acquire);
    }
    bool Advances() const {
        const std::uint64_t start = Count();
        return ::Test::WaitUntil([&] { return Count() > start + 1000; });
    }
    const ucontext_t& SavedContext() const {
        return *reinterpret_cast<const ucontext_t*>(record.saved_context.data());
    }

private:
    Libraries::Kernel::Pthread record;
    std::atomic<std::uint64_t> count{0};
    std::atomic<bool> stop{false};
    std::thread thread;
};

class GuestPause : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static Core::Loader::SymbolsResolver resolver;
        Libraries::Kernel::RegisterTime(&resolver);
        Core::SignalDispatch::GetInstance().SetGuestSignalDelivery(
            Libraries::Kernel::WithSuspendHooks({}));
    }
    void TearDown() override {
        RunState::Instance().Resume();
    }
};

TEST_F(GuestPause, PauseFreezesListedThreadsUntilResume) {
    Spinner first(Spinner::Listing::Listed);
    Spinner second(Spinner::Listing::Listed);
    Spinner ended(Spinner::Listing::Unlisted);
    RunState& state = RunState::Instance();

    state.Pause();
    EXPECT_TRUE(state.IsPaused());
    ASSERT_TRUE(::Test::WaitUntil([&] { return first.Parked() && second.Parked(); }));
    const std::uint64_t first_count = first.Count();
    const std::uint64_t second_count = second.Count();
    // The saved context is where the thread was stopped: on its own stack.
    EXPECT_NE(first.SavedContext().uc_mcontext.gregs[REG_RIP], 0);
    EXPECT_NE(first.SavedContext().uc_mcontext.gregs[REG_RSP], 0);
    // A second pause changes nothing.
    state.Pause();
    EXPECT_TRUE(ended.Advances());
    EXPECT_FALSE(ended.Parked());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(first.Count(), first_count);
    EXPECT_EQ(second.Count(), second_count);

    state.Resume();
    EXPECT_FALSE(state.IsPaused());
    EXPECT_TRUE(first.Advances());
    EXPECT_TRUE(second.Advances());
    EXPECT_TRUE(::Test::WaitUntil([&] { return !first.Parked() && !second.Parked(); }));
}

TEST_F(GuestPause, ThreadStartedWhilePausedRunsOnAndIsNotStoppedByResume) {
    Spinner before(Spinner::Listing::Listed);
    RunState::Instance().Pause();
    ASSERT_TRUE(::Test::WaitUntil([&] { return before.Parked(); }));
    Spinner during(Spinner::Listing::Listed);
    EXPECT_TRUE(during.Advances());
    RunState::Instance().Resume();
    EXPECT_TRUE(before.Advances());
    // Room for a stray signal to land.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(during.Advances());
    EXPECT_FALSE(during.Parked());
    // The next pause stops it like the others.
    RunState::Instance().Pause();
    EXPECT_TRUE(::Test::WaitUntil([&] { return before.Parked() && during.Parked(); }));
    RunState::Instance().Resume();
}

TEST_F(GuestPause, ResumeWithoutPauseChangesNothing) {
    Spinner spinner(Spinner::Listing::Listed);
    const std::uint64_t start = *Libraries::Kernel::GetProcessStartCounter();
    RunState::Instance().Resume();
    EXPECT_EQ(*Libraries::Kernel::GetProcessStartCounter(), start);
    // A stray SIGVTALRM would have parked it for good.
    EXPECT_TRUE(spinner.Advances());
    EXPECT_FALSE(spinner.Parked());
}

TEST_F(GuestPause, GuestThreadPausingParksItselfLastAndResumeReleasesIt) {
    Spinner other(Spinner::Listing::Listed);
    Libraries::Kernel::Pthread pauser_record;
    std::atomic<bool> pause_returned{false};
    std::thread pauser([&] {
        Libraries::Kernel::current_thread = &pauser_record;
        RunState::Instance().AddCurrentThread();
        RunState::Instance().Pause();
        pause_returned = true;
        RunState::Instance().RemoveCurrentThread();
        Libraries::Kernel::current_thread = nullptr;
    });
    ASSERT_TRUE(::Test::WaitUntil([&] {
        return other.Parked() && pauser_record.context_saved.load(std::memory_order_acquire);
    }));
    EXPECT_FALSE(pause_returned);
    EXPECT_TRUE(RunState::Instance().IsPaused());

    RunState::Instance().Resume();
    pauser.join();
    EXPECT_TRUE(pause_returned);
    EXPECT_TRUE(other.Advances());
}

TEST_F(GuestPause, ResumeRightAfterAGuestThreadsPauseStillReleasesIt) {
    // The resume may come before the pausing thread has parked itself.
    for (int round = 0; round < 200; ++round) {
        Libraries::Kernel::Pthread record;
        std::atomic<bool> pause_returned{false};
        std::thread pauser([&] {
            Libraries::Kernel::current_thread = &record;
            RunState::Instance().AddCurrentThread();
            RunState::Instance().Pause();
            pause_returned = true;
            RunState::Instance().RemoveCurrentThread();
            Libraries::Kernel::current_thread = nullptr;
        });
        while (!RunState::Instance().IsPaused()) {
        }
        RunState::Instance().Resume();
        ASSERT_TRUE(::Test::WaitUntil([&] { return pause_returned.load(); })) << "round " << round;
        pauser.join();
    }
}

TEST_F(GuestPause, ResumeRightAfterPauseReleasesThreadsStillTakingThePause) {
    Spinner first(Spinner::Listing::Listed);
    Spinner second(Spinner::Listing::Listed);
    for (int round = 0; round < 500; ++round) {
        RunState::Instance().Pause();
        RunState::Instance().Resume();
    }
    EXPECT_TRUE(first.Advances());
    EXPECT_TRUE(second.Advances());
    EXPECT_TRUE(::Test::WaitUntil([&] { return !first.Parked() && !second.Parked(); }));
}

TEST_F(GuestPause, ProcessClockDoesNotAdvanceOverThePause) {
    std::uint64_t* const start_counter = Libraries::Kernel::GetProcessStartCounter();
    const std::uint64_t frequency = Libraries::Kernel::sceKernelGetTscFrequency();
    const std::uint64_t start_before = *start_counter;
    const std::uint64_t process_before = Libraries::Kernel::sceKernelGetProcessTime();
    const std::uint64_t tsc_before = Common::FencedRdtsc();

    RunState::Instance().Pause();
    std::this_thread::sleep_for(300ms);
    RunState::Instance().Resume();

    const std::uint64_t tsc_after = Common::FencedRdtsc();
    const std::uint64_t process_after = Libraries::Kernel::sceKernelGetProcessTime();
    const std::uint64_t shift = *start_counter - start_before;
    EXPECT_GE(shift, frequency * 3 / 10);
    EXPECT_LE(shift, tsc_after - tsc_before);
    // Process time over the whole stretch is what was left once the pause is taken out.
    const std::uint64_t stretch_us = (tsc_after - tsc_before) * 1'000'000 / frequency;
    const std::uint64_t shift_us = shift * 1'000'000 / frequency;
    EXPECT_LE(process_after - process_before, stretch_us - shift_us + 1000);
}

} // namespace
