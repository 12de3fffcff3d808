// Push events from the vosNet test server through the NP handler into the web API library's
// queue, the session invitations among them, the SESSION_INVITATION event an accepted one posts,
// and invitations sent to the web-API test server over HTTP and HTTPS.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "core/libraries/network/http/http_test_server.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_web_api/np_web_api_push_queue.h"
#include "core/libraries/np/online_settings.h"
#include "core/libraries/system/systemservice.h"
#include "support/logged_test.h"
#include "support/test_support.h"
#include "vosnet/packet.h"
#include "vosnet_server/server.h"
#include "vosnet_server/webapi_server.h"

namespace NpHandlerInvitationFile {

namespace {

using namespace std::chrono_literals;
using Libraries::Np::NpHandler;
using Libraries::Np::SessionInvitation;
using Libraries::Np::NpWebApi::PushEvent;
using VosNet::Bytes;
using VosNetTest::WebApiReply;
using VosNetTest::WebApiServer;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr std::int32_t Carol = 7;
constexpr std::int32_t Dave = 1001; // never signed in
constexpr std::uint64_t CarolAccount = 0xCA201;

// A type-17 body: the strings, the pairs and, when `accounts`, the two account ids.
struct Push : VosNet::WebApiPushEventInfo {
    bool accounts = false;

    Bytes Body() const {
        Bytes body;
        VosNet::AppendString(body, service);
        VosNet::AppendU32(body, context);
        VosNet::AppendString(body, type);
        VosNet::AppendString(body, data);
        VosNet::AppendString(body, from);
        VosNet::AppendString(body, to);
        VosNet::AppendU32(body, static_cast<std::uint32_t>(extended_data.size()));
        for (const auto& [key, value] : extended_data) {
            VosNet::AppendString(body, key);
            VosNet::AppendString(body, value);
        }
        if (accounts) {
            Bytes ids(16);
            VosNet::WriteU64(ids.data(), from_account_id);
            VosNet::WriteU64(ids.data() + 8, to_account_id);
            body.insert(body.end(), ids.begin(), ids.end());
        }
        return body;
    }
};

Push Invitation(const std::string& invitation_id, const std::string& session_id,
                std::int64_t valid_until = 0) {
    Push push;
    push.service = "sessionInvitation";
    push.type = "np:service:invitation";
    push.from = "erin";
    push.to = "carol";
    push.extended_data = {{"validUntil", std::to_string(valid_until)},
                          {"sessionId", session_id},
                          {"invitationId", invitation_id},
                          {"fromAccountId", "4242"}};
    return push;
}

std::string OnlineIdText(const Libraries::Np::OrbisNpOnlineId& id) {
    return std::string(id.data, strnlen(id.data, sizeof(id.data)));
}

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class NpHandlerInvitationTest : public Test::LoggedTest {
protected:
    static void SetUpTestSuite() {
        certs = new ::Test::TempDir();
        http = new WebApiServer(WebApiServer::Scheme::Http);
        https = new WebApiServer(WebApiServer::Scheme::Https, certs->path());
        ASSERT_TRUE(http->Start());
        ASSERT_TRUE(https->Start());
        https->TrustCa();
    }
    static void TearDownTestSuite() {
        delete http;
        delete https;
        delete certs;
    }

    void SetUp() override {
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
        server.AddAccount(NpTest::MakeAccount("carol", CarolAccount));
        ASSERT_TRUE(server.Start());
        settings = NpTest::InstallOnlineSettings(server.Port());
        users = NpTest::InstallUsers();
        Users list;
        list.user = {NpTest::MakeUser(Carol, "carol"), NpTest::MakeUser(Dave, "dave")};
        users->GetUserManager().SetUsers(std::move(list));
        Handler().Initialize();
        ASSERT_TRUE(Handler().SignInUser(Carol));
        for (WebApiServer* web : {http, https}) {
            web->SetTokenCheck([this](const std::string& token) {
                return token == server.BearerTokenOf("carol");
            });
            web->ClearRequests();
        }
        Libraries::Np::NpWebApi::TakeQueuedPushEvents();
        Libraries::SystemService::OrbisSystemServiceEvent event;
        while (Libraries::SystemService::sceSystemServiceReceiveEvent(&event) == 0) {
        }
    }
    void TearDown() override {
        // Invitations outlive sessions: leave none behind for the next test.
        for (const SessionInvitation& invitation : Handler().GetSessionInvitations(Carol)) {
            Handler().DeclineSessionInvitation(Carol, invitation.invitation_id);
        }
        Handler().Shutdown();
        server.Stop();
        LoggedTest::TearDown();
    }

    static NpHandler& Handler() {
        return NpHandler::Instance();
    }

    // Sends the bodies, then a marker event; returns what was queued before the marker. One
    // reader thread handles a user's events in order, so everything before it is recorded too.
    std::vector<PushEvent> Deliver(const std::vector<Bytes>& bodies) {
        for (const Bytes& body : bodies) {
            EXPECT_TRUE(server.SendNotification(17, body));
        }
        Push marker;
        marker.service = "marker";
        EXPECT_TRUE(server.SendNotification(17, marker.Body()));
        std::vector<PushEvent> queued;
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < end) {
            for (const auto event : Libraries::Np::NpWebApi::TakeQueuedPushEvents()) {
                if (event.serviceName == "marker") {
                    return queued;
                }
                queued.push_back(event.ToEvent());
            }
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "the marker never arrived";
        return queued;
    }
    std::vector<PushEvent> Deliver(const std::vector<Push>& pushes) {
        std::vector<Bytes> bodies;
        for (const Push& push : pushes) {
            bodies.push_back(push.Body());
        }
        return Deliver(bodies);
    }

    static std::vector<std::string> Ids(const std::vector<SessionInvitation>& list) {
        std::vector<std::string> ids;
        for (const SessionInvitation& invitation : list) {
            ids.push_back(invitation.invitation_id + "@" + invitation.session_id);
        }
        return ids;
    }

    static std::unique_ptr<Libraries::SystemService::OrbisSystemServiceEvent> NextEvent() {
        auto event = std::make_unique<Libraries::SystemService::OrbisSystemServiceEvent>();
        if (Libraries::SystemService::sceSystemServiceReceiveEvent(event.get()) != 0) {
            return nullptr;
        }
        return event;
    }

    void UseServer(const std::string& address) {
        settings->network.vosnet_webapi_server.value = address;
    }

    static inline ::Test::TempDir* certs = nullptr;
    static inline WebApiServer* http = nullptr;
    static inline WebApiServer* https = nullptr;
    VosNetTest::TestServer server;
    std::shared_ptr<EmulatorSettingsImpl> settings;
    std::shared_ptr<UserSettingsImpl> users;
};

TEST_F(NpHandlerInvitationTest, PushEventsAreQueuedWithTheirFieldsAndTheSessionsIds) {
    Push full;
    full.service = "svc";
    full.context = 0x1234;
    full.type = "np:type";
    full.data = std::string("a\0b", 3);
    full.from = "frank";
    full.to = "gina";
    full.extended_data = {{"fromAccountId", "12345"}, {"k", "v"}};
    full.accounts = true;

    Push account_wins = full;
    account_wins.from_account_id = 99;
    account_wins.to_account_id = 42;
    Push no_to = account_wins;
    no_to.to.clear();
    Push long_ids;
    long_ids.from = "a-very-long-online-id";
    long_ids.extended_data = {{"fromAccountId", " +77abc"}, {"fromAccountId", "1"}};

    const std::vector<Bytes> bodies{Bytes{0, 0, 0}, full.Body(), account_wins.Body(), no_to.Body(),
                                    long_ids.Body()};
    const auto queued = Deliver(bodies);
    ASSERT_EQ(queued.size(), bodies.size());

    struct Expected {
        std::string service;
        std::uint32_t label;
        bool has_from;
        std::string from;
        bool has_to;
        std::string to;
        std::uint64_t from_account;
        std::uint64_t to_account;
    };
    const Expected expected[] = {
        {"", 0, false, "", true, "carol", 0, CarolAccount},
        {"svc", 0x1234, true, "frank", true, "gina", 12345, CarolAccount},
        {"svc", 0x1234, true, "frank", true, "gina", 99, 42},
        {"svc", 0x1234, true, "frank", true, "carol", 99, 42},
        {"", 0, true, "a-very-long-onli", true, "carol", 77, CarolAccount},
    };
    for (std::size_t i = 0; i < queued.size(); ++i) {
        SCOPED_TRACE(i);
        const PushEvent& event = queued[i];
        EXPECT_EQ(event.userId, Carol);
        EXPECT_EQ(event.serviceName, expected[i].service);
        EXPECT_EQ(event.serviceLabel, expected[i].label);
        EXPECT_EQ(event.hasFromOnlineId, expected[i].has_from);
        EXPECT_EQ(OnlineIdText(event.fromOnlineId), expected[i].from);
        EXPECT_EQ(event.fromOnlineId.term, 0);
        EXPECT_EQ(event.hasToOnlineId, expected[i].has_to);
        EXPECT_EQ(OnlineIdText(event.toOnlineId), expected[i].to);
        EXPECT_EQ(event.fromAccountId, expected[i].from_account);
        EXPECT_EQ(event.toAccountId, expected[i].to_account);
    }
    EXPECT_EQ(queued[1].dataType, "np:type");
    EXPECT_EQ(queued[1].data, std::string("a\0b", 3));
    EXPECT_EQ(queued[1].extdData, full.extended_data);
    EXPECT_TRUE(LoggedContains("user_id=7 WebApiPushEvent svc='svc' type='np:type' bytes=3"));
}

TEST_F(NpHandlerInvitationTest, DamagedPushBodiesAreQueuedAsWhatCouldBeRead) {
    Push full = Invitation("inv", "sess");
    full.accounts = true;
    full.from_account_id = 5;
    const Bytes body = full.Body();
    std::vector<Bytes> bodies;
    for (std::size_t length = 0; length < body.size(); ++length) {
        bodies.emplace_back(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(length));
    }
    // Lengths and counts far past the body.
    Bytes huge_string;
    VosNet::AppendU32(huge_string, 0xFFFFFFFF);
    huge_string.push_back('x');
    bodies.push_back(huge_string);
    Bytes huge_count;
    for (int i = 0; i < 5; ++i) {
        VosNet::AppendString(huge_count, "");
    }
    VosNet::AppendU32(huge_count, 0);
    VosNet::AppendU32(huge_count, 0xFFFFFFFF);
    VosNet::AppendString(huge_count, "sessionId");
    bodies.push_back(huge_count);

    const auto queued = Deliver(bodies);
    EXPECT_EQ(queued.size(), bodies.size());
    EXPECT_TRUE(Handler().IsSignedIn(Carol));
    // Only a cut that still holds the session id pair records an invitation.
    const auto listed = Handler().GetSessionInvitations(Carol);
    for (const SessionInvitation& invitation : listed) {
        EXPECT_EQ(invitation.session_id, "sess");
    }
    EXPECT_FALSE(listed.empty());
}

TEST_F(NpHandlerInvitationTest, InvitationsAreRecordedReplacedAndHiddenWhenExpired) {
    const std::int64_t later = NowMs() + 3600000;
    Push no_session = Invitation("x1", "");
    no_session.extended_data.erase(no_session.extended_data.begin() + 1);
    Push capital = Invitation("x2", "s");
    capital.service = "SessionInvitation";
    Push overridden = Invitation("i4", "first");
    overridden.extended_data.emplace_back("sessionId", "second");
    const auto queued = Deliver(std::vector<Push>{
        Invitation("i1", "s1"), Invitation("i2", "s2", later), Invitation("i3", "old", 1),
        Invitation("i1", "s1b"), no_session, Invitation("x3", ""), capital, overridden});
    EXPECT_EQ(queued.size(), 8u) << "every event is queued, invitation or not";

    const auto listed = Handler().GetSessionInvitations(Carol);
    EXPECT_EQ(Ids(listed), (std::vector<std::string>{"i2@s2", "i1@s1b", "i4@second"}));
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].valid_until, later);
    EXPECT_EQ(listed[1].from_online_id, "erin");
    EXPECT_EQ(listed[1].to_online_id, "carol");
    EXPECT_EQ(listed[1].from_account_id, 4242u);
    EXPECT_TRUE(Handler().GetSessionInvitations(Dave).empty());

    // The expired one is still stored: it can be accepted once.
    EXPECT_TRUE(Handler().AcceptSessionInvitation(Carol, "i3"));
    EXPECT_FALSE(Handler().AcceptSessionInvitation(Carol, "i3"));
    EXPECT_TRUE(LoggedContains("no pending invite 'i3' for user_id=7"));
    Handler().DeclineSessionInvitation(Carol, "i2");
    Handler().DeclineSessionInvitation(Carol, "none");
    EXPECT_TRUE(LoggedContains("dismissed 'i2' for user_id=7"));
    EXPECT_TRUE(LoggedContains("dismissed 'none' for user_id=7"));
    EXPECT_EQ(Ids(Handler().GetSessionInvitations(Carol)),
              (std::vector<std::string>{"i1@s1b", "i4@second"}));
    // A user without any invitation logs nothing.
    Handler().DeclineSessionInvitation(Dave, "i1");
    EXPECT_FALSE(LoggedContains("for user_id=1001"));
}

TEST_F(NpHandlerInvitationTest, AcceptingPostsTheSessionInvitationEvent) {
    const std::string long_session(60, 's');
    Push long_fields = Invitation("", long_session);
    long_fields.from = "an-online-id-of-20ch";
    long_fields.to = "a-receiver-id-long";
    Deliver(std::vector<Push>{Invitation("inv-7", "sess-7"), long_fields});

    ASSERT_TRUE(Handler().AcceptSessionInvitation(Carol, "inv-7"));
    EXPECT_TRUE(LoggedContains("accepted 'inv-7' session='sess-7'"));
    EXPECT_TRUE(LoggedContains("Posted SESSION_INVITATION user_id=7 session='sess-7' "
                               "invitation='inv-7' flag=1 onlineId='carol' referral='erin'(4242)"));
    auto event = NextEvent();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->event_type, 0x10000002u);
    const std::uint8_t* data = event->data;
    const auto text = [&](std::size_t offset, std::size_t size) {
        return std::string(reinterpret_cast<const char*>(data + offset),
                           strnlen(reinterpret_cast<const char*>(data + offset), size));
    };
    const auto u32 = [&](std::size_t offset) {
        std::uint32_t value;
        std::memcpy(&value, data + offset, 4);
        return value;
    };
    EXPECT_EQ(text(0, 48), "sess-7");
    EXPECT_EQ(text(48, 64), "inv-7");
    EXPECT_EQ(u32(112), 1u);
    EXPECT_EQ(text(120, 20), "carol");
    EXPECT_EQ(u32(140), static_cast<std::uint32_t>(Carol));
    EXPECT_EQ(text(144, 20), "erin");
    std::uint64_t account = 0;
    std::memcpy(&account, data + 168, 8);
    EXPECT_EQ(account, 4242u);
    EXPECT_EQ(NextEvent(), nullptr) << "exactly one event";

    // An empty invitation id: flag 0; texts cut to their fields.
    ASSERT_TRUE(Handler().AcceptSessionInvitation(Carol, ""));
    event = NextEvent();
    ASSERT_TRUE(event);
    data = event->data;
    EXPECT_EQ(text(0, 48), long_session.substr(0, 44));
    EXPECT_EQ(text(48, 64), "");
    EXPECT_EQ(u32(112), 0u);
    EXPECT_EQ(text(120, 20), "a-receiver-id-lo");
    EXPECT_EQ(text(144, 20), "an-online-id-of-");
    // Every byte outside the fields is zero.
    for (const std::size_t zero : {44u, 47u, 116u, 136u, 164u, 176u, 8191u}) {
        EXPECT_EQ(data[zero], 0) << zero;
    }
    EXPECT_TRUE(LoggedContains("session='" + long_session + "'")) << "logged whole";
}

TEST_F(NpHandlerInvitationTest, EachUsersPendingInvitationsAreCapped) {
    constexpr std::size_t Cap = NpHandler::MaxPendingInvitations;
    std::vector<Push> flood;
    for (std::size_t i = 0; i < Cap + 3; ++i) {
        flood.push_back(Invitation("f" + std::to_string(i), "s"));
    }
    Deliver(flood);
    auto listed = Handler().GetSessionInvitations(Carol);
    ASSERT_EQ(listed.size(), Cap);
    EXPECT_EQ(listed.front().invitation_id, "f3") << "the oldest went";
    EXPECT_EQ(listed.back().invitation_id, "f" + std::to_string(Cap + 2));
    EXPECT_EQ(LoggedCount("user_id=7 has 128 pending session invitations"), 1u);

    // Room again, then full again: one more warning.
    Handler().DeclineSessionInvitation(Carol, "f3");
    Deliver(std::vector<Push>{Invitation("g0", "s"), Invitation("g1", "s")});
    listed = Handler().GetSessionInvitations(Carol);
    ASSERT_EQ(listed.size(), Cap);
    EXPECT_EQ(listed.front().invitation_id, "f5");
    EXPECT_EQ(LoggedCount("user_id=7 has 128 pending session invitations"), 2u);
}

TEST_F(NpHandlerInvitationTest, SendingPostsTheMultipartBodyOverHttpAndHttps) {
    const std::string path = "/v1/sessions/sess-1/invitations";
    const std::string token = server.BearerTokenOf("carol");
    ASSERT_FALSE(token.empty());
    struct Case {
        int status;
        bool sent;
    };
    for (WebApiServer* web : {http, https}) {
        UseServer(web->BaseUrl() + "//");
        for (const Case c : {Case{200, true}, Case{204, true}, Case{201, false}}) {
            SCOPED_TRACE(web->BaseUrl() + " " + std::to_string(c.status));
            WebApiReply reply;
            reply.status = c.status;
            web->Script("POST", path, reply);
            web->ClearRequests();
            EXPECT_EQ(Handler().SendSessionInvitation(Carol, "sess-1", {"a", "b"}, ""), c.sent);
            const auto requests = web->Requests();
            ASSERT_EQ(requests.size(), 1u);
            const auto& request = requests[0];
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.path, path);
            EXPECT_TRUE(request.authorized);
            EXPECT_EQ(request.Header("authorization"), "Bearer " + token);
            EXPECT_EQ(request.Header("content-type"), "multipart/mixed; boundary=orvaneinvite7");
            EXPECT_EQ(request.body, "--orvaneinvite7\r\n"
                                    "Content-Type: application/json; charset=utf-8\r\n"
                                    "Content-Description: invitation-request\r\n"
                                    "\r\n"
                                    "{\"to\":[\"a\",\"b\"]}\r\n"
                                    "--orvaneinvite7--\r\n");
            ASSERT_TRUE(request.parts);
            ASSERT_EQ(request.parts->size(), 1u);
            EXPECT_EQ(request.parts->at(0).headers.at("content-description"), "invitation-request");
        }
    }
    EXPECT_TRUE(LoggedContains("sent invite to 2 recipient(s) for session 'sess-1'"));
    EXPECT_TRUE(LoggedContains("POST " + path + " -> HTTP 201"));

    // Escapes in the texts; the session id is one path segment whatever it holds.
    UseServer(http->BaseUrl());
    http->ClearRequests();
    const std::string message = "say \"hi\" \\ line\nfeed\r\t\x01 gr\xC3\xBC\xC3\x9F";
    EXPECT_FALSE(Handler().SendSessionInvitation(Carol, "a/b?c\nd e%", {"q\"uote"}, message));
    const auto requests = http->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/sessions/a%2Fb%3Fc%0Ad%20e%25/invitations");
    ASSERT_TRUE(requests[0].parts);
    EXPECT_EQ(requests[0].parts->at(0).body,
              "{\"to\":[\"q\\\"uote\"],\"message\":\"say \\\"hi\\\" \\\\ line\\nfeed\\r\\t\\u0001 "
              "gr\xC3\xBC\xC3\x9F\"}");
    EXPECT_EQ(NpHandler::JsonEscape(std::string("\x1f\x7f", 2)), "\\u001f\x7f");

    const std::string log = Logged();
    EXPECT_EQ(log.find(token), std::string::npos) << "the token reaches no log line";
}

TEST_F(NpHandlerInvitationTest, SendingFailuresReturnFalseWithAnErrorLine) {
    struct Case {
        const char* address;
        std::int32_t user;
        const char* session;
        std::vector<std::string> recipients;
        const char* error;
    };
    const std::string refused = "http://127.0.0.1:1";
    const Case cases[] = {
        {"", Carol, "", {"a"}, "empty session_id or recipient list"},
        {"", Carol, "s", {}, "empty session_id or recipient list"},
        {"///", Carol, "s", {"a"}, "WebAPI server address is empty"},
        {nullptr, Dave, "s", {"a"}, "no bearer token for user_id=1001"},
        {"ftp://127.0.0.1:21",
         Carol,
         "s",
         {"a"},
         "WebAPI server address has the unsupported scheme 'ftp'"},
        {"HTTP://127.0.0.1:21",
         Carol,
         "s",
         {"a"},
         "WebAPI server address has the unsupported scheme 'HTTP'"},
        {refused.c_str(),
         Carol,
         "s",
         {"a"},
         "POST /v1/sessions/s/invitations failed (no response)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        UseServer(c.address ? c.address : http->BaseUrl());
        const std::size_t before = LoggedCount(c.error);
        bool sent = true;
        EXPECT_NO_THROW(sent =
                            Handler().SendSessionInvitation(c.user, c.session, c.recipients, "m"));
        EXPECT_FALSE(sent);
        EXPECT_EQ(LoggedCount(c.error), before + 1);
    }
    EXPECT_TRUE(http->Requests().empty());
}

TEST_F(NpHandlerInvitationTest, AServerStreamingHeaderLinesIsLeftPastTheBound) {
    ::Test::Http::RawServer hostile{[](::Test::Http::RawServer::Connection& conn) {
        conn.Send("HTTP/1.1 200 OK\r\n") && conn.Flood("X-A: b\r\n", 8ull << 20);
    }};
    ASSERT_GT(hostile.port(), 0);
    UseServer("http://127.0.0.1:" + std::to_string(hostile.port()));
    EXPECT_FALSE(Handler().SendSessionInvitation(Carol, "s", {"a"}, "m"));
    EXPECT_TRUE(LoggedContains("POST /v1/sessions/s/invitations failed: the response's header "
                               "block passes 65536 bytes or 256 lines"))
        << Logged();
}

// Each byte within the ten-second read time-out, the head a minute long: the POST is left once
// the head is not whole within the read time-out.
TEST_F(NpHandlerInvitationTest, AServerTricklingItsAnswerIsLeftAtTheReadTimeOut) {
    const std::string head =
        "HTTP/1.1 204 No Content\r\nX-Slow: " + std::string(120, 'a') + "\r\n\r\n";
    ::Test::Http::RawServer slow{
        [&](::Test::Http::RawServer::Connection& conn) { conn.Trickle(head, 500ms); }};
    ASSERT_GT(slow.port(), 0);
    UseServer("http://127.0.0.1:" + std::to_string(slow.port()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Handler().SendSessionInvitation(Carol, "s", {"a"}, "m"));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 10s);
    EXPECT_LT(took, 20s);
    EXPECT_TRUE(LoggedContains("POST /v1/sessions/s/invitations failed: no whole response head "
                               "within 10 s of the request"))
        << Logged();
}

} // namespace

} // namespace NpHandlerInvitationFile
