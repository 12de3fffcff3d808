/*
 * Checks what name a thread shows in its own record, on the host and in the log. The tests fill in
 * Pthread records by hand and make them current on a new host thread, so no thread registry takes
 * part. The log name is then compared before and after a rename, a fiber switch or a change on the
 * host side.
 */
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <pthread.h>

#include "common/guest_thread_hooks.h"
#include "common/logging/log.h"
#include "common/thread.h"
#include "core/libraries/fiber/fiber.h"
#include "core/libraries/kernel/threads/pthread.h"

namespace {

using Libraries::Kernel::current_thread;

// The buffer starts zeroed, so a failed call gives an empty string instead of garbage.
std::string HostThreadName() {
    char name[256] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// Runs `body` on a fresh host thread that runs `record` as a guest thread.
template <typename Body>
void OnGuestThread(Libraries::Kernel::Pthread& record, Body body) {
    // Joined before the helper returns: `record` and `body` are captured by reference, and callers
    // read the record afterwards.
    std::thread([&] {
        current_thread = &record;
        body();
        current_thread = nullptr;
    }).join();
}

TEST(GuestThreadName, RecordKeepsTheWholeNameAndTheHostTheFirst15Bytes) {
    Libraries::Kernel::Pthread record;
    OnGuestThread(record, [] {
        // 20 characters: the host keeps 15 plus the terminator.
        Common::SetCurrentThreadName("GuestWorkerNumber020");
        EXPECT_EQ(HostThreadName(), "GuestWorkerNumb");
        EXPECT_EQ(Common::CurrentThreadLogName(), "GuestWorkerNumber020");
    });
    EXPECT_EQ(record.name, "GuestWorkerNumber020");
}

TEST(GuestThreadName, RunningFiberIsAppended) {
    Libraries::Fiber::Fiber fiber{};
    std::strcpy(fiber.name, "Fiber_With_A_Name_Of_31_Chars__");
    ASSERT_EQ(std::strlen(fiber.name), Libraries::Fiber::MaxFiberNameLength);
    Libraries::Fiber::FiberContext context{&fiber};
    Libraries::Kernel::Tcb tcb;
    Libraries::Kernel::Pthread record;
    record.name = "Game:Main";
    record.tcb = &tcb;
    OnGuestThread(record, [&] {
        EXPECT_EQ(Common::CurrentThreadLogName(), "Game:Main");
        // Setting the pointer is enough; the name follows it without a rename.
        tcb.tcb_fiber = &context;
        EXPECT_EQ(Common::CurrentThreadLogName(), "Game:Main@@Fiber_With_A_Name_Of_31_Chars__");
        tcb.tcb_fiber = nullptr;
        EXPECT_EQ(Common::CurrentThreadLogName(), "Game:Main");
    });
}

TEST(GuestThreadName, UnnamedGuestThreadAndHostThreadsShowTheHostName) {
    Libraries::Kernel::Pthread unnamed;
    OnGuestThread(unnamed, [] {
        pthread_setname_np(pthread_self(), "HostSide");
        // The line above renamed the host thread directly, so a remembered log name has to go
        // first.
        Common::ForgetThreadLogName();
        EXPECT_EQ(Common::CurrentThreadLogName(), "HostSide");
    });

    std::thread([] {
        const auto& hooks = Common::GetGuestThreadHooks();
        ASSERT_NE(hooks.set_name, nullptr);
        // Without a current guest thread the hook declines, and the name goes to the host.
        EXPECT_FALSE(hooks.set_name("ignored"));
        EXPECT_EQ(hooks.log_name(), std::nullopt);
        Common::SetCurrentThreadName("PlainHost");
        EXPECT_EQ(Common::CurrentThreadLogName(), "PlainHost");
    }).join();
}

} // namespace
