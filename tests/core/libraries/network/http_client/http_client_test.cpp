// The bounded HTTP clients: the server names they take, and a hostile server on 127.0.0.1 whose
// header block passes the bound while a large body after a head within it is read whole, and one
// trickling its answer that a watched client leaves at the sum of its time-outs.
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

TEST(HttpClientBounds, AWatchedClientEndsATricklingExchangeAtItsTimeOutsSum) {
    using namespace std::chrono_literals;
    // Each byte comes well within the read time-out; the head would take thirty seconds.
    const std::string head = "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(150, 'a') + "\r\n\r\n";
    RawServer server{[&](RawServer::Connection& conn) { conn.Trickle(head, 200ms); }};
    ASSERT_GT(server.port(), 0);
    const HttpClient::Timeouts timeouts{1s, 1s, 2s};
    EXPECT_EQ(timeouts.Whole(), 4s);
    HttpClient::Budget budget;
    // The whole exchange's deadline is set while the client is made, so the time is taken from
    // before that.
    const auto start = std::chrono::steady_clock::now();
    HttpClient::WatchedClient watched = HttpClient::MakeWatchedClient(
        HttpClient::Origin{false, "127.0.0.1", server.port()}, budget, timeouts);
    httplib::Request request;
    request.method = "GET";
    request.path = "/";
    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    EXPECT_FALSE(HttpClient::Send(*watched.client, request, response, error, budget));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 4s);
    EXPECT_LT(took, 10s);
    EXPECT_EQ(HttpClient::FailureText(error, budget, watched.watch.get(), watched.whole),
              "not over within 4 s");
    // Without a watch the same failure is the client's own words.
    EXPECT_EQ(HttpClient::FailureText(error, budget, nullptr, watched.whole),
              httplib::to_string(error));
}

} // namespace
