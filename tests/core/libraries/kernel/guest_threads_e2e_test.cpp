// Guest code driving the kernel through its imports: a converted executable whose functions run
// as guest threads and call the served kernel and fiber exports by NID.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

#include "core/devtools/run_state.h"
#include "core/libraries/kernel/thread_suspend.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/libs.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "guest_module_support.h"

namespace {

using namespace std::chrono_literals;
using Libraries::Kernel::PthreadEntryFunc;
using Libraries::Kernel::PthreadT;
using Libraries::Kernel::ThreadState;

class GuestKernel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        handle =
            KernelTest::LoadGuestModule(std::string(ORVANE_GUEST_DIR) + "/kernel_threads_exe.elf");
        ASSERT_GE(handle, 0);
    }

    void SetUp() override {
        ASSERT_GE(handle, 0);
        LoaderTest::ResetTestLib();
    }
    void TearDown() override {
        // A failed pause test must not leave the guest stopped.
        Core::Devtools::RunState::Instance().Resume();
    }

    static std::uint64_t Symbol(const char* name) {
        const std::uint64_t address = Core::Linker::Instance().DlSym(handle, name);
        EXPECT_NE(address, 0u) << name;
        return address;
    }

    // Starts the guest function `name` as a guest thread made by the host.
    static PthreadT Start(const char* name) {
        const auto entry = reinterpret_cast<PthreadEntryFunc>(Symbol(name));
        PthreadT thread = nullptr;
        EXPECT_EQ(Libraries::Kernel::posix_pthread_create(&thread, nullptr, entry, nullptr), 0);
        return thread;
    }

    static std::uint64_t Join(PthreadT thread) {
        void* value = nullptr;
        EXPECT_EQ(Libraries::Kernel::posix_pthread_join(thread, &value), 0);
        return reinterpret_cast<std::uint64_t>(value);
    }

    static std::vector<std::uint64_t> Run(const char* name) {
        Join(Start(name));
        return LoaderTest::Reported();
    }

    static inline std::int32_t handle = -1;
};

TEST_F(GuestKernel, ThreadsKeepTheirOwnErrnoTlsAndSpecificValuesAndJoinWithExitValues) {
    const std::vector<std::uint64_t> reported = Run("run_threads");
    constexpr int Workers = 16;
    ASSERT_EQ(reported.size(), 1u + Workers + 3);
    EXPECT_EQ(reported[0], 0u) << "pthread_key_create";
    // Each worker's exit value, whether returned or given to pthread_exit: its index and four
    // checks (initial TLS image and zero errno, own errno, own TLS, own specific value).
    for (int i = 0; i < Workers; ++i) {
        EXPECT_EQ(reported[1 + i], (static_cast<std::uint64_t>(i) << 8) | 0xf) << "worker " << i;
    }
    EXPECT_EQ(reported[1 + Workers], static_cast<std::uint64_t>(Workers)) << "key destructors";
    EXPECT_EQ(reported[2 + Workers], static_cast<std::uint64_t>(Workers)) << "TLS addresses";
    EXPECT_EQ(reported[3 + Workers], 77u) << "the creator's own errno";
}

TEST_F(GuestKernel, OnceRunsItsRoutineOnceForRacingThreadsAndAllSeeItsEffect) {
    // Threads that saw the effect, runs, a later call's result, runs after it.
    EXPECT_EQ(Run("run_once_race"), (std::vector<std::uint64_t>{8, 1, 0, 1}));
}

TEST_F(GuestKernel, ShortLivedDetachedThreadsReuseRecordsAndStacks) {
    ThreadState& state = ThreadState::Instance();
    const std::int32_t records_before = state.total_threads.load();
    const std::vector<std::uint64_t> reported = Run("run_detached_churn");
    ASSERT_EQ(reported.size(), 4u);
    EXPECT_EQ(reported[0], 0u) << "failed creations";
    EXPECT_EQ(reported[1], 300u) << "threads that ran";
    // 300 threads in batches of 10 that end before the next: records and stacks come back.
    EXPECT_LT(reported[2], 150u) << "distinct records";
    EXPECT_LT(reported[3], 150u) << "distinct stacks";
    EXPECT_LT(state.total_threads.load() - records_before, 150);
    // The last batch comes back once its host threads have ended and a collection ran.
    EXPECT_TRUE(::Test::WaitUntil([&] {
        state.GC(nullptr);
        return state.CachedRecordCount() + state.CachedStackCount() > 0;
    }));
}

TEST_F(GuestKernel, FibersPingPongAndResumeOnAnotherThread) {
    const std::vector<std::uint64_t> expected{
        0,   0,                       // both initialised
        0,   16,                      // the run, and what the last switch handed back
        110, 211, 112, 213, 114, 215, // initial argument * 100 + the value each switch brought
        0,   0,                       // both finalised while idle
        0,                            // the migrant initialised
        6,   41,                      // what it handed each runner
        1,   1,                       // it ran on the first runner, then on the second
        40,                           // the second run's argument reached it where it had stopped
        0};                           // finalised
    EXPECT_EQ(Run("run_fibers"), expected);
}

TEST_F(GuestKernel, SleepsLastAtLeastTheirLengthOnTheProcessClock) {
    const std::vector<std::uint64_t> reported = Run("run_sleeps");
    ASSERT_EQ(reported.size(), 5u);
    EXPECT_EQ(reported[0], 0u) << "sceKernelUsleep";
    EXPECT_EQ(reported[1], 0u) << "nanosleep";
    EXPECT_EQ(reported[2], 0u) << "sceKernelUsleep(0)";
    // Microseconds: at least the request, and not off by a unit.
    EXPECT_GE(reported[3], 20'000u);
    EXPECT_LT(reported[3], 5'000'000u);
    EXPECT_GE(reported[4], 30'000u);
    EXPECT_LT(reported[4], 5'000'000u);
}

TEST_F(GuestKernel, HostPauseFreezesASpinningGuestUntilResume) {
    // Start-up installed the suspend side of signal delivery; nothing here installs it.
    EXPECT_TRUE(Libraries::Kernel::SuspendHooksInUse());
    const auto* const count = reinterpret_cast<volatile std::int64_t*>(Symbol("spin_count"));
    const std::int64_t initial = *count;
    const PthreadT thread = Start("run_spin");
    ASSERT_TRUE(::Test::WaitUntil([&] { return *count > initial + 1000; }));

    Core::Devtools::RunState& run_state = Core::Devtools::RunState::Instance();
    const std::uint64_t parks_before = Libraries::Kernel::SignalParkCount();
    run_state.Pause();
    ASSERT_TRUE(::Test::WaitUntil([&] { return thread->context_saved.load(); }));
    EXPECT_GT(Libraries::Kernel::SignalParkCount(), parks_before);
    const std::int64_t frozen = *count;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(*count, frozen);

    run_state.Resume();
    EXPECT_TRUE(::Test::WaitUntil([&] { return *count > frozen + 1000; }));
    EXPECT_TRUE(::Test::WaitUntil([&] { return !thread->context_saved.load(); }));

    LoaderTest::g_test_value = 0;
    const std::uint64_t last = Join(thread);
    EXPECT_EQ(last, static_cast<std::uint64_t>(*count));
}

} // namespace
