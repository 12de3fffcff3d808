// The utility library's lookup and word-filter families, with lookups over the project's vosNet
// test server on 127.0.0.1 scripted to answer, refuse, garble, stay silent or drop the
// connection; and its registration under both library names.
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "common/thread.h"
#include "core/aerolib/aerolib.h"
#include "core/libraries/np/np_codes.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_utility/np_utility.h"
#include "core/libraries/np/online_settings.h"
#include "core/loader/symbols_resolver.h"
#include "support/guest_given.h"
#include "support/logged_test.h"
#include "vosnet/packet.h"
#include "vosnet/vosnet.pb.h"
#include "vosnet_server/server.h"

namespace NpUtilityFile {

namespace {

using namespace std::chrono_literals;
using namespace Libraries::Np::NpUtility;
using Libraries::Np::NpHandler;
using Libraries::Np::OrbisNpId;
using Libraries::Np::OrbisNpOnlineId;

using NpTest::InvalidArgument;
using NpTest::SignedOut;
// The exports return signed 32-bit values, so these codes are negative after the cast. Valid ids
// are positive, which is why the tests can tell them apart with a plain comparison against 0.
constexpr auto NotLoggedIn = static_cast<std::int32_t>(0x80550705);
using NpTest::Aborted;
using NpTest::ServerError;
using NpTest::TooMany;
constexpr auto Null = static_cast<std::int32_t>(0x8055070c);
using NpTest::InvalidId;
constexpr auto AlreadyUsed = static_cast<std::int32_t>(0x80550711);
constexpr auto NotFound = static_cast<std::int32_t>(0x8055081b);
constexpr std::int32_t Alice = 1000;
// Picks the lookups out of all packets the server has received, and addresses the scripted replies
// to them.
constexpr std::uint16_t LookupCommand = 41;
// A reply to a login step nobody asked for: dropped with a line naming the thread that read it.
constexpr std::uint16_t StrayCommand = 39;

// strncpy adds no terminator when the text fills all 16 characters; the zeroed id then still ends
// at its term byte. Shorter texts are padded with zeros, so two ids made from the same text are
// equal byte for byte.
OrbisNpOnlineId OnlineIdOf(const char* text) {
    OrbisNpOnlineId id{};
    std::strncpy(id.data, text, sizeof(id.data));
    return id;
}

// Everything around the handle stays zero, so the result also serves as the full expected record
// of a successful lookup.
OrbisNpId NpIdOf(const char* text) {
    OrbisNpId id{};
    id.handle = OnlineIdOf(text);
    return id;
}

// A record filled with a byte no answer writes, to see whether anything was written.
OrbisNpId Untouched() {
    OrbisNpId id;
    std::memset(&id, 0xEE, sizeof(id));
    return id;
}

// Compares the whole record, not just the name, so a stray write to any byte shows up. Both sides
// must therefore have every byte set, by zeroing or by a fill.
bool SameBytes(const OrbisNpId& a, const OrbisNpId& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Builds the body of a successful reply: one outcome byte of 0, a four-byte length with the low
// byte first, then the serialized message. A message of 9 bytes gives 0, 9, 0, 0, 0 and the 9
// bytes, 14 in all.
VosNet::Bytes FoundReply(std::uint64_t account_id, const std::string& npid) {
    vosnet::LookupOnlineIdReply reply;
    reply.set_account_id(account_id);
    reply.set_npid(npid);
    std::string bytes;
    reply.SerializeToString(&bytes);
    // The braces make a body of one byte with the value 0, the outcome byte that the framed
    // message is appended to.
    VosNet::Bytes body{0};
    const VosNet::Bytes framed =
        VosNet::WithLength(VosNet::Bytes(bytes.begin(), bytes.end()));
    body.insert(body.end(), framed.begin(), framed.end());
    return body;
}

// Gives each test its own server and a library whose ids start again at 1, with alice signed in.
// Bob and the 16-character account exist only on the server, as names to look up.
class NpUtilityTest : public Test::LoggedTest {
protected:
    // The test's locals stand for the game's records, which the online client's reader fills.
    ::Test::GuestGivenStack given_stack;
    void SetUp() override {
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
        // Tests compare exact ids, so the counters must not carry on from an earlier test.
        ResetForTest();
        server.AddAccount(NpTest::MakeAccount("alice", 0xA11CE));
        server.AddAccount(NpTest::MakeAccount("bob", 0xB0B));
        server.AddAccount(NpTest::MakeAccount("sixteen-chars-id", 0x16));
        ASSERT_TRUE(server.Start());
        // The settings need the port of the running server, and both settings and users must be in
        // place before the handler is initialized and signs alice in.
        settings = NpTest::InstallOnlineSettings(server.Port());
        users = NpTest::InstallUsers();
        Users list;
        list.user = {NpTest::MakeUser(Alice, "alice")};
        users->GetUserManager().SetUsers(std::move(list));
        NpHandler::Instance().Initialize();
        ASSERT_TRUE(NpHandler::Instance().SignInUser(Alice));
    }
    void TearDown() override {
        // Takes things down in the reverse order of SetUp: the library's state, then the handler
        // with its session, then the server that session talks to.
        ResetForTest();
        NpHandler::Instance().Shutdown();
        server.Stop();
        LoggedTest::TearDown();
    }

    // Makes a new title context on each call and never deletes it, so every call uses up one of
    // the 32 contexts a test can hold.
    std::int32_t AliceRequest(bool async) {
        const std::int32_t title = sceNpLookupCreateTitleCtxA(Alice);
        EXPECT_GT(title, 0);
        return async ? sceNpLookupCreateAsyncRequest(title, nullptr)
                     : sceNpLookupCreateRequest(title);
    }
    // The packet id of the next lookup the server receives.
    std::uint64_t NextLookupPacket() {
        // Waits up to 2 s (200 steps of 10 ms) for the count to rise. A lookup that arrived before
        // this count was taken is still found, because the newest one is returned after the wait;
        // only a server that saw no lookup at all fails the test.
        const std::size_t before = LookupsSent();
        for (int i = 0; i < 200 && LookupsSent() == before; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        const auto packets = server.Packets();
        // Searches from the end, so with several lookups on record the latest one wins.
        for (auto it = packets.rbegin(); it != packets.rend(); ++it) {
            if (it->command == LookupCommand) {
                return it->packet_id;
            }
        }
        ADD_FAILURE() << "no lookup sent";
        return 0;
    }
    // Counts over the whole life of the server, so callers compare against an earlier count rather
    // than against 0.
    std::size_t LookupsSent() const {
        std::size_t count = 0;
        for (const auto& packet : server.Packets()) {
            count += packet.command == LookupCommand ? 1 : 0;
        }
        return count;
    }
    // Returns the stored result of the lookup, not the code of the poll call. The poll answers 1
    // while the request is pending and 0 once it is done; after 5 s (500 steps of 10 ms) the test
    // fails.
    static std::int32_t Poll(std::int32_t req) {
        std::int32_t result = 1;
        for (int i = 0; i < 500; ++i) {
            if (sceNpLookupPollAsync(req, &result) == 0) {
                return result;
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "request " << req << " never completed";
        return 1;
    }

    VosNetTest::TestServer server;
    std::shared_ptr<EmulatorSettingsImpl> settings;
    std::shared_ptr<UserSettingsImpl> users;
};

TEST_F(NpUtilityTest, TitleContextsAndRequestsHaveLimitsAndIdsAreNeverReused) {
    EXPECT_EQ(sceNpLookupCreateTitleCtx(nullptr), Null);
    EXPECT_TRUE(LoggedContains("selfNpId is null"));
    const OrbisNpId nobody = NpIdOf("nobody");
    // A context can be made for a name that belongs to no local user; the log then shows user id
    // -1. Such contexts count towards the limit like any other.
    for (int i = 1; i <= 32; ++i) {
        ASSERT_EQ(sceNpLookupCreateTitleCtx(&nobody), i);
    }
    EXPECT_TRUE(LoggedContains("id=1 userId=-1 onlineId='nobody'"));
    // The limit is one total over both ways of creating a context, so alice is refused although
    // all 32 belong to somebody else.
    EXPECT_EQ(sceNpLookupCreateTitleCtxA(Alice), TooMany);
    EXPECT_TRUE(LoggedContains("too many title contexts (32)"));
    EXPECT_EQ(sceNpLookupDeleteTitleCtx(5), 0);
    EXPECT_EQ(sceNpLookupDeleteTitleCtx(5), InvalidId);
    EXPECT_EQ(sceNpLookupCreateTitleCtxA(Alice), 33) << "a new id, not the freed one";

    // Requests have their own counter and their own limit of 32, here all used up under context 1.
    for (int i = 1; i <= 32; ++i) {
        ASSERT_EQ(sceNpLookupCreateRequest(1), i);
    }
    EXPECT_EQ(sceNpLookupCreateAsyncRequest(1, nullptr), TooMany);
    EXPECT_TRUE(LoggedContains("too many requests (32)"));
    // All 32 requests still exist at this point, so InvalidId rather than TooMany shows that the
    // context is checked before the limit.
    EXPECT_EQ(sceNpLookupCreateRequest(5), InvalidId) << "the deleted context";
    EXPECT_EQ(sceNpLookupDeleteRequest(32), 0);
    EXPECT_EQ(sceNpLookupDeleteRequest(32), InvalidId);
    EXPECT_EQ(sceNpLookupAbortRequest(32), InvalidId);
    // Deleting request 32 freed one place, but the new request gets 33.
    EXPECT_EQ(sceNpLookupCreateAsyncRequest(1, nullptr), 33);

    // A context of a user who is not signed in looks up nothing.
    const OrbisNpOnlineId bob = OnlineIdOf("bob");
    OrbisNpId out = Untouched();
    // Request 1 belongs to the context of "nobody", who has no session.
    EXPECT_EQ(sceNpLookupNpId(1, &bob, &out, nullptr), SignedOut);
    EXPECT_TRUE(SameBytes(out, Untouched()));
    // Deleting the context takes its requests with it.
    EXPECT_EQ(sceNpLookupDeleteTitleCtx(1), 0);
    // Request 2 was never used, so it would still be pending and answer 1 if it had outlived its
    // context.
    EXPECT_EQ(sceNpLookupPollAsync(2, nullptr), InvalidId);
}

TEST_F(NpUtilityTest, EachOutcomeOfTheServerBecomesTheRequestsResult) {
    struct Case {
        const char* name;
        VosNet::Bytes body;
        std::int32_t result;
    };
    // The first byte of a body is the outcome: 0 found, 26 not found, 3 invalid argument, and 7
    // stands for the other errors. The last three bodies say 0 but are broken: two bytes where a
    // four-byte length belongs, a length of 9 with one byte following, and a correct length of 3
    // around a message whose first field claims 127 bytes.
    const Case cases[] = {
        {"found", FoundReply(0xB0B, "bob"), 0},
        {"not found", {26}, NotFound},
        {"error 3", {3}, InvalidArgument},
        {"another error", {7}, ServerError},
        {"no length", {0, 2, 0}, ServerError},
        {"shorter than declared", {0, 9, 0, 0, 0, 0x0a}, ServerError},
        {"unparsable", {0, 3, 0, 0, 0, 0x0a, 0x7f, 0x41}, ServerError},
    };
    // The server stays silent, so each request remains pending until the test sends the body of
    // its case.
    server.SetAnswering(false);
    const OrbisNpOnlineId bob = OnlineIdOf("bob");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t req = AliceRequest(true);
        OrbisNpId out = Untouched();
        ASSERT_EQ(sceNpLookupNpId(req, &bob, &out, nullptr), 0);
        // 7 is no expected result, so finding it again after the poll proves that the poll stored
        // nothing.
        std::int32_t result = 7;
        EXPECT_EQ(sceNpLookupPollAsync(req, &result), 1);
        EXPECT_EQ(result, 7) << "nothing stored while pending";
        // The reply carries the packet id of the lookup, which ties it to the request that is
        // waiting for it.
        ASSERT_TRUE(server.SendReply(LookupCommand, NextLookupPacket(), c.body));
        EXPECT_EQ(Poll(req), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(out.handle.data, "bob");
            // The expected record is "bob" with zeros everywhere else, so any 0xEE byte left over
            // from the fill makes the comparison fail.
            const OrbisNpId zeros = NpIdOf("bob");
            EXPECT_TRUE(SameBytes(out, zeros)) << "the rest of the record cleared";
        } else {
            EXPECT_TRUE(SameBytes(out, Untouched()));
        }
    }
    // The "found" case comes first after the reset, so its request has id 1.
    EXPECT_TRUE(LoggedContains("reqId=1 completed (result=0x0)"));
}

TEST_F(NpUtilityTest, SynchronousLookupsAnswerFromTheServerAndEmptyIdsSendNothing) {
    OrbisNpId out = Untouched();
    const OrbisNpOnlineId bob = OnlineIdOf("bob");
    // The server answers by itself here, so the lookup call blocks until the reply is in and
    // returns the outcome directly.
    const std::int32_t req = AliceRequest(false);
    EXPECT_EQ(sceNpLookupNpId(req, &bob, &out, nullptr), 0);
    EXPECT_STREQ(out.handle.data, "bob");
    // One lookup per request; polling keeps the first answer.
    EXPECT_EQ(sceNpLookupNpId(req, &bob, &out, nullptr), AlreadyUsed);
    EXPECT_TRUE(LoggedContains("was already used"));
    std::int32_t result = 1;
    EXPECT_EQ(sceNpLookupPollAsync(req, &result), 0);
    EXPECT_EQ(result, 0);
    // Aborting a completed request keeps its result but refuses a new lookup.
    EXPECT_EQ(sceNpLookupAbortRequest(req), 0);
    EXPECT_EQ(sceNpLookupPollAsync(req, &result), 0);
    EXPECT_EQ(result, 0);
    // The request is both used and aborted by now; the abort is reported, so it is checked before
    // the earlier use.
    EXPECT_EQ(sceNpLookupNpId(req, &bob, &out, nullptr), Aborted);
    EXPECT_EQ(sceNpLookupWaitAsync(req, nullptr), 0) << "a null result is allowed";

    OrbisNpId unknown = Untouched();
    const OrbisNpOnlineId carol = OnlineIdOf("carol");
    // A refusal by the server is the return value of a synchronous call and leaves the output
    // record untouched.
    EXPECT_EQ(sceNpLookupNpId(AliceRequest(false), &carol, &unknown, nullptr), NotFound);
    EXPECT_TRUE(SameBytes(unknown, Untouched()));

    // The count is taken just before the call, so an unchanged count proves that the empty id was
    // answered without the server.
    const std::size_t sent = LookupsSent();
    const OrbisNpOnlineId empty{};
    EXPECT_EQ(sceNpLookupNpId(AliceRequest(false), &empty, &unknown, nullptr), NotFound);
    EXPECT_EQ(LookupsSent(), sent) << "an empty id is not asked about";

    // All 16 characters count when the record has no terminator in them.
    OrbisNpOnlineId full;
    std::memcpy(full.data, "sixteen-chars-id", 16);
    // The X directly behind the 16 characters would become part of the name if the reader went on
    // until it met a zero byte.
    full.term = 'X';
    EXPECT_EQ(sceNpLookupNpId(AliceRequest(false), &full, &out, nullptr), 0);
    // The 16 characters fill the array without a terminator, so the length is given explicitly.
    EXPECT_EQ(std::string(out.handle.data, 16), "sixteen-chars-id");
    EXPECT_EQ(out.handle.term, 0);
}

TEST_F(NpUtilityTest, ArgumentsAreCheckedInOrderAndUnknownIdsRefused) {
    const OrbisNpOnlineId bob = OnlineIdOf("bob");
    OrbisNpId out = Untouched();
    int option = 0;
    // The option is refused before the pointers are looked at.
    EXPECT_EQ(sceNpLookupNpId(99, nullptr, nullptr, &option), InvalidArgument);
    // The call is logged before its arguments are checked, so a null id must be printable too.
    EXPECT_TRUE(LoggedContains("reqId=99 onlineId='(null)'"));
    EXPECT_TRUE(LoggedContains("option is not supported"));
    EXPECT_EQ(sceNpLookupNpId(99, &bob, nullptr, nullptr), Null);
    EXPECT_EQ(sceNpLookupNpId(99, nullptr, &out, nullptr), Null);
    EXPECT_EQ(sceNpLookupNpId(99, &bob, &out, nullptr), InvalidId);
    EXPECT_TRUE(LoggedContains("invalid reqId 99"));
    // The null result pointer is no error for lookups, so only the unknown id is refused.
    EXPECT_EQ(sceNpLookupPollAsync(99, nullptr), InvalidId);
    EXPECT_EQ(sceNpLookupWaitAsync(99, nullptr), InvalidId);
    EXPECT_TRUE(SameBytes(out, Untouched()));
}

TEST_F(NpUtilityTest, TimeoutsAreBoundedAndTitleContextsAreSearchedFirst) {
    struct Case {
        // In the order of the call: retry count, then the resolve, connect, send and receive
        // timeouts. A timeout of 0 means not set.
        std::int32_t values[5];
        const char* refusal; // null: accepted
    };
    // As a signed value this is -1. It is accepted for the four timeouts, so they are compared as
    // unsigned numbers (4'294'967'295), while the same value as a retry count is below 0 and
    // refused.
    const auto big = static_cast<std::int32_t>(0xFFFFFFFFu);
    // Each refused row breaks one rule and sits right at its edge, such as 999'999 against the
    // accepted 1'000'000. The retry row carries a valid receive timeout, so that the rule about
    // all timeouts being 0 cannot be what refuses it.
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, "all timeouts are no effect"},
        {{-1, 0, 0, 0, 10'000'000}, "resolveRetry < 0"},
        {{0, 999'999, 0, 0, 0}, "resolveTimeout < 1'000'000"},
        {{0, 1'000'000, 0, 0, 0}, nullptr},
        {{0, 0, 9'999'999, 0, 0}, "connTimeout < 10'000'000"},
        {{0, 0, 0, 1, 0}, "sendTimeout < 10'000'000"},
        {{0, 0, 0, 0, 9'999'999}, "recvTimeout < 10'000'000"},
        {{0, 0, 0, 0, big}, nullptr},
        {{3, big, big, big, big}, nullptr},
    };
    const std::int32_t title = sceNpLookupCreateTitleCtxA(Alice);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal ? c.refusal : "accepted");
        // Comparing with the earlier count shows that this very call logged the message, and
        // logged it once.
        const std::size_t seen = c.refusal ? LoggedCount(c.refusal) : 0;
        const std::int32_t code = sceNpLookupSetTimeout(title, c.values[0], c.values[1],
                                                        c.values[2], c.values[3], c.values[4]);
        if (c.refusal) {
            EXPECT_EQ(code, InvalidArgument);
            EXPECT_EQ(LoggedCount(c.refusal), seen + 1);
        } else {
            EXPECT_EQ(code, 0);
        }
    }
    EXPECT_EQ(sceNpLookupSetTimeout(77, 0, 0, 0, 0, 10'000'000), InvalidId);
    EXPECT_TRUE(LoggedContains("invalid id 77"));
    const std::int32_t req = sceNpLookupCreateRequest(title);
    // Both counters start at 1, so the first request has the same number as the only context.
    ASSERT_EQ(req, title) << "one number naming both";
    // Neither a context nor a request 2 exists yet. The next request takes that number, and the
    // same call then succeeds.
    EXPECT_EQ(sceNpLookupSetTimeout(2, 0, 0, 0, 0, 10'000'000), InvalidId);
    const std::int32_t second = sceNpLookupCreateRequest(title);
    EXPECT_EQ(sceNpLookupSetTimeout(second, 0, 0, 0, 0, 10'000'000), 0) << "a request alone";
}

TEST_F(NpUtilityTest, AbortDeletionAndContextDeletionWakeBlockedThreads) {
    server.SetAnswering(false);
    const OrbisNpOnlineId bob = OnlineIdOf("bob");
    enum class End { Abort, DeleteRequest, DeleteTitle };
    // Each round leaves three threads blocked in different ways: inside a synchronous lookup,
    // waiting for a lookup already sent, and waiting for a request that never started one. All
    // three must wake, whichever call ends them.
    for (const End end : {End::Abort, End::DeleteRequest, End::DeleteTitle}) {
        const std::int32_t title = sceNpLookupCreateTitleCtxA(Alice);
        const std::int32_t sync_req = sceNpLookupCreateRequest(title);
        const std::int32_t async_req = sceNpLookupCreateAsyncRequest(title, nullptr);
        const std::int32_t idle_req = sceNpLookupCreateAsyncRequest(title, nullptr);
        OrbisNpId sync_out = Untouched();
        OrbisNpId async_out = Untouched();
        auto sync_call = std::async(std::launch::async, [&] {
            return sceNpLookupNpId(sync_req, &bob, &sync_out, nullptr);
        });
        // The synchronous packet is collected before the asynchronous lookup is started; otherwise
        // the two packet ids could be mixed up.
        const std::uint64_t sync_packet = NextLookupPacket();
        ASSERT_EQ(sceNpLookupNpId(async_req, &bob, &async_out, nullptr), 0);
        const std::uint64_t async_packet = NextLookupPacket();
        std::int32_t waited = 0;
        std::int32_t idle = 0;
        auto wait_call = std::async(std::launch::async, [&] {
            return sceNpLookupWaitAsync(async_req, &waited);
        });
        auto idle_call = std::async(std::launch::async, [&] {
            return sceNpLookupWaitAsync(idle_req, &idle);
        });
        // Shows that the synchronous call really is blocked, and gives the two waiting threads
        // time to enter their calls.
        EXPECT_EQ(sync_call.wait_for(100ms), std::future_status::timeout);
        switch (end) {
        case End::Abort:
            for (const std::int32_t req : {sync_req, async_req, idle_req}) {
                EXPECT_EQ(sceNpLookupAbortRequest(req), 0);
            }
            break;
        case End::DeleteRequest:
            for (const std::int32_t req : {sync_req, async_req, idle_req}) {
                EXPECT_EQ(sceNpLookupDeleteRequest(req), 0);
            }
            break;
        case End::DeleteTitle:
            // Only the context is deleted; its three requests end with it.
            EXPECT_EQ(sceNpLookupDeleteTitleCtx(title), 0);
            break;
        }
        // The synchronous call returns the abort itself. The wait calls succeed with 0 and deliver
        // it through their result pointer.
        EXPECT_EQ(sync_call.get(), Aborted);
        EXPECT_EQ(wait_call.get(), 0);
        EXPECT_EQ(waited, Aborted);
        EXPECT_EQ(idle_call.get(), 0) << "a request never started wakes too";
        EXPECT_EQ(idle, Aborted);
        // Answers arriving afterwards change nothing.
        ASSERT_TRUE(server.SendReply(LookupCommand, sync_packet, FoundReply(0xB0B, "bob")));
        ASSERT_TRUE(server.SendReply(LookupCommand, async_packet, FoundReply(0xB0B, "bob")));
        // The late replies need time to arrive while both output records are still in scope;
        // without the pause the checks could run before a wrong write happens.
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(SameBytes(sync_out, Untouched()));
        EXPECT_TRUE(SameBytes(async_out, Untouched()));
        // An aborted request keeps its id and its result, and even the unused one refuses a lookup
        // as aborted. A deleted request is simply unknown.
        if (end == End::Abort) {
            std::int32_t result = 0;
            EXPECT_EQ(sceNpLookupPollAsync(async_req, &result), 0);
            EXPECT_EQ(result, Aborted);
            EXPECT_EQ(sceNpLookupNpId(idle_req, &bob, &async_out, nullptr), Aborted);
            EXPECT_TRUE(LoggedContains("was aborted"));
        } else {
            EXPECT_EQ(sceNpLookupPollAsync(async_req, nullptr), InvalidId);
            EXPECT_EQ(sceNpLookupNpId(idle_req, &bob, &async_out, nullptr), InvalidId);
        }
    }
}

// The game's thread reads its own reply: the line the reply's handling logs names that thread.
TEST_F(NpUtilityTest, ASynchronousLookupReadsItsReplyOnTheCallingThread) {
    const OrbisNpOnlineId bob = OnlineIdOf("bob");
    const std::int32_t req = AliceRequest(false);
    OrbisNpId out = Untouched();
    std::int32_t code = 1;
    std::thread game([&] {
        // Log lines carry the name of the thread that wrote them, so this name marks what the
        // calling thread did.
        Common::SetCurrentThreadName("GameLookup");
        code = sceNpLookupNpId(req, &bob, &out, nullptr);
    });
    game.join();
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(out.handle.data, "bob");
    // This line is written when the reply is handled; finding the thread name in it shows that no
    // other thread read the reply.
    const std::string line = LoggedLine("-> accountId=");
    EXPECT_NE(line.find("(GameLookup)"), std::string::npos) << line;
}

// The wait call of an asynchronous lookup reads the reply on the game's thread too.
TEST_F(NpUtilityTest, TheWaitCallOfAnAsynchronousLookupReadsItsReplyOnTheCallingThread) {
    // The reply must not come before the waiting thread has taken over reading, so the test sends
    // it by hand.
    server.SetAnswering(false);
    const OrbisNpOnlineId bob = OnlineIdOf("bob");
    const std::int32_t req = AliceRequest(true);
    OrbisNpId out = Untouched();
    ASSERT_EQ(sceNpLookupNpId(req, &bob, &out, nullptr), 0);
    const std::uint64_t packet = NextLookupPacket();
    std::int32_t result = 7;
    auto call = std::async(std::launch::async, [&] {
        Common::SetCurrentThreadName("GameLookup");
        return sceNpLookupWaitAsync(req, &result);
    });
    // Until the waiting thread is the one reading, replies of nobody's go to the reader thread.
    const auto dropped_by_the_game = [&] {
        // Checks line by line, because both words must be in the same line: a reply dropped by
        // another thread does not count.
        std::istringstream lines(Logged());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("dropped") != std::string::npos &&
                line.find("(GameLookup)") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    // It is not known when the waiting thread takes over, so stray replies are sent every 10 ms,
    // for up to 2 s, until that thread drops one.
    for (int i = 0; i < 200 && !dropped_by_the_game(); ++i) {
        // The id lies far above the pending packet and changes each time, so none of these can be
        // taken for the awaited answer.
        ASSERT_TRUE(server.SendReply(StrayCommand, packet + 1000 + i, {}));
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(dropped_by_the_game());
    // From here on the waiting thread is the reader, so the real reply can be sent and must be
    // handled there.
    ASSERT_TRUE(server.SendReply(LookupCommand, packet, FoundReply(0xB0B, "bob")));
    ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(call.get(), 0);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(out.handle.data, "bob");
    EXPECT_NE(LoggedLine("-> accountId=").find("(GameLookup)"), std::string::npos);
}

// While the game's thread holds the connection's read turn and nothing comes, an abort from
// another thread still ends its wait at once, not after the read's slice.
TEST_F(NpUtilityTest, AnAbortEndsASynchronousLookupReadingItsOwnReplyAtOnce) {
    server.SetAnswering(false);
    // A bound of 60 s is far beyond the 500 ms allowed below, so the call cannot end in time by
    // running out.
    SetLookupFallbackBoundForTest(60s);
    const OrbisNpOnlineId bob = OnlineIdOf("bob");
    for (const bool delete_it : {false, true}) {
        SCOPED_TRACE(delete_it ? "delete" : "abort");
        const std::int32_t req = AliceRequest(false);
        OrbisNpId out = Untouched();
        auto call = std::async(std::launch::async, [&] {
            Common::SetCurrentThreadName("GameLookup");
            return sceNpLookupNpId(req, &bob, &out, nullptr);
        });
        const std::uint64_t packet = NextLookupPacket();
        // A reply of nobody's is read by the waiting thread: it holds the turn from then on.
        ASSERT_TRUE(server.SendReply(StrayCommand, packet + 1000, {}));
        for (int i = 0; i < 200 && !LoggedContains("dropped"); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_NE(LoggedLine("dropped").find("(GameLookup)"), std::string::npos);
        // Gives the thread time to return from the dropped reply to waiting on the silent
        // connection, the state the abort has to interrupt.
        std::this_thread::sleep_for(50ms);
        // Deleting a request must wake its blocked lookup just as aborting it does, and with the
        // same code.
        EXPECT_EQ(delete_it ? sceNpLookupDeleteRequest(req) : sceNpLookupAbortRequest(req), 0);
        ASSERT_EQ(call.wait_for(500ms), std::future_status::ready);
        EXPECT_EQ(call.get(), Aborted);
        EXPECT_TRUE(SameBytes(out, Untouched()));
    }
}

TEST_F(NpUtilityTest, AnUnansweredSynchronousLookupEndsAfterItsBoundAndALateAnswerWritesNothing) {
    server.SetAnswering(false);
    SetLookupFallbackBoundForTest(300ms);
    const OrbisNpOnlineId bob = OnlineIdOf("bob");
    const std::int32_t req = AliceRequest(false);
    OrbisNpId out = Untouched();
    // Taken before the thread starts, so the measured time includes the whole wait and cannot fall
    // short of the 300 ms bound.
    const auto start = std::chrono::steady_clock::now();
    auto call = std::async(std::launch::async, [&] {
        Common::SetCurrentThreadName("GameLookup");
        return sceNpLookupNpId(req, &bob, &out, nullptr);
    });
    const std::uint64_t packet = NextLookupPacket();
    // The limit holds while the game's thread reads the connection itself.
    ASSERT_TRUE(server.SendReply(StrayCommand, packet + 1000, {}));
    // Running out of time is reported as a server error, not as an abort.
    EXPECT_EQ(call.get(), ServerError);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_TRUE(LoggedContains("had no answer within 300 ms"));
    EXPECT_NE(LoggedLine("dropped").find("(GameLookup)"), std::string::npos);
    // The request has already ended, so this reply belongs to nobody and must not reach the
    // record, which is still in scope.
    ASSERT_TRUE(server.SendReply(LookupCommand, packet, FoundReply(0xB0B, "bob")));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(SameBytes(out, Untouched()));
    std::int32_t result = 0;
    // The outcome of the timeout stays stored in the request, and the late reply has not replaced
    // it.
    EXPECT_EQ(sceNpLookupPollAsync(req, &result), 0);
    EXPECT_EQ(result, ServerError);
}

TEST_F(NpUtilityTest, TheReceiveTimeoutOfTheTitleContextBoundsItsLaterRequests) {
    server.SetAnswering(false);
    // The fallback is set far above the 10 s of the context, so the measured time tells which of
    // the two limits ended the lookup.
    SetLookupFallbackBoundForTest(60s);
    const std::int32_t title = sceNpLookupCreateTitleCtxA(Alice);
    // Makes the first request share the number 1 with the context, so the next call has to choose
    // between them.
    ASSERT_EQ(sceNpLookupCreateRequest(title), title);
    // The number names the context and a request: the context takes the timeouts.
    ASSERT_EQ(sceNpLookupSetTimeout(title, 0, 0, 0, 0, 10'000'000), 0);
    // Created after the timeout was set on the context, so it takes that limit over.
    const std::int32_t req = sceNpLookupCreateRequest(title);
    const OrbisNpOnlineId bob = OnlineIdOf("bob");
    OrbisNpId out = Untouched();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sceNpLookupNpId(req, &bob, &out, nullptr), ServerError);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The timeout is in microseconds: 10'000'000 is 10 s. That is also the smallest value
    // accepted, so this test cannot run faster.
    EXPECT_GE(waited, 10s);
    EXPECT_LT(waited, 30s) << "the receive timeout, not the fallback bound";
}

TEST_F(NpUtilityTest, ADroppedConnectionEndsAPendingLookupAsSignedOut) {
    server.SetAnswering(false);
    const OrbisNpOnlineId bob = OnlineIdOf("bob");
    const std::int32_t req = AliceRequest(true);
    OrbisNpId out = Untouched();
    ASSERT_EQ(sceNpLookupNpId(req, &bob, &out, nullptr), 0);
    // The packet id is not needed; the call only makes sure that the server has the lookup before
    // the connection is dropped.
    NextLookupPacket();
    server.DropConnections();
    std::int32_t result = 0;
    // The wait itself succeeds, and the lost session is its result.
    EXPECT_EQ(sceNpLookupWaitAsync(req, &result), 0);
    EXPECT_EQ(result, SignedOut);
    EXPECT_TRUE(SameBytes(out, Untouched()));
}

// Between a dropped connection and the handler's next look at its sessions, alice's session is
// still there but no longer logged in: a lookup then says so and sends nothing. When the
// handler's look comes first the session is gone (signed out) and it signs alice in again.
TEST_F(NpUtilityTest, ALookupOnASessionNoLongerLoggedInIsRefusedAsNotLoggedIn) {
    const OrbisNpOnlineId bob = OnlineIdOf("bob");
    const std::int32_t title = sceNpLookupCreateTitleCtxA(Alice);
    ASSERT_GT(title, 0);
    std::int32_t result = 0;
    // Whether the lookup falls into the short gap depends on timing, so up to five attempts are
    // made until the code is seen once.
    for (int attempt = 0; attempt < 5 && result != NotLoggedIn; ++attempt) {
        // After an earlier attempt the handler has to sign alice in again, which may take up to 10
        // s here.
        for (int i = 0; i < 1000 && !NpHandler::Instance().IsSignedIn(Alice); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(NpHandler::Instance().IsSignedIn(Alice));
        const std::size_t sent = LookupsSent();
        server.DropConnections();
        for (int i = 0; i < 5000 && NpHandler::Instance().IsSignedIn(Alice); ++i) {
            // A short step of 100 microseconds, because the gap ends at the handler's next look
            // and a longer sleep could miss it.
            std::this_thread::sleep_for(100us);
        }
        const std::int32_t req = sceNpLookupCreateRequest(title);
        ASSERT_GT(req, 0);
        OrbisNpId out = Untouched();
        result = sceNpLookupNpId(req, &bob, &out, nullptr);
        // Both codes are valid for a single attempt; only the check after the loop insists that
        // the gap was met.
        EXPECT_TRUE(result == NotLoggedIn || result == SignedOut) << std::hex << result;
        EXPECT_TRUE(SameBytes(out, Untouched()));
        EXPECT_EQ(LookupsSent(), sent);
        // The context is shared by all attempts, so each one removes its own request.
        EXPECT_EQ(sceNpLookupDeleteRequest(req), 0);
    }
    EXPECT_EQ(result, NotLoggedIn) << Logged();
    EXPECT_TRUE(LoggedContains("user_id=1000 not authenticated")) << Logged();
}

// Many threads starting, waiting on, aborting and deleting lookups at once while the server
// answers some of them: every blocked call returns and every id is refused once deleted.
TEST_F(NpUtilityTest, LookupsSurviveAbortsDeletionsAndWaitsFromManyThreads) {
    const OrbisNpOnlineId bob = OnlineIdOf("bob");
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            // The output records are locals of this thread, so it needs a guard of its own; the
            // one in the fixture belongs to the thread running the test. The waiter thread below
            // does the same.
            const ::Test::GuestGivenStack given_thread_stack;
            // Seeded with the thread's number, so each thread makes the same choices in every run
            // and only the timing between threads varies.
            std::mt19937 random(static_cast<unsigned>(t));
            for (int round = 0; round < 20; ++round) {
                const std::int32_t title = sceNpLookupCreateTitleCtxA(Alice);
                // Six threads hold at most one context each, far below 32, so this is not
                // expected. A skipped round would also show up in the final count.
                if (title < 0) {
                    continue;
                }
                const std::int32_t req = sceNpLookupCreateAsyncRequest(title, nullptr);
                const std::int32_t sync_req = sceNpLookupCreateRequest(title);
                OrbisNpId out{};
                OrbisNpId sync_out{};
                if (req > 0) {
                    sceNpLookupNpId(req, &bob, &out, nullptr);
                }
                // The waiter and the synchronous caller race with the abort or deletion below.
                // They may find the request pending, ended or already gone, so their return codes
                // are not checked.
                std::thread waiter([&] {
                    const ::Test::GuestGivenStack given_waiter_stack;
                    if (req > 0) {
                        std::int32_t result = 0;
                        sceNpLookupWaitAsync(req, &result);
                    }
                });
                std::thread sync_caller([&] {
                    if (sync_req > 0) {
                        sceNpLookupNpId(sync_req, &bob, &sync_out, nullptr);
                    }
                });
                // One of three endings: abort both requests, delete both, or leave them to the
                // deletion of the context.
                switch (random() % 3) {
                case 0:
                    sceNpLookupAbortRequest(req);
                    sceNpLookupAbortRequest(sync_req);
                    break;
                case 1:
                    sceNpLookupDeleteRequest(req);
                    sceNpLookupDeleteRequest(sync_req);
                    break;
                default:
                    break;
                }
                // This ends whatever is still blocked, whichever case was drawn. It must come
                // before the joins, which could otherwise wait for a long time.
                sceNpLookupDeleteTitleCtx(title);
                // Both threads refer to the records and ids of this round, so they must finish
                // before the round's locals go away.
                waiter.join();
                sync_caller.join();
                EXPECT_EQ(sceNpLookupPollAsync(req, nullptr), InvalidId);
                finished.fetch_add(1);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 6 threads times 20 rounds; a smaller number means that a round was skipped.
    EXPECT_EQ(finished.load(), 120);
}

TEST_F(NpUtilityTest, WordFilterIdsStartHighAndStayInTheirOwnFamily) {
    const std::int32_t lookup_title = sceNpLookupCreateTitleCtxA(Alice);
    EXPECT_EQ(sceNpLookupCreateRequest(lookup_title), 1);
    const std::int32_t title = sceNpWordFilterCreateTitleCtxA(Alice);
    // 16'777'217 is 0x1000001, the first context id of this family; the first request below is
    // 33'554'433, or 0x2000001. A lookup context and request with id 1 exist at the same time.
    EXPECT_EQ(title, 16'777'217);
    EXPECT_TRUE(LoggedContains("id=16777217 userId=1000 onlineId='alice'"));
    const std::int32_t req = sceNpWordFilterCreateRequest(title);
    EXPECT_EQ(req, 33'554'433);
    EXPECT_EQ(sceNpWordFilterCreateTitleCtx(nullptr), Null);
    const OrbisNpId nobody = NpIdOf("nobody");
    EXPECT_EQ(sceNpWordFilterCreateTitleCtx(&nobody), 16'777'218);
    // Neither family knows the other's ids.
    EXPECT_EQ(sceNpLookupPollAsync(req, nullptr), InvalidId);
    EXPECT_EQ(sceNpLookupCreateRequest(title), InvalidId);
    std::int32_t result = 0;
    // 1 is a live lookup request here, so the refusal comes from the separation of the families
    // and not from an unused number.
    EXPECT_EQ(sceNpWordFilterPollAsync(1, &result), InvalidId);
    EXPECT_EQ(sceNpWordFilterCreateRequest(lookup_title), InvalidId);
    EXPECT_EQ(sceNpWordFilterDeleteTitleCtx(lookup_title), InvalidId);

    // A parameter record of the wrong size creates nothing.
    OrbisNpWordFilterAsyncParam param{};
    // Only a size of 24 is accepted. A null record is refused as well, unlike for asynchronous
    // lookup requests, which are created with null throughout these tests.
    param.size = 16;
    EXPECT_EQ(sceNpWordFilterCreateAsyncRequest(title, &param), InvalidArgument);
    EXPECT_EQ(sceNpWordFilterCreateAsyncRequest(title, nullptr), InvalidArgument);
    param.size = 24;
    // Directly follows the first request's id, so the two refused calls used up no number.
    EXPECT_EQ(sceNpWordFilterCreateAsyncRequest(title, &param), 33'554'434);
    // Two requests exist already, so 30 more reach the limit of 32. The lookup request does not
    // count, or the last of these would fail.
    for (int i = 0; i < 30; ++i) {
        ASSERT_GT(sceNpWordFilterCreateRequest(title), 0);
    }
    EXPECT_EQ(sceNpWordFilterCreateRequest(title), TooMany);
    // Two contexts and these 30 make 32; the lookup context is counted in its own family.
    for (int i = 0; i < 30; ++i) {
        ASSERT_GT(sceNpWordFilterCreateTitleCtxA(Alice), 0);
    }
    EXPECT_EQ(sceNpWordFilterCreateTitleCtxA(Alice), TooMany);
    EXPECT_FALSE(LoggedContains("too many")) << "the word filter logs no refusal";
}

TEST_F(NpUtilityTest, CommentsUpToTheLimitAreAcceptedAndSanitizedUnchanged) {
    const std::int32_t title = sceNpWordFilterCreateTitleCtxA(Alice);
    // 1024 characters without the terminator is the longest comment accepted, and 1025 is the
    // first length refused.
    const std::string longest(1024, 'x');
    const std::string too_long(1025, 'y');
    int option = 0;

    const std::int32_t req = sceNpWordFilterCreateRequest(title);
    EXPECT_EQ(sceNpWordFilterCensorComment(req, nullptr, nullptr), Null);
    EXPECT_EQ(sceNpWordFilterCensorComment(req, "hi", &option), InvalidArgument);
    EXPECT_EQ(sceNpWordFilterCensorComment(req, too_long.c_str(), nullptr), InvalidArgument);
    // The refusals left the request unused.
    EXPECT_EQ(sceNpWordFilterCensorComment(req, longest.c_str(), nullptr), 0);
    EXPECT_TRUE(LoggedContains("len=1024"));
    EXPECT_EQ(sceNpWordFilterCensorComment(req, "again", nullptr), AlreadyUsed);
    std::int32_t result = 0;
    // A synchronous word-filter request is unknown to poll and wait, whereas a synchronous lookup
    // request can be polled.
    EXPECT_EQ(sceNpWordFilterPollAsync(req, &result), InvalidId) << "synchronous";
    EXPECT_EQ(sceNpWordFilterWaitAsync(req, &result), InvalidId);

    // Holds a two-byte character and control characters, to show that the text is copied byte for
    // byte.
    const std::string binary = "caf\xc3\xa9 \x01\x7f end";
    for (const std::string& comment : {longest, binary, std::string{}}) {
        const std::int32_t sreq = sceNpWordFilterCreateRequest(title);
        ::Test::GuestVector<char> out(1100, '#');
        // The missing output buffer is refused without using up the request, so the next call with
        // the same id succeeds.
        EXPECT_EQ(sceNpWordFilterSanitizeComment(sreq, comment.c_str(), nullptr, nullptr), Null);
        EXPECT_EQ(sceNpWordFilterSanitizeComment(sreq, comment.c_str(), out.data(), nullptr), 0);
        // One byte more than the text, so the terminator is compared too. For the empty comment it
        // is the only byte.
        EXPECT_EQ(std::memcmp(out.data(), comment.c_str(), comment.size() + 1), 0);
        EXPECT_EQ(out[comment.size() + 1], '#') << "nothing past the terminator";
        EXPECT_EQ(sceNpWordFilterSanitizeComment(sreq, comment.c_str(), out.data(), nullptr),
                  AlreadyUsed);
        EXPECT_EQ(sceNpWordFilterDeleteRequest(sreq), 0);
        EXPECT_EQ(sceNpWordFilterDeleteRequest(sreq), InvalidId);
    }
    const std::int32_t sreq = sceNpWordFilterCreateRequest(title);
    ::Test::GuestVector<char> out(1100, '#');
    // The buffer of 1100 bytes would have room for the text, so it is the length limit that
    // refuses it, before anything is written.
    EXPECT_EQ(sceNpWordFilterSanitizeComment(sreq, too_long.c_str(), out.data(), nullptr),
              InvalidArgument);
    EXPECT_EQ(out[0], '#');
}

TEST_F(NpUtilityTest, WordFilterPollWaitAbortAndTimeouts) {
    const std::int32_t title = sceNpWordFilterCreateTitleCtxA(Alice);
    OrbisNpWordFilterAsyncParam param{};
    param.size = 24;
    const std::int32_t req = sceNpWordFilterCreateAsyncRequest(title, &param);
    std::int32_t result = 7;
    // Poll and wait need a result pointer in this family and refuse null, while the lookup calls
    // accept it.
    EXPECT_EQ(sceNpWordFilterPollAsync(req, nullptr), InvalidArgument);
    EXPECT_EQ(sceNpWordFilterWaitAsync(req, nullptr), InvalidArgument);
    // A request counts as pending until a comment has been given to it.
    EXPECT_EQ(sceNpWordFilterPollAsync(req, &result), 1);
    EXPECT_EQ(sceNpWordFilterCensorComment(req, "fine", nullptr), 0);
    // The result is there as soon as the censor call returns; poll and wait need no retries here.
    EXPECT_EQ(sceNpWordFilterPollAsync(req, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sceNpWordFilterWaitAsync(req, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sceNpWordFilterAbortRequest(req), 0);
    // The request was used and then aborted, and as with lookups the abort is what gets reported.
    EXPECT_EQ(sceNpWordFilterCensorComment(req, "fine", nullptr), Aborted);

    // Deleting the title context wakes a waiter on a request that was never used.
    const std::int32_t idle = sceNpWordFilterCreateAsyncRequest(title, &param);
    std::int32_t waited = 0;
    auto waiter = std::async(std::launch::async,
                             [&] { return sceNpWordFilterWaitAsync(idle, &waited); });
    // Shows that the waiter is still blocked, so the deletion below is what wakes it.
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(sceNpWordFilterDeleteTitleCtx(title), 0);
    EXPECT_EQ(waiter.get(), 0);
    // The waiter still receives its result although the deletion has removed the request's id.
    EXPECT_EQ(waited, Aborted);
    EXPECT_EQ(sceNpWordFilterPollAsync(idle, &result), InvalidId);

    const std::int32_t other = sceNpWordFilterCreateTitleCtxA(Alice);
    EXPECT_EQ(sceNpWordFilterSetTimeout(other, 0, 0, 0, 0, 0), InvalidArgument);
    EXPECT_EQ(sceNpWordFilterSetTimeout(other, 0, 999'999, 0, 0, 0), InvalidArgument);
    EXPECT_EQ(sceNpWordFilterSetTimeout(other, 0, 1'000'000, 0, 0, 0), 0);
    // -1 is taken as a very large unsigned timeout, not as a negative one, as in the lookup
    // family.
    EXPECT_EQ(sceNpWordFilterSetTimeout(other, 0, 0, 0, 0, -1), 0);
    EXPECT_EQ(sceNpWordFilterSetTimeout(12345, 0, 0, 0, 0, -1), InvalidId);
    EXPECT_FALSE(LoggedContains("all timeouts are no effect")) << "no messages here";
}

// Works on the symbol table and the stubs alone, so it starts no server and signs nobody in.
class NpUtilityRegistration : public Test::LoggedTest {};

TEST_F(NpUtilityRegistration, EveryExportUnderBothNamesAndTheStubsAnswerZero) {
    Core::Loader::SymbolsResolver sym;
    RegisterLib(&sym);
    // 98 exports under the main name plus 3 that are registered a second time under the older one.
    ASSERT_EQ(sym.Size(), 101u);
    std::size_t main_rows = 0;
    std::vector<std::string> compat;
    for (std::size_t i = 0; i < sym.Size(); ++i) {
        const auto& record = sym.At(i);
        EXPECT_EQ(record.module, "libSceNpUtility");
        EXPECT_EQ(record.library_version, 1);
        EXPECT_EQ(record.type, Core::Loader::SymbolType::Function);
        const char* name = Core::AeroLib::FindName(record.nid);
        ASSERT_NE(name, nullptr) << record.nid;
        // Looks the id up by name again, so the name table must agree in both directions.
        EXPECT_EQ(Core::AeroLib::NidFromName(name), record.nid);
        if (record.library == "libSceNpUtility") {
            ++main_rows;
        } else {
            EXPECT_EQ(record.library, "libSceNpUtilityCompat");
            compat.emplace_back(name);
            const auto* same = sym.FindSymbol(record.nid, "libSceNpUtility", "libSceNpUtility");
            ASSERT_NE(same, nullptr);
            // Both names must lead to the same function, not merely to functions that behave
            // alike.
            EXPECT_EQ(same->virtual_address, record.virtual_address);
        }
    }
    EXPECT_EQ(main_rows, 98u);
    // The comparison includes the order, so the three must also be registered in this sequence.
    EXPECT_EQ(compat, (std::vector<std::string>{"sceNpLookupCreateTitleCtx", "sceNpLookupNpId",
                                                "sceNpWordFilterCreateTitleCtx"}));
    EXPECT_EQ(sym.FindSymbol("T6tnM1Uti4g", "libSceNpUtilityCompat", "libSceNpUtility")
                  ->virtual_address,
              reinterpret_cast<std::uint64_t>(&sceNpLookupNpId));

    // The accepted family: each a function of no arguments that logs and answers 0.
    Common::Log::UpdateLogLevels("*:Debug");
    std::size_t stubs = 0;
    for (std::size_t i = 0; i < sym.Size(); ++i) {
        const auto& record = sym.At(i);
        const std::string name = Core::AeroLib::FindName(record.nid);
        // Names starting with sceNpLookupNet are stubs although they share the prefix of the
        // working lookups. This leaves 98 - 75 = 23 working exports, which take arguments and must
        // not be called through the pointer below.
        const bool working = (name.starts_with("sceNpLookup") && !name.starts_with("sceNpLookupNet")) ||
                             name.starts_with("sceNpWordFilter");
        if (record.library != "libSceNpUtility" || working) {
            continue;
        }
        ++stubs;
        // The call goes through the registered address, so it tests what a game would reach and
        // not just the function of that name.
        const auto function = reinterpret_cast<std::int32_t (*)()>(record.virtual_address);
        EXPECT_EQ(function(), 0) << name;
    }
    EXPECT_EQ(stubs, 75u);
    // As many lines as stubs called, so on the whole each call logs one line.
    EXPECT_EQ(LoggedCount("(STUBBED) called"), 75u);
}

} // namespace

} // namespace NpUtilityFile
