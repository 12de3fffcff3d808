// What a hostile server on 127.0.0.1 can make a request cost: the header block is bounded, a
// trickle ends within about twice the receive time-out while a slow but steady body arrives, an
// abort or deletion ends the exchange at once, bodies are kept once and refused past the
// ceiling, requests in flight are bounded and freed by trickles in time, and the credentials of
// a request stay out of the log.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/emulator_settings.h"
#include "core/libraries/network/http/http_internal.h"
#include "end_library.h"
#include "http_test_server.h"
#include "support/logged_test.h"

namespace {

using namespace Libraries::Http;
using namespace std::chrono_literals;
using Test::Http::RawServer;

constexpr std::string_view Ok = "HTTP/1.1 200 OK\r\n";

struct Timeouts {
    std::uint32_t connect_us = 0;
    std::uint32_t send_us = 0;
    std::uint32_t recv_us = 0;
};

class HttpExchangeLimits : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        EmulatorSettingsImpl::GetInstance()->network.connected_to_network.value = true;
        ctx = sceHttpInit(0, 0, 64 * 1024);
        ASSERT_GT(ctx, 0);
        ASSERT_EQ(sceHttpCreateEpoll(ctx, &eh), 0);
    }
    void TearDown() override {
        EXPECT_TRUE(::Test::Http::EndHttpLibrary());
        SetResponseBodyCeiling(DefaultResponseBodyCeiling);
        EmulatorSettingsImpl::GetInstance()->network.connected_to_network.value = false;
        LoggedTest::TearDown();
    }

    static std::int32_t Workers() {
        std::scoped_lock lock{State().mutex};
        return State().workers;
    }

    // A GET of `path` from the server at `port`, bound to the fixture's epoll; not sent.
    std::int32_t Request(int port, Timeouts t = {}, const char* path = "/") {
        const std::int32_t tmpl = sceHttpCreateTemplate(ctx, nullptr, 1, 0);
        const std::int32_t conn =
            sceHttpCreateConnection(tmpl, "127.0.0.1", "http", static_cast<std::uint16_t>(port), 1);
        EXPECT_GT(conn, 0);
        if (t.connect_us != 0) {
            EXPECT_EQ(sceHttpSetConnectTimeOut(conn, t.connect_us), 0);
        }
        if (t.send_us != 0) {
            EXPECT_EQ(sceHttpSetSendTimeOut(conn, t.send_us), 0);
        }
        if (t.recv_us != 0) {
            EXPECT_EQ(sceHttpSetRecvTimeOut(conn, t.recv_us), 0);
        }
        const std::int32_t req = sceHttpCreateRequest(conn, 0, path, 0);
        EXPECT_GT(req, 0);
        EXPECT_EQ(sceHttpSetEpoll(req, eh, nullptr), 0);
        return req;
    }
    std::int32_t Send(int port, Timeouts t = {}, const char* path = "/") {
        const std::int32_t req = Request(port, t, path);
        EXPECT_EQ(sceHttpSendRequest(req, nullptr, 0), 0);
        return req;
    }

    // The exchange's result once it has ended (events of other requests are passed over);
    // fails the test when it does not within `limit`.
    std::int32_t Outcome(std::int32_t req, std::chrono::seconds limit = 60s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < until) {
            OrbisHttpNBEvent event{};
            if (sceHttpWaitRequest(eh, &event, 1, 1'000'000) == 1) {
                ended = event.id == req;
            }
        }
        EXPECT_TRUE(ended) << "the exchange of request " << req << " did not end";
        std::int32_t err = 0;
        EXPECT_EQ(sceHttpGetLastErrno(req, &err), 0);
        return err;
    }

    std::int32_t ctx = 0;
    std::uint64_t eh = 0;
};

TEST_F(HttpExchangeLimits, TheHeaderBlockIsBoundedInBytesAndLines) {
    struct Case {
        const char* what;
        std::string start;
        std::string unit; // sent again and again, 8 MiB of it; none: the block ends after start
    };
    std::string fields{Ok};
    for (int i = 0; i < 300; ++i) {
        fields += "A: b\r\n";
    }
    const std::vector<Case> cases{
        {"many short lines", std::string{Ok}, "X-A: b\r\n"},
        {"more fields than the bound in few bytes", fields + "\r\n", ""},
        {"long lines", std::string{Ok}, "X-Long: " + std::string(4090, 'a') + "\r\n"},
        {"a line that never ends", std::string{Ok} + "X-Endless: ", "a"},
        // The client's own status-line parser once overran its stack on this.
        {"a status line that never ends", "HTTP/1.1 200 ", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawServer server{[&](RawServer::Connection& conn) {
            conn.Send(c.start) && !c.unit.empty() && conn.Flood(c.unit, 8 << 20);
        }};
        ASSERT_GT(server.port(), 0);
        const std::int32_t req = Send(server.port());
        EXPECT_EQ(Outcome(req), HttpError::OutOfMemory);
        EXPECT_TRUE(LoggedContains("the response's header block passes 65536 bytes or 256 lines"));
        std::int32_t status = -1;
        EXPECT_EQ(sceHttpGetStatusCode(req, &status), HttpError::BeforeSend);
    }

    // A block at the line bound is a response like any other.
    std::string head{Ok};
    for (int i = 0; i < 254; ++i) {
        head += "X-" + std::to_string(i) + ": v\r\n";
    }
    head += "Content-Length: 2\r\n\r\nok";
    RawServer server{[&](RawServer::Connection& conn) { conn.Send(head); }};
    const std::int32_t req = Send(server.port());
    EXPECT_EQ(Outcome(req), 0);
    char* blob = nullptr;
    std::uint64_t size = 0;
    ASSERT_EQ(sceHttpGetAllResponseHeaders(req, &blob, &size), 0);
    EXPECT_NE(std::string_view(blob, size).find("X-253: v\r\n"), std::string_view::npos);
    char body[4] = {};
    EXPECT_EQ(sceHttpReadData(req, body, sizeof(body)), 2);
}

TEST_F(HttpExchangeLimits, TheReceiveTimeOutBoundsTheResponseNotEachRead) {
    // The connect and send time-outs as a game leaves them (30 and 120 seconds); a trickle once
    // held the request for the sum.
    const Timeouts t{0, 0, 2'000'000};
    struct Case {
        const char* what;
        std::string before; // sent at once, then a byte every half second
        const char* logged;
    };
    const std::vector<Case> cases{
        {"in the headers", std::string{Ok},
         "GET http://127.0.0.1:{}/: no whole response head within 2 s of the request"},
        {"in a body shorter than its length", std::string{Ok} + "Content-Length: 1000\r\n\r\n",
         "GET http://127.0.0.1:{}/: the response body brought under 1024 bytes in 2 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawServer server{[&](RawServer::Connection& conn) {
            conn.Send(c.before) && conn.Trickle(std::string(1000, 'x'), 500ms);
        }};
        const std::int32_t req = Send(server.port(), t);
        EXPECT_EQ(Outcome(req, 6s), HttpError::Timeout);
        EXPECT_TRUE(LoggedContains(fmt::format(fmt::runtime(c.logged), server.port())));
    }

    // Four seconds of body against time-outs of a second each: slow, but never below the least.
    const std::string body(512 * 1024, 's');
    RawServer steady{[&](RawServer::Connection& conn) {
        conn.Send(std::string{Ok} + "Content-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n") &&
            conn.Steady(body, 16 * 1024, 125ms);
    }};
    const std::int32_t req = Send(steady.port(), {1'000'000, 1'000'000, 1'000'000});
    ASSERT_EQ(Outcome(req), 0);
    std::scoped_lock lock{State().mutex};
    const std::string& kept = State().requests.at(req)->response.body;
    EXPECT_EQ(kept.size(), body.size());
    EXPECT_TRUE(kept == body);
}

// Forty requests at once to a trickling server: the bound on requests in flight refuses the
// last eight, and the first thirty-two end in time and give their places back.
TEST_F(HttpExchangeLimits, TricklingRequestsInFlightEndInTimeAndFreeTheirPlaces) {
    RawServer server{[](RawServer::Connection& conn) {
        conn.Send(Ok) && conn.Trickle(std::string(1000, 'x'), 500ms);
    }};
    const Timeouts t{0, 0, 2'000'000};
    std::vector<std::int32_t> sent;
    std::vector<std::int32_t> refused;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; ++i) {
        const std::int32_t req = Request(server.port(), t);
        (sceHttpSendRequest(req, nullptr, 0) == 0 ? sent : refused).push_back(req);
    }
    EXPECT_EQ(sent.size(), static_cast<std::size_t>(MaxRequestsInFlight));
    ASSERT_EQ(refused.size(), 40 - sent.size());
    while (Workers() != 0 && std::chrono::steady_clock::now() - start < 6s) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(Workers(), 0) << "requests still in flight after three receive time-outs";
    for (const std::int32_t req : sent) {
        std::int32_t err = 0;
        EXPECT_EQ(sceHttpGetLastErrno(req, &err), 0);
        EXPECT_EQ(err, HttpError::Timeout);
    }
    for (const std::int32_t req : refused) {
        EXPECT_EQ(sceHttpSendRequest(req, nullptr, 0), 0);
    }
    EXPECT_TRUE(::Test::WaitUntil([] { return Workers() == 0; }));
}

TEST_F(HttpExchangeLimits, AnAbortDeletionOrEndStopsTheExchangeAtOnce) {
    // Time-outs far above the test's own limits: only the stop can end these exchanges.
    const Timeouts t{60'000'000, 60'000'000, 60'000'000};
    for (const char* how : {"abort", "forced abort", "delete", "end of the library"}) {
        SCOPED_TRACE(how);
        std::atomic<bool> started{false};
        std::atomic<bool> client_gone{false};
        RawServer server{[&](RawServer::Connection& conn) {
            started = conn.Send(Ok);
            if (!conn.Trickle(std::string(600, 'x'), 100ms) && conn.WaitForClientClose(10s)) {
                client_gone = true;
            }
        }};
        const std::int32_t req = Send(server.port(), t);
        ASSERT_TRUE(::Test::WaitUntil([&] { return started.load(); }));
        const std::string_view way{how};
        if (way == "abort") {
            EXPECT_EQ(sceHttpAbortRequest(req), 0);
        } else if (way == "forced abort") {
            EXPECT_EQ(sceHttpAbortRequestForce(req), 0);
        } else if (way == "delete") {
            EXPECT_EQ(sceHttpDeleteRequest(req), 0);
        } else {
            EXPECT_EQ(sceHttpTerm(ctx), 0);
            ctx = 0;
        }
        EXPECT_TRUE(::Test::WaitUntil([] { return Workers() == 0; }));
        EXPECT_TRUE(::Test::WaitUntil([&] { return client_gone.load(); }))
            << "the request's socket stayed open";
    }
}

TEST_F(HttpExchangeLimits, AnEarlyCloseIsAnIoFailureAndOnlySlownessATimeOut) {
    const Timeouts t{10'000'000, 10'000'000, 1'000'000};
    struct Case {
        const char* what;
        RawServer::Script script;
        std::int32_t expected;
    };
    const std::string head = std::string{Ok} + "Content-Length: 100000\r\n\r\n";
    const std::vector<Case> cases{
        {"closed after bytes for longer than the time-out",
         [&](RawServer::Connection& conn) {
             conn.Send(head) && conn.Steady(std::string(4096, 'b'), 1024, 500ms);
         },
         HttpError::Io},
        {"closed at once", [&](RawServer::Connection& conn) { conn.Send(head); }, HttpError::Io},
        {"silent for longer than the time-out",
         [&](RawServer::Connection& conn) {
             conn.Send(head) && conn.Send("01") && conn.WaitForClientClose(10s);
         },
         HttpError::Timeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawServer server{c.script};
        EXPECT_EQ(Outcome(Send(server.port(), t)), c.expected);
    }
}

TEST_F(HttpExchangeLimits, BodiesAreKeptOnceAndRefusedPastTheCeilingBeforeTheyCome) {
    // Received into room made from the length the server gave: never grown, never copied.
    const std::string body(3'000'001, 'b');
    RawServer sized{[&](RawServer::Connection& conn) {
        conn.Send(std::string{Ok} + "Content-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n") &&
            conn.Send(body);
    }};
    std::int32_t req = Send(sized.port());
    ASSERT_EQ(Outcome(req), 0);
    {
        std::scoped_lock lock{State().mutex};
        const std::string& kept = State().requests.at(req)->response.body;
        EXPECT_EQ(kept.size(), body.size());
        EXPECT_EQ(kept.capacity(), body.size());
    }

    // A length past the ceiling ends the exchange before a byte of the body is asked for.
    SetResponseBodyCeiling(1 << 20);
    std::atomic<bool> refused_early{false};
    RawServer huge{[&](RawServer::Connection& conn) {
        if (conn.Send(std::string{Ok} + "Content-Length: 2097152\r\n\r\n") &&
            conn.WaitForClientClose(10s)) {
            refused_early = true;
        }
        conn.Flood("b", 2 << 20);
    }};
    req = Send(huge.port(), {0, 0, 30'000'000});
    EXPECT_EQ(Outcome(req), HttpError::Io);
    EXPECT_TRUE(::Test::WaitUntil([&] { return refused_early.load(); }));
    EXPECT_TRUE(LoggedContains("response body passes the 1048576 byte ceiling"));

    // Without a length, the ceiling still holds, the chunks' framing included: a chunk size that
    // never ends is cut there too, not read until the server stops.
    for (const char* unit : {"1\r\nb\r\n", "0"}) {
        SCOPED_TRACE(unit);
        RawServer chunked{[&](RawServer::Connection& conn) {
            conn.Send(std::string{Ok} + "Transfer-Encoding: chunked\r\n\r\n") &&
                conn.Flood(unit, 16 << 20) && conn.WaitForClientClose(40s);
        }};
        EXPECT_EQ(Outcome(Send(chunked.port(), {0, 0, 30'000'000})), HttpError::Io);
    }
}

TEST_F(HttpExchangeLimits, RequestsInFlightAreBoundedWithTheBusyCode) {
    std::atomic<bool> release{false};
    RawServer held{[&](RawServer::Connection& conn) {
        for (int i = 0; i < 600 && !release; ++i) {
            conn.Pause(50ms);
        }
        conn.Send(std::string{Ok} + "Content-Length: 2\r\n\r\nok");
    }};
    std::vector<std::int32_t> sent;
    for (int i = 0; i < MaxRequestsInFlight; ++i) {
        sent.push_back(Send(held.port()));
    }
    const std::int32_t extra = Request(held.port());
    EXPECT_EQ(sceHttpSendRequest(extra, nullptr, 0), HttpError::Busy);
    EXPECT_TRUE(LoggedContains(fmt::format("reqId={}: {} requests are already in flight; not sent",
                                           extra, MaxRequestsInFlight)));
    EXPECT_STREQ(StatusCodeName(HttpError::Busy), "ORBIS_HTTP_ERROR_BUSY");

    // One ended, the refused request goes out as it is.
    ASSERT_EQ(sceHttpAbortRequest(sent.front()), 0);
    ASSERT_TRUE(::Test::WaitUntil([] { return Workers() < MaxRequestsInFlight; }));
    EXPECT_EQ(sceHttpSendRequest(extra, nullptr, 0), 0);
    release = true;
    EXPECT_EQ(Outcome(extra), 0);
}

TEST_F(HttpExchangeLimits, CredentialsStayOutOfTheLog) {
    RawServer server{[](RawServer::Connection& conn) {
        conn.Send(std::string{Ok} + "Content-Length: 2\r\n\r\nok");
    }};
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) +
                            "/api?user=shown-1&access_token=tok-1&apikey=tok-2;session_id=tok-3"
                            "&x=shown-2#frag";
    const std::int32_t tmpl = sceHttpCreateTemplate(ctx, nullptr, 1, 0);
    const std::int32_t conn = sceHttpCreateConnectionWithURL(tmpl, url.c_str(), true);
    const std::int32_t req = sceHttpCreateRequestWithURL(conn, 0, url.c_str(), 0);
    ASSERT_GT(req, 0);
    const std::vector<std::pair<const char*, const char*>> headers{
        {"X-Auth-Token", "tok-4"},  {"Api-Key", "tok-5"},    {"X-Session", "tok-6"},
        {"Client-Secret", "tok-7"}, {"X-Password", "tok-8"}, {"Authorization2", "tok-9"},
        {"Set-Cookie2", "tok-10"},  {"X-Plain", "shown-3"},
    };
    for (const auto& [name, value] : headers) {
        EXPECT_EQ(sceHttpAddRequestHeader(tmpl, name, value, 1), 0);
        EXPECT_EQ(sceHttpAddRequestHeader(req, name, value, 1), 0);
    }
    ASSERT_EQ(sceHttpSetEpoll(req, eh, nullptr), 0);
    ASSERT_EQ(sceHttpSendRequest(req, nullptr, 0), 0);
    EXPECT_EQ(Outcome(req), 0);
    const std::string logged = Logged();
    EXPECT_EQ(logged.find("tok-"), std::string::npos) << logged;
    for (const char* shown : {"shown-1", "shown-2", "X-Plain: shown-3", "access_token=***",
                              "apikey=***;session_id=***", "X-Auth-Token: ***"}) {
        EXPECT_NE(logged.find(shown), std::string::npos) << shown;
    }
    EXPECT_EQ(MaskForLog("https://u:pw@h/p?token=a&k=b&key=&secret=c#token=d"),
              "https://u:***@h/p?token=***&k=b&key=&secret=***#token=d");
}

} // namespace
