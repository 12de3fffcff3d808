// One exchange with the community server against a server on 127.0.0.1 that trickles its
// answer, each byte well within the read time-out: the answer's head must be whole within it.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "core/libraries/network/http/http_test_server.h"
#include "core/libraries/qln_online/online_client.h"

namespace OnlineClientFile {

namespace {

using namespace std::chrono_literals;
namespace Qln = Libraries::QlnOnline;
using Test::Http::RawServer;

TEST(QlnExchange, AServerTricklingItsAnswerIsLeftAtTheReadTimeOut) {
    // Thirty seconds of head, one byte every 200 ms.
    const std::string head = "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(150, 'a') + "\r\n\r\n";
    RawServer server{[&](RawServer::Connection& conn) { conn.Trickle(head, 200ms); }};
    ASSERT_GT(server.port(), 0);
    Qln::ExchangeOptions options;
    options.connect_timeout = 10s;
    options.write_timeout = 10s;
    options.read_timeout = 1s;
    const auto start = std::chrono::steady_clock::now();
    const Qln::ExchangeResult result = Qln::Exchange(Qln::ServerConfig{"127.0.0.1", server.port()},
                                                     "GET", "/clientgate?v=1", {}, {}, {}, options);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(result.answer.has_value());
    EXPECT_EQ(result.failure.reason, "no whole response head within 1 s of the request");
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 3s);
}

} // namespace

} // namespace OnlineClientFile
