// The title user storage library against the project's vosNet test server on 127.0.0.1: title
// contexts and requests with their limits, the argument checks of each form, what reaches the
// server and what the replies leave in the game's records, chunked uploads and windowed reads,
// the title small storage walk, and the registration by NID.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "common/thread.h"
#include "core/aerolib/aerolib.h"
#include "core/libraries/np/np_codes.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_manager.h"
#include "core/libraries/np/np_tus/np_tus.h"
#include "core/libraries/np/online_settings.h"
#include "core/loader/symbols_resolver.h"
#include "support/guest_given.h"
#include "support/logged_test.h"
#include "vosnet/packet.h"
#include "vosnet/vosnet.pb.h"
#include "vosnet_server/server.h"

namespace NpTusFile {

namespace {

using namespace std::chrono_literals;
using namespace Libraries::Np::NpTus;
using Libraries::Np::NpHandler;
using Libraries::Np::OrbisNpId;

using NpTest::SignedOut;
// The codes are cast to the signed 32-bit type the library's functions return; as plain literals
// they would be unsigned and positive.
constexpr auto Invalid = static_cast<std::int32_t>(0x80550704);
using NpTest::Aborted;
using NpTest::ServerError;
using NpTest::TooMany;
constexpr auto Missing = static_cast<std::int32_t>(0x8055070c);
constexpr auto Unknown = static_cast<std::int32_t>(0x8055070e);
constexpr auto OpeType = static_cast<std::int32_t>(0x80550711);
constexpr auto Size = static_cast<std::int32_t>(0x80550714);
constexpr auto Slots = static_cast<std::int32_t>(0x80550718);
// Besides too many users, this code also answers too many friends and, in the plain data status
// form, too many slots.
constexpr auto Users = static_cast<std::int32_t>(0x80550719);
constexpr std::uint64_t AliceId = 0xA11CE;
constexpr std::uint64_t BobId = 0xB0B;
// Buffers start filled with this byte, so that a record the library did not write can be told from
// one it set to zero.
constexpr std::uint8_t Fill = 0xEE;

// The zeroed struct and strncpy's padding leave the bytes after a short name at 0. A name as long
// as the field would have no terminator.
OrbisNpId NpIdOf(const char* online_id) {
    OrbisNpId id{};
    std::strncpy(id.handle.data, online_id, sizeof(id.handle.data));
    return id;
}
// Copies the bytes because some fields are not 8-byte aligned, such as the plain record's date at
// offset 44.
std::uint64_t U64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
// Stops at the first zero byte or after 36 bytes, so an id that fills its field without a
// terminator is still read within bounds.
std::string IdAt(const std::uint8_t* p) {
    return {reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), 36)};
}
// Checks the half-open range from `from` up to but not including `to`. `to` may not exceed the
// size, and an empty range counts as filled.
bool AllFill(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint8_t b) { return b == Fill; });
}

// Each test gets a server of its own and a reset library, so ids start from 1 and packet counts
// from this test's sign-in. Alice (1000) is signed in; bob (1001) is known but has no session,
// which the refusal tests rely on.
class NpTusTest : public Test::LoggedTest {
protected:
    // The test's locals stand for the game's records, which the online client's reader fills.
    ::Test::GuestGivenStack given_stack;
    void SetUp() override {
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
        // Clears title contexts and requests an earlier test may have left; the tests on limits
        // and ids expect the first id to be 1.
        ResetForTest();
        auto& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.game_serial = "CUSA00001";
        // The game info is shared by the whole process, so the ids are kept here and put back in
        // TearDown.
        saved_ids = info.np_comm_ids;
        info.np_comm_ids = {"NPWR04321_00"};
        auto alice = NpTest::MakeAccount("alice", AliceId);
        // The friendship is set before the account is handed to the server, which the friends'
        // variable request needs.
        alice.friends = {{"bob", true}};
        server.AddAccount(alice);
        server.AddAccount(NpTest::MakeAccount("bob", BobId));
        // The server has to run before its port is put into the settings and before the sign-in at
        // the end connects to it.
        ASSERT_TRUE(server.Start());
        settings = NpTest::InstallOnlineSettings(server.Port());
        users = NpTest::InstallUsers();
        ::Users list;
        list.user = {NpTest::MakeUser(1000, "alice"), NpTest::MakeUser(1001, "bob")};
        users->GetUserManager().SetUsers(std::move(list));
        NpHandler::Instance().Initialize();
        Libraries::Np::NpManager::SetOnlineFlagForTest(true);
        // Comes last because it needs the server, the settings, the user list, the handler and the
        // online flag set above.
        ASSERT_TRUE(NpHandler::Instance().SignInUser(1000));
    }
    void TearDown() override {
        // The library's requests go first, while the handler and the server they depend on are
        // still there.
        ResetForTest();
        Libraries::Np::NpManager::SetOnlineFlagForTest(false);
        NpHandler::Instance().Shutdown();
        server.Stop();
        Common::ElfInfo::Instance().np_comm_ids = saved_ids;
        LoggedTest::TearDown();
    }
    // A request on a title context of `online_id` (alice: the signed-in user).
    static std::int32_t Request(const char* online_id = "alice") {
        const OrbisNpId id = NpIdOf(online_id);
        const std::int32_t title = sceNpTusCreateNpTitleCtx(0, &id);
        EXPECT_GT(title, 0);
        const std::int32_t req = sceNpTusCreateRequest(title);
        EXPECT_GT(req, 0);
        return req;
    }
    // The result of a started request once it finished; none after 3 s.
    static std::optional<std::int32_t> Finished(std::int32_t req) {
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        std::int32_t result = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::int32_t status = sceNpTusPollAsync(req, &result);
            if (status == 0) {
                return result;
            }
            EXPECT_EQ(status, 1);
            std::this_thread::sleep_for(2ms);
        }
        return std::nullopt;
    }
    // Counts from the server's start, so a test that looks at one step takes the number before and
    // after it.
    std::size_t Sent(std::uint16_t command) const {
        std::size_t count = 0;
        for (const auto& p : server.Packets()) {
            count += p.command == command ? 1 : 0;
        }
        return count;
    }
    // Returns a copy of the newest packet with this command, or nothing if none came. Tests use
    // its packet id to answer a request by hand.
    std::optional<VosNetTest::Received> LastPacket(std::uint16_t command) const {
        std::optional<VosNetTest::Received> last;
        for (const auto& p : server.Packets()) {
            if (p.command == command) {
                last = p;
            }
        }
        return last;
    }
    // Answers a variable read of alice's with the value 5, as the server would.
    bool AnswerVariable(std::uint64_t packet_id) {
        vosnet::TusVariableResponse reply;
        auto* variable = reply.add_variables();
        variable->set_ownernpid("alice");
        variable->set_variable(5);
        const std::string bytes = reply.SerializeAsString();
        // A reply starts with one error byte, 0 for success, followed by the 4-byte length and the
        // message.
        VosNet::Bytes body{0};
        VosNet::AppendU32(body, static_cast<std::uint32_t>(bytes.size()));
        body.insert(body.end(), bytes.begin(), bytes.end());
        return server.SendReply(204, packet_id, body);
    }
    template <typename Message>
    Message LastSent(std::uint16_t command) const {
        Message message;
        const std::optional<VosNetTest::Received> last = LastPacket(command);
        EXPECT_TRUE(last);
        if (last && last->body.size() >= 16) {
            std::uint32_t length = 0;
            std::memcpy(&length, last->body.data() + 12, 4);
            EXPECT_TRUE(message.ParseFromArray(last->body.data() + 16, static_cast<int>(length)));
        }
        return message;
    }

    // A member, not a static, so faults, stored slots and switched-off answers end with the test
    // that set them.
    VosNetTest::TestServer server;
    std::shared_ptr<EmulatorSettingsImpl> settings;
    std::shared_ptr<UserSettingsImpl> users;
    std::vector<std::string> saved_ids;
};

// The limits are 32 title contexts and 256 requests for the whole library. Ids count up from 1 in
// two separate rows, and a deleted id is not handed out again.
TEST_F(NpTusTest, TitleContextsAndRequestsHaveLimitsAndFreshIds) {
    const OrbisNpId alice = NpIdOf("alice");
    // Both arguments are wrong here; the code shows which check comes first.
    EXPECT_EQ(sceNpTusCreateNpTitleCtx(0xFFFFFFFF, nullptr), Missing) << "the null check first";
    EXPECT_TRUE(LoggedContains("npId is null"));
    EXPECT_EQ(sceNpTusCreateNpTitleCtx(0xFFFFFFFF, &alice), Invalid);
    EXPECT_TRUE(LoggedContains("Invalid serviceLabel 4294967295"));
    std::vector<std::int32_t> titles;
    for (int i = 0; i < 32; ++i) {
        titles.push_back(sceNpTusCreateNpTitleCtx(0, &alice));
    }
    EXPECT_EQ(titles.front(), 1);
    EXPECT_EQ(titles.back(), 32);
    // The other library's function draws from the same 32 places, so it is refused although it was
    // not called before.
    EXPECT_EQ(sceNpTssCreateNpTitleCtx(0, &alice), TooMany);
    EXPECT_TRUE(LoggedContains("redirecting to sceNpTusCreateNpTitleCtx"));
    EXPECT_TRUE(LoggedContains("Max title contexts reached"));
    EXPECT_EQ(sceNpTusDeleteNpTitleCtx(titles[3]), 0);
    // The next number after 32: the refused attempt above used up no id, and the freed 4 does not
    // come back.
    EXPECT_EQ(sceNpTusCreateNpTitleCtx(0, &alice), 33) << "never a freed id";
    // titles[3] is the deleted id 4; looking it up fails before a request is made.
    EXPECT_EQ(sceNpTusCreateRequest(titles[3]), Unknown);
    EXPECT_TRUE(LoggedContains("Invalid libCtxId 4"));

    // 256 live requests over several title contexts.
    std::vector<std::int32_t> requests;
    for (int i = 0; i < 256; ++i) {
        // Alternating between two contexts gives each 128 requests, so the refusal that follows is
        // due to the shared total and not to one context's share.
        requests.push_back(sceNpTusCreateRequest(titles[i % 2]));
    }
    EXPECT_EQ(requests.front(), 1);
    EXPECT_EQ(requests.back(), 256);
    EXPECT_EQ(sceNpTusCreateRequest(titles[5]), TooMany);
    EXPECT_TRUE(LoggedContains("Max requests reached"));
    EXPECT_EQ(sceNpTusDeleteRequest(requests[0]), 0);
    // Deleting one request makes room for one, and the new id goes on from 256.
    EXPECT_EQ(sceNpTusCreateRequest(titles[5]), 257);

    // Never started: polling says running, waiting refuses, aborting leaves it unstarted.
    const std::int32_t idle = requests[1];
    // A marker: none of the calls on the unstarted request may write a result, so it still holds
    // 77 afterwards.
    std::int32_t result = 77;
    EXPECT_EQ(sceNpTusPollAsync(idle, &result), 1);
    EXPECT_TRUE(LoggedContains("request not started"));
    // Nothing would ever finish an unstarted request, so the wait must refuse at once instead of
    // blocking.
    EXPECT_EQ(sceNpTusWaitAsync(idle, &result), Invalid);
    EXPECT_EQ(sceNpTusAbortRequest(idle), 0);
    EXPECT_EQ(sceNpTusPollAsync(idle, nullptr), 1);
    EXPECT_EQ(result, 77);
    EXPECT_EQ(sceNpTusPollAsync(9999, &result), Unknown);
    EXPECT_EQ(sceNpTusWaitAsync(9999, &result), Unknown);
    EXPECT_EQ(sceNpTusAbortRequest(9999), Unknown);
    EXPECT_EQ(sceNpTusDeleteRequest(9999), Unknown);
    EXPECT_EQ(sceNpTusDeleteNpTitleCtx(9999), Unknown);
    EXPECT_TRUE(LoggedContains("Invalid ctxId 9999"));

    // A title context by user id: a signed-out user's error, nothing created.
    EXPECT_EQ(sceNpTusCreateNpTitleCtxA(0, 1001), SignedOut);
    // All 32 places are taken again, so one is freed first. The id 34 then shows that the refused
    // call for bob created nothing.
    EXPECT_EQ(sceNpTusDeleteNpTitleCtx(titles[4]), 0);
    EXPECT_EQ(sceNpTssCreateNpTitleCtxA(0, 1000), 34);
    EXPECT_TRUE(LoggedContains("redirecting to sceNpTusCreateNpTitleCtxA"));
}

// With the server silent, a request stays running until something local ends it. The first half
// ends it by an abort, the second by deleting its title context.
TEST_F(NpTusTest, AbortAndDeletesWakeWaitersAndALaterReplyLeavesTheResult) {
    server.SetAnswering(false);
    const OrbisNpId alice = NpIdOf("alice");
    const std::int32_t title = sceNpTusCreateNpTitleCtx(0, &alice);
    const std::int32_t running = sceNpTusCreateRequest(title);
    const std::int32_t finished = sceNpTusCreateRequest(title);
    const std::int32_t slots[] = {1};
    ::Test::GuestBytes records(120, Fill);
    ASSERT_EQ(
        sceNpTusGetMultiSlotVariableAsync(running, nullptr, slots, records.data(), 120, 1, nullptr),
        0);
    // Makes sure the request has reached the server, so that its packet id is there to answer
    // after the abort.
    ASSERT_TRUE(server.WaitForCommand(204, 2s));
    EXPECT_EQ(sceNpTusPollAsync(running, nullptr), 1);
    std::int32_t waited = 0;
    // Starts at -1 so that the 0 checked later must come from the wait call.
    std::int32_t status = -1;
    std::thread waiter([&] { status = sceNpTusWaitAsync(running, &waited); });
    // Gives the other thread time to enter its wait, so that the abort has a waiter to wake.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sceNpTusAbortRequest(running), 0);
    waiter.join();
    // The wait itself succeeds; the abort shows up in the request's result.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(waited, Aborted);
    // The server answers after all: the result stays, the records stay as the game left them.
    const auto sent = LastPacket(204);
    ASSERT_TRUE(sent);
    ASSERT_TRUE(AnswerVariable(sent->packet_id));
    // Time for the client to read the late reply; checking sooner could pass before it had a
    // chance to do damage.
    std::this_thread::sleep_for(50ms);
    std::int32_t result = 0;
    EXPECT_EQ(sceNpTusPollAsync(running, &result), 0);
    EXPECT_EQ(result, Aborted);
    EXPECT_TRUE(AllFill(records, 0, 120)) << "a reply for a finished request writes nothing";

    // The second request finishes (a status-only storage read completes at once), then the
    // title context goes with both.
    ASSERT_EQ(sceNpTssGetStorageAsync(finished), 0);
    // The aborted request is used again: a finished request can start another operation.
    ASSERT_EQ(
        sceNpTusGetMultiSlotVariableAsync(running, nullptr, slots, records.data(), 120, 1, nullptr),
        0);
    std::thread second([&] { status = sceNpTusWaitAsync(running, &waited); });
    std::this_thread::sleep_for(20ms);
    // Deleting the context has to end the running request first, otherwise the waiting thread
    // would stay blocked on a request that no longer exists.
    EXPECT_EQ(sceNpTusDeleteNpTitleCtx(title), 0);
    second.join();
    EXPECT_EQ(waited, Aborted);
    // Both requests are logged as active, the finished one too: what counts is that they had not
    // been deleted. Both ids are unknown afterwards.
    for (const std::int32_t req : {running, finished}) {
        EXPECT_TRUE(LoggedContains("Cannot delete title context " + std::to_string(title) +
                                   ": request " + std::to_string(req) + " is still active"));
        EXPECT_EQ(sceNpTusPollAsync(req, nullptr), Unknown);
    }
}

// The game's thread waiting alone reads the connection itself: a stray reply is dropped on it,
// and the answer that follows ends its wait, in the synchronous form and in the wait call.
TEST_F(NpTusTest, AWaitingCallReadsItsReplyOnTheCallingThread) {
    // The test sends each reply itself, so it controls what the waiting thread finds on the
    // connection.
    server.SetAnswering(false);
    const std::int32_t slots[] = {1};
    // Far above the ids the test's own requests use, so it matches none of them. It is raised
    // before each send, which gives every stray a log line of its own.
    std::uint64_t stray = 1'000'000;
    for (const bool sync : {true, false}) {
        SCOPED_TRACE(sync ? "synchronous" : "wait");
        const std::int32_t req = Request();
        ::Test::GuestBytes records(120, Fill);
        // The loop runs twice on one server, so the second round must not take the first round's
        // request for its own.
        const std::size_t before = Sent(204);
        if (!sync) {
            ASSERT_EQ(sceNpTusGetMultiSlotVariableAsync(req, nullptr, slots, records.data(), 120,
                                                        1, nullptr),
                      0);
        }
        std::int32_t waited = -1;
        auto call = std::async(std::launch::async, [&] {
            // The name appears in this thread's log lines; that is how the test later tells which
            // thread read the stray.
            Common::SetCurrentThreadName("GameTus");
            return sync ? sceNpTusGetMultiSlotVariable(req, nullptr, slots, records.data(), 120,
                                                       1, nullptr)
                        : sceNpTusWaitAsync(req, &waited);
        });
        // Waits up to 2 s for the request to arrive; the answer further down needs its packet id.
        for (int i = 0; i < 200 && Sent(204) == before; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        // Strays until the waiting thread reads one: it may not have reached its wait yet.
        bool read_by_game = false;
        // Another thread may read a stray as long as the game's thread is not waiting yet, so up
        // to 20 are sent, each given up to 2 s to appear in the log.
        for (int attempt = 0; attempt < 20 && !read_by_game; ++attempt) {
            ++stray;
            ASSERT_TRUE(server.SendReply(39, stray, {}));
            const std::string dropped = "pkt_id=" + std::to_string(stray) + " dropped";
            for (int i = 0; i < 200 && !LoggedContains(dropped); ++i) {
                std::this_thread::sleep_for(10ms);
            }
            // The line that reports the drop carries the name of the thread that read it.
            read_by_game = LoggedLine(dropped).find("(GameTus)") != std::string::npos;
        }
        EXPECT_TRUE(read_by_game);
        const auto sent = LastPacket(204);
        ASSERT_TRUE(sent);
        ASSERT_TRUE(AnswerVariable(sent->packet_id));
        // Bounded, so that a lost wake-up is reported instead of get() blocking without end.
        ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
        // The one variable read is the request's result.
        EXPECT_EQ(call.get(), sync ? 1 : 0);
        if (!sync) {
            EXPECT_EQ(waited, 1);
        }
    }
}

// A server that keeps the connection and answers nothing: a synchronous call returns once the
// time-out the game set (on the title context, or on the request itself) has passed, and the
// reply that comes after writes nothing.
TEST_F(NpTusTest, SynchronousCallsEndAtTheTimeOutTheGameSet) {
    const OrbisNpId alice = NpIdOf("alice");
    const std::int32_t title = sceNpTusCreateNpTitleCtx(0, &alice);
    // Titles and requests are numbered separately, so both are 1 here and the time-out call below
    // gets an id that fits either.
    ASSERT_EQ(sceNpTusCreateRequest(title), title); // the same number names both
    EXPECT_EQ(sceNpTusSetTimeout(4242, 100000), Unknown);
    // The title context first; the requests made on it afterwards take its time-out.
    ASSERT_EQ(sceNpTusSetTimeout(title, 300000), 0);
    // Made after the title context got its time-out, because a request takes the value over when
    // it is created.
    const std::int32_t own = sceNpTusCreateRequest(title);
    const std::int32_t inherited = sceNpTusCreateRequest(title);
    // This request's id is 2 and no title context has that number, so the call can only mean the
    // request.
    ASSERT_EQ(sceNpTusSetTimeout(own, 600000), 0); // the request's own
    server.SetAnswering(false);
    const std::int32_t slots[] = {1};
    for (const auto& [id, limit] : {std::pair{inherited, 300ms}, std::pair{own, 600ms}}) {
        SCOPED_TRACE(id);
        ::Test::GuestBytes records(120, Fill);
        const auto start = std::chrono::steady_clock::now();
        // The id is copied by an init-capture, since C++17 does not let a lambda capture a
        // structured binding by name.
        auto call = std::async(std::launch::async, [&, id = id] {
            return sceNpTusGetMultiSlotVariable(id, nullptr, slots, records.data(), 120, 1,
                                                nullptr);
        });
        // A call that misses its time-out is aborted after 10 s, so that get() below returns and
        // the test fails instead of hanging.
        if (call.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the call still waits";
            sceNpTusAbortRequest(id);
        }
        EXPECT_EQ(call.get(), ServerError);
        // Checks only that the call did not return early; a slow machine may take longer without
        // failing the test.
        EXPECT_GE(std::chrono::steady_clock::now() - start, limit);
        EXPECT_TRUE(LoggedContains(fmt::format("had no answer within {} ms", limit.count())));
        // The server did receive the request, so the timed-out call can still be answered under
        // its real packet id.
        const auto sent = LastPacket(204);
        ASSERT_TRUE(sent.has_value());
        ASSERT_TRUE(AnswerVariable(sent->packet_id));
        // Leaves time for the late reply to be read before the result and the records are checked.
        std::this_thread::sleep_for(100ms);
        std::int32_t result = 0;
        EXPECT_EQ(sceNpTusPollAsync(id, &result), 0);
        // The time-out's result stays; the late answer would have made it 1.
        EXPECT_EQ(result, ServerError);
        EXPECT_TRUE(AllFill(records, 0, 120)) << "a late reply writes nothing";
    }
}

TEST_F(NpTusTest, ARequestTheHandlerCannotSendFinishesWithItsCode) {
    // Bob has no session here, and then no communication id: without the completion the wait
    // would never return.
    const std::int32_t slots[] = {1};
    ::Test::GuestBytes records(120);
    // A title context by online id can be made for a user without a session, unlike one by user
    // id; the refusal comes only when an operation starts.
    const std::int32_t bob = Request("bob");
    // The code is returned at once and also becomes the request's result, so a game that ignores
    // the return value and waits still gets an answer.
    EXPECT_EQ(
        sceNpTusGetMultiSlotVariableAsync(bob, nullptr, slots, records.data(), 120, 1, nullptr),
        SignedOut);
    std::int32_t result = 0;
    EXPECT_EQ(sceNpTusWaitAsync(bob, &result), 0);
    EXPECT_EQ(result, SignedOut);
    EXPECT_TRUE(LoggedContains("has no online session"));
    EXPECT_EQ(sceNpTusGetMultiSlotVariable(bob, nullptr, slots, records.data(), 120, 1, nullptr),
              SignedOut)
        << "the synchronous form returns the refusal without waiting";

    // Changed after alice signed in, so the communication id must be looked up later than the
    // sign-in for the refusal to occur.
    Common::ElfInfo::Instance().np_comm_ids = {std::string(12, '\0')};
    const std::int32_t alice = Request();
    // The account id 0 names the signed-in user's own account.
    EXPECT_EQ(sceNpTusDeleteMultiSlotVariableAAsync(alice, 0, slots, 1, nullptr), Invalid);
    EXPECT_EQ(Finished(alice), Invalid);
    EXPECT_TRUE(LoggedContains("not sent: no NP communication id for service label 0"));
    EXPECT_FALSE(LoggedContains("rejecting request")) << "the handler logs nothing of its own";
    EXPECT_EQ(Sent(213), 0u);
}

TEST_F(NpTusTest, ARequestDeletedAfterItsLookupGetsNoContext) {
    // An operation resolves its request, then another thread deletes it: the new context is
    // installed only into a request that still exists, looked up again.
    const std::int32_t req = Request();
    // Holds the user id and the online id found by the lookup; the request itself may be gone by
    // the time they are used.
    Resolved resolved;
    ASSERT_EQ(ResolveTus(req, resolved), 0);
    EXPECT_EQ(resolved.user_id, 1000);
    EXPECT_EQ(resolved.own_online_id, "alice");
    // Done on the same thread, between the lookup and the installation, which gives the unlucky
    // order every time without a race.
    ASSERT_EQ(sceNpTusDeleteRequest(req), 0);
    std::shared_ptr<TusRequestCtx> ctx;
    bool stepped = false;
    // Must find the request again by its id and fail before it runs the step, because the step
    // would change the state of a request that is gone.
    EXPECT_EQ(InstallContext(req, ctx,
                             [&](TusTransferState&) {
                                 stepped = true;
                                 return 0;
                             }),
              Unknown);
    EXPECT_FALSE(stepped);
    EXPECT_EQ(sceNpTusPollAsync(req, nullptr), Unknown);
}

// Each case is one call that must be refused, with its code and its log line. Cases with two
// faults at once fix which check runs first. The forms differ in their codes for the same mistake,
// so a shared check must keep those differences.
TEST_F(NpTusTest, ArgumentChecksRunInTheirOrderWithTheirCodesAndSendNothing) {
    const std::int32_t req = Request();
    // One more than the limit of 64. The zeros are valid slot numbers, so only the length is at
    // fault, and shorter counts can use the same array.
    const std::int32_t slots65[65] = {};
    // The bad slot comes last, so the check has to look at the whole array.
    const std::int32_t negative[] = {0, 5, -1};
    ::Test::GuestBytes buffer(528 * 102);
    void* out = buffer.data();
    // The value plays no part; calls that take no option must refuse a pointer that is not null.
    int option = 0;
    const char* empty = "";
    const OrbisNpId alice = NpIdOf("alice");
    const std::int64_t values[65] = {};
    // Entries are 20 bytes apart: 16 characters, then a terminator at index 16.
    std::vector<char> users(20 * 102, 'u');
    for (std::size_t i = 0; i < 102; ++i) {
        users[i * 20 + 16] = '\0';
    }
    users[2 * 20] = '\0'; // the third entry is empty
    // The size field says 16 where the struct has 24 bytes.
    OrbisNpTusGetFriendsOptParam short_option{16, nullptr, nullptr};
    const std::uint32_t zero = 0;
    // The size is right here, so the check goes on to the rank, which counts from 1.
    OrbisNpTusGetFriendsOptParam rank_zero{24, &zero, nullptr};
    // `line` is a part of the log line the refusal must write. The calls capture the locals above
    // by reference and so may run only inside this test.
    struct Case {
        const char* what;
        std::function<std::int32_t()> call;
        std::int32_t code;
        std::string line;
    };
    const Case cases[] = {
        {"multi-slot 65",
         [&] {
             // The size fits 65 records, which leaves the count as the only fault.
             return sceNpTusGetMultiSlotVariableAsync(req, nullptr, slots65, out, 65 * 120, 65,
                                                      nullptr);
         },
         Slots, "Too many slots requested: 65"},
        {"multi-slot VUser 65",
         [&] {
             return sceNpTusGetMultiSlotVariableVUserAsync(req, "v", slots65, out, 65 * 120, 65,
                                                           nullptr);
         },
         Slots, "too many slots: arrayLen=65 (max 64)"},
        {"multi-slot 0",
         [&] {
             // With no slots the plain form answers Invalid, while the virtual user form below
             // answers Missing.
             return sceNpTusGetMultiSlotVariableAsync(req, nullptr, slots65, out, 0, 0, nullptr);
         },
         Invalid, "Invalid argument"},
        {"multi-slot VUser 0",
         [&] {
             return sceNpTusGetMultiSlotVariableVUserAsync(req, "v", slots65, out, 0, 0, nullptr);
         },
         Missing, "insufficient argument"},
        {"multi-slot option",
         [&] { return sceNpTusGetMultiSlotVariableAAsync(req, 0, slots65, out, 120, 1, &option); },
         Invalid, "Invalid argument"},
        {"negative slot",
         [&] {
             // 360 is right for three records, so the call gets as far as the slot numbers.
             return sceNpTusGetMultiSlotVariableAsync(req, nullptr, negative, out, 360, 3, nullptr);
         },
         Invalid, "Invalid slot ID found"},
        {"size short",
         [&] {
             // Two records need 240 bytes; one byte less is already refused.
             return sceNpTusGetMultiSlotVariableForCrossSaveAsync(req, 0, slots65, out, 239, 2,
                                                                  nullptr);
         },
         Size,
         "size mismatch: variablesSize=239 but arrayLen 2 * "
         "sizeof(OrbisNpTusVariableForCrossSave)=240"},
        {"AVUser empty after size",
         [&] {
             // The size of 120 is right here, because the size is checked before the empty name.
             return sceNpTusGetMultiSlotVariableAVUserAsync(req, empty, slots65, out, 120, 1,
                                                            nullptr);
         },
         Invalid, "Invalid virtual user ID"},
        {"AVUser null",
         [&] {
             // A null name counts as a missing argument, an empty one as an invalid one.
             return sceNpTusGetMultiSlotVariableAVUserAsync(req, nullptr, slots65, out, 120, 1,
                                                            nullptr);
         },
         Missing, "insufficient argument"},
        {"multi-user 102",
         [&] {
             // The limit for owners is 101, not the 64 that holds for slots.
             return sceNpTusGetMultiUserVariableAsync(req, &alice, 0, out, 102 * 120, 102, nullptr);
         },
         Users, "too many users: arrayLen=102 (max 101)"},
        {"multi-user AVUser third empty, unknown request",
         [&] {
             // The request 9999 does not exist, yet the answer is about the list: the arguments
             // are checked before the request is looked up.
             return sceNpTusGetMultiUserVariableAVUserAsync(9999, users.data(), 0, out, 3 * 120, 3,
                                                            nullptr);
         },
         Invalid, "empty virtual user at index 2"},
        {"friends 101",
         [&] {
             // Friends stop at 100, one less than the users of a multi-user read, but share their
             // code.
             return sceNpTusGetFriendsVariableAsync(req, 0, 0, 1, out, 101 * 120, 101, nullptr);
         },
         Users, "too many friends"},
        {"friends sort 5",
         [&] { return sceNpTusGetFriendsVariableAAsync(req, 0, 0, 5, out, 120, 1, nullptr); },
         Invalid, "invalid sortType 5"},
        {"friends plain option",
         [&] { return sceNpTusGetFriendsVariableAsync(req, 0, 0, 1, out, 120, 1, &option); },
         Invalid, "invalid argument"},
        {"friends option size",
         [&] { return sceNpTusGetFriendsVariableAAsync(req, 0, 0, 1, out, 120, 1, &short_option); },
         Size,
         "size mismatch: option->size=16 but sizeof(OrbisNpTusGetFriendsVariableOptParam)=24"},
        {"friends rank 0",
         [&] { return sceNpTusGetFriendsVariableAAsync(req, 0, 0, 1, out, 120, 1, &rank_zero); },
         Invalid, "startSerialRank must be 1-based"},
        {"set 65",
         [&] {
             return sceNpTusSetMultiSlotVariableAsync(req, nullptr, slots65, values, 65, nullptr);
         },
         Slots, "Too many slots requested: 65"},
        {"set negative",
         [&] {
             return sceNpTusSetMultiSlotVariableAsync(req, nullptr, negative, values, 3, nullptr);
         },
         Invalid, "Invalid slot ID found"},
        {"add option before null",
         [&] {
             // The result record is null as well, which alone would be a missing argument; the
             // option is looked at first.
             return sceNpTusAddAndGetVariableAsync(req, nullptr, 0, 1, nullptr, nullptr, nullptr,
                                                   120, &option);
         },
         Invalid, "Invalid argument"},
        {"add A null and -1",
         [&] {
             // A null record and a bad slot together give Invalid here, but Missing in the
             // try-and-set case further down, so the two forms check in opposite order.
             return sceNpTusAddAndGetVariableAAsync(req, 0, -1, 1, nullptr, nullptr, nullptr, 120,
                                                    nullptr);
         },
         Invalid, "invalid argument"},
        {"add size 119",
         [&] {
             // One byte short of the 120-byte record.
             return sceNpTusAddAndGetVariableAsync(req, nullptr, 0, 1, nullptr, nullptr, out, 119,
                                                   nullptr);
         },
         Size, "size mismatch: outVariableSize=119 but sizeof(OrbisNpTusVariable)=120"},
        {"add VUser empty",
         [&] {
             return sceNpTusAddAndGetVariableVUserAsync(req, empty, 0, 1, nullptr, nullptr, out,
                                                        120, nullptr);
         },
         Invalid, "Invalid vuser"},
        {"try A null and -1",
         [&] {
             return sceNpTusTryAndSetVariableAAsync(req, 0, -1, 1, 0, nullptr, nullptr, nullptr,
                                                    nullptr, 120, nullptr);
         },
         Missing, "insufficient argument"},
        {"try null owner",
         [&] {
             // Try-and-set needs an owner; a null one does not stand for the own user as it does
             // when variables are set or read.
             return sceNpTusTryAndSetVariableAsync(req, nullptr, 0, 1, 0, nullptr, nullptr, nullptr,
                                                   out, 120, nullptr);
         },
         Missing, "insufficient argument"},
        {"try ope 7 plain",
         [&] {
             // Operation types run from 1 to 6. The plain form reports a wrong one as an invalid
             // argument, the account form below with a code of its own.
             return sceNpTusTryAndSetVariableAsync(req, &alice, 0, 7, 0, nullptr, nullptr, nullptr,
                                                   out, 120, nullptr);
         },
         Invalid, "invalid argument"},
        {"try ope 0 A",
         [&] {
             return sceNpTusTryAndSetVariableAAsync(req, 0, 0, 0, 0, nullptr, nullptr, nullptr, out,
                                                    120, nullptr);
         },
         OpeType, "undefined opeType 0"},
        {"try cross-save size 121",
         [&] {
             // The size must match exactly, so one byte too many is refused like one too few.
             return sceNpTusTryAndSetVariableForCrossSaveAsync(req, 0, 0, 1, 0, nullptr, nullptr,
                                                               nullptr, out, 121, nullptr);
         },
         Size,
         "size mismatch: resultVariableSize=121 but sizeof(OrbisNpTusVariableForCrossSave)=120"},
        {"delete 0",
         [&] { return sceNpTusDeleteMultiSlotVariableAsync(req, &alice, slots65, 0, nullptr); },
         Missing, "missing required argument"},
        {"delete A 0",
         [&] { return sceNpTusDeleteMultiSlotDataAAsync(req, 0, slots65, 0, nullptr); }, Invalid,
         "invalid argument"},
        {"delete 65",
         [&] { return sceNpTusDeleteMultiSlotDataAsync(req, &alice, slots65, 65, nullptr); }, Slots,
         "too many slots: arrayLen=65 (max 64)"},
        {"data status 65 plain",
         [&] {
             // Too many slots, but this plain form answers with the code for too many users; the
             // account form below uses the one for slots.
             return sceNpTusGetMultiSlotDataStatusAsync(req, &alice, slots65, out, 65 * 496, 65,
                                                        nullptr);
         },
         Users, "too many slots per request"},
        {"data status 65 A",
         [&] {
             return sceNpTusGetMultiSlotDataStatusAAsync(req, 0, slots65, out, 65 * 528, 65,
                                                         nullptr);
         },
         Slots, "too many slots: arrayLen=65 (max 64)"},
        {"data status A 496",
         [&] {
             // 496 is the size of the plain status record; the account form's record has 528
             // bytes.
             return sceNpTusGetMultiSlotDataStatusAAsync(req, 0, slots65, out, 496, 1, nullptr);
         },
         Size,
         "size mismatch: statusArraySize=496 but arrayLen 1 * sizeof(OrbisNpTusDataStatusA)=528"},
        {"data status null owner",
         [&] {
             return sceNpTusGetMultiSlotDataStatusAsync(req, nullptr, slots65, out, 496, 1,
                                                        nullptr);
         },
         Missing, "insufficient argument"},
        {"friends status sort 3",
         [&] { return sceNpTusGetFriendsDataStatusAsync(req, 0, 0, 3, out, 496, 1, nullptr); },
         Invalid, "invalid argument"},
        {"get data cross-save 496",
         [&] { return sceNpTusGetDataForCrossSaveAsync(req, 0, 0, out, 496, nullptr, 0, nullptr); },
         Size,
         "size mismatch: dataStatusSize=496 but sizeof(OrbisNpTusDataStatusForCrossSave)=528"},
        {"get data AVUser option",
         [&] { return sceNpTusGetDataAVUserAsync(req, "v", 0, out, 528, nullptr, 0, &option); },
         Invalid, "Invalid option provided"},
        {"set data send > total",
         [&] {
             // A chunk of 11 bytes cannot belong to a total of 10.
             return sceNpTusSetDataAsync(req, nullptr, 0, 10, 11, out, nullptr, 0, nullptr, nullptr,
                                         nullptr);
         },
         Invalid, "Invalid argument"},
        {"set data A no data",
         [&] {
             return sceNpTusSetDataAAsync(req, 0, 0, 10, 10, nullptr, nullptr, 0, nullptr, nullptr,
                                          nullptr);
         },
         Missing, "Insufficient argument"},
        {"tss slot 16", [&] { return sceNpTssGetDataAsync(req, 16, out, 24, nullptr, 0, nullptr); },
         Invalid, "invalid slot id 16 (valid 0-15)"},
        {"tss slot -1", [&] { return sceNpTssGetDataAsync(req, -1, out, 24, nullptr, 0, nullptr); },
         Invalid, "invalid slot id -1 (valid 0-15)"},
        {"tss null status, bad size",
         [&] { return sceNpTssGetDataAsync(req, 0, nullptr, 32, nullptr, 0, nullptr); }, Missing,
         "insufficient argument: dataStatus is NULL"},
        {"tss status 0", [&] { return sceNpTssGetDataAsync(req, 0, out, 0, nullptr, 0, nullptr); },
         Size, "size mismatch: dataStatusSize=0 but sizeof(OrbisNpTssDataStatus)=24"},
        {"small storage 65537",
         [&] { return sceNpTssGetSmallStorageAsync(req, out, 65537, nullptr, nullptr); }, Invalid,
         "maxSize 65537 exceeds SCE_NP_TSS_MAX_SIZE 65536"},
        {"small storage option",
         [&] { return sceNpTssGetSmallStorageAsync(req, out, 10, nullptr, &option); }, Invalid,
         "invalid argument: option must be NULL"},
    };
    // Counts only the library's own commands, 201 to 214, so that other traffic on the connection
    // cannot disturb the comparison.
    const auto tus_packets = [&] {
        std::size_t count = 0;
        for (std::uint16_t command = 201; command <= 214; ++command) {
            count += Sent(command);
        }
        return count;
    };
    const std::size_t packets = tus_packets();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Several cases share a line such as "Invalid argument", so the count must rise with this
        // call; merely finding the line could be an earlier case's doing.
        const std::size_t before = LoggedCount(c.line);
        EXPECT_EQ(c.call(), c.code);
        EXPECT_GT(LoggedCount(c.line), before) << c.line;
    }
    // Status 1 is that of a request never started. All the refused calls used this one request, or
    // an unknown one, and left it as it was.
    EXPECT_EQ(sceNpTusPollAsync(req, nullptr), 1) << "no context was installed";
    EXPECT_EQ(tus_packets(), packets) << "nothing sent";
}

// The steps build on each other: slot i of alice holds 1000 + i after the first write, and the
// values expected later follow from it.
TEST_F(NpTusTest, VariablesWrittenAndReadInEveryRecordForm) {
    const std::int32_t req = Request();
    std::int32_t slots[64];
    std::int64_t values[64];
    for (int i = 0; i < 64; ++i) {
        slots[i] = i;
        values[i] = 1000 + i;
    }
    EXPECT_EQ(sceNpTusSetMultiSlotVariable(req, nullptr, slots, values, 64, nullptr), 0)
        << "64 slots accepted";
    EXPECT_EQ(LastSent<vosnet::TusSetMultiSlotVariableRequest>(203).ownernpid(), "alice")
        << "a null owner names the title context's own";

    // 64 slots into A records, the account id 0 naming the own account.
    ::Test::GuestBytes records(64 * 120, Fill);
    EXPECT_EQ(
        sceNpTusGetMultiSlotVariableA(req, 0, slots, records.data(), records.size(), 64, nullptr),
        64);
    const auto sent = LastSent<vosnet::TusGetMultiSlotVariableRequest>(204);
    EXPECT_EQ(sent.accountid(), static_cast<std::int64_t>(AliceId));
    // Record 63 starts at byte 7560 and its value lies 88 bytes in: 1000 + 63.
    EXPECT_EQ(U64(&records[63 * 120 + 88]), 1063u);
    EXPECT_EQ(IdAt(&records[0]), "alice");

    // Fewer entries than records: the rest untouched; the plain date sits at byte 44.
    ::Test::GuestBytes plain(5 * 120, Fill);
    // The buffer holds five records, 600 bytes, but three are asked for: the size must be exactly
    // 360, not merely large enough.
    EXPECT_EQ(
        sceNpTusGetMultiSlotVariable(req, nullptr, slots, plain.data(), plain.size(), 3, nullptr),
        0x80550714)
        << "the size counts the records asked for";
    EXPECT_EQ(sceNpTusGetMultiSlotVariable(req, nullptr, slots, plain.data(), 360, 3, nullptr), 3);
    EXPECT_NE(U64(&plain[44]), 0u);
    // The low half of this little-endian number is bytes 40 to 43, just before the date. They must
    // be written as 0 and not keep the fill byte.
    EXPECT_EQ(U64(&plain[40]) & 0xffffffffu, 0u);
    EXPECT_TRUE(AllFill(plain, 360, 600));

    // Add-and-get and try-and-set complete with 0 and fill their one record.
    ::Test::GuestBytes one(120, Fill);
    const std::uint64_t author = AliceId;
    EXPECT_EQ(sceNpTusAddAndGetVariableA(req, 0, 2, 5, &author, nullptr, one.data(), 120, nullptr),
              0);
    // Slot 2 held 1002 and 5 was added; the record returns the new value.
    EXPECT_EQ(U64(&one[88]), 1007u);
    // The author is an optional field and goes out because a pointer to one was given.
    EXPECT_TRUE(LastSent<vosnet::TusAddAndGetVariableRequest>(205).haslastchangedauthor());
    const std::int64_t compare = 1007;
    // The lowest and the highest operation type that are accepted.
    for (const std::int32_t ope : {1, 6}) {
        SCOPED_TRACE(ope);
        EXPECT_EQ(sceNpTusTryAndSetVariableForCrossSave(req, 0, 2, ope, 7, &compare, nullptr,
                                                        nullptr, one.data(), 120, nullptr),
                  0);
    }
    EXPECT_TRUE(LastSent<vosnet::TusTryAndSetVariableRequest>(211).hascomparevalue());

    // Virtual users: 20 characters are cut to 16; multi-user lists keep their order.
    EXPECT_EQ(
        sceNpTusSetMultiSlotVariableVUser(req, "abcdefghijklmnopqrst", slots, values, 1, nullptr),
        0);
    EXPECT_EQ(LastSent<vosnet::TusSetMultiSlotVariableRequest>(203).virtualuser(),
              "abcdefghijklmnop");
    const OrbisNpId owners[] = {NpIdOf("bob"), NpIdOf("")};
    ::Test::GuestBytes two(240, Fill);
    EXPECT_EQ(sceNpTusGetMultiUserVariable(req, owners, 0, two.data(), 240, 2, nullptr), 2);
    const auto multi = LastSent<vosnet::TusGetMultiUserVariableRequest>(210);
    ASSERT_EQ(multi.ownernpids_size(), 2);
    EXPECT_EQ(multi.ownernpids(1), "alice") << "an empty entry names the own id";
    // The own user's slot 0 still holds 1000: the write for the virtual user just before went to
    // another owner.
    EXPECT_EQ(U64(&two[120 + 88]), 1000u);

    // Friends from rank 11: the server is asked from index 10 and the total is stored.
    std::uint32_t total = 0;
    // Ranks count from 1 and the server's index from 0, hence 11 here and 10 in the request.
    const std::uint32_t rank = 11;
    OrbisNpTusGetFriendsOptParam opt{24, &rank, &total};
    ::Test::GuestBytes friends(120, Fill);
    EXPECT_GE(sceNpTusGetFriendsVariableA(req, 0, 1, 1, friends.data(), 120, 1, &opt), 0);
    EXPECT_EQ(LastSent<vosnet::TusGetFriendsVariableRequest>(212).startindex(), 10u);

    // A delete, and a server error that leaves the records untouched.
    const OrbisNpId alice = NpIdOf("alice");
    EXPECT_EQ(sceNpTusDeleteMultiSlotVariable(req, &alice, slots, 1, nullptr), 0);
    // Passes both when the server dropped the slot and when it kept it without a variable.
    EXPECT_FALSE(server.Tus().Slot("alice", 0).value_or(VosNetTest::TusSlot{}).has_variable);
    // The next read gets a reply whose error byte is 23, which the game must see as the code
    // 0x80550806.
    server.Tus().SetFault(204, VosNetTest::ScoreFault::ErrorByte, 23);
    // The buffer still holds the records read earlier, so it is filled again to show that the two
    // failing reads write nothing.
    std::fill(plain.begin(), plain.end(), Fill);
    EXPECT_EQ(sceNpTusGetMultiSlotVariable(req, nullptr, slots, plain.data(), 120, 1, nullptr),
              static_cast<std::int32_t>(0x80550806));
    // A reply that cannot be parsed counts as a server error, separate from an error the server
    // itself reports.
    server.Tus().SetFault(204, VosNetTest::ScoreFault::Unparsable);
    EXPECT_EQ(sceNpTusGetMultiSlotVariable(req, nullptr, slots, plain.data(), 120, 1, nullptr),
              ServerError);
    EXPECT_TRUE(AllFill(plain, 0, 600));
}

// The request keeps the chunks and adds up their sizes; the upload command goes out only once the
// announced total is reached.
TEST_F(NpTusTest, UploadsGatherChunksAndSendExactlyTheTotal) {
    const std::int32_t req = Request();
    // Three chunks of 400 bytes for a total of 1000, so the last one brings 200 bytes too many.
    std::vector<std::uint8_t> blob(1200);
    for (std::size_t i = 0; i < blob.size(); ++i) {
        blob[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    OrbisNpTusDataInfo info{};
    info.info_size = 500; // more than the block holds: 384 bytes go
    std::memset(info.data, 'i', sizeof(info.data));
    const std::size_t uploads = Sent(201);
    // The info is given with the first chunk only and must be kept until the upload is sent two
    // calls later.
    EXPECT_EQ(sceNpTusSetData(req, nullptr, 3, 1000, 400, blob.data(), &info, sizeof(info), nullptr,
                              nullptr, nullptr),
              0);
    EXPECT_EQ(sceNpTusSetData(req, nullptr, 3, 1000, 400, blob.data() + 400, nullptr, 0, nullptr,
                              nullptr, nullptr),
              0);
    EXPECT_EQ(Sent(201), uploads) << "two chunks, nothing sent";
    // 800 bytes are there already, so only the first 200 of this chunk are used.
    EXPECT_EQ(sceNpTusSetData(req, nullptr, 3, 1000, 400, blob.data() + 800, nullptr, 0, nullptr,
                              nullptr, nullptr),
              0);
    EXPECT_EQ(Sent(201), uploads + 1);
    const auto stored = server.Tus().Slot("alice", 3);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->data, VosNet::Bytes(blob.begin(), blob.begin() + 1000))
        << "the last chunk gives only what is missing";
    EXPECT_EQ(stored->info, std::string(384, 'i'));

    // A total one packet cannot carry is refused before anything is kept.
    EXPECT_EQ(sceNpTusSetDataAAsync(req, 0, 4, std::uint64_t{1} << 40, 10, blob.data(), nullptr, 0,
                                    nullptr, nullptr, nullptr),
              Invalid);
    EXPECT_TRUE(LoggedContains("totalSize 1099511627776 exceeds max"));
    EXPECT_EQ(
        sceNpTusSetDataA(req, 0, 4, 10, 10, blob.data(), nullptr, 391, nullptr, nullptr, nullptr),
        0)
        << "sent at once; an info record under 392 bytes is dropped";
    EXPECT_EQ(server.Tus().Slot("alice", 4)->info, "");
}

TEST_F(NpTusTest, DataIsReadInWindowsThatRestartForAnotherSlot) {
    // Three windows of 100 bytes exactly, with byte i holding i in 8 bits, so a window's first
    // byte shows where it began.
    VosNet::Bytes blob(300);
    for (std::size_t i = 0; i < blob.size(); ++i) {
        blob[i] = static_cast<std::uint8_t>(i);
    }
    server.Tus().SetData("alice", 1, blob, std::string(500, 'x'));
    server.Tus().SetData("alice", 2, {9, 9});
    const std::int32_t req = Request();
    ::Test::GuestBytes status(528, Fill);
    ::Test::GuestBytes window(100, Fill);
    // The read position is kept in the request, together with the slot it belongs to. The calls
    // must therefore share one request to move forward.
    const auto read = [&](std::int32_t slot) {
        return sceNpTusGetDataA(req, 0, slot, status.data(), status.size(), window.data(), 100,
                                nullptr);
    };
    EXPECT_EQ(read(1), 100);
    EXPECT_EQ(read(1), 100);
    EXPECT_EQ(window[0], 100) << "bytes 100 to 199";
    // Offset 88 holds the address of the game's own buffer, not of a copy inside the library.
    EXPECT_EQ(U64(&status[88]), reinterpret_cast<std::uint64_t>(window.data()));
    EXPECT_EQ(U64(&status[96]), 300u);
    EXPECT_EQ(U64(&status[104]), 384u) << "the info is cut to its block";
    // The info follows its 8-byte size at offset 104, so its last byte, number 383, is at 495,
    // directly before the account id at 496.
    EXPECT_EQ(status[104 + 8 + 383], 'x');
    EXPECT_EQ(U64(&status[496]), AliceId);
    // The whole slot is 2 bytes long, so the window is filled only in part and the result is the
    // number of bytes read.
    EXPECT_EQ(read(2), 2);
    EXPECT_EQ(read(1), 100);
    EXPECT_EQ(window[0], 0) << "another slot in between starts again";
    EXPECT_EQ(read(1), 100);
    // The windows since the restart began at 0, 100 and 200, which reaches the end of the 300
    // bytes.
    EXPECT_EQ(read(1), 100);
    EXPECT_EQ(read(1), 0) << "a window past the end";
    // With no byte read the record names no data, so the address is 0 instead of the buffer's.
    EXPECT_EQ(U64(&status[88]), 0u);
    EXPECT_EQ(U64(&status[96]), 300u) << "the status still filled";

    // Status only, into a plain record cut to the game's size.
    ::Test::GuestBytes plain(496 + 8, Fill);
    // No data buffer, so the result is 0. This plain form takes a status size below 496 and fills
    // only that many bytes, whereas the account forms refuse a size that does not fit.
    EXPECT_EQ(sceNpTusGetData(req, nullptr, 1, plain.data(), 100, nullptr, 0, nullptr), 0);
    EXPECT_EQ(IdAt(plain.data()), "alice");
    EXPECT_TRUE(AllFill(plain, 100, plain.size()));

    // Statuses of many slots and of many owners.
    const std::int32_t slots[] = {1, 2, 3};
    ::Test::GuestBytes statuses(3 * 528, Fill);
    // Slot 3 was never written, yet it counts: the result is the number of records, not of slots
    // with data.
    EXPECT_EQ(sceNpTusGetMultiSlotDataStatusForCrossSave(req, 0, slots, statuses.data(),
                                                         statuses.size(), 3, nullptr),
              3);
    EXPECT_EQ(U64(&statuses[528 + 96]), 2u);
    const std::uint64_t accounts[] = {AliceId, BobId};
    // Bob has no data in slot 1 but still takes up a record, so the result is 2.
    EXPECT_EQ(
        sceNpTusGetMultiUserDataStatusA(req, accounts, 1, statuses.data(), 2 * 528, 2, nullptr), 2);
    EXPECT_EQ(U64(&statuses[96]), 300u);
}

// Each read asks for the next step of the current slot, and a change of slot starts over. The
// requests seen by the server show the walk more directly than the data does.
TEST_F(NpTusTest, SmallStorageSlotsAreWalkedInReceiveSteps) {
    VosNet::Bytes blob(250);
    for (std::size_t i = 0; i < blob.size(); ++i) {
        blob[i] = static_cast<std::uint8_t>(i);
    }
    // All 16 slots, 0 to 15, get the same content, so only the offsets can tell the reads apart.
    for (std::int32_t slot = 0; slot < 16; ++slot) {
        server.Tus().SetSmallStorage(slot, blob, 77);
    }
    const std::int32_t req = Request();
    std::uint8_t status[24];
    ::Test::GuestBytes data(100, Fill);
    const auto offsets = [&] {
        std::vector<std::uint64_t> sent;
        for (const auto& p : server.Packets()) {
            if (p.command == 214) {
                vosnet::TssGetDataRequest message;
                std::uint32_t length = 0;
                std::memcpy(&length, p.body.data() + 12, 4);
                EXPECT_TRUE(message.ParseFromArray(p.body.data() + 16, static_cast<int>(length)));
                // The largest 64-bit number marks a request without an offset, which is not the
                // same as one that sends offset 0.
                sent.push_back(message.hasoffset() ? message.offset() : ~0ull);
            }
        }
        return sent;
    };
    // Only the third read repeats the slot before it and so continues at 100. The last one returns
    // to slot 2 and starts over, as one position is kept and not one per slot.
    for (std::int32_t slot : {15, 2, 2, 3, 2}) {
        EXPECT_EQ(sceNpTssGetData(req, slot, status, 24, data.data(), 100, nullptr), 0);
    }
    EXPECT_EQ(offsets(), (std::vector<std::uint64_t>{~0ull, ~0ull, 100, ~0ull, ~0ull}));
    EXPECT_EQ(U64(status + 16), 250u) << "the content length";
    // An option offset is sent as it is, and the walk still moves on.
    const std::uint64_t zero = 0;
    // The walk in slot 2 stands at 100 at this point, after one read.
    const OrbisNpTssGetDataOptParam option{32, &zero, nullptr, nullptr};
    // Sends 0 as the option says, while the walk advances from 100 to 200.
    EXPECT_EQ(sceNpTssGetData(req, 2, status, 24, data.data(), 100, &option), 0);
    // Asks at 200 without a buffer, and since nothing was handed over the next read asks at 200
    // again.
    EXPECT_EQ(sceNpTssGetData(req, 2, status, 24, nullptr, 100, nullptr), 0);
    EXPECT_EQ(sceNpTssGetData(req, 2, status, 24, data.data(), 100, nullptr), 0);
    const auto sent = offsets();
    EXPECT_EQ(std::vector<std::uint64_t>(sent.end() - 3, sent.end()),
              (std::vector<std::uint64_t>{0, 200, 200}))
        << "no data: the walk does not move";
    // Byte 200 of the content is 200, so the last read did deliver the data of its offset.
    EXPECT_EQ(data[0], 200);

    ::Test::GuestBytes whole(65536, Fill);
    std::uint64_t length = 0;
    // 65536 is the largest size accepted. The length returned is that of the content, 250, not of
    // the buffer.
    EXPECT_EQ(sceNpTssGetSmallStorage(req, whole.data(), 65536, &length, nullptr), 0);
    EXPECT_EQ(length, 250u);
    EXPECT_EQ(whole[249], 249);
    // Finishes at once with the result 0, so the poll right after it needs no waiting.
    EXPECT_EQ(sceNpTssGetStorageAsync(req), 0);
    std::int32_t result = -1;
    EXPECT_EQ(sceNpTusPollAsync(req, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sceNpTssGetStorageAsync(9999), Unknown);
}

TEST_F(NpTusTest, ALostSessionFailsWaitingRequests) {
    server.SetAnswering(false);
    const std::int32_t req = Request();
    const std::int32_t slots[] = {0};
    // The plain delete needs an owner. The refused call starts nothing, so the same request can be
    // used for the valid one.
    ASSERT_EQ(sceNpTusDeleteMultiSlotDataAsync(req, nullptr, slots, 1, nullptr), Missing);
    const OrbisNpId alice = NpIdOf("alice");
    ASSERT_EQ(sceNpTusDeleteMultiSlotDataAsync(req, &alice, slots, 1, nullptr), 0);
    ASSERT_TRUE(server.WaitForPacketCount(1, 2s));
    // The request is still unanswered here, so the loss of the connection is the only thing that
    // can end it.
    server.DropConnections();
    std::int32_t result = 0;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (sceNpTusPollAsync(req, &result) == 1 && std::chrono::steady_clock::now() < deadline) {
        // Called by hand so that the handler notices the cut connection while the loop polls; the
        // loop gives up after 3 s if the request does not finish.
        NpHandler::Instance().CheckConnections();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(result, SignedOut);
}

// Looks up each export by its NID, under the current library name and, for some, under an older
// one too.
TEST(NpTusExports, EveryExportIsRegisteredByNidUnderItsLibraryNames) {
    Core::Loader::SymbolsResolver sym;
    RegisterLib(&sym);
    // 142 exports under the current name and 44 of them again under the older one make 186.
    EXPECT_EQ(sym.Size(), 186u);
    struct Row {
        const char* name;
        const char* nid;
        // Tells whether the export must also be found under the older library name; where it is
        // false, finding it there is a failure.
        bool compat;
    };
    const Row rows[] = {
#include "np_tus_export_rows.inc"
    };
    // Guards the included list: a row lost from it would otherwise only mean one check less.
    ASSERT_EQ(std::size(rows), 142u);
    std::size_t compat = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The NID is computed from the name again, so a slip in either column of the list shows up
        // here.
        EXPECT_EQ(Core::AeroLib::NidFromName(row.name), row.nid);
        const auto* plain = sym.FindSymbol(row.nid, "libSceNpTus", "libSceNpTus");
        ASSERT_NE(plain, nullptr);
        const auto* older = sym.FindSymbol(row.nid, "libSceNpTusCompat", "libSceNpTus");
        EXPECT_EQ(older != nullptr, row.compat);
        if (older != nullptr) {
            // Both names must lead to the same function, or games using the older one would run
            // other code.
            EXPECT_EQ(older->virtual_address, plain->virtual_address);
        }
        compat += row.compat ? 1 : 0;
    }
    // The current names were checked row by row; this total ties the flags of the list to the 186
    // registrations.
    EXPECT_EQ(compat, 44u);
}

// Runs without the fixture: these functions need no server, user or request to answer 0.
TEST(NpTusExports, StubsLogAndAnswer0) {
    EXPECT_EQ(sceNpTusSetThreadParam(), 0);
    EXPECT_EQ(sceNpTusCreateTitleCtx(), 0);
    EXPECT_EQ(sceNpTusChangeModeForOtherSaveDataOwners(), 0);
    // The synchronous form is a stub that takes no request, unlike the asynchronous one, which
    // finishes the request it is given.
    EXPECT_EQ(sceNpTssGetStorage(), 0);
}

} // namespace

} // namespace NpTusFile
