// The bounded HTTP clients: the server names they take, and hostile servers on 127.0.0.1: one
// whose header block passes the bound while a large body after a head within it is read whole,
// ones trickling their answer or their TLS handshake, and a slow but steady one.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/network/http/http_test_server.h"
#include "core/libraries/network/http_client/http_client.h"

namespace {

using Test::Http::RawServer;

TEST(HttpClientOrigin, ServerNamesGiveSchemeHostAndPort) {
    struct Case {
        const char* text;
        bool parsed;
        bool tls;
        const char* host;
        int port;
    };
    const std::vector<Case> cases{
        {"http://127.0.0.1:8080", true, false, "127.0.0.1", 8080},
        {"https://example.org", true, true, "example.org", 443},
        {"https://example.org:8443/a/b?c", true, true, "example.org", 8443},
        {"example.org", true, false, "example.org", 80},
        {"http://[::1]:99", true, false, "::1", 99},
        {"https://[::1]", true, true, "::1", 443},
        {"ftp://example.org", false, false, "", 0},
        {"HTTP://example.org", false, false, "", 0},
        {"http://", false, false, "", 0},
        {"http://host:", false, false, "", 0},
        {"http://host:0", false, false, "", 0},
        {"http://host:65536", false, false, "", 0},
        {"http://host:12ab", false, false, "", 0},
        {"http://[::1", false, false, "", 0},
        {"http://[::1]x", false, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto origin = HttpClient::ParseOrigin(c.text);
        ASSERT_EQ(origin.has_value(), c.parsed);
        if (origin) {
            EXPECT_EQ(origin->tls, c.tls);
            EXPECT_EQ(origin->host, c.host);
            EXPECT_EQ(origin->port, c.port);
        }
    }
}

// One GET of "/" from the server at `port`.
bool Get(int port, HttpClient::Budget& budget, httplib::Response& response, std::string& body) {
    const auto client =
        HttpClient::MakeClient(HttpClient::Origin{false, "127.0.0.1", port}, budget, nullptr);
    client->set_read_timeout(5, 0);
    httplib::Request request;
    request.method = "GET";
    request.path = "/";
    request.content_receiver = [&](const char* data, std::size_t length, std::uint64_t,
                                   std::uint64_t) {
        body.append(data, length);
        return true;
    };
    httplib::Error error = httplib::Error::Success;
    return HttpClient::Send(*client, request, response, error, budget);
}

TEST(HttpClientBounds, TheHeaderBlockIsBoundedAndTheBodyAfterItIsNot) {
    {
        RawServer server{[](RawServer::Connection& conn) {
            conn.Send("HTTP/1.1 200 OK\r\n") && conn.Flood("X-A: b\r\n", 8 << 20);
        }};
        HttpClient::Budget budget;
        httplib::Response response;
        std::string body;
        EXPECT_FALSE(Get(server.port(), budget, response, body));
        EXPECT_TRUE(budget.headers_overflowed);
        EXPECT_LE(budget.header_bytes, HttpClient::MaxHeaderBytes);
    }
    {
        // A head just within the line bound, and a body many times the header bound.
        std::string head = "HTTP/1.1 200 OK\r\n";
        for (int i = 0; i < 254; ++i) {
            head += "X-" + std::to_string(i) + ": v\r\n";
        }
        const std::string payload(1 << 20, 'p');
        head += "Content-Length: " + std::to_string(payload.size()) + "\r\n\r\n";
        RawServer server{[&](RawServer::Connection& conn) { conn.Send(head + payload); }};
        HttpClient::Budget budget;
        httplib::Response response;
        std::string body;
        ASSERT_TRUE(Get(server.port(), budget, response, body));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.get_header_value("X-253"), "v");
        EXPECT_EQ(body, payload);
        EXPECT_FALSE(budget.headers_overflowed);
    }
}

// One GET of "/" through a watched client of `origin`; how long it took.
std::chrono::steady_clock::duration WatchedGet(const HttpClient::Origin& origin,
                                               const HttpClient::Timeouts& timeouts,
                                               HttpClient::Budget& budget, bool& answered,
                                               std::string& failure, std::string& body,
                                               const HttpClient::Tls& tls = {}) {
    const auto start = std::chrono::steady_clock::now();
    HttpClient::WatchedClient watched =
        HttpClient::MakeWatchedClient(origin, budget, timeouts, tls);
    httplib::Request request;
    request.method = "GET";
    request.path = "/";
    request.content_receiver = [&](const char* data, std::size_t length, std::uint64_t,
                                   std::uint64_t) {
        body.append(data, length);
        return true;
    };
    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    answered = HttpClient::Send(*watched.client, request, response, error, budget);
    if (!answered) {
        failure = HttpClient::FailureText(error, budget, watched.watch.get());
    }
    watched.client.reset();
    return std::chrono::steady_clock::now() - start;
}

// The read time-out bounds the response, not each read: a head that trickles, or a body that
// brings less than the least in a time-out, ends within about twice it, however long the other
// time-outs are; a large body that comes slowly but steadily is read whole, however long that
// takes against the time-outs.
TEST(HttpClientBounds, TheReadTimeOutBoundsTheResponseNotEachRead) {
    using namespace std::chrono_literals;
    const std::string steady_body(512 * 1024, 's');
    struct Case {
        const char* what;
        HttpClient::Timeouts timeouts;
        std::string at_once;
        std::string slowly;
        std::size_t piece;
        std::chrono::milliseconds gap;
        HttpClient::Stall stall;
        const char* failure; // empty: the whole body arrives
    };
    const std::vector<Case> cases{
        // Each byte well within the read time-out; the head would take thirty seconds.
        {"a trickling head",
         {10s, 10s, 1s},
         "",
         "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(150, 'a'),
         1,
         200ms,
         HttpClient::Stall::Head,
         "no whole response head within 1 s of the request"},
        {"a trickling body",
         {10s, 10s, 1s},
         "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n",
         std::string(1000, 'x'),
         1,
         200ms,
         HttpClient::Stall::Body,
         "the response body brought under 1024 bytes in 1 s"},
        // Four seconds of body against time-outs that sum to three.
        {"a slow but steady body",
         {1s, 1s, 1s},
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(steady_body.size()) + "\r\n\r\n",
         steady_body,
         16 * 1024,
         125ms,
         HttpClient::Stall::None,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawServer server{[&](RawServer::Connection& conn) {
            conn.Send(c.at_once) && conn.Steady(c.slowly, c.piece, c.gap);
        }};
        ASSERT_GT(server.port(), 0);
        HttpClient::Budget budget;
        bool answered = false;
        std::string failure;
        std::string body;
        const auto took = WatchedGet(HttpClient::Origin{false, "127.0.0.1", server.port()},
                                     c.timeouts, budget, answered, failure, body);
        EXPECT_EQ(budget.stalled, c.stall);
        if (std::string_view{c.failure}.empty()) {
            EXPECT_TRUE(answered) << failure;
            EXPECT_EQ(body.size(), steady_body.size());
            EXPECT_TRUE(body == steady_body);
        } else {
            EXPECT_FALSE(answered);
            EXPECT_EQ(failure, c.failure);
            EXPECT_LT(took, 3 * c.timeouts.read);
        }
    }
}

// A TLS handshake the server trickles keeps each of the handshake's waits within the connect
// time-out; the watch holds the connect as a whole to it.
TEST(HttpClientBounds, ATricklingHandshakeEndsAtTheConnectTimeOut) {
    using namespace std::chrono_literals;
    // A handshake record announcing 200 bytes, which come one every 200 ms.
    const std::string record = std::string{"\x16\x03\x03\x00\xc8", 5} + std::string(200, 'h');
    RawServer server{[&](RawServer::Connection& conn) { conn.Trickle(record, 200ms); },
                     /*reads_request_head=*/false};
    ASSERT_GT(server.port(), 0);
    HttpClient::Budget budget;
    bool answered = false;
    std::string failure;
    std::string body;
    HttpClient::Tls tls;
    tls.verify = false;
    const auto took = WatchedGet(HttpClient::Origin{true, "127.0.0.1", server.port()},
                                 {1s, 10s, 10s}, budget, answered, failure, body, tls);
    EXPECT_FALSE(answered);
    EXPECT_EQ(failure, "no connection within 1 s");
    EXPECT_LT(took, 5s);
}

} // namespace
