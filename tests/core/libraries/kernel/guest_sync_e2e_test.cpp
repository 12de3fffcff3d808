// Guest code driving the kernel's synchronisation objects, cancellation and signals through its
// imports: a converted executable whose functions run as guest threads and call by NID.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/kernel/threads/pthread.h"
#include "core/linker.h"
#include "core/memory.h"
#include "core/loader/test_library.h"
#include "guest_module_support.h"

namespace GuestSyncE2eFile {

namespace {

using Libraries::Kernel::PthreadEntryFunc;
using Libraries::Kernel::PthreadT;

// A status code as the guest reports it: a 32-bit value widened with its sign.
constexpr std::uint64_t Code(std::uint32_t code) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(code)));
}

class GuestSync : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        handle =
            KernelTest::LoadGuestModule(std::string(ORVANE_GUEST_DIR) + "/kernel_sync_exe.elf");
        ASSERT_GE(handle, 0);
    }

    void SetUp() override {
        ASSERT_GE(handle, 0);
        LoaderTest::ResetTestLib();
    }

    static std::vector<std::uint64_t> Run(const char* name) {
        const auto entry =
            reinterpret_cast<PthreadEntryFunc>(Core::Linker::Instance().DlSym(handle, name));
        EXPECT_NE(entry, nullptr) << name;
        PthreadT thread = nullptr;
        EXPECT_EQ(Libraries::Kernel::posix_pthread_create(&thread, nullptr, entry, nullptr), 0);
        EXPECT_EQ(Libraries::Kernel::posix_pthread_join(thread, nullptr), 0);
        return LoaderTest::Reported();
    }

    static inline std::int32_t handle = -1;
};

TEST_F(GuestSync, ProducersAndConsumersPassEveryItemOnceThroughAQueueWithTimedWaits) {
    const std::vector<std::uint64_t> expected{
        0,       0,       0,    // mutex and both condition variables made
        100'000, 100'000, 0, 0, // produced, consumed, missing, duplicated
        0,       0,       0};   // destroyed without waiters or holders
    EXPECT_EQ(Run("run_queue"), expected);
}

TEST_F(GuestSync, BroadcastWakesEveryOneOf120Waiters) {
    EXPECT_EQ(Run("run_broadcast"), (std::vector<std::uint64_t>{0, 0, 120}));
}

TEST_F(GuestSync, CancelledThreadsRunTheirCleanupAndJoinWithOne) {
    std::vector<std::uint64_t> expected{0, 0, 0, 0}; // four cancellations accepted
    // Blocked in pthread_join, in a condition wait, in sem_wait, relocking a normal mutex
    // (asynchronous): each joins with 1 after its clean-up handler ran once.
    for (int i = 0; i < 4; ++i) {
        expected.insert(expected.end(), {0, 1, 1});
    }
    expected.insert(expected.end(), {0,      // the condition wait's handler released the mutex
                                     0, 7}); // the joined thread was left alone
    EXPECT_EQ(Run("run_cancel"), expected);
}

TEST_F(GuestSync, ExceptionHandlerRepairsAFaultAndMaskedSignalsWaitForTheirUnmask) {
    const std::vector<std::uint64_t> expected{
        0,                // handler installed for the access violation
        1,                // the thread went on where the handler pointed it
        11,               // the handler ran once, for signal 11
        16,               // the faulting address reached the handler
        Code(0x80020023), // a second handler for the same signal
        0,                // removed
        Code(0x80020016), // signal 2 takes no exception handler
        0,                // sigaction
        0,                // pthread_kill to the masking thread
        0,                // its handler has not run while masked
        0x101,            // pending while masked, not run; run before sigprocmask returned
        0,
        2, // raise runs the handler before it returns
        0,
        31, // sigwait takes the signal sent to it
        Code(0xFFFFFFFF),
        22,
        Code(0xFFFFFFFF), // sigaction of 0 and of 129: -1 with EINVAL
        22,               // pthread_kill of signal -1
        3};               // pthread_kill of an ended thread: ESRCH
    EXPECT_EQ(Run("run_signals"), expected);
}

TEST_F(GuestSync, KernelSemaphoresWakeInPriorityOrderAndReportCancelAndDelete) {
    const std::vector<std::uint64_t> expected{0,
                                              0, // created, id 0
                                              0,
                                              0,
                                              0,
                                              0, // four signals
                                              'B',
                                              0,
                                              'D',
                                              0,
                                              'A',
                                              0,
                                              'C',
                                              0, // woken in priority then arrival order, by need
                                              Code(0x80020010), // nothing left
                                              0,                // the cancel semaphore
                                              0,
                                              3, // cancel reports three waiters
                                              Code(0x80020055),
                                              Code(0x80020055),
                                              Code(0x80020055),
                                              0,
                                              Code(0x80020010), // the creation count of 2 is back
                                              0,                // delete
                                              Code(0x8002000D),
                                              Code(0x8002000D), // its waiters
                                              Code(0x80020003), // the deleted id is gone
                                              0,
                                              1, // and handed out again
                                              Code(0x8002003C),
                                              0, // a zero time-out fails at once
                                              Code(0x8002003C),
                                              0, // a short one runs out
                                              0,
                                              0,
                                              1, // a signalled wait leaves the unused time
                                              Code(0x80020016), // a signal past the maximum
                                              0,
                                              Code(0x80020003)}; // deleted once only
    EXPECT_EQ(Run("run_semaphores"), expected);
}

TEST_F(GuestSync, AddressesTheGameShouldNeverPassAreAnsweredNotFollowed) {
    ASSERT_FALSE(Core::GuestCanRead(reinterpret_cast<void*>(0x7FFFFF0000), 16));
    constexpr std::uint64_t Failed = Code(0xFFFFFFFF);
    const std::vector<std::uint64_t> expected{
        22, 22,             // pthread_create with no place, or a wild one, for the handle
        Failed, 14,         // sigaction's new record
        Failed, 14,         // and its old one
        22, 22, 22,         // mutex lock and unlock, condition signal
        Failed, 22,         // sem_wait
        Code(0x8002000E),   // a semaphore id out
        Code(0x8002000E),   // and name, the game cannot reach
        0, Code(0x8002000E), // a wait's time-out
        0};
    EXPECT_EQ(Run("run_wild_pointers"), expected);
}

// Handle words the game filled itself, or kept past a destroy, lead to no object.
TEST_F(GuestSync, HandleWordsHoldingNoObjectAreAnsweredNotFollowed) {
    constexpr std::uint64_t Failed = Code(0xFFFFFFFF);
    std::vector<std::uint64_t> expected;
    for (int value = 0; value < 2; ++value) {
        // mutex lock, unlock and destroy, condition signal and destroy, sem_post and its errno
        expected.insert(expected.end(), {22, 22, 22, 22, 22, Failed, 22});
    }
    // init, destroy, then lock and destroy through the copy; the guest array stayed untouched
    expected.insert(expected.end(), {0, 0, 22, 22, 0});
    EXPECT_EQ(Run("run_made_up_handles"), expected);
}

} // namespace

} // namespace GuestSyncE2eFile
