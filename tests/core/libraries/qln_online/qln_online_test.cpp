// The online layer's entry point, server address and player identity: registration only for the
// game's releases and ahead of the general HTTP library, the port and host rules of config.json,
// the online switch followed live, and the community headers before, during and after a vosNet
// sign-in against the project's vosNet test server on 127.0.0.1.
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/emulator_settings.h"
#include "core/libraries/network/http/http.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/online_settings.h"
#include "core/libraries/qln_online/community_server.h"
#include "core/libraries/qln_online/online_session.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/loader/symbols_resolver.h"
#include "core/user_settings.h"
#include "support/logged_test.h"
#include "vosnet/packet.h"
#include "vosnet/vosnet.pb.h"
#include "vosnet_server/server.h"

namespace QlnOnlineFile {

namespace {

using namespace std::chrono_literals;
namespace Qln = Libraries::QlnOnline;
using Libraries::Np::NpHandler;

// Base for the tests of the layer. SetUp only prepares process-wide state; the vosNet server, the
// users and the NP handler start when a test calls StartOnline.
class QlnLayerTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        auto& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.game_serial = "CUSA00002";
        Qln::SetGameTitleIdsForTest({});
        // The identity cache belongs to the process and deliberately outlives a sign-out, so an
        // earlier test's name and token would otherwise show up in this one's headers.
        Qln::ResetIdentityForTest();
        Qln::SetTokenWaitSleeperForTest({});
        Qln::SetServerConfigForTest({"127.0.0.1", 8443});
    }
    void TearDown() override {
        // Background work ends first, then the NP handler closes its connections, and only then
        // does the server they lead to stop.
        EXPECT_TRUE(Qln::Session::WaitForWorkersForTest(std::chrono::seconds(30)));
        NpHandler::Instance().Shutdown();
        // Sleepers in these tests capture local variables by reference, so none may be left for
        // the next test.
        Qln::SetTokenWaitSleeperForTest({});
        Qln::ResetIdentityForTest();
        server.Stop();
        LoggedTest::TearDown();
    }

    // The vosNet server with alice (player 1) and bob, online on, and the NP handler running.
    void StartOnline() {
        VosNetTest::Account alice = NpTest::MakeAccount("alice", 0xA11CE);
        VosNetTest::Account bob = NpTest::MakeAccount("bob", 0xB0B);
        server.AddAccount(alice);
        server.AddAccount(bob);
        ASSERT_TRUE(server.Start());
        // The settings need the server's port, so they are installed after it has started.
        settings = NpTest::InstallOnlineSettings(server.Port());
        settings->network.connected_to_network.value = true;
        users = NpTest::InstallUsers();
        Users list;
        User a = NpTest::MakeUser(1000, "alice");
        // Cleaned of control bytes this becomes "Alice", while the online id is "alice". The
        // capital letter tells a test which of the two names a header was built from.
        a.user_name = "Ali\tce\x7f";
        // Index 1 marks the player whose identity goes into the headers. bob gets 2 and stays out
        // of them until MakePlayer swaps the two.
        a.player_index = 1;
        User b = NpTest::MakeUser(1001, "bob");
        b.player_index = 2;
        list.user = {a, b};
        users->GetUserManager().SetUsers(std::move(list));
        NpHandler::Instance().Initialize();
    }
    // Gives the chosen user index 1 and all others 2. With the two users of StartOnline there is
    // thus exactly one player afterwards.
    void MakePlayer(std::int32_t user_id) {
        for (const User& user : users->GetUserManager().GetAllUsers()) {
            users->GetUserManager().SetPlayerIndex(user.user_id, user.user_id == user_id ? 1 : 2);
        }
    }
    std::string Header(const Qln::HeaderList& headers, const std::string& name) {
        for (const auto& [key, value] : headers) {
            if (key == name) {
                return value;
            }
        }
        return "<none>";
    }
    // Polls every 10 ms, for results that arrive on the NP handler's or the server's threads. The
    // steady clock keeps the limit right if the system time is changed.
    template <typename Predicate>
    static bool WaitFor(Predicate predicate, std::chrono::milliseconds limit = 5s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (predicate()) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        // Asks once more after the limit, so a change during the last sleep still counts.
        return predicate();
    }

    VosNetTest::TestServer server;
    // This pointer and the next are null until StartOnline has run, so tests without it must not
    // use them.
    std::shared_ptr<EmulatorSettingsImpl> settings;
    std::shared_ptr<UserSettingsImpl> users;
};

// Replaces the file's contents, which lets a loop use one path for all its cases. The temporary
// stream is closed before the path is returned.
std::string WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream{path, std::ios::binary} << text;
    return path.string();
}

TEST_F(QlnLayerTest, ServerAddressFromConfigJson) {
    struct Case {
        const char* text;
        const char* host;
        std::int32_t port;
    };
    // The table keeps pointers into this string, so it has to live as long as the cases.
    const std::string def{Qln::DefaultServerHost};
    // A port must be a JSON integer from 1 to 65535, otherwise 8443 is used. 4294976296 is 2^32 +
    // 9000: cut to 32 bits it would pass as 9000, so the range has to be checked on the full
    // value. Host and port are judged separately, so a host alone keeps port 8443. Line breaks and
    // slashes in a host bring back the default, but an empty host is kept, because it means that
    // no server is configured. Broken JSON or a top level that is no object gives both defaults.
    const Case cases[] = {
        {R"({"Tessaly": {"httpHostOverridePort": 9000}})", def.c_str(), 9000},
        {R"({"Tessaly": {"httpHostOverridePort": 0}})", def.c_str(), 8443},
        {R"({"Tessaly": {"httpHostOverridePort": 70000}})", def.c_str(), 8443},
        {R"({"Tessaly": {"httpHostOverridePort": -1}})", def.c_str(), 8443},
        {R"({"Tessaly": {"httpHostOverridePort": 9000.5}})", def.c_str(), 8443},
        {R"({"Tessaly": {"httpHostOverridePort": "9000"}})", def.c_str(), 8443},
        {R"({"Tessaly": {"httpHostOverridePort": 18446744073709551615}})", def.c_str(), 8443},
        {R"({"Tessaly": {"httpHostOverridePort": 4294976296}})", def.c_str(), 8443},
        {R"({"Tessaly": 5})", def.c_str(), 8443},
        {R"([{"Tessaly": {"httpHostOverridePort": 9000}}])", def.c_str(), 8443},
        {R"({"Tessaly": {"httpHostOverridePort": 9000)", def.c_str(), 8443},
        {R"({"Tessaly": {"httpHostOverride": "community.example", "httpHostOverridePort": 81}})",
         "community.example", 81},
        {R"({"Tessaly": {"httpHostOverride": "10.0.0.7"}})", "10.0.0.7", 8443},
        {R"({"Tessaly": {"httpHostOverride": ""}})", "", 8443},
        {R"({"Tessaly": {"httpHostOverride": "evil\r\nX-Injected: 1"}})", def.c_str(), 8443},
        {R"({"Tessaly": {"httpHostOverride": "host/path"}})", def.c_str(), 8443},
        {R"({"Tessaly": {"httpHostOverride": 7}})", def.c_str(), 8443},
    };
    for (const Case& c : cases) {
        const std::string path = WriteFile(tmp.path() / "config.json", c.text);
        const Qln::ServerConfig config = Qln::LoadServerConfig(path);
        EXPECT_EQ(config.host, c.host) << c.text;
        EXPECT_EQ(config.port, c.port) << c.text;
    }
    // A missing file is no error and gives the same defaults as an empty setting.
    const Qln::ServerConfig missing =
        Qln::LoadServerConfig((tmp.path() / "no-such-config.json").string());
    EXPECT_EQ(missing.host, def);
    EXPECT_EQ(missing.port, 8443);
}

TEST_F(QlnLayerTest, OtherTitlesRegisterNothingAndReleasesWinOverTheGeneralLibrary) {
    Core::Loader::SymbolsResolver other;
    Common::ElfInfo::Instance().game_serial = "CUSA99999";
    // The layer registers ahead of the general library, as the first entry for a symbol is the one
    // found. For this serial it must add nothing at all.
    Qln::RegisterLib(&other);
    Libraries::Http::RegisterLib(&other);
    Core::Loader::SymbolsResolver general_only;
    Libraries::Http::RegisterLib(&general_only);
    // The resolver with just the general library is the yardstick: equal sizes mean that the layer
    // added no symbol for a title outside its list.
    EXPECT_EQ(other.Size(), general_only.Size());
    EXPECT_FALSE(LoggedContains("Quillon:")) << Logged();

    // The serial is read when RegisterLib runs, so changing it here is enough to switch to the
    // other case within one test.
    Common::ElfInfo::Instance().game_serial = "CUSA00002";
    Core::Loader::SymbolsResolver release;
    Qln::RegisterLib(&release);
    Libraries::Http::RegisterLib(&release);
    EXPECT_TRUE(LoggedContains("Quillon: online play on its own libraries, server 127.0.0.1:8443"));
    // The same symbol is looked up in both resolvers. Different addresses show that the layer's
    // function is found although the general library registered the symbol too.
    const auto* send = release.FindSymbol("1e2BNwI-XzE", "libSceHttp", "libSceHttp");
    ASSERT_NE(send, nullptr);
    const auto* general = general_only.FindSymbol("1e2BNwI-XzE", "libSceHttp", "libSceHttp");
    ASSERT_NE(general, nullptr);
    EXPECT_NE(send->virtual_address, general->virtual_address);
    // The URI functions the layer leaves alone still come from the general library.
    const auto* parse = release.FindSymbol("IWalAn-guFs", "libSceHttp", "libSceHttp");
    const auto* general_parse = general_only.FindSymbol("IWalAn-guFs", "libSceHttp", "libSceHttp");
    // If the general library doesn't register this symbol there is nothing to compare.
    if (general_parse != nullptr) {
        ASSERT_NE(parse, nullptr);
        EXPECT_EQ(parse->virtual_address, general_parse->virtual_address);
    }
}

TEST_F(QlnLayerTest, NoServerWarnsAndKeepsOnlineOff) {
    StartOnline();
    // Set after StartOnline has switched online on, so the empty host is the sole reason for the
    // answer below.
    Qln::SetServerConfigForTest({"", 8443});
    Core::Loader::SymbolsResolver release;
    Qln::RegisterLib(&release);
    EXPECT_TRUE(LoggedContains(
        "Quillon: no server configured, online play is off (Tessaly.httpHostOverride)"));
    EXPECT_FALSE(Qln::IsOnlineEnabled());
}

TEST_F(QlnLayerTest, OnlineSwitchFollowsTheSettingLive) {
    StartOnline();
    // The switch is flipped without registering or initialising anything again, so each answer
    // must come from the current setting and not from a stored copy.
    settings->network.connected_to_network.value = false;
    EXPECT_FALSE(Qln::IsOnlineEnabled());
    settings->network.connected_to_network.value = true;
    EXPECT_TRUE(Qln::IsOnlineEnabled());
    // The general value is still true here, so the false answer can come only from the value set
    // for this game.
    settings->network.connected_to_network.game_specific_value = false;
    EXPECT_FALSE(Qln::IsOnlineEnabled()) << "the game's own value wins";
}

TEST_F(QlnLayerTest, SanitizeNameDropsControlBytesOnly) {
    // The literals are split because a hex escape takes in all hex digits that follow: "\x01b"
    // would be one character. 0x01, 0x1f and 0x7f go, the space stays, and so do the two bytes of
    // the UTF-8 letter. Where char is signed those two are negative, so a plain comparison with
    // 0x20 would drop them.
    EXPECT_EQ(Qln::SanitizeName("a\x01" "b\x1f" "c\x7f" "d e\xc3\xa9"), "abcd e\xc3\xa9");
    // The explicit length keeps the zero byte in the input; it must be removed and must not end
    // the name.
    EXPECT_EQ(Qln::SanitizeName(std::string{"x\0y", 3}), "xy");
}

TEST_F(QlnLayerTest, HeadersWithoutAPlayerAndForALocalUser) {
    StartOnline();
    {
        Users none;
        // Takes away the users of StartOnline. Without a player the id is -1, the name and token
        // are empty, and the version is the one header left.
        users->GetUserManager().SetUsers(std::move(none));
        EXPECT_EQ(Qln::CurrentUserId(), -1);
        EXPECT_EQ(Qln::PlayerName(), "");
        EXPECT_EQ(Qln::AuthToken(), "");
        EXPECT_FALSE(Qln::HasOnlineId());
        EXPECT_EQ(Qln::ServerHeaders(), (Qln::HeaderList{{"X-QLN-Version", "1"}}));
    }
    Users list;
    User local;
    local.user_id = 1005;
    // Without an online id the cleaned local name is sent, here "Local". A line break left in it
    // would end the header early.
    local.user_name = "Lo\ncal\x7f";
    local.player_index = 1;
    list.user = {local};
    users->GetUserManager().SetUsers(std::move(list));
    EXPECT_EQ(Qln::CurrentUserId(), 1005);
    EXPECT_FALSE(Qln::IsPlayerSignedIn());
    EXPECT_FALSE(Qln::HasOnlineId());
    // The comparison covers order and number as well: without a token there is no auth header, not
    // even an empty one.
    EXPECT_EQ(Qln::ServerHeaders(),
              (Qln::HeaderList{{"X-QLN-Player", "Local"}, {"X-QLN-Version", "1"}}));
}

TEST_F(QlnLayerTest, SignedInHeadersOutliveTheSignOutAndFollowANewPlayer) {
    StartOnline();
    // Listeners stay for the run, so this one owns what it records.
    struct Seen {
        std::mutex mutex;
        std::vector<std::pair<std::int32_t, bool>> calls;
    };
    // Shared ownership, because the listener can still be called after this test has returned. The
    // mutex is needed as calls may come from the NP handler's threads.
    const auto recorded = std::make_shared<Seen>();
    Qln::AddSignInListener([recorded](std::int32_t user, bool signed_in) {
        std::lock_guard lock{recorded->mutex};
        recorded->calls.emplace_back(user, signed_in);
    });
    ASSERT_TRUE(NpHandler::Instance().SignInUser(1000));
    ASSERT_TRUE(WaitFor([&] { return !server.BearerTokenOf("alice").empty(); }));
    const std::string alice_token = server.BearerTokenOf("alice");
    // The server knows the token before the client has received its reply, so the layer is waited
    // for separately.
    ASSERT_TRUE(WaitFor([&] { return Qln::AuthToken() == alice_token; }));
    EXPECT_TRUE(Qln::IsPlayerSignedIn());
    EXPECT_TRUE(Qln::HasOnlineId());
    EXPECT_EQ(Qln::ServerHeaders(), (Qln::HeaderList{{"X-QLN-Player", "alice"},
                                                     {"X-QLN-Auth", alice_token},
                                                     {"X-QLN-Version", "1"}}));
    // After the sign-out IsPlayerSignedIn turns false at once, but the headers stay complete, so
    // requests made afterwards still name the same player.
    NpHandler::Instance().SignOutUser(1000);
    EXPECT_FALSE(Qln::IsPlayerSignedIn());
    EXPECT_EQ(Qln::ServerHeaders(), (Qln::HeaderList{{"X-QLN-Player", "alice"},
                                                     {"X-QLN-Auth", alice_token},
                                                     {"X-QLN-Version", "1"}}))
        << "the cache keeps the last values of the same player";

    // The cache holds for one player. When index 1 moves to bob, his name and token must replace
    // alice's together, never one without the other.
    MakePlayer(1001);
    ASSERT_TRUE(NpHandler::Instance().SignInUser(1001));
    ASSERT_TRUE(WaitFor([&] { return !server.BearerTokenOf("bob").empty(); }));
    const std::string bob_token = server.BearerTokenOf("bob");
    ASSERT_TRUE(WaitFor([&] { return Qln::AuthToken() == bob_token; }));
    EXPECT_EQ(Qln::ServerHeaders(), (Qln::HeaderList{{"X-QLN-Player", "bob"},
                                                     {"X-QLN-Auth", bob_token},
                                                     {"X-QLN-Version", "1"}}));
    std::lock_guard lock{recorded->mutex};
    const auto& seen = recorded->calls;
    // Looks only for presence. How often or in what order the calls came is left open, since
    // events may reach the listener more than once.
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::pair<std::int32_t, bool>{1000, true}),
              seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::pair<std::int32_t, bool>{1000, false}),
              seen.end());
    // A token lets its holder act as the player, and log files get passed around.
    EXPECT_FALSE(LoggedContains(alice_token)) << "the token is never logged";
    EXPECT_FALSE(LoggedContains(bob_token));
}

// The token comes from the service's GetToken reply, which the server here turns down.
class QlnTokenWaitTest : public QlnLayerTest {
protected:
    // Brings alice into the state these tests need: signed in, her GetToken request answered with
    // a refusal, and no token in the handler. The refusal is set before the server starts, so that
    // the very first request already gets it.
    void SignInWithoutToken() {
        server.SetTokenReply(VosNetTest::ReplyMode::ErrorByte, 1);
        StartOnline();
        // A session registered by an earlier test would make its gate check the first request
        // of this sign-in and take the wait; its one check of the run is spent here, offline.
        settings->network.connected_to_network.value = false;
        Qln::Session::OnSignIn(1000, true);
        settings->network.connected_to_network.value = true;
        Qln::AddSignInListener([](std::int32_t, bool) {});
        ASSERT_TRUE(NpHandler::Instance().SignInUser(1000));
        // Makes sure that the request has been recorded; AnswerToken reads its id without checking
        // again.
        ASSERT_TRUE(GetTokenPacket().has_value());
        ASSERT_EQ(NpHandler::Instance().GetBearerToken(1000), "");
    }
    // Returns the id of the first GetToken packet the server has recorded, or nothing if there was
    // none.
    std::optional<std::uint64_t> GetTokenPacket() {
        for (const auto& packet : server.Packets()) {
            if (packet.command == static_cast<std::uint16_t>(VosNet::CommandType::GetToken)) {
                return packet.packet_id;
            }
        }
        return std::nullopt;
    }
    // Sends a well-formed token reply under the id of the request that was already refused. The
    // body is a zero byte followed by the length-prefixed message. Call it after
    // SignInWithoutToken, which makes sure that there is a packet to answer.
    void AnswerToken(const std::string& token) {
        vosnet::GetTokenReply reply;
        reply.set_token(token);
        reply.set_npid("alice");
        reply.set_account_id(0xA11CE);
        VosNet::Bytes body{0};
        const VosNet::Bytes framed = VosNet::SerializeWithLength(reply);
        body.insert(body.end(), framed.begin(), framed.end());
        ASSERT_TRUE(server.SendReply(static_cast<std::uint16_t>(VosNet::CommandType::GetToken),
                                     *GetTokenPacket(), body));
    }
};

// The GetToken request was answered already: a second reply to it, while the first request
// waits, is a reply nobody asked for and brings no token.
TEST_F(QlnTokenWaitTest, ALateSecondTokenReplyIsNotTaken) {
    SignInWithoutToken();
    std::atomic<std::int64_t> slept_ms{0};
    // Stands in for the real sleep and adds up the time asked for, so the wait of 2500 ms costs
    // the test almost nothing.
    Qln::SetTokenWaitSleeperForTest([&](std::chrono::milliseconds time) {
        slept_ms += time.count();
        // Sends the late reply in the middle of the wait. The steps have to add up to exactly 1000
        // at some point; if they skipped it, no reply would go out and the log check at the end
        // would fail.
        if (slept_ms == 1000) {
            // Counted before sending, so that the wait below ends on the line this reply causes
            // and not on an older one. Only then does the first request go on waiting.
            const std::size_t dropped = LoggedCount("Unrequested reply cmd=39");
            AnswerToken("late-token-SECRET");
            WaitFor([&] { return LoggedCount("Unrequested reply cmd=39") > dropped; });
        }
    });
    const Qln::HeaderList headers = Qln::ServerHeaders();
    EXPECT_EQ(Header(headers, "X-QLN-Auth"), "<none>");
    // The full limit was used up, so the reply at 1000 ms did not end the wait early.
    EXPECT_EQ(slept_ms.load(), 2500);
    EXPECT_EQ(NpHandler::Instance().GetBearerToken(1000), "");
    EXPECT_TRUE(LoggedContains("Unrequested reply cmd=39"));
    EXPECT_FALSE(LoggedContains("late-token-SECRET"));
}

TEST_F(QlnTokenWaitTest, WithoutATokenOnlyTheFirstRequestWaitsAndAtMost2500Ms) {
    SignInWithoutToken();
    std::atomic<std::int64_t> slept_ms{0};
    Qln::SetTokenWaitSleeperForTest(
        [&](std::chrono::milliseconds time) { slept_ms += time.count(); });
    EXPECT_EQ(Header(Qln::ServerHeaders(), "X-QLN-Auth"), "<none>");
    EXPECT_EQ(slept_ms.load(), 2500);
    // The total stays at 2500, so the second call asked for no sleep at all, although there is
    // still no token.
    EXPECT_EQ(Header(Qln::ServerHeaders(), "X-QLN-Auth"), "<none>");
    EXPECT_EQ(slept_ms.load(), 2500) << "later requests never wait";
}

} // namespace

namespace {

// Game threads build headers while the player signs in and out and the NP handler reports it.
TEST_F(QlnLayerTest, IdentityCacheUnderConcurrentUse) {
    StartOnline();
    // The first request may wait for a token; with an empty sleeper that wait takes no time and
    // the readers keep running.
    Qln::SetTokenWaitSleeperForTest([](std::chrono::milliseconds) {});
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<int> rounds{0};
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                const Qln::HeaderList headers = Qln::ServerHeaders();
                // The version header is sent even without a player, so an empty list is a failure
                // too. It is tested first because back() needs an element.
                if (headers.empty() || headers.back().first != "X-QLN-Version") {
                    ADD_FAILURE() << "the version header is always last";
                }
                // The result doesn't matter; the call adds another reader of the shared identity
                // while it changes.
                Qln::HasOnlineId();
                ++rounds;
            }
        });
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(NpHandler::Instance().SignInUser(1000));
        // Reports a state change straight from the test's thread, on top of what the NP handler
        // reports by itself during the sign-in and sign-out.
        Qln::OnStateChange(1000, 2);
        NpHandler::Instance().SignOutUser(1000);
    }
    // Makes sure that the readers really ran: the sign-ins could be over before the threads had
    // built any headers.
    while (rounds < 100) {
        std::this_thread::yield();
    }
    stop = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    // Lower case, so this is the online id; the cleaned local name would be "Alice".
    EXPECT_EQ(Qln::PlayerName(), "alice") << "the cache kept the last online id";
}

} // namespace

namespace {

// With an online id the first game request starts the upload and the currency check once; both
// carry the player's online id and token.
TEST_F(QlnLayerTest, TheFirstRequestWithAnOnlineIdChecksTheCurrencyOnce) {
    StartOnline();
    QlnTest::CommunityServer community;
    ASSERT_TRUE(community.Start());
    community.Script("/qlntoken", {200, "5", "text/plain", {}, {}});
    // Replaces the address from SetUp with that of the community server, a second server beside
    // the vosNet one. Its port is known only after Start.
    Qln::SetServerConfigForTest({"127.0.0.1", community.Port()});
    // The upload and the currency check run once per session, so an earlier test could have used
    // them up already.
    Qln::Session::ResetForTest();
    ASSERT_TRUE(NpHandler::Instance().SignInUser(1000));
    ASSERT_TRUE(WaitFor([&] { return !server.BearerTokenOf("alice").empty(); }));
    // Without an online id OnRequest would only log the sign-in warning and check nothing, so the
    // test waits until the layer knows the id.
    ASSERT_TRUE(WaitFor([&] { return Qln::HasOnlineId(); }));
    Qln::Session::OnRequest();
    Qln::Session::OnRequest();
    // The check runs in the background, so OnRequest returns before the request has arrived. The
    // pause below gives a second one, which would be wrong, time to show up.
    ASSERT_TRUE(community.WaitForRequests(1, "/qlntoken"));
    std::this_thread::sleep_for(100ms);
    const auto requests = community.RequestsTo("/qlntoken");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("X-QLN-Player"), "alice");
    EXPECT_EQ(requests[0].Header("X-QLN-Auth"), server.BearerTokenOf("alice"));
    EXPECT_FALSE(LoggedContains("online play needs a vosNet sign-in"));
    community.Stop();
}

} // namespace

} // namespace QlnOnlineFile
