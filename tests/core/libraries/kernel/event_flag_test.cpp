// Kernel event flags from host threads: waits in all and any mode with clearing, poll, time-outs,
// single and multiple waiters, cancel and delete, and the refusal of values the console does not
// define.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/event_flag.h"
#include "core/libraries/kernel/threads/spin.h"
#include "support/test_support.h"

namespace {

using namespace Libraries::Kernel;
using Libraries::ORBIS_OK;
using namespace std::chrono_literals;

constexpr std::uint32_t Multi = EventFlagAttrMulti;
constexpr std::uint32_t And = EventFlagWaitAnd;
constexpr std::uint32_t Or = EventFlagWaitOr;
constexpr std::uint32_t ClearAll = EventFlagWaitClearAll;
constexpr std::uint32_t ClearBits = EventFlagWaitClearPattern;

// What a waiting thread brings back: the status of its wait and the pattern the call wrote out.
// The pattern starts at 0, so it stays 0 when the call writes none.
struct WaitResult {
    std::int32_t status;
    std::uint64_t pattern;
};

// Holds the one flag a test works on. A test that deletes the flag itself must set the member back
// to nullptr, or TearDown deletes the same handle again and its expectation fails.
class EventFlag : public ::testing::Test {
protected:
    void TearDown() override {
        if (flag != nullptr) {
            EXPECT_EQ(sceKernelDeleteEventFlag(flag), ORBIS_OK);
        }
    }

    // Overwrites the handle in the fixture, so a test that calls this in a loop has to delete the
    // old flag first or its handle is lost.
    void Make(std::uint32_t attr, std::uint64_t pattern) {
        ASSERT_EQ(sceKernelCreateEventFlag(&flag, "flag", attr, pattern, nullptr), ORBIS_OK);
    }

    // Returns once the waiter is listed (asleep in its wait) or has its answer: a loaded host
    // may start the thread later than any fixed pause.
    std::future<WaitResult> WaitAsync(std::uint64_t bits, std::uint32_t mode) {
        // The baseline, read before the thread exists. With 0 running, the count goes to 1 when
        // the thread registers and back to 0 when it sleeps in its wait or ends.
        const std::int32_t running = Spin::Running();
        std::atomic<bool> started{false};
        // The async policy is needed: a deferred call would not run before get(), and the wait for
        // its start below could not be met. The handle is copied, so a test may reset the member
        // while the thread still uses its own copy.
        auto waiter = std::async(std::launch::async, [handle = flag, bits, mode, &started] {
            // Counted as running, so that its falling asleep in the wait shows in the count.
            Spin::ThreadStarted();
            // Set after the thread is counted. The other way round, the count could still be at
            // the baseline with the mark already set, and a thread not yet waiting would pass for
            // a sleeping one.
            started = true;
            std::uint64_t pattern = 0;
            const std::int32_t status =
                sceKernelWaitEventFlag(handle, bits, mode, &pattern, nullptr);
            // Takes the thread off the count also when the wait was answered without sleeping,
            // which is the second way the condition below is met.
            Spin::ThreadEnded();
            return WaitResult{status, pattern};
        });
        EXPECT_TRUE(
            ::Test::WaitUntil([&] { return started.load() && Spin::Running() <= running; }));
        // The destructor of a future from std::async blocks until its thread ends. A test
        // therefore has to release its waiters before its body is left; TearDown, which deletes
        // the flag, runs later than that.
        return waiter;
    }

    // Reads the current word through a poll. A word of 0 has no bit to match, so the poll fails
    // and 0 is returned; any other failure reads as 0 too.
    std::uint64_t Pattern() {
        std::uint64_t pattern = 0;
        // Any bit of the whole word, without clearing.
        const std::int32_t status = sceKernelPollEventFlag(flag, ~0ull, Or, &pattern);
        return status == ORBIS_OK ? pattern : 0;
    }

    OrbisKernelEventFlag flag = nullptr;
};

TEST_F(EventFlag, CreationRefusesWhatTheConsoleDoesNotDefine) {
    OrbisKernelEventFlag made = nullptr;
    // The two sides of the length limit: 31 characters are accepted below, 32 are refused as too
    // long.
    const std::string longest(31, 'n');
    const std::string too_long(32, 'n');
    struct Case {
        OrbisKernelEventFlag* out;
        const char* name;
        std::uint32_t attr;
        const void* option;
        std::int32_t status;
    };
    // A readable object, so the refusal of the option comes from its being given at all and not
    // from a bad address.
    const int option = 0;
    // Each case spoils one argument of an otherwise acceptable call. The decimal 35 is 0x23: an
    // accepted upper digit with a lower digit of 3.
    const Case cases[] = {
        {nullptr, "a", 0, nullptr, ORBIS_KERNEL_ERROR_EINVAL},
        {&made, nullptr, 0, nullptr, ORBIS_KERNEL_ERROR_EINVAL},
        {&made, "a", 0, &option, ORBIS_KERNEL_ERROR_EINVAL},
        {&made, "a", 35, nullptr, ORBIS_KERNEL_ERROR_EINVAL},
        // Queue modes other than 0 to 2 stopped the program once; now they are refused.
        {&made, "a", 3, nullptr, ORBIS_KERNEL_ERROR_EINVAL},
        {&made, "a", 0x13, nullptr, ORBIS_KERNEL_ERROR_EINVAL},
        {&made, "a", 0x2F, nullptr, ORBIS_KERNEL_ERROR_EINVAL},
        {&made, too_long.c_str(), 0, nullptr, ORBIS_KERNEL_ERROR_ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sceKernelCreateEventFlag(c.out, c.name, c.attr, 0, c.option), c.status)
            << c.attr;
        // A refused creation must leave the caller's handle untouched, so this holds after every
        // case.
        EXPECT_EQ(made, nullptr);
    }
    // The nine accepted values: a lower digit of 0 to 2 combined with an upper digit of 0 to 2.
    // The longest name goes along with each of them.
    for (const std::uint32_t attr : {0u, 1u, 2u, 0x10u, 0x11u, 0x12u, 0x20u, 0x21u, 0x22u}) {
        ASSERT_EQ(sceKernelCreateEventFlag(&made, longest.c_str(), attr, 0, nullptr), ORBIS_OK);
        EXPECT_EQ(sceKernelDeleteEventFlag(made), ORBIS_OK);
    }
}

TEST_F(EventFlag, BadWaitModesAndEmptyPatternsAreRefused) {
    // Bit 0, which the calls below ask for, is already set, so a refusal can't be put down to an
    // unmet condition.
    Make(Multi, 0xFF);
    std::uint64_t pattern = 0;
    // The last three join an accepted condition with an undefined upper part, so both parts of the
    // mode have to be checked.
    for (const std::uint32_t mode : {0u, 3u, 0xFu, And | 0x30u, Or | 0x40u, 0xF0u | And}) {
        EXPECT_EQ(sceKernelWaitEventFlag(flag, 1, mode, &pattern, nullptr),
                  ORBIS_KERNEL_ERROR_EINVAL)
            << mode;
        EXPECT_EQ(sceKernelPollEventFlag(flag, 1, mode, &pattern), ORBIS_KERNEL_ERROR_EINVAL)
            << mode;
    }
    // With no bits asked for, an all-bits test would be met by any word and an any-bit test by
    // none. Both are refused as invalid instead.
    EXPECT_EQ(sceKernelWaitEventFlag(flag, 0, And, &pattern, nullptr), ORBIS_KERNEL_ERROR_EINVAL);
    EXPECT_EQ(sceKernelPollEventFlag(flag, 0, Or, &pattern), ORBIS_KERNEL_ERROR_EINVAL);
    // Nothing was cleared by the refusals.
    EXPECT_EQ(Pattern(), 0xFFu);

    // The unary plus turns each captureless lambda into a plain function pointer. Without it every
    // lambda has its own type and the braced list has no common element type.
    for (const auto& call : {+[] { return sceKernelDeleteEventFlag(nullptr); },
                             +[] { return sceKernelSetEventFlag(nullptr, 1); },
                             +[] { return sceKernelClearEventFlag(nullptr, 1); },
                             +[] { return sceKernelCancelEventFlag(nullptr, 1, nullptr); },
                             +[] { return sceKernelPollEventFlag(nullptr, 1, And, nullptr); },
                             +[] {
                                 return sceKernelWaitEventFlag(nullptr, 1, And, nullptr, nullptr);
                             }}) {
        EXPECT_EQ(call(), ORBIS_KERNEL_ERROR_ESRCH);
    }
}

TEST_F(EventFlag, AllModeWaitsForEveryBitAndClearsWhatItAskedFor) {
    struct Case {
        std::uint32_t clear;
        std::uint64_t after;
    };
    // The flag starts at 0x11 and the set of 0x2 makes it 0x13, which completes the awaited 0x3.
    // No clearing leaves 0x13, clearing all leaves 0, and clearing the awaited bits leaves 0x10.
    for (const Case& c : {Case{0, 0x13}, Case{ClearAll, 0}, Case{ClearBits, 0x10}}) {
        SCOPED_TRACE(c.clear);
        Make(0, 0x11);
        auto waiter = WaitAsync(0x3, And | c.clear);
        // Bit 0 is there from the start but bit 1 is missing, so one of the two must not be
        // enough.
        EXPECT_EQ(waiter.wait_for(0ms), std::future_status::timeout);
        EXPECT_EQ(sceKernelSetEventFlag(flag, 0x2), ORBIS_OK);
        const WaitResult result = waiter.get();
        EXPECT_EQ(result.status, ORBIS_OK);
        // The waiter is given the word as it was before its own clearing, hence the same value in
        // all three cases.
        EXPECT_EQ(result.pattern, 0x13u);
        EXPECT_EQ(Pattern(), c.after);
        EXPECT_EQ(sceKernelDeleteEventFlag(flag), ORBIS_OK);
        flag = nullptr;
    }
}

TEST_F(EventFlag, ASetReleasesTheWaitersItMeetsInOrderAndTheirClearingCountsForTheNext) {
    Make(Multi, 0);
    // Each call returns once its waiter is asleep, so the three arrive in the order written here.
    auto first = WaitAsync(0x1, Or | ClearAll);
    auto second = WaitAsync(0x1, Or | ClearAll);
    auto third = WaitAsync(0x4, Or);
    // Taken alone, 0x5 would satisfy all three. The first waiter's clearing brings the word to 0
    // before the others are tested against it.
    EXPECT_EQ(sceKernelSetEventFlag(flag, 0x5), ORBIS_OK);
    EXPECT_EQ(first.get().pattern, 0x5u);
    // The first cleared everything: the second keeps waiting, the third too.
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(third.wait_for(0ms), std::future_status::timeout);
    // Meets the third waiter alone, which clears nothing, so 0x4 stays in the word. The next set
    // of 0x1 makes that 0x5, which is what the second waiter then reports.
    EXPECT_EQ(sceKernelSetEventFlag(flag, 0x4), ORBIS_OK);
    EXPECT_EQ(third.get().pattern, 0x4u);
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(sceKernelSetEventFlag(flag, 0x1), ORBIS_OK);
    EXPECT_EQ(second.get().pattern, 0x5u);
    EXPECT_EQ(Pattern(), 0u);
}

TEST_F(EventFlag, AReleasedWaiterThatHasNotLeftDoesNotTakeALaterSet) {
    // Two sets in a row: the first is the first waiter's, the second the second waiter's,
    // even when the first has not run yet between them.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Make(Multi, 0);
        auto first = WaitAsync(0x1, Or | ClearAll);
        auto second = WaitAsync(0x1, Or | ClearAll);
        // This set must hand the bit to the first waiter and clear it at once. If that waiter
        // still counted as waiting, it could take the next set as well and the second would sleep
        // on.
        EXPECT_EQ(sceKernelSetEventFlag(flag, 0x1), ORBIS_OK);
        EXPECT_EQ(sceKernelSetEventFlag(flag, 0x1), ORBIS_OK);
        ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
        ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(first.get().status, ORBIS_OK);
        EXPECT_EQ(second.get().status, ORBIS_OK);
        EXPECT_EQ(sceKernelDeleteEventFlag(flag), ORBIS_OK);
        flag = nullptr;
    }
}

TEST_F(EventFlag, PollAndTimedWaitReportTheCurrentPatternWhenUnmet) {
    Make(0, 0x8);
    std::uint64_t pattern = 0;
    EXPECT_EQ(sceKernelPollEventFlag(flag, 0x1, Or, &pattern), ORBIS_KERNEL_ERROR_EBUSY);
    // The poll left no waiter behind on this single-waiter flag.
    std::uint32_t timeout = 1000;
    // Reset so that the 0x8 expected below has to come from the timed wait and not from the poll
    // before it.
    pattern = 0;
    EXPECT_EQ(sceKernelWaitEventFlag(flag, 0x1, Or, &pattern, &timeout),
              ORBIS_KERNEL_ERROR_ETIMEDOUT);
    // The time-out is written back as well as read: an expired wait leaves 0 in it.
    EXPECT_EQ(timeout, 0u);
    EXPECT_EQ(pattern, 0x8u);
    // Reports 0x8 and then clears it, which the next poll proves by finding the flag busy. That
    // poll also shows that a null pattern address is accepted.
    EXPECT_EQ(sceKernelPollEventFlag(flag, 0x8, And | ClearBits, &pattern), ORBIS_OK);
    EXPECT_EQ(pattern, 0x8u);
    EXPECT_EQ(sceKernelPollEventFlag(flag, 0x8, And, nullptr), ORBIS_KERNEL_ERROR_EBUSY);
    // A wait met before its deadline leaves the time-out as it was.
    EXPECT_EQ(sceKernelSetEventFlag(flag, 0x2), ORBIS_OK);
    timeout = 5000;
    EXPECT_EQ(sceKernelWaitEventFlag(flag, 0x2, Or, nullptr, &timeout), ORBIS_OK);
    EXPECT_EQ(timeout, 5000u);
    // Clear keeps only the bits given.
    EXPECT_EQ(sceKernelSetEventFlag(flag, 0xF0), ORBIS_OK);
    // The word is 0xF2 here, since the 0x2 set earlier was never cleared. Masked with 0x30 it
    // becomes 0x30, so the old bit goes too.
    EXPECT_EQ(sceKernelClearEventFlag(flag, 0x30), ORBIS_OK);
    EXPECT_EQ(Pattern(), 0x30u);
}

TEST_F(EventFlag, ASingleWaiterFlagRefusesASecondWaiter) {
    // With 0x10 the second waiter is turned away at once; with 0x20 it is let in and runs into its
    // time-out.
    for (const auto& [attr, second_waits] : {std::pair{0x10u, false}, std::pair{0x20u, true}}) {
        SCOPED_TRACE(attr);
        Make(attr, 0);
        auto first = WaitAsync(0x1, Or);
        // The second wait runs on the test's own thread and nobody sets the bit meanwhile, so it
        // needs a limit to come back at all.
        std::uint32_t timeout = 20'000;
        const std::int32_t second = sceKernelWaitEventFlag(flag, 0x1, Or, nullptr, &timeout);
        EXPECT_EQ(second, second_waits ? ORBIS_KERNEL_ERROR_ETIMEDOUT : ORBIS_KERNEL_ERROR_EPERM);
        EXPECT_EQ(sceKernelSetEventFlag(flag, 0x1), ORBIS_OK);
        EXPECT_EQ(first.get().status, ORBIS_OK);
        EXPECT_EQ(sceKernelDeleteEventFlag(flag), ORBIS_OK);
        flag = nullptr;
    }
}

TEST_F(EventFlag, CancelReleasesEveryWaiterWithTheNewPattern) {
    Make(Multi, 0);
    auto first = WaitAsync(0x1, And);
    auto second = WaitAsync(0x6, Or);
    std::int32_t waiters = 0;
    // 0x40 meets neither waiter's condition, so both can be released by the cancel alone. The
    // count given back is the number of waiters released.
    EXPECT_EQ(sceKernelCancelEventFlag(flag, 0x40, &waiters), ORBIS_OK);
    EXPECT_EQ(waiters, 2);
    for (auto* waiter : {&first, &second}) {
        const WaitResult result = waiter->get();
        EXPECT_EQ(result.status, ORBIS_KERNEL_ERROR_ECANCELED);
        EXPECT_EQ(result.pattern, 0x40u);
    }
    // Works with nobody waiting and with no address for the count. The pattern replaces the word:
    // 0x1 is left, not 0x41.
    EXPECT_EQ(sceKernelCancelEventFlag(flag, 0x1, nullptr), ORBIS_OK);
    EXPECT_EQ(Pattern(), 0x1u);
}

TEST_F(EventFlag, DeleteReleasesItsWaitersAndReturnsOnceTheyLeft) {
    Make(Multi, 0);
    auto first = WaitAsync(0x1, And);
    auto second = WaitAsync(0x2, And);
    EXPECT_EQ(sceKernelDeleteEventFlag(flag), ORBIS_OK);
    flag = nullptr;
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    // Deletion has its own status, so a waiter can tell it from a cancel.
    EXPECT_EQ(first.get().status, ORBIS_KERNEL_ERROR_EACCES);
    EXPECT_EQ(second.get().status, ORBIS_KERNEL_ERROR_EACCES);
}

// A Set has released the waiter (its bits are taken) and a Cancel or Delete comes before the
// waiter has left: they neither count it nor change its answer.
TEST_F(EventFlag, CancelAndDeleteSkipAWaiterASetHasAlreadyReleased) {
    // Repeated because it depends on timing whether the released waiter is still inside its wait
    // when the next call comes.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        Make(Multi, 0);
        auto cancelled_late = WaitAsync(0x1, Or | ClearAll);
        EXPECT_EQ(sceKernelSetEventFlag(flag, 0x1), ORBIS_OK);
        // Starts at -1 so that the 0 expected below must have been written by the call.
        std::int32_t waiters = -1;
        EXPECT_EQ(sceKernelCancelEventFlag(flag, 0x40, &waiters), ORBIS_OK);
        EXPECT_EQ(waiters, 0);
        ASSERT_EQ(cancelled_late.wait_for(5s), std::future_status::ready);
        const WaitResult released = cancelled_late.get();
        EXPECT_EQ(released.status, ORBIS_OK);
        // The pattern kept from the moment of release, not the 0x40 the cancel put in the word
        // afterwards.
        EXPECT_EQ(released.pattern, 0x1u);
        EXPECT_EQ(Pattern(), 0x40u);

        auto deleted_late = WaitAsync(0x2, Or);
        EXPECT_EQ(sceKernelSetEventFlag(flag, 0x2), ORBIS_OK);
        EXPECT_EQ(sceKernelDeleteEventFlag(flag), ORBIS_OK);
        flag = nullptr;
        ASSERT_EQ(deleted_late.wait_for(5s), std::future_status::ready);
        const WaitResult kept = deleted_late.get();
        EXPECT_EQ(kept.status, ORBIS_OK);
        // The cancel left 0x40 and the set added 0x2. The waiter asked for no clearing and reports
        // both bits, although the flag was deleted right after.
        EXPECT_EQ(kept.pattern, 0x42u);
    }
}

// The handle is looked up among the live flags, never followed: a made-up or deleted one is a
// bad handle. Results, names and the handle out at addresses nobody may write answer EFAULT.
TEST_F(EventFlag, HandlesAreLookedUpAndResultsAreChecked) {
    // Mapping a page and unmapping it again yields an address of plausible form with nothing
    // mapped behind it.
    void* const hole = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(hole, MAP_FAILED);
    ASSERT_EQ(munmap(hole, 4096), 0);
    // Readable and writable memory that is no flag: following the pointer would not fault, so only
    // a lookup can refuse it. Its value is checked afterwards to show nothing was written there.
    std::uint64_t host_word = 0;
    for (const OrbisKernelEventFlag bad :
         {reinterpret_cast<OrbisKernelEventFlag>(&host_word),
          static_cast<OrbisKernelEventFlag>(hole),
          reinterpret_cast<OrbisKernelEventFlag>(std::uintptr_t{0x1234})}) {
        EXPECT_EQ(sceKernelSetEventFlag(bad, 1), ORBIS_KERNEL_ERROR_ESRCH);
        EXPECT_EQ(sceKernelClearEventFlag(bad, 1), ORBIS_KERNEL_ERROR_ESRCH);
        EXPECT_EQ(sceKernelCancelEventFlag(bad, 1, nullptr), ORBIS_KERNEL_ERROR_ESRCH);
        EXPECT_EQ(sceKernelPollEventFlag(bad, 1, Or, nullptr), ORBIS_KERNEL_ERROR_ESRCH);
        EXPECT_EQ(sceKernelWaitEventFlag(bad, 1, Or, nullptr, nullptr), ORBIS_KERNEL_ERROR_ESRCH);
        EXPECT_EQ(sceKernelDeleteEventFlag(bad), ORBIS_KERNEL_ERROR_ESRCH);
    }
    EXPECT_EQ(host_word, 0u);

    OrbisKernelEventFlag made = nullptr;
    EXPECT_EQ(sceKernelCreateEventFlag(static_cast<OrbisKernelEventFlag*>(hole), "f", 0, 0,
                                       nullptr),
              ORBIS_KERNEL_ERROR_EFAULT);
    EXPECT_EQ(sceKernelCreateEventFlag(&made, static_cast<const char*>(hole), 0, 0, nullptr),
              ORBIS_KERNEL_ERROR_EFAULT);
    EXPECT_EQ(made, nullptr);

    // The awaited bit is set and the calls ask to clear it. A call that took the bit before
    // checking its addresses would leave 0 and be found out below.
    Make(Multi, 0x1);
    auto* const wild_pattern = static_cast<std::uint64_t*>(hole);
    EXPECT_EQ(sceKernelPollEventFlag(flag, 0x1, Or | ClearAll, wild_pattern),
              ORBIS_KERNEL_ERROR_EFAULT);
    EXPECT_EQ(sceKernelWaitEventFlag(flag, 0x1, Or | ClearAll, wild_pattern, nullptr),
              ORBIS_KERNEL_ERROR_EFAULT);
    // The time-out address is checked even though the condition is already met and no sleep would
    // be needed.
    EXPECT_EQ(sceKernelWaitEventFlag(flag, 0x1, Or | ClearAll, nullptr,
                                     static_cast<std::uint32_t*>(hole)),
              ORBIS_KERNEL_ERROR_EFAULT);
    EXPECT_EQ(sceKernelCancelEventFlag(flag, 0x1, static_cast<std::int32_t*>(hole)),
              ORBIS_KERNEL_ERROR_EFAULT);
    // Refused before anything was taken.
    EXPECT_EQ(Pattern(), 0x1u);

    // Keeps the old handle value past the deletion, to show that it is no longer found among the
    // live flags.
    const OrbisKernelEventFlag deleted = flag;
    EXPECT_EQ(sceKernelDeleteEventFlag(flag), ORBIS_OK);
    flag = nullptr;
    EXPECT_EQ(sceKernelSetEventFlag(deleted, 1), ORBIS_KERNEL_ERROR_ESRCH);
    EXPECT_EQ(sceKernelDeleteEventFlag(deleted), ORBIS_KERNEL_ERROR_ESRCH);
}

} // namespace
