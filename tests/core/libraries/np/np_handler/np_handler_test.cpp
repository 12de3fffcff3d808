// The NP handler against the project's vosNet test server on 127.0.0.1: sessions of several
// users at once, reply routing per user and command, failing requests at sign-out, lookups,
// and the worker that notices a dropped connection and signs the user in again.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "core/emulator_settings.h"
#include "core/libraries/np/np_codes.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_matching2/np_matching2_mm.h"
#include "core/libraries/np/np_matching2/np_matching2_requests.h"
#include "core/libraries/np/online_settings.h"
#include "core/user_settings.h"
#include "support/logged_test.h"
#include "vosnet/client.h"
#include "vosnet/packet.h"
#include "vosnet/vosnet.pb.h"
#include "vosnet_server/server.h"

namespace NpHandlerFile {

namespace {

using namespace std::chrono_literals;
using Libraries::Np::NpHandler;

using NpTest::Aborted;
using NpTest::ServerError;
using NpTest::SignedOut;
// One result for two cases: a name the server answers with error 26, and an empty name. The hex
// value lies above the largest int32, so the cast gives the negative number that the callbacks
// deliver.
constexpr std::int32_t UnknownId = static_cast<std::int32_t>(0x8055081b);
using NpTest::InvalidArgument;
// Both passwords, like the tokens in MakeAccount, carry one marker word, so a single search of the
// log in SecretsReachNoLogLine finds a leak of any of them.
constexpr const char* AlicePassword = "pw-SECRET-alice";
constexpr const char* BobPassword = "pw-SECRET-bob";

// Server side of a login. The npid and password must match the ones MakeUser gives the same
// player, or the sign-in is refused; the account id exists on this side only.
VosNetTest::Account MakeAccount(const char* npid, const char* password, std::uint64_t id) {
    VosNetTest::Account account;
    account.npid = npid;
    account.password = password;
    account.token = std::string("tok-SECRET-") + npid;
    account.account_id = id;
    return account;
}

// Client side of a login. vosNet is always enabled here, so a user made with an empty password
// gets as far as the credentials check and is turned away there.
User MakeUser(std::int32_t id, const char* name, const char* npid, const char* password) {
    User user;
    user.user_id = id;
    user.user_name = name;
    user.vosnet_enabled = true;
    user.vosnet_npid = npid;
    user.vosnet_password = password;
    return user;
}

// The result starts at 1, which no test expects, so an outcome that was never filled in cannot
// pass for success (0).
struct LookupOutcome {
    std::int32_t result = 1;
    std::uint64_t account_id = 0;
    std::string npid;
};

// The handler is one instance for the whole process, so state would carry over between tests.
// SetUp gives it a server, settings and users and starts it; TearDown shuts it down again.
class NpHandlerTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // Many tests judge the handler by its log lines, so every category is opened down to debug
        // before anything runs.
        Common::Log::UpdateLogLevels("*:Debug");
        auto& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.game_serial = "CUSA00001";
        server.AddAccount(MakeAccount("alice", AlicePassword, 0xA11CE));
        server.AddAccount(MakeAccount("bob", BobPassword, 0xB0B));
        ASSERT_TRUE(server.Start());
        // The settings need the port of the running server, so this has to follow Start and come
        // before Initialize, which connects to that address.
        settings = NpTest::InstallOnlineSettings(server.Port());
        users = NpTest::InstallUsers();
        Users list;
        // Two users have an account on the server. The third has neither a password nor an account
        // and serves the cases where no session may come about.
        list.user = {MakeUser(1000, "Orvane", "alice", AlicePassword),
                     MakeUser(1001, "Kestr", "bob", BobPassword),
                     MakeUser(1002, "NoPassword", "carol", "")};
        users->GetUserManager().SetUsers(std::move(list));
        // Registered before Initialize, so that no state change of the start is missed.
        listener = Handler().AddStateListener(
            [this](std::int32_t user, std::int32_t state) {
                // The callback also runs for sign-outs and reconnects that the handler's worker
                // makes, while the test thread may be reading the list.
                std::lock_guard lock{states_mutex};
                states.emplace_back(user, state);
            },
            nullptr);
        // No user holds a player slot yet, so this start probes the server but signs nobody in.
        // Tests call SignInUser themselves, or log users into slots and start the handler again.
        Handler().Initialize();
    }
    void TearDown() override {
        // The handler stops while the listener, the fixture and the server are still there, so
        // state changes during the shutdown have a live place to go.
        Handler().Shutdown();
        Handler().RemoveStateListener(listener);
        Handler().SetClockForTest({});
        server.Stop();
        LoggedTest::TearDown();
    }

    static NpHandler& Handler() {
        return NpHandler::Instance();
    }
    // Hands out a copy made under the lock, so a test can compare it while the worker goes on
    // adding entries.
    std::vector<std::pair<std::int32_t, std::int32_t>> States() {
        std::lock_guard lock{states_mutex};
        return states;
    }
    // Polls every 10 ms on the calling thread, so a predicate may capture the test's locals by
    // reference. The last call after the limit catches a condition that came true during the final
    // sleep, and it means the predicate runs at least once even with a limit of zero.
    template <typename Predicate>
    static bool WaitFor(Predicate predicate, std::chrono::milliseconds limit = 5s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (predicate()) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return predicate();
    }
    // Starts a lookup and returns the outcome once the callback ran.
    std::shared_future<LookupOutcome> Lookup(std::int32_t user, const std::string& online_id) {
        // The callback keeps the promise alive after this method returns, and a shared pointer
        // makes the lambda copyable. A second run of the callback would throw from set_value, so
        // the tests also notice a lookup that completes twice.
        auto promise = std::make_shared<std::promise<LookupOutcome>>();
        // Tests read several fields through repeated get() calls, which a plain future allows just
        // once.
        std::shared_future<LookupOutcome> future = promise->get_future().share();
        Handler().ResolveOnlineId(
            user, online_id,
            [promise](std::int32_t result, std::uint64_t account, const std::string& npid) {
                promise->set_value({result, account, npid});
            });
        return future;
    }

    // Packets of commands first..last the server received. Waits count these, not all packets:
    // the login sequence's last packets may still arrive after a test's first request.
    std::size_t CommandCount(std::uint16_t first, std::uint16_t last) const {
        std::size_t count = 0;
        for (const auto& packet : server.Packets()) {
            // Both ends belong to the range: 8 and 11 count four commands, 302 and 302 count one.
            count += packet.command >= first && packet.command <= last ? 1 : 0;
        }
        return count;
    }
    // The count is a total since the server started, not since this call. Callers therefore take
    // CommandCount before they send and wait for that value plus one.
    bool WaitForCommands(std::uint16_t first, std::uint16_t last, std::size_t count) const {
        return WaitFor([&] { return CommandCount(first, last) >= count; }, 2s);
    }

    // Packet ids of the lookups the server received, oldest first.
    std::vector<std::uint64_t> LookupPackets() const {
        std::vector<std::uint64_t> ids;
        for (const auto& packet : server.Packets()) {
            // Lookups go out as command 41; the same number goes into DispatchReply when a test
            // answers one by hand.
            if (packet.command == 41) {
                ids.push_back(packet.packet_id);
            }
        }
        return ids;
    }

    VosNetTest::TestServer server;
    std::shared_ptr<EmulatorSettingsImpl> settings;
    std::shared_ptr<UserSettingsImpl> users;
    std::uint32_t listener = 0;
    // Guards states, which handler threads fill and the test thread reads.
    std::mutex states_mutex;
    // Pairs of user id and state in order of arrival. A sign-in adds state 2 and a sign-out state
    // 1, so a drop with a reconnect reads 2, 1, 2.
    std::vector<std::pair<std::int32_t, std::int32_t>> states;
};

TEST_F(NpHandlerTest, ServerAddressTexts) {
    struct Case {
        const char* text;
        const char* host;
        std::uint16_t port;
        bool warns;
    };
    // The port is what follows the last colon, so "a:b:31315" has the host "a:b". Digits count up
    // to the first other character: "80x" gives 80 and no warning. No digits at all, or a number
    // outside the port range such as 70000, gives the default 31313 and a warning.
    const Case cases[] = {
        {"host", "host", 31313, false},
        {"host:", "host", 31313, true},
        {"host:abc", "host", 31313, true},
        {"a:b:31315", "a:b", 31315, false},
        {":31313", "", 31313, false},
        {"host:80x", "host", 80, false},
        {"host:70000", "host", 31313, true},
        {"host:-1", "host", 31313, true},
        {"host:99999999999", "host", 31313, true},
    };
    for (const Case& c : cases) {
        // The log grows over the whole loop, so a case is judged by the difference. Otherwise the
        // warning of an earlier case would count for a later one.
        const std::size_t before = LoggedCount("is not a valid number");
        const auto address = NpHandler::ParseServerAddress(c.text);
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
        EXPECT_EQ(LoggedCount("is not a valid number") - before, c.warns ? 1u : 0u) << c.text;
    }
    // An empty text also ends at the default port, but it is reported with a message of its own.
    EXPECT_EQ(NpHandler::ParseServerAddress(std::string{}).port, 31313);
    EXPECT_TRUE(LoggedContains("vosNet server address is empty"));
}

// Each sign-in binds matchmaking to that user's client: its requests are answered through the
// handler's reply routing, and a request left on the previous user's client ends when the
// binding moves.
TEST_F(NpHandlerTest, SignInBindsMatchmakingToTheLastUsersClient) {
    using namespace Libraries::Np::NpMatching2;
    auto& table = Handler().GetMatching2ContextTable();
    // The context table and the event queue belong to the shared handler, so both are emptied
    // before the test relies on what they hold.
    table.Clear();
    auto& dispatcher = Handler().GetMatching2Dispatcher();
    // Swaps the queue for an empty one under its lock and returns the old events, so an event is
    // handed out once.
    const auto take = [&dispatcher] {
        std::lock_guard lock{dispatcher.queueMutex};
        return std::exchange(dispatcher.queue, {});
    };
    take();
    ASSERT_TRUE(Handler().SignInUser(1000));
    // The struct starts zeroed, so the five copied characters are followed by a terminator.
    Libraries::Np::OrbisNpId alice{};
    std::memcpy(alice.handle.data, "alice", 5);
    std::uint16_t ctx = 0;
    ASSERT_EQ(CreateContext(table, &alice, 0, &ctx, false), 0);
    const OrbisNpMatching2GetWorldInfoListRequest worlds{1};
    ASSERT_EQ(MmGetWorldInfoList(ctx, 1, &worlds), 0u);
    std::vector<Matching2Event> events;
    // The reply comes in on another thread. Since take() empties the queue at each poll, the
    // events have to be gathered in a list outside the predicate.
    ASSERT_TRUE(WaitFor([&] {
        for (auto& e : take()) {
            events.push_back(std::move(e));
        }
        return !events.empty();
    }));
    EXPECT_EQ(events[0].reqId, 1u);
    EXPECT_EQ(events[0].errorCode, 0);
    EXPECT_NE(events[0].requestData, nullptr);

    // With the server silent, request 2 has to stay pending until something other than a reply
    // ends it.
    server.SetAnswering(false);
    ASSERT_EQ(MmGetWorldInfoList(ctx, 2, &worlds), 0u);
    EXPECT_EQ(PendingMatchingRequestCount(), 1u);
    // Only once the server has the request unanswered may it answer again.
    ASSERT_TRUE(WaitFor([this] {
        // Both iterators must belong to the same list, so the packets are copied once for each
        // poll.
        const auto packets = server.Packets();
        // Two packets of command 111: the first belongs to request 1, which was answered, the
        // second to request 2.
        return std::count_if(packets.begin(), packets.end(),
                             [](const auto& p) { return p.command == 111; }) == 2;
    }));
    server.SetAnswering(true);
    ASSERT_TRUE(Handler().SignInUser(1001));
    // No wait here: by the time SignInUser returns, moving the binding has already queued the
    // error event for request 2.
    events = take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].reqId, 2u);
    EXPECT_EQ(events[0].errorCode, static_cast<std::int32_t>(0x80550C0B));
    // The test unbinds the client by hand before it empties the table, so that matchmaking holds
    // no client when the test ends.
    SetMmVosNetClient(nullptr, "", 0);
    table.Clear();
}

TEST_F(NpHandlerTest, TwoUsersSignInAndSignOut) {
    ASSERT_TRUE(Handler().SignInUser(1000));
    ASSERT_TRUE(Handler().SignInUser(1001));
    EXPECT_FALSE(Handler().ConnectUserById(1000)) << "a second client for one user";
    EXPECT_FALSE(Handler().SignInUser(1002)) << "no password";
    EXPECT_TRUE(LoggedContains("user_id=1002 ('NoPassword') vosNet enabled but credentials "
                               "missing,skipping"));
    EXPECT_TRUE(Handler().IsSignedIn(1000));
    EXPECT_TRUE(Handler().IsSignedIn(1001));
    // The account ids were given to the server alone, so finding them here shows that they came
    // back with the login.
    EXPECT_EQ(Handler().GetAccountId(1000), 0xA11CEu);
    EXPECT_EQ(Handler().GetAccountId(1001), 0xB0Bu);
    EXPECT_EQ(Handler().GetUserIdByAccountId(0xB0B), 1001);
    EXPECT_EQ(std::string(Handler().GetNpId(1000).handle.data), "alice");
    // Sixteen characters without a terminator still compare.
    char unterminated[16];
    std::memcpy(unterminated, "bob\0\0\0\0\0\0\0\0\0\0\0\0\0", 16);
    EXPECT_EQ(Handler().GetUserIdByOnlineId(unterminated), 1001);
    EXPECT_EQ(Handler().GetSignedInUserIds(), (std::vector<std::int32_t>{1000, 1001}));

    Handler().SignOutUser(1000);
    EXPECT_FALSE(Handler().IsSignedIn(1000));
    // The account id goes back to 0 at sign-out, while the npid checked next is kept for the user.
    EXPECT_EQ(Handler().GetAccountId(1000), 0u);
    EXPECT_EQ(std::string(Handler().GetNpId(1000).handle.data), "alice") << "the NpId stays";
    EXPECT_TRUE(Handler().IsSignedIn(1001));
    // The refused second client and the user without a password leave no entry, so these three are
    // the whole history.
    EXPECT_EQ(States(), (std::vector<std::pair<std::int32_t, std::int32_t>>{
                            {1000, 2}, {1001, 2}, {1000, 1}}));
}

// Four threads sign in the same user at once. One may win; the other three get false and must not
// open a connection, not even a short one, because the server counts it.
TEST_F(NpHandlerTest, RacingSignInsMakeOneClient) {
    // The start-up probe has already made a connection, so the test compares with the count taken
    // here.
    const std::size_t connections = server.ConnectionCount();
    std::vector<std::thread> threads;
    std::atomic<int> succeeded{0};
    for (int i = 0; i < 4; ++i) {
        // The counter is atomic because the four threads add to it at the same time. It and the
        // other captured locals stay valid because all threads are joined below.
        threads.emplace_back([&] { succeeded += Handler().SignInUser(1000) ? 1 : 0; });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(succeeded.load(), 1);
    EXPECT_EQ(server.ConnectionCount() - connections, 1u);
}

TEST_F(NpHandlerTest, LookupsOfTwoUsersWithTheSamePacketIds) {
    ASSERT_TRUE(Handler().SignInUser(1000));
    ASSERT_TRUE(Handler().SignInUser(1001));
    // Both clients number their packets alike, so these two share a packet id.
    const auto first = Lookup(1000, "bob");
    const auto second = Lookup(1001, "nobody");
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(first.get().result, 0);
    EXPECT_EQ(first.get().account_id, 0xB0Bu);
    EXPECT_EQ(first.get().npid, "bob");
    EXPECT_EQ(second.get().result, UnknownId);
    EXPECT_TRUE(LoggedContains("-> not found"));
    // get() has no time limit here. It relies on the handler calling back for an empty name as
    // well, and on the next line for a user who has no session.
    EXPECT_EQ(Lookup(1000, "").get().result, UnknownId);
    EXPECT_EQ(Lookup(1002, "bob").get().result, SignedOut);
}

// The server stays silent, and the test hands each reply to DispatchReply itself. Malformed bodies
// can thus arrive under the packet id of a real pending request.
TEST_F(NpHandlerTest, LookupReplyBodies) {
    ASSERT_TRUE(Handler().SignInUser(1000));
    server.SetAnswering(false);
    vosnet::LookupOnlineIdReply reply;
    reply.set_account_id(77);
    reply.set_npid("dave");
    // The body is a four-byte length, lowest byte first, followed by the message.
    const VosNet::Bytes good = VosNet::SerializeWithLength(reply);
    VosNet::Bytes past = good;
    // Raises the declared length by one while the message stays the same, so one byte is missing
    // at the end.
    past[0] = static_cast<std::uint8_t>(past[0] + 1);
    // The length 3 is right, but the three bytes are not a message: each has its continuation bit
    // set, so the first number never ends.
    VosNet::Bytes garbage{3, 0, 0, 0, 0xFF, 0xFF, 0xFF};
    struct Case {
        std::uint8_t error;
        VosNet::Bytes body;
        std::int32_t result;
        const char* logged;
    };
    // The error byte is judged first and the body is read only when it is 0. Error 26 means an
    // unknown name, 3 an invalid argument, and another code such as 9 becomes ServerError. A body
    // of two bytes cannot hold the length. A length of 0 is a valid empty message, so it succeeds
    // with account 0 and an empty name.
    const Case cases[] = {
        {0, good, 0, "accountId=77 npid='dave'"},
        {26, {}, UnknownId, "not found"},
        {3, {}, InvalidArgument, ""},
        {9, {}, ServerError, "LookupOnlineId failed: error=9"},
        {0, {1, 0}, ServerError, "LookupOnlineId: truncated reply"},
        {0, past, ServerError, "reply shorter than declared blob"},
        {0, garbage, ServerError, "could not parse reply"},
        {0, {0, 0, 0, 0}, 0, "accountId=0 npid=''"},
    };
    for (const Case& c : cases) {
        const std::size_t lookups = LookupPackets().size();
        const auto outcome = Lookup(1000, "dave");
        // The new packet must have arrived before its id is read; otherwise back() would give the
        // id of the lookup before it.
        ASSERT_TRUE(WaitFor([&] { return LookupPackets().size() == lookups + 1; }, 2s));
        const std::uint64_t packet_id = LookupPackets().back();
        // Still pending, which shows that the reply given next is what completes the lookup.
        ASSERT_EQ(outcome.wait_for(0ms), std::future_status::timeout);
        Handler().DispatchReply(1000, 41, packet_id, c.error, c.body);
        // Ready without waiting, because the callback runs inside DispatchReply on this thread.
        ASSERT_EQ(outcome.wait_for(0ms), std::future_status::ready);
        EXPECT_EQ(outcome.get().result, c.result) << c.logged;
        EXPECT_TRUE(LoggedContains(c.logged)) << c.logged;
        // Another user's reply or a second one for the same packet finds no record.
        Handler().DispatchReply(1000, 41, packet_id, 0, good);
    }
}

TEST_F(NpHandlerTest, RepliesReachTheirFamiliesAndAbortStays) {
    ASSERT_TRUE(Handler().SignInUser(1000));
    ASSERT_TRUE(Handler().SignInUser(1001));
    server.SetAnswering(false);
    auto score = std::make_shared<Libraries::Np::NpScore::ScoreRequestCtx>();
    auto tus = std::make_shared<Libraries::Np::NpTus::TusRequestCtx>();
    ASSERT_TRUE(Handler().SendScoreRequest(1000, 500, {}, score));
    ASSERT_TRUE(server.WaitForCommand(500, 2s));
    ASSERT_TRUE(Handler().SendTusRequest(1000, 214, {}, tus));
    ASSERT_TRUE(server.WaitForCommand(214, 2s));
    const auto packets = server.Packets();
    std::uint64_t score_packet = 0;
    std::uint64_t tus_packet = 0;
    for (const auto& packet : packets) {
        // Keeps the id of the last packet with this command. The value would stay 0 if none were
        // found, but the waits above have made sure that both are there.
        score_packet = packet.command == 500 ? packet.packet_id : score_packet;
        tus_packet = packet.command == 214 ? packet.packet_id : tus_packet;
    }
    // The other user's reply with the same packet id leaves the request alone.
    Handler().DispatchReply(1001, 500, score_packet, 23, {});
    // A request without a result is still pending, so the reply for the wrong user has neither
    // completed nor failed it.
    EXPECT_FALSE(score->result.has_value());
    EXPECT_TRUE(
        LoggedContains(fmt::format("no pending request for pkt_id={} cmd=500", score_packet)));
    // The game aborts, then the reply comes: the abort stays and the record goes.
    score->Complete(Aborted);
    Handler().DispatchReply(1000, 500, score_packet, 23, {});
    EXPECT_EQ(score->result, Aborted);
    Handler().DispatchReply(1000, 214, tus_packet, 24, {});
    // Error codes are translated per family: the TUS request turns 24 into its own result code.
    EXPECT_EQ(tus->result, static_cast<std::int32_t>(0x80550807));
    // Nothing was sent under this command and packet id, so the reply is dropped with a log line.
    Handler().DispatchReply(1000, 150, 9, 0, {});
    EXPECT_TRUE(LoggedContains("reply pkt_id=9 cmd=150 has no pending entry"));
}

TEST_F(NpHandlerTest, TrophyUnlocksAndSyncsAreMirrored) {
    using Trophies = std::vector<NpHandler::TrophyRecord>;
    // This is a reference into a process-wide object. The test changes the list in place and
    // writes the saved copy back at the end.
    auto& ids = Common::ElfInfo::Instance().np_comm_ids;
    const auto saved = ids;
    ids = {"NPWR12345_00"};
    ASSERT_TRUE(Handler().SignInUser(1000));
    server.SetAnswering(false);
    // Gives the packet id of the newest request with this command, or 0 if there is none. A test
    // must wait for the request first, or it gets the id of an older one.
    const auto last_packet = [this](std::uint16_t command) {
        std::uint64_t id = 0;
        for (const auto& packet : server.Packets()) {
            id = packet.command == command ? packet.packet_id : id;
        }
        return id;
    };
    Handler().ReportTrophyUnlock(1000, 0, 7, 1'700'000'000);
    ASSERT_TRUE(server.WaitForCommand(301, 2s));
    EXPECT_TRUE(LoggedContains("user_id=1000 trophy=7 com_id='NPWR12345_00' pkt_id="));
    Handler().DispatchReply(1000, 301, last_packet(301), 4, {});
    EXPECT_TRUE(LoggedContains("UnlockTrophy rejected by server: error=4"));

    std::vector<Trophies> delivered;
    // Sends one sync of two trophies, waits until the server holds it and returns its packet id
    // for a reply made by hand. The list of completions grows only if the handler accepts that
    // reply.
    const auto sync = [&] {
        const std::size_t before = CommandCount(302, 302);
        Handler().SyncTrophies(1000, 0, {{1, 10}, {2, 20}},
                               [&delivered](const Trophies& list) { delivered.push_back(list); });
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
        // return the id.
        EXPECT_TRUE(WaitForCommands(302, 302, before + 1));
        return last_packet(302);
    };
    vosnet::SyncTrophiesReply reply;
    auto* entry = reply.add_trophies();
    entry->set_trophy_id(3);
    entry->set_timestamp(300);
    const VosNet::Bytes good = VosNet::SerializeWithLength(reply);
    std::uint64_t packet = sync();
    EXPECT_TRUE(LoggedContains("user_id=1000 uploading 2 com_id='NPWR12345_00'"));
    Handler().DispatchReply(1000, 302, packet, 0, good);
    // The completion has already run inside DispatchReply on this thread, so the list is read
    // without a lock or a wait.
    ASSERT_EQ(delivered.size(), 1u);
    ASSERT_EQ(delivered[0].size(), 1u);
    EXPECT_EQ(delivered[0][0].trophy_id, 3);
    EXPECT_EQ(delivered[0][0].timestamp, 300u);
    EXPECT_TRUE(LoggedContains("server holds 1 trophies for user_id=1000"));
    // Four ways to fail: an error code, one byte where the length needs four, a length of 50 with
    // nothing behind it, and a correct length of 2 whose bytes cannot be parsed.
    const std::pair<std::uint8_t, VosNet::Bytes> bad[] = {
        {5, {}}, {0, {1}}, {0, {50, 0, 0, 0}}, {0, {2, 0, 0, 0, 0xFF, 0xFF}}};
    for (const auto& [error, body] : bad) {
        packet = sync();
        Handler().DispatchReply(1000, 302, packet, error, body);
    }
    EXPECT_EQ(delivered.size(), 1u) << "a bad reply drops the completion uncalled";
    EXPECT_TRUE(LoggedContains("SyncTrophies failed: error=5"));
    EXPECT_TRUE(LoggedContains("SyncTrophies: truncated reply"));
    EXPECT_TRUE(LoggedContains("SyncTrophies: reply shorter than declared blob"));

    // A record left at sign-out would take the reply to the next client's packet of that id.
    packet = sync();
    Handler().SignOutUser(1000);
    // The new sign-in needs an answer from the server, so the silence has to end first.
    server.SetAnswering(true);
    ASSERT_TRUE(Handler().SignInUser(1000));
    // The packet id comes from the session that ended. The reply must find no record, so the
    // number of deliveries stays at 1.
    Handler().DispatchReply(1000, 302, packet, 0, good);
    EXPECT_EQ(delivered.size(), 1u);

    Handler().ReportTrophyUnlock(1001, 0, 7, 1);
    EXPECT_TRUE(LoggedContains("no vosNet session for user_id=1001; skipping"));
    ids.clear();
    Handler().ReportTrophyUnlock(1000, 0, 7, 1);
    EXPECT_TRUE(LoggedContains("no valid NP Communication ID for service_label=0; skipping "
                               "trophy 7"));
    Handler().SyncTrophies(1000, 0, {}, {});
    // The line break at the end pins the message to the end of its line. The unlock message above
    // goes on with "trophy 7" and so cannot match in its place.
    EXPECT_TRUE(LoggedContains("no valid NP Communication ID for service_label=0; skipping\n"));
    ids = saved;
}

TEST_F(NpHandlerTest, AuthorizationCodes) {
    ASSERT_TRUE(Handler().SignInUser(1000));
    server.SetAnswering(false);
    const auto code_reply = [](const std::string& code) {
        vosnet::GetAuthorizationCodeReply reply;
        reply.set_code(code);
        reply.set_extra(7);
        return VosNet::SerializeWithLength(reply);
    };
    // 128 characters is the longest code that fits; the case with 129 is refused and not cut
    // short.
    const std::string full(128, 'C');
    struct Case {
        std::uint8_t error;
        VosNet::Bytes body;
        std::int32_t result;
        bool aborted_first;
    };
    // With error 0 the code itself is checked: too long, empty, a body of two bytes, and a length
    // of 9 with one byte behind it all give the same result. Other error bytes have results of
    // their own. The last case has a good reply that arrives after the abort, and the abort must
    // win.
    const Case cases[] = {
        {0, code_reply(full), 0, false},
        {0, code_reply(std::string(129, 'C')), static_cast<std::int32_t>(0x80550308), false},
        {0, code_reply(""), static_cast<std::int32_t>(0x80550308), false},
        {0, {1, 2}, static_cast<std::int32_t>(0x80550308), false},
        {0, {9, 0, 0, 0, 1}, static_cast<std::int32_t>(0x80550308), false},
        {3, {}, static_cast<std::int32_t>(0x80550301), false},
        {4, {}, static_cast<std::int32_t>(0x80550402), false},
        {23, {}, SignedOut, false},
        {9, {}, static_cast<std::int32_t>(0x80550401), false},
        {0, code_reply(full), Aborted, true},
    };
    for (const Case& c : cases) {
        // The fill value shows which bytes were written. On success the 128 characters are
        // followed by eight zero bytes; on any failure the record has to stay as it was.
        std::array<std::uint8_t, 136> record;
        record.fill(0xEE);
        // A start value that no reply produces, so an issuer written on failure would show.
        std::int32_t issuer = -5;
        auto ctx = std::make_shared<Libraries::Np::NpAuth::AuthRequestCtx>();
        ctx->auth_code = record.data();
        ctx->issuer_id = &issuer;
        // Earlier passes of the loop have sent the same command, so the wait below asks for one
        // more than there are now.
        const std::size_t before = CommandCount(42, 42);
        ASSERT_EQ(Handler().RequestAuthorizationCode(1000, "client", "scope", ctx), 0);
        ASSERT_TRUE(WaitForCommands(42, 42, before + 1));
        std::uint64_t packet_id = 0;
        for (const auto& packet : server.Packets()) {
            packet_id = packet.command == 42 ? packet.packet_id : packet_id;
        }
        // The abort falls between request and reply. The later reply must neither replace the
        // result nor write to the game's buffers.
        if (c.aborted_first) {
            ctx->Complete(Aborted);
        }
        Handler().DispatchReply(1000, 42, packet_id, c.error, c.body);
        ASSERT_TRUE(ctx->result.has_value());
        EXPECT_EQ(*ctx->result, c.result) << int(c.error) << " " << c.body.size();
        if (c.result == 0) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data()), 128), full);
            // Checks the first and the last of the eight bytes behind the code.
            EXPECT_EQ(record[128], 0);
            EXPECT_EQ(record[135], 0);
            EXPECT_EQ(issuer, 256);
        } else {
            EXPECT_EQ(record[0], 0xEE) << "nothing written on failure";
            EXPECT_EQ(issuer, -5);
        }
    }
    auto ctx = std::make_shared<Libraries::Np::NpAuth::AuthRequestCtx>();
    // Without a session the refusal is the return value itself, so the caller learns of it without
    // waiting on the context.
    EXPECT_EQ(Handler().RequestAuthorizationCode(1001, "client", "scope", ctx), SignedOut);
    EXPECT_EQ(Logged().find(full), std::string::npos) << "a code reached the log";
}

// Two kinds of request are left open, a score request and a lookup, and the sign-out has to end
// both. The log line therefore speaks of 2 pending requests.
TEST_F(NpHandlerTest, SignOutFailsPendingRequests) {
    ASSERT_TRUE(Handler().SignInUser(1000));
    server.SetAnswering(false);
    auto score = std::make_shared<Libraries::Np::NpScore::ScoreRequestCtx>();
    ASSERT_TRUE(Handler().SendScoreRequest(1000, 30, {}, score));
    const auto lookup = Lookup(1000, "bob");
    Handler().SignOutUser(1000);
    EXPECT_EQ(score->result, SignedOut);
    // Both requests end before SignOutUser returns, so no waiting is needed: a game blocked on one
    // of them is released by the sign-out itself.
    ASSERT_EQ(lookup.wait_for(0ms), std::future_status::ready);
    EXPECT_EQ(lookup.get().result, SignedOut);
    EXPECT_TRUE(LoggedContains("user_id=1000 failed 2 pending request(s) with 0x80550006"));
}

TEST_F(NpHandlerTest, DroppedConnectionEndsTheSessionAndReconnects) {
    // The handler's clock counts nanoseconds, while delays are in milliseconds. The value is
    // atomic because the worker reads it while the test moves it.
    std::atomic<std::int64_t> now{1'000'000'000'000};
    Handler().SetClockForTest([&now] { return now.load(); });
    ASSERT_TRUE(Handler().SignInUser(1000));
    const auto dropped_at = std::chrono::steady_clock::now();
    server.DropConnections();
    ASSERT_TRUE(WaitFor([] { return !Handler().IsSignedIn(1000); }, 3s));
    // Waited for separately, since the sign-out can show before the reconnect entry is in place.
    ASSERT_TRUE(WaitFor([] { return Handler().GetReconnectEntry(1000).has_value(); }, 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - dropped_at, 1500ms);
    const auto entry = *Handler().GetReconnectEntry(1000);
    EXPECT_EQ(entry.delay, 2000);
    // The delay of 2000 ms is 2'000'000'000 ns on the test clock, counted from the moment of the
    // drop.
    EXPECT_EQ(entry.deadline, now.load() + 2'000'000'000);
    // The clock stands still: no attempt, however long the worker runs.
    std::this_thread::sleep_for(1100ms);
    EXPECT_FALSE(Handler().IsSignedIn(1000));
    // Moves the clock exactly to the deadline, which is enough for the attempt to be due.
    now += 2'000'000'000;
    ASSERT_TRUE(WaitFor([] { return Handler().IsSignedIn(1000); }, 5s));
    // The user can already count as signed in when this line has not been written yet, so the log
    // is polled too.
    EXPECT_TRUE(WaitFor([this] { return LoggedContains("user_id=1000 reconnected to vosNet"); }));
    EXPECT_FALSE(Handler().GetReconnectEntry(1000).has_value());
    EXPECT_EQ(States(), (std::vector<std::pair<std::int32_t, std::int32_t>>{
                            {1000, 2}, {1000, 1}, {1000, 2}}));
}

// Short limits for the clients the handler makes, so a silent or stalling server shows soon.
struct ShortClientLimits {
    ShortClientLimits() {
        VosNet::TimeLimits limits;
        limits.login_ms = 2000;
        limits.packet_ms = 1000;
        limits.reply_ms = 1500;
        VosNet::SetTimeLimitsForTests(&limits);
    }
    // Runs at the end of the scope even when an ASSERT leaves the test early, so the short limits
    // do not reach the tests that follow.
    ~ShortClientLimits() {
        VosNet::SetTimeLimitsForTests(nullptr);
    }
};

// A server that vanishes (it keeps the connection and answers nothing): the request left
// unanswered past its limit ends the connection, the user is signed out with the request
// failed, and the reconnect schedule starts; once the server answers again the user is back.
TEST_F(NpHandlerTest, AServerThatAnswersNothingSignsTheUserOutAndReconnects) {
    // Has to come before the sign-in, because the limits are meant for clients made from here on.
    ShortClientLimits limits;
    std::atomic<std::int64_t> now{1'000'000'000'000};
    Handler().SetClockForTest([&now] { return now.load(); });
    ASSERT_TRUE(Handler().SignInUser(1000));
    ASSERT_TRUE(WaitForCommands(13, 13, 1)); // the login sequence has ended
    server.SetAnswering(false);
    auto score = std::make_shared<Libraries::Np::NpScore::ScoreRequestCtx>();
    // This is the request whose 1500 ms run out. The connection itself stays open, so a missing
    // answer is the one sign that the server is gone.
    ASSERT_TRUE(Handler().SendScoreRequest(1000, 30, {}, score));
    ASSERT_TRUE(WaitFor([] { return !Handler().IsSignedIn(1000); }, 8s));
    EXPECT_TRUE(LoggedContains("unanswered for 1500 ms: the server is gone"));
    EXPECT_TRUE(WaitFor([this] {
        return LoggedContains("user_id=1000 connection dropped (network); will retry");
    }));
    ASSERT_TRUE(WaitFor([] { return Handler().GetReconnectEntry(1000).has_value(); }, 3s));
    EXPECT_EQ(Handler().GetReconnectEntry(1000)->delay, 2000);
    std::int32_t result = 0;
    // The result started at 0, so finding SignedOut in it shows that the ended connection
    // completed the request.
    ASSERT_EQ(score->Poll(result), 0);
    EXPECT_EQ(result, SignedOut);
    // The server must answer again before the clock moves. An attempt that came due against a
    // silent server would fail and lengthen the delay.
    server.SetAnswering(true);
    now += 2'000'000'000;
    ASSERT_TRUE(WaitFor([] { return Handler().IsSignedIn(1000); }, 8s));
    EXPECT_TRUE(WaitFor([this] { return LoggedContains("user_id=1000 reconnected to vosNet"); }));
    EXPECT_EQ(States(), (std::vector<std::pair<std::int32_t, std::int32_t>>{
                            {1000, 2}, {1000, 1}, {1000, 2}}));
}

// A Login or GetToken reply that starts and never ends does not hold the sign-in, on whatever
// thread it runs (the game's, start-up's, the reconnect worker's).
TEST_F(NpHandlerTest, ALoginReplyThatStopsMidwayDoesNotHoldTheSignIn) {
    ShortClientLimits limits;
    // A login has two replies that can stall, Login and then GetToken, and each is cut off midway
    // in turn.
    for (const bool token : {false, true}) {
        SCOPED_TRACE(token ? "GetToken" : "Login");
        if (token) {
            server.SetTokenReply(VosNetTest::ReplyMode::StopsMidway);
        } else {
            server.SetLoginReply(VosNetTest::ReplyMode::StopsMidway);
        }
        // Runs on its own thread so that this one can stop waiting after 10 seconds.
        auto signed_in = std::async(std::launch::async, [] { return Handler().SignInUser(1000); });
        if (signed_in.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the sign-in still waits";
            // Frees a sign-in that hangs. Without this, get() below would block the whole test run
            // instead of reporting the failure.
            server.DropConnections();
        }
        EXPECT_FALSE(signed_in.get());
        EXPECT_FALSE(Handler().IsSignedIn(1000));
        // Resets both replies, whichever was changed, so the next pass meets one stalling reply
        // and not two.
        server.SetLoginReply(VosNetTest::ReplyMode::FromAccounts);
        server.SetTokenReply(VosNetTest::ReplyMode::FromAccounts);
    }
    // The two failed attempts must leave nothing behind that keeps the same user from signing in.
    EXPECT_TRUE(Handler().SignInUser(1000));
}

TEST_F(NpHandlerTest, RejectionTurnsOnlineOffAndStopsReconnects) {
    ASSERT_TRUE(Handler().SignInUser(1000));
    // Puts an entry in the schedule, so that the rejection has something to remove.
    Handler().ScheduleReconnect(1000);
    Handler().OnClientRejected(1000, {7, "", "0.1"});
    EXPECT_TRUE(
        LoggedContains("user_id=1000 signed out by the server (reason 7, version '0.1'): "));
    EXPECT_TRUE(settings->vosnet_disabled_this_run.load());
    EXPECT_TRUE(settings->network.vos_net_enabled.value) << "saved setting unchanged";
    EXPECT_FALSE(Handler().GetReconnectEntry(1000).has_value());
    // The rejection named user 1000, but it turns online off for the whole run, so another user is
    // refused as well.
    EXPECT_FALSE(Handler().SignInUser(1001));
    // While online is off, a new request to schedule must not create an entry either.
    Handler().ScheduleReconnect(1000);
    EXPECT_FALSE(Handler().GetReconnectEntry(1000).has_value());
}

TEST_F(NpHandlerTest, MatchmakingTexts) {
    struct Case {
        VosNet::ServiceUnavailableInfo info;
        const char* logged;
    };
    // The fields are service, reason, current players and limit. The count is shown only when
    // there is a limit: 40 of 40 appears in the text, 3 of 0 does not. An unlisted reason such as
    // 9 gets the general sentence, and a service other than 1 gets a plain line with its numbers.
    const Case cases[] = {
        {{1, 1, 40, 40}, "unavailable: Online matchmaking is full right now (40/40 players)."},
        {{1, 1, 3, 0}, "unavailable: Online matchmaking is full right now. Try again"},
        {{1, 2, 0, 0}, "unavailable: Your vosNet account isn't allowed"},
        {{1, 3, 0, 0}, "unavailable: Online matchmaking is turned off on this vosNet server."},
        {{1, 9, 0, 0}, "unavailable: The vosNet server refused online matchmaking."},
        {{2, 5, 0, 0}, "user_id=1 server refused service 2 (reason 5)"},
    };
    for (const Case& c : cases) {
        Handler().OnServiceUnavailable(1, c.info);
        EXPECT_TRUE(LoggedContains(c.logged)) << c.logged;
    }
}

TEST_F(NpHandlerTest, CommunicationIds) {
    auto& ids = Common::ElfInfo::Instance().np_comm_ids;
    const auto saved = ids;
    ids.clear();
    // An id has twelve characters in every case, so a missing one is twelve zero characters. It
    // keeps its length and fails the validity check.
    EXPECT_EQ(NpHandler::GetNpCommId(0), std::string(12, '\0'));
    EXPECT_FALSE(NpHandler::IsCommIdValid(NpHandler::GetNpCommId(0)));
    // One id has eleven characters and one thirteen: the first is padded with a zero character,
    // the second loses its last one.
    ids = {"NPWR0000100", "NPWR000020000"};
    EXPECT_EQ(NpHandler::GetNpCommId(0), std::string("NPWR0000100") + '\0');
    EXPECT_EQ(NpHandler::GetNpCommId(1), "NPWR00002000");
    // With two ids in the list, index 2 is past the end and falls back to index 0. The next line
    // does the same with an index that would be negative as a signed number. Together they log the
    // fallback twice.
    EXPECT_EQ(NpHandler::GetNpCommId(2), NpHandler::GetNpCommId(0));
    EXPECT_EQ(NpHandler::GetNpCommId(0x80000000u), NpHandler::GetNpCommId(0));
    EXPECT_EQ(LoggedCount("falling back to index 0"), 2u);
    EXPECT_TRUE(NpHandler::IsCommIdValid(NpHandler::GetNpCommId(1)));
    ids = saved;
}

TEST_F(NpHandlerTest, SecretsReachNoLogLine) {
    ASSERT_TRUE(Handler().SignInUser(1000));
    ASSERT_TRUE(Handler().SignInUser(1001));
    EXPECT_FALSE(Handler().GetBearerToken(1000).empty());
    // The shutdown runs before the log is read, so its lines are searched as well.
    Handler().Shutdown();
    EXPECT_TRUE(LoggedContains("Shutdown complete"));
    const std::string log = Logged();
    EXPECT_EQ(log.find("SECRET"), std::string::npos);
    // The server issued this token itself, so it is searched for by its value and not by the
    // marker word.
    EXPECT_EQ(log.find(server.BearerTokenOf("alice")), std::string::npos);
}

TEST_F(NpHandlerTest, FailedProbeTurnsOnlineOff) {
    // A second Initialize without a shutdown is only logged, as the end of this test shows. The
    // handler has to stop first for the new address to be probed.
    Handler().Shutdown();
    settings->network.vosnet_server.value = "127.0.0.1:1";
    Handler().Initialize();
    EXPECT_TRUE(LoggedContains("vosNet server 127.0.0.1:1 is offline/unreachable; disabling "
                               "vosNet for this run (saved setting unchanged)"));
    EXPECT_TRUE(settings->vosnet_disabled_this_run.load());
    // Online is off for this run alone; the setting the user saved must not change.
    EXPECT_TRUE(settings->network.vos_net_enabled.value);
    EXPECT_FALSE(Handler().SignInUser(1000));
    Handler().Initialize();
    EXPECT_TRUE(LoggedContains("Initialize called more than once"));
}

TEST_F(NpHandlerTest, TrophiesAndCodesThroughTheServer) {
    // The whole way: the request out through the client, the server's answer back through the
    // reader and the dispatch.
    using Trophies = std::vector<NpHandler::TrophyRecord>;
    auto& ids = Common::ElfInfo::Instance().np_comm_ids;
    const auto saved = ids;
    ids = {"NPWR12345_00"};
    server.SetTrophies("alice", "NPWR12345_00", {{5, 500}});
    server.SetTrophies("bob", "NPWR12345_00", {{9, 900}});
    ASSERT_TRUE(Handler().SignInUser(1000));
    // The server already holds trophy 5 for alice, so this unlock makes two, which is what the
    // wait below looks for.
    Handler().ReportTrophyUnlock(1000, 0, 7, 700);
    ASSERT_TRUE(WaitFor([this] { return server.TrophiesOf("alice", "NPWR12345_00").size() == 2; }));
    std::promise<Trophies> synced;
    // Trophy 5 is uploaded with the time 555 although the server has it with 500. The reply holds
    // the union of both sides, ids 1, 5 and 7, and keeps 500.
    Handler().SyncTrophies(1000, 0, {{1, 100}, {5, 555}},
                           [&synced](const Trophies& list) { synced.set_value(list); });
    auto future = synced.get_future();
    ASSERT_EQ(future.wait_for(2s), std::future_status::ready);
    const Trophies held = future.get();
    ASSERT_EQ(held.size(), 3u);
    using Held = std::pair<std::int32_t, std::uint64_t>;
    const auto at = [&held](std::size_t i) { return Held(held[i].trophy_id, held[i].timestamp); };
    EXPECT_EQ(at(0), Held(1, 100));
    EXPECT_EQ(at(1), Held(5, 500)) << "the server's first unlock time stays";
    EXPECT_EQ(at(2), Held(7, 700));
    EXPECT_EQ(server.TrophiesOf("bob", "NPWR12345_00").size(), 1u) << "one set per account";
    ids = saved;

    // Sets the server's next answer, sends a request and waits for the result. The record starts
    // zeroed and is longer than the longest code, so reading it as text always ends, and it gives
    // an empty string when nothing was written.
    const auto code_for = [this](const std::string& code, std::uint8_t error) {
        server.SetAuthCodeReply(code, error);
        std::array<std::uint8_t, 136> record{};
        std::int32_t issuer = 0;
        auto ctx = std::make_shared<Libraries::Np::NpAuth::AuthRequestCtx>();
        ctx->auth_code = record.data();
        ctx->issuer_id = &issuer;
        EXPECT_EQ(Handler().RequestAuthorizationCode(1000, "client", "scope", ctx), 0);
        const std::int32_t result = ctx->Wait();
        return std::make_pair(result, std::string(reinterpret_cast<const char*>(record.data())));
    };
    const std::string full(128, 'K');
    EXPECT_EQ(code_for(full, 0), std::make_pair(0, full));
    EXPECT_EQ(code_for(full + "K", 0), std::make_pair(NpHandler::AuthBadReply, std::string{}));
    EXPECT_EQ(code_for("", 4),
              std::make_pair(static_cast<std::int32_t>(0x80550402), std::string{}));
    EXPECT_EQ(Logged().find(full), std::string::npos) << "a code reached the log";
}

TEST_F(NpHandlerTest, StartUpSignsInThePlayerSlotsOneClientEach) {
    Handler().Shutdown();
    auto& manager = users->GetUserManager();
    // Slots 1, 3 and 4 are taken and slot 2 is empty. User 1001 gets the lower slot, so slot order
    // and user id order differ and can be told apart below.
    manager.LoginUser(manager.GetUserByID(1001), 1);
    manager.LoginUser(manager.GetUserByID(1000), 3);
    manager.LoginUser(manager.GetUserByID(1002), 4);
    const std::size_t connections = server.ConnectionCount();
    Handler().Initialize();
    EXPECT_TRUE(Handler().IsSignedIn(1000));
    EXPECT_TRUE(Handler().IsSignedIn(1001));
    // The list is ordered by user id, although user 1001 signed in first.
    EXPECT_EQ(Handler().GetSignedInUserIds(), (std::vector<std::int32_t>{1000, 1001}));
    EXPECT_EQ(server.ConnectionCount(), connections + 3) << "the probe's, then one per user";
    EXPECT_TRUE(LoggedContains("user_id=1002 ('NoPassword') vosNet enabled but credentials "
                               "missing,skipping"));
    // Slot order: the user of slot 1 first.
    const std::string log = Logged();
    EXPECT_LT(log.find("user_id=1001 signed in"), log.find("user_id=1000 signed in"));
    EXPECT_EQ(LoggedCount("no users connected to vosNet"), 1u) << "only the fixture's start";
}

TEST_F(NpHandlerTest, ProbeOutcomesAtStartUp) {
    // Each failed probe turns online off with its own warning; a silent server is given up on
    // only after the whole 3000 ms.
    struct Case {
        VosNetTest::ServerInfoMode mode;
        const char* warning;
        std::chrono::milliseconds at_least;
        std::chrono::milliseconds below;
    };
    // A closed connection and a silent server give the same warning, so the time taken tells them
    // apart. A reply with the wrong version or a close must end the probe in under 2 seconds,
    // while silence has to use up the limit; its lower bound sits 50 ms beneath it.
    const Case cases[] = {
        {VosNetTest::ServerInfoMode::Version2, "protocol version mismatch (server v2, Orvane v1)",
         0ms, 2000ms},
        {VosNetTest::ServerInfoMode::Close, "sent an invalid ServerInfo handshake", 0ms, 2000ms},
        {VosNetTest::ServerInfoMode::Silence, "sent an invalid ServerInfo handshake", 2950ms,
         5000ms},
    };
    const std::string address = fmt::format("127.0.0.1:{}", server.Port());
    for (const Case& c : cases) {
        Handler().Shutdown();
        // The case before has turned online off for the run; this turns it on again so that the
        // next probe takes place.
        settings->vosnet_disabled_this_run = false;
        server.SetServerInfo(c.mode);
        const auto start = std::chrono::steady_clock::now();
        Handler().Initialize();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(LoggedContains(fmt::format("vosNet server {} {}", address, c.warning)))
            << c.warning;
        EXPECT_TRUE(LoggedContains("disabling vosNet for this run (saved setting unchanged)"));
        EXPECT_TRUE(settings->vosnet_disabled_this_run.load());
        EXPECT_TRUE(settings->network.vos_net_enabled.value);
        EXPECT_GE(took, c.at_least);
        EXPECT_LT(took, c.below);
        EXPECT_FALSE(Handler().IsSignedIn(1000));
    }
}

TEST_F(NpHandlerTest, RestartedServerIsRetriedOnTheScheduleUntilItAcceptsAgain) {
    // With a clock moved by hand, the test steps through the whole schedule without sitting it
    // out: 2000, 4000, 8000 and 16000 ms, then 30000 twice, because doubling stops at that limit.
    std::atomic<std::int64_t> now{1'000'000'000'000};
    Handler().SetClockForTest([&now] { return now.load(); });
    ASSERT_TRUE(Handler().SignInUser(1000));
    const std::uint16_t port = server.Port();
    const auto logins = [this] { return CommandCount(0, 0); };
    // Reads the entry afresh at each call. It can be empty, so the waits test it before they look
    // inside.
    const auto entry = [] { return Handler().GetReconnectEntry(1000); };
    // Down: every connection dropped and the port closed.
    server.Restart();
    ASSERT_TRUE(WaitFor([&] { return entry().has_value(); }, 3s));
    EXPECT_FALSE(Handler().IsSignedIn(1000));
    EXPECT_EQ(entry()->delay, 2000);
    // Due: the attempt meets a refused port (the client tries its own few times) and fails.
    now += 2'000'000'000;
    ASSERT_TRUE(WaitFor([&] { return entry() && entry()->delay == 4000; }, 15s));
    EXPECT_EQ(entry()->deadline, now.load() + 4'000'000'000);
    EXPECT_TRUE(LoggedContains("user_id=1000 reconnect failed; next attempt in 4000ms"));

    // Listening again on the same port, but turning sign-ins away for a while.
    server.SetLoginReply(VosNetTest::ReplyMode::ErrorByte, 3);
    ASSERT_TRUE(server.AcceptAgain());
    EXPECT_EQ(server.Port(), port);
    for (const std::int64_t next : {8000, 16000, 30000, 30000}) {
        const auto before = *entry();
        if (next == 16000) {
            // One tick before the deadline nothing is tried, however often the worker looks.
            const std::size_t tried = logins();
            // One nanosecond before the deadline the attempt is not yet due.
            now = before.deadline - 1;
            std::this_thread::sleep_for(1200ms);
            EXPECT_EQ(logins(), tried);
            EXPECT_EQ(entry()->delay, before.delay);
        }
        now = before.deadline;
        // A later deadline is the sign that the attempt was made and failed. The delay would not
        // do, because it is 30000 in both of the last two passes.
        ASSERT_TRUE(WaitFor([&] { return entry() && entry()->deadline > before.deadline; }, 5s))
            << next;
        EXPECT_EQ(entry()->delay, next);
        // The new deadline counts from the current time of the test clock, with milliseconds
        // turned into nanoseconds: 8000 becomes 8'000'000'000.
        EXPECT_EQ(entry()->deadline, now.load() + next * 1'000'000);
        EXPECT_TRUE(LoggedContains(fmt::format("next attempt in {}ms", next)));
    }
    EXPECT_FALSE(Handler().IsSignedIn(1000));

    // Accepting sign-ins again: the next due attempt succeeds and the entry goes.
    server.SetLoginReply(VosNetTest::ReplyMode::FromAccounts);
    // The entry from the last failed attempt is still there; moving the clock to its deadline
    // makes the next one due.
    now = entry()->deadline;
    ASSERT_TRUE(WaitFor([] { return Handler().IsSignedIn(1000); }, 5s));
    EXPECT_TRUE(WaitFor([this] { return LoggedContains("user_id=1000 reconnected to vosNet"); }));
    EXPECT_FALSE(entry().has_value());
    EXPECT_FALSE(settings->vosnet_disabled_this_run.load()) << "refusals do not turn online off";
    EXPECT_EQ(States(), (std::vector<std::pair<std::int32_t, std::int32_t>>{
                            {1000, 2}, {1000, 1}, {1000, 2}}));
}

} // namespace

namespace {

// This and the three builders below make the bodies for the server notifications 5, 6, 7 and 8, in
// that order.
VosNet::Bytes FriendQuery(const char* npid) {
    vosnet::NotifyFriendQuery m;
    m.set_from_npid(npid);
    return VosNet::SerializeWithLength(m);
}
VosNet::Bytes FriendNew(const char* npid, bool online) {
    vosnet::NotifyFriendNew m;
    m.set_npid(npid);
    m.set_online(online);
    return VosNet::SerializeWithLength(m);
}
VosNet::Bytes FriendLost(const char* npid) {
    vosnet::NotifyFriendLost m;
    m.set_npid(npid);
    return VosNet::SerializeWithLength(m);
}
VosNet::Bytes FriendStatus(const char* npid, bool online) {
    vosnet::NotifyFriendStatus m;
    m.set_npid(npid);
    m.set_online(online);
    m.set_extra(7);
    return VosNet::SerializeWithLength(m);
}

// Writes each friend as name and state in list order, "f1+" for online and "f1-" for offline, so
// one comparison covers names, order, duplicates and presence.
std::vector<std::string> FriendNames(const Libraries::Np::FriendList& list) {
    std::vector<std::string> names;
    for (const auto& f : list.friends) {
        names.push_back(f.npid + (f.online ? "+" : "-"));
    }
    return names;
}

using Names = std::vector<std::string>;

TEST_F(NpHandlerTest, FriendTablesFollowTheServerAndTheCommands) {
    // Adds alice again, now with lists. It has to happen before the sign-in, because the login
    // reply is what fills the handler's tables.
    auto alice = MakeAccount("alice", AlicePassword, 0xA11CE);
    alice.friends = {{"f1", false}, {"dup", true}, {"dup", false}};
    alice.requests_sent = {"s1", "both"};
    alice.requests_received = {"r1", "both"};
    alice.blocked = {"x1"};
    server.AddAccount(alice);
    EXPECT_EQ(FriendNames(Handler().GetFriendList(1000)), Names{}) << "never seen";

    ASSERT_TRUE(Handler().SignInUser(1000));
    EXPECT_TRUE(LoggedContains(
        "user_id=1000 friend state seeded: 3 friends, 2 received, 2 sent, 1 blocked"));
    auto list = Handler().GetFriendList(1000);
    EXPECT_EQ(FriendNames(list), (Names{"f1-", "dup+", "dup-"})) << "duplicates kept";

    // Sent twice on purpose: the second request from the same player must not add a second entry.
    ASSERT_TRUE(server.SendNotification(5, FriendQuery("r2")));
    ASSERT_TRUE(server.SendNotification(5, FriendQuery("r2")));
    // A new friend leaves both request lists, so "both" disappears from received and sent. For
    // "f1", already a friend, the next notification only changes the presence.
    ASSERT_TRUE(server.SendNotification(6, FriendNew("both", true)));
    ASSERT_TRUE(server.SendNotification(6, FriendNew("f1", true)));
    // A status goes to every entry with that name, so both "dup" entries turn offline. A status
    // for an unknown name adds it as a friend.
    ASSERT_TRUE(server.SendNotification(8, FriendStatus("dup", false)));
    ASSERT_TRUE(server.SendNotification(8, FriendStatus("stranger", true)));
    // The stranger comes last and is the fifth entry. Notifications are handled in order, so once
    // it is there the earlier ones have been applied.
    ASSERT_TRUE(WaitFor([&] { return Handler().GetFriendList(1000).friends.size() == 5; }));
    list = Handler().GetFriendList(1000);
    EXPECT_EQ(FriendNames(list), (Names{"f1+", "dup-", "dup-", "both+", "stranger+"}));
    EXPECT_EQ(list.received, (Names{"r1", "r2"}));
    EXPECT_EQ(list.sent, (Names{"s1"}));
    EXPECT_EQ(list.blocked, (Names{"x1"}));

    // Removes both entries of that name, which takes the list from five to three.
    ASSERT_TRUE(server.SendNotification(7, FriendLost("dup")));
    ASSERT_TRUE(WaitFor([&] { return Handler().GetFriendList(1000).friends.size() == 3; }));
    EXPECT_EQ(FriendNames(Handler().GetFriendList(1000)), (Names{"f1+", "both+", "stranger+"}));

    // The command goes out, but the name is already in the received list and so is not added to
    // the sent one.
    EXPECT_EQ(Handler().SendFriendRequest(1000, "r1"), 0) << "already asked by them";
    EXPECT_EQ(Handler().SendFriendRequest(1000, "new"), 0);
    // Sent to the server again, yet listed once.
    EXPECT_EQ(Handler().SendFriendRequest(1000, "new"), 0);
    // Blocking also takes the name out of the friends, and unblocking below clears just the block.
    EXPECT_EQ(Handler().BlockUser(1000, "f1"), 0);
    EXPECT_EQ(Handler().BlockUser(1000, "f1"), 0);
    EXPECT_EQ(Handler().UnblockUser(1000, "f1"), 0);
    EXPECT_EQ(Handler().RemoveFriend(1000, "both"), 0);
    list = Handler().GetFriendList(1000);
    EXPECT_EQ(FriendNames(list), (Names{"stranger+"})) << "unblocking restores no friendship";
    EXPECT_EQ(list.received, (Names{"r1", "r2"}));
    EXPECT_EQ(list.sent, (Names{"s1", "new"}));
    EXPECT_EQ(list.blocked, (Names{"x1"}));
    EXPECT_TRUE(LoggedContains("user_id=1000 AddBlock 'f1'"));
    // Seven commands went out: three requests, two blocks, one unblock and one removal. Repeated
    // ones reach the server too; duplicates are held back only in the local lists.
    ASSERT_TRUE(WaitForCommands(8, 11, 7));
    std::vector<std::pair<std::uint16_t, std::string>> sent;
    for (const auto& packet : server.Packets()) {
        if (packet.command >= 8 && packet.command <= 11) {
            vosnet::FriendCommandRequest request;
            const auto message = VosNet::FormMMessage(packet.body, 0);
            ASSERT_TRUE(request.ParseFromArray(message.data(), static_cast<int>(message.size())));
            sent.emplace_back(packet.command, request.npid());
        }
    }
    EXPECT_EQ(
        sent,
        (std::vector<std::pair<std::uint16_t, std::string>>{
            {8, "r1"}, {8, "new"}, {8, "new"}, {10, "f1"}, {10, "f1"}, {11, "f1"}, {9, "both"}}));

    // A failed login leaves the lists; a successful one replaces all four.
    VosNet::LoginResult failed;
    failed.error = 3;
    failed.friends = {{"ghost", true}};
    Handler().OnLoginResult(1000, failed);
    EXPECT_EQ(FriendNames(Handler().GetFriendList(1000)), (Names{"stranger+"}));
    // Holds just a blocked name, so the other three lists have to become empty and not keep their
    // old entries.
    VosNet::LoginResult fresh;
    fresh.error = 0;
    fresh.blocked = {"b9"};
    Handler().OnLoginResult(1000, fresh);
    list = Handler().GetFriendList(1000);
    EXPECT_TRUE(list.friends.empty() && list.received.empty() && list.sent.empty());
    EXPECT_EQ(list.blocked, (Names{"b9"}));

    Handler().SignOutUser(1000);
    EXPECT_TRUE(Handler().GetFriendList(1000).blocked.empty()) << "erased with the session";
    const std::size_t after = server.Packets().size();
    // All four commands have the same signature, so one loop can check that without a session they
    // return SignedOut, change no list and send nothing.
    for (auto command : {&NpHandler::SendFriendRequest, &NpHandler::RemoveFriend,
                         &NpHandler::BlockUser, &NpHandler::UnblockUser}) {
        EXPECT_EQ((Handler().*command)(1000, "x"), SignedOut);
    }
    EXPECT_TRUE(Handler().GetFriendList(1000).blocked.empty());
    EXPECT_EQ(server.Packets().size(), after);
}

TEST_F(NpHandlerTest, ServerFedFriendListsAreCapped) {
    constexpr std::size_t Cap = NpHandler::MaxFriendListEntries;
    auto alice = MakeAccount("alice", AlicePassword, 0xA11CE);
    // Five more friends than fit, while the received requests below fill their list exactly. That
    // list is full without a warning until the next notification arrives.
    for (std::size_t i = 0; i < Cap + 5; ++i) {
        alice.friends.push_back({"f" + std::to_string(i), false});
    }
    for (std::size_t i = 0; i < Cap; ++i) {
        alice.requests_received.push_back("r" + std::to_string(i));
    }
    server.AddAccount(alice);
    ASSERT_TRUE(Handler().SignInUser(1000));
    auto list = Handler().GetFriendList(1000);
    EXPECT_EQ(list.friends.size(), Cap);
    EXPECT_EQ(list.friends.back().npid, "f" + std::to_string(Cap - 1)) << "the first ones kept";
    EXPECT_EQ(list.received.size(), Cap);
    // Five entries were dropped at the login, but the warning is written once and not per entry.
    EXPECT_EQ(LoggedCount("user_id=1000 friends list is full"), 1u);

    // Both requests meet a full list and are dropped, with one warning between them.
    ASSERT_TRUE(server.SendNotification(5, FriendQuery("extra1")));
    ASSERT_TRUE(server.SendNotification(5, FriendQuery("extra2")));
    ASSERT_TRUE(server.SendNotification(8, FriendStatus("nobody", true)));
    // Losing "f0" frees one place. The unknown name before it found the list full, and the one
    // after it takes the free place.
    ASSERT_TRUE(server.SendNotification(7, FriendLost("f0")));
    ASSERT_TRUE(server.SendNotification(8, FriendStatus("late", true)));
    // The name sent last is at the end of the list, so every notification before it has been
    // handled by then.
    ASSERT_TRUE(
        WaitFor([&] { return Handler().GetFriendList(1000).friends.back().npid == "late"; }));
    list = Handler().GetFriendList(1000);
    EXPECT_EQ(list.friends.size(), Cap) << "room again after a loss";
    EXPECT_EQ(list.received.size(), Cap);
    EXPECT_EQ(std::ranges::count(list.received, std::string("extra1")), 0);
    EXPECT_EQ(LoggedCount("user_id=1000 friends list is full"), 1u) << "logged once";
    EXPECT_EQ(LoggedCount("user_id=1000 received requests list is full"), 1u);
}

} // namespace

} // namespace NpHandlerFile
