// The matchmaking dispatcher on its own guest thread: events in scheduling order and never on
// the scheduling thread, events scheduled from a callback in a later batch, contexts and
// payloads kept alive by their events, the stopped event completing a deferred destroy, held
// back events, start and stop of the thread, request ids and the hex previews of the logs.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/libraries/kernel/guest_thread_fixture.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_matching2/np_matching2_internal.h"
#include "vosnet/vosnet.pb.h"

namespace NpMatching2DispatcherFile {

namespace {

using namespace std::chrono_literals;
using namespace Libraries::Np::NpMatching2;
using Libraries::Np::NpHandler;

ContextTable& Table() {
    return NpHandler::Instance().GetMatching2ContextTable();
}

// What the callbacks saw, in delivery order.
struct Seen {
    std::string tag;
    std::string thread;
    std::thread::id id;
};
// The library takes plain function pointers, so the callbacks cannot capture anything and report
// through these globals. The mutex guards `g_seen`, which the dispatcher thread writes while the
// test reads.
std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<Seen> g_seen;

void Record(std::string tag) {
    // Linux limits a thread name to 16 bytes with its terminator, so this buffer has room to
    // spare.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    {
        std::lock_guard lock{g_mutex};
        g_seen.push_back({std::move(tag), name, std::this_thread::get_id()});
    }
    g_changed.notify_all();
}

// Counts everything recorded since SetUp, not just what is new: after three events, waiting for
// one more means asking for 4. After five seconds it returns a copy of whatever has arrived,
// possibly fewer, so the caller compares the contents or the size.
std::vector<Seen> WaitFor(std::size_t count) {
    std::unique_lock lock{g_mutex};
    g_changed.wait_for(lock, 5s, [&] { return g_seen.size() >= count; });
    return g_seen;
}

std::vector<std::string> Tags(const std::vector<Seen>& seen) {
    std::vector<std::string> tags;
    for (const Seen& s : seen) {
        tags.push_back(s.tag);
    }
    return tags;
}

void OnRequest(std::uint16_t, std::uint32_t req_id, std::uint16_t, std::int32_t, const void*,
               void*) {
    Record("req" + std::to_string(req_id));
}

// Builds a request event that is due at once. With a null context it names id 3, which has no
// entry in the table as long as the test has created only the fixture's context.
Matching2Event Request(const ContextPtr& ctx, std::uint32_t req_id,
                       RequestCallback callback = OnRequest) {
    Matching2Event event;
    event.type = Matching2EventType::REQUEST;
    event.ctxId = ctx ? ctx->id : 3;
    event.context = ctx;
    event.dueTime = SteadyNowNs();
    event.reqId = req_id;
    event.requestEvent = 0x0103;
    event.requestCallback = callback;
    return event;
}

class Matching2DispatcherTest : public KernelTest::GuestThreadTest {
protected:
    void SetUp() override {
        GuestThreadTest::SetUp();
        Table().Clear();
        {
            // The list is shared by all tests of this file, so it is emptied here; leftovers would
            // count towards the next WaitFor.
            std::lock_guard lock{g_mutex};
            g_seen.clear();
        }
        std::uint16_t id = 0;
        ASSERT_EQ(CreateContext(Table(), nullptr, 0, &id, false), 0);
        ctx = Table().Find(id);
    }
    void TearDown() override {
        // The thread is stopped before the context and the table go, so that no callback is still
        // using them.
        Stop();
        ctx.reset();
        Table().Clear();
        // Request ids come from a counter in the handler, which would otherwise run on into the
        // next test.
        ResetNextRequestId();
        GuestThreadTest::TearDown();
    }
    // Starting and stopping go through a guest thread, while ScheduleEvent is called straight from
    // the test's own thread.
    void Start() {
        OnGuestThread([] { InitEventDispatcher(); });
    }
    void Stop() {
        OnGuestThread([] { ShutdownEventDispatcher(); });
    }
    std::size_t Queued() {
        auto& d = NpHandler::Instance().GetMatching2Dispatcher();
        std::lock_guard lock{d.queueMutex};
        return d.queue.size();
    }

    ContextPtr ctx;
};

TEST_F(Matching2DispatcherTest, EventsArriveInOrderOnTheDispatcherThread) {
    ScheduleEvent(Request(ctx, 1));
    ScheduleEvent(Request(ctx, 2));
    ctx->signalingCallback = [](std::uint16_t, std::uint64_t room, std::uint16_t member,
                                std::uint16_t event, std::int32_t error, void*) {
        Record(fmt::format("sig{}/{}/{:#x}/{:#x}", room, member, event,
                           static_cast<std::uint32_t>(error)));
    };
    // No due time is set on this one, and it still goes out third, behind the two requests queued
    // before it.
    Matching2Event signaling;
    signaling.type = Matching2EventType::SIGNALING;
    signaling.ctxId = ctx->id;
    signaling.context = ctx;
    signaling.roomId = 9;
    signaling.memberId = 4;
    signaling.signalingEvent = 0x5102;
    // The code does not fit a positive 32-bit int, so it is stored as a negative number; the
    // callback casts it back to print 0x80550e18.
    signaling.errorCode = static_cast<std::int32_t>(0x80550E18);
    ScheduleEvent(std::move(signaling));
    // Queued before the thread exists: they wait for it.
    EXPECT_EQ(Queued(), 3u);
    Start();
    const auto seen = WaitFor(3);
    EXPECT_EQ(Tags(seen), (std::vector<std::string>{"req1", "req2", "sig9/4/0x5102/0x80550e18"}));
    for (const Seen& s : seen) {
        EXPECT_EQ(s.thread, "Matching2:Dispa"); // cut to the host's limit
        EXPECT_NE(s.id, std::this_thread::get_id());
    }
    ScheduleEvent(Request(ctx, 3));
    EXPECT_EQ(Tags(WaitFor(4)).back(), "req3");
    EXPECT_TRUE(LoggedContains("callback REQUEST ctx=1 reqId=3 event=0x103 err=0x0 data=0x0"));
}

TEST_F(Matching2DispatcherTest, AnEventScheduledFromACallbackComesInALaterBatch) {
    // The lambda has to convert to a function pointer and so cannot capture `ctx`; a static gives
    // it access.
    static ContextPtr s_ctx;
    s_ctx = ctx;
    ScheduleEvent(Request(
        ctx, 1, [](std::uint16_t, std::uint32_t, std::uint16_t, std::int32_t, const void*, void*) {
            Record("req1");
            ScheduleEvent(Request(s_ctx, 3));
        }));
    // Already queued when the callback for 1 runs, so 3 has to line up behind it.
    ScheduleEvent(Request(ctx, 2));
    Start();
    EXPECT_EQ(Tags(WaitFor(3)), (std::vector<std::string>{"req1", "req2", "req3"}));
    // A static would otherwise hold the context past the end of the test.
    s_ctx.reset();
}

TEST_F(Matching2DispatcherTest, ADestroyedContextsEventIsStillDeliveredWithItsCallbacks) {
    ctx->roomEventCallback = [](std::uint16_t id, std::uint64_t room, std::uint16_t event,
                                const void*, void* arg) {
        Record(fmt::format("room{}/{}/{:#x}/{}", id, room, event, *static_cast<int*>(arg)));
    };
    static int arg = 42;
    ctx->roomEventCallbackArg = &arg;
    Matching2Event event;
    event.type = Matching2EventType::ROOM_EVENT;
    event.ctxId = ctx->id;
    event.context = ctx;
    event.roomId = 5;
    event.roomEvent = 0x1102;
    event.dueTime = SteadyNowNs();
    ScheduleEvent(std::move(event));
    // Watches the context without owning it. Once the table and the fixture have dropped theirs,
    // the queued event is what keeps it alive.
    const std::weak_ptr<ContextObject> weak = ctx;
    // The context was never started or stopped, so it leaves the table at once instead of waiting
    // for a stopped event.
    ASSERT_TRUE(Table().Destroy(ctx->id));
    ctx.reset();
    ScheduleEvent(Request(nullptr, 7)); // no context: dropped at once
    EXPECT_EQ(Queued(), 1u);
    EXPECT_TRUE(LoggedContains("type=1 dropped: ctx=3 not found"));
    Start();
    EXPECT_EQ(Tags(WaitFor(1)), (std::vector<std::string>{"room1/5/0x1102/42"}));
    // The batch lets go of the context once it is done.
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    // The callback records its tag before the event is released, so the test has to poll for the
    // release instead of checking straight after WaitFor.
    while (!weak.expired() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(weak.expired());
}

TEST_F(Matching2DispatcherTest, TheStoppedEventCompletesADeferredDestroyWithoutACallback) {
    // Start, stop and destroy in this order leave the context marked for both stop and destroy,
    // the state that the stopped event has to resolve.
    ASSERT_EQ(Table().Start(ctx->id), 0);
    ASSERT_EQ(Table().Stop(ctx->id), 0);
    ASSERT_TRUE(Table().Destroy(ctx->id));
    Matching2Event stopped;
    stopped.type = Matching2EventType::CONTEXT;
    stopped.ctxId = ctx->id;
    stopped.context = ctx;
    stopped.contextEvent = EventContextStopped;
    stopped.contextEventCause = 11;
    stopped.dueTime = SteadyNowNs();
    ScheduleEvent(std::move(stopped));
    // The stopped event has no callback to record anything, so this request serves as the marker:
    // once it arrives, the event before it has been handled. It is delivered through the context
    // it carries, although the table has dropped that by then.
    ScheduleEvent(Request(ctx, 1)); // delivered after the stop is complete
    Start();
    WaitFor(1);
    // A missing callback skips only the call; the stop is still completed and the destroy carried
    // out.
    EXPECT_TRUE(LoggedContains("callback CONTEXT ctx=1 event=0x6f03 SKIPPED: no callback"));
    EXPECT_EQ(Table().Find(1), nullptr);
    EXPECT_TRUE(LoggedContains("context destroyed after stop callback: id=1"));
}

TEST_F(Matching2DispatcherTest, AHeldBackEventWaitsForItsTime) {
    auto later = Request(ctx, 1);
    // Due 40 ms from now, given in nanoseconds. The second request is scheduled later but due at
    // once, so it overtakes this one.
    later.dueTime = SteadyNowNs() + 40'000'000;
    ScheduleEvent(std::move(later));
    Start();
    ScheduleEvent(Request(ctx, 2));
    EXPECT_EQ(Tags(WaitFor(2)), (std::vector<std::string>{"req2", "req1"}));
}

TEST_F(Matching2DispatcherTest, StartingTwiceAndStoppingIdleChangeNothingAndStopDropsTheQueue) {
    Stop(); // never started: the queue is left alone
    auto payload = std::make_shared<CallbackPayload>();
    const std::weak_ptr<CallbackPayload> weak = payload;
    auto held = Request(ctx, 1);
    // One hour ahead in nanoseconds, so the event cannot come due while the test runs.
    held.dueTime = SteadyNowNs() + 3'600'000'000'000;
    // Moved so that the event becomes the only owner; the weak pointer then shows when the queue
    // lets go of it.
    held.payload = std::move(payload);
    ScheduleEvent(std::move(held));
    Stop();
    // Stopping without a running thread returns early and keeps the queue, so events scheduled
    // before the first start are not lost.
    EXPECT_EQ(Queued(), 1u);
    Start();
    Start();
    // The second start finds the thread running and creates no other.
    EXPECT_EQ(LoggedCount("event dispatcher thread created"), 1u);
    Stop();
    // With a thread running, a stop does empty the queue, and the payload goes with the dropped
    // event.
    EXPECT_EQ(Queued(), 0u);
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(g_seen.empty());
    // A second start after a stop runs a new thread.
    Start();
    ScheduleEvent(Request(ctx, 2));
    EXPECT_EQ(Tags(WaitFor(1)), (std::vector<std::string>{"req2"}));
}

// Events that cannot be delivered (the thread is not running yet here; a callback that never
// returns holds it the same way) are kept up to a bound: past it the oldest go, with one log line.
TEST_F(Matching2DispatcherTest, AFullQueueDropsTheOldestWithOneLogLine) {
    constexpr std::uint32_t Extra = 5;
    // Schedules five more than the bound. Ids 1 to 5 are pushed out, so the first one delivered is
    // 6 and the last is the bound plus 5.
    for (std::uint32_t id = 1; id <= MaxQueuedEvents + Extra; ++id) {
        ScheduleEvent(Request(ctx, id));
    }
    EXPECT_EQ(Queued(), MaxQueuedEvents);
    // Five events were dropped, yet the message appears once; a line for each drop would flood the
    // log.
    EXPECT_EQ(LoggedCount("event queue full"), 1u);
    Start();
    const auto seen = WaitFor(MaxQueuedEvents);
    ASSERT_EQ(seen.size(), MaxQueuedEvents);
    EXPECT_EQ(seen.front().tag, "req" + std::to_string(Extra + 1));
    EXPECT_EQ(seen.back().tag, "req" + std::to_string(MaxQueuedEvents + Extra));
}

// A callback that shuts the dispatcher down cannot join its own thread: the rest of its batch
// is dropped, the thread ends after the callback, and a start elsewhere runs a new one. A
// callback that shuts down and starts again goes on delivering on the same thread.
TEST_F(Matching2DispatcherTest, AShutdownFromACallbackEndsTheThreadAfterIt) {
    ScheduleEvent(Request(
        ctx, 1, [](std::uint16_t, std::uint32_t, std::uint16_t, std::int32_t, const void*, void*) {
            EXPECT_TRUE(IsDispatcherThread());
            // Returns to the callback instead of waiting for the thread, since the tag recorded
            // after it does arrive.
            ShutdownEventDispatcher();
            Record("req1");
        }));
    ScheduleEvent(Request(ctx, 2));
    Start();
    EXPECT_EQ(Tags(WaitFor(1)), (std::vector<std::string>{"req1"}));
    EXPECT_FALSE(IsDispatcherThread());
    // Gives request 2 time to turn up wrongly. The WaitFor above returns as soon as the first tag
    // is there and could not notice it.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Tags(WaitFor(1)), (std::vector<std::string>{"req1"})) << "req2 was dropped";
    EXPECT_EQ(Queued(), 0u);
    Start();
    ScheduleEvent(Request(ctx, 3));
    const auto seen = WaitFor(2);
    EXPECT_EQ(Tags(seen), (std::vector<std::string>{"req1", "req3"}));
    // One thread from the first start and one from the start after the shutdown.
    EXPECT_EQ(LoggedCount("event dispatcher thread created"), 2u);

    // Static so that the lambda can reach it without a capture. It is written before Record takes
    // the mutex and read after WaitFor has held it, so the value is visible here.
    static std::thread::id s_thread;
    ScheduleEvent(Request(
        ctx, 4, [](std::uint16_t, std::uint32_t, std::uint16_t, std::int32_t, const void*, void*) {
            ShutdownEventDispatcher();
            // Starting again inside the same callback takes back the shutdown: the thread carries
            // on, and the count of created threads checked below stays at 2.
            InitEventDispatcher();
            s_thread = std::this_thread::get_id();
            Record("req4");
        }));
    EXPECT_EQ(Tags(WaitFor(3)).back(), "req4");
    ScheduleEvent(Request(ctx, 5));
    const auto after = WaitFor(4);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after.back().tag, "req5");
    // Request 5 ran on the very thread that had shut down and restarted inside request 4.
    EXPECT_EQ(after.back().id, s_thread);
    EXPECT_EQ(LoggedCount("event dispatcher thread created"), 2u);
    EXPECT_TRUE(LoggedContains("event dispatcher thread kept"));
}

// Two game threads each set a request option and take it: neither takes the other's.
TEST_F(Matching2DispatcherTest, RequestOptionsOfTwoThreadsStayApart) {
    int a = 0;
    int b = 0;
    // Both records use the same function, so only the argument tells whose option was taken.
    const RequestOptCallbackRecord first{OnRequest, &a};
    const RequestOptCallbackRecord second{OnRequest, &b};
    std::mutex step;
    std::condition_variable cv;
    // Forces the order: thread one sets its option (stage 1), thread two sets and takes its own
    // (stage 2), then thread one takes. With one slot per context, the second option would
    // overwrite the first, and thread one would be left with the default.
    int stage = 0;
    void* taken_first = nullptr;
    void* taken_second = nullptr;
    std::thread one([&] {
        SetRequestOptCallback(ctx, &first);
        {
            std::unique_lock lock{step};
            stage = 1;
            cv.notify_all();
            // The predicate covers both a spurious wake-up and a stage that was reached before the
            // wait began.
            cv.wait(lock, [&] { return stage == 2; });
        }
        taken_first = TakeRequestCallback(ctx).second;
    });
    std::thread two([&] {
        {
            std::unique_lock lock{step};
            cv.wait(lock, [&] { return stage == 1; });
        }
        SetRequestOptCallback(ctx, &second);
        taken_second = TakeRequestCallback(ctx).second;
        // Locked only for the stage change; the option calls above run outside the test's own
        // mutex.
        std::lock_guard lock{step};
        stage = 2;
        cv.notify_all();
    });
    // The joins come before the checks because the threads write both results and use locals of
    // this test by reference.
    one.join();
    two.join();
    EXPECT_EQ(taken_first, &a);
    EXPECT_EQ(taken_second, &b);
}

// The payload's structures, read inside the callback while only the event holds them.
std::weak_ptr<CallbackPayload> g_payload;
TEST_F(Matching2DispatcherTest, APayloadStaysReadableThroughItsCallback) {
    vosnet::CreateJoinRoomResponse resp;
    resp.mutable_room_data()->set_room_id(31);
    for (std::uint32_t id : {1u, 2u}) {
        auto* member = resp.add_members();
        member->set_npid(id == 1 ? "alice" : "bob");
        member->set_member_id(id);
        auto* attr = member->add_internal_bin_attrs();
        attr->set_id(0x52);
        // Forty repeated letters, 'b' for member 1 and 'c' for member 2, so a mixed-up or released
        // buffer would show in the text.
        attr->set_data(std::string(40, static_cast<char>('a' + id)));
    }
    resp.set_my_member_id(1);
    resp.set_owner_member_id(2);
    auto payload = std::make_shared<CallbackPayload>();
    // The returned structure lives as long as the payload does, so the event has to carry both:
    // the raw pointer for the callback and the shared pointer to keep it valid.
    const auto* data = BuildCreateJoinRoomPayload(*ctx, *payload, resp);
    // A weak pointer, so that watching does not keep the payload alive. After the move below, the
    // event holds the only strong reference.
    g_payload = payload;
    auto event = Request(
        ctx, 1,
        [](std::uint16_t, std::uint32_t, std::uint16_t, std::int32_t, const void* data, void*) {
            const auto* r = static_cast<const OrbisNpMatching2CreateJoinRoomResponse*>(data);
            std::string text = g_payload.expired() ? "gone" : "alive";
            // Members form a linked list that ends in null.
            for (const auto* m = r->members; m != nullptr; m = m->next) {
                const auto& attr = m->roomMemberBinAttrInternal[0].data;
                // The attribute is raw bytes with a size, so the string is built from both instead
                // of relying on a terminator.
                text +=
                    fmt::format(" {}:{}", m->npId.handle.data,
                                std::string(reinterpret_cast<const char*>(attr.ptr), attr.size));
            }
            text += fmt::format(" room={}", r->roomDataInternal->roomId);
            Record(text);
        });
    event.requestEvent = 0x0101;
    event.requestData = data;
    event.payload = std::move(payload);
    ScheduleEvent(std::move(event));
    Start();
    const auto seen = WaitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].tag,
              "alive alice:" + std::string(40, 'b') + " bob:" + std::string(40, 'c') + " room=31");
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    // As with the context above, the release follows the callback, so the test polls for up to
    // five seconds.
    while (!g_payload.expired() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(g_payload.expired());
    EXPECT_TRUE(LoggedContains("Callback payload member[1]:"));
    EXPECT_TRUE(LoggedContains("npid='bob'"));
}

TEST_F(Matching2DispatcherTest, RequestIdsWrapToOneAndRestartAtOne) {
    EXPECT_EQ(NextRequestId(), 1u);
    EXPECT_EQ(NextRequestId(), 2u);
    {
        auto& d = NpHandler::Instance().GetMatching2Dispatcher();
        // The counter has its own mutex, separate from the queue's, and the block releases it
        // before NextRequestId is called again.
        std::lock_guard lock{d.requestIdMutex};
        // Puts the counter at its top value: that id is still handed out, and the next one is 1,
        // so 0 is skipped.
        d.nextRequestId = 0xFFFFFFFFu;
    }
    EXPECT_EQ(NextRequestId(), 0xFFFFFFFFu);
    EXPECT_EQ(NextRequestId(), 1u);
    ResetNextRequestId();
    EXPECT_EQ(NextRequestId(), 1u);
    // SetInitialized returns the previous state: false on the first call, then true when it is
    // switched off again.
    EXPECT_FALSE(SetInitialized(true));
    EXPECT_TRUE(IsInitialized());
    EXPECT_TRUE(SetInitialized(false));
}

TEST(Matching2HexPreview, Cases) {
    const std::uint8_t bytes[] = {0x0A, 0xFF, 0x10};
    struct Case {
        const std::uint8_t* data;
        std::uint64_t length;
        std::uint64_t max;
        const char* text;
    };
    // With a limit of 2, three bytes give two values and " ..."; a limit equal to or above the
    // length adds no dots. A limit of 0 leaves just the dots with their leading space, while null
    // data or a zero length gives an empty string.
    for (const Case& c : {Case{bytes, 3, 2, "0a ff ..."}, Case{bytes, 3, 128, "0a ff 10"},
                          Case{bytes, 3, 3, "0a ff 10"}, Case{bytes, 3, 0, " ..."},
                          Case{nullptr, 3, 2, ""}, Case{bytes, 0, 2, ""}}) {
        EXPECT_EQ(FormatHexPreview(c.data, c.length, c.max), c.text);
    }
}

} // namespace

} // namespace NpMatching2DispatcherFile
