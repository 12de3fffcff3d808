// Guest code driving the kernel's event queues and event flags through its imports: a converted
// executable whose functions run as guest threads and call by NID.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_sys/handle_table.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/linker.h"
#include "core/memory.h"
#include "core/loader/test_library.h"
#include "guest_module_support.h"

namespace {

using namespace Libraries::Kernel;

// A status code as the guest reports it: a 32-bit value widened with its sign.
constexpr std::uint64_t Code(std::uint32_t code) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(code)));
}

class GuestEvents : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        handle =
            KernelTest::LoadGuestModule(std::string(ORVANE_GUEST_DIR) + "/kernel_events_exe.elf");
        ASSERT_GE(handle, 0);
        // As the start makes them: queues get descriptors from 3 up.
        auto* const handles = Core::FileSys::HandleTable::GetInstance();
        if (handles->GetFile(0) == nullptr) {
            handles->CreateStdHandles();
        }
    }

    void SetUp() override {
        ASSERT_GE(handle, 0);
        LoaderTest::ResetTestLib();
    }

    static PthreadT Start(const char* name) {
        const auto entry =
            reinterpret_cast<PthreadEntryFunc>(Core::Linker::Instance().DlSym(handle, name));
        EXPECT_NE(entry, nullptr) << name;
        PthreadT thread = nullptr;
        EXPECT_EQ(posix_pthread_create(&thread, nullptr, entry, nullptr), 0);
        return thread;
    }

    static std::vector<std::uint64_t> Run(const char* name) {
        EXPECT_EQ(posix_pthread_join(Start(name), nullptr), 0);
        return LoaderTest::Reported();
    }

    static inline std::int32_t handle = -1;
};

TEST_F(GuestEvents, ATenMillisecondTimerWaitedOnForASecondExpiresAboutAHundredTimes) {
    const auto reported = Run("run_timer");
    ASSERT_EQ(reported.size(), 6u);
    EXPECT_EQ(reported[0], 0u); // queue
    EXPECT_EQ(reported[1], 0u); // timer
    // The timer keeps its phase, so late expiries are caught up rather than lost.
    EXPECT_GE(reported[2], 95u);
    EXPECT_LE(reported[2], 101u);
    EXPECT_EQ(reported[3], 1u); // every record was the timer's, with its user data
    EXPECT_EQ(reported[4], 0u);
    EXPECT_EQ(reported[5], 0u);
}

TEST_F(GuestEvents, UserEventsReachWaitersOnceAndClosingAKqueueDeletesIt) {
    const std::vector<std::uint64_t> expected{
        0, 0, 0, 0,             // queue, edge event, two triggers
        0, 1, 5, 2,             // one record, with the last trigger's value
        Code(0x8002003C), 0,    // nothing left
        0, 0x1234,              // a trigger wakes the thread sleeping in the wait
        0,                      // deleted
        1, 0x99,                // kevent added and fired in one change list
        0, Code(0xFFFFFFFF), 9, // close deletes the queue: kevent answers EBADF
    };
    EXPECT_EQ(Run("run_user_events"), expected);
}

TEST_F(GuestEvents, AHostThreadsTriggerReachesTheGuestWithItsPackedData) {
    LoaderTest::g_test_value = LoaderTest::TestValueInitial;
    const PthreadT guest = Start("run_host_trigger");
    // A stand-in for video out: it adds a flip event to the game's queue and fires it.
    std::thread host([] {
        std::int64_t eq = LoaderTest::TestValueInitial;
        for (int i = 0; i < 5000 && eq == LoaderTest::TestValueInitial; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
            eq = __atomic_load_n(&LoaderTest::g_test_value, __ATOMIC_SEQ_CST);
        }
        const auto queue = GetEqueue(static_cast<int>(eq));
        ASSERT_NE(queue, nullptr);
        static int port = 0;
        EqueueEvent flip;
        flip.event = {VideoOutFlipIdent, static_cast<std::int16_t>(EventFilter::VideoOut),
                      EventAdd, 0, 0, 0};
        flip.owner_data = &port;
        ASSERT_TRUE(queue->AddEvent(flip));
        EXPECT_TRUE(queue->TriggerEvent(VideoOutFlipIdent,
                                        static_cast<std::int16_t>(EventFilter::VideoOut),
                                        (0xABCDull << 16) + VideoOutFlipIdent));
    });
    host.join();
    ASSERT_EQ(posix_pthread_join(guest, nullptr), 0);
    const std::vector<std::uint64_t> expected{
        0,                  // queue
        0,      1,          // one record
        6,      Code(0xFFFFFFF3), // the flip's ident and the video-out filter
        0xABCD, 1,          // the flip's argument, fired once
        0,                  // deleted
    };
    EXPECT_EQ(LoaderTest::Reported(), expected);
}

TEST_F(GuestEvents, EventFlagWaitersInAllAndAnyModeWakeWhenTheirBitsAreThere) {
    const std::vector<std::uint64_t> expected{
        0,                  // flag
        0, 0,               // 0x1: nobody
        0, 0b0001,          // 0x2: the all-of-0x3 waiter
        0, 0b0111,          // 0x4: any-of-0x4 and all-of-0x5 (which clears 0x5)
        0, 0x2,             // what is left
        0, 0b1111,          // 0x8: the last, which clears everything
        0, 0x3, 0, 0x7, 0, 0x7, 0, 0xA, // each waiter's result and pattern
        Code(0x80020010),   // nothing left to poll
        0,                  // deleted
        0, 0, 1, 2, 0,      // first come, first served
        0, 1, 2, 0, 0,      // by priority: 700, 500, 300
    };
    EXPECT_EQ(Run("run_event_flags"), expected);
}

TEST_F(GuestEvents, AddressesTheGameShouldNeverPassAreAnsweredNotFollowed) {
    ASSERT_FALSE(Core::GuestCanRead(reinterpret_cast<void*>(0x7FFFFF0000), 16));
    constexpr std::uint64_t Failed = Code(0xFFFFFFFF);
    const std::vector<std::uint64_t> expected{
        Failed, 14,       // a high-resolution timer whose time is not there
        Failed, 14,       // a change list that is not there
        Failed, 14,       // a result count far past the list
        0,                // the kqueue closed
        0, Code(0x8002000E), 0,        // a wait's result list
        Code(0x80020003),              // a made-up event flag
        0, Code(0x8002000E), 0,        // a poll's result
        Code(0x80020003)};             // a deleted flag
    EXPECT_EQ(Run("run_wild_pointers"), expected);
}

} // namespace
