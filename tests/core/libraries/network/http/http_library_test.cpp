// The HTTP library end to end against servers on 127.0.0.1: contexts and ids, templates,
// connections and requests, settings and headers, sending, the response, epoll objects and
// aborts, as a game drives them.
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/emulator_settings.h"
#include "core/libraries/network/http/http_internal.h"
#include "core/loader/symbols_resolver.h"
#include "end_library.h"
#include "http_test_server.h"
#include "support/logged_test.h"

namespace {

using namespace Libraries::Http;
using Test::Http::Server;

void SetOnline(bool on) {
    EmulatorSettingsImpl::GetInstance()->network.connected_to_network.value = on;
}

class HttpLibrary : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        SetOnline(true);
        ctx = sceHttpInit(0, 0, 64 * 1024);
        ASSERT_GT(ctx, 0);
        server = std::make_unique<Server>(std::make_unique<httplib::Server>());
        auto& s = server->http();
        s.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "text/plain");
        });
        s.Get("/ten", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("0123456789", "text/plain");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("nope", "text/plain");
        });
        const auto echo = [](const httplib::Request& req, httplib::Response& res) {
            std::string out = req.method + " " + req.path + "\n";
            for (const auto& [name, value] : req.headers) {
                if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
                    name != "LOCAL_PORT") {
                    out += name + ": " + value + "\n";
                }
            }
            out += "body=" + req.body;
            res.set_content(out, "text/plain");
        };
        s.Get("/echo", echo);
        s.Post("/echo", echo);
        s.Put("/echo", echo);
        s.Delete("/echo", echo);
        s.Patch("/echo", echo);
        s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content("late", "text/plain");
        });
        ASSERT_TRUE(server->Start());
    }
    void TearDown() override {
        // The library's end stops every exchange: no worker outlives it by long.
        EXPECT_TRUE(::Test::Http::EndHttpLibrary())
            << "request workers still running after the library ended";
        server.reset();
        SetOnline(false);
        LoggedTest::TearDown();
    }

    std::int32_t Connection(const char* scheme = "http") {
        const std::int32_t tmpl = sceHttpCreateTemplate(ctx, "Game/1.0", 2, 0);
        EXPECT_GT(tmpl, 0);
        return sceHttpCreateConnection(tmpl, "127.0.0.1", scheme,
                                       static_cast<std::uint16_t>(server->port()), 1);
    }

    // Sends a GET of `path` and waits for its body.
    std::string Get(std::int32_t conn, const char* path, std::int32_t* status = nullptr,
                    std::int32_t* errno_out = nullptr) {
        const std::int32_t req = sceHttpCreateRequest(conn, 0, path, 0);
        EXPECT_GT(req, 0);
        EXPECT_EQ(sceHttpSendRequest(req, nullptr, 0), 0);
        std::string body = ReadAll(req);
        if (status != nullptr) {
            sceHttpGetStatusCode(req, status);
        }
        if (errno_out != nullptr) {
            sceHttpGetLastErrno(req, errno_out);
        }
        sceHttpDeleteRequest(req);
        return body;
    }

    static std::string ReadAll(std::int32_t req) {
        std::string body;
        char buffer[3];
        while (true) {
            const std::int32_t n = sceHttpReadData(req, buffer, sizeof(buffer));
            if (n <= 0) {
                break;
            }
            body.append(buffer, n);
        }
        return body;
    }

    std::int32_t ctx = 0;
    std::unique_ptr<Server> server;
};

TEST_F(HttpLibrary, ContextsAndIdsAreSharedAndNeverReused) {
    const std::int32_t second = sceHttpInit(0, 0, 1);
    EXPECT_EQ(second, ctx + 1);
    EXPECT_EQ(sceHttpInit(0, 0, 0), HttpError::KernelInvalidArgument);
    // No pool is allocated, so a large one costs nothing and is taken like any other.
    const std::int32_t large = sceHttpInit(0, 0, 1ull << 40);
    EXPECT_EQ(large, second + 1);
    EXPECT_EQ(sceHttpTerm(large), 0);
    const std::int32_t tmpl = sceHttpCreateTemplate(ctx, nullptr, 1, 0);
    const std::int32_t conn = sceHttpCreateConnection(tmpl, "h", "http", 80, 0);
    const std::int32_t req = sceHttpCreateRequest(conn, 0, "/", 0);
    std::uint64_t eh = 0;
    ASSERT_EQ(sceHttpCreateEpoll(ctx, &eh), 0);
    EXPECT_EQ(conn, tmpl + 1);
    EXPECT_EQ(req, conn + 1);
    EXPECT_EQ(static_cast<std::int32_t>(eh), req + 1);
    EXPECT_EQ(sceHttpTerm(ctx), 0);
    EXPECT_TRUE(LoggedContains(fmt::format("ctxId={} terminated, 1 contexts still active", ctx)));
    EXPECT_EQ(sceHttpTerm(ctx), HttpError::InvalidId);
    EXPECT_EQ(sceHttpTerm(second), 0);
    EXPECT_EQ(sceHttpDeleteTemplate(tmpl), HttpError::NotInitialized);
    ctx = sceHttpInit(0, 0, ~0ull);
    EXPECT_EQ(ctx, large + 1);
    EXPECT_EQ(sceHttpDeleteRequest(req), HttpError::InvalidId);
    EXPECT_EQ(sceHttpCreateTemplate(ctx, nullptr, 1, 0), static_cast<std::int32_t>(eh) + 1);
    EXPECT_EQ(sceHttpRedirectCacheFlush(ctx), 0);
    EXPECT_TRUE(LoggedContains(fmt::format("flushed 0 cached 301 redirect(s) for ctxId={}", ctx)));
}

TEST_F(HttpLibrary, CreatesTemplatesConnectionsAndRequests) {
    const std::int32_t tmpl = sceHttpCreateTemplate(ctx, nullptr, 1, 0);
    {
        std::scoped_lock lock{State().mutex};
        EXPECT_EQ(State().templates.at(tmpl).ua, "libhttp/14.00 (PlayStation 4)");
    }
    const std::int32_t named = sceHttpCreateTemplate(ctx, "T", 1, 0);
    const std::int32_t conn = sceHttpCreateConnection(named, "srv", "HTTPS", 443, 1);
    ASSERT_GT(conn, 0);
    {
        std::scoped_lock lock{State().mutex};
        EXPECT_EQ(State().templates.at(named).ua, "T libhttp/14.00 (PlayStation 4)");
        const auto& c = State().connections.at(conn);
        EXPECT_EQ(c.scheme, "https");
        EXPECT_TRUE(c.secure);
        EXPECT_EQ(c.url, "https://srv:443");
    }
    EXPECT_EQ(sceHttpCreateConnection(tmpl, "srv", "ftp", 21, 0), HttpError::UnknownScheme);
    EXPECT_EQ(sceHttpCreateConnection(tmpl, "srv", nullptr, 21, 0), HttpError::InvalidValue);
    EXPECT_TRUE(LoggedContains("scheme rejected: '(null)' -> 0x804311fe"));
    EXPECT_EQ(sceHttpCreateConnection(tmpl, nullptr, "ftp", 21, 0), HttpError::InvalidValue);

    const std::int32_t by_url =
        sceHttpCreateConnectionWithURL(tmpl, "http://user:secretpw@Host.example/p?q", true);
    ASSERT_GT(by_url, 0);
    {
        std::scoped_lock lock{State().mutex};
        const auto& c = State().connections.at(by_url);
        EXPECT_EQ(c.port, 80);
        EXPECT_EQ(c.host, "Host.example");
        EXPECT_EQ(c.url, "http://user:secretpw@Host.example/p?q");
    }
    EXPECT_FALSE(LoggedContains("secretpw"));
    EXPECT_EQ(sceHttpCreateConnectionWithURL(tmpl, "ftp://h/", true), HttpError::UnknownScheme);
    EXPECT_EQ(sceHttpCreateConnectionWithURL(tmpl, "/path/only", true), HttpError::UnknownScheme);
    EXPECT_EQ(sceHttpCreateConnectionWithURL(tmpl, "http:///x", true), HttpError::InvalidUrl);
    EXPECT_EQ(sceHttpCreateConnectionWithURL(tmpl, nullptr, true), HttpError::InvalidUrl);

    const std::pair<const char*, const char*> paths[] = {
        {"p", "https://srv:443/p"}, {"/p", "https://srv:443/p"}, {"", "https://srv:443"}};
    for (const auto& [path, url] : paths) {
        const std::int32_t req = sceHttpCreateRequest(conn, 0, path, 0);
        ASSERT_GT(req, 0);
        std::scoped_lock lock{State().mutex};
        EXPECT_EQ(State().requests.at(req)->url, url);
    }
    for (const std::int32_t method : {3, 7, -1, 9}) {
        EXPECT_EQ(sceHttpCreateRequest(conn, method, "/", 0), HttpError::MethodNotAccepted);
    }
    EXPECT_EQ(sceHttpCreateRequest(conn, 0, "/a\r\nX: y", 0), HttpError::InvalidValue);
    EXPECT_GT(sceHttpCreateRequestWithURL(conn, 0, "http://h/a\r\n", 0), 0);
    const std::int32_t lower = sceHttpCreateRequest2(conn, "get", "/", 0);
    const std::int32_t upper = sceHttpCreateRequest2(conn, "GET", "/", 0);
    {
        std::scoped_lock lock{State().mutex};
        EXPECT_EQ(State().requests.at(lower)->method, 8);
        EXPECT_EQ(State().requests.at(lower)->method_name, "get");
        EXPECT_EQ(State().requests.at(upper)->method, 0);
    }
    EXPECT_TRUE(LoggedContains("method 'get' not in standard table; routing via CUSTOM slot"));
    // Method texts go on the wire as they are: only tokens are taken.
    EXPECT_EQ(sceHttpCreateRequest2(conn, "GET / HTTP/1.1\r\nX:", "/", 0), HttpError::InvalidValue);
    EXPECT_EQ(sceHttpCreateRequestWithURL2(conn, "BAD METHOD", "http://h/", 0),
              HttpError::InvalidValue);
    EXPECT_EQ(sceHttpCreateRequestWithURL2(conn, "PATCH", nullptr, 0), HttpError::InvalidUrl);

    EXPECT_EQ(sceHttpDeleteTemplate(named), 0);
    EXPECT_GT(sceHttpCreateRequest(conn, 0, "/", 0), 0);
    EXPECT_EQ(sceHttpCreateConnection(named, "srv", "http", 80, 0), HttpError::InvalidId);
    EXPECT_EQ(sceHttpDeleteRequest(lower), 0);
    EXPECT_EQ(sceHttpDeleteRequest(lower), HttpError::InvalidId);
}

TEST_F(HttpLibrary, SettingsCallsSayWhatTheySetAndRefuseIdsThatNameNothing) {
    const std::int32_t tmpl = sceHttpCreateTemplate(ctx, nullptr, 1, 0);
    const std::int32_t conn = sceHttpCreateConnection(tmpl, "srv", "http", 80, 1);
    const std::int32_t req = sceHttpCreateRequest(conn, 0, "/", 0);
    ASSERT_GT(req, 0);
    constexpr std::int32_t Nothing = 99999;
    struct Case {
        std::int32_t result;
        std::int32_t expected;
        std::string line;
    };
    const Case cases[] = {
        {sceHttpSetRecvBlockSize(tmpl, 4096), 0,
         fmt::format("set template id={} recv_block_size=4096", tmpl)},
        {sceHttpSetNonblock(req, 1), 0, fmt::format("set request id={} nonblock=true", req)},
        {sceHttpSetAutoRedirect(conn, 0), 0,
         fmt::format("auto_redirect=false at connection level (id={})", conn)},
        {sceHttpSetInflateGZIPEnabled(req, 1), 0,
         fmt::format("inflate_gzip=true at request level (id={})", req)},
        {sceHttpSetConnectTimeOut(Nothing, 1), HttpError::InvalidId, ": Invalid Id\n"},
        {sceHttpSetRecvBlockSize(Nothing, 1), HttpError::InvalidId, "Invalid id=99999\n"},
        {sceHttpsEnableOption(Nothing, 0), HttpError::InvalidId,
         "Invalid id=99999 (not a template, connection, or request)"},
        {sceHttpDeleteTemplate(Nothing), HttpError::InvalidId, "Invalid tmplId=99999"},
        {sceHttpDeleteConnection(Nothing), HttpError::InvalidId, "Invalid connId=99999"},
        {sceHttpTerm(Nothing), HttpError::InvalidId, "Invalid or already-terminated ctxId=99999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.result, c.expected);
        EXPECT_EQ(LoggedCount(c.line), 1u) << Logged();
    }
}

TEST_F(HttpLibrary, SettingsFlowAtCreationAndHeadersAtSend) {
    const std::int32_t tmpl = sceHttpCreateTemplate(ctx, nullptr, 1, 0);
    EXPECT_EQ(sceHttpSetConnectTimeOut(tmpl, 1234), 0);
    const std::int32_t conn = sceHttpCreateConnection(
        tmpl, "127.0.0.1", "http", static_cast<std::uint16_t>(server->port()), 1);
    const std::int32_t req = sceHttpCreateRequest(conn, 0, "/echo", 0);
    EXPECT_EQ(sceHttpSetConnectTimeOut(tmpl, 99), 0);
    {
        std::scoped_lock lock{State().mutex};
        EXPECT_EQ(State().requests.at(req)->settings.connect_timeout_us, 1234u);
    }
    EXPECT_EQ(sceHttpSetResolveRetry(req, -1), HttpError::InvalidValue);
    EXPECT_TRUE(LoggedContains("Invalid retry=-1 (must be >= 0)"));
    EXPECT_EQ(sceHttpSetInflateGZIPEnabled(99999, 2), HttpError::InvalidValue);
    EXPECT_EQ(sceHttpSetInflateGZIPEnabled(99999, 1), HttpError::InvalidId);
    std::int32_t flag = -1;
    EXPECT_EQ(sceHttpGetAutoRedirect(tmpl, &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(sceHttpGetAcceptEncodingGZIPEnabled(tmpl, &flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(sceHttpSetDefaultAcceptEncodingGZIPEnabled(12345, 1), 0);
    const std::int32_t later = sceHttpCreateTemplate(ctx, nullptr, 1, 0);
    EXPECT_EQ(sceHttpGetAcceptEncodingGZIPEnabled(later, &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(sceHttpGetAcceptEncodingGZIPEnabled(tmpl, &flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(sceHttpSetDefaultAcceptEncodingGZIPEnabled(ctx, 0), 0);
    EXPECT_EQ(sceHttpSetProxy(req, 1, 2, nullptr, 8080), HttpError::InvalidValue);
    EXPECT_EQ(sceHttpSetProxy(req, 1, 2, "proxy.example", 8080), 0);
    EXPECT_EQ(sceHttpSetResolveTimeOut(req, 1'000'000), 0);

    EXPECT_EQ(sceHttpAddRequestHeader(req, "X-A", "1", 1), 0);
    EXPECT_EQ(sceHttpAddRequestHeader(req, "X-B", "b", 1), 0);
    EXPECT_EQ(sceHttpAddRequestHeader(req, "X-A", "2", 1), 0);
    EXPECT_EQ(sceHttpAddRequestHeader(req, "x-a", "3", 0), 0);
    {
        std::scoped_lock lock{State().mutex};
        const Headers want{{"X-B", "b"}, {"x-a", "3"}};
        EXPECT_EQ(State().requests.at(req)->headers, want);
    }
    EXPECT_EQ(sceHttpAddRequestHeader(req, "X-A", "1", 2), HttpError::InvalidValue);
    EXPECT_EQ(sceHttpAddRequestHeader(req, "X-A", nullptr, 1), HttpError::InvalidValue);
    EXPECT_EQ(sceHttpAddRequestHeader(req, "X-Evil", "a\r\nInjected: 1", 1),
              HttpError::InvalidValue);
    EXPECT_EQ(sceHttpAddRequestHeader(req, "X-Evil\nInjected", "a", 1), HttpError::InvalidValue);
    EXPECT_EQ(sceHttpAddRequestHeader(req, "AUTHORIZATION", "Bearer marker-secret-1", 1), 0);
    EXPECT_EQ(sceHttpAddRequestHeader(tmpl, "cookie", "marker-secret-2", 1), 0);
    EXPECT_EQ(sceHttpAddRequestHeader(conn, "Proxy-Authorization", "marker-secret-3", 1), 0);
    EXPECT_EQ(sceHttpAddRequestHeader(tmpl, "X-Tmpl", "t", 1), 0);
    EXPECT_EQ(sceHttpAddRequestHeader(conn, "Content-Type", "text/conn", 1), 0);
    EXPECT_EQ(sceHttpAddRequestHeader(req, "Content-Type", "text/req", 1), 0);
    // A name that holds no credential word keeps its value in the log.
    EXPECT_EQ(sceHttpAddRequestHeader(req, "X-Shown", "shown", 1), 0);
    EXPECT_TRUE(LoggedContains("X-Shown: shown"));
    EXPECT_EQ(sceHttpRemoveRequestHeader(req, "X-B"), 0);
    EXPECT_EQ(sceHttpRemoveRequestHeader(req, "X-B"), HttpError::NotFound);
    EXPECT_EQ(sceHttpRemoveRequestHeader(req, "X-Tmpl"), HttpError::NotFound);
    EXPECT_EQ(sceHttpRemoveRequestHeader(req, nullptr), HttpError::NotFound);
    EXPECT_EQ(sceHttpSetRequestContentLength(conn, 5), HttpError::InvalidId);
    EXPECT_EQ(sceHttpSetRequestContentLength(req, 5), 0);

    ASSERT_EQ(sceHttpSendRequest(req, nullptr, 10), 0);
    EXPECT_EQ(sceHttpSetRequestContentLength(req, 5), HttpError::AfterSend);
    const std::string echoed = ReadAll(req);
    EXPECT_NE(echoed.find("X-Tmpl: t"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("x-a: 3"), std::string::npos);
    EXPECT_NE(echoed.find("AUTHORIZATION: Bearer marker-secret-1"), std::string::npos);
    EXPECT_NE(echoed.find("User-Agent: libhttp/14.00 (PlayStation 4)"), std::string::npos);
    EXPECT_NE(echoed.find("body="), std::string::npos);
    EXPECT_TRUE(LoggedContains("body_size=10"));
    EXPECT_TRUE(LoggedContains("  header[template] X-Tmpl: t"));
    EXPECT_TRUE(LoggedContains("  proxy: proxy.example:8080 http_conf=1 wlan_conf=2"));
    EXPECT_FALSE(LoggedContains("marker-secret"));
    EXPECT_EQ(sceHttpSendRequest(req, nullptr, 0), HttpError::AlreadySent);
    EXPECT_TRUE(LoggedContains(fmt::format("(SUCCESS) reqId={} status=200", req)));
}

TEST_F(HttpLibrary, SendsAndReadsTheResponseInChunks) {
    const std::int32_t conn = Connection();
    const std::int32_t req = sceHttpCreateRequest(conn, 0, "/ten", 0);
    std::int32_t status = 0;
    EXPECT_EQ(sceHttpGetStatusCode(req, &status), HttpError::BeforeSend);
    EXPECT_TRUE(LoggedContains(fmt::format("Wait failed for reqId={}: 0x80431065", req)));
    std::int32_t err = -1;
    EXPECT_EQ(sceHttpGetLastErrno(req, &err), 0);
    EXPECT_EQ(err, 0);
    ASSERT_EQ(sceHttpSendRequest(req, nullptr, 0), 0);
    char buffer[4];
    EXPECT_EQ(sceHttpReadData(req, nullptr, 0), HttpError::InvalidValue);
    EXPECT_EQ(sceHttpReadData(req, buffer, 4), 4);
    EXPECT_EQ(sceHttpReadData(req, buffer, 0), 0);
    EXPECT_EQ(sceHttpReadData(req, buffer, 4), 4);
    EXPECT_EQ(sceHttpReadData(req, buffer, 4), 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(sceHttpReadData(req, buffer, 4), 0);
    EXPECT_TRUE(LoggedContains(fmt::format("reqId={} copied 4 bytes (cursor 8/10) ", req)));
    EXPECT_EQ(sceHttpGetStatusCode(req, &status), 0);
    EXPECT_EQ(status, 200);
    std::int32_t result = -1;
    std::uint64_t length = 0;
    EXPECT_EQ(sceHttpGetResponseContentLength(req, &result, &length), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(length, 10u);
    char* headers = nullptr;
    std::uint64_t size = 0;
    EXPECT_EQ(sceHttpGetAllResponseHeaders(req, &headers, &size), 0);
    ASSERT_NE(headers, nullptr);
    const std::string blob(headers, size);
    EXPECT_EQ(blob.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_EQ(blob.substr(blob.size() - 4), "\r\n\r\n");
    EXPECT_NE(blob.find("Content-Length: 10\r\n"), std::string::npos);

    std::int32_t missing_status = 0;
    EXPECT_EQ(Get(conn, "/missing", &missing_status), "nope");
    EXPECT_EQ(missing_status, 404);
}

TEST_F(HttpLibrary, SendsEveryMethodWithItsBody) {
    const std::int32_t conn = Connection();
    const std::string body = "payload";
    struct Case {
        std::int32_t method;
        const char* text;
        const char* want;
    };
    const Case cases[] = {{1, nullptr, "POST /echo"},
                          {4, nullptr, "PUT /echo"},
                          {5, nullptr, "DELETE /echo"},
                          {8, nullptr, "PATCH /echo"},
                          {6, nullptr, "GET /echo"}};
    for (const Case& c : cases) {
        const std::int32_t req = sceHttpCreateRequestWithURL(
            conn, c.method, "http://elsewhere.example:1/echo?x=1#frag", body.size());
        ASSERT_GT(req, 0);
        ASSERT_EQ(sceHttpAddRequestHeader(req, "Content-Type", "text/plain", 1), 0);
        ASSERT_EQ(sceHttpSendRequest(req, body.data(), body.size()), 0);
        const std::string echoed = ReadAll(req);
        EXPECT_EQ(echoed.rfind(c.want, 0), 0u) << echoed;
        if (c.method != 6) {
            EXPECT_NE(echoed.find("body=payload"), std::string::npos) << echoed;
        }
    }
    EXPECT_TRUE(LoggedContains("Unsupported method 6; using GET"));
}

TEST_F(HttpLibrary, RequestsOutliveTheirConnectionAndTemplate) {
    const std::int32_t tmpl = sceHttpCreateTemplate(ctx, "Gone/1.0", 1, 0);
    const std::int32_t conn = sceHttpCreateConnection(
        tmpl, "127.0.0.1", "http", static_cast<std::uint16_t>(server->port()), 1);
    ASSERT_EQ(sceHttpAddRequestHeader(tmpl, "X-Tmpl", "t", 1), 0);
    const std::int32_t orphan = sceHttpCreateRequest(conn, 0, "/echo", 0);
    const std::int32_t lost = sceHttpCreateRequest(conn, 0, "/echo", 0);
    ASSERT_EQ(sceHttpDeleteTemplate(tmpl), 0);
    ASSERT_EQ(sceHttpSendRequest(orphan, nullptr, 0), 0);
    const std::string echoed = ReadAll(orphan);
    EXPECT_NE(echoed.find("User-Agent: libhttp/14.00 (PlayStation 4)"), std::string::npos)
        << echoed;
    EXPECT_EQ(echoed.find("X-Tmpl"), std::string::npos);
    // Without its connection the request has no target: a failed exchange, not a crash.
    ASSERT_EQ(sceHttpDeleteConnection(conn), 0);
    ASSERT_EQ(sceHttpSendRequest(lost, nullptr, 0), 0);
    std::int32_t status = 0;
    EXPECT_EQ(sceHttpGetStatusCode(lost, &status), HttpError::BeforeSend);
    std::int32_t err = 0;
    EXPECT_EQ(sceHttpGetLastErrno(lost, &err), 0);
    EXPECT_NE(err, 0);
}

TEST_F(HttpLibrary, OfflineRequestsNeverReachTheServer) {
    SetOnline(false);
    const std::int32_t conn = Connection();
    std::uint64_t eh = 0;
    ASSERT_EQ(sceHttpCreateEpoll(ctx, &eh), 0);
    const std::int32_t req = sceHttpCreateRequest(conn, 0, "/hello", 0);
    ASSERT_EQ(sceHttpSetEpoll(req, eh, reinterpret_cast<void*>(0x1234)), 0);
    ASSERT_EQ(sceHttpSendRequest(req, nullptr, 0), 0);
    OrbisHttpNBEvent events[2]{};
    ASSERT_EQ(sceHttpWaitRequest(eh, events, 2, -1), 1);
    EXPECT_EQ(events[0].events, 0x20010u);
    EXPECT_EQ(events[0].event_detail, 0x20010u);
    EXPECT_EQ(events[0].id, req);
    EXPECT_EQ(events[0].user_arg, 0x1234u);
    std::int32_t err = 0;
    EXPECT_EQ(sceHttpGetLastErrno(req, &err), 0);
    EXPECT_EQ(err, HttpError::Offline);
    std::int32_t status = 0;
    EXPECT_EQ(sceHttpGetStatusCode(req, &status), HttpError::BeforeSend);
    EXPECT_EQ(server->requests.load(), 0);
    EXPECT_TRUE(LoggedContains("OFFLINE GET http://127.0.0.1"));
    EXPECT_TRUE(LoggedContains("errno=0x80436002"));
}

TEST_F(HttpLibrary, FailuresEndWithTheirCodes) {
    const std::int32_t tmpl = sceHttpCreateTemplate(ctx, nullptr, 1, 0);
    const std::int32_t refused = sceHttpCreateConnection(
        tmpl, "127.0.0.1", "http", static_cast<std::uint16_t>(::Test::Http::RefusingPort()), 0);
    const std::int32_t req = sceHttpCreateRequest(refused, 0, "/", 0);
    ASSERT_EQ(sceHttpSendRequest(req, nullptr, 0), 0);
    std::int32_t status = 0;
    EXPECT_EQ(sceHttpGetStatusCode(req, &status), HttpError::BeforeSend);
    std::int32_t result = 0;
    std::uint64_t length = 1;
    EXPECT_EQ(sceHttpGetResponseContentLength(req, &result, &length), 0);
    EXPECT_EQ(result, HttpError::NoResponse);
    EXPECT_EQ(length, 0u);
    char* headers = reinterpret_cast<char*>(1);
    std::uint64_t size = 1;
    EXPECT_EQ(sceHttpGetAllResponseHeaders(req, &headers, &size), 0);
    EXPECT_EQ(headers, nullptr);
    EXPECT_EQ(size, 0u);
    char byte;
    EXPECT_EQ(sceHttpReadData(req, &byte, 1), 0);
    std::int32_t err = 0;
    EXPECT_EQ(sceHttpGetLastErrno(req, &err), 0);
    EXPECT_EQ(err, HttpError::Connect);

    // A server slower than the receive time-out: told apart from a failed read by the time.
    const std::int32_t conn = Connection();
    const std::int32_t slow = sceHttpCreateRequest(conn, 0, "/slow", 0);
    ASSERT_EQ(sceHttpSetRecvTimeOut(slow, 1), 0);
    ASSERT_EQ(sceHttpSendRequest(slow, nullptr, 0), 0);
    EXPECT_EQ(sceHttpGetStatusCode(slow, &status), HttpError::BeforeSend);
    EXPECT_EQ(sceHttpGetLastErrno(slow, &err), 0);
    EXPECT_EQ(err, HttpError::Timeout);

    // A worker that cannot start leaves the request unsent.
    const std::int32_t unsent = sceHttpCreateRequest(conn, 0, "/hello", 0);
    SetWorkerStartFailure(true);
    EXPECT_EQ(sceHttpSendRequest(unsent, nullptr, 0), HttpError::OutOfMemory);
    SetWorkerStartFailure(false);
    EXPECT_EQ(sceHttpSendRequest(unsent, nullptr, 0), 0);
    EXPECT_EQ(ReadAll(unsent), "hello");
}

TEST_F(HttpLibrary, NonBlockingAccessAndAborts) {
    const std::int32_t conn = Connection();
    const std::int32_t req = sceHttpCreateRequest(conn, 0, "/slow", 0);
    ASSERT_EQ(sceHttpTrySetNonblock(req, 5), 0);
    std::int32_t flag = 0;
    ASSERT_EQ(sceHttpTryGetNonblock(req, &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(LoggedCount("called id=" + std::to_string(req) + ", isEnable=5"), 2u);
    ASSERT_EQ(sceHttpSendRequest(req, nullptr, 0), 0);
    std::int32_t status = 0;
    char byte;
    char* headers = nullptr;
    std::uint64_t size = 0;
    std::int32_t result = 0;
    std::uint64_t length = 0;
    EXPECT_EQ(sceHttpGetStatusCode(req, &status), HttpError::Eagain);
    EXPECT_EQ(sceHttpReadData(req, &byte, 1), HttpError::Eagain);
    EXPECT_EQ(sceHttpGetAllResponseHeaders(req, &headers, &size), HttpError::Eagain);
    EXPECT_EQ(sceHttpGetResponseContentLength(req, &result, &length), HttpError::BeforeSend);

    // A blocked reader returns at once when the request is aborted; the late result is dropped.
    const std::int32_t blocking = sceHttpCreateRequest(conn, 0, "/slow", 0);
    ASSERT_EQ(sceHttpSendRequest(blocking, nullptr, 0), 0);
    auto waiter = std::async(std::launch::async, [blocking] {
        char b;
        return sceHttpReadData(blocking, &b, 1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(sceHttpAbortRequest(blocking), 0);
    EXPECT_EQ(waiter.get(), HttpError::Aborted);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(800));
    EXPECT_EQ(sceHttpAbortRequestForce(blocking), 0);
    EXPECT_TRUE(LoggedContains(fmt::format("reqId={} already Sent/Aborted, no-op", blocking)));
    EXPECT_EQ(sceHttpSendRequest(blocking, nullptr, 0), HttpError::Aborted);
    EXPECT_TRUE(::Test::WaitUntil([&] {
        return LoggedContains(fmt::format(
            "reqId={} worker finished but request was aborted before completion", blocking));
    }));

    const std::int32_t deleted = sceHttpCreateRequest(conn, 0, "/slow", 0);
    ASSERT_EQ(sceHttpSendRequest(deleted, nullptr, 0), 0);
    EXPECT_EQ(sceHttpDeleteRequest(deleted), 0);
    EXPECT_TRUE(::Test::WaitUntil([&] {
        return LoggedContains(fmt::format(
            "reqId={} worker finished but request was deleted before completion", deleted));
    }));
}

// Workers of finished requests are used again, but never make a request wait behind another.
TEST_F(HttpLibrary, ASlowRequestHoldsUpNoOther) {
    const std::int32_t conn = Connection();
    EXPECT_EQ(Get(conn, "/hello"), "hello");
    const std::int32_t slow = sceHttpCreateRequest(conn, 0, "/slow", 0);
    ASSERT_EQ(sceHttpTrySetNonblock(slow, 1), 0);
    ASSERT_EQ(sceHttpSendRequest(slow, nullptr, 0), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Get(conn, "/hello"), "hello");
    }
    std::int32_t status = 0;
    EXPECT_EQ(sceHttpGetStatusCode(slow, &status), HttpError::Eagain);
    EXPECT_TRUE(::Test::WaitUntil([&] { return sceHttpGetStatusCode(slow, &status) == 0; }));
    EXPECT_EQ(status, 200);
}

TEST_F(HttpLibrary, ManyRequestsInFlightAtOnce) {
    const std::int32_t conn = Connection();
    std::uint64_t eh = 0;
    ASSERT_EQ(sceHttpCreateEpoll(ctx, &eh), 0);
    ASSERT_EQ(sceHttpSetEpoll(conn, eh, nullptr), 0);
    std::vector<std::int32_t> requests;
    for (int i = 0; i < 32; ++i) {
        const std::int32_t req = sceHttpCreateRequest(conn, 0, "/hello", 0);
        ASSERT_EQ(sceHttpSendRequest(req, nullptr, 0), 0);
        requests.push_back(req);
    }
    std::vector<OrbisHttpNBEvent> events(8);
    int seen = 0;
    while (seen < 32) {
        const std::int32_t n = sceHttpWaitRequest(eh, events.data(), 8, 10'000'000);
        ASSERT_GT(n, 0);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(events[i].events, 0x10003u);
        }
        seen += n;
    }
    for (const std::int32_t req : requests) {
        EXPECT_EQ(ReadAll(req), "hello");
    }
}

TEST_F(HttpLibrary, EpollWaitsAbortsAndDestroys) {
    std::uint64_t eh = 0;
    ASSERT_EQ(sceHttpCreateEpoll(ctx, &eh), 0);
    OrbisHttpNBEvent events[4]{};
    EXPECT_EQ(sceHttpWaitRequest(eh, events, 4, 0), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(sceHttpWaitRequest(eh, events, 4, 300'000), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(290));
    EXPECT_EQ(sceHttpWaitRequest(eh, events, 0, 0), HttpError::InvalidValue);
    EXPECT_EQ(sceHttpWaitRequest(eh, nullptr, 1, 0), HttpError::InvalidValue);
    EXPECT_EQ(sceHttpWaitRequest(0, events, 1, 0), HttpError::InvalidValue);
    // High bits of a handle do not matter.
    EXPECT_EQ(sceHttpWaitRequest(eh | 0xABCD'0000'0000'0000ull, events, 4, 0), 0);

    // maxevents below the queue hands out the oldest first.
    const std::int32_t conn = Connection();
    ASSERT_EQ(sceHttpSetEpoll(conn, eh, reinterpret_cast<void*>(7)), 0);
    std::vector<std::int32_t> sent;
    for (int i = 0; i < 5; ++i) {
        const std::int32_t req = sceHttpCreateRequest(conn, 0, "/hello", 0);
        ASSERT_EQ(sceHttpSendRequest(req, nullptr, 0), 0);
        ReadAll(req);
        sent.push_back(req);
    }
    EXPECT_EQ(sceHttpWaitRequest(eh, events, 2, 0), 2);
    EXPECT_EQ(events[0].id, sent[0]);
    EXPECT_EQ(events[1].id, sent[1]);
    EXPECT_EQ(events[0].user_arg, 7u);
    EXPECT_EQ(sceHttpWaitRequest(eh, events, 2, 0), 2);
    EXPECT_EQ(events[0].id, sent[2]);

    std::uint64_t got = 1;
    void* arg = reinterpret_cast<void*>(1);
    const std::int32_t tmpl = sceHttpCreateTemplate(ctx, nullptr, 1, 0);
    EXPECT_EQ(sceHttpGetEpoll(tmpl, &got, &arg), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(arg, nullptr);
    EXPECT_EQ(sceHttpUnsetEpoll(conn), HttpError::InvalidId);
    EXPECT_TRUE(LoggedContains(fmt::format("Invalid reqId={}", conn)));

    // Abort is sticky, also with events queued, and wakes a blocked waiter.
    auto blocked = std::async(std::launch::async, [eh] {
        OrbisHttpNBEvent e[1];
        std::uint64_t other = 0;
        (void)other;
        return sceHttpWaitRequest(eh, e, 1, -1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The one queued event is taken at once by the blocked waiter or stays queued.
    EXPECT_EQ(sceHttpAbortWaitRequest(eh), 0);
    const std::int32_t first = blocked.get();
    EXPECT_TRUE(first == 1 || first == HttpError::Aborted) << first;
    EXPECT_EQ(sceHttpWaitRequest(eh, events, 4, 0), HttpError::Aborted);

    // Destroying under a waiter returns what is queued.
    std::uint64_t eh2 = 0;
    ASSERT_EQ(sceHttpCreateEpoll(ctx, &eh2), 0);
    auto waiter = std::async(std::launch::async, [eh2] {
        OrbisHttpNBEvent e[1];
        return sceHttpWaitRequest(eh2, e, 1, -1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sceHttpDestroyEpoll(ctx + 1000, eh2), HttpError::InvalidId);
    EXPECT_EQ(sceHttpDestroyEpoll(ctx, eh2), 0);
    EXPECT_EQ(waiter.get(), 0);
    EXPECT_TRUE(
        LoggedContains(fmt::format("epoll id={} woken because destroyed; returning 0 events",
                                   static_cast<std::int32_t>(eh2))));
    EXPECT_EQ(sceHttpWaitRequest(eh2, events, 1, 0), HttpError::InvalidId);
}

TEST_F(HttpLibrary, TheLastTermWakesWaitersAndAbandonsRequestsInFlight) {
    const std::int32_t conn = Connection();
    const std::int32_t req = sceHttpCreateRequest(conn, 0, "/slow", 0);
    ASSERT_EQ(sceHttpSendRequest(req, nullptr, 0), 0);
    std::uint64_t eh = 0;
    ASSERT_EQ(sceHttpCreateEpoll(ctx, &eh), 0);
    auto reader = std::async(std::launch::async, [req] {
        char b;
        return sceHttpReadData(req, &b, 1);
    });
    auto waiter = std::async(std::launch::async, [eh] {
        OrbisHttpNBEvent e[1];
        return sceHttpWaitRequest(eh, e, 1, -1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(sceHttpTerm(ctx), 0);
    EXPECT_EQ(reader.get(), HttpError::Aborted);
    EXPECT_EQ(waiter.get(), 0);
    EXPECT_TRUE(LoggedContains("Term: 1 request(s) still in flight,results will be abandoned"));
    EXPECT_TRUE(::Test::WaitUntil([&] {
        return LoggedContains(fmt::format(
            "reqId={} worker finished but request was shutdown before completion", req));
    }));
}

TEST_F(HttpLibrary, RegistersTheExportTable) {
    Core::Loader::SymbolsResolver sym;
    RegisterLib(&sym);
    ASSERT_EQ(sym.Size(), 115u);
    const auto* first = sym.FindSymbol("hvG6GfBMXg8", "libSceHttp", "libSceHttp");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->virtual_address, reinterpret_cast<std::uint64_t>(&sceHttpAbortRequest));
    EXPECT_EQ(first->library_version, 1);
    EXPECT_EQ(first->type, Core::Loader::SymbolType::Function);
    EXPECT_TRUE(first->name.empty());
    const auto* wait = sym.FindSymbol("qISjDHrxONc", "libSceHttp", "libSceHttp");
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(wait->virtual_address, reinterpret_cast<std::uint64_t>(&sceHttpWaitRequest));
    const auto* copy = sym.FindSymbol("CR-l-yI-o7o", "libSceHttp", "libSceHttp");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(reinterpret_cast<std::int32_t (*)()>(copy->virtual_address)(), 0);
    const auto* cookie = sym.FindSymbol("mNan6QSnpeY", "libSceHttp", "libSceHttp");
    ASSERT_NE(cookie, nullptr);
    using AddCookie = std::int32_t (*)(std::int32_t, const char*, const char*, std::uint64_t);
    EXPECT_EQ(reinterpret_cast<AddCookie>(cookie->virtual_address)(1, nullptr, nullptr, 0), 0);
    EXPECT_TRUE(LoggedContains("url=(null), cookie=(null)"));
    EXPECT_EQ(reinterpret_cast<AddCookie>(cookie->virtual_address)(1, "http://u:marker-pw@h/",
                                                                   "session=marker-cookie", 21),
              0);
    EXPECT_FALSE(LoggedContains("marker-"));
    const auto* enabled = sym.FindSymbol("iSZjWw1TGiA", "libSceHttp", "libSceHttp");
    std::int32_t untouched = 77;
    using GetEnabled = std::int32_t (*)(std::int32_t, std::int32_t*);
    EXPECT_EQ(reinterpret_cast<GetEnabled>(enabled->virtual_address)(5, &untouched), 0);
    EXPECT_EQ(untouched, 77);
}

} // namespace
