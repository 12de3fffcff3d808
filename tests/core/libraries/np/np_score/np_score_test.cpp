// The score library's title contexts and requests, with record-score over the project's vosNet
// test server on 127.0.0.1: ids and limits, poll, wait, abort and delete, and synchronous calls
// woken by another thread or by the loss of the session.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "common/thread.h"
#include "core/libraries/np/np_codes.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_handler/np_score_requests.h"
#include "core/libraries/np/np_score/np_score.h"
#include "core/libraries/np/online_settings.h"
#include "support/logged_test.h"
#include "vosnet/packet.h"
#include "vosnet/vosnet.pb.h"
#include "vosnet_server/server.h"

namespace NpScoreFile {

namespace {

using namespace std::chrono_literals;
using namespace Libraries::Np::NpScore;
using Libraries::Np::NpHandler;

using NpTest::Aborted;
using NpTest::InvalidArgument;
using NpTest::SignedOut;
using NpTest::TooMany;
// Comes back when a required pointer is null, and not just for an np id: the tests below also get
// it for null game data, a null comment and a null sanitizedComment. A range request for zero
// entries gives the same code.
constexpr std::int32_t NullNpId = static_cast<std::int32_t>(0x8055070c);
using NpTest::InvalidId;
using NpTest::ServerError;
// The board that SetUp creates on the server with default settings. Tests that need a second board
// create it themselves.
constexpr std::uint32_t Board = 3;

// Gives a test its own running server, one account on it and a local user with matching
// credentials, but signs nobody in. Tests that need a session get it through SignedInRequest, so
// the signed-out refusals can be tested from the plain fixture.
class NpScoreTest : public Test::LoggedTest {
protected:
    // The order matters: the server has to be started before its port is passed to the settings,
    // and the settings and the user list are in place before the handler is initialized.
    void SetUp() override {
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
        // Clears title contexts and requests left by an earlier test. The tests count on the first
        // id of both tables being 1.
        ResetForTest();
        auto& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.game_serial = "CUSA00001";
        // ElfInfo is shared by the whole process and a test may replace these ids, so the old ones
        // are kept here and put back in TearDown.
        saved_ids = info.np_comm_ids;
        info.np_comm_ids = {"NPWR05555_00"};
        VosNetTest::Account alice;
        alice.npid = "alice";
        alice.password = "pw-alice";
        // The account-id tests below look alice up by this same number, so the two must change
        // together.
        alice.account_id = 0xA11CE;
        server.AddAccount(alice);
        server.Scores().SetBoard(Board, {});
        ASSERT_TRUE(server.Start());
        settings = NpTest::InstallOnlineSettings(server.Port());
        users = NpTest::InstallUsers();
        User user;
        // Sign-in uses this local id, while the server knows the user by the npid below. The npid
        // and password have to equal those of the server account above.
        user.user_id = 1000;
        user.user_name = "alice";
        user.vosnet_enabled = true;
        user.vosnet_npid = "alice";
        user.vosnet_password = "pw-alice";
        Users list;
        list.user = {user};
        users->GetUserManager().SetUsers(std::move(list));
        NpHandler::Instance().Initialize();
    }
    void TearDown() override {
        // Score state goes first, then the handler with its session, and the server last, so the
        // handler is shut down while its peer still runs.
        ResetForTest();
        NpHandler::Instance().Shutdown();
        server.Stop();
        Common::ElfInfo::Instance().np_comm_ids = saved_ids;
        LoggedTest::TearDown();
    }
    static Libraries::Np::OrbisNpId NpIdOf(const char* online_id) {
        Libraries::Np::OrbisNpId id{};
        // The struct starts zeroed and strncpy pads with NULs, so a short name ends properly. A
        // name that fills handle.data would be copied without a NUL. An empty name gives the
        // all-NUL handle used in the refusal tests.
        std::strncpy(id.handle.data, online_id, sizeof(id.handle.data));
        return id;
    }
    // A request on a title context of the signed-in user.
    std::int32_t SignedInRequest() {
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns one. In a fresh fixture both the title context and the request get
        // id 1, which several tests rely on.
        EXPECT_TRUE(NpHandler::Instance().SignInUser(1000));
        const std::int32_t title = sceNpScoreCreateNpTitleCtxA(0, 1000);
        EXPECT_GT(title, 0);
        return sceNpScoreCreateRequest(title);
    }

    // Answers the newest record-score request with temporary rank 1; false when none was sent.
    bool AnswerRecordScore() {
        // The loop does not stop at the first match: a later record-score packet replaces an
        // earlier one, so a test that sends several requests in turn answers the one it sent last.
        std::optional<VosNetTest::Received> sent;
        for (const auto& packet : server.Packets()) {
            if (packet.command == 31) {
                sent = packet;
            }
        }
        if (!sent) {
            return false;
        }
        // The reply is a zero byte followed by the rank as 32 bits. It carries the packet id of
        // the request, which is how the client finds the call it belongs to; that call then
        // returns 0 with rank 1.
        VosNet::Bytes reply{0};
        VosNet::AppendU32(reply, 1);
        return server.SendReply(31, sent->packet_id, reply);
    }

    VosNetTest::TestServer server;
    std::shared_ptr<EmulatorSettingsImpl> settings;
    std::shared_ptr<UserSettingsImpl> users;
    // The communication ids found by SetUp, restored by TearDown.
    std::vector<std::string> saved_ids;
};

TEST_F(NpScoreTest, TitleContextsAndRequestsHaveLimitsAndFreshIds) {
    const auto nobody = NpIdOf("nobody");
    // The service label is checked before the np id is used: this np id is accepted further down
    // with label 0.
    EXPECT_EQ(sceNpScoreCreateNpTitleCtx(0xFFFFFFFF, &nobody), InvalidArgument);
    EXPECT_TRUE(LoggedContains("invalid serviceLabel"));
    EXPECT_EQ(sceNpScoreCreateNpTitleCtx(0, nullptr), NullNpId);
    // The A form takes a local user id and refuses one without a session. The plain form below
    // takes an np id and accepts an unknown one.
    EXPECT_EQ(sceNpScoreCreateNpTitleCtxA(0, 1000), SignedOut);
    EXPECT_TRUE(LoggedContains("userId 1000 is not signed in to NP"));

    // A user not signed in is stored as -1; ids start at 1 for both tables.
    EXPECT_EQ(sceNpScoreCreateNpTitleCtx(0, &nobody), 1);
    EXPECT_TRUE(LoggedContains("CreateNpTitleCtx id=1 serviceLabel=0 userId=-1"));
    // Requests are counted apart from title contexts, so title context 1 and request 1 exist side
    // by side.
    EXPECT_EQ(sceNpScoreCreateRequest(1), 1);
    EXPECT_EQ(sceNpScoreCreateRequest(99), InvalidId);
    // Context 1 exists already, so ids 2 to 32 add 31 more and bring the table to its limit of 32.
    for (int i = 2; i <= 32; ++i) {
        ASSERT_EQ(sceNpScoreCreateNpTitleCtx(0, &nobody), i);
    }
    EXPECT_EQ(sceNpScoreCreateNpTitleCtx(0, &nobody), TooMany);
    EXPECT_TRUE(LoggedContains("Too many title contexts already exist (32)"));
    // Deleting leaves 31 contexts and so frees a place, but the next id continues from 32 and does
    // not go back to 5.
    EXPECT_EQ(sceNpScoreDeleteNpTitleCtx(5), 0);
    EXPECT_EQ(sceNpScoreCreateNpTitleCtx(0, &nobody), 33) << "ids are never reused";
    // The limit covers requests of different title contexts together: request 1 on context 1 and
    // these 31 on context 2 make 32.
    for (int i = 2; i <= 32; ++i) {
        ASSERT_EQ(sceNpScoreCreateRequest(2), i);
    }
    EXPECT_EQ(sceNpScoreCreateRequest(2), TooMany);
    EXPECT_TRUE(LoggedContains("too many requests (32)"));
    // As with title contexts, the free place is usable again but under a new id: after request 7
    // is gone the next one is 33.
    EXPECT_EQ(sceNpScoreDeleteRequest(7), 0);
    EXPECT_EQ(sceNpScoreDeleteRequest(7), InvalidId);
    EXPECT_EQ(sceNpScoreCreateRequest(2), 33);

    // Deleting a title context removes its requests.
    EXPECT_EQ(sceNpScoreDeleteNpTitleCtx(2), 0);
    EXPECT_EQ(sceNpScoreDeleteNpTitleCtx(2), InvalidId);
    std::int32_t result = 0;
    // Request 3 was made on title context 2, so it went with it. Poll, wait and abort all refuse
    // it like an id that never existed.
    EXPECT_EQ(sceNpScorePollAsync(3, &result), InvalidId);
    EXPECT_TRUE(LoggedContains("PollAsync invalid reqId 3"));
    EXPECT_EQ(sceNpScoreWaitAsync(3, &result), InvalidId);
    EXPECT_EQ(sceNpScoreAbortRequest(3), InvalidId);
    // A poll returns 1 while the request is unfinished, and a null result pointer is accepted.
    EXPECT_EQ(sceNpScorePollAsync(1, nullptr), 1) << "request 1 lives on title context 1";
}

TEST_F(NpScoreTest, PollAbortAndRefusals) {
    const std::int32_t req = SignedInRequest();
    ASSERT_GT(req, 0);
    // A marker value: polling an unfinished request must leave the result variable alone.
    std::int32_t result = 5;
    EXPECT_EQ(sceNpScorePollAsync(req, &result), 1);
    EXPECT_EQ(result, 5);

    // Refusals before anything is sent: the option, game info of 190 bytes.
    int option = 0;
    EXPECT_EQ(
        sceNpScoreRecordScoreAsync(req, Board, 1, nullptr, nullptr, nullptr, nullptr, &option),
        InvalidArgument);
    OrbisNpScoreGameInfo info{};
    // One byte more than the accepted maximum of 189, which the next part of the test sends
    // successfully.
    info.info_size = 190;
    EXPECT_EQ(sceNpScoreRecordScoreAsync(req, Board, 1, nullptr, &info, nullptr, nullptr, nullptr),
              InvalidArgument);
    EXPECT_TRUE(LoggedContains("gameInfo->infoSize 190 exceeds max 189"));

    // 189 bytes and a comment without NUL: the comment goes out as 63 bytes.
    info.info_size = 189;
    OrbisNpScoreComment comment;
    std::memset(comment.utf8_comment, 'k', sizeof(comment.utf8_comment));
    std::uint32_t rank = 0;
    const std::uint64_t date = 1234;
    // The refusals above did not use the request up; the same one now carries a real call. The
    // synchronous form returns after the server's reply has filled in the rank.
    EXPECT_EQ(sceNpScoreRecordScore(req, Board, 77, &comment, &info, &rank, &date, nullptr), 0);
    EXPECT_EQ(rank, 1u);
    // A synchronous call also finishes its request, so a later poll returns 0 at once.
    EXPECT_EQ(sceNpScorePollAsync(req, nullptr), 0);
    const auto packet = server.WaitForCommand(31, 2s);
    ASSERT_TRUE(packet);
    vosnet::RecordScoreRequest sent;
    // The body holds 12 bytes of other fields, then the length of the protobuf message as 32 bits
    // at offset 12, then the message itself at offset 16.
    ASSERT_TRUE(sent.ParseFromArray(packet->body.data() + 16,
                                    static_cast<int>(VosNet::ReadU32(packet->body, 12))));
    EXPECT_EQ(sent.comment(), std::string(63, 'k'));
    EXPECT_EQ(sent.gameinfo().size(), 189u);
    EXPECT_EQ(sent.comparedate(), 1234u);

    // Abort of a finished request keeps its result; a fresh one becomes aborted for good.
    EXPECT_EQ(sceNpScoreAbortRequest(req), 0);
    EXPECT_EQ(sceNpScorePollAsync(req, &result), 0);
    EXPECT_EQ(result, 0);
    const std::int32_t fresh = sceNpScoreCreateRequest(1);
    EXPECT_EQ(sceNpScoreAbortRequest(fresh), 0);
    // The wait itself succeeds with 0; that the request was aborted is told through the result. No
    // call was ever started on this request, so the wait must return without one.
    EXPECT_EQ(sceNpScoreWaitAsync(fresh, &result), 0);
    EXPECT_EQ(result, Aborted);
    // The aborted state sticks: a new call on the request is refused with the same code. The
    // finished request above can be used again.
    EXPECT_EQ(
        sceNpScoreRecordScoreAsync(fresh, Board, 1, nullptr, nullptr, nullptr, nullptr, nullptr),
        Aborted);

    // A handler refusal is stored in the request: a blank communication id.
    Common::ElfInfo::Instance().np_comm_ids = {std::string(12, '\0')};
    EXPECT_EQ(
        sceNpScoreRecordScoreAsync(req, Board, 1, nullptr, nullptr, nullptr, nullptr, nullptr),
        InvalidArgument);
    // The caller learns of the refusal twice, from the return value above and from the poll, which
    // treats the request as finished.
    EXPECT_EQ(sceNpScorePollAsync(req, &result), 0);
    EXPECT_EQ(result, InvalidArgument);
}

TEST_F(NpScoreTest, PlayerCharacterIdOfTitleContextsAndRequests) {
    const std::int32_t req = SignedInRequest(); // title context 1, request 1
    // The value is checked before the id: 77 names nothing, yet the answer is InvalidArgument.
    // With a valid value, the unknown id 9 below gives InvalidId.
    EXPECT_EQ(sceNpScoreSetPlayerCharacterId(77, -1), InvalidArgument);
    EXPECT_TRUE(LoggedContains("SetPlayerCharacterId: pcId=-1 < 0"));
    // Id 1 is a title context and a request at once, and the title context is taken. The change
    // reaches requests made later, not request 1.
    EXPECT_EQ(sceNpScoreSetPlayerCharacterId(1, 5), 0);
    EXPECT_TRUE(LoggedContains("SetPlayerCharacterId: titleCtxId=1 pcId=5"));
    const std::int32_t later = sceNpScoreCreateRequest(1);
    // Id 2 exists just as a request, so this call sets the request's own value and leaves the 5 of
    // the title context alone.
    EXPECT_EQ(sceNpScoreSetPlayerCharacterId(later, 0), 0);
    EXPECT_TRUE(LoggedContains("SetPlayerCharacterId: reqId=2 pcId=0"));
    EXPECT_EQ(sceNpScoreSetPlayerCharacterId(9, 1), InvalidId);
    // Request 1 kept pcId 0; a request made after the change sends 5.
    const std::int32_t third = sceNpScoreCreateRequest(1);
    EXPECT_EQ(sceNpScoreRecordScore(req, Board, 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(sceNpScoreRecordScore(third, Board, 2, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    // Collects the ids in the order the packets were received. The two calls above ran one after
    // the other, so request 1 with 0 comes before the third request with 5.
    std::vector<std::int32_t> pc_ids;
    for (const auto& packet : server.Packets()) {
        if (packet.command == 31) {
            vosnet::RecordScoreRequest sent;
            ASSERT_TRUE(sent.ParseFromArray(packet.body.data() + 16,
                                            static_cast<int>(VosNet::ReadU32(packet.body, 12))));
            pc_ids.push_back(sent.pcid());
        }
    }
    EXPECT_EQ(pc_ids, (std::vector<std::int32_t>{0, 5}));
}

TEST_F(NpScoreTest, SynchronousCallsWakeOnAbortDeleteAndSignOut) {
    const std::int32_t req = SignedInRequest();
    // From here on the server takes packets without replying, so a synchronous call stays blocked
    // until something else ends it.
    server.SetAnswering(false);
    struct Case {
        const char* what;
        // The action that has to wake the blocked call, run on the test's thread with the id of
        // the request in use.
        std::function<void(std::int32_t)> end;
        std::int32_t expected;
    };
    // The title delete has to stay last: it removes title context 1, on which the loop makes the
    // request for the following case. The id it leaves behind is replaced after the loop.
    const Case cases[] = {
        {"abort", [](std::int32_t id) { sceNpScoreAbortRequest(id); }, Aborted},
        {"delete", [](std::int32_t id) { sceNpScoreDeleteRequest(id); }, Aborted},
        {"title delete", [](std::int32_t) { sceNpScoreDeleteNpTitleCtx(1); }, Aborted},
    };
    std::int32_t id = req;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint32_t rank = 99;
        // The lambda reads id and rank by reference from another thread. They may be changed or go
        // out of scope after get() has returned, not before.
        auto call = std::async(std::launch::async, [&] {
            return sceNpScoreRecordScore(id, Board, 5, nullptr, nullptr, &rank, nullptr, nullptr);
        });
        // The call has to be blocked before it is ended; otherwise the case would test a request
        // that was aborted or deleted before use.
        ASSERT_EQ(call.wait_for(200ms), std::future_status::timeout) << "blocks for the reply";
        c.end(id);
        ASSERT_EQ(call.wait_for(2s), std::future_status::ready);
        EXPECT_EQ(call.get(), c.expected);
        // A call that was woken without a reply must not write to the caller's rank.
        EXPECT_EQ(rank, 99u);
        id = sceNpScoreCreateRequest(1);
    }
    // Title context 1 is gone; a new one, and the session lost under a waiting call.
    const std::int32_t title = sceNpScoreCreateNpTitleCtxA(0, 1000);
    id = sceNpScoreCreateRequest(title);
    auto call = std::async(std::launch::async, [&] {
        return sceNpScoreRecordScore(id, Board, 5, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    ASSERT_EQ(call.wait_for(200ms), std::future_status::timeout);
    // Losing the session ends the wait like an abort does, but with its own code, so a game can
    // tell the two apart.
    NpHandler::Instance().SignOutUser(1000);
    ASSERT_EQ(call.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(call.get(), SignedOut);
    // Signed out now: refused by the handler and stored.
    EXPECT_EQ(sceNpScoreRecordScore(id, Board, 5, nullptr, nullptr, nullptr, nullptr, nullptr),
              SignedOut);
}

// A server that keeps the connection and answers nothing: a synchronous call returns once the
// time-out the game set (on the title context, or on the request itself) has passed, and the
// reply that comes after writes nothing.
// The game's thread waiting alone reads the connection itself: a stray reply is dropped on it,
// and the answer that follows ends its wait.
TEST_F(NpScoreTest, ASynchronousCallReadsItsReplyOnTheCallingThread) {
    const std::int32_t req = SignedInRequest();
    server.SetAnswering(false);
    std::uint32_t rank = 99;
    auto call = std::async(std::launch::async, [&] {
        // Log lines show the name of the thread that wrote them. This name lets the test prove
        // which thread read the packet.
        Common::SetCurrentThreadName("GameScore");
        return sceNpScoreRecordScore(req, Board, 5, nullptr, nullptr, &rank, nullptr, nullptr);
    });
    // The request must be on the wire first, so that the stray reply arrives while the game's
    // thread is waiting.
    ASSERT_TRUE(server.WaitForCommand(31, 2s));
    // A reply with a packet id that belongs to no request here. It must be dropped without ending
    // the wait.
    ASSERT_TRUE(server.SendReply(39, 1'000'000, {}));
    // Looks for the log line up to 200 times at 10 ms, about 2 seconds in all, and goes on as soon
    // as it appears.
    for (int i = 0; i < 200 && !LoggedContains("pkt_id=1000000 dropped"); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(LoggedLine("pkt_id=1000000 dropped").find("(GameScore)"), std::string::npos);
    // Sent after the stray one was seen to be dropped, so the call's success shows that the
    // waiting thread went on reading.
    ASSERT_TRUE(AnswerRecordScore());
    ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(call.get(), 0);
    EXPECT_EQ(rank, 1u);
}

TEST_F(NpScoreTest, SynchronousCallsEndAtTheTimeOutTheGameSet) {
    ASSERT_EQ(SignedInRequest(), 1); // title context 1, request 1
    EXPECT_EQ(sceNpScoreSetTimeout(42, 0, 0, 0, 0, 100000), InvalidId);
    EXPECT_TRUE(LoggedContains("SetTimeout: invalid id 42"));
    // Id 1 names the title context first; the requests made on it afterwards take its time-out.
    ASSERT_EQ(sceNpScoreSetTimeout(1, 1, 2, 3, 4, 300000), 0);
    EXPECT_TRUE(LoggedContains(
        "called id=1, resolveRetry=1, resolveTimeout=2, connTimeout=3, sendTimeout=4, "
        "recvTimeout=300000"));
    // Both are made after the title context got its time-out, so both start with 300 ms. The first
    // then gets 600 ms of its own, which wins over the inherited value.
    const std::int32_t own = sceNpScoreCreateRequest(1);
    const std::int32_t inherited = sceNpScoreCreateRequest(1);
    ASSERT_EQ(sceNpScoreSetTimeout(own, 0, 0, 0, 0, 600000), 0); // the request's own
    server.SetAnswering(false);
    for (const auto& [id, limit] : {std::pair{inherited, 300ms}, std::pair{own, 600ms}}) {
        SCOPED_TRACE(id);
        std::uint32_t rank = 99;
        // Taken before the call starts, so the measured time includes the whole wait and can be
        // compared with the limit from below.
        const auto start = std::chrono::steady_clock::now();
        // The init-capture gives the lambda its own copy of id, which is a structured binding
        // here; rank is still written through the reference.
        auto call = std::async(std::launch::async, [&, id = id] {
            return sceNpScoreRecordScore(id, Board, 5, nullptr, nullptr, &rank, nullptr, nullptr);
        });
        // No ASSERT here: leaving the scope would make the future's destructor wait for the
        // blocked call. The abort ends the call, so get() below returns and the failure is
        // reported.
        if (call.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the call still waits";
            sceNpScoreAbortRequest(id);
        }
        EXPECT_EQ(call.get(), ServerError);
        EXPECT_GE(std::chrono::steady_clock::now() - start, limit);
        EXPECT_TRUE(LoggedContains(fmt::format("no answer within {} ms", limit.count())));
        // The answer comes late: the request keeps its result, the rank stays as it was.
        ASSERT_TRUE(AnswerRecordScore());
        // Gives the late reply time to arrive. Without the pause the checks below could pass
        // before it was read.
        std::this_thread::sleep_for(100ms);
        std::int32_t result = 0;
        EXPECT_EQ(sceNpScorePollAsync(id, &result), 0);
        EXPECT_EQ(result, ServerError);
        EXPECT_EQ(rank, 99u);
    }
}

// The same silent server for requests sent asynchronously: the game's wait returns at the
// request's deadline, a poll past it ends the request too, and a late reply writes nothing.
TEST_F(NpScoreTest, WaitingOnAnAsynchronousCallEndsAtItsDeadline) {
    ASSERT_EQ(SignedInRequest(), 1); // title context 1, request 1
    // Request 1 stays unused. These two get a time-out of their own, 400000 microseconds or 400
    // ms, and differ in how their end is noticed: one by a wait, the other by a poll.
    const std::int32_t waited = sceNpScoreCreateRequest(1);
    const std::int32_t polled = sceNpScoreCreateRequest(1);
    for (const std::int32_t id : {waited, polled}) {
        ASSERT_EQ(sceNpScoreSetTimeout(id, 0, 0, 0, 0, 400000), 0);
    }
    server.SetAnswering(false);
    // Both calls share this variable, so a single check at the end shows that neither late reply
    // wrote to it.
    std::uint32_t rank = 99;
    const auto start = std::chrono::steady_clock::now();
    // The polled one first: its deadline has passed once the wait returns.
    for (const std::int32_t id : {polled, waited}) {
        ASSERT_EQ(
            sceNpScoreRecordScoreAsync(id, Board, 5, nullptr, nullptr, &rank, nullptr, nullptr), 0);
    }
    std::int32_t result = 0;
    auto wait =
        std::async(std::launch::async, [&] { return sceNpScoreWaitAsync(waited, &result); });
    if (wait.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "the wait still holds the game's thread";
        sceNpScoreAbortRequest(waited);
    }
    // The wait succeeds and the time-out is told through the result, as with an aborted request.
    EXPECT_EQ(wait.get(), 0);
    EXPECT_EQ(result, ServerError);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    EXPECT_TRUE(LoggedContains("no answer within 400 ms"));

    std::int32_t polled_result = 0;
    // Nobody waited on this request. Its time-out shows in this poll, which returns 0 for finished
    // and not 1 for still running.
    EXPECT_EQ(sceNpScorePollAsync(polled, &polled_result), 0) << "past its deadline";
    EXPECT_EQ(polled_result, ServerError);

    // Answers both requests, unlike AnswerRecordScore, which would reach just the newest packet.
    for (const auto& packet : server.Packets()) {
        if (packet.command == 31) {
            VosNet::Bytes reply{0};
            VosNet::AppendU32(reply, 1);
            ASSERT_TRUE(server.SendReply(31, packet.packet_id, reply));
        }
    }
    std::this_thread::sleep_for(100ms);
    // The stored results must outlive the replies: a late success does not replace ServerError.
    for (const std::int32_t id : {waited, polled}) {
        EXPECT_EQ(sceNpScorePollAsync(id, &result), 0);
        EXPECT_EQ(result, ServerError);
    }
    EXPECT_EQ(rank, 99u);
}

TEST_F(NpScoreTest, RangeAndFriendsArgumentChecks) {
    const std::int32_t req = SignedInRequest();
    // Room for 100 entries of the larger A form, 144 bytes each; the other form takes 128. The
    // 0xEE fill shows later which bytes were cleared.
    std::vector<std::uint8_t> ranks(100 * 144, 0xEE), comments(100 * 64, 0xEE);
    // Calls the shared worker of the range functions. The A form passes its array in another
    // parameter, with the first one null, and the final true selects the asynchronous form, so
    // success is 0 and the outcome comes from a wait.
    const auto range = [&](std::uint32_t start, bool a_form, std::uint64_t size, std::uint64_t num,
                           void* option = nullptr, std::uint64_t comment_size = 0) {
        return GetRankingByRangeImpl(req, Board, start, a_form ? nullptr : ranks.data(),
                                     a_form ? ranks.data() : nullptr, size,
                                     comment_size != 0 ? comments.data() : nullptr, comment_size,
                                     nullptr, 0, num, nullptr, nullptr, option, true);
    };
    int option = 0;
    EXPECT_EQ(range(1, false, 128, 1, &option), InvalidArgument);
    EXPECT_TRUE(LoggedContains("option argument is not supported"));
    // The size fits 101 entries exactly, so the count is the one thing wrong here.
    EXPECT_EQ(range(1, false, 101 * 128, 101), InvalidArgument);
    EXPECT_TRUE(LoggedContains("arrayNum 101 exceeds max 100"));
    EXPECT_EQ(range(0, false, 128, 1), InvalidArgument);
    EXPECT_TRUE(LoggedContains("startSerialRank must be 1 or higher"));
    EXPECT_EQ(range(1, false, 0, 0), static_cast<std::int32_t>(0x8055070c));
    // The size must be exactly the count times the entry size: 10 entries of 128 bytes are 1280,
    // so 1281 is refused. For the A form below it is 10 times 144, or 1440.
    EXPECT_EQ(range(1, false, 1281, 10), static_cast<std::int32_t>(0x80550714));
    EXPECT_TRUE(LoggedContains("(got 1281, expected 1280 for non-A variant)"));
    EXPECT_EQ(range(1, true, 1441, 10), static_cast<std::int32_t>(0x80550714));
    EXPECT_TRUE(LoggedContains("(got 1441, expected 1440 for A variant)"));
    // A bad comment array after the rank array has been cleared.
    EXPECT_EQ(range(1, false, 1280, 10, nullptr, 65), static_cast<std::int32_t>(0x80550714));
    EXPECT_TRUE(std::all_of(ranks.begin(), ranks.begin() + 1280, [](auto b) { return b == 0; }));
    // The first byte after the 10 entries is untouched: clearing stops at the size the caller gave
    // and does not run on to the buffer's end.
    EXPECT_EQ(ranks[1280], 0xEE);
    EXPECT_EQ(range(1, false, 100 * 128, 100), 0) << "100 entries accepted";
    EXPECT_EQ(sceNpScoreWaitAsync(req, nullptr), 0);

    // Friends: a bad size is reported before a count past the limit.
    const auto friends = [&](std::int32_t self, std::uint64_t size, std::uint64_t num,
                             const OrbisNpScoreFriendsRankingOption* opt) {
        return GetFriendsRankingImpl(req, Board, self, ranks.data(), nullptr, size, nullptr, 0,
                                     nullptr, 0, num, nullptr, nullptr, opt, true);
    };
    // Size and count are both wrong here and the size error comes back. In the next call 101 times
    // 128 is right, so the count is refused.
    EXPECT_EQ(friends(0, 5, 101, nullptr), static_cast<std::int32_t>(0x80550714));
    EXPECT_EQ(friends(0, 101 * 128, 101, nullptr), InvalidArgument);
    // The first field is the struct's own size and must be 24. The option is accepted together
    // with includeSelf and refused without it, even when its size is right.
    OrbisNpScoreFriendsRankingOption opt{24, nullptr, nullptr};
    EXPECT_EQ(friends(0, 128, 1, &opt), InvalidArgument);
    EXPECT_TRUE(LoggedContains("includeSelf is 0 but option struct is not null"));
    opt.size = 16;
    EXPECT_EQ(friends(1, 128, 1, &opt), InvalidArgument);
    EXPECT_TRUE(LoggedContains("Invalid size for option struct: 16"));
    // A start rank that is given has to be 1 or higher. A null pointer is different from a zero
    // and means the default.
    const std::uint32_t zero = 0;
    opt = {24, &zero, nullptr};
    EXPECT_EQ(friends(1, 128, 1, &opt), InvalidArgument);
    opt = {24, nullptr, nullptr};
    EXPECT_EQ(friends(1, 128, 1, &opt), 0) << "a null start rank starts at 1";
    std::int32_t result = -1;
    EXPECT_EQ(sceNpScoreWaitAsync(req, &result), 0);
    EXPECT_EQ(result, 0) << "no scores on the board yet";
    // The arguments are valid apart from the request id, so the refusal comes from the lookup of
    // request 99.
    EXPECT_EQ(GetRankingByRangeImpl(99, Board, 1, ranks.data(), nullptr, 128, nullptr, 0, nullptr,
                                    0, 1, nullptr, nullptr, nullptr, true),
              InvalidId);
}

TEST_F(NpScoreTest, BoardInfoByTheGamesSdk) {
    const std::int32_t req = SignedInRequest();
    // The two versions used in this test lie on either side of the point where a null boardInfo
    // stops being accepted.
    SetCompiledSdkVersion(0x02000000);
    // Under the older version the null pointer finishes the request with result 0 and sends
    // nothing; the packet count at the end confirms it.
    EXPECT_EQ(GetBoardInfoImpl(req, Board, nullptr, nullptr, false), 0);
    EXPECT_TRUE(LoggedContains("legacy SDK with null boardInfo"));
    std::int32_t result = -1;
    EXPECT_EQ(sceNpScorePollAsync(req, &result), 0);
    EXPECT_EQ(result, 0);
    SetCompiledSdkVersion(0x02500000);
    EXPECT_EQ(GetBoardInfoImpl(req, Board, nullptr, nullptr, false),
              static_cast<std::int32_t>(0x8055070c));
    std::vector<std::uint8_t> info(24, 0xEE);
    EXPECT_EQ(GetBoardInfoImpl(req, Board, info.data(), nullptr, false), 0);
    EXPECT_EQ(info[0], 100) << "the board's rank limit";
    std::size_t board_packets = 0;
    for (const auto& p : server.Packets()) {
        board_packets += p.command == 30 ? 1 : 0;
    }
    // Three calls were made but a single packet went out, the one with a real buffer.
    EXPECT_EQ(board_packets, 1u);
    // The version outlives this test and SetUp does not set it, so it is put back here. The checks
    // above are EXPECTs, so this line is reached even when one of them fails.
    SetCompiledSdkVersion(0);
}

TEST_F(NpScoreTest, PlayerRankingChecksAndCounts) {
    const std::int32_t req = SignedInRequest();
    // One more than the 101 players a call may name. The rank buffer is sized for the largest
    // entry used here, 152 bytes in the account-id forms; the np-id form takes 136.
    std::vector<Libraries::Np::OrbisNpId> np_ids(102, NpIdOf("alice"));
    std::vector<std::uint64_t> accounts(102, 0xA11CE);
    std::vector<std::uint8_t> ranks(102 * 152);
    // Derives both sizes from the count, 36 bytes for an np id and 136 for a rank entry, so that
    // the count alone decides the outcome. The final false selects the synchronous form.
    const auto by_npid = [&](std::uint64_t num) {
        return GetRankingByNpIdImpl(req, Board, np_ids.data(), num * 36, ranks.data(), num * 136,
                                    nullptr, 0, nullptr, 0, num, nullptr, nullptr, nullptr, false);
    };
    EXPECT_EQ(by_npid(102), static_cast<std::int32_t>(0x80550719));
    EXPECT_TRUE(LoggedContains("Too many npIds requested: 102"));
    // 101 accepted; alice has no score yet, so nobody is found.
    EXPECT_EQ(by_npid(101), static_cast<std::int32_t>(0x80550812));
    EXPECT_EQ(by_npid(0), static_cast<std::int32_t>(0x80550812)) << "sent with an empty list";
    // For one player the id array must be 36 bytes. The rank size is right, so the 37 causes the
    // refusal.
    EXPECT_EQ(GetRankingByNpIdImpl(req, Board, np_ids.data(), 37, ranks.data(), 136, nullptr, 0,
                                   nullptr, 0, 1, nullptr, nullptr, nullptr, false),
              static_cast<std::int32_t>(0x80550714));
    EXPECT_TRUE(LoggedContains("Invalid alignment: npIdArraySize=37, rankArraySize=136"));
    EXPECT_EQ(GetRankingByNpIdPcIdImpl(req, Board, nullptr, 0, ranks.data(), 0, nullptr, 0, nullptr,
                                       0, 0, nullptr, nullptr, nullptr, false),
              static_cast<std::int32_t>(0x8055070c));
    // An empty list is refused here with the null-pointer code although the array is not null. The
    // np-id form above sends its empty list.
    EXPECT_EQ(GetRankingByAccountIdImpl(req, Board, accounts.data(), 0, ranks.data(), 0, nullptr, 0,
                                        nullptr, 0, 0, nullptr, nullptr, nullptr, false),
              static_cast<std::int32_t>(0x8055070c));
    // The rank buffer stands in as comment array because it just has to be non-null: the size of
    // 65 is refused for one entry of 64.
    EXPECT_EQ(GetRankingByAccountIdImpl(req, Board, accounts.data(), 8, ranks.data(), 152,
                                        ranks.data(), 65, nullptr, 0, 1, nullptr, nullptr, nullptr,
                                        false),
              static_cast<std::int32_t>(0x80550714));
    EXPECT_TRUE(
        LoggedContains("Invalid alignment for commentArray: size 65 does not match expected 64"));

    // After a score, the pcId pair form finds alice at her position.
    std::uint32_t rank = 0;
    ASSERT_EQ(sceNpScoreRecordScore(req, Board, 50, nullptr, nullptr, &rank, nullptr, nullptr), 0);
    // Value-initialized, so both pairs ask for pcId 0, the one alice's score was recorded with. A
    // pair takes 16 bytes, hence the 32 passed below for two, with 2 times 152 or 304 bytes of
    // ranks.
    std::vector<OrbisNpScoreAccountIdPcId> pairs(2);
    pairs[0].account_id = 0xB0B;
    pairs[1].account_id = 0xA11CE;
    std::fill(ranks.begin(), ranks.end(), 0xEE);
    // On success the synchronous form returns how many players were found. Of the two, just alice
    // has a score.
    EXPECT_EQ(GetRankingByAccountIdPcIdImpl(req, Board, pairs.data(), 32, ranks.data(), 304,
                                            nullptr, 0, nullptr, 0, 2, nullptr, nullptr, nullptr,
                                            false),
              1);
    EXPECT_EQ(ranks[0], 0) << "cleared, no data for the first id";
    // Results stay at the position of their id: the second entry starts at byte 152, although it
    // is the one player found.
    EXPECT_EQ(ranks[152], 1);
    // An unknown request in the account-id workers logs nothing.
    const auto lines = LoggedCount("invalid reqId");
    EXPECT_EQ(GetRankingByAccountIdImpl(99, Board, accounts.data(), 8, ranks.data(), 152, nullptr,
                                        0, nullptr, 0, 1, nullptr, nullptr, nullptr, false),
              InvalidId);
    EXPECT_EQ(LoggedCount("invalid reqId"), lines);
}

// The test server keeps game data beside a recorded score of the same player and value.
void AddScore(VosNetTest::TestServer& server, std::uint32_t board, std::int64_t score) {
    // The entry has to exist before an upload, with the score that the last piece will name;
    // otherwise the server has nothing to keep the data beside.
    VosNetTest::ScoreEntry entry;
    entry.npid = "alice";
    entry.account_id = 0xA11CE;
    entry.score = score;
    server.Scores().AddEntry(board, entry);
}

std::vector<std::uint8_t> Blob(std::size_t size) {
    std::vector<std::uint8_t> blob(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The values start 1, 8, 15 and wrap at 256: index 37 gives 260, stored as 4. Neighbouring
        // pieces of 100 bytes therefore differ, and pieces joined in the wrong order would not
        // compare equal.
        blob[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return blob;
}

// Pieces are gathered by the request and sent once, with the last call's board and score; the
// first piece may carry the whole blob and more.
TEST_F(NpScoreTest, GameDataUploadsAreGatheredAndSentOnce) {
    const std::int32_t req = SignedInRequest();
    ASSERT_GT(req, 0);
    // Score 3 matches the last of the three pieces below; the earlier ones name 1 and 2.
    AddScore(server, Board, 3);
    const auto blob = Blob(300);
    // The earlier pieces name another board: only the last call's reaches the server.
    EXPECT_EQ(sceNpScoreRecordGameData(req, 99, 1, 300, 100, blob.data(), nullptr), 0);
    EXPECT_TRUE(LoggedContains("RecordGameData: buffered 100/300 bytes"));
    // A later piece's total changes nothing.
    EXPECT_EQ(sceNpScoreRecordGameData(req, 99, 2, 5000, 100, blob.data() + 100, nullptr), 0);
    EXPECT_EQ(server.Scores().Handled(32), 0u);
    // This piece brings the gathered bytes to 300, the total announced by the first piece, and
    // that triggers the single upload.
    EXPECT_EQ(sceNpScoreRecordGameData(req, Board, 3, 300, 100, blob.data() + 200, nullptr), 0);
    EXPECT_EQ(server.Scores().Handled(32), 1u);
    EXPECT_EQ(server.Scores().GameData(Board, "alice", 0), blob);

    // Bytes past the announced total are dropped.
    const auto longer = Blob(400);
    constexpr std::uint32_t Other = 7;
    server.Scores().SetBoard(Other, {});
    AddScore(server, Other, 4);
    // A total of 250 with a first piece of 400 bytes: the upload is complete at once and carries
    // the first 250 bytes. The request was free for it because the previous upload had finished.
    EXPECT_EQ(sceNpScoreRecordGameDataAsync(req, Other, 4, 250, 400, longer.data(), nullptr), 0);
    std::int32_t result = -1;
    EXPECT_EQ(sceNpScoreWaitAsync(req, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(server.Scores().GameData(Other, "alice", 0),
              std::vector<std::uint8_t>(longer.begin(), longer.begin() + 250));

    // Refusals, in order, before the request is looked up.
    int other = 0;
    // Request 999 does not exist, so the calls show the order of the checks: option, total size,
    // data pointer, piece size, and the request id last.
    EXPECT_EQ(sceNpScoreRecordGameData(999, Board, 1, 10, 10, blob.data(), &other),
              InvalidArgument);
    EXPECT_EQ(sceNpScoreRecordGameData(999, Board, 1, 0, 10, blob.data(), nullptr),
              InvalidArgument);
    EXPECT_TRUE(LoggedContains("RecordGameData: totalSize must be > 0"));
    EXPECT_EQ(sceNpScoreRecordGameData(999, Board, 1, 10, 10, nullptr, nullptr), NullNpId);
    EXPECT_EQ(sceNpScoreRecordGameData(999, Board, 1, 10, 0, blob.data(), nullptr),
              InvalidArgument);
    EXPECT_EQ(sceNpScoreRecordGameData(999, Board, 1, 10, 10, blob.data(), nullptr), InvalidId);
    // Just the two complete uploads reached the server; none of the refusals did.
    EXPECT_EQ(server.Scores().Handled(32), 2u);
}

// One packet carries the whole upload: a total it cannot hold is refused at its first piece,
// before anything is gathered, and the next piece starts afresh.
TEST_F(NpScoreTest, GameDataUploadTooLargeForOnePacketIsRefusedBeforeGathering) {
    const std::int32_t req = SignedInRequest();
    ASSERT_GT(req, 0);
    AddScore(server, Board, 1);
    const auto blob = Blob(100);
    // The smallest total that is refused. The limit is asked from the library, so the test follows
    // when it changes.
    const std::uint64_t too_big = Libraries::Np::MaxScoreGameDataSize() + 1;
    EXPECT_EQ(sceNpScoreRecordGameData(req, Board, 1, too_big, 100, blob.data(), nullptr),
              InvalidArgument);
    EXPECT_TRUE(
        LoggedContains("RecordGameData: totalSize " + std::to_string(too_big) + " exceeds max"));
    EXPECT_FALSE(LoggedContains("RecordGameData: buffered"));
    std::int32_t result = 0;
    // The refusal finished the request and is stored in it, and yet the same request takes a new
    // upload right after.
    EXPECT_EQ(sceNpScorePollAsync(req, &result), 0);
    EXPECT_EQ(result, InvalidArgument);
    EXPECT_EQ(sceNpScoreRecordGameData(req, Board, 1, 100, 100, blob.data(), nullptr), 0);
    EXPECT_EQ(server.Scores().GameData(Board, "alice", 0), blob);
    EXPECT_EQ(server.Scores().Handled(32), 1u);

    // The upload goes out with the request's player character id, taken from its title context
    // (id 1 names the title context before the request).
    VosNetTest::ScoreEntry second;
    second.npid = "alice";
    second.pc_id = 2;
    second.score = 1;
    server.Scores().AddEntry(Board, second);
    EXPECT_EQ(sceNpScoreSetPlayerCharacterId(1, 2), 0);
    // Has to come after the change of the title context: a request takes the character id when it
    // is created.
    const std::int32_t later = sceNpScoreCreateRequest(1);
    EXPECT_EQ(sceNpScoreRecordGameData(later, Board, 1, 10, 10, blob.data(), nullptr), 0);
    EXPECT_EQ(server.Scores().GameData(Board, "alice", 2),
              std::vector<std::uint8_t>(blob.begin(), blob.begin() + 10));
}

// A blob larger than the game's buffer costs one server request; the rest comes from the
// request's cache until a piece falls short of the buffer.
TEST_F(NpScoreTest, GameDataIsReadInPiecesThroughTheRequestsCache) {
    const std::int32_t req = SignedInRequest();
    ASSERT_GT(req, 0);
    AddScore(server, Board, 5);
    const auto blob = Blob(10000);
    ASSERT_EQ(sceNpScoreRecordGameData(req, Board, 5, 10000, 10000, blob.data(), nullptr), 0);
    const auto alice = NpIdOf("alice");
    std::vector<std::uint8_t> buffer(4096);
    std::vector<std::uint8_t> got;
    // A blob of 10000 bytes read through a buffer of 4096 gives two full pieces and a rest of
    // 1808. The short piece tells the game that it has everything.
    const std::int64_t pieces[] = {4096, 4096, 1808};
    for (const std::int64_t expected : pieces) {
        std::uint64_t total = 0;
        std::fill(buffer.begin(), buffer.end(), 0);
        // The return value is the number of bytes copied by this call, while total reports the
        // size of the whole blob with every piece.
        ASSERT_EQ(sceNpScoreGetGameData(req, Board, &alice, &total, buffer.size(), buffer.data(),
                                        nullptr),
                  expected);
        EXPECT_EQ(total, 10000u);
        got.insert(got.end(), buffer.begin(), buffer.begin() + expected);
    }
    EXPECT_EQ(got, blob);
    // Three reads, but one request to the server: the second and third piece came from the cache.
    EXPECT_EQ(server.Scores().Handled(33), 1u);
    EXPECT_TRUE(
        LoggedContains("GetGameData: served 1808 cached bytes from offset 8192 (total 10000)"));
    // The cache was emptied: the next read asks the server again.
    std::uint64_t total = 0;
    // This read fetches the blob anew and leaves the request's cache standing at offset 4096,
    // which the next read by another key discards.
    EXPECT_EQ(sceNpScoreGetGameData(req, Board, &alice, &total, 4096, buffer.data(), nullptr),
              4096);
    EXPECT_EQ(server.Scores().Handled(33), 2u);

    // Another key on the same request misses and discards the cache; so does another request.
    EXPECT_EQ(
        sceNpScoreGetGameDataByAccountId(req, Board, 0xA11CE, &total, 4096, buffer.data(), nullptr),
        4096);
    // Reads by account id use a command of their own, 38, so they are counted apart from the reads
    // by np id.
    EXPECT_EQ(server.Scores().Handled(38), 1u);
    EXPECT_EQ(sceNpScoreGetGameData(req, Board, &alice, &total, 4096, buffer.data(), nullptr),
              4096);
    EXPECT_EQ(server.Scores().Handled(33), 3u);
    // The cache belongs to one request: the second one has to ask the server for the same blob,
    // and the first keeps its own cache for the read below.
    const std::int32_t second = sceNpScoreCreateRequest(1);
    EXPECT_EQ(sceNpScoreGetGameData(second, Board, &alice, &total, 4096, buffer.data(), nullptr),
              4096);
    EXPECT_EQ(server.Scores().Handled(33), 4u);

    // From the cache the Async form answers at once, its result the bytes copied.
    EXPECT_EQ(sceNpScoreGetGameDataAsync(req, Board, &alice, &total, 4096, buffer.data(), nullptr),
              0);
    std::int32_t result = 0;
    EXPECT_EQ(sceNpScorePollAsync(req, &result), 0);
    EXPECT_EQ(result, 4096);
    EXPECT_EQ(server.Scores().Handled(33), 4u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), blob.begin() + 4096));
}

TEST_F(NpScoreTest, GameDataOfAnExactMultipleEndsWithAnEmptyPiece) {
    const std::int32_t req = SignedInRequest();
    ASSERT_GT(req, 0);
    AddScore(server, Board, 5);
    // Exactly twice the buffer, so no piece with data falls short. The end shows as a third read
    // that returns 0.
    const auto blob = Blob(8192);
    ASSERT_EQ(sceNpScoreRecordGameData(req, Board, 5, 8192, 8192, blob.data(), nullptr), 0);
    const auto alice = NpIdOf("alice");
    std::vector<std::uint8_t> buffer(4096);
    std::uint64_t total = 0;
    EXPECT_EQ(sceNpScoreGetGameData(req, Board, &alice, &total, 4096, buffer.data(), nullptr),
              4096);
    EXPECT_EQ(sceNpScoreGetGameData(req, Board, &alice, &total, 4096, buffer.data(), nullptr),
              4096);
    // Reset to show that the empty piece still reports the full size.
    total = 0;
    EXPECT_EQ(sceNpScoreGetGameData(req, Board, &alice, &total, 4096, buffer.data(), nullptr), 0);
    EXPECT_EQ(total, 8192u);
    EXPECT_EQ(server.Scores().Handled(33), 1u);
    // The empty piece counted as the short one and emptied the cache, so reading starts over with
    // a second server request.
    EXPECT_EQ(sceNpScoreGetGameData(req, Board, &alice, &total, 4096, buffer.data(), nullptr),
              4096);
    EXPECT_EQ(server.Scores().Handled(33), 2u);
}

TEST_F(NpScoreTest, GameDataReadRefusals) {
    const std::int32_t req = SignedInRequest();
    ASSERT_GT(req, 0);
    int other = 0;
    std::uint64_t total = 0;
    std::uint8_t buffer[16];
    // A null npId is reported before the option, the option before the request id.
    EXPECT_EQ(sceNpScoreGetGameData(999, Board, nullptr, &total, 16, buffer, &other), NullNpId);
    EXPECT_TRUE(LoggedContains("GetGameData: npId must be non-null"));
    const auto alice = NpIdOf("alice");
    EXPECT_EQ(sceNpScoreGetGameData(999, Board, &alice, &total, 16, buffer, &other),
              InvalidArgument);
    EXPECT_EQ(sceNpScoreGetGameDataByAccountId(999, Board, 5, &total, 16, buffer, &other),
              InvalidArgument);
    // Account id 0 is refused before the request lookup, since 999 does not exist either.
    EXPECT_EQ(sceNpScoreGetGameDataByAccountId(999, Board, 0, &total, 16, buffer, nullptr),
              InvalidArgument);
    EXPECT_TRUE(LoggedContains("GetGameDataByAccountId: accountId must be non-zero"));
    // Here the arguments are in order, so the unknown request is what remains to be refused.
    EXPECT_EQ(sceNpScoreGetGameData(999, Board, &alice, &total, 16, buffer, nullptr), InvalidId);
    // An empty online id finishes the request with the refusal.
    const auto empty = NpIdOf("");
    EXPECT_EQ(sceNpScoreGetGameDataAsync(req, Board, &empty, &total, 16, buffer, nullptr),
              InvalidArgument);
    EXPECT_TRUE(LoggedContains("GetGameData: npId.handle.data is empty"));
    std::int32_t result = 0;
    EXPECT_EQ(sceNpScorePollAsync(req, &result), 0);
    EXPECT_EQ(result, InvalidArgument);
    // Commands 33 and 38 are the two ways of reading, by np id and by account id. Their sum of 0
    // shows that the refusals came before anything was sent.
    EXPECT_EQ(server.Scores().Handled(33) + server.Scores().Handled(38), 0u);
}

// Comments pass through when they fit 255 bytes and a NUL.
TEST_F(NpScoreTest, CommentsAreCheckedAndPassedThrough) {
    const std::int32_t req = SignedInRequest();
    ASSERT_GT(req, 0);
    std::vector<char> comment(300, 'c');
    // Makes the text 255 characters long, the longest that is accepted.
    comment[255] = '\0';
    EXPECT_EQ(sceNpScoreCensorComment(req, comment.data(), nullptr), 0);
    EXPECT_TRUE(
        LoggedContains("CensorComment: reqId=" + std::to_string(req) + " len=255 (passthrough)"));
    // Filled with another character so that the copy and its end can be seen: 255 characters and
    // the NUL are written, and byte 256 keeps its x.
    std::vector<char> sanitized(300, 'x');
    EXPECT_EQ(sceNpScoreSanitizeCommentAsync(req, comment.data(), sanitized.data(), nullptr), 0);
    std::int32_t result = -1;
    EXPECT_EQ(sceNpScoreWaitAsync(req, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::memcmp(sanitized.data(), comment.data(), 256), 0);
    EXPECT_EQ(sanitized[256], 'x') << "256 bytes with the NUL, nothing past them";

    // Without the NUL at 255 the text runs on to the one at 299, so its length is 299 and past the
    // limit.
    comment[255] = 'c';
    comment[299] = '\0';
    EXPECT_EQ(sceNpScoreSanitizeComment(req, comment.data(), sanitized.data(), nullptr),
              InvalidArgument);
    EXPECT_TRUE(LoggedContains("SanitizeComment: comment too long (max 255 chars + null)"));
    EXPECT_EQ(sceNpScoreCensorCommentAsync(req, comment.data(), nullptr), InvalidArgument);
    EXPECT_EQ(sceNpScorePollAsync(req, &result), 0);
    EXPECT_EQ(result, InvalidArgument);

    int other = 0;
    // The comment is too long and the request unknown as well, but the option is refused first.
    // The null checks in the next calls also come before the request lookup.
    EXPECT_EQ(sceNpScoreCensorComment(999, comment.data(), &other), InvalidArgument);
    EXPECT_EQ(sceNpScoreCensorComment(999, nullptr, nullptr), NullNpId);
    EXPECT_EQ(sceNpScoreSanitizeComment(999, comment.data(), nullptr, nullptr), NullNpId);
    EXPECT_TRUE(LoggedContains("SanitizeComment: sanitizedComment must be non-null"));
    const std::int32_t fresh = sceNpScoreCreateRequest(1);
    EXPECT_EQ(sceNpScoreAbortRequest(fresh), 0);
    // The comment itself would pass, so the code comes from the aborted request, as with a
    // record-score call on one.
    EXPECT_EQ(sceNpScoreCensorComment(fresh, "ok", nullptr), Aborted);
}

} // namespace

} // namespace NpScoreFile
