// Kernel event queues: user events, timers, descriptor readiness, kevent, the host interface
// other libraries fire their events through, and what happens to queues deleted under waiters.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <time.h>

#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel_service.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/net/net_kernel.h"
#include "core/libraries/network/kernel_sockets.h"
#include "file_calls_fixture.h"

namespace {

using namespace Libraries::Kernel;
using Libraries::ORBIS_OK;
using namespace std::chrono_literals;

// Event records and the queue's lookups carry the filter as a signed 16-bit number while the
// enumerators are typed, so each record built or compared below converts through here. Timer, for
// instance, comes out as -7.
constexpr std::int16_t FilterOf(EventFilter filter) {
    return static_cast<std::int16_t>(filter);
}

// The fixture owns the queues its tests make: a descriptor pushed into `made` is deleted in
// TearDown, even when an ASSERT leaves the test early. Tests whose subject is the deletion itself
// call sceKernelCreateEqueue directly and stay out of that list.
class Equeue : public KernelTest::FileCallsTest {
protected:
    // This static function hides the base one instead of overriding it, so the base set-up has to
    // be called by name. The kernel service is started here because timers that are not short
    // expire on its thread; without it the timer tests would wait in vain.
    static void SetUpTestSuite() {
        KernelTest::FileCallsTest::SetUpTestSuite();
        StartKernelService();
    }

    // The queues go before the base fixture is torn down, because their descriptors live in the
    // same handle table as the files. The status is ignored on purpose: a test may have closed one
    // of its queues already.
    void TearDown() override {
        for (const OrbisKernelEqueue eq : made) {
            sceKernelDeleteEqueue(eq);
        }
        KernelTest::FileCallsTest::TearDown();
    }

    OrbisKernelEqueue Create(const char* name = "test queue") {
        // The start value is no possible descriptor, so a create call that reports success without
        // writing its result is noticed by the first use of the queue. The check is an EXPECT
        // because an ASSERT can only be used in a function returning void.
        OrbisKernelEqueue eq = ~0ull;
        EXPECT_EQ(sceKernelCreateEqueue(&eq, name), ORBIS_OK);
        made.push_back(eq);
        return eq;
    }

    // The records of one wait; the status code in `status`.
    std::vector<OrbisKernelEvent> Wait(OrbisKernelEqueue eq, std::uint32_t timeout_us,
                                       std::int32_t* status = nullptr, int capacity = 8) {
        // The vector is sized before the call since the wait fills it through a plain pointer.
        // `capacity` has to be zero or more: a negative one would turn into a huge size here.
        std::vector<OrbisKernelEvent> events(static_cast<std::size_t>(capacity));
        // The count starts at -1 so that the check below proves the call wrote it, on a time-out
        // as well as on success. The clamp to 0 before the resize keeps an unwritten -1 from
        // becoming an enormous size.
        int count = -1;
        const std::int32_t result =
            sceKernelWaitEqueue(eq, events.data(), capacity, &count, &timeout_us);
        if (status != nullptr) {
            *status = result;
        }
        EXPECT_GE(count, 0);
        events.resize(static_cast<std::size_t>(std::max(count, 0)));
        return events;
    }

    // Descriptors still to be deleted at the end of the test. Those from posix_kqueue are added by
    // hand, since only Create records its own.
    std::vector<OrbisKernelEqueue> made;
};

TEST_F(Equeue, CreationChecksItsArgumentsAndKqueueNamesItsQueueAfterTheDescriptor) {
    OrbisKernelEqueue eq = 0;
    EXPECT_EQ(sceKernelCreateEqueue(nullptr, "x"), ORBIS_KERNEL_ERROR_EINVAL);
    EXPECT_TRUE(LoggedContains("Event queue is null!"));
    EXPECT_EQ(sceKernelCreateEqueue(&eq, nullptr), ORBIS_KERNEL_ERROR_EINVAL);
    EXPECT_TRUE(LoggedContains("Event queue name is null!"));
    // The limit is 32 characters, the terminator not counted: 32 are accepted and kept whole, as
    // the Name() check shows, and 33 answer ENAMETOOLONG.
    const std::string longest(32, 'q');
    EXPECT_EQ(sceKernelCreateEqueue(&eq, (longest + "q").c_str()), ORBIS_KERNEL_ERROR_ENAMETOOLONG);
    const OrbisKernelEqueue made_eq = Create(longest.c_str());
    ASSERT_NE(GetEqueue(static_cast<int>(made_eq)), nullptr);
    EXPECT_EQ(GetEqueue(static_cast<int>(made_eq))->Name(), longest);
    // The queue's descriptor is a descriptor like any other.
    const auto record =
        Core::FileSys::HandleTable::GetInstance()->GetFile(static_cast<int>(made_eq));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->type.load(), Core::FileSys::FileType::Equeue);

    const int kq = posix_kqueue();
    // Descriptors 0 to 2 belong to the standard streams, so a new queue can get 3 at the lowest.
    // posix_kqueue takes no name, and the queue is called after its number: descriptor 5 gives
    // "kqueue5".
    ASSERT_GE(kq, 3);
    made.push_back(static_cast<OrbisKernelEqueue>(kq));
    EXPECT_EQ(GetEqueue(kq)->Name(), "kqueue" + std::to_string(kq));
    EXPECT_TRUE(LoggedContains("kqueue created with name kqueue" + std::to_string(kq)));
}

TEST_F(Equeue, AZeroTimeOutReturnsAtOnceAndANullCountIsNotWritten) {
    const OrbisKernelEqueue eq = Create();
    std::int32_t status = 0;
    EXPECT_TRUE(Wait(eq, 0, &status).empty());
    EXPECT_EQ(status, ORBIS_KERNEL_ERROR_ETIMEDOUT);

    OrbisKernelEvent event{};
    // A time-out of zero is a poll, not an error: it gives ETIMEDOUT while nothing has fired and
    // ORBIS_OK once something has. A capacity of 0 is refused with EINVAL before either answer can
    // come up.
    const std::uint32_t zero = 0;
    EXPECT_EQ(sceKernelWaitEqueue(eq, &event, 1, nullptr, &zero), ORBIS_KERNEL_ERROR_ETIMEDOUT);
    EXPECT_EQ(sceKernelWaitEqueue(eq, &event, 0, nullptr, &zero), ORBIS_KERNEL_ERROR_EINVAL);
    ASSERT_EQ(sceKernelAddUserEvent(eq, 1), ORBIS_OK);
    ASSERT_EQ(sceKernelTriggerUserEvent(eq, 1, nullptr), ORBIS_OK);
    EXPECT_EQ(sceKernelWaitEqueue(eq, &event, 1, nullptr, &zero), ORBIS_OK);

    // A zero timespec polls in the same way through kevent. The event is still there although the
    // wait above delivered it, because sceKernelAddUserEvent makes a level event, which delivery
    // does not clear.
    const OrbisKernelTimespec now{0, 0};
    OrbisKernelEvent results[2];
    EXPECT_EQ(posix_kevent(static_cast<int>(eq), nullptr, 0, results, 2, &now), 1);
}

TEST_F(Equeue, EdgeUserEventsAreDeliveredOncePerTriggerLevelOnesUntilDeleted) {
    const OrbisKernelEqueue eq = Create();
    ASSERT_EQ(sceKernelAddUserEventEdge(eq, 10), ORBIS_OK);
    // The negative id is sign-extended into the 64-bit ident, so -20 is reported as
    // 18446744073709551596. The expectations below make the same cast; comparing with a 32-bit
    // value would fail.
    ASSERT_EQ(sceKernelAddUserEvent(eq, -20), ORBIS_OK);
    EXPECT_EQ(sceKernelTriggerUserEvent(eq, 10, reinterpret_cast<void*>(1)), ORBIS_OK);
    // A trigger on an event that is already pending adds no second record. It only replaces the
    // user data, which is why the wait below reports 2 and 4 and never 1 or 3.
    EXPECT_EQ(sceKernelTriggerUserEvent(eq, 10, reinterpret_cast<void*>(2)), ORBIS_OK);
    EXPECT_EQ(sceKernelTriggerUserEvent(eq, -20, reinterpret_cast<void*>(3)), ORBIS_OK);
    EXPECT_EQ(sceKernelTriggerUserEvent(eq, -20, reinterpret_cast<void*>(4)), ORBIS_OK);
    EXPECT_EQ(sceKernelTriggerUserEvent(eq, 30, nullptr), ORBIS_KERNEL_ERROR_ENOENT);

    // In the order they were added, one record each, with the last trigger's value.
    auto events = Wait(eq, 1000);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].ident, 10u);
    EXPECT_EQ(events[0].udata, 2u);
    EXPECT_EQ(events[0].filter, FilterOf(EventFilter::User));
    EXPECT_EQ(events[0].flags, EventClear);
    EXPECT_EQ(events[1].ident, static_cast<std::uint64_t>(-20));
    EXPECT_EQ(events[1].udata, 4u);
    EXPECT_EQ(events[1].flags, 0);
    // No trigger happens between these rounds. The edge event has EventClear and was reset by its
    // first delivery, whereas the level event has no such flag and comes out of every wait.
    for (int round = 0; round < 3; ++round) {
        events = Wait(eq, 1000);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].ident, static_cast<std::uint64_t>(-20));
    }

    // A second add updates the event in place; one delete removes it.
    ASSERT_EQ(sceKernelAddUserEvent(eq, -20), ORBIS_OK);
    EXPECT_EQ(sceKernelDeleteUserEvent(eq, -20), ORBIS_OK);
    EXPECT_EQ(sceKernelDeleteUserEvent(eq, -20), ORBIS_KERNEL_ERROR_ENOENT);
    std::int32_t status = 0;
    EXPECT_TRUE(Wait(eq, 1000, &status).empty());
    EXPECT_EQ(status, ORBIS_KERNEL_ERROR_ETIMEDOUT);
}

TEST_F(Equeue, TimerPeriodsAreWholeMillisecondsAndNeverZero) {
    const OrbisKernelEqueue eq = Create();
    const auto queue = GetEqueue(static_cast<int>(eq));
    ASSERT_NE(queue, nullptr);
    // Pairs the time a caller passes in the record's data field with the period the queue should
    // work out from it.
    struct Case {
        std::int64_t milliseconds;
        std::chrono::nanoseconds period;
    };
    // Zero and negative times are raised to 1 ms. With a period of 0 a timer would be due again
    // the moment it expired, and the thread serving it would never rest.
    const Case cases[] = {
        {16, 16ms}, {1, 1ms}, {0, 1ms}, {-5, 1ms}, {1000, 1s},
    };
    std::uint64_t ident = 100;
    for (const Case& c : cases) {
        EqueueEvent event;
        // For a timer, data is an input on the way in and the expiry count on the way out.
        // AddEvent takes the period from it, then changes the caller's own event: data goes to 0
        // and EventAdd gives way to EventClear, which the checks below read back.
        event.event = {ident++, FilterOf(EventFilter::Timer), EventAdd, 0, c.milliseconds, 0};
        ASSERT_TRUE(queue->AddEvent(event));
        EXPECT_EQ(event.period, c.period) << c.milliseconds;
        EXPECT_EQ(event.event.data, 0);
        EXPECT_EQ(event.event.flags, EventClear);
        EXPECT_TRUE(queue->RemoveEvent(event.event.ident, FilterOf(EventFilter::Timer)));
    }
    // A high-resolution time: seconds and a binary fraction (half a second here).
    const HrTime time{2, 1ull << 63};
    EqueueEvent hr;
    hr.event = {1, FilterOf(EventFilter::HrTimer),        EventAdd | EventOneShot,
                0, reinterpret_cast<std::int64_t>(&time), 0};
    ASSERT_TRUE(queue->AddEvent(hr));
    EXPECT_EQ(hr.period, 2500ms);
    // EventOneShot survives, EventAdd is dropped as it is only a request, and EventClear is added
    // to timers whether the caller asked for it or not.
    EXPECT_EQ(hr.event.flags, EventOneShot | EventClear);
    EXPECT_TRUE(queue->RemoveEvent(1, FilterOf(EventFilter::HrTimer)));
}

TEST_F(Equeue, ATimerBelowAMillisecondDoesNotSpinTheServiceThread) {
    const OrbisKernelEqueue eq = Create();
    // The clock is read before the timer is added and again after the wait, so `elapsed` covers
    // the timer's whole life. Reading it any later could leave an expiry outside the bound checked
    // below.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(sceKernelAddTimerEvent(eq, 1, 500, nullptr), ORBIS_OK);
    std::this_thread::sleep_for(100ms);
    const auto events = Wait(eq, 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(events.size(), 1u);
    // One expiry a millisecond at most (with a period of 0 it would be many thousands). The
    // expiries keep their phase, so a late service thread catches up but never gets ahead:
    // the bound is the time that really went by, however long a loaded host slept.
    EXPECT_GE(events[0].data, 1);
    // Dividing two durations gives a whole number rounded down: 100.7 ms over 1 ms is 100. That
    // fits, as an expiry is counted only once its full period has passed.
    EXPECT_LE(events[0].data, elapsed / 1ms);
    EXPECT_EQ(sceKernelDeleteTimerEvent(eq, 1), ORBIS_OK);
}

TEST_F(Equeue, ATimerCountsItsExpirationsSinceTheLastDelivery) {
    const OrbisKernelEqueue eq = Create();
    // The period is given in microseconds, so 20'000 is 20 ms. The pointer is handed back
    // untouched as the record's user data.
    ASSERT_EQ(sceKernelAddTimerEvent(eq, 5, 20'000, reinterpret_cast<void*>(0x55)), ORBIS_OK);
    // The first expiry wakes a waiter without a time-out.
    auto events = Wait(eq, 5'000'000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(sceKernelGetEventFilter(&events[0]), -7);
    EXPECT_EQ(sceKernelGetEventId(&events[0]), 5u);
    EXPECT_EQ(sceKernelGetEventUserData(&events[0]), 0x55u);
    EXPECT_GE(sceKernelGetEventData(&events[0]), 1);
    // A late wait sees the expirations that came meanwhile; delivery starts the count again.
    // Six periods: room for a service thread that runs late on a loaded machine.
    std::this_thread::sleep_for(120ms);
    events = Wait(eq, 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_GE(events[0].data, 3);
    std::int32_t status = 0;
    events = Wait(eq, 0, &status);
    // The poll directly above has just taken the count, so normally nothing is left. One period
    // may end between the two calls, though, and then a single expiry is the right answer;
    // anything above 1 would mean the count was not started again.
    EXPECT_TRUE(events.empty() || events[0].data == 1);

    // A deleted timer fires no more.
    EXPECT_EQ(sceKernelDeleteTimerEvent(eq, 5), ORBIS_OK);
    EXPECT_EQ(sceKernelDeleteTimerEvent(eq, 5), ORBIS_KERNEL_ERROR_ENOENT);
    // Two full periods of 20 ms fit in this sleep, so a timer that was still running would have at
    // least one expiry waiting for the poll.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(Wait(eq, 0, &status).empty());
    EXPECT_EQ(status, ORBIS_KERNEL_ERROR_ETIMEDOUT);
}

TEST_F(Equeue, ShortHighResolutionTimersAreWatchedByTheWaiterAndHideOtherEvents) {
    const OrbisKernelEqueue eq = Create();
    // This level event is triggered before any timer exists, so it is ready throughout. That makes
    // the single record of the first wait meaningful: the user event was deliverable and was held
    // back.
    ASSERT_EQ(sceKernelAddUserEvent(eq, 9), ORBIS_OK);
    ASSERT_EQ(sceKernelTriggerUserEvent(eq, 9, nullptr), ORBIS_OK);
    const OrbisKernelTimespec long_time{5, 0};
    // The length of the time decides who watches a timer: 1 ms counts as short and is left to the
    // waiting thread, while the 2 ms one further down goes to the service thread.
    const OrbisKernelTimespec short_time{0, 1'000'000};
    ASSERT_EQ(sceKernelAddHRTimerEvent(eq, 1, &long_time, nullptr), ORBIS_OK);
    ASSERT_EQ(sceKernelAddHRTimerEvent(eq, 2, &short_time, reinterpret_cast<void*>(0x22)),
              ORBIS_OK);
    // While the short timer is pending only short timers are looked at.
    EXPECT_EQ(sceKernelDeleteHRTimerEvent(eq, 1), ORBIS_KERNEL_ERROR_ENOENT);
    auto events = Wait(eq, 1'000'000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].ident, 2u);
    EXPECT_EQ(events[0].filter, FilterOf(EventFilter::HrTimer));
    EXPECT_EQ(events[0].udata, 0x22u);
    EXPECT_EQ(events[0].data, 1);
    // Delivered once: the queue is back to normal.
    events = Wait(eq, 1000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].ident, 9u);
    EXPECT_EQ(sceKernelDeleteHRTimerEvent(eq, 1), ORBIS_OK);
    EXPECT_EQ(sceKernelDeleteHRTimerEvent(eq, 1), ORBIS_KERNEL_ERROR_ENOENT);
    // The level event has to go before the next part, or it would satisfy the wait at once and the
    // wait would return before the 2 ms timer had fired.
    ASSERT_EQ(sceKernelDeleteUserEvent(eq, 9), ORBIS_OK);

    // A longer one fires on the service thread, once.
    const OrbisKernelTimespec two_ms{0, 2'000'000};
    ASSERT_EQ(sceKernelAddHRTimerEvent(eq, 3, &two_ms, nullptr), ORBIS_OK);
    events = Wait(eq, 2'000'000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].ident, 3u);
    EXPECT_EQ(events[0].data, 1);
    // High-resolution timers are one-shot, so delivery has already removed the event and there is
    // nothing left to delete.
    EXPECT_EQ(sceKernelDeleteHRTimerEvent(eq, 3), ORBIS_KERNEL_ERROR_ENOENT);

    // Valid times have seconds of zero or more and nanoseconds from 0 to 999,999,999; each entry
    // breaks one of these rules. A null time is refused with the same code, while an address that
    // cannot be read gives EFAULT.
    const OrbisKernelTimespec bad[] = {{0, 1'000'000'000}, {0, -1}, {-1, 0}};
    for (const auto& time : bad) {
        EXPECT_EQ(sceKernelAddHRTimerEvent(eq, 4, &time, nullptr), ORBIS_KERNEL_ERROR_EINVAL);
    }
    EXPECT_EQ(sceKernelAddHRTimerEvent(eq, 4, nullptr, nullptr), ORBIS_KERNEL_ERROR_EINVAL);
}

// Four waiters race for one short timer; the three that lose it must go back to the ordinary
// wait and see the user event that comes 50 ms later, not spin on the empty timer table until
// their time-out.
TEST_F(Equeue, WaitersThatLoseAShortTimerGoBackToTheOtherEvents) {
    constexpr int Waiters = 4;
    constexpr int Rounds = 50;
    constexpr std::uint32_t TimeOutUs = 3'000'000;
    const OrbisKernelEqueue eq = Create();
    // At 1.19 ms this still counts as a short timer, so the waiters watch it themselves and race
    // to take it.
    const OrbisKernelTimespec short_time{0, 1'190'000};
    std::atomic<int> round{0};
    std::atomic<int> seen{0};
    std::atomic<bool> failed{false};
    std::atomic<std::int64_t> triggered_at{0};
    std::atomic<std::int64_t> slowest_ns{0};
    std::atomic<std::int64_t> cpu_ns{0};
    const auto now_ns = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    std::vector<std::thread> waiters;
    for (int w = 0; w < Waiters; ++w) {
        // The four threads share one queue and may call Wait together, since Wait works on its own
        // locals and does not touch `made`. Each one measures its own CPU time from start to end
        // and adds it to the common total.
        waiters.emplace_back([&] {
            timespec cpu_start{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_start);
            for (int r = 1; r <= Rounds && !failed; ++r) {
                // The main thread publishes `round` only after both events of that round are in
                // place, so no waiter can start on a half-built queue or find the leftovers of the
                // round before.
                while (round.load() < r && !failed) {
                    std::this_thread::yield();
                }
                // The winner of the race gets the timer record first, which is not what this loop
                // looks for, so it waits again. Each of the four therefore leaves only after
                // seeing the user event, or once some waiter has timed out.
                for (bool user = false; !user && !failed;) {
                    std::int32_t status = 0;
                    for (const OrbisKernelEvent& event : Wait(eq, TimeOutUs, &status)) {
                        user = user || event.filter == FilterOf(EventFilter::User);
                    }
                    if (status == ORBIS_KERNEL_ERROR_ETIMEDOUT) {
                        failed = true;
                    }
                }
                const std::int64_t late = now_ns() - triggered_at.load();
                // Keeps the maximum without a lock. A failed exchange reloads `slowest`, so the
                // loop ends either when this value is stored or when another thread has stored one
                // at least as large.
                for (std::int64_t slowest = slowest_ns.load();
                     late > slowest && !slowest_ns.compare_exchange_weak(slowest, late);) {
                }
                seen.fetch_add(1);
            }
            timespec cpu_end{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_end);
            // The nanosecond part may be negative and the sum still comes out right: from 2.9 s to
            // 3.1 s is 1,000,000,000 - 800,000,000 = 200,000,000 ns.
            cpu_ns.fetch_add((cpu_end.tv_sec - cpu_start.tv_sec) * 1'000'000'000 +
                             (cpu_end.tv_nsec - cpu_start.tv_nsec));
        });
    }
    const auto start = std::chrono::steady_clock::now();
    for (int r = 1; r <= Rounds && !failed; ++r) {
        ASSERT_EQ(sceKernelAddUserEvent(eq, 1), ORBIS_OK);
        ASSERT_EQ(sceKernelAddHRTimerEvent(eq, 2, &short_time, nullptr), ORBIS_OK);
        round = r;
        std::this_thread::sleep_for(50ms);
        // Stored before the first trigger, so a waiter that wakes at once cannot read the time of
        // the round before and report it as 50 ms or more too late.
        triggered_at = now_ns();
        // One trigger wakes one waiter; the level event stays for the others to find.
        for (int w = 0; w < Waiters; ++w) {
            ASSERT_EQ(sceKernelTriggerUserEvent(eq, 1, nullptr), ORBIS_OK);
        }
        // `seen` is never reset, so the target grows with the round: round 3 is complete at 12.
        // Reaching it also means that all four have finished with the user event.
        EXPECT_TRUE(::Test::WaitUntil([&] { return seen.load() == r * Waiters || failed; }))
            << "round " << r;
        // The level event would otherwise still be triggered in the next round, and waiters would
        // find it before losing any race. Deleting and adding it again gives an event that has not
        // fired.
        ASSERT_EQ(sceKernelDeleteUserEvent(eq, 1), ORBIS_OK);
    }
    const auto wall_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    // This must come before the joins. If a round was cut short, waiters may still be waiting for
    // a round that will not be published, and only this flag lets them out of their loops.
    failed = failed.load() || seen.load() != Rounds * Waiters;
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_FALSE(failed.load()) << "a waiter timed out without seeing the user event";
    // Promptly: the failing waits came only at their 3 s time-out.
    EXPECT_LT(slowest_ns.load(), 1'000'000'000);
    // Each waiter watches the clock for about 1.2 ms a round and sleeps otherwise; spinning
    // waiters would each burn a whole core.
    EXPECT_LT(cpu_ns.load(), wall_ns) << "waiters used " << cpu_ns.load() / 1'000'000
                                      << " ms of CPU in " << wall_ns / 1'000'000 << " ms";
}

TEST_F(Equeue, VideoOutTriggersPackTheirCountTimeStampAndArgument) {
    const OrbisKernelEqueue eq = Create();
    const auto queue = GetEqueue(static_cast<int>(eq));
    ASSERT_NE(queue, nullptr);
    int port = 0;
    for (const std::uint64_t ident :
         {VideoOutFlipIdent, VideoOutVblankIdent, std::uint64_t{0xFE}}) {
        EqueueEvent event;
        event.event = {ident, FilterOf(EventFilter::VideoOut), EventAdd, 0, 0, 0};
        // The event is given an owner through a plain pointer, so a local variable will do; it has
        // to outlive the queue's use of the event.
        event.owner_data = &port;
        ASSERT_TRUE(queue->AddEvent(event));
    }
    // Gives the number of triggers without a delivery in between, the argument sent with them, and
    // the count the packed data should then show.
    struct Case {
        std::uint64_t ident;
        int triggers;
        std::uint64_t argument;
        std::int64_t count;
    };
    // The count has only four bits and stops at its top: 3 triggers give 3, but 20 give 15 and not
    // the 4 that wrapping round would leave.
    const Case cases[] = {{VideoOutFlipIdent, 3, 0x1234, 3}, {VideoOutVblankIdent, 20, 77, 15}};
    for (const Case& c : cases) {
        for (int i = 0; i < c.triggers; ++i) {
            // The value handed to a trigger holds the event's ident in its low bits and the
            // argument from bit 16 up. The ident has to match the event that is triggered, or the
            // data is not packed, as the later checks show.
            EXPECT_TRUE(queue->TriggerEvent(c.ident, FilterOf(EventFilter::VideoOut),
                                            (c.argument << 16) + c.ident));
        }
        OrbisKernelEvent out[4];
        ASSERT_EQ(queue->GetTriggeredEvents(out, 4), 1);
        EXPECT_EQ(out[0].ident, c.ident);
        // In the delivered data the count sits in bits 12 to 15 and the argument starts at bit 16.
        // The low 12 bits are left out of the checks, since the time stamp there differs from run
        // to run.
        EXPECT_EQ((out[0].data >> 12) & 0xF, c.count);
        EXPECT_EQ(static_cast<std::uint64_t>(out[0].data) >> 16, c.argument);
        EXPECT_EQ(out[0].flags, EventClear);
        // Delivery cleared it.
        EXPECT_EQ(queue->GetTriggeredEvents(out, 4), 0);
    }
    // Unpacked: data 0, a value for another ident, and ident 0xFE leave the data alone.
    OrbisKernelEvent out[4];
    EXPECT_TRUE(queue->TriggerEvent(VideoOutFlipIdent, FilterOf(EventFilter::VideoOut), 0));
    EXPECT_TRUE(queue->TriggerEvent(0xFE, FilterOf(EventFilter::VideoOut), (5ull << 16) + 0xFE));
    // Both events are delivered even though their data was not packed: a trigger always marks the
    // event as fired, and the value only decides what data reports. They come in the order they
    // were added, flip first.
    ASSERT_EQ(queue->GetTriggeredEvents(out, 4), 2);
    EXPECT_EQ(out[0].data, 0);
    EXPECT_EQ(out[1].data, 0);
    // No event with ident 99 was added, so the trigger reports false and creates nothing.
    EXPECT_FALSE(queue->TriggerEvent(99, FilterOf(EventFilter::VideoOut), 0));

    // A trigger from another thread wakes a waiter.
    auto waited = std::async(std::launch::async, [&] { return Wait(eq, 5'000'000); });
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(queue->TriggerEvent(VideoOutFlipIdent, FilterOf(EventFilter::VideoOut),
                                    (9ull << 16) + VideoOutFlipIdent));
    const auto events = waited.get();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(static_cast<std::uint64_t>(events[0].data) >> 16, 9u);
    EXPECT_TRUE(queue->RemoveEvent(VideoOutFlipIdent, FilterOf(EventFilter::VideoOut)));
    EXPECT_FALSE(queue->RemoveEvent(VideoOutFlipIdent, FilterOf(EventFilter::VideoOut)));
}

TEST_F(Equeue, ReadEventsOnASocketCountItsWaitingBytes) {
    Libraries::Net::InstallKernelIntegration();
    const OrbisKernelEqueue eq = Create();
    int pair[2] = {-1, -1};
    ASSERT_EQ(Libraries::Net::KernelSocketPair(1, 1, 0, pair), 0);
    // The event watches one end of the pair while the test writes to and closes the other, so what
    // it reports is what arrived from the peer.
    ASSERT_EQ(sceKernelAddReadEvent(eq, pair[1], 0, nullptr), ORBIS_OK);
    EXPECT_TRUE(Wait(eq, 1000).empty());
    ASSERT_EQ(posix_write(pair[0], "abc", 3), 3);
    auto events = Wait(eq, 1'000'000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, 3);
    EXPECT_EQ(events[0].flags & EventEof, 0);
    // The writer gone: readable with nothing to read is the end of the stream.
    char buffer[4];
    // The three bytes are drained before the writer closes. The next wait can then only be
    // answered by the end of the stream, not by data that was left over.
    ASSERT_EQ(posix_read(pair[1], buffer, sizeof(buffer)), 3);
    ASSERT_EQ(posix_close(pair[0]), 0);
    events = Wait(eq, 1'000'000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].flags & EventEof, 0);
    // The event is removed while its descriptor is still open. An event whose descriptor has been
    // closed is not dropped by itself but delivered as an error.
    EXPECT_EQ(sceKernelDeleteReadEvent(eq, pair[1]), ORBIS_OK);
    ASSERT_EQ(posix_close(pair[1]), 0);
}

TEST_F(Equeue, ReadWriteAndFileEventsLookAtTheirDescriptor) {
    const OrbisKernelEqueue eq = Create();
    const int fd = posix_open("/data/file.txt", ORBIS_O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // For a regular file the data is the number of bytes between the current position and the end:
    // 1000 just after opening and 0 after the seek. The event is ready in both cases, and only the
    // end-of-file flag tells them apart.
    ASSERT_EQ(sceKernelAddReadEvent(eq, fd, 0, reinterpret_cast<void*>(1)), ORBIS_OK);
    auto events = Wait(eq, 1000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, 1000);
    EXPECT_EQ(events[0].flags & EventEof, 0);
    ASSERT_EQ(posix_lseek(fd, 0, 2), 1000);
    events = Wait(eq, 1000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, 0);
    EXPECT_NE(events[0].flags & EventEof, 0);
    EXPECT_EQ(sceKernelDeleteReadEvent(eq, fd), ORBIS_OK);

    ASSERT_EQ(sceKernelAddWriteEvent(eq, fd, 0, nullptr), ORBIS_OK);
    // The flags asked for come back unchanged in the record, and at once, without any change to
    // the file. Bit 0x80 lies outside the accepted set, so the later add is refused with EINVAL.
    ASSERT_EQ(sceKernelAddFileEvent(eq, fd, 0x6F, nullptr), ORBIS_OK);
    events = Wait(eq, 1000);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].filter, FilterOf(EventFilter::Write));
    EXPECT_EQ(events[1].filter, FilterOf(EventFilter::Vnode));
    EXPECT_EQ(events[1].fflags, 0x6Fu);
    // With the write event gone the file event is the only one left, so the wait after the close
    // has exactly one record to give.
    EXPECT_EQ(sceKernelDeleteWriteEvent(eq, fd), ORBIS_OK);
    EXPECT_EQ(sceKernelAddFileEvent(eq, fd, 0x80, nullptr), ORBIS_KERNEL_ERROR_EINVAL);

    // A descriptor that went away is delivered with the error flag and EBADF as data.
    ASSERT_EQ(posix_close(fd), 0);
    events = Wait(eq, 1000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].flags & EventError, 0);
    EXPECT_EQ(events[0].data, static_cast<std::int64_t>(ORBIS_KERNEL_ERROR_EBADF));
    // The getter builds its answer from fflags and not from data, so this record reads as ORBIS_OK
    // although its data holds EBADF. Callers have to look at EventError and data to notice a lost
    // descriptor.
    EXPECT_EQ(sceKernelGetEventError(&events[0]), ORBIS_OK);
    // Deleting still works after the close, which is the way to get rid of an event that would
    // otherwise report its error on every wait.
    EXPECT_EQ(sceKernelDeleteFileEvent(eq, fd), ORBIS_OK);

    // Each lambda has a type of its own, and a braced list needs one common type, so every entry
    // is wrapped in std::function explicitly.
    for (const auto& add :
         {std::function<std::int32_t()>{[&] { return sceKernelAddReadEvent(eq, -1, 0, nullptr); }},
          std::function<std::int32_t()>{[&] { return sceKernelAddWriteEvent(eq, -1, 0, nullptr); }},
          std::function<std::int32_t()>{[&] { return sceKernelAddFileEvent(eq, -1, 0, nullptr); }},
          std::function<std::int32_t()>{[&] { return sceKernelDeleteReadEvent(eq, -1); }}}) {
        EXPECT_EQ(add(), ORBIS_KERNEL_ERROR_EBADF);
    }
}

TEST_F(Equeue, KeventAppliesChangesInOrderAndStopsAtTheFirstFailure) {
    const int kq = posix_kqueue();
    made.push_back(static_cast<OrbisKernelEqueue>(kq));
    const std::uint16_t add = EventAdd;
    // Walked from the top: ident 1 is added, the Aio and -20 entries are skipped without failing
    // the call, and ident 1 is triggered. Deleting ident 4, which was never added, gives ENOENT
    // and ends the walk, so ident 5 is not reached.
    OrbisKernelEvent changes[] = {
        {1, FilterOf(EventFilter::User), add, 0, 0, 0x10},
        {2, FilterOf(EventFilter::Aio), add, 0, 0, 0},
        {3, -20, add, 0, 0, 0},
        {1, FilterOf(EventFilter::User), 0, UserEventTrigger, 0, 0x11},
        {4, FilterOf(EventFilter::User), EventDelete, 0, 0, 0},
        {5, FilterOf(EventFilter::User), add, 0, 0, 0},
    };
    *__Error() = 0;
    EXPECT_EQ(posix_kevent(kq, changes, 6, nullptr, 0, nullptr), -1);
    EXPECT_EQ(Errno(), POSIX_ENOENT);
    EXPECT_TRUE(LoggedContains("Unsupported event filter Aio"));
    const auto queue = GetEqueue(kq);
    EXPECT_TRUE(queue->EventExists(1, FilterOf(EventFilter::User)));
    EXPECT_FALSE(queue->EventExists(3, -20));
    EXPECT_FALSE(queue->EventExists(5, FilterOf(EventFilter::User)));

    OrbisKernelEvent results[4];
    const OrbisKernelTimespec second{1, 0};
    ASSERT_EQ(posix_kevent(kq, nullptr, 0, results, 4, &second), 1);
    EXPECT_EQ(results[0].ident, 1u);
    // The trigger entry carried 0x11 and replaced the 0x10 given by the add, just as a trigger
    // through sceKernelTriggerUserEvent does.
    EXPECT_EQ(results[0].udata, 0x11u);

    const OrbisKernelEvent trigger_missing{7, FilterOf(EventFilter::User), 0, UserEventTrigger, 0,
                                           0};
    EXPECT_EQ(posix_kevent(kq, &trigger_missing, 1, nullptr, 0, nullptr), -1);
    EXPECT_EQ(Errno(), POSIX_ENOENT);
    // Flags other than the trigger bit are logged and otherwise ignored: the call succeeds,
    // whereas a trigger for a missing ident fails.
    const OrbisKernelEvent odd_fflags{1, FilterOf(EventFilter::User), 0, 0x4, 0, 0};
    EXPECT_EQ(posix_kevent(kq, &odd_fflags, 1, nullptr, 0, nullptr), 0);
    EXPECT_TRUE(LoggedContains("Unhandled fflags 0x4 for event filter User"));

    // A periodic timer through kevent: data holds milliseconds. The level user event goes
    // first, or it would come out of every wait.
    const OrbisKernelEvent timer_changes[] = {
        {1, FilterOf(EventFilter::User), EventDelete, 0, 0, 0},
        {8, FilterOf(EventFilter::Timer), add, 0, 2, 0},
    };
    // One call applies the changes and then waits. The result list has room for four, but the wait
    // ends with the first expiry after about 2 ms, well within the one second allowed.
    ASSERT_EQ(posix_kevent(kq, timer_changes, 2, results, 4, &second), 1);
    EXPECT_EQ(results[0].ident, 8u);
    const OrbisKernelEvent remove_timer{8, FilterOf(EventFilter::Timer), EventDelete, 0, 0, 0};
    EXPECT_EQ(posix_kevent(kq, &remove_timer, 1, nullptr, 0, nullptr), 0);
}

TEST_F(Equeue, BadInputGetsItsStatusCode) {
    const OrbisKernelEqueue eq = Create();
    OrbisKernelEvent event{};
    int count = 5;
    const std::uint32_t zero = 0;
    // A missing list is a bad address and gives EFAULT, while a capacity below 1 is a bad argument
    // and gives EINVAL. In the second case the count is still set to 0, so callers do not read a
    // stale number.
    EXPECT_EQ(sceKernelWaitEqueue(eq, nullptr, 1, &count, &zero), ORBIS_KERNEL_ERROR_EFAULT);
    for (const int capacity : {0, -1}) {
        count = 5;
        EXPECT_EQ(sceKernelWaitEqueue(eq, &event, capacity, &count, &zero),
                  ORBIS_KERNEL_ERROR_EINVAL);
        EXPECT_EQ(count, 0);
    }
    // The longest time-out still returns what has fired at once.
    ASSERT_EQ(sceKernelAddUserEvent(eq, 1), ORBIS_OK);
    ASSERT_EQ(sceKernelTriggerUserEvent(eq, 1, nullptr), ORBIS_OK);
    std::int32_t status = 0;
    // 0xFFFFFFFF microseconds are about 4295 seconds, or 71 minutes. If the queue looked at its
    // events only after sleeping, this line would hang the test.
    EXPECT_EQ(Wait(eq, 0xFFFFFFFFu, &status).size(), 1u);
    EXPECT_EQ(status, ORBIS_OK);

    const int fd = static_cast<int>(eq);
    const OrbisKernelEvent change{1, FilterOf(EventFilter::User), 0, 0, 0, 0};
    const OrbisKernelTimespec bad_times[] = {{0, 1'000'000'000}, {-1, 0}, {0, -5}};
    for (const auto& time : bad_times) {
        EXPECT_EQ(posix_kevent(fd, nullptr, 0, &event, 1, &time), -1);
        EXPECT_EQ(Errno(), POSIX_EINVAL);
    }
    // A negative count gives EINVAL even with a valid list beside it, and a null list with a
    // positive count gives EFAULT. A null list with a count of 0 is fine and just means there is
    // nothing to do.
    EXPECT_EQ(posix_kevent(fd, &change, -1, nullptr, 0, nullptr), -1);
    EXPECT_EQ(Errno(), POSIX_EINVAL);
    EXPECT_EQ(posix_kevent(fd, nullptr, 0, &event, -1, nullptr), -1);
    EXPECT_EQ(Errno(), POSIX_EINVAL);
    EXPECT_EQ(posix_kevent(fd, nullptr, 1, nullptr, 0, nullptr), -1);
    EXPECT_EQ(Errno(), POSIX_EFAULT);
    EXPECT_EQ(posix_kevent(fd, nullptr, 0, nullptr, 1, nullptr), -1);
    EXPECT_EQ(Errno(), POSIX_EFAULT);
    // For this filter data is the address of the time, so 0 is a null pointer. It is refused as a
    // missing argument with EINVAL, unlike an address that is set but cannot be read.
    const OrbisKernelEvent hr_without_time{1, FilterOf(EventFilter::HrTimer), EventAdd, 0, 0, 0};
    EXPECT_EQ(posix_kevent(fd, &hr_without_time, 1, nullptr, 0, nullptr), -1);
    EXPECT_EQ(Errno(), POSIX_EINVAL);

    // The getters answer an empty record for a null one.
    EXPECT_EQ(sceKernelGetEventId(nullptr), 0u);
    EXPECT_EQ(sceKernelGetEventFilter(nullptr), 0);
    EXPECT_EQ(sceKernelGetEventData(nullptr), 0);
    EXPECT_EQ(sceKernelGetEventFflags(nullptr), 0u);
    EXPECT_EQ(sceKernelGetEventUserData(nullptr), 0u);
    EXPECT_EQ(sceKernelGetEventError(nullptr), ORBIS_KERNEL_ERROR_EFAULT);
    // The error code is the base 0x80020000 plus the number in fflags, so 5 becomes 0x80020005.
    event.fflags = 5;
    EXPECT_EQ(sceKernelGetEventError(&event), static_cast<std::int32_t>(0x80020005u));
}

// Lists, times and records at addresses nobody may use are refused before anything is applied;
// a high-resolution timer's time is read through the same check.
TEST_F(Equeue, GuestAddressesTheCallCannotUseAnswerEfault) {
    // Mapping a page and giving it back at once yields an address that is aligned and not null,
    // yet has no memory behind it. Null checks alone do not catch it, which is the point of this
    // test.
    void* const hole = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(hole, MAP_FAILED);
    ASSERT_EQ(munmap(hole, 4096), 0);
    const auto wild = reinterpret_cast<std::int64_t>(hole);
    auto* const wild_events = static_cast<OrbisKernelEvent*>(hole);
    const int kq = posix_kqueue();
    made.push_back(static_cast<OrbisKernelEqueue>(kq));
    const auto queue = GetEqueue(kq);

    const OrbisKernelEvent hr_timer{1, FilterOf(EventFilter::HrTimer), EventAdd, 0, wild, 0};
    const OrbisKernelEvent user_add{2, FilterOf(EventFilter::User), EventAdd, 0, 0, 0};
    // The good entry stands before the bad one on purpose: after the failed call the first must be
    // present and the second absent.
    const OrbisKernelEvent changes[] = {user_add, hr_timer};
    // Counts far past the caller's arrays reach memory that is not there.
    OrbisKernelEvent results[2];
    // One call of posix_kevent each, with `what` naming the argument that cannot be used so that a
    // failure says which one it was.
    struct Case {
        const char* what;
        const OrbisKernelEvent* changes;
        int nchanges;
        OrbisKernelEvent* events;
        int nevents;
        const OrbisKernelTimespec* timeout;
    };
    // A count of 1 << 30 asks for over a thousand million records from an array of two. The start
    // of the list is readable, so the check has to cover the full length and not just the first
    // record.
    const Case cases[] = {
        {"time of a high-resolution timer", changes, 2, nullptr, 0, nullptr},
        {"change list", wild_events, 1, nullptr, 0, nullptr},
        {"result list", nullptr, 0, wild_events, 1, nullptr},
        {"result count past its list", nullptr, 0, results, 1 << 30, nullptr},
        {"change count past its list", changes, 1 << 30, nullptr, 0, nullptr},
        {"time-out", nullptr, 0, results, 1, static_cast<const OrbisKernelTimespec*>(hole)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *__Error() = 0;
        EXPECT_EQ(posix_kevent(kq, c.changes, c.nchanges, c.events, c.nevents, c.timeout), -1);
        EXPECT_EQ(Errno(), POSIX_EFAULT);
    }
    // The changes before the refused timer stay applied; the timer was not added.
    EXPECT_TRUE(queue->EventExists(2, FilterOf(EventFilter::User)));
    EXPECT_FALSE(queue->EventExists(1, FilterOf(EventFilter::HrTimer)));

    const OrbisKernelEqueue eq = Create();
    int count = 7;
    const std::uint32_t zero = 0;
    // These go through the four pointers of the wait one at a time: list, list with its length,
    // count and time-out. The other arguments stay valid, so each EFAULT can have only one cause.
    EXPECT_EQ(sceKernelWaitEqueue(eq, wild_events, 1, &count, &zero), ORBIS_KERNEL_ERROR_EFAULT);
    EXPECT_EQ(sceKernelWaitEqueue(eq, results, 1 << 30, &count, &zero), ORBIS_KERNEL_ERROR_EFAULT);
    EXPECT_EQ(sceKernelWaitEqueue(eq, results, 1, static_cast<int*>(hole), &zero),
              ORBIS_KERNEL_ERROR_EFAULT);
    EXPECT_EQ(sceKernelWaitEqueue(eq, results, 1, &count, static_cast<std::uint32_t*>(hole)),
              ORBIS_KERNEL_ERROR_EFAULT);
    // The time is read through the checked path here too, so an unusable address gives EFAULT
    // where a null one gives EINVAL.
    EXPECT_EQ(
        sceKernelAddHRTimerEvent(eq, 1, static_cast<const OrbisKernelTimespec*>(hole), nullptr),
        ORBIS_KERNEL_ERROR_EFAULT);
    OrbisKernelEqueue out = 0;
    EXPECT_EQ(sceKernelCreateEqueue(static_cast<OrbisKernelEqueue*>(hole), "q"),
              ORBIS_KERNEL_ERROR_EFAULT);
    EXPECT_EQ(sceKernelCreateEqueue(&out, static_cast<const char*>(hole)),
              ORBIS_KERNEL_ERROR_EFAULT);
    // The create call that failed on its name left the result untouched, so a caller cannot
    // mistake it for a queue.
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(sceKernelGetEventId(wild_events), 0u);
    EXPECT_EQ(sceKernelGetEventError(wild_events), ORBIS_KERNEL_ERROR_EFAULT);
}

TEST_F(Equeue, EveryCallOnADeletedQueueAnswersEbadf) {
    OrbisKernelEqueue eq = 0;
    ASSERT_EQ(sceKernelCreateEqueue(&eq, "gone"), ORBIS_OK);
    ASSERT_EQ(sceKernelDeleteEqueue(eq), ORBIS_OK);
    OrbisKernelEvent event{};
    int count = 3;
    const std::uint32_t zero = 0;
    const OrbisKernelTimespec time{0, 0};
    // Holding the calls in one array lets the loop report the index of the one that went wrong.
    // They run in order, and the first is a second deletion, which must fail like the rest.
    const std::function<std::int32_t()> calls[] = {
        [&] { return sceKernelDeleteEqueue(eq); },
        [&] { return sceKernelWaitEqueue(eq, &event, 1, &count, &zero); },
        [&] { return sceKernelAddUserEvent(eq, 1); },
        [&] { return sceKernelAddUserEventEdge(eq, 1); },
        [&] { return sceKernelTriggerUserEvent(eq, 1, nullptr); },
        [&] { return sceKernelDeleteUserEvent(eq, 1); },
        [&] { return sceKernelAddTimerEvent(eq, 1, 1000, nullptr); },
        [&] { return sceKernelDeleteTimerEvent(eq, 1); },
        [&] { return sceKernelAddHRTimerEvent(eq, 1, &time, nullptr); },
        [&] { return sceKernelDeleteHRTimerEvent(eq, 1); },
        [&] { return sceKernelAddReadEvent(eq, 0, 0, nullptr); },
        [&] { return sceKernelDeleteReadEvent(eq, 0); },
        [&] { return sceKernelAddWriteEvent(eq, 0, 0, nullptr); },
        [&] { return sceKernelDeleteWriteEvent(eq, 0); },
        [&] { return sceKernelAddFileEvent(eq, 0, 0, nullptr); },
        [&] { return sceKernelDeleteFileEvent(eq, 0); },
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        EXPECT_EQ(calls[i](), ORBIS_KERNEL_ERROR_EBADF) << "call " << i;
    }
    // The wait gave up before touching the count, so it keeps its 3. This differs from a bad
    // capacity on a live queue, where the count is set to 0.
    EXPECT_EQ(count, 3);
    // With no changes and no room for results there is nothing to do, but the queue is still
    // looked up, so the call fails.
    EXPECT_EQ(posix_kevent(static_cast<int>(eq), nullptr, 0, nullptr, 0, nullptr), -1);
    EXPECT_EQ(Errno(), POSIX_EBADF);
}

TEST_F(Equeue, ClosingTheDescriptorDeletesTheQueueSoALaterFileNeverAnswersForIt) {
    OrbisKernelEqueue eq = 0;
    ASSERT_EQ(sceKernelCreateEqueue(&eq, "closed"), ORBIS_OK);
    const int fd = static_cast<int>(eq);
    ASSERT_EQ(sceKernelAddUserEvent(eq, 1), ORBIS_OK);
    EXPECT_EQ(posix_close(fd), 0);
    EXPECT_EQ(GetEqueue(fd), nullptr);
    // The lowest free descriptor goes to the next file: the old queue's number.
    const int file = posix_open("/data/file.txt", ORBIS_O_RDONLY, 0);
    // Everything below depends on the file having the queue's old number, hence an ASSERT. The
    // queue calls must then see that the descriptor is no longer a queue and answer EBADF instead
    // of acting on the file.
    ASSERT_EQ(file, fd);
    EXPECT_EQ(sceKernelTriggerUserEvent(eq, 1, nullptr), ORBIS_KERNEL_ERROR_EBADF);
    EXPECT_EQ(sceKernelDeleteEqueue(eq), ORBIS_KERNEL_ERROR_EBADF);
    // The file was left alone.
    char byte = 0;
    EXPECT_EQ(posix_read(file, &byte, 1), 1);
    EXPECT_EQ(posix_close(file), 0);
    // `file` and `fd` are the same number, already closed one line up, so closing it again has to
    // fail.
    EXPECT_EQ(posix_close(fd), -1);
}

TEST_F(Equeue, DeletingAQueueWakesItsWaitersWithEbadf) {
    // The loop covers both ways of waiting: asleep until woken, and watching the clock for a short
    // timer. Deletion has to end either one.
    for (const bool short_timer : {false, true}) {
        SCOPED_TRACE(short_timer);
        OrbisKernelEqueue eq = 0;
        ASSERT_EQ(sceKernelCreateEqueue(&eq, "doomed"), ORBIS_OK);
        // One hour in microseconds, which still fits in 32 bits. The timer cannot fire during the
        // test, but it is pending when the queue goes.
        ASSERT_EQ(sceKernelAddTimerEvent(eq, 1, 3'600'000'000u, nullptr), ORBIS_OK);
        if (short_timer) {
            // A wait on a pending short timer watches the clock instead of sleeping; this one
            // is put in the short table with a long time so that it stays pending.
            const HrTime long_time{60, 0};
            EqueueEvent event;
            event.event = {2,
                           FilterOf(EventFilter::HrTimer),
                           EventAdd | EventOneShot,
                           0,
                           reinterpret_cast<std::int64_t>(&long_time),
                           0};
            // AddSmallTimer puts the event in the short table whatever its time. Adding it the
            // usual way would hand a 60 s timer to the service thread, and the waiters would sleep
            // instead.
            ASSERT_TRUE(GetEqueue(static_cast<int>(eq))->AddSmallTimer(event));
        }
        auto sce_waiter = std::async(std::launch::async, [eq] {
            OrbisKernelEvent event{};
            int count = 7;
            // Without a time-out only an event or the deletion can end this wait. The count starts
            // at 7, so the expected 0 shows that the woken call wrote it.
            const std::int32_t status = sceKernelWaitEqueue(eq, &event, 1, &count, nullptr);
            return std::pair{status, count};
        });
        auto kevent_waiter = std::async(std::launch::async, [eq] {
            OrbisKernelEvent event{};
            const int result = posix_kevent(static_cast<int>(eq), nullptr, 0, &event, 1, nullptr);
            // The error number belongs to the thread that made the call, so it is read inside the
            // task and returned with the result.
            return std::pair{result, *__Error()};
        });
        // Gives both threads time to enter their waits. Calls that came only after the deletion
        // would get EBADF from the lookup and would not show that waiters are woken.
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(sceKernelDeleteEqueue(eq), ORBIS_OK);
        // Checking for readiness first turns a waiter that was not woken into a reported failure,
        // where get() alone would block without a word.
        ASSERT_EQ(sce_waiter.wait_for(5s), std::future_status::ready);
        ASSERT_EQ(kevent_waiter.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(sce_waiter.get(), std::pair(ORBIS_KERNEL_ERROR_EBADF, 0));
        EXPECT_EQ(kevent_waiter.get(), std::pair(-1, POSIX_EBADF));
    }
}

TEST_F(Equeue, KeventTimeOutsAreNotCutTo32Bits) {
    const int kq = posix_kqueue();
    made.push_back(static_cast<OrbisKernelEqueue>(kq));
    const OrbisKernelEvent add{1, FilterOf(EventFilter::User), EventAdd, 0, 0, 0};
    ASSERT_EQ(posix_kevent(kq, &add, 1, nullptr, 0, nullptr), 0);
    // 4295 seconds are 4,295,000,000 microseconds: in 32 bits they wrap to about 33 ms.
    auto waiter = std::async(std::launch::async, [kq] {
        OrbisKernelEvent event{};
        const OrbisKernelTimespec long_time{4295, 0};
        return posix_kevent(kq, nullptr, 0, &event, 1, &long_time);
    });
    // 300 ms is about nine times the wrapped 33 ms, so a time-out cut to 32 bits would have ended
    // the wait by now.
    EXPECT_EQ(waiter.wait_for(300ms), std::future_status::timeout);
    const OrbisKernelEvent trigger{1, FilterOf(EventFilter::User), 0, UserEventTrigger, 0, 0};
    ASSERT_EQ(posix_kevent(kq, &trigger, 1, nullptr, 0, nullptr), 0);
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 1);
}

TEST_F(Equeue, QueuesMadeAndDeletedOnManyThreadsKeepTheirOwnDescriptors) {
    std::atomic<int> mismatches{0};
    std::atomic<bool> stop{false};
    // Runs beside the makers and asks for each low descriptor in turn. Finding no queue is normal,
    // as they come and go; finding one whose own number differs from the one asked for is the
    // error.
    std::thread looker([&] {
        while (!stop.load()) {
            for (int fd = 3; fd < 40; ++fd) {
                if (const auto queue = GetEqueue(fd); queue != nullptr && queue->Id() != fd) {
                    mismatches++;
                }
            }
        }
    });
    std::vector<std::thread> makers;
    for (int t = 0; t < 4; ++t) {
        // Each thread uses its own name for all of its 300 queues. If two threads were ever given
        // the same descriptor, one would read the other's name. Failures are counted and checked
        // once at the end.
        makers.emplace_back([&, t] {
            const std::string name = "maker" + std::to_string(t);
            for (int i = 0; i < 300; ++i) {
                OrbisKernelEqueue eq = 0;
                if (sceKernelCreateEqueue(&eq, name.c_str()) != ORBIS_OK) {
                    mismatches++;
                    continue;
                }
                const auto queue = GetEqueue(static_cast<int>(eq));
                if (queue == nullptr || queue->Name() != name ||
                    sceKernelAddUserEvent(eq, i) != ORBIS_OK ||
                    sceKernelDeleteEqueue(eq) != ORBIS_OK) {
                    mismatches++;
                }
            }
        });
    }
    for (auto& maker : makers) {
        maker.join();
    }
    // The looker is stopped only after the makers have been joined, so it watches until the last
    // queue is gone.
    stop = true;
    looker.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// The queue keeps its events indexed; what it does must stay what a plain list walked from the
// front does: the same records, in the same order, with the same answers to every call.
TEST(EqueueIndex, AnswersAsAPlainListWalkedInOrderUnderRandomChanges) {
    // One entry of the reference list: the record as the queue should deliver it, and whether it
    // has fired and not been cleared.
    struct Plain {
        OrbisKernelEvent event;
        bool triggered;
    };
    std::vector<Plain> plain;
    const auto find = [&plain](std::uint64_t ident, std::int16_t filter) {
        return std::find_if(plain.begin(), plain.end(), [&](const Plain& p) {
            return p.event.ident == ident && p.event.filter == filter;
        });
    };
    // The queue is built directly, with -1 for its descriptor, so no handle table or service
    // thread takes part and only its event bookkeeping is tested.
    const auto queue = std::make_shared<EqueueInternal>(-1, "model");
    // The seed is fixed, so each run takes the same steps and a step number in a failure message
    // can be reached again.
    std::mt19937 random{12345};
    const auto pick = [&random](int below) {
        return static_cast<int>(random() % static_cast<unsigned>(below));
    };
    const std::int16_t filters[] = {FilterOf(EventFilter::User),
                                    FilterOf(EventFilter::GraphicsCore)};
    int mismatches = 0;
    int delivered = 0;
    for (int step = 0; step < 20000 && mismatches < 10; ++step) {
        // 64 idents and two filters make 128 possible keys, few enough for adds, removals and
        // triggers to hit the same event often. The factor spreads the idents: 3 becomes 0x30003.
        const std::uint64_t ident = static_cast<std::uint64_t>(pick(64)) * 0x10001;
        const std::int16_t filter = filters[pick(2)];
        // Of ten draws two add, one removes, four trigger and three deliver.
        switch (pick(10)) {
        case 0:
        case 1: {
            std::uint16_t flags = EventAdd;
            flags |= pick(2) != 0 ? EventClear : 0;
            flags |= pick(4) == 0 ? EventOneShot : 0;
            EqueueEvent event;
            event.event = {ident,     filter,
                           flags,     static_cast<std::uint32_t>(pick(3)),
                           pick(100), static_cast<std::uint64_t>(step)};
            EXPECT_TRUE(queue->AddEvent(event));
            OrbisKernelEvent record = event.event;
            // The list keeps the flags as the queue should store them: without EventAdd, and with
            // EventClear forced on for every filter but User.
            record.flags &= static_cast<std::uint16_t>(~EventAdd);
            if (filter != FilterOf(EventFilter::User)) {
                record.flags |= EventClear;
            }
            record.data = 0;
            // Adding an existing key replaces its fields but keeps its place and its triggered
            // state. Only a new key goes to the end, and that order is the order of delivery.
            if (const auto it = find(ident, filter); it != plain.end()) {
                it->event.udata = record.udata;
                it->event.flags = record.flags;
                it->event.fflags = record.fflags;
                it->event.data = record.data;
            } else {
                plain.push_back({record, false});
            }
            break;
        }
        case 2: {
            const auto it = find(ident, filter);
            const bool expected = it != plain.end();
            if (expected) {
                plain.erase(it);
            }
            // The comparison adds 1 on a wrong answer and 0 otherwise; the removal itself is done
            // either way, so queue and list stay in step.
            mismatches += queue->RemoveEvent(ident, filter) != expected;
            break;
        }
        case 3:
        case 4:
        case 5:
        case 6: {
            const std::uint64_t value = random();
            const auto it = find(ident, filter);
            if (it != plain.end()) {
                it->triggered = true;
                // A trigger's value lands in the user data for user events and in data for the
                // other filter.
                if (filter == FilterOf(EventFilter::User)) {
                    it->event.udata = value;
                } else {
                    it->event.data = static_cast<std::int64_t>(value);
                }
            }
            mismatches += queue->TriggerEvent(ident, filter, value) != (it != plain.end());
            break;
        }
        default: {
            const int capacity = 1 + pick(4);
            std::vector<OrbisKernelEvent> expected;
            for (std::size_t i = 0;
                 i < plain.size() && static_cast<int>(expected.size()) < capacity;) {
                Plain& p = plain[i];
                if (!p.triggered) {
                    ++i;
                    continue;
                }
                // The record is copied before the reset below, so the receiver gets the values as
                // they were triggered.
                expected.push_back(p.event);
                if ((p.event.flags & EventClear) != 0) {
                    p.triggered = false;
                    p.event.fflags = 0;
                    p.event.data = 0;
                    // The mask 0x3FFF keeps the low 14 bits of the flags and drops the top two
                    // when the event is reset.
                    p.event.flags &= 0x3FFF;
                }
                if ((p.event.flags & EventOneShot) != 0) {
                    // Erasing moves the next entry into position i, so the index must not advance;
                    // stepping on would skip that entry. With entries A, B, C and i at A, B is at
                    // i after A goes.
                    plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(i));
                    continue;
                }
                ++i;
            }
            std::vector<OrbisKernelEvent> got(static_cast<std::size_t>(capacity));
            got.resize(static_cast<std::size_t>(queue->GetTriggeredEvents(got.data(), capacity)));
            const auto same = [](const OrbisKernelEvent& a, const OrbisKernelEvent& b) {
                return a.ident == b.ident && a.filter == b.filter && a.flags == b.flags &&
                       a.fflags == b.fflags && a.data == b.data && a.udata == b.udata;
            };
            // This form of std::equal takes both ends and also returns false when the lengths
            // differ, so a missing or extra record counts as a mismatch.
            if (!std::equal(got.begin(), got.end(), expected.begin(), expected.end(), same)) {
                ADD_FAILURE() << "step " << step << ": " << got.size() << " records delivered, "
                              << expected.size() << " expected";
                ++mismatches;
            }
            delivered += static_cast<int>(got.size());
            break;
        }
        }
        // About once in 16 steps each event in the list is looked up in the queue, which finds an
        // index entry that was lost without waiting for that event to be triggered.
        if (pick(16) == 0) {
            for (const Plain& p : plain) {
                mismatches += !queue->EventExists(p.event.ident, p.event.filter);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    // The walk met every kind of record.
    EXPECT_GT(delivered, 1000);
}

TEST(EqueueFilterNames, EachListedFilterHasItsEnumeratorsNameAndNoOtherValueAName) {
    std::set<std::string_view> names;
// Each row of the filter list expands to one check of the name for its value and one insertion
// into the set. #name turns the enumerator into a string, so the expected text cannot drift from
// the list.
#define FILTER_ROW(name, value)                                                                    \
    EXPECT_EQ(EventFilterName(value), #name);                                                      \
    names.insert(#name);
    ORVANE_EVENT_FILTERS(FILTER_ROW)
#undef FILTER_ROW
    EXPECT_EQ(names.size(), 15u);
    // These values are written out, because the rows above would still agree with each other if a
    // number in the list were changed.
    EXPECT_EQ(EventFilterName(-1), "Read");
    EXPECT_EQ(EventFilterName(-13), "VideoOut");
    EXPECT_EQ(EventFilterName(-15), "HrTimer");
    // A value just past HrTimer's -15, a gap inside the range and a positive number all give an
    // empty name.
    for (const std::int16_t unnamed : {-8, -16, 1}) {
        EXPECT_EQ(EventFilterName(unnamed), "") << unnamed;
    }
}

} // namespace
