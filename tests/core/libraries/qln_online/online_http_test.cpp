// The game's HTTP library against a community server on 127.0.0.1: the paths the URL forms
// send, the ids, a body in pieces, answers read in pieces, unsupported methods, an unreachable
// server, online play off, and the exports that only answer 0.
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "core/emulator_settings.h"
#include "core/libraries/qln_online/online_http.h"
#include "core/libraries/qln_online/online_patches.h"
#include "core/libraries/qln_online/online_session.h"
#include "core/libraries/qln_online/qln_player.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/loader/symbols_resolver.h"
#include "core/user_settings.h"
#include "core/libraries/network/http/http_test_server.h"
#include "core/libraries/qln_online/community_server.h"
#include "support/logged_test.h"

namespace OnlineHttpFile {

namespace {

namespace Qln = Libraries::QlnOnline;
namespace Http = Libraries::QlnOnline::Http;

class QlnHttpTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
        auto& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.game_serial = "CUSA00002";
        ASSERT_TRUE(community.Start());
        Qln::SetServerConfigForTest({"127.0.0.1", community.Port()});
        settings = QlnTest::InstallOnlineOn();
        QlnTest::InstallPlayer(1000, "Kestrel");
        Qln::ResetIdentityForTest();
        // No executable is loaded here: the patches wait.
        Qln::Patches::SetImageForTest(std::nullopt);
    }
    void TearDown() override {
        community.Stop();
        LoggedTest::TearDown();
    }

    std::int32_t Create(std::int32_t method, const char* url, std::uint64_t length = 0) {
        return Http::sceHttpCreateRequestWithURL(1, method, url, length);
    }

    QlnTest::CommunityServer community;
    std::shared_ptr<EmulatorSettingsImpl> settings;
};

TEST(QlnHttpPath, UrlFormsGiveThePathAndQuery) {
    struct Case {
        const char* url;
        const char* path;
    };
    const Case cases[] = {
        {"https://qln.example:8080/api/v1/race?id=7#top", "/api/v1/race?id=7#top"},
        {"http://qln.example?x=1#f", "/?x=1#f"},
        {"http://qln.example#frag", "/#frag"},
        {"http://qln.example", "/"},
        {"http://qln.example:99", "/"},
        {"qln.example/word", "/word"},
        {"word", "/"},
        {"", "/"},
        {"/already/a/path", "/already/a/path"},
        {"a://b://c/d", "//c/d"},
        {"http:///x", "/x"},
        {"http://h/a b", "/a%20b"},
        {"http://h/a\r\nX-Evil: 1", "/a%0D%0AX-Evil:%201"},
        {"http://h/\x7f\x80\xff", "/%7F%80%FF"},
        {"http://h/%41~!", "/%41~!"},
        {"http://h/\t", "/%09"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Http::RequestPath(c.url), c.path) << c.url;
    }
}

TEST_F(QlnHttpTest, IdsCountUpAndADeletedIdIsGone) {
    // The first values of a process (context 1, template 0, request 0) are seen by the guest
    // program, whose calls are the first.
    EXPECT_EQ(Http::sceHttpCreateTemplate(1, nullptr, 1, 1), Http::ErrorInvalidValue);
    const std::int32_t first_template = Http::sceHttpCreateTemplate(1, "Game/1.11", 1, 1);
    EXPECT_GE(first_template, 0);
    EXPECT_EQ(Http::sceHttpCreateTemplate(1, "Game/1.11", 1, 1), first_template + 1);
    const std::int32_t first_context = Http::sceHttpInit(0, 0, 0);
    EXPECT_GE(first_context, 1);
    EXPECT_EQ(Http::sceHttpInit(0, 0, 0), first_context + 1);
    const std::int32_t first = Create(0, "http://h/a");
    EXPECT_GE(first, 0);
    EXPECT_EQ(Create(0, "http://h/b"), first + 1);
    EXPECT_EQ(Http::sceHttpDeleteRequest(first), 0);
    EXPECT_EQ(Http::sceHttpDeleteRequest(first), Http::ErrorInvalidId) << "deleted twice";
    EXPECT_EQ(Http::sceHttpDeleteRequest(first + 1), 0);
    EXPECT_EQ(Http::sceHttpDeleteRequest(-5), Http::ErrorInvalidId);
}

TEST_F(QlnHttpTest, CreationRefusesBadArguments) {
    EXPECT_EQ(Create(8, "http://h/"), Http::ErrorUnknownMethod);
    EXPECT_EQ(Create(100, nullptr), Http::ErrorUnknownMethod) << "the method is checked first";
    EXPECT_EQ(Create(0, nullptr), Http::ErrorInvalidValue);
    const std::int32_t six = Create(6, "http://h/six");
    EXPECT_GE(six, 0) << "methods 6 and 7 are accepted at creation";
    EXPECT_EQ(Http::sceHttpDeleteRequest(six), 0);
    EXPECT_GE(Create(-1, "http://h/x"), 0) << "the comparison is signed";
    std::string long_url(Http::MaxUrlBytes + 10, 'a');
    EXPECT_EQ(Create(0, long_url.c_str()), Http::ErrorInvalidValue);
}

TEST_F(QlnHttpTest, AGetHandsStatusLengthAndBodyInPieces) {
    community.Script("/api/ghosts", {201, "0123456789abcdefghij", "application/json", {}, {}});
    const std::int32_t id = Create(0, "https://ignored.example:1234/api/ghosts?race=3#x");
    ASSERT_GE(id, 0);
    std::int32_t status = 0;
    EXPECT_EQ(Http::sceHttpGetStatusCode(id, &status), Http::ErrorBeforeSend);
    EXPECT_EQ(Http::sceHttpGetStatusCode(id, nullptr), Http::ErrorInvalidValue);
    EXPECT_EQ(Http::sceHttpSendRequest(id, nullptr, 0), 0);
    ASSERT_EQ(Http::sceHttpGetStatusCode(id, &status), 0);
    EXPECT_EQ(status, 201);
    std::int32_t result = -1;
    std::uint64_t length = 0;
    EXPECT_EQ(Http::sceHttpGetResponseContentLength(id, &result, nullptr), Http::ErrorInvalidValue);
    ASSERT_EQ(Http::sceHttpGetResponseContentLength(id, &result, &length), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(length, 20u);
    char buffer[8];
    std::string read;
    EXPECT_EQ(Http::sceHttpReadData(id, buffer, 0), Http::ErrorInvalidValue);
    for (std::int32_t n; (n = Http::sceHttpReadData(id, buffer, sizeof(buffer))) > 0;) {
        read.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(read, "0123456789abcdefghij");
    EXPECT_EQ(Http::sceHttpReadData(id, buffer, sizeof(buffer)), 0);

    const auto requests = community.RequestsTo("/api/ghosts");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target.substr(0, 18), "/api/ghosts?race=3");
    EXPECT_EQ(requests[0].Header("X-QLN-Player"), "Kestrel");
    EXPECT_EQ(requests[0].Header("X-QLN-Version"), "1");
    EXPECT_FALSE(requests[0].HasHeader("X-QLN-Auth"));
    EXPECT_EQ(Http::sceHttpDeleteRequest(id), 0);
}

// The request line as it goes over the wire, from a listener that answers one request.
std::string RequestLineOnTheWire(const char* url) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return "<no listener>";
    }
    Qln::SetServerConfigForTest({"127.0.0.1", ntohs(address.sin_port)});
    std::string received;
    std::thread server([&] {
        const int connection = ::accept(listener, nullptr, nullptr);
        char buffer[4096];
        while (received.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                break;
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(connection);
    });
    const std::int32_t id = Http::sceHttpCreateRequestWithURL(1, 0, url, 0);
    Http::sceHttpSendRequest(id, nullptr, 0);
    Http::sceHttpDeleteRequest(id);
    server.join();
    ::close(listener);
    return received.substr(0, received.find("\r\n"));
}

TEST_F(QlnHttpTest, TheRequestLineCarriesTheFragmentAndNoRawControlBytes) {
    EXPECT_EQ(RequestLineOnTheWire("https://h:1/a/b?q=1,2;x'#frag"),
              "GET /a/b?q=1,2;x'#frag HTTP/1.1");
    EXPECT_EQ(RequestLineOnTheWire("http://h/p\r\nX-Evil: 1 \x80"),
              "GET /p%0D%0AX-Evil:%201%20%80 HTTP/1.1");
}

TEST_F(QlnHttpTest, ABodyInTwoPiecesGoesOutOnceWhole) {
    community.Script("/post", {200, "ok", "text/plain", {}, {}});
    const std::int32_t id = Create(1, "http://h/post", 100);
    const std::string body(100, 'b');
    EXPECT_EQ(Http::sceHttpSendRequest(id, body.data(), 60), 0);
    EXPECT_TRUE(community.RequestsTo("/post").empty());
    std::int32_t status = 0;
    EXPECT_EQ(Http::sceHttpGetStatusCode(id, &status), Http::ErrorBeforeSend);
    EXPECT_EQ(Http::sceHttpSendRequest(id, body.data() + 60, 40), 0);
    const auto requests = community.RequestsTo("/post");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].content_type, "application/json");
    EXPECT_EQ(Http::sceHttpDeleteRequest(id), 0);
}

TEST_F(QlnHttpTest, EveryServedMethodReachesTheServer) {
    struct Case {
        std::int32_t method;
        const char* name;
        bool body;
    };
    const Case cases[] = {{0, "GET", false},    {1, "POST", true},   {2, "HEAD", false},
                          {3, "OPTIONS", false}, {4, "PUT", true},    {5, "DELETE", false}};
    community.Script("/m", {200, "answer", "text/plain", {}, {}});
    for (const Case& c : cases) {
        community.Clear();
        const std::int32_t id = Create(c.method, "http://h/m", 4);
        EXPECT_EQ(Http::sceHttpSendRequest(id, "data", 4), 0);
        const auto requests = community.RequestsTo("/m");
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_EQ(requests[0].method, c.name);
        EXPECT_EQ(requests[0].body, c.body ? "data" : "") << c.name;
        std::int32_t status = 0;
        EXPECT_EQ(Http::sceHttpGetStatusCode(id, &status), 0);
        EXPECT_EQ(status, 200);
        Http::sceHttpDeleteRequest(id);
    }
}

TEST_F(QlnHttpTest, UnsupportedMethodIsNotSent) {
    const std::int32_t id = Create(6, "http://h/trace");
    EXPECT_EQ(Http::sceHttpSendRequest(id, nullptr, 0), 0);
    EXPECT_TRUE(LoggedContains("Method 6 is not supported, /trace is not sent")) << Logged();
    std::int32_t status = 0;
    EXPECT_EQ(Http::sceHttpGetStatusCode(id, &status), Http::ErrorNoAnswer);
    EXPECT_TRUE(community.Requests().empty());
    Http::sceHttpDeleteRequest(id);
}

TEST_F(QlnHttpTest, AnUnreachableServerGivesNoAnswer) {
    const int port = community.Port();
    community.Stop();
    Qln::SetServerConfigForTest({"127.0.0.1", port});
    const std::int32_t id = Create(0, "http://h/gone");
    EXPECT_EQ(Http::sceHttpSendRequest(id, nullptr, 0), 0);
    std::int32_t status = 0;
    EXPECT_EQ(Http::sceHttpGetStatusCode(id, &status), Http::ErrorNoAnswer);
    char byte;
    EXPECT_EQ(Http::sceHttpReadData(id, &byte, 1), Http::ErrorNoAnswer);
    EXPECT_TRUE(LoggedContains("No answer from 127.0.0.1:" + std::to_string(port) + " for /gone"))
        << Logged();
    Http::sceHttpDeleteRequest(id);
}

TEST_F(QlnHttpTest, AServerStreamingHeaderLinesGivesNoAnswerPastTheBound) {
    struct Case {
        const char* what;
        std::string unit;
    };
    const std::vector<Case> cases{{"many short lines", "X-A: b\r\n"},
                                  {"long lines", "X-L: " + std::string(4000, 'a') + "\r\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::Test::Http::RawServer hostile{[&](::Test::Http::RawServer::Connection& conn) {
            conn.Send("HTTP/1.1 200 OK\r\n") && conn.Flood(c.unit, 8ull << 20);
        }};
        ASSERT_GT(hostile.port(), 0);
        Qln::SetServerConfigForTest({"127.0.0.1", hostile.port()});
        const std::int32_t id = Create(0, "http://h/flood");
        EXPECT_EQ(Http::sceHttpSendRequest(id, nullptr, 0), 0);
        std::int32_t status = 0;
        EXPECT_EQ(Http::sceHttpGetStatusCode(id, &status), Http::ErrorNoAnswer);
        EXPECT_TRUE(LoggedContains("for /flood (the response's header block passes 65536 bytes "
                                   "or 256 lines)"))
            << Logged();
        Http::sceHttpDeleteRequest(id);
    }
}

TEST_F(QlnHttpTest, OnlineOffRefusesTheSend) {
    settings->network.connected_to_network.value = false;
    const std::int32_t id = Create(0, "http://h/off");
    EXPECT_EQ(Http::sceHttpSendRequest(id, nullptr, 0), Http::ErrorNetworkOff);
    EXPECT_TRUE(LoggedContains("Online play is off, request " + std::to_string(id) +
                               " is not sent"));
    std::int32_t status = 0;
    EXPECT_EQ(Http::sceHttpGetStatusCode(id, &status), Http::ErrorBeforeSend);
    std::int32_t error = 0;
    EXPECT_EQ(Http::sceHttpGetLastErrno(0, &error), 0);
    EXPECT_EQ(error, Http::ErrorNetworkOff);
    EXPECT_TRUE(community.Requests().empty());
    EXPECT_EQ(Http::sceHttpSendRequest(123456, nullptr, 0), Http::ErrorInvalidId);
    Http::sceHttpDeleteRequest(id);
}

TEST_F(QlnHttpTest, ABodyBeyond64MiBIsRefused) {
    const std::int32_t id = Create(1, "http://h/big", Http::MaxBodyBytes + 2);
    std::vector<char> piece(Http::MaxBodyBytes / 2 + 1, 'x');
    EXPECT_EQ(Http::sceHttpSendRequest(id, piece.data(), piece.size()), 0);
    EXPECT_EQ(Http::sceHttpSendRequest(id, piece.data(), piece.size()), Http::ErrorInvalidValue);
    EXPECT_TRUE(community.Requests().empty());
    Http::sceHttpDeleteRequest(id);
}

TEST_F(QlnHttpTest, AnAnswerBeyond64MiBCountsAsNone) {
    community.Script("/huge", {200, std::string(Http::MaxBodyBytes + 1, 'h'), "text/plain", {}, {}});
    const std::int32_t id = Create(0, "http://h/huge");
    EXPECT_EQ(Http::sceHttpSendRequest(id, nullptr, 0), 0);
    std::int32_t status = 0;
    EXPECT_EQ(Http::sceHttpGetStatusCode(id, &status), Http::ErrorNoAnswer);
    Http::sceHttpDeleteRequest(id);
}

TEST_F(QlnHttpTest, RegistrationServes106NidsAndTheSilentOnesAnswerZero) {
    Core::Loader::SymbolsResolver sym;
    Qln::RegisterHttp(&sym);
    EXPECT_EQ(sym.Size(), 106u);
    EXPECT_EQ(Http::SilentExports.size(), 91u);
    std::set<std::string> nids;
    for (std::size_t i = 0; i < sym.Size(); ++i) {
        nids.insert(sym.At(i).nid);
        EXPECT_EQ(sym.At(i).library, "libSceHttp");
        EXPECT_EQ(sym.At(i).module, "libSceHttp");
        EXPECT_EQ(sym.At(i).library_version, 1);
    }
    EXPECT_EQ(nids.size(), 106u) << "no NID twice";
    EXPECT_EQ(sym.At(0).nid, "A9cVMUtEp4Y");
    EXPECT_EQ(sym.At(14).nid, "Cnp77podkCU");
    const std::uint64_t silent = sym.At(15).virtual_address;
    for (std::size_t i = 15; i < sym.Size(); ++i) {
        ASSERT_EQ(sym.At(i).virtual_address, silent) << sym.At(i).nid;
    }
    using Wide = std::int32_t (*)(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t);
    EXPECT_EQ(reinterpret_cast<Wide>(silent)(1, 2, 3, 4), 0);
    using Unsup = std::int32_t (*)();
    EXPECT_EQ(reinterpret_cast<Unsup>(sym.At(12).virtual_address)(), Http::ErrorInvalidId);
    EXPECT_TRUE(LoggedContains("A request was created in a way that is not supported"));
    EXPECT_EQ(Http::sceHttpGetAllResponseHeaders(0, nullptr, nullptr),
              static_cast<std::int32_t>(0xFFFFFFFF));
    EXPECT_EQ(Http::sceHttpCreateConnectionWithURL(1, "http://h/", 1), 0);
    EXPECT_EQ(Http::sceHttpAddRequestHeader(1, "A", "B", 0), 0);
}

} // namespace

} // namespace OnlineHttpFile
