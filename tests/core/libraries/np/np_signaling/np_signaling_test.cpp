// The console signaling library called from the host: initialise and terminate with the heap
// and the dispatch thread, context ids, the activation rate limit on a test clock, the NpId
// check, event delivery, and the queries over connection records put in place by hand.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "core/emulator_settings.h"
#include "core/libraries/kernel/memory.h"
#include "core/libraries/net/net_util.h"
#include "core/libraries/np/np_memory_window.h"
#include "core/libraries/np/np_signaling/np_signaling.h"
#include "core/libraries/np/signaling_handler/signaling_handler.h"
#include "support/logged_test.h"
#include "support/probe_stand_in.h"

namespace NpSignalingFile {

namespace {

using namespace Libraries::Np;
using namespace Libraries::Np::NpSignaling;
using namespace std::chrono_literals;

// At most 16 characters are copied into a zeroed id. A 16-character handle fills the field with no
// terminator inside it, and the separate term byte stays zero.
OrbisNpId MakeNpId(const char* handle) {
    OrbisNpId id{};
    std::memcpy(id.handle.data, handle, std::min<std::size_t>(std::strlen(handle), 16));
    return id;
}

// One callback as it arrived. The thread id lets a test tell the dispatch thread from its own and
// one dispatch thread from another.
struct Delivered {
    std::uint32_t ctx;
    std::uint32_t conn;
    std::uint32_t event;
    std::int32_t error;
    std::thread::id thread;
};

// Collects events from the dispatch thread for the test thread. Its address is the callback
// argument, so it has to live as long as a context that can still deliver to it.
struct Recorder {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Delivered> events;
    // Runs inside the callback, before the event is recorded.
    std::function<void(const Delivered&)> inside;

    static void Callback(std::uint32_t ctx, std::uint32_t conn, std::uint32_t event,
                         std::int32_t error, void* arg) {
        auto* self = static_cast<Recorder*>(arg);
        const Delivered delivered{ctx, conn, event, error, std::this_thread::get_id()};
        // Called without the mutex held, so the hook may block or call the library while the test
        // thread still reads the recorder. Since the event is stored afterwards, a WaitFor that
        // sees it also knows the hook has finished.
        if (self->inside) {
            self->inside(delivered);
        }
        std::lock_guard lock{self->mutex};
        self->events.push_back(delivered);
        self->cv.notify_all();
    }
    // Waits (bounded) until `count` events arrived; the events so far.
    std::vector<Delivered> WaitFor(std::size_t count) {
        std::unique_lock lock{mutex};
        // The predicate covers events that arrived before the wait began. On a timeout the shorter
        // list is returned, so callers check its size before indexing.
        cv.wait_for(lock, 5s, [&] { return events.size() >= count; });
        return events;
    }
};

// Each test starts uninitialised, with empty transport hooks, the default clock and no transports.
// A test that needs the library initialises it itself, and TearDown terminates it if it is still
// up.
class SignalingLibrary : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
        // This version is above 0x1700000, where the activation rate limit begins, so tests run
        // with the limit on unless they choose another version.
        SetSdk(0x09008101);
        SetTransportHooks(nullptr);
        SetSignalingClockForTests(nullptr);
        // Transports outlive terminate: each test starts without the last one's.
        auto lock = LockSignalingState();
        Libraries::Np::Signaling().signalingTransports.clear();
    }
    void TearDown() override {
        // Some tests terminate on their own, and a second terminate would return
        // ErrNotInitialized.
        if (Libraries::Np::Signaling().signalingInitialized) {
            EXPECT_EQ(sceNpSignalingTerminate(), 0);
        }
        SetSignalingClockForTests(nullptr);
        LoggedTest::TearDown();
    }
    static void SetSdk(std::uint32_t version) {
        auto& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.compiled_sdk_version = version;
    }
    std::int32_t NewContext(const char* owner, Recorder* recorder = nullptr) {
        const OrbisNpId id = MakeNpId(owner);
        // Stays -1 if creation fails, so a failed call cannot be mistaken for one of the ids,
        // which start at 1.
        std::int32_t ctx = -1;
        EXPECT_EQ(sceNpSignalingCreateContext(&id, recorder ? Recorder::Callback : nullptr,
                                              recorder, &ctx),
                  0);
        return ctx;
    }
    // A connection of `ctx` towards `peer` with its transport, as the runtime leaves them.
    static std::pair<std::uint32_t, std::uint32_t>
    PutConnection(std::uint32_t ctx, const char* peer, std::uint32_t status) {
        // Held until all records are in place, so no other holder of the lock sees a connection
        // without its transport or index entry. The context has to exist already, since at()
        // throws on an unknown id.
        auto lock = LockSignalingState();
        auto& state = Libraries::Np::Signaling();
        const OrbisNpId peer_id = MakeNpId(peer);
        const std::int32_t transport =
            SignalingHandler::FindOrCreateTransport(&state.signalingContexts.at(ctx).ownerOnlineId,
                                                    &peer_id.handle, &peer_id, 0x0100007f, 0x3412);
        // The status is kept in both the transport and the connection, and the two are set alike
        // here so that queries get one answer whichever record they read.
        state.signalingTransports.at(transport).status = status;
        const std::int32_t conn = NewConnectionId();
        SignalingConnection connection;
        connection.connId = conn;
        connection.ctxId = ctx;
        connection.transportId = transport;
        connection.status = status;
        connection.peerNpId = peer_id;
        connection.peerOnlineId = peer_id.handle;
        state.signalingConnections.emplace(conn, connection);
        // Lookups by peer go through this index and lookups by id through the map above, so both
        // entries have to name the same connection.
        state.connectionIndex[MakeConnectionKey(ctx, &peer_id)] = conn;
        return {static_cast<std::uint32_t>(conn), static_cast<std::uint32_t>(transport)};
    }
};

TEST_F(SignalingLibrary, EventNamesAndHexBytes) {
    // The codes form two runs, 0 to 3 and 10 to 12. Codes 4 and 13, one past the end of each,
    // check that the fallback name is used.
    const std::pair<std::uint32_t, const char*> names[] = {
        {0, "DEAD"},    {1, "ESTABLISHED"},     {2, "NETINFO_ERROR"},     {3, "NETINFO_RESULT"},
        {4, "UNKNOWN"}, {10, "PEER_ACTIVATED"}, {11, "PEER_DEACTIVATED"}, {12, "MUTUAL_ACTIVATED"},
        {13, "UNKNOWN"}};
    for (const auto& [code, name] : names) {
        EXPECT_STREQ(EventName(code), name) << code;
    }
    const std::uint8_t bytes[] = {0x00, 0xab, 0x7f};
    // Two lower-case digits per byte with no separator; the leading 00 shows that small values
    // keep their zero.
    EXPECT_EQ(HexBytes(bytes, 3), "00ab7f");
}

TEST_F(SignalingLibrary, NormalizeNpIdReasons) {
    struct Case {
        const char* handle;
        std::uint8_t term;
        const char* reason; // null: accepted
    };
    // "ab" is one character short, as "bob" is accepted elsewhere. A dash is refused in first
    // place but allowed later, as in "Ab_1-z9", and the 16-character handle shows the upper bound.
    const Case cases[] = {
        {"ab", 0, "length_below_minimum"}, {"-abc", 0, "first_character_invalid"},
        {"ab cd", 0, "character_invalid"}, {"abcd", 1, "term_nonzero"},
        {"Ab_1-z9", 0, nullptr},           {"abcdefghijklmnop", 0, nullptr},
    };
    for (const Case& c : cases) {
        OrbisNpId in = MakeNpId(c.handle);
        // The term byte follows the 16 characters and has to be zero, so "abcd" fails only because
        // of it.
        in.handle.term = static_cast<char>(c.term);
        // A mark outside the handle: the comparison of the whole struct below shows that accepted
        // ids are copied with their other fields intact.
        in.opt[0] = 0x5a;
        OrbisNpId out{};
        OrbisNpOnlineId online{};
        const std::int32_t rc = NormalizeNpId(&in, &out, &online);
        if (c.reason == nullptr) {
            EXPECT_EQ(rc, 0) << c.handle;
            EXPECT_EQ(std::memcmp(&out, &in, sizeof(in)), 0);
            EXPECT_EQ(std::memcmp(&online, &in, sizeof(online)), 0);
        } else {
            EXPECT_EQ(rc, ErrInvalidArgument) << c.handle;
            // The four reasons differ from one another, so a line logged for an earlier case
            // cannot satisfy a later one.
            EXPECT_TRUE(LoggedContains(std::string("rejected: reason=") + c.reason)) << c.handle;
        }
    }
    OrbisNpId out{};
    EXPECT_EQ(NormalizeNpId(nullptr, &out, nullptr), ErrInvalidArgument);
}

TEST_F(SignalingLibrary, HeapIsMappedInWholeGranules) {
    EXPECT_EQ(InitSignalingHeap(0), ErrHeap);
    // One byte is rounded up to a whole granule of 16384 bytes, while a size of zero is refused
    // rather than rounded.
    ASSERT_EQ(InitSignalingHeap(1), 0);
    EXPECT_TRUE(IsSignalingHeapMapped());
    EXPECT_EQ(SignalingHeapSize(), 16384u);
    // A second mapping is refused while the first exists, so a release has to come before the next
    // initialise.
    EXPECT_EQ(InitSignalingHeap(1), ErrHeap);
    // The library was never initialised here, so TearDown will not terminate it and the heap has
    // to be released by hand.
    ReleaseSignalingHeap();
    EXPECT_FALSE(IsSignalingHeapMapped());
}

TEST_F(SignalingLibrary, InitialiseTerminateAndMemoryInfo) {
    EXPECT_EQ(sceNpSignalingTerminate(), ErrNotInitialized);
    OrbisNpSignalingMemoryInfo memory{};
    EXPECT_EQ(sceNpSignalingGetMemoryInfo(&memory), ErrNotInitialized);
    // Zero priority and stack size select the defaults seen in the log, 700 and 16384. The heap
    // size 0x8000 is 32768, already two whole granules, so it is kept as given.
    ASSERT_EQ(sceNpSignalingInitialize(0x8000, 0, 0, 0), 0);
    EXPECT_TRUE(LoggedContains("memorySize=32768 threadPriority=700 cpuAffinityMask=0 "
                               "threadStackSize=16384"));
    EXPECT_EQ(SignalingHeapSize(), 0x8000u);
    EXPECT_EQ(sceNpSignalingInitialize(0, 0, 0, 0), ErrAlreadyInitialized);
    // The same call returned ErrNotInitialized above, so the null pointer is tested only once the
    // library is up and the argument is what decides.
    EXPECT_EQ(sceNpSignalingGetMemoryInfo(nullptr), ErrInvalidArgument);
    ASSERT_EQ(sceNpSignalingGetMemoryInfo(&memory), 0);
    EXPECT_EQ(memory.words[0], 0u);
    EXPECT_EQ(memory.words[1], 0u);
    EXPECT_EQ(memory.words[2], 0x20000u);
    EXPECT_EQ(sceNpSignalingTerminate(), 0);
    EXPECT_FALSE(IsSignalingHeapMapped());
    EXPECT_TRUE(LoggedContains("cleared all state"));
}

// A dispatch thread that cannot be made (a stack below the minimum) fails initialisation and
// leaves nothing mapped, instead of a library that never delivers an event.
TEST_F(SignalingLibrary, DispatchThreadFailureFailsInitialise) {
    // A stack size of 1 is taken as a request, unlike 0, which means the default.
    const std::int32_t rc = sceNpSignalingInitialize(0, 0, 0, 1);
    EXPECT_LT(rc, 0);
    EXPECT_FALSE(Libraries::Np::Signaling().signalingInitialized);
    EXPECT_FALSE(IsSignalingHeapMapped());
    // The retry succeeds only if the failure undid everything: a heap left mapped would make
    // InitSignalingHeap refuse, and a flag left set would give ErrAlreadyInitialized.
    EXPECT_EQ(sceNpSignalingInitialize(0, 0, 0, 0), 0);
}

TEST_F(SignalingLibrary, ContextIdsWrapAndStartOverAfterTerminate) {
    const OrbisNpId owner = MakeNpId("alice");
    std::int32_t ctx = 0;
    EXPECT_EQ(sceNpSignalingCreateContext(&owner, nullptr, nullptr, &ctx), ErrNotInitialized);
    ASSERT_EQ(sceNpSignalingInitialize(0, 0, 0, 0), 0);
    EXPECT_EQ(sceNpSignalingCreateContext(nullptr, nullptr, nullptr, &ctx), ErrInvalidArgument);
    EXPECT_EQ(sceNpSignalingCreateContext(&owner, nullptr, nullptr, nullptr), ErrInvalidArgument);
    // A single character fails the handle check, so a context cannot be made for an owner with a
    // malformed name.
    const OrbisNpId bad = MakeNpId("x");
    EXPECT_EQ(sceNpSignalingCreateContext(&bad, nullptr, nullptr, &ctx), ErrInvalidArgument);
    // Eight contexts fit, numbered from 1, and the same owner may hold them all.
    for (std::int32_t expected = 1; expected <= 8; ++expected) {
        EXPECT_EQ(NewContext("alice"), expected);
    }
    EXPECT_EQ(sceNpSignalingCreateContext(&owner, nullptr, nullptr, &ctx), ErrContextsFull);
    // With the table full, id 3 is the only free one, so the next context has to receive it.
    EXPECT_EQ(sceNpSignalingDeleteContext(3), 0);
    EXPECT_EQ(NewContext("alice"), 3);

    std::uint32_t req = 0;
    const OrbisNpId peer = MakeNpId("bob");
    ASSERT_EQ(sceNpSignalingGetPeerNetInfo(1, &peer, &req), 0);
    EXPECT_EQ(req, 0x21000001u);
    ASSERT_EQ(sceNpSignalingTerminate(), 0);
    // Terminate has to stop the runtime and also reset the context and request counters. The
    // second initialise therefore gives context 1 and request 0x21000001 again, not the next
    // values in line.
    EXPECT_FALSE(SignalingHandler::IsRunning());
    ASSERT_EQ(sceNpSignalingInitialize(0, 0, 0, 0), 0);
    EXPECT_EQ(NewContext("alice"), 1);
    ASSERT_EQ(sceNpSignalingGetPeerNetInfo(1, &peer, &req), 0);
    EXPECT_EQ(req, 0x21000001u);
}

// Deleting an id that names no context succeeds and leaves the runtime to the contexts there.
TEST_F(SignalingLibrary, DeletingAnUnknownContextKeepsTheRuntime) {
    ASSERT_EQ(sceNpSignalingInitialize(0, 0, 0, 0), 0);
    const std::int32_t ctx = NewContext("alice");
    // Repeated on purpose: if a deletion that found nothing still counted as one context fewer,
    // the runtime would stop while ctx is in use.
    EXPECT_EQ(sceNpSignalingDeleteContext(42), 0);
    EXPECT_EQ(sceNpSignalingDeleteContext(42), 0);
    EXPECT_TRUE(SignalingHandler::IsRunning());
    EXPECT_EQ(sceNpSignalingDeleteContext(ctx), 0);
    // The runtime goes down with the last real context, without waiting for terminate.
    EXPECT_FALSE(SignalingHandler::IsRunning());
}

TEST_F(SignalingLibrary, ActivationRateLimitFollowsSdkVersion) {
    std::int64_t now = 1'000'000'000'000;
    // The clock reads now by reference, so adding to the variable below moves the library's time
    // without any sleeping.
    SetSignalingClockForTests([&now] { return now; });
    const OrbisNpId peer = MakeNpId("bob");
    struct Case {
        std::uint32_t sdk;
        bool limited;
    };
    // The two versions sit on either side of the threshold: 0x16fffff is the last without a limit,
    // 0x1700000 the first with one.
    for (const Case c : {Case{0x16fffff, false}, Case{0x1700000, true}}) {
        SetSdk(c.sdk);
        ASSERT_EQ(sceNpSignalingInitialize(0, 0, 0, 0), 0);
        const std::int32_t ctx = NewContext("alice");
        std::int32_t conn = 0;
        // All hundred calls carry the same clock value and name the same peer, so calls that only
        // reuse a connection count towards the limit too.
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(sceNpSignalingActivateConnection(ctx, &peer, &conn), 0) << i;
        }
        EXPECT_EQ(sceNpSignalingActivateConnection(ctx, &peer, &conn),
                  c.limited ? ErrRateLimited : 0);
        // Measured from the burst, the limit still holds at 5,999,000,000 clock units and is gone
        // at 11,999,000,000, after the second step.
        now += 5'999'000'000;
        EXPECT_EQ(sceNpSignalingActivateConnection(ctx, &peer, &conn),
                  c.limited ? ErrRateLimited : 0);
        now += 6'000'000'000;
        EXPECT_EQ(sceNpSignalingActivateConnection(ctx, &peer, &conn), 0);
        // Terminating inside the loop gives the second version a fresh library, with no connection
        // or activation history from the first.
        ASSERT_EQ(sceNpSignalingTerminate(), 0);
    }
}

TEST_F(SignalingLibrary, ActivationRefusals) {
    const OrbisNpId peer = MakeNpId("bob");
    std::int32_t conn = 0;
    EXPECT_EQ(sceNpSignalingActivateConnection(1, &peer, &conn), ErrNotInitialized);
    // The missing output pointer is refused even though the library is not initialised yet, so
    // this lower-level call checks its arguments by itself.
    EXPECT_EQ(SignalingHandler::ActivateSig1(1, &peer, &peer.handle, nullptr), ErrInvalidArgument);
    ASSERT_EQ(sceNpSignalingInitialize(0, 0, 0, 0), 0);
    const std::int32_t ctx = NewContext("alice");
    EXPECT_EQ(sceNpSignalingActivateConnection(ctx, nullptr, &conn), ErrInvalidArgument);
    // No context has this id, since only one was created.
    EXPECT_EQ(sceNpSignalingActivateConnection(ctx + 1, &peer, &conn), ErrContextMissing);
    const OrbisNpId self = MakeNpId("alice");
    EXPECT_EQ(sceNpSignalingActivateConnection(ctx, &self, &conn), ErrOwnNpId);
    const OrbisNpId bad = MakeNpId("_bad");
    EXPECT_EQ(sceNpSignalingActivateConnection(ctx, &bad, &conn), ErrInvalidArgument);
    // The refused handle "_bad" triggers a diagnostic dump, where the peer is shown as <invalid>
    // together with the returned code, 0x80552715.
    EXPECT_TRUE(LoggedContains("Invalid activation context: t="));
    EXPECT_TRUE(LoggedContains("peer='<invalid>' rc=0x80552715"));

    // The same pair twice: one connection, one activation queued.
    std::int32_t first = 0;
    std::int32_t second = 0;
    ASSERT_EQ(sceNpSignalingActivateConnection(ctx, &peer, &first), 0);
    ASSERT_EQ(sceNpSignalingActivateConnection(ctx, &peer, &second), 0);
    EXPECT_EQ(first, second);
    // One line of each kind in the whole test: the first accepted call queues, the second reuses,
    // and the refused calls above log neither.
    EXPECT_EQ(LoggedCount("Signaling activation queued:"), 1u);
    EXPECT_EQ(LoggedCount("Signaling activation reused:"), 1u);
    std::int32_t status = -1;
    ASSERT_EQ(sceNpSignalingGetConnectionStatus(ctx, first, &status, nullptr, nullptr), 0);
    EXPECT_EQ(status, 1);

    // A peers' account outside any room: a connection that stays pending.
    const OrbisNpSignalingPeerA a_peer{0x1234, 1, 0};
    std::int32_t a_conn = 0;
    EXPECT_EQ(sceNpSignalingActivateConnectionA(ctx, nullptr, &a_conn), ErrInvalidArgument);
    // Differs from a_peer only in the second field, so the zero there is what causes the refusal.
    const OrbisNpSignalingPeerA no_platform{0x1234, 0, 0};
    EXPECT_EQ(sceNpSignalingActivateConnectionA(ctx, &no_platform, &a_conn), ErrInvalidArgument);
    ASSERT_EQ(sceNpSignalingActivateConnectionA(ctx, &a_peer, &a_conn), 0);
    ASSERT_EQ(sceNpSignalingGetConnectionStatus(ctx, a_conn, &status, nullptr, nullptr), 0);
    EXPECT_EQ(status, 1);

    EXPECT_EQ(sceNpSignalingDeactivateConnection(ctx, 0x7fff0), ErrConnectionMissing);
    // The connection exists but the context does not, which shows that the context is checked as
    // well as the connection id.
    EXPECT_EQ(sceNpSignalingTerminateConnection(ctx + 3, first), ErrContextMissing);
    EXPECT_EQ(sceNpSignalingTerminateConnection(ctx, first), 0);
    // A terminated connection is not an error to ask about: the call succeeds and reports status
    // 0, as it does for an id that was never given out.
    ASSERT_EQ(sceNpSignalingGetConnectionStatus(ctx, first, &status, nullptr, nullptr), 0);
    EXPECT_EQ(status, 0);
}

TEST_F(SignalingLibrary, EventsArriveInOrderOnTheDispatchThread) {
    ASSERT_EQ(sceNpSignalingInitialize(0, 0, 0, 0), 0);
    Recorder recorder;
    const std::int32_t ctx = NewContext("alice", &recorder);
    // A context without a callback. Its event is queued first and has to be passed over without
    // holding up the ones behind it.
    const std::int32_t silent = NewContext("alice");
    const auto [conn, transport] = PutConnection(ctx, "bob", 1);
    const auto [silent_conn, silent_transport] = PutConnection(silent, "carol", 1);
    QueueSignalingEvent(silent_conn, Event::Established, 0);
    QueueSignalingEvent(conn, Event::Established, 0);
    QueueSignalingEvent(conn, Event::Dead, ErrTimedOut);
    const auto events = recorder.WaitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, Event::Established);
    EXPECT_EQ(events[1].event, Event::Dead);
    EXPECT_EQ(events[1].error, ErrTimedOut);
    EXPECT_EQ(events[0].ctx, static_cast<std::uint32_t>(ctx));
    EXPECT_EQ(events[0].conn, conn);
    // Callbacks run on the library's own thread, not inside the call that queued the event.
    EXPECT_NE(events[0].thread, std::this_thread::get_id());
    EXPECT_TRUE(LoggedContains("event=1(ESTABLISHED) delay=0ms"));
    // Three events were queued but only two invocations are logged, since the silent context has
    // nothing to call.
    EXPECT_EQ(LoggedCount("INVOKE signaling_cb="), 2u);
}

TEST_F(SignalingLibrary, TerminateDropsQueuedEvents) {
    ASSERT_EQ(sceNpSignalingInitialize(0, 0, 0, 0), 0);
    Recorder recorder;
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool entered = false;
    bool open = false;
    // Holds the dispatch thread inside the first callback, so that the two later events are
    // certain to be still queued when terminate begins. The 5 s bound keeps a failed test from
    // hanging.
    recorder.inside = [&](const Delivered&) {
        std::unique_lock lock{gate_mutex};
        entered = true;
        gate.notify_all();
        gate.wait_for(lock, 5s, [&] { return open; });
    };
    const std::int32_t ctx = NewContext("alice", &recorder);
    const auto [conn, transport] = PutConnection(ctx, "bob", 1);
    QueueSignalingEvent(conn, Event::Established, 0);
    {
        std::unique_lock lock{gate_mutex};
        // Without this wait the later events could be queued before the dispatch thread has taken
        // the first, and the gate would not separate them.
        ASSERT_TRUE(gate.wait_for(lock, 5s, [&] { return entered; }));
    }
    QueueSignalingEvent(conn, Event::MutualActivated, 0);
    QueueSignalingEvent(conn, Event::Dead, 0);
    // Terminate waits for the dispatch thread, which is stuck at the gate, so it needs a thread of
    // its own while this one goes on to open the gate.
    std::thread terminating([] { EXPECT_EQ(sceNpSignalingTerminate(), 0); });
    for (int i = 0; i < 500; ++i) {
        std::lock_guard lock{Libraries::Np::Signaling().eventMutex};
        // The gate may open only after the stop is requested. Opened earlier, the dispatch thread
        // could rightly deliver the next event and the count below would not be 1.
        if (Libraries::Np::Signaling().dispatchStop != 0) {
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    {
        std::lock_guard lock{gate_mutex};
        open = true;
    }
    gate.notify_all();
    terminating.join();
    // Only the event already in progress is recorded; the two queued behind it are dropped.
    EXPECT_EQ(recorder.WaitFor(1).size(), 1u);
}

// Terminating from inside a callback neither waits for the dispatch thread from itself nor
// leaves it serving beside the next initialisation's thread.
TEST_F(SignalingLibrary, TerminateFromACallback) {
    ASSERT_EQ(sceNpSignalingInitialize(0, 0, 0, 0), 0);
    Recorder recorder;
    Recorder after;
    std::int32_t terminate_rc = -1;
    std::int32_t initialise_rc = -1;
    std::int32_t second_ctx = -1;
    // All of this runs on the first dispatch thread: it ends the library, starts it anew, and
    // queues twenty events for the second recorder before returning from its own callback.
    recorder.inside = [&](const Delivered&) {
        terminate_rc = sceNpSignalingTerminate();
        initialise_rc = sceNpSignalingInitialize(0, 0, 0, 0);
        second_ctx = NewContext("alice", &after);
        const auto [conn, transport] = PutConnection(second_ctx, "bob", 1);
        for (int i = 0; i < 20; ++i) {
            // The loop index travels in the error field, so the receiving side can check the
            // order.
            QueueSignalingEvent(conn, Event::Established, i);
        }
    };
    const std::int32_t ctx = NewContext("alice", &recorder);
    const auto [conn, transport] = PutConnection(ctx, "bob", 1);
    QueueSignalingEvent(conn, Event::Established, 0);
    // The event is stored after the hook returns, so from here on the results written in the hook
    // are complete and may be read.
    ASSERT_EQ(recorder.WaitFor(1).size(), 1u);
    EXPECT_EQ(terminate_rc, 0);
    EXPECT_EQ(initialise_rc, 0);
    // The new library numbers its contexts from 1 again, although the callback of the old one is
    // still running.
    EXPECT_EQ(second_ctx, 1);
    const auto events = after.WaitFor(20);
    ASSERT_EQ(events.size(), 20u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].error, static_cast<std::int32_t>(i));
        // Order alone would not show that the old thread had stopped serving. Every event has to
        // come from a single thread, and the last check requires it to differ from the one that
        // ran the first callback.
        EXPECT_EQ(events[i].thread, events[0].thread);
    }
    EXPECT_NE(events[0].thread, recorder.events[0].thread);
}

TEST_F(SignalingLibrary, ParseIpv4TextCases) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"1.2.3.4", 0x04030201},
        {"001.2.3.4", 0x04030201},
        {"255.0.0.255", 0xff0000ff},
        {"1.2.3", 0},
        {"256.1.1.1", 0},
        {"1..2.3", 0},
        {".1.2.3", 0},
        {"1.2.3.4.", 0},
        {"", 0},
        {"1.2.3.a", 0},
        {"1.2.3.4.5", 0},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ParseIpv4Text(text), expected) << text;
    }
}

TEST_F(SignalingLibrary, ConnectionQueries) {
    ASSERT_EQ(sceNpSignalingInitialize(0, 0, 0, 0), 0);
    const std::int32_t ctx = NewContext("alice");
    // Status 2 is an established connection and 1 a pending one. Having one of each shows which
    // queries answer before a connection is up.
    const auto [active, active_transport] = PutConnection(ctx, "bob", 2);
    const auto [pending, pending_transport] = PutConnection(ctx, "carol", 1);
    {
        auto lock = LockSignalingState();
        auto& samples =
            Libraries::Np::Signaling().signalingTransports.at(active_transport).rttSamples;
        // Two positive samples among zeros and negatives. Query code 1 below expects 200, which is
        // (100 + 300) / 2; counting the zero as a sample would give 133.
        const std::int32_t values[6] = {100, -1, 0, 300, -1, -1};
        std::memcpy(samples, values, sizeof(values));
    }
    std::int32_t status = -1;
    std::uint32_t addr = 0;
    std::uint16_t port = 0;
    EXPECT_EQ(sceNpSignalingGetConnectionStatus(ctx, active, nullptr, &addr, &port),
              ErrInvalidArgument);
    EXPECT_EQ(sceNpSignalingGetConnectionStatus(ctx + 1, active, &status, &addr, &port),
              ErrContextMissing);
    // An unknown connection is reported as status 0 with success, whereas an unknown context is an
    // error.
    ASSERT_EQ(sceNpSignalingGetConnectionStatus(ctx, 999, &status, &addr, &port), 0);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(sceNpSignalingGetConnectionStatus(ctx, pending, &status, &addr, &port), 0);
    EXPECT_EQ(status, 1);
    // The transport of the pending connection already holds an endpoint, but the query does not
    // give it out before the connection is established.
    EXPECT_EQ(addr, 0u);
    ASSERT_EQ(sceNpSignalingGetConnectionStatus(ctx, active, &status, &addr, &port), 0);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(addr, 0x0100007fu);
    EXPECT_EQ(port, 0x3412);

    // a_form chooses between the two forms of the query, and value is compared only when rc is 0.
    struct Case {
        std::uint32_t conn;
        std::int32_t code;
        bool a_form;
        std::int32_t rc;
        std::uint32_t value; // first word written
    };
    // Codes 0 and 8 lie just outside the range. Some codes depend on the form: 3 is refused in the
    // A form and 7 in the plain one. A pending connection has no round-trip time to give but
    // already knows its peer's name.
    const Case cases[] = {
        {active, 1, false, 0, 200},
        {active, 6, false, 0, 33},
        {active, 2, false, 0, 0},
        {active, 4, false, 0, 0x0100007f},
        {active, 5, true, 0, 0},
        {active, 0, false, ErrInvalidArgument, 0},
        {active, 8, false, ErrInvalidArgument, 0},
        {active, 7, false, ErrInvalidArgument, 0},
        {active, 3, true, ErrInvalidArgument, 0},
        {active, 7, true, ErrUnavailable, 0},
        {pending, 1, false, ErrUnavailable, 0},
        {pending, 3, false, 0, 0x6f726163}, // "caro" of "carol"
        {999, 1, false, ErrConnectionMissing, 0},
    };
    for (const Case& c : cases) {
        OrbisNpSignalingConnectionInfo info{};
        OrbisNpSignalingConnectionInfoA info_a{};
        const std::int32_t rc = c.a_form
                                    ? sceNpSignalingGetConnectionInfoA(ctx, c.conn, c.code, &info_a)
                                    : sceNpSignalingGetConnectionInfo(ctx, c.conn, c.code, &info);
        EXPECT_EQ(rc, c.rc) << c.conn << " code " << c.code;
        std::uint32_t word = 0;
        // Both forms write from the start of their byte array, so four bytes read back as a
        // little-endian word cover addresses, numbers and text alike.
        std::memcpy(&word, c.a_form ? info_a.bytes : info.bytes, 4);
        if (c.rc == 0) {
            EXPECT_EQ(word, c.value) << c.conn << " code " << c.code;
        }
    }

    std::int32_t found = 0;
    const OrbisNpId bob = MakeNpId("bob");
    ASSERT_EQ(sceNpSignalingGetConnectionFromNpId(ctx, &bob, &found), 0);
    EXPECT_EQ(found, static_cast<std::int32_t>(active));
    const OrbisNpId dave = MakeNpId("dave");
    EXPECT_EQ(sceNpSignalingGetConnectionFromNpId(ctx, &dave, &found), ErrConnectionMissing);
    ASSERT_EQ(sceNpSignalingGetConnectionFromPeerAddress(ctx, 0x0100007f, 0x3412, &found), 0);
    EXPECT_EQ(found, static_cast<std::int32_t>(active));
    // The address is right and only the port is off by one, so both have to match.
    EXPECT_EQ(sceNpSignalingGetConnectionFromPeerAddress(ctx, 0x0100007f, 0x3413, &found),
              ErrConnectionMissing);
    const OrbisNpSignalingPeerA a_peer{1, 1, 0};
    EXPECT_EQ(sceNpSignalingGetConnectionFromPeerAddressA(ctx, &a_peer, &found),
              ErrInvalidArgument);

    EXPECT_EQ(FindActiveConnectionByPeerText(3, "bob"), active);
    // The active lookup skips the pending connection and returns 0 for none; the next call ignores
    // the status and finds the same peer.
    EXPECT_EQ(FindActiveConnectionByPeerText(5, "carol"), 0u);
    EXPECT_EQ(FindConnectionByPeerText(5, "carol", &found), 1u);
    EXPECT_EQ(found, static_cast<std::int32_t>(pending));
    EXPECT_TRUE(FindPeerEndpointByPeerText(3, "bob", &addr, &port));
    // The text comes with its length, and "bo" must not match "bob": names are compared whole, not
    // by prefix.
    EXPECT_FALSE(FindPeerEndpointByPeerText(2, "bo", &addr, &port));

    OrbisNpSignalingConnectionStatistics stats{};
    ASSERT_EQ(sceNpSignalingGetConnectionStatistics(&stats), 0);
    // The maximum is a high-water mark: after the pending connection is terminated the current
    // count falls to 1 while this stays at 2.
    EXPECT_EQ(stats.maxConnectionCount, 2u);
    EXPECT_EQ(stats.connectionCount, 2u);
    EXPECT_EQ(stats.pendingConnectionCount, 1u);
    EXPECT_EQ(stats.activeConnectionCount, 1u);
    EXPECT_EQ(sceNpSignalingTerminateConnection(ctx, pending), 0);
    ASSERT_EQ(sceNpSignalingGetConnectionStatistics(&stats), 0);
    EXPECT_EQ(stats.maxConnectionCount, 2u);
    EXPECT_EQ(stats.connectionCount, 1u);
}

TEST_F(SignalingLibrary, ContextOptionAndNetInfo) {
    ASSERT_EQ(sceNpSignalingInitialize(0, 0, 0, 0), 0);
    const std::int32_t ctx = NewContext("alice");
    std::int32_t value = -1;
    // Option 1 starts out as 1. It takes 0 but not 2, and option number 2 is refused.
    ASSERT_EQ(sceNpSignalingGetContextOption(ctx, 1, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(sceNpSignalingSetContextOption(ctx, 1, 2), ErrInvalidArgument);
    EXPECT_EQ(sceNpSignalingSetContextOption(ctx, 2, 0), ErrInvalidArgument);
    EXPECT_EQ(sceNpSignalingSetContextOption(ctx + 1, 1, 0), ErrContextMissing);
    ASSERT_EQ(sceNpSignalingSetContextOption(ctx, 1, 0), 0);
    ASSERT_EQ(sceNpSignalingGetContextOption(ctx, 1, &value), 0);
    EXPECT_EQ(value, 0);

    OrbisNpSignalingNetInfo info{};
    // The caller states the size of the structure: 16 is refused and 24 accepted, so the field has
    // to be set before each first use.
    info.size = 16;
    EXPECT_EQ(sceNpSignalingGetLocalNetInfo(ctx, &info), ErrInvalidArgument);
    info.size = 24;
    ASSERT_EQ(sceNpSignalingGetLocalNetInfo(ctx, &info), 0);
    EXPECT_NE(info.localAddr, 0u);
    EXPECT_NE(info.mappedAddr, 0u);

    const OrbisNpId peer = MakeNpId("bob");
    std::uint32_t req = 0;
    ASSERT_EQ(sceNpSignalingGetPeerNetInfo(ctx, &peer, &req), 0);
    EXPECT_EQ(sceNpSignalingGetPeerNetInfoResult(ctx + 1, req, &info), ErrContextMissing);
    // Reading the result uses up the request: a second read finds no result and a cancel finds no
    // request. The peer's address stays 0 here.
    ASSERT_EQ(sceNpSignalingGetPeerNetInfoResult(ctx, req, &info), 0);
    EXPECT_EQ(info.localAddr, 0u);
    EXPECT_EQ(sceNpSignalingGetPeerNetInfoResult(ctx, req, &info), ErrNoResult);
    EXPECT_EQ(sceNpSignalingCancelPeerNetInfo(ctx, req), ErrRequestMissing);
    ASSERT_EQ(sceNpSignalingGetPeerNetInfo(ctx, &peer, &req), 0);
    // Request ids go on counting and do not return to a finished one, so a stale id cannot name
    // the new request.
    EXPECT_EQ(req, 0x21000002u);
    EXPECT_EQ(sceNpSignalingCancelPeerNetInfo(ctx, req), 0);
    const OrbisNpSignalingPeerA a_peer{1, 1, 0};
    EXPECT_EQ(sceNpSignalingGetPeerNetInfoA(ctx, &a_peer, &req), ErrInvalidArgument);
}

// Offline the signaling's own address facts are made from what is known: no connection
// is made to find the local address.
TEST_F(SignalingLibrary, OfflineLocalNetInfoConnectsNowhere) {
    auto settings = EmulatorSettingsImpl::GetInstance();
    // The setting and the mapped address are shared by the whole process, so both are saved here
    // and put back at the end for the tests that follow.
    const bool was_connected = settings->network.connected_to_network.value;
    auto& util = Libraries::Net::NetUtil::Instance();
    const std::uint32_t was_mapped = util.GetMappedAddress();
    // With no mapped address stored, the read has to supply a non-zero one itself.
    util.SetMappedAddress(0);
    ::Test::ProbeStandIn probe;
    ASSERT_TRUE(probe.Ready());
    settings->network.connected_to_network.value = false;
    std::uint32_t local = 0;
    std::uint32_t mapped = 0;
    // A value other than the expected 0, so the check below shows that the field was written.
    std::uint32_t nat = 9;
    ReadLocalNetInfo(&local, &mapped, &nat);
    EXPECT_EQ(probe.Attempts(), 0);
    EXPECT_NE(local, 0u);
    EXPECT_NE(mapped, 0u);
    EXPECT_EQ(nat, 0u);

    // Online the same read looks the address up.
    settings->network.connected_to_network.value = true;
    ReadLocalNetInfo(&local, &mapped, &nat);
    EXPECT_GE(probe.Attempts(), 1);
    EXPECT_EQ(util.GetLocalAddressText(), "127.0.0.1");
    settings->network.connected_to_network.value = was_connected;
    util.SetMappedAddress(was_mapped);
}

TEST_F(SignalingLibrary, EmptyTransportHooks) {
    std::uint8_t byte = 0;
    // With no hooks set the wrappers return failure values, -1 for transfers, 0 for the port and
    // false for running, instead of calling an empty function.
    EXPECT_EQ(TransportSendTo(&byte, 1, 1, 1), -1);
    EXPECT_EQ(TransportReceiveFrom(&byte, 1, nullptr, nullptr), -1);
    EXPECT_EQ(TransportGetP2PPort(), 0);
    EXPECT_FALSE(TransportEnsureRunning());
    SignalingTransportHooks hooks;
    // Only one slot is filled, so a partly set table is accepted and each wrapper depends on its
    // own slot.
    hooks.isRunning = [] { return true; };
    SetTransportHooks(&hooks);
    EXPECT_TRUE(TransportEnsureRunning());
    SetTransportHooks(nullptr);
}

// A reader sees one whole publication: every slot and the server address of one table.
TEST_F(SignalingLibrary, SettingsArePublishedWhole) {
    // Builds a table in which every slot answers with the same mark, so two different answers from
    // one snapshot reveal a mix of two publications.
    const auto table = [](std::uint16_t mark) {
        SignalingTransportHooks hooks;
        hooks.sendTo = [mark](const void*, std::uint32_t, std::uint32_t, std::uint16_t) {
            return static_cast<std::int32_t>(mark);
        };
        hooks.sendToPeer = hooks.sendTo;
        hooks.getP2PPort = [mark] { return mark; };
        hooks.getAdvertisedAddress = [mark] { return static_cast<std::uint32_t>(mark); };
        return hooks;
    };
    const SignalingTransportHooks a = table(1);
    const SignalingTransportHooks b = table(2);
    // Whatever an earlier sign-in published is not this test's to judge.
    SetTransportHooks(&a);
    SetSignalingServerAddress(1, 1);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            const std::uint16_t mark = (i & 1) != 0 ? 2 : 1;
            // The hooks and the server address are published by separate calls, so a snapshot may
            // pair the hooks of one round with the address of another. The reader therefore
            // compares hooks only with hooks, and address only with port.
            SetTransportHooks(mark == 1 ? &a : &b);
            SetSignalingServerAddress(mark, mark);
        }
    });
    int torn = 0;
    for (int i = 0; i < 20000; ++i) {
        // One snapshot is held for all checks of a round; fetching the settings again for each
        // slot could mix two valid publications and count a false tear.
        const auto settings = CurrentSignalingSettings();
        const std::uint16_t port = settings->hooks.getP2PPort ? settings->hooks.getP2PPort() : 0;
        if (port != 0 && (settings->hooks.sendTo(nullptr, 0, 0, 0) != port ||
                          settings->hooks.sendToPeer(nullptr, 0, 0, 0) != port ||
                          settings->hooks.getAdvertisedAddress() != port)) {
            ++torn;
        }
        if (settings->serverAddr != settings->serverPort) {
            ++torn;
        }
    }
    stop.store(true);
    // The writer is joined before the settings are cleared, since it could otherwise publish one
    // of the tables again afterwards.
    writer.join();
    EXPECT_EQ(torn, 0);
    SetTransportHooks(nullptr);
    SetSignalingServerAddress(0, 0);
}

TEST_F(SignalingLibrary, MemoryWindowStaysInItsPageAndReadsOnlyReadableMemory) {
    LogMemoryWindow("none", 0, 1, 1, 1);
    EXPECT_TRUE(LoggedContains("Invalid activation dump none: unavailable (null focus)"));
    // Host memory lies outside the guest space: never read.
    alignas(4096) static std::uint8_t page[8192];
    // The focus is 16 bytes into a page and 256 bytes are asked for on either side. The start is
    // cut back to the page boundary, so the window is 16 before, 16 of focus and 256 after, 288
    // bytes in all.
    LogMemoryWindow("host", reinterpret_cast<std::uintptr_t>(page + 4096 + 16), 16, 256, 256);
    EXPECT_TRUE(
        LoggedContains(fmt::format("Invalid activation dump host: unavailable start={:#x} "
                                   "size={:#x}",
                                   reinterpret_cast<std::uintptr_t>(page + 4096), 16 + 16 + 256)));
}

// Guest memory is dumped only where it is committed and readable: a reserved range and a
// mapping without access are gaps, never read.
TEST_F(SignalingLibrary, MemoryWindowSkipsReservedAndProtectedGuestMemory) {
    using namespace Libraries::Kernel;
    std::uint64_t reserved = 0;
    // Address space without memory behind it. The next mapping has memory but protection 0, and
    // the third has protection 3, read and write, so only the last can be dumped.
    ASSERT_EQ(sceKernelReserveVirtualRange(&reserved, 0x4000, 0, 0x4000), 0);
    std::uint64_t closed = 0;
    ASSERT_EQ(sceKernelMapNamedFlexibleMemory(&closed, 0x4000, 0, 0, "closed"), 0);
    std::uint64_t open = 0;
    ASSERT_EQ(sceKernelMapNamedFlexibleMemory(&open, 0x4000, 3, 0, "open"), 0);
    std::memcpy(reinterpret_cast<void*>(open), "peer", 4);

    LogMemoryWindow("reserved", reserved + 16, 16, 256, 256);
    EXPECT_TRUE(LoggedContains("Invalid activation dump reserved: unavailable"));
    LogMemoryWindow("closed", closed + 16, 16, 256, 256);
    EXPECT_TRUE(LoggedContains("Invalid activation dump closed: unavailable"));
    LogMemoryWindow("open", open + 16, 16, 256, 256);
    // The same clipping as for host memory: the window starts at the mapping itself, 0x10 before
    // the focus, and covers 16 + 16 + 256 = 288 bytes.
    EXPECT_TRUE(LoggedContains(fmt::format(
        "Invalid activation dump open: start={:#x} size={:#x} focus={:#x} focus_offset=0x10", open,
        288, open + 16)));
    // 70 65 65 72 are the letters of "peer" written above, followed by a zero byte the test did
    // not write.
    EXPECT_TRUE(LoggedContains(fmt::format("Invalid activation dump open {:#x} +0x000: 70 65 65 72 "
                                           "00",
                                           open)));
    // The header line has a colon after "open", so only data lines match. Nine of them for 288
    // bytes means 32 bytes to a line.
    EXPECT_EQ(LoggedCount("Invalid activation dump open 0x"), 9u);
    // Guest mappings are not part of the library's state, so terminate would not remove them and
    // the test has to.
    sceKernelMunmap(reserved, 0x4000);
    sceKernelMunmap(closed, 0x4000);
    sceKernelMunmap(open, 0x4000);
}

} // namespace

} // namespace NpSignalingFile
