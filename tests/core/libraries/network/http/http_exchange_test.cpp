// The real exchange behind a sent request: redirects and their cache, gzip bodies, the body
// ceiling and HTTPS verification, against loopback servers.
#include <cstdlib>
#include <regex>

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/emulator_settings.h"
#include "core/libraries/network/http/http_internal.h"
#include "end_library.h"
#include "http_test_server.h"
#include "support/logged_test.h"

namespace {

using namespace Libraries::Http;
using ::Test::Http::Server;

// Packs `data` into one gzip stream in a single deflate call. Window bits 31 are 15 for the 32 KiB
// window plus 16 for the gzip wrapper; 15 alone would give a zlib header. The buffer starts at
// deflateBound plus slack so that Z_FINISH can complete in one go, then shrinks to the bytes
// written. Tests pack the same text again to get the bytes a route served, so the settings must
// stay the same for every call.
std::string Gzip(const std::string& data) {
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, data.size()) + 32, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Writes the request back as text so that a test can see what reached the server: a line such as
// "GET /echo", one "Name: value" line per header, then the body. "body=" is there even when the
// body is empty, so finding it proves the echo is whole, not that a body came.
std::string EchoText(const httplib::Request& req) {
    std::string out = req.method + " " + req.path + "\n";
    for (const auto& [name, value] : req.headers) {
        out += name + ": " + value + "\n";
    }
    return out + "body=" + req.body;
}

class HttpExchange : public ::Test::LoggedTest {
protected:
    // Runs two loopback servers, since a redirect from one to the other changes the port and with
    // it the origin. `other` must be listening before the routes of `main` are set, because the
    // target of /moved is built from its port.
    void SetUp() override {
        LoggedTest::SetUp();
        auto settings = EmulatorSettingsImpl::GetInstance();
        settings->network.connected_to_network.value = true;
        settings->network.disable_https.value = false;
        ctx = sceHttpInit(0, 0, 1);
        ASSERT_GT(ctx, 0);
        other = std::make_unique<Server>(std::make_unique<httplib::Server>());
        other->http().Get("/landing", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(EchoText(req), "text/plain");
        });
        ASSERT_TRUE(other->Start());
        main = std::make_unique<Server>(std::make_unique<httplib::Server>());
        auto& s = main->http();
        // The path picks the status and the query the target: /r/303?to=/echo answers 303 with
        // "Location: /echo", while /r/302 alone answers without a Location. GET and POST share it,
        // so both methods meet the same answers.
        const auto status_route = [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            if (req.has_param("to")) {
                res.set_header("Location", req.get_param_value("to"));
            }
            res.set_content("status " + std::string(req.matches[1]), "text/plain");
        };
        s.Get(R"(/r/(\d+))", status_route);
        s.Post(R"(/r/(\d+))", status_route);
        // Each hop points to the next number and none is the last, so only the client's depth
        // limit ends the chain; the body tells at which hop it stopped.
        s.Get(R"(/chain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "/chain/" + std::to_string(std::stoi(req.matches[1]) + 1));
            res.set_content("hop " + std::string(req.matches[1]), "text/plain");
        });
        const int other_port = other->port();
        s.Get("/moved", [other_port](const httplib::Request&, httplib::Response& res) {
            res.status = 301;
            res.set_header("Location",
                           "http://127.0.0.1:" + std::to_string(other_port) + "/landing");
        });
        s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(EchoText(req), "text/plain");
        });
        s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(EchoText(req), "text/plain");
        });
        s.Get("/gz", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(Gzip(std::string(5000, 'z') + "end"), "text/plain");
            res.set_header("Content-Encoding", "gzip");
        });
        // A gzip stream ends in eight bytes, the CRC-32 and the length. Dropping six leaves all
        // the compressed data but a broken trailer, so a client that doesn't wait for the end of
        // the stream would wrongly take this body as good.
        s.Get("/gz-cut", [](const httplib::Request&, httplib::Response& res) {
            const std::string full = Gzip(std::string(5000, 'z') + "end");
            res.set_content(full.substr(0, full.size() - 6), "text/plain");
            res.set_header("Content-Encoding", "gzip");
        });
        // Packed like /gz but labelled "x-gzip", a name the client is expected not to inflate.
        s.Get("/xgz", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(Gzip("plain"), "text/plain");
            res.set_header("Content-Encoding", "x-gzip");
        });
        // Carries no Content-Encoding, so its 4096 bytes meet the body ceiling as they are.
        s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(4096, 'b'), "text/plain");
        });
        ASSERT_TRUE(main->Start());
    }
    // Ends the library while the servers still exist, then drops them. The ceiling and both
    // settings are process-wide and some tests change them, so they are put back here for whatever
    // test runs next.
    void TearDown() override {
        EXPECT_TRUE(::Test::Http::EndHttpLibrary());
        SetResponseBodyCeiling(DefaultResponseBodyCeiling);
        main.reset();
        other.reset();
        auto settings = EmulatorSettingsImpl::GetInstance();
        settings->network.connected_to_network.value = false;
        settings->network.disable_https.value = false;
        LoggedTest::TearDown();
    }

    // What one request came to. `err` is the exchange's own failure, such as HttpError::Ssl, and
    // is apart from the HTTP status: a 302 returned as it is shows in `status`.
    struct Outcome {
        std::int32_t status = 0;
        std::int32_t err = 0;
        std::string body;
        std::string headers;
    };

    // Sends one request and reads it to its end. Methods are the library's numbers: 0 is GET, 1
    // POST and 2 HEAD. No epoll is bound, unlike in the limits tests; the read loop drains the
    // response. A failed exchange does not fail the test here: callers check `err` or `status`
    // themselves.
    Outcome Send(std::int32_t conn, std::int32_t method, const char* path,
                 const std::vector<std::pair<const char*, const char*>>& headers = {},
                 const std::string& body = {}, std::int32_t* req_out = nullptr) {
        const std::int32_t req = sceHttpCreateRequest(conn, method, path, body.size());
        EXPECT_GT(req, 0);
        for (const auto& [name, value] : headers) {
            EXPECT_EQ(sceHttpAddRequestHeader(req, name, value, 1), 0);
        }
        if (req_out != nullptr) {
            *req_out = req;
        }
        EXPECT_EQ(sceHttpSendRequest(req, body.empty() ? nullptr : body.data(), body.size()), 0);
        Outcome o;
        char buffer[1024];
        // Zero ends the body and a negative value is an error; both stop the loop, and the error
        // is left to sceHttpGetLastErrno below. The 5003 bytes of /gz need at least five rounds
        // with this buffer.
        for (std::int32_t n; (n = sceHttpReadData(req, buffer, sizeof(buffer))) > 0;) {
            o.body.append(buffer, n);
        }
        sceHttpGetStatusCode(req, &o.status);
        sceHttpGetLastErrno(req, &o.err);
        char* blob = nullptr;
        std::uint64_t size = 0;
        sceHttpGetAllResponseHeaders(req, &blob, &size);
        if (blob != nullptr) {
            o.headers.assign(blob, size);
        }
        return o;
    }

    // Makes a new template for each connection, so an option set on one connection, such as
    // redirects off, can't reach another in the same test.
    std::int32_t Connect(std::int32_t context, int port, const char* scheme = "http",
                         const char* host = "127.0.0.1") {
        const std::int32_t tmpl = sceHttpCreateTemplate(context, nullptr, 1, 0);
        return sceHttpCreateConnection(tmpl, host, scheme, static_cast<std::uint16_t>(port), 1);
    }

    std::int32_t ctx = 0;
    std::unique_ptr<Server> main;
    std::unique_ptr<Server> other;
};

// Tells apart the redirects the client follows from those it hands back: 303 for any method tried,
// 301, 302 and 307 for GET but not for POST, and 308 not even for GET.
TEST_F(HttpExchange, FollowsTheRedirectsItMay) {
    const std::int32_t conn = Connect(ctx, main->port());
    // 303 turns a POST into a GET without its body and content headers.
    Outcome o = Send(conn, 1, "/r/303?to=/echo", {{"Content-Type", "text/x"}}, "secret body");
    EXPECT_EQ(o.status, 200);
    // rfind with position 0 matches only at the start, so this checks that the echoed request line
    // itself says GET.
    EXPECT_EQ(o.body.rfind("GET /echo\n", 0), 0u) << o.body;
    EXPECT_EQ(o.body.find("text/x"), std::string::npos);
    EXPECT_NE(o.body.find("body="), std::string::npos);
    EXPECT_EQ(o.body.find("secret body"), std::string::npos);
    EXPECT_TRUE(LoggedContains("redirect: depth=0 status=303 POST -> GET http://127.0.0.1:"));

    for (const char* code : {"301", "302", "307"}) {
        const std::string path = std::string("/r/") + code + "?to=/echo";
        EXPECT_EQ(Send(conn, 1, path.c_str(), {}, "x").status, std::stoi(code));
        EXPECT_EQ(Send(conn, 0, path.c_str()).status, 200) << code;
    }
    EXPECT_EQ(Send(conn, 0, "/r/308?to=/echo").status, 308);
    // "relative" has neither a scheme nor a leading slash and is not resolved against the
    // request's path, while "/echo" above is. The 302 then comes back to the caller, as it does
    // when Location is absent.
    EXPECT_EQ(Send(conn, 0, "/r/302?to=relative").status, 302);
    EXPECT_TRUE(LoggedContains("302 response Location='relative' unresolvable"));
    EXPECT_EQ(Send(conn, 0, "/r/302").status, 302);
    EXPECT_TRUE(LoggedContains("302 response without Location header; returning as-is"));
    // HEAD stays HEAD through a 303.
    EXPECT_EQ(Send(conn, 2, "/r/303?to=/echo").status, 200);
    EXPECT_TRUE(LoggedContains("status=303 HEAD -> HEAD"));

    // Five redirects are followed, from /chain/0 to /chain/5. The sixth response is again a 302,
    // but the limit is reached, so it is returned with its own body, "hop 5".
    o = Send(conn, 0, "/chain/0");
    EXPECT_EQ(o.status, 302);
    EXPECT_EQ(o.body, "hop 5");
    EXPECT_TRUE(
        LoggedContains("redirect depth limit (5) reached; returning final response status=302"));

    const std::int32_t off = Connect(ctx, main->port());
    ASSERT_EQ(sceHttpSetAutoRedirect(off, 0), 0);
    EXPECT_EQ(Send(off, 0, "/r/302?to=/echo").status, 302);
}

// Counts the requests that reach `main` to tell a cached 301 from a fetched one: a repeat in the
// same context adds none, another context adds one, and a flush makes the first context ask again.
TEST_F(HttpExchange, CachesPermanentRedirectsPerContext) {
    const std::int32_t conn = Connect(ctx, main->port());
    const std::string host = "127.0.0.1:" + std::to_string(main->port());
    Outcome o = Send(conn, 0, "/moved", {{"Host", host.c_str()}});
    EXPECT_EQ(o.status, 200);
    const int before = main->requests.load();
    o = Send(conn, 0, "/moved", {{"Host", host.c_str()}});
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(main->requests.load(), before);
    // The caller's Host names `main`, yet the request ends at `other`. The header has to be
    // rewritten for the new target, also when the redirect comes from the cache.
    EXPECT_NE(o.body.find("Host: 127.0.0.1:" + std::to_string(other->port())), std::string::npos)
        << o.body;
    EXPECT_TRUE(LoggedContains("redirect: depth=0 cached 301 http://127.0.0.1:"));

    const std::int32_t second = sceHttpInit(0, 0, 1);
    Send(Connect(second, main->port()), 0, "/moved");
    EXPECT_EQ(main->requests.load(), before + 1);

    // Both contexts have learnt the redirect by now, yet the flush reports one: it touches only
    // the context it is given.
    ASSERT_EQ(sceHttpRedirectCacheFlush(ctx), 0);
    EXPECT_TRUE(LoggedContains(fmt::format("flushed 1 cached 301 redirect(s) for ctxId={}", ctx)));
    Send(conn, 0, "/moved");
    EXPECT_EQ(main->requests.load(), before + 2);
}

// /moved leads to another port and so to another origin: Authorization and Cookie must be dropped
// there, while X-Keep goes along. Both secrets share the prefix "marker-", so one search covers
// them in the echo and, after both sends, in the log.
TEST_F(HttpExchange, CredentialsStayWithTheirOrigin) {
    const std::int32_t conn = Connect(ctx, main->port());
    ASSERT_EQ(sceHttpCacheRedirectedConnectionEnabled(conn, 0), 0);
    Outcome o =
        Send(conn, 0, "/moved",
             {{"Authorization", "Bearer marker-a"}, {"Cookie", "marker-c"}, {"X-Keep", "kept"}});
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.body.find("marker-"), std::string::npos) << o.body;
    EXPECT_NE(o.body.find("X-Keep: kept"), std::string::npos);
    // Same origin: they stay.
    o = Send(conn, 0, "/r/302?to=/echo", {{"Authorization", "Bearer marker-a"}});
    EXPECT_NE(o.body.find("Authorization: Bearer marker-a"), std::string::npos) << o.body;
    EXPECT_FALSE(LoggedContains("marker-"));
}

TEST_F(HttpExchange, InflatesGzipBodies) {
    const std::int32_t conn = Connect(ctx, main->port());
    Outcome o = Send(conn, 0, "/gz");
    EXPECT_EQ(o.body, std::string(5000, 'z') + "end");
    // The headers are handed out as received: Content-Encoding stays although the body has already
    // been inflated.
    EXPECT_NE(o.headers.find("Content-Encoding: gzip"), std::string::npos);

    o = Send(conn, 0, "/gz-cut");
    const std::string full = Gzip(std::string(5000, 'z') + "end");
    EXPECT_EQ(o.body, full.substr(0, full.size() - 6));
    EXPECT_TRUE(LoggedContains("/gz-cut: Content-Encoding: gzip but body failed to inflate; "
                               "returning raw bytes"));
    EXPECT_EQ(Send(conn, 0, "/xgz").body, Gzip("plain"));

    const std::int32_t raw = Connect(ctx, main->port());
    ASSERT_EQ(sceHttpSetInflateGZIPEnabled(raw, 0), 0);
    EXPECT_EQ(Send(raw, 0, "/gz").body, full);

    // Accept-Encoding goes once: added when asked for, never beside the caller's own.
    const std::int32_t accept = Connect(ctx, main->port());
    ASSERT_EQ(sceHttpSetAcceptEncodingGZIPEnabled(accept, 1), 0);
    o = Send(accept, 0, "/echo");
    EXPECT_NE(o.body.find("Accept-Encoding: gzip\n"), std::string::npos) << o.body;
    // The first and last match being the same means the name occurs once; the check above has
    // ruled out that it is missing.
    EXPECT_EQ(o.body.find("Accept-Encoding"), o.body.rfind("Accept-Encoding"));
    o = Send(conn, 0, "/echo");
    EXPECT_EQ(o.body.find("gzip"), std::string::npos) << o.body;
    // The caller's header is in lower case on purpose: the client must compare names without
    // regard to case, or it would add its own gzip beside it.
    o = Send(accept, 0, "/echo", {{"accept-encoding", "identity"}});
    EXPECT_EQ(std::regex_search(o.body, std::regex("Accept-Encoding: gzip", std::regex::icase)),
              false)
        << o.body;

    // An inflation that would pass the ceiling counts as failed.
    SetResponseBodyCeiling(4096);
    // Inflated, the body would be 5003 bytes, past 4096, but its packed form fits. The exchange
    // therefore succeeds and hands over the packed bytes, where /big below fails outright.
    o = Send(conn, 0, "/gz");
    EXPECT_EQ(o.body, full);
    // A raw body past the ceiling ends the exchange.
    SetResponseBodyCeiling(1000);
    o = Send(conn, 0, "/big");
    EXPECT_EQ(o.err, HttpError::Io);
    EXPECT_TRUE(LoggedContains("response body passes the 1000 byte ceiling"));
}

// The ceiling is inclusive: 100000 bytes pass at 100000 and fail at 99999. On that failure `out`
// is emptied, although the call before had filled it, so no partial data is left. Empty input
// counts as success.
TEST_F(HttpExchange, InflatesAtTheCeilingAndNotPastIt) {
    const std::string data(100000, 'q');
    const std::string packed = Gzip(data);
    std::string out;
    EXPECT_TRUE(InflateGzip(packed, data.size(), out));
    EXPECT_EQ(out, data);
    EXPECT_FALSE(InflateGzip(packed, data.size() - 1, out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(InflateGzip("", 10, out));
    EXPECT_FALSE(InflateGzip("not gzip at all", 1 << 20, out));
}

// Adds certificates made afresh for each test to the servers and context of the base fixture,
// whose SetUp has to run first.
class HttpsExchange : public HttpExchange {
protected:
    void SetUp() override {
        HttpExchange::SetUp();
        certs = ::Test::Http::MakeCertificates(tmp.path());
        ASSERT_TRUE(certs.ok);
    }
    // The caller owns the server. Held in a local of the test body, it stops when the body ends,
    // before TearDown ends the library.
    std::unique_ptr<Server> Tls(const std::filesystem::path& cert,
                                const std::filesystem::path& key) {
        auto server = std::make_unique<Server>(
            std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()));
        server->http().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("secure hello", "text/plain");
        });
        EXPECT_TRUE(server->Start());
        return server;
    }
    // `pem` and `list` are gone when this returns, so later handshakes can't lean on these
    // buffers.
    std::int32_t LoadCa(std::int32_t context) {
        const std::string pem = ::Test::ReadFile(certs.ca_cert);
        OrbisHttpsData data{pem.data(), pem.size()};
        const OrbisHttpsData* list[] = {&data};
        return sceHttpsLoadCert(context, 1, list, nullptr, nullptr);
    }
    ::Test::Http::Certificates certs;
};

// Walks through the sources of trust in turn. Nothing trusts the test CA at first; loading it lets
// only the good server through, and unloading it takes that trust back. The stranger's and the
// other name's certificates fail even while the CA is loaded. Each send has a connection of its
// own, so none builds on an earlier handshake.
TEST_F(HttpsExchange, VerifiesServersAgainstTheTrustStoreAndLoadedCas) {
    auto good = Tls(certs.good_cert, certs.good_key);
    auto stranger = Tls(certs.stranger_cert, certs.stranger_key);
    auto other_name = Tls(certs.other_cert, certs.other_key);

    EXPECT_EQ(Send(Connect(ctx, good->port(), "https"), 0, "/hello").err, HttpError::Ssl);
    ASSERT_EQ(LoadCa(ctx), 0);
    Outcome o = Send(Connect(ctx, good->port(), "https"), 0, "/hello");
    EXPECT_EQ(o.err, 0);
    EXPECT_EQ(o.body, "secure hello");
    EXPECT_EQ(Send(Connect(ctx, stranger->port(), "https"), 0, "/hello").err, HttpError::Ssl);
    EXPECT_EQ(Send(Connect(ctx, other_name->port(), "https"), 0, "/hello").err, HttpError::Ssl);
    ASSERT_EQ(sceHttpsUnloadCert(ctx), 0);
    EXPECT_EQ(Send(Connect(ctx, good->port(), "https"), 0, "/hello").err, HttpError::Ssl);

    // The system store, pointed at the test CA.
    setenv("SSL_CERT_FILE", certs.ca_cert.c_str(), 1);
    o = Send(Connect(ctx, good->port(), "https"), 0, "/hello");
    unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(o.err, 0);

    // Verification off by the request's own bit, and by the setting.
    const std::int32_t unchecked = Connect(ctx, stranger->port(), "https");
    // The default flags are 0xa5; clearing 0x01 gives the 0xa4 in the log.
    ASSERT_EQ(sceHttpsDisableOption(unchecked, 0x01), 0);
    EXPECT_EQ(Send(unchecked, 0, "/hello").err, 0);
    EXPECT_TRUE(LoggedContains("server cert verification disabled (ssl_flags=0xa4)"));
    EmulatorSettingsImpl::GetInstance()->network.disable_https.value = true;
    EXPECT_EQ(Send(Connect(ctx, stranger->port(), "https"), 0, "/hello").err, 0);
    EXPECT_TRUE(LoggedContains("server cert verification disabled by configuration"));
}

// The masks build on each other, so the order of calls matters: 0xa5 with 0x02 set is 0xa7, and
// without 0x01 it is 0xa6. The private call then adds 0x100, making 0x1a6, which the forced case
// further down starts from.
TEST_F(HttpsExchange, OptionMasksAndCertificateLists) {
    const std::int32_t tmpl = sceHttpCreateTemplate(ctx, nullptr, 1, 0);
    ASSERT_EQ(sceHttpsEnableOption(tmpl, 0x02), 0);
    EXPECT_TRUE(LoggedContains("ssl_flags now 0xa7 at template level"));
    ASSERT_EQ(sceHttpsDisableOption(tmpl, 0x01), 0);
    EXPECT_TRUE(LoggedContains("ssl_flags now 0xa6 at template level"));
    // The public call refuses 0x100 and the private one takes it; the bits in the loop below are
    // refused by both kinds.
    EXPECT_EQ(sceHttpsEnableOption(tmpl, 0x100), HttpError::InvalidValue);
    EXPECT_TRUE(LoggedContains("sslFlags=0x100 contains unknown bits 0x100"));
    EXPECT_EQ(sceHttpsEnableOptionPrivate(tmpl, 0x100), 0);
    for (const std::uint32_t bits : {0x200u, 0x1000u, 0x4000u}) {
        EXPECT_EQ(sceHttpsEnableOption(tmpl, bits), HttpError::InvalidValue);
        EXPECT_EQ(sceHttpsDisableOptionPrivate(tmpl, bits), HttpError::InvalidValue);
    }
    EXPECT_EQ(sceHttpsEnableOption(tmpl, 0), 0);
    EXPECT_EQ(sceHttpsEnableOption(99999, 1), HttpError::InvalidId);
    // With HTTPS disabled by the setting, an enable call clears the bits it is given: 0x1a6
    // without 0x02 is 0x1a4.
    EmulatorSettingsImpl::GetInstance()->network.disable_https.value = true;
    ASSERT_EQ(sceHttpsEnableOption(tmpl, 0x02), 0);
    EXPECT_TRUE(
        LoggedContains(fmt::format("HTTPS is forced disabled, disabling options for id={}", tmpl)));
    EXPECT_TRUE(LoggedContains("ssl_flags now 0x1a4 at template level"));

    // The pointer leads to no real memory, so the test would crash if either call read or freed
    // it. Both calls only set the count to zero.
    OrbisHttpsCaList list{reinterpret_cast<void*>(0x1234), 9};
    EXPECT_EQ(sceHttpsGetCaList(ctx, &list), 0);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.certs, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(sceHttpsGetCaList(ctx, nullptr), HttpError::InvalidValue);
    list.count = 3;
    EXPECT_EQ(sceHttpsFreeCaList(ctx, &list), 0);
    EXPECT_EQ(list.count, 0);

    // A count below zero or above MaxCaCertificates fails the call, whereas bad entries in a list
    // of valid length are merely skipped, as below.
    EXPECT_EQ(sceHttpsLoadCert(ctx, -1, nullptr, nullptr, nullptr), HttpError::InvalidValue);
    EXPECT_EQ(sceHttpsLoadCert(ctx, MaxCaCertificates + 1, nullptr, nullptr, nullptr),
              HttpError::InvalidValue);
    const std::string huge(MaxCaCertificateSize + 1, 'x');
    OrbisHttpsData too_big{huge.data(), huge.size()};
    // One null entry and one a byte over the size limit, 65537 against 65536. Both are skipped
    // with a log line and the call still returns 0.
    const OrbisHttpsData* entries[] = {nullptr, &too_big};
    EXPECT_EQ(sceHttpsLoadCert(ctx, 2, entries, nullptr, nullptr), 0);
    EXPECT_TRUE(LoggedContains("CA certificate 0 unreadable; skipped"));
    EXPECT_TRUE(LoggedContains("CA certificate 1 of size 65537 unreadable or too large; skipped"));
    {
        // The context counts as having custom CAs even though none was kept. State() is shared
        // with the library's workers, hence the lock; its block ends before the next library call,
        // so the mutex isn't held across it.
        std::scoped_lock lock{State().mutex};
        EXPECT_TRUE(State().custom_ca_contexts.contains(ctx));
        EXPECT_TRUE(State().custom_ca_certificates[ctx].empty());
    }
    EXPECT_EQ(sceHttpsUnloadCert(ctx), 0);
    // Returns 0 even for an id that no call in this test gave out.
    EXPECT_EQ(sceHttpsSetSslVersion(12345, 3), 0);
}

} // namespace
