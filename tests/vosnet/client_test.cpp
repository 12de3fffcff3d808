// The client against the project's vosNet test server on 127.0.0.1.
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/elf_info.h"
#include "support/logged_test.h"
#include "vosnet/client.h"
#include "vosnet/vosnet.pb.h"
#include "vosnet_server/server.h"

namespace {

using namespace std::chrono_literals;
using VosNet::Bytes;
using VosNetTest::ReplyMode;
using VosNetTest::ServerInfoMode;

// Both strings are distinctive on purpose: the login test searches the whole captured log for
// them, so they must not turn up in any other logged text by chance.
constexpr const char* Password = "pw-SECRET-4711";
constexpr const char* LoginToken = "tok-SECRET-0815";

// The one account the server knows unless a test adds more. The tests rely on its exact contents:
// two friends in this order, so index 1 is carol and index 2 is out of range, and one entry in
// each of the other lists. The id 0xA11CE is 659918 in decimal, the form the client's log line
// uses. A change here must be carried over to those expectations.
VosNetTest::Account Alice() {
    VosNetTest::Account account;
    account.npid = "alice";
    account.password = Password;
    account.token = LoginToken;
    account.account_id = 0xA11CE;
    account.avatar_url = "http://avatars/alice.png";
    account.friends = {{"bob", true}, {"carol", false}};
    account.requests_sent = {"dave"};
    account.requests_received = {"erin"};
    account.blocked = {"mallory"};
    return account;
}

// Turns a message into bytes with a length prefix in front, the form in which protobuf payloads
// travel here. An empty message therefore still gives four zero bytes, not an empty body.
template <typename Message>
Bytes Framed(const Message& message) {
    return VosNet::SerializeWithLength(message);
}

// Builds a reply's body: one error byte, then the payload. ReplyBody(3, {7, 8}) gives 3, 7, 8,
// which on_reply must hand over as error 3 with the payload 7, 8.
Bytes ReplyBody(std::uint8_t error, const Bytes& payload) {
    // The braces matter: they make a vector holding the one byte `error`, where parentheses would
    // make a vector of `error` zero bytes.
    Bytes body{error};
    body.insert(body.end(), payload.begin(), payload.end());
    return body;
}

// Reads the length-prefixed message at the start of a request body, the reverse of Framed. No
// bytes counts as failure, so a message with all its fields at their defaults, which serializes to
// nothing, cannot be checked with this; the tests compare such a body with four zero bytes
// instead.
template <typename Message>
bool ParseBody(Message& message, const Bytes& body) {
    const auto bytes = VosNet::FormMMessage(body, 0);
    return !bytes.empty() && message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

// Gives each test its own running server, with Alice's account on it, and a captured log. Tests
// make their clients themselves, as locals, so a client is normally gone before TearDown runs.
// Settings made on the server last until the test changes them, which loops over several cases
// have to allow for.
class VosNetClientTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // ElfInfo is one instance for the whole process. The serial and title set here are what
        // the client puts into its Login request, where the first login test looks for them.
        auto& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.game_serial = "CUSA00001";
        info.title = "Test Title";
        server.AddAccount(Alice());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // server that did not start.
        ASSERT_TRUE(server.Start());
    }
    void TearDown() override {
        server.Stop();
        LoggedTest::TearDown();
    }

    // Clients that are started with Start are held by shared_ptr. The two reader tests at the end
    // use a plain object instead, because they call RunReaderLoop themselves and start no threads.
    std::shared_ptr<VosNet::VosNetClient> NewClient() {
        return std::make_shared<VosNet::VosNetClient>();
    }
    // The default password matches the account, so a test that wants a refusal passes another one.
    // The port is asked of the server at each call rather than fixed.
    void StartAlice(VosNet::VosNetClient& client, const std::string& password = Password) {
        client.Start("127.0.0.1", server.Port(), "alice", password, LoginToken);
    }
    // Waits for a logged line (the reader logs before it calls back).
    bool WaitLogged(const std::string& text, std::chrono::milliseconds limit = 5s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // This looks at everything logged since the test began, so a line from an earlier
            // round of a loop ends the wait at once. Where the same text can come again, take its
            // count first and use WaitLoggedMore.
            if (LoggedContains(text)) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    VosNetTest::TestServer server;
};

// Prints a serialized message by field number, without the schema, so that a test can pin the
// numbers on the wire. Parsing with the generated class would not notice a renumbered field, since
// both sides would have changed together. It needs protoc on the path.
std::string DecodeRaw(const Bytes& message) {
    Test::TempDir dir;
    const auto file = dir / "message.bin";
    {
        std::FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(message.data(), 1, message.size(), out);
        // The file must be closed before protoc starts, or the bytes could still sit in the stdio
        // buffer and protoc would read a short file.
        std::fclose(out);
    }
    // Error output is merged into the text, so when protoc is missing or rejects the bytes, the
    // reason shows up in the failure message of the test that prints the result.
    const std::string command = "protoc --decode_raw < '" + file.string() + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    char buffer[256];
    // Lines longer than 255 characters come in several pieces and are joined again by the append.
    // If the pipe could not be opened the loop is skipped and the text stays empty.
    while (pipe != nullptr && std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        text += buffer;
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    return text;
}

// Follows one login from start to stop: the state the client reports, the result its callback
// gets, the requests as the server recorded them, and last the log, which may hold neither the
// password, the login token nor the bearer token.
TEST_F(VosNetClientTest, FullLoginInOrderAndNoSecretReachesTheLog) {
    auto client = NewClient();
    std::promise<VosNet::LoginResult> result;
    client->on_login_result = [&](const VosNet::LoginResult& r) { result.set_value(r); };
    // The return value is the packet id, and 0 means no packet went out. The wish is kept all the
    // same: the Login request checked further down carries appear_offline as true.
    EXPECT_EQ(client->SetAppearOffline(true), 0u); // before login: nothing sent
    StartAlice(*client);
    EXPECT_EQ(client->WaitForConnect(), 0);
    EXPECT_EQ(client->WaitForLogin(), 0);
    EXPECT_TRUE(client->IsLoggedIn());
    EXPECT_TRUE(client->IsMatching2Enabled());
    EXPECT_TRUE(client->AreTrophiesEnabled());
    EXPECT_EQ(client->GetServerProtocolVersion(), 1u);
    EXPECT_EQ(client->GetUserId(), 0xA11CEu);
    EXPECT_EQ(client->GetAvatarUrl(), "http://avatars/alice.png");
    // The address is in network byte order, hence htonl on the loopback constant.
    EXPECT_EQ(client->GetServerAddress(), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(client->GetFriendCount(), 2u);
    EXPECT_EQ(client->GetFriend(1), "carol");
    EXPECT_FALSE(client->GetFriend(2).has_value());
    const std::string bearer = client->GetBearerToken();
    EXPECT_FALSE(bearer.empty());
    EXPECT_EQ(bearer, server.BearerTokenOf("alice"));

    const auto login = result.get_future().get();
    EXPECT_EQ(login.error, 0);
    ASSERT_EQ(login.friends.size(), 2u);
    EXPECT_TRUE(login.friends[0].online);
    EXPECT_EQ(login.friend_requests_sent, std::vector<std::string>{"dave"});
    EXPECT_EQ(login.friend_requests_received, std::vector<std::string>{"erin"});
    EXPECT_EQ(login.blocked, std::vector<std::string>{"mallory"});

    // WaitForLogin tells only what the client knows. The last request of the sequence may still be
    // on its way, so wait for it before copying the record, or the fourth packet could be missing.
    ASSERT_TRUE(server.WaitForCommand(13, 5s).has_value());
    const auto packets = server.Packets();
    // Fatal, because the loop below indexes the first four packets.
    ASSERT_GE(packets.size(), 4u);
    // The sequence is Login (0), GetToken (39), the server features (12) and the client version
    // (13). Packet ids start at 1 and rise by one for each request, so these four have the ids 1
    // to 4 and the first request a test sends after the login has 5.
    const std::uint16_t order[] = {0, 39, 12, 13};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(packets[i].type, 0);
        EXPECT_EQ(packets[i].command, order[i]);
        EXPECT_EQ(packets[i].packet_id, i + 1);
    }
    EXPECT_TRUE(packets[1].body.empty());
    EXPECT_TRUE(packets[2].body.empty());
    vosnet::LoginRequest sent;
    ASSERT_TRUE(ParseBody(sent, packets[0].body));
    EXPECT_EQ(sent.npid(), "alice");
    EXPECT_EQ(sent.token(), LoginToken);
    EXPECT_EQ(sent.title_id(), "CUSA00001");
    EXPECT_EQ(sent.title_name(), "Test Title");
    EXPECT_TRUE(sent.appear_offline());
    vosnet::SetClientVersionRequest version;
    ASSERT_TRUE(ParseBody(version, packets[3].body));
    EXPECT_EQ(version.version(), VosNet::FormatClientVersion());
    // With a start position of 0, rfind can match only at the very beginning, so this is a test
    // for a prefix.
    EXPECT_EQ(version.version().rfind("Orvane build ", 0), 0u);

    // The captured Login body carries the field numbers of the message set.
    const auto message = VosNet::FormMMessage(packets[0].body, 0);
    const std::string raw = DecodeRaw(Bytes(message.begin(), message.end()));
    // In the raw output field 1 is the npid, field 4 the title id and field 6 the appear-offline
    // flag, printed as 1 for true.
    EXPECT_NE(raw.find("1: \"alice\""), std::string::npos) << raw;
    EXPECT_NE(raw.find("4: \"CUSA00001\""), std::string::npos) << raw;
    EXPECT_NE(raw.find("6: 1"), std::string::npos) << raw;

    // After login the switch goes out as its own request.
    const std::uint64_t id = client->SetAppearOffline(false);
    EXPECT_EQ(id, 5u);
    const auto offline = server.WaitForCommand(40, 5s);
    ASSERT_TRUE(offline.has_value());
    EXPECT_EQ(offline->packet_id, 5u);
    EXPECT_EQ(offline->body, (Bytes{0, 0, 0, 0})); // false: an empty message

    EXPECT_TRUE(LoggedContains("Login packet sent for 'alice'"));
    EXPECT_TRUE(LoggedContains("Logged in npid='alice' userId=659918 friends=2"));
    // The line end is part of the text so that nothing may follow it: a line with "(defaulted)" at
    // its end, which the client writes when it had no usable feature reply, must not match. Either
    // kind of line end is accepted.
    EXPECT_TRUE(LoggedContains("Server features: matching2_enabled=true trophies_enabled=true\n") ||
                LoggedContains("Server features: matching2_enabled=true trophies_enabled=true\r"));
    EXPECT_TRUE(LoggedContains(fmt::format("Bearer token captured ({} chars)", bearer.size())));
    client->Stop();
    // Taken after Stop, so that lines written while the client shuts down are searched too.
    const std::string log = Logged();
    EXPECT_EQ(log.find(Password), std::string::npos);
    EXPECT_EQ(log.find(LoginToken), std::string::npos);
    EXPECT_EQ(log.find(bearer), std::string::npos);
}

// Sends five forms of the server's first packet. A missing or cut-off version is accepted and
// reported as version 0; another version or an impossible packet size gives protocol error 10,
// which WaitForLogin returns as well.
TEST_F(VosNetClientTest, ServerInfoVariants) {
    struct Case {
        ServerInfoMode mode;
        int connect_result;
        std::uint32_t version;
    };
    const Case cases[] = {
        {ServerInfoMode::NoVersion, 0, 0}, {ServerInfoMode::TwoByteBody, 0, 0},
        {ServerInfoMode::Version2, 10, 2}, {ServerInfoMode::TotalTooLarge, 10, 0},
        {ServerInfoMode::Total14, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        server.SetServerInfo(c.mode);
        // The server counts connections over its whole life, so each round compares with the count
        // before its own client. Exactly one more shows that error 10 is final, unlike the
        // failures that are retried.
        const std::size_t before = server.ConnectionCount();
        auto client = NewClient();
        StartAlice(*client);
        EXPECT_EQ(client->WaitForConnect(), c.connect_result);
        EXPECT_EQ(client->GetServerProtocolVersion(), c.version);
        if (c.connect_result == 0) {
            EXPECT_EQ(client->WaitForLogin(), 0);
        } else {
            EXPECT_EQ(client->WaitForLogin(), 10);
        }
        client->Stop();
        // A protocol error makes no second attempt.
        EXPECT_EQ(server.ConnectionCount(), before + 1);
    }
    // The two accepted cases both log v1, although the getter returns 0 for them. The rejected
    // sizes lie just outside the limits: 8388609 is one more than the largest packet of 8388608
    // bytes, and 14 is one less than the header of 15.
    EXPECT_EQ(LoggedCount("ServerInfo OK (protocol v1)"), 2u);
    EXPECT_TRUE(LoggedContains("Protocol version mismatch server=2 client=1"));
    EXPECT_TRUE(LoggedContains("Corrupt packet (total_sz=8388609)"));
    EXPECT_TRUE(LoggedContains("Corrupt packet (total_sz=14)"));
}

// Every retried failure at once: four attempts 1, 2 and 4 s apart for each.
TEST_F(VosNetClientTest, RetriedFailuresReachWaitForConnect) {
    // With another packet type sent first, the connection itself succeeds but the handshake fails,
    // so this client's attempts are the ones the server can count.
    server.SetServerInfo(ServerInfoMode::OtherTypeFirst);
    VosNetTest::TestServer refused; // bound, then stopped: its port refuses
    ASSERT_TRUE(refused.Start());
    const std::uint16_t refused_port = refused.Port();
    refused.Stop();

    auto handshake = NewClient();
    auto connect = NewClient();
    auto dns = NewClient();
    // The three clients run side by side, so the test takes about as long as one of them. Their
    // final results differ by the step that failed: 4 for the handshake, 3 for the connection and
    // 2 for the name lookup.
    const auto start = std::chrono::steady_clock::now();
    StartAlice(*handshake);
    connect->Start("127.0.0.1", refused_port, "alice", Password, "");
    dns->Start("", 31313, "alice", Password, "");
    EXPECT_EQ(handshake->WaitForConnect(), 4);
    EXPECT_EQ(connect->WaitForConnect(), 3);
    EXPECT_EQ(dns->WaitForConnect(), 2);
    EXPECT_EQ(dns->WaitForLogin(), 2);
    const auto took = std::chrono::steady_clock::now() - start;
    // The pauses add up to 1 + 2 + 4 = 7 s. Less would mean a pause was skipped; 12 s leaves room
    // for a slow machine but not for a further pause of 8 s or for clients that run one after
    // another.
    EXPECT_GE(took, 7s);
    EXPECT_LT(took, 12s);
    EXPECT_EQ(server.ConnectionCount(), 4u);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // The shift doubles the pause: 1000 << 0 is 1000 ms, then 2000 and 4000. The port in the
        // text keeps the lines of the client with the refused port out of the count.
        EXPECT_EQ(LoggedCount(fmt::format("VosNet: connect attempt {}/4 to 127.0.0.1:{} failed, "
                                          "retrying in {} ms",
                                          attempt, server.Port(), 1000 << (attempt - 1))),
                  1u);
    }
    EXPECT_TRUE(LoggedContains("Expected ServerInfo, got packet type 01"));
    EXPECT_TRUE(LoggedContains("DNS resolution failed for ''"));
    EXPECT_TRUE(LoggedContains(
        fmt::format("connect() timed out or failed for 127.0.0.1:{}", refused_port)));
}

// Stop has to wake a client that sleeps between two attempts. Waiting the pause out would block
// the caller for up to 4 s.
TEST_F(VosNetClientTest, StopDuringTheLongBackOffReturnsPromptly) {
    VosNetTest::TestServer refused;
    ASSERT_TRUE(refused.Start());
    const std::uint16_t port = refused.Port();
    refused.Stop();
    auto client = NewClient();
    client->Start("127.0.0.1", port, "alice", Password, "");
    // This line comes only after the pauses of 1 and 2 s, so the default limit of 5 s would leave
    // little room.
    ASSERT_TRUE(WaitLogged("retrying in 4000 ms", 10s));
    // Makes sure the client is well inside the pause of 4 s, and not just about to begin it, when
    // Stop is called.
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    client->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    // Being stopped does not replace the result: the caller still gets the reason the last attempt
    // failed.
    EXPECT_EQ(client->WaitForConnect(), 3);
    EXPECT_FALSE(LoggedContains("connect attempt 4/4"));
}

TEST_F(VosNetClientTest, LoginReplyErrors) {
    // `byte` is the error byte the server sends. `error` is what WaitForLogin returns and `result`
    // what the callback gets; they differ for some replies. Codes 6, 7 and 9 come through
    // unchanged, while 12 and 1 both become 5 for WaitForLogin and stay as they are for the
    // callback. A reply that cannot be read gives 10 and 1.
    struct Case {
        ReplyMode mode;
        std::uint8_t byte;
        int error;
        std::uint8_t result;
        const char* line;
    };
    const Case cases[] = {
        {ReplyMode::ErrorByte, 7, 7, 7, "Login rejected error code 7"},
        {ReplyMode::ErrorByte, 6, 6, 6, "Login rejected error code 6"},
        {ReplyMode::ErrorByte, 9, 9, 9, "Login rejected error code 9"},
        {ReplyMode::ErrorByte, 12, 5, 12, "Login rejected error code 12"},
        {ReplyMode::ErrorByte, 1, 5, 1, "Login rejected error code 1"},
        {ReplyMode::Empty, 0, 10, 1, "Empty Login reply"},
        {ReplyMode::Undecodable, 0, 10, 1, "Failed to parse LoginReply proto"},
        {ReplyMode::EmptyMessage, 0, 10, 1, "Failed to parse LoginReply proto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        server.SetLoginReply(c.mode, c.byte);
        auto client = NewClient();
        // A promise accepts one value and set_value throws on a second, so this also relies on the
        // callback coming once for each login. Each round needs a new one.
        std::promise<std::uint8_t> result;
        client->on_login_result = [&](const VosNet::LoginResult& r) { result.set_value(r.error); };
        StartAlice(*client);
        EXPECT_EQ(client->WaitForLogin(), c.error);
        EXPECT_EQ(result.get_future().get(), c.result);
        EXPECT_FALSE(client->IsLoggedIn());
        EXPECT_TRUE(LoggedContains(c.line));
        client->Stop();
    }
    // A wrong password is the server's refusal.
    server.SetLoginReply(ReplyMode::FromAccounts);
    auto client = NewClient();
    StartAlice(*client, "wrong");
    EXPECT_EQ(client->WaitForLogin(), 5);
}

// Only the Login reply decides whether the user is signed in. A bad token reply leaves the bearer
// token empty and a bad feature reply leaves the features off, but WaitForLogin still returns 0.
// Each case spoils the token and varies the features, so both fallbacks are checked together.
TEST_F(VosNetClientTest, TokenAndFeatureRepliesThatFailStillCompleteTheLogin) {
    struct Case {
        ReplyMode token;
        std::uint8_t token_error;
        ReplyMode features;
        std::uint8_t features_error;
        // Whether the feature reply of this case can be used. It is also the value expected for
        // Matching2, since the server announces it as enabled by default.
        bool features_known;
        const char* line;
    };
    const Case cases[] = {
        {ReplyMode::ErrorByte, 3, ReplyMode::FromAccounts, 0, true,
         "GetToken returned error=3 — WebAPI calls will be unauthenticated"},
        {ReplyMode::Empty, 0, ReplyMode::EmptyMessage, 0, false, "Empty GetToken reply"},
        {ReplyMode::Undecodable, 0, ReplyMode::ErrorByte, 4, false,
         "GetServerFeatures returned error=4 - assuming Matching2 disabled"},
        {ReplyMode::EmptyMessage, 0, ReplyMode::Undecodable, 0, false,
         "Failed to parse GetTokenReply proto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        server.SetTokenReply(c.token, c.token_error);
        server.SetFeaturesReply(c.features, c.features_error);
        auto client = NewClient();
        StartAlice(*client);
        EXPECT_EQ(client->WaitForLogin(), 0);
        EXPECT_TRUE(client->GetBearerToken().empty());
        EXPECT_EQ(client->IsMatching2Enabled(), c.features_known);
        EXPECT_TRUE(LoggedContains(c.line));
        client->Stop();
    }
    // Three of the four cases have an unusable feature reply. The count goes over the whole test,
    // so the login below raises it to four.
    EXPECT_EQ(LoggedCount("Server features: matching2_enabled=false trophies_enabled=false "
                          "(defaulted)"),
              3u);
    // Both flags false on the wire is zero bytes: indistinguishable from a missing message.
    server.SetFeaturesReply(ReplyMode::FromAccounts, 0, false, false);
    auto client = NewClient();
    StartAlice(*client);
    EXPECT_EQ(client->WaitForLogin(), 0);
    EXPECT_EQ(LoggedCount("(defaulted)"), 4u);
}

// Sends one packet of each kind the client knows and some it must drop, then compares the
// callbacks with the order of sending. The callbacks only record; the values are checked at the
// end.
TEST_F(VosNetClientTest, NotificationsAndRepliesReachTheirCallbacks) {
    auto client = NewClient();
    std::mutex mutex;
    std::vector<std::string> seen;
    // The callbacks run on the client's thread and the checks on the test's, so the list is
    // written and read under the mutex.
    const auto note = [&](std::string what) {
        std::lock_guard lock{mutex};
        seen.push_back(std::move(what));
    };
    VosNet::RoomEventInfo room_event;
    VosNet::RoomMessageInfo room_message;
    VosNet::WebApiPushEventInfo push;
    VosNet::ServiceUnavailableInfo unavailable;
    VosNet::ClientRejectedInfo rejected;
    VosNet::FriendStatusInfo status;
    std::vector<std::tuple<std::uint16_t, std::uint64_t, std::uint8_t, Bytes>> replies;
    client->on_friend_query = [&](const std::string& id) { note("query " + id); };
    client->on_friend_new = [&](const VosNet::FriendInfo& f) {
        note("new " + f.npid + (f.online ? " on" : " off"));
    };
    client->on_friend_lost = [&](const std::string& id) { note("lost " + id); };
    client->on_friend_status = [&](const VosNet::FriendStatusInfo& s) {
        status = s;
        note("status");
    };
    client->on_room_event = [&](const VosNet::RoomEventInfo& e) {
        room_event = e;
        note("room event");
    };
    client->on_room_message = [&](const VosNet::RoomMessageInfo& m) {
        room_message = m;
        note("room message");
    };
    client->on_web_api_push_event = [&](const VosNet::WebApiPushEventInfo& p) {
        push = p;
        note("push " + p.service);
    };
    client->on_service_unavailable = [&](const VosNet::ServiceUnavailableInfo& u) {
        unavailable = u;
        note("unavailable");
    };
    client->on_client_rejected = [&](const VosNet::ClientRejectedInfo& r) {
        rejected = r;
        note("rejected");
    };
    client->on_reply = [&](std::uint16_t command, std::uint64_t id, std::uint8_t error,
                           const Bytes& payload) {
        replies.emplace_back(command, id, error, payload);
        note("reply");
    };
    StartAlice(*client);
    // The notifications must come after the login, so that none of them mixes with the replies the
    // login is waiting for.
    ASSERT_EQ(client->WaitForLogin(), 0);

    vosnet::NotifyFriendQuery query;
    query.set_from_npid("zed");
    vosnet::NotifyFriendNew fresh;
    fresh.set_npid("yan");
    fresh.set_online(true);
    vosnet::NotifyFriendLost lost;
    lost.set_npid("xia");
    vosnet::NotifyFriendStatus friend_status;
    friend_status.set_npid("bob");
    friend_status.set_extra(99);
    vosnet::NotifyRoomEvent event;
    event.set_context_id(3);
    event.set_room_id(77);
    event.set_event(0x1101);
    event.set_cause(2);
    // A negative value shows that the field stays signed all the way to the callback's struct.
    event.set_value_5(-8);
    event.mutable_member()->set_npid("peer");
    event.mutable_member()->set_member_id(4);
    event.mutable_member()->set_addr("10.0.0.5");
    event.mutable_member()->set_port(3658);
    // The event has two attribute lists, one of the member and one of its own. The ids 0x5a and
    // 0x57 differ so that a mix-up of the lists would be seen.
    auto* member_attr = event.mutable_member()->add_internal_bin_attrs();
    member_attr->set_id(0x5a);
    member_attr->set_data("ab");
    member_attr->set_update_date(5);
    event.add_internal_bin_attrs()->set_id(0x57);
    vosnet::NotifyRoomMessage message;
    message.set_room_id(77);
    message.set_src_member_id(4);
    message.set_cast_type(3);
    message.add_dst_member_ids(1);
    message.add_dst_member_ids(2);
    message.set_src_npid("peer");
    // The length is given because the text starts with a zero byte: without it the string would
    // end there and be empty. The callback must get all 3 bytes.
    message.set_message(std::string("\x00hi", 3));
    // This notification is no protobuf message but a row of strings and numbers written one after
    // another, so it is sent without Framed. The order counts: service, a number, type, data,
    // sender, receiver, a further count, and then the ids of the two accounts.
    Bytes push_body;
    VosNet::AppendString(push_body, "invitation");
    VosNet::AppendU32(push_body, 1);
    VosNet::AppendString(push_body, "np:service:invitation");
    VosNet::AppendString(push_body, "{}");
    VosNet::AppendString(push_body, "bob");
    VosNet::AppendString(push_body, "alice");
    VosNet::AppendU32(push_body, 0);
    // Two account ids of 8 bytes each, the sender's first. The log line checked below shows them
    // as 'bob'(11) and 'alice'(22).
    Bytes ids(16);
    VosNet::WriteU64(ids.data(), 11);
    VosNet::WriteU64(ids.data() + 8, 22);
    push_body.insert(push_body.end(), ids.begin(), ids.end());
    vosnet::NotifyServiceUnavailable service;
    service.set_service(1);
    service.set_reason(2);
    service.set_in_use(300);
    service.set_limit(300);
    vosnet::NotifyClientRejected reject;
    reject.set_reason(4);
    // The line break inside the text is there for the log check at the end, which expects it
    // escaped as \x0a. The callback still gets the text unchanged.
    reject.set_message("update\nyour build");
    reject.set_version("9.9");

    ASSERT_TRUE(server.SendNotification(5, Framed(query)));
    ASSERT_TRUE(server.SendNotification(6, Framed(fresh)));
    ASSERT_TRUE(server.SendNotification(7, Framed(lost)));
    ASSERT_TRUE(server.SendNotification(8, Framed(friend_status)));
    ASSERT_TRUE(server.SendNotification(10, Framed(event)));
    ASSERT_TRUE(server.SendNotification(11, Framed(message)));
    ASSERT_TRUE(server.SendNotification(17, push_body));
    ASSERT_TRUE(server.SendNotification(18, Framed(service)));
    ASSERT_TRUE(server.SendNotification(19, Framed(reject)));
    // Dropped: unknown type, a short body, a server Request, a ServerInfo update.
    ASSERT_TRUE(server.SendNotification(99, Framed(query)));
    // Two bytes cannot even hold the four bytes of the length prefix, so the client treats the
    // payload as empty.
    ASSERT_TRUE(server.SendNotification(6, Bytes{1, 0}));
    // BuildPacket makes a request, a direction only the client uses. The client has to log and
    // skip it without closing the connection, since the packets after it must still arrive.
    ASSERT_TRUE(server.SendRaw(VosNet::BuildPacket(41, 9, {})));
    ASSERT_TRUE(server.SendRaw(VosNet::BuildAnyPacket(VosNet::PacketType::ServerInfo, 0, 0, {})));
    // Replies: empty body, then a real one; and an empty push event last.
    ASSERT_TRUE(server.SendReply(41, 1234, {}));
    ASSERT_TRUE(server.SendReply(42, 5, ReplyBody(3, {7, 8})));
    // Packets are read in the order they were sent, so the log line of this last one shows that
    // all the others were read before it.
    ASSERT_TRUE(server.SendNotification(17, {}));
    ASSERT_TRUE(WaitLogged("WebApiPushEvent svc='' type=''"));

    std::lock_guard lock{mutex};
    // The four dropped packets leave no entry here, and the packets around them keep their places.
    const std::vector<std::string> expected{
        "query zed",       "new yan on",  "lost xia", "status", "room event", "room message",
        "push invitation", "unavailable", "rejected", "reply",  "reply",      "push "};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(status.extra, 99u);
    EXPECT_EQ(room_event.context_id, 3u);
    EXPECT_EQ(room_event.value_5, -8);
    EXPECT_EQ(room_event.member.addr, "10.0.0.5");
    EXPECT_EQ(room_event.member.port, 3658u);
    ASSERT_EQ(room_event.member.internal_bin_attrs.size(), 1u);
    EXPECT_EQ(room_event.member.internal_bin_attrs[0].update_date, 5u);
    EXPECT_EQ(room_event.member.internal_bin_attrs[0].data, (std::vector<std::uint8_t>{'a', 'b'}));
    ASSERT_EQ(room_event.internal_bin_attrs.size(), 1u);
    EXPECT_EQ(room_event.internal_bin_attrs[0].id, 0x57u);
    EXPECT_EQ(room_message.dst_member_ids, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(room_message.message.size(), 3u);
    EXPECT_EQ(push.service, "");
    EXPECT_EQ(unavailable.in_use, 300u);
    EXPECT_EQ(rejected.message, "update\nyour build");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0],
              std::make_tuple(std::uint16_t{41}, std::uint64_t{1234}, std::uint8_t{1}, Bytes{}));
    EXPECT_EQ(replies[1],
              std::make_tuple(std::uint16_t{42}, std::uint64_t{5}, std::uint8_t{3}, Bytes{7, 8}));

    EXPECT_TRUE(LoggedContains("Unknown notification type 99"));
    EXPECT_TRUE(LoggedContains("Empty notification payload type=6"));
    EXPECT_TRUE(LoggedContains("Unexpected Request from server"));
    EXPECT_TRUE(LoggedContains(
        "WebApiPushEvent svc='invitation' type='np:service:invitation' from='bob'(11) "
        "to='alice'(22) bytes=2 extd=0"));
    EXPECT_TRUE(LoggedContains("RoomEvent room_id=77 event=0x1101 cause=2"));
    // The server's text cannot start a log line of its own.
    EXPECT_TRUE(LoggedContains(
        "Server rejected this client (reason=4, version='9.9'): update\\x0ayour build"));
}

TEST_F(VosNetClientTest, NotificationsThatDoNotParseAreDropped) {
    auto client = NewClient();
    bool called = false;
    client->on_friend_new = [&](const VosNet::FriendInfo&) { called = true; };
    StartAlice(*client);
    ASSERT_EQ(client->WaitForLogin(), 0);
    vosnet::NotifyFriendNew fresh;
    fresh.set_npid("ok");
    std::string bytes = fresh.SerializeAsString();
    // Index 2 is the first letter of the name: the field's tag and the length, one byte each, come
    // before it. Strings in proto3 must be UTF-8, so the parser refuses the whole message.
    bytes[2] = '\xff'; // no UTF-8
    ASSERT_TRUE(server.SendNotification(
        6,
        VosNet::WithLength({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()})));
    EXPECT_TRUE(WaitLogged("FriendNew parse error"));
    EXPECT_FALSE(called);
}

TEST_F(VosNetClientTest, DroppedConnectionClearsStateAndSendsGoNowhere) {
    auto client = NewClient();
    StartAlice(*client);
    ASSERT_EQ(client->WaitForLogin(), 0);
    // All four login requests must have arrived before the connection is dropped, or the count
    // taken below could include a late one or miss it.
    ASSERT_TRUE(server.WaitForCommand(13, 5s).has_value());
    server.DropConnections();
    ASSERT_TRUE(WaitLogged("ReaderThread exiting"));
    EXPECT_FALSE(client->IsConnected());
    EXPECT_FALSE(client->IsLoggedIn());
    const std::size_t received = server.Packets().size();
    // Without a connection the calls still return the next ids, 5 and 6, so a caller cannot tell
    // from the id that nothing was sent.
    EXPECT_EQ(client->LookupOnlineId("bob"), 5u);
    EXPECT_EQ(client->LookupOnlineId("bob"), 6u);
    // Gives a packet sent in spite of the lost connection time to show up in the server's record.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server.Packets().size(), received);
    EXPECT_EQ(client->GetError(), 0); // the login had ended
}

TEST_F(VosNetClientTest, ConnectionLostBeforeTheFeaturesEndsTheLoginWith11) {
    // The two packets are Login and GetToken, so the Login reply has come but the token and the
    // features have not. The callback therefore reports success while WaitForLogin, which covers
    // the whole sequence, returns 11.
    server.SetDropAfter(2); // closes once the GetToken arrived
    auto client = NewClient();
    bool login_ok = false;
    client->on_login_result = [&](const VosNet::LoginResult& r) { login_ok = r.error == 0; };
    StartAlice(*client);
    EXPECT_EQ(client->WaitForLogin(), 11);
    EXPECT_TRUE(login_ok);
    EXPECT_FALSE(client->IsConnected());
}

TEST_F(VosNetClientTest, CorruptPacketEndsTheReaderWithProtocolError) {
    auto client = NewClient();
    StartAlice(*client);
    ASSERT_EQ(client->WaitForLogin(), 0);
    Bytes header(VosNet::HeaderSize);
    // A reply header for command 41 that announces one byte more than a packet may have. No body
    // follows, so the client has to reject it from the header alone and not wait for the rest.
    VosNet::WriteHeader({1, 41, VosNet::MaxPacketSize + 1, 3}, header.data());
    ASSERT_TRUE(server.SendRaw(header));
    ASSERT_TRUE(WaitLogged("ReaderThread exiting"));
    EXPECT_TRUE(LoggedContains("Corrupt packet (total_sz=8388609)"));
    // Unlike a dropped connection, which leaves the error at 0 after a finished login, a corrupt
    // packet sets 10 even then.
    EXPECT_EQ(client->GetError(), 10);
    EXPECT_FALSE(client->IsConnected());
}

// The body may be at most 8388593 bytes, the packet limit of 8388608 less the header of 15. One
// byte more is refused with id 0, uses up no id and leaves the connection open.
TEST_F(VosNetClientTest, OversizedRequestIsNeverFramed) {
    auto client = NewClient();
    StartAlice(*client);
    ASSERT_EQ(client->WaitForLogin(), 0);
    ASSERT_TRUE(server.WaitForCommand(13, 5s).has_value());
    EXPECT_EQ(client->SendRequest(41, Bytes(VosNet::MaxBodySize + 1)), 0u);
    EXPECT_TRUE(LoggedContains("Request cmd=41 not sent: body of 8388594 bytes"));
    // The largest legal body still goes out whole, under the next id.
    const std::uint64_t id = client->SendRequest(99, Bytes(VosNet::MaxBodySize, 0x5a));
    EXPECT_EQ(id, 5u);
    const auto big = server.WaitForCommand(99, 10s);
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->body.size(), VosNet::MaxBodySize);
    EXPECT_TRUE(client->IsConnected());
}

// Writing to a socket whose peer has closed raises SIGPIPE, which by default ends the process.
// That the test goes on to its checks is therefore part of what it shows.
TEST_F(VosNetClientTest, WriteToAClosedPeerFailsWithoutSigpipe) {
    auto client = NewClient();
    std::promise<void> server_gone;
    // share() gives a future that can be copied. The callback captures it by value, and a
    // std::function needs a callable that can be copied.
    auto gone = server_gone.get_future().share();
    // Holds the reader until the server closed, so the client still counts as connected.
    client->on_login_result = [gone](const VosNet::LoginResult&) { gone.wait(); };
    StartAlice(*client);
    ASSERT_EQ(client->WaitForConnect(), 0);
    ASSERT_TRUE(server.WaitForCommand(0, 5s).has_value());
    std::this_thread::sleep_for(100ms); // the Login reply is in flight or read
    server.Stop();
    // The first sends after the close may still succeed, because the kernel takes the data before
    // it learns that the peer is gone. Large bodies are repeated until the writer reports the
    // failure, for about 1 s at most.
    for (int i = 0; i < 50 && !LoggedContains("WriterThread send failed"); ++i) {
        client->SendRequest(41, Bytes(64 * 1024));
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(LoggedContains("send() failed"));
    EXPECT_TRUE(LoggedContains("WriterThread send failed"));
    // The reader still sits in the login callback. It must be released before Stop, which
    // otherwise could wait for a thread that never gets on.
    server_gone.set_value();
    client->Stop();
}

// A callback may drop the last reference to the client that is calling it, so the destructor runs
// on the client's own reader thread. Joining that thread from itself would be an error, which
// std::thread reports with an exception.
TEST_F(VosNetClientTest, LastReferenceDroppedInACallbackDoesNotJoinItself) {
    auto client = NewClient();
    // The sentinel lives in the callback and the callback in the client. Once the local pointer is
    // reset, the sentinel dies with the client, so the weak pointer tells when the destructor has
    // run without touching the client.
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watch = sentinel;
    std::shared_ptr<VosNet::VosNetClient> holder = client;
    client->on_login_result = [&holder, sentinel](const VosNet::LoginResult&) { holder.reset(); };
    sentinel.reset();
    StartAlice(*client);
    ASSERT_EQ(client->WaitForConnect(), 0);
    client.reset(); // the callback now drops the last reference on the reader thread
    // The destruction happens on another thread, so look again every 10 ms, for up to about 5 s.
    for (int i = 0; i < 500 && !watch.expired(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(watch.expired());
}

TEST_F(VosNetClientTest, LoginSequenceHasALimit) {
    // The server takes the GetToken request and never answers it. The connection stays open, so
    // only the client's own limit on the login can end the wait.
    server.SetTokenReply(ReplyMode::Silent);
    auto client = NewClient();
    StartAlice(*client);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->WaitForLogin(), 11);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 9s);
    EXPECT_LT(took, 15s);
    EXPECT_TRUE(LoggedContains("Login sequence timed out"));
    ASSERT_TRUE(WaitLogged("ReaderThread exiting"));
    EXPECT_FALSE(client->IsConnected());
}

TEST_F(VosNetClientTest, HandshakeLimitCoversTheWholeHeader) {
    // Every byte comes well inside any limit on a single read, and the 15 bytes of the header
    // would need almost 30 s. Only a limit on the whole header ends this within the 9 to 14 s
    // checked below.
    server.SetServerInfo(ServerInfoMode::Drip); // one byte every 2 s
    auto client = NewClient();
    StartAlice(*client);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitLogged("Timeout reading ServerInfo header", 20s));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 9s);
    EXPECT_LT(took, 14s);
    // Ends the attempts that would follow, so that WaitForConnect returns now with the handshake's
    // error 4.
    client->Stop();
    EXPECT_EQ(client->WaitForConnect(), 4);
}

// Short limits, so the tests of what a silent or slow server makes the client do end soon.
class VosNetClientLimitsTest : public VosNetClientTest {
protected:
    void SetUp() override {
        VosNetClientTest::SetUp();
        VosNet::TimeLimits limits;
        limits.login_ms = 2000;
        limits.packet_ms = 1000;
        limits.reply_ms = 1500;
        // The limits hold for the whole process, not for one client, and have to be in place
        // before a test starts its client. The three values differ so that a test can tell by the
        // time taken which of them was at work.
        VosNet::SetTimeLimitsForTests(&limits);
    }
    void TearDown() override {
        // Without this the short limits would stay in force for the tests that run later in the
        // same process.
        VosNet::SetTimeLimitsForTests(nullptr);
        VosNetClientTest::TearDown();
    }
    // Waits until `text` was logged more often than `before` times.
    bool WaitLoggedMore(const std::string& text, std::size_t before,
                        std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        // Callers count the text before they cause the event and pass that count as `before`. So
        // lines left by earlier rounds of a loop do not end the wait, as they would in WaitLogged.
        while (LoggedCount(text) <= before) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // WaitForLogin's result, or a failure when it is still blocked after `limit`.
    static int WaitForLoginAtMost(VosNet::VosNetClient& client, std::chrono::seconds limit) {
        // The wait runs on a thread of its own, so that a client that never gives up becomes a
        // test failure and does not hang the whole run.
        auto waited = std::async(std::launch::async, [&] { return client.WaitForLogin(); });
        if (waited.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "WaitForLogin still blocked after " << limit.count() << " s";
            // Stop makes the blocked call return. It is needed even with the failure noted: get()
            // waits for the thread, and so does the destructor of a future that came from
            // std::async.
            client.Stop();
        }
        return waited.get();
    }
};

// A Login or GetToken reply that starts and stops: its packet's limit (and the login's) ends
// the connection, and the login with it.
TEST_F(VosNetClientLimitsTest, ALoginReplyThatStopsMidwayEndsTheLogin) {
    for (const bool token : {false, true}) {
        SCOPED_TRACE(token ? "GetToken" : "Login");
        // Both rounds write the same lines to one log, so the second round must look for a new one
        // and not find the first round's.
        const std::size_t cut = LoggedCount("stopped mid-way");
        const std::size_t exits = LoggedCount("ReaderThread exiting");
        if (token) {
            server.SetTokenReply(ReplyMode::StopsMidway);
        } else {
            server.SetLoginReply(ReplyMode::StopsMidway);
        }
        auto client = NewClient();
        StartAlice(*client);
        const auto start = std::chrono::steady_clock::now();
        // The 8 s only guard against hanging; the check below is the stricter one. With limits of
        // 1 s for a packet and 2 s for the login, 5 s allow for a slow machine.
        EXPECT_EQ(WaitForLoginAtMost(*client, 8s), 11);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_TRUE(WaitLoggedMore("stopped mid-way", cut, 5s));
        EXPECT_TRUE(WaitLoggedMore("ReaderThread exiting", exits, 5s));
        EXPECT_FALSE(client->IsLoggedIn());
        client->Stop();
        // Puts both replies back, so that in the second round the Login reply is whole and only
        // the GetToken reply stops.
        server.SetLoginReply(ReplyMode::FromAccounts);
        server.SetTokenReply(ReplyMode::FromAccounts);
    }
}

// The limit covers the login sequence as a whole: steps that each come in time, but all
// together too late, end it.
TEST_F(VosNetClientLimitsTest, TheLoginSequenceHasOneLimitForAllItsSteps) {
    // A single step of 900 ms stays under the limits for a packet (1 s) and for a reply (1.5 s),
    // so only the limit on the whole login can end this one.
    server.SetLoginStepDelay(900ms); // three steps: 2.7 s against a limit of 2 s
    auto client = NewClient();
    StartAlice(*client);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForLoginAtMost(*client, 8s), 11);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(WaitLogged("Login sequence timed out"));
    EXPECT_FALSE(client->IsLoggedIn());
    client->Stop();
    // Within the limit the same steps sign in.
    server.SetLoginStepDelay(300ms);
    auto second = NewClient();
    StartAlice(*second);
    EXPECT_EQ(WaitForLoginAtMost(*second, 8s), 0);
}

// After the login too, every packet has a limit for the whole of it: a reply trickled one
// byte at a time ends the connection though bytes keep coming.
TEST_F(VosNetClientLimitsTest, ATrickledReplyEndsTheConnection) {
    auto client = NewClient();
    StartAlice(*client);
    ASSERT_EQ(client->WaitForLogin(), 0);
    // With a header of 15 bytes, one error byte and 63 more, the packet has 79 bytes and needs
    // almost 8 s at one byte every 100 ms. The limit of 1 s for a packet must end it long before
    // that.
    Bytes packet = VosNet::BuildAnyPacket(VosNet::PacketType::Reply, 41, 77, Bytes(64, 0));
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (std::size_t i = 0; i < packet.size() && !done; ++i) {
            server.SendRaw(Bytes{packet[i]});
            std::this_thread::sleep_for(100ms);
        }
    });
    const bool ended = WaitLogged("ReaderThread exiting", 6s);
    const auto took = std::chrono::steady_clock::now() - start;
    // The flag and the join come before the fatal check: a failed ASSERT returns from the test,
    // and destroying a thread that was not joined would end the program.
    done = true;
    trickle.join();
    ASSERT_TRUE(ended);
    EXPECT_LT(took, 4s);
    EXPECT_TRUE(LoggedContains("stopped mid-way"));
    EXPECT_FALSE(client->IsConnected());
}

// Replies nobody asked for, or asked for once and answered already, change nothing: no login
// step runs again and no state is overwritten.
TEST_F(VosNetClientTest, UnrequestedLoginRepliesChangeNoState) {
    auto client = NewClient();
    int login_results = 0;
    client->on_login_result = [&](const VosNet::LoginResult&) { ++login_results; };
    // The reader thread keeps calling a getter while the login fills in the same state, so a
    // missing lock can show, above all under a thread sanitizer. `seen` belongs to that thread
    // alone.
    std::atomic<bool> reading{true};
    std::string seen;
    // Read while the login writes; the reads must be under the writes' lock.
    std::thread reader([&] {
        while (reading) {
            seen = client->GetAvatarUrl();
        }
    });
    StartAlice(*client);
    ASSERT_EQ(client->WaitForLogin(), 0);
    ASSERT_TRUE(server.WaitForCommand(13, 5s).has_value());
    const std::string bearer = client->GetBearerToken();
    const auto packets = server.Packets();
    std::map<std::uint16_t, std::uint64_t> ids;
    for (const auto& packet : packets) {
        // emplace keeps the first entry for a command, so each command maps to the id its login
        // request had.
        ids.emplace(packet.command, packet.packet_id);
    }

    // Each value differs from what the real login delivered, so if the client took any of these
    // replies, one of the getters checked below would show it. The last reply in the list is a
    // refusal, which must not turn a finished login into an error.
    vosnet::LoginReply login;
    login.set_avatar_url("http://avatars/other.png");
    login.set_user_id(0xBAD);
    vosnet::GetTokenReply token;
    token.set_token("replaced");
    vosnet::ServerFeaturesReply features;
    features.set_matching2_enabled(false);
    const std::pair<std::uint16_t, Bytes> replies[] = {
        {0, ReplyBody(0, Framed(login))},
        {39, ReplyBody(0, Framed(token))},
        {12, ReplyBody(0, Framed(features))},
        {0, ReplyBody(7, {})},
    };
    for (const auto& [command, body] : replies) {
        // Under the id of the request it once answered, and under an id never used.
        ASSERT_TRUE(server.SendReply(command, ids.at(command), body));
        ASSERT_TRUE(server.SendReply(command, 999, body));
    }
    // A reply the NP layer routes comes after them, so they have all been read by then.
    std::promise<void> routed;
    client->on_reply = [&](std::uint16_t, std::uint64_t, std::uint8_t, const Bytes&) {
        routed.set_value();
    };
    ASSERT_TRUE(server.SendReply(41, 1234, {}));
    ASSERT_EQ(routed.get_future().wait_for(5s), std::future_status::ready);
    reading = false;
    reader.join();

    // Four replies, each sent under two ids, make eight log lines: every one was noticed and
    // turned away.
    EXPECT_EQ(LoggedCount("Unrequested reply cmd="), 8u);
    EXPECT_EQ(login_results, 1);
    EXPECT_TRUE(client->IsLoggedIn());
    EXPECT_EQ(client->GetError(), 0);
    EXPECT_EQ(client->GetAvatarUrl(), "http://avatars/alice.png");
    EXPECT_EQ(client->GetUserId(), 0xA11CEu);
    EXPECT_EQ(client->GetBearerToken(), bearer);
    EXPECT_TRUE(client->IsMatching2Enabled());
    // Gives a login step that was wrongly run again time to reach the server.
    std::this_thread::sleep_for(200ms);
    std::size_t asked_again = 0;
    for (const auto& packet : server.Packets()) {
        // Counts the requests that follow a Login reply, each comparison adding 0 or 1. Three is
        // one of each, all from the real login.
        asked_again += packet.command == 39 || packet.command == 12 || packet.command == 13;
    }
    EXPECT_EQ(asked_again, 3u);
    EXPECT_EQ(LoggedCount("Logged in npid="), 1u);
}

// The protocol has no keep-alive: a request left unanswered past its limit means the server
// is gone, and the connection ends, even while other packets keep coming, or while one packet
// far larger than the limit allows for is still arriving. Replies nobody waits for are not
// counted, and many requests answered at once leave nothing waiting.
TEST_F(VosNetClientLimitsTest, AnUnansweredRequestEndsTheConnection) {
    enum class Meanwhile {
        Nothing,
        Chatter,     // a notification every 200 ms
        LargePacket, // a notification announced at 8 MiB, coming at 64 KiB/s (its own limit: 129 s)
    };
    struct Case {
        std::uint16_t command;
        int requests;
        bool answered;
        Meanwhile meanwhile;
        bool ends;
    };
    // 41 is answered by the server; 8 (a friend request) never is, and nothing waits for it.
    for (const Case c : {Case{41, 200, true, Meanwhile::Nothing, false},
                         Case{8, 1, false, Meanwhile::Nothing, false},
                         Case{41, 1, false, Meanwhile::Nothing, true},
                         Case{41, 1, false, Meanwhile::Chatter, true},
                         Case{41, 1, false, Meanwhile::LargePacket, true}}) {
        SCOPED_TRACE(::testing::Message() << c.command << (c.answered ? " answered" : "")
                                          << " meanwhile " << static_cast<int>(c.meanwhile));
        const std::size_t exits = LoggedCount("ReaderThread exiting");
        // The login needs its answers, so the server answers until it is done. Only then is the
        // behaviour of the case set.
        server.SetAnswering(true);
        auto client = NewClient();
        StartAlice(*client);
        ASSERT_EQ(client->WaitForLogin(), 0);
        server.SetAnswering(c.answered);
        vosnet::LookupOnlineIdRequest request;
        request.set_npid("alice");
        std::uint64_t id = 0;
        for (int i = 0; i < c.requests; ++i) {
            // Only the last id is kept; the log check below asks for that one.
            id = client->SendRequest(c.command, Framed(request));
        }
        std::atomic<bool> sending{true};
        std::thread meanwhile([&] {
            if (c.meanwhile == Meanwhile::Chatter) {
                for (int i = 0; i < 20 && sending; ++i) {
                    server.SendNotification(99, {});
                    std::this_thread::sleep_for(200ms);
                }
            } else if (c.meanwhile == Meanwhile::LargePacket) {
                Bytes header(VosNet::HeaderSize);
                // The header announces the largest packet allowed, so its own limit is far away
                // while the pieces arrive. The reader has to notice in the middle of this packet
                // that the request has waited too long.
                VosNet::WriteHeader({static_cast<std::uint8_t>(VosNet::PacketType::Notification),
                                     99, VosNet::MaxPacketSize, 0},
                                    header.data());
                server.SendRaw(header);
                const Bytes piece(8 * 1024, 0x11);
                // Pieces of 8 KiB every 125 ms give 64 KiB/s, for up to 6 s. That outlasts the 4 s
                // wait below, and the loop ends early once the connection is closed.
                for (int i = 0; i < 48 && sending && server.SendRaw(piece); ++i) {
                    std::this_thread::sleep_for(125ms);
                }
            }
        });
        // More than twice the reply limit of 1.5 s. Where the connection must survive, the whole 4
        // s pass and the wait returns false.
        const bool ended = WaitLoggedMore("ReaderThread exiting", exits, 4s);
        sending = false;
        meanwhile.join();
        EXPECT_EQ(ended, c.ends);
        EXPECT_EQ(client->IsConnected(), !c.ends);
        EXPECT_EQ(LoggedContains(fmt::format("Request pkt_id={} unanswered", id)), c.ends);
        client->Stop();
    }
}

// Callers waiting at once take turns reading the connection with the reader thread: whoever
// reads hands each packet on as the reader would, so every reply reaches on_reply once, each
// caller's wait ends with its own reply, and the pushes sent among the replies arrive in order.
TEST_F(VosNetClientTest, WaitingCallersReadInTurnAndDispatchEveryPacketOnce) {
    constexpr int Callers = 4;
    constexpr int Rounds = 200;
    constexpr int Pushes = 300;
    auto client = NewClient();
    std::mutex mutex;
    // Counts the calls for each id. Four callers with 200 rounds make 800 ids, each of which must
    // end at 1: a missing id is a lost reply and a 2 a reply handed on twice.
    std::map<std::uint64_t, int> replies;
    // The threads on which on_reply ran. At the end at least one of the callers must be among
    // them, or the callers only waited while the reader thread did all the reading.
    std::set<std::thread::id> dispatched_on;
    std::vector<std::string> pushes;
    client->on_reply = [&](std::uint16_t, std::uint64_t id, std::uint8_t, const Bytes&) {
        std::lock_guard lock{mutex};
        ++replies[id];
        dispatched_on.insert(std::this_thread::get_id());
    };
    client->on_friend_lost = [&](const std::string& npid) {
        std::lock_guard lock{mutex};
        pushes.push_back(npid);
    };
    StartAlice(*client);
    ASSERT_EQ(client->WaitForLogin(), 0);

    // The pushes are sent while the callers work, so they are mixed in with the replies and may be
    // read by any of the threads. Their numbered names show whether the order was kept.
    std::thread pusher([&] {
        vosnet::NotifyFriendLost lost;
        for (int i = 0; i < Pushes; ++i) {
            lost.set_npid(fmt::format("p{}", i));
            server.SendNotification(7, Framed(lost));
        }
    });
    // Sized in advance, so that each caller can write its own slot without a lock and without the
    // vector moving.
    std::vector<std::thread::id> caller_ids(Callers);
    std::atomic<int> unanswered{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < Callers; ++c) {
        callers.emplace_back([&, c] {
            caller_ids[c] = std::this_thread::get_id();
            vosnet::LookupOnlineIdRequest request;
            request.set_npid("alice");
            for (int r = 0; r < Rounds; ++r) {
                // The reply can be dispatched by another thread before this call even returns. The
                // condition below therefore looks the id up in the map, where an early reply is
                // already found.
                const std::uint64_t id = client->SendRequest(41, Framed(request));
                const bool answered = client->WaitForReplies(
                    [&] {
                        std::lock_guard lock{mutex};
                        return replies.contains(id);
                    },
                    10000);
                unanswered += answered ? 0 : 1;
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    pusher.join();
    // The callers end with their last replies, but pushes may still be on the way. Wait up to 5 s
    // for them; the lock is taken anew in each turn so that the callback can get in between.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
        std::lock_guard lock{mutex};
        if (pushes.size() >= Pushes) {
            break;
        }
    }

    std::lock_guard lock{mutex};
    EXPECT_EQ(unanswered, 0);
    EXPECT_EQ(replies.size(), std::size_t{Callers * Rounds});
    EXPECT_TRUE(std::ranges::all_of(replies, [](const auto& reply) { return reply.second == 1; }));
    std::vector<std::string> sent;
    for (int i = 0; i < Pushes; ++i) {
        sent.push_back(fmt::format("p{}", i));
    }
    EXPECT_EQ(pushes, sent);
    EXPECT_TRUE(std::ranges::any_of(caller_ids, [&](std::thread::id id) {
        return dispatched_on.contains(id);
    })) << "no caller read a reply itself";
    client->Stop();
}

// A caller reading the connection for itself still ends its wait on whatever ends a wait: its
// own limit, the reply's limit (which ends the connection), the connection dropping, a stop.
TEST_F(VosNetClientLimitsTest, ACallerReadingForItselfEndsItsWaitWithTheConnection) {
    // The ways the wait can end. OwnLimit is the caller's 300 ms, which leaves the connection
    // open; the other three also end the reader. ReplyLimit needs no action here: the server just
    // stays silent past the 1.5 s a reply may take.
    enum class End { OwnLimit, ReplyLimit, Dropped, Stopped };
    for (const End how : {End::OwnLimit, End::ReplyLimit, End::Dropped, End::Stopped}) {
        SCOPED_TRACE(static_cast<int>(how));
        const std::size_t exits = LoggedCount("ReaderThread exiting");
        server.SetAnswering(true);
        auto client = NewClient();
        StartAlice(*client);
        ASSERT_EQ(client->WaitForLogin(), 0);
        server.SetAnswering(false);
        vosnet::LookupOnlineIdRequest request;
        request.set_npid("alice");
        const std::uint64_t id = client->SendRequest(41, Framed(request));
        // Each round has a new client whose request gets the same id again, so the count before
        // the wait is needed to see whether this round added a line.
        const std::size_t unanswered = LoggedCount(fmt::format("Request pkt_id={} unanswered", id));
        const std::int64_t limit_ms = how == End::OwnLimit ? 300 : 20000;
        auto waited = std::async(std::launch::async, [&] {
            // The condition is never true, so the call can end only by a limit, a lost connection
            // or Stop, and has to return false for each of them. At 20 s the caller's own limit is
            // out of reach in three of the four rounds.
            return client->WaitForReplies([] { return false; }, limit_ms);
        });
        // Lets the other thread get into its wait first, so that the drop or the stop hits a
        // caller that is already reading.
        std::this_thread::sleep_for(100ms);
        if (how == End::Dropped) {
            server.DropConnections();
        } else if (how == End::Stopped) {
            client->Stop();
        }
        ASSERT_EQ(waited.wait_for(5s), std::future_status::ready);
        EXPECT_FALSE(waited.get());
        if (how == End::OwnLimit) {
            // Well before the reply's own limit.
            EXPECT_TRUE(client->IsConnected());
            EXPECT_EQ(LoggedCount("ReaderThread exiting"), exits);
        } else {
            EXPECT_TRUE(WaitLoggedMore("ReaderThread exiting", exits, 2s));
            EXPECT_FALSE(client->IsConnected());
        }
        EXPECT_EQ(LoggedCount(fmt::format("Request pkt_id={} unanswered", id)),
                  unanswered + (how == End::ReplyLimit ? 1 : 0));
        client->Stop();
        // Once stopped nothing is read any more.
        EXPECT_FALSE(client->WaitForReplies([] { return false; }, 20000));
    }
}

// The test server's record of what it received keeps only the newest packets: a long run of
// uploads must not make it grow without end.
TEST_F(VosNetClientTest, TheServersRecordKeepsOnlyTheNewestPackets) {
    auto client = NewClient();
    StartAlice(*client);
    ASSERT_EQ(client->WaitForLogin(), 0);
    ASSERT_TRUE(server.WaitForCommand(13, 5s).has_value());
    const std::size_t before = server.Packets().size();
    constexpr std::size_t Uploads = 40;
    // Forty bodies of 1 MiB are 40 MiB in all, more than the record may keep, so old packets must
    // go.
    const Bytes upload(1u << 20, 0x5A);
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < Uploads; ++i) {
        last = client->SendRequest(20, upload); // a command the server only records
    }
    // This counts what has arrived, not what is still kept; otherwise it could not be reached once
    // old packets are thrown out.
    ASSERT_TRUE(server.WaitForPacketCount(before + Uploads, 20s));
    const auto kept = server.Packets();
    std::size_t body_bytes = 0;
    for (const auto& packet : kept) {
        body_bytes += packet.body.size();
    }
    EXPECT_LE(body_bytes, VosNetTest::TestServer::MaxKeptBodyBytes);
    // Shows that something really was dropped. Without it the size check above could pass merely
    // because the uploads were few.
    EXPECT_LT(kept.size(), before + Uploads);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back().packet_id, last);
    EXPECT_EQ(kept.back().body, upload);
}

// The reader takes whatever has come in one receive and frames packets out of it: however the
// stream is cut, and with packets larger than the reader's usual room among small ones, each
// packet reaches its callback once, whole and in order.
TEST(VosNetClientReader, PacketsAreFramedHoweverTheStreamIsCut) {
    struct Sent {
        std::uint64_t id;
        Bytes payload;
    };
    std::vector<Sent> sent;
    Bytes stream;
    // Empty and tiny payloads stand next to ones of 64, 70 and 300 KiB, so the reader has to go
    // from small packets to large ones and back without losing its place.
    std::vector<std::size_t> sizes{0, 3, 200, 0, 70 * 1024, 9, 300 * 1024, 1, 64 * 1024, 16};
    // A run of middling packets, so that one of them is cut by the end of the reader's room.
    sizes.insert(sizes.end(), 30, 3000);
    sizes.push_back(5000);
    std::uint64_t id = 1;
    for (const std::size_t size : sizes) {
        Bytes payload(size);
        for (std::size_t i = 0; i < size; ++i) {
            // The content depends on the position and the packet's id, cut to a byte. Data that is
            // shifted, repeated or taken from a neighbour therefore does not compare equal.
            payload[i] = static_cast<std::uint8_t>(i * 31 + id);
        }
        const Bytes body = ReplyBody(0, payload);
        const Bytes packet = VosNet::BuildAnyPacket(VosNet::PacketType::Reply, 41, id, body);
        stream.insert(stream.end(), packet.begin(), packet.end());
        sent.push_back({id++, payload});
    }
    struct Cut {
        const char* name;
        std::size_t piece; // bytes per write; 0: the whole stream at once
    };
    // The cuts put packet borders everywhere: single bytes, exactly one header of 15 bytes, sizes
    // that drift against the packets, and pieces that hold many packets at once.
    for (const Cut& cut : {Cut{"whole", 0}, Cut{"one byte", 1}, Cut{"header size", 15},
                           Cut{"7 bytes", 7}, Cut{"4099 bytes", 4099}, Cut{"96 KiB", 96 * 1024}}) {
        SCOPED_TRACE(cut.name);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // The stream is over 500 KiB, more than a socket may buffer, so it is written on its own
        // thread while this one reads. With a single thread, send could block for good.
        std::thread writer([&] {
            const std::size_t piece = cut.piece == 0 ? stream.size() : cut.piece;
            for (std::size_t at = 0; at < stream.size(); at += piece) {
                const std::size_t n = std::min(piece, stream.size() - at);
                // send may take less than it was given, so go on until the whole piece is written.
                for (std::size_t done = 0; done < n;) {
                    const ssize_t put = ::send(fds[1], stream.data() + at + done, n - done, 0);
                    ASSERT_GT(put, 0);
                    done += static_cast<std::size_t>(put);
                }
            }
            ::shutdown(fds[1], SHUT_WR);
        });
        VosNet::VosNetClient client;
        std::vector<Sent> got;
        client.on_reply = [&](std::uint16_t command, std::uint64_t packet_id, std::uint8_t error,
                              const Bytes& payload) {
            EXPECT_EQ(command, 41);
            EXPECT_EQ(error, 0);
            got.push_back({packet_id, payload});
        };
        // Runs on this thread, so the callback fills `got` without a lock. It returns when the
        // writer has shut its end down and everything was read.
        client.RunReaderLoop(fds[0]);
        writer.join();
        ::close(fds[0]);
        ::close(fds[1]);
        ASSERT_EQ(got.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(got[i].id, sent[i].id);
            // Compared inside EXPECT_TRUE so that a difference prints only the packet's id and not
            // hundreds of KiB of payload.
            EXPECT_TRUE(got[i].payload == sent[i].payload) << "packet " << sent[i].id;
        }
    }
}

// A packet cut off by the end of the stream is never handed on, whatever came before it in
// the same piece.
TEST(VosNetClientReader, APacketCutOffByTheEndIsDropped) {
    const Bytes whole = VosNet::BuildAnyPacket(VosNet::PacketType::Reply, 41, 1, ReplyBody(0, {7}));
    const Bytes next =
        VosNet::BuildAnyPacket(VosNet::PacketType::Reply, 41, 2, ReplyBody(0, Bytes(100, 8)));
    // The second packet has 116 bytes: header 15, error byte 1, payload 100. The cuts leave a
    // single byte of it, one less than the header, exactly the header, the header with the error
    // byte, and all but the last byte.
    for (const std::size_t kept : {std::size_t{1}, std::size_t{14}, std::size_t{15},
                                   std::size_t{16}, next.size() - 1}) {
        SCOPED_TRACE(kept);
        Bytes stream = whole;
        stream.insert(stream.end(), next.begin(), next.begin() + static_cast<std::ptrdiff_t>(kept));
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // At most 132 bytes, which fit into the socket's buffer, so no writer thread is needed
        // here and one send takes them all.
        ASSERT_EQ(::send(fds[1], stream.data(), stream.size(), 0),
                  static_cast<ssize_t>(stream.size()));
        ::shutdown(fds[1], SHUT_WR);
        VosNet::VosNetClient client;
        std::vector<std::uint64_t> ids;
        client.on_reply = [&](std::uint16_t, std::uint64_t packet_id, std::uint8_t,
                              const Bytes&) { ids.push_back(packet_id); };
        client.RunReaderLoop(fds[0]);
        ::close(fds[0]);
        ::close(fds[1]);
        // The whole packet in front must still arrive: the cut-off rest may not take it along.
        EXPECT_EQ(ids, std::vector<std::uint64_t>{1});
    }
}

} // namespace
