// The HTTP/2 adapter over the HTTP library against a server on 127.0.0.1: ids shared with
// libSceHttp, the hidden connection of each request, failures passed through, and the export
// table with its unserved exports.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "core/aerolib/aerolib.h"
#include "core/emulator_settings.h"
#include "core/libraries/network/http/http_internal.h"
#include "core/libraries/network/http/http_test_server.h"
#include "core/libraries/network/http2/http2.h"
#include "core/loader/symbols_resolver.h"
#include "support/logged_test.h"

namespace Libraries::Http2 {
namespace {

namespace HttpError = Http::HttpError;
using Server = ::Test::Http::Server;

// Counts the connections of all contexts together, under the library's own mutex. The tests take a
// count first and compare against it, so they hold the change a call makes and not an absolute
// number.
std::size_t Connections() {
    auto& state = Http::State();
    std::scoped_lock lock{state.mutex};
    return state.connections.size();
}

std::size_t Requests() {
    auto& state = Http::State();
    std::scoped_lock lock{state.mutex};
    return state.requests.size();
}

// Fixture of every test here: a live local server, one adapter context in `ctx`, and a teardown
// that ends whatever contexts a test left open, so a test that stops early at an ASSERT needs no
// clean-up of its own.
class Http2Adapter : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // Debug has to be let through because one test looks for a line logged at that level.
        Common::Log::UpdateLogLevels("*:Debug");
        // The setting lives in a process-wide singleton, so TearDown puts it back to false;
        // otherwise it would carry over into tests that run later in the same process.
        EmulatorSettingsImpl::GetInstance()->network.connected_to_network.value = true;
        server = std::make_unique<Server>(std::make_unique<httplib::Server>());
        // The body depends on a request header, which lets a test see from the length alone
        // whether the header arrived: "hello " is 6 bytes without X-Two, "hello yes" is 9 with it.
        server->http().Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("hello " + req.get_header_value("X-Two"), "text/plain");
        });
        ASSERT_TRUE(server->Start());
        // The port is read only once Start has succeeded, and the tests build their requests from
        // this string.
        url = "http://127.0.0.1:" + std::to_string(server->port()) + "/hello";
        ctx = sceHttp2Init(0, 0, 64 * 1024);
        ASSERT_GT(ctx, 0);
    }
    void TearDown() override {
        auto& state = Http::State();
        // The ids are copied under the lock and terminated after it is released: sceHttpTerm is
        // called without the mutex held, and the loop walks a copy instead of the shared
        // container.
        std::vector<std::int32_t> open;
        {
            std::scoped_lock lock{state.mutex};
            open.assign(state.contexts.begin(), state.contexts.end());
        }
        for (const std::int32_t id : open) {
            Http::sceHttpTerm(id);
        }
        // The server goes after the contexts, so no context still open can hold a connection to a
        // server that is already destroyed.
        server.reset();
        EmulatorSettingsImpl::GetInstance()->network.connected_to_network.value = false;
        LoggedTest::TearDown();
    }
    std::unique_ptr<Server> server;
    std::string url;
    std::int32_t ctx = 0;
};

TEST_F(Http2Adapter, RequestByUrlRoundTripWithItsHiddenConnection) {
    const std::int32_t tmpl = sceHttp2CreateTemplate(ctx, "Two/1.0", 2, 0);
    ASSERT_GT(tmpl, 0);
    // Taken after the template and before the request, so the one extra connection counted below
    // can come only from creating the request.
    const std::size_t connections = Connections();
    const std::int32_t req = sceHttp2CreateRequestWithURL(tmpl, "GET", url.c_str(), 0);
    ASSERT_GT(req, 0);
    // The adapter's caller never receives this id; the test asks the adapter's tracking for it,
    // and keeps it to check after the delete that the connection itself is gone.
    const std::int32_t conn = TrackedConnection(req);
    ASSERT_GT(conn, 0);
    EXPECT_EQ(Connections(), connections + 1);
    EXPECT_EQ(sceHttp2AddRequestHeader(req, "X-Two", "yes", 0), 0);
    EXPECT_EQ(sceHttp2SetRequestContentLength(req, 0), 0);
    ASSERT_EQ(sceHttp2SendRequest(req, nullptr, 0), 0);
    std::int32_t status = 0;
    ASSERT_EQ(sceHttp2GetStatusCode(req, &status), 0);
    EXPECT_EQ(status, 200);
    std::int32_t known = 0;
    std::uint64_t length = 0;
    ASSERT_EQ(sceHttp2GetResponseContentLength(req, &known, &length), 0);
    EXPECT_EQ(length, 9u);
    char* headers = nullptr;
    std::uint64_t headers_size = 0;
    ASSERT_EQ(sceHttp2GetAllResponseHeaders(req, &headers, &headers_size), 0);
    EXPECT_GT(headers_size, 0u);
    // Zero-filled because the read writes 9 bytes and no terminator is counted in them; the string
    // comparison below relies on the zero that follows.
    char body[32]{};
    EXPECT_EQ(sceHttp2ReadData(req, body, sizeof(body)), 9);
    EXPECT_STREQ(body, "hello yes");
    // The body was used up by the first read, so the next one reports its end as 0 and not as an
    // error.
    EXPECT_EQ(sceHttp2ReadData(req, body, sizeof(body)), 0);
    // The 11 are the Init in SetUp, the template, the request, the header, the content length, the
    // send, the status, the response length, the response headers and two reads. An adapter call
    // added above this line changes the number.
    EXPECT_EQ(LoggedCount("[Lib.Http2] <Error>"), 11u) << "one first line per call, no failure";

    EXPECT_EQ(sceHttp2DeleteRequest(req), 0);
    // -1 is the answer for a request with no tracked connection.
    EXPECT_EQ(TrackedConnection(req), -1);
    EXPECT_EQ(Connections(), connections);
    // The HTTP library no longer knows the id either, so the connection was deleted and not merely
    // dropped from the adapter's tracking.
    EXPECT_EQ(Http::sceHttpDeleteConnection(conn), HttpError::InvalidId);
    // A second delete fails in the HTTP library and deletes no connection.
    const std::int32_t other = Http::sceHttpCreateConnectionWithURL(tmpl, url.c_str(), true);
    ASSERT_GT(other, 0);
    EXPECT_EQ(sceHttp2DeleteRequest(req), HttpError::InvalidId);
    EXPECT_TRUE(LoggedContains("Failed to delete HTTP request, error = "));
    // The extra one is `other`, which the failed delete had to leave alone.
    EXPECT_EQ(Connections(), connections + 1);
    EXPECT_EQ(sceHttp2DeleteTemplate(tmpl), 0);
}

// Crosses the two libraries in both directions: an adapter template on an HTTP context, and an
// HTTP template on the adapter's context. Either must serve a request created and deleted by one
// library and sent and read by the other.
TEST_F(Http2Adapter, IdsAreTheHttpLibrarysOwn) {
    const std::int32_t own_ctx = Http::sceHttpInit(0, 0, 1024);
    ASSERT_GT(own_ctx, 0);
    const std::int32_t tmpl = sceHttp2CreateTemplate(own_ctx, "Two/1.0", 2, 0);
    const std::int32_t http_tmpl = Http::sceHttpCreateTemplate(ctx, "One/1.0", 2, 0);
    ASSERT_GT(tmpl, 0);
    ASSERT_GT(http_tmpl, 0);
    for (const std::int32_t t : {tmpl, http_tmpl}) {
        const std::int32_t req = sceHttp2CreateRequestWithURL(t, "GET", url.c_str(), 0);
        ASSERT_GT(req, 0);
        ASSERT_EQ(Http::sceHttpSendRequest(req, nullptr, 0), 0);
        char body[32]{};
        // No X-Two header is added here, so the body is just "hello " with its trailing space, 6
        // bytes.
        EXPECT_EQ(Http::sceHttpReadData(req, body, sizeof(body)), 6);
        EXPECT_EQ(sceHttp2DeleteRequest(req), 0);
    }
    // A request the HTTP library made directly: deleted, nothing tracked to drop.
    const std::int32_t conn = Http::sceHttpCreateConnectionWithURL(http_tmpl, url.c_str(), true);
    const std::int32_t req = Http::sceHttpCreateRequestWithURL2(conn, "GET", url.c_str(), 0);
    ASSERT_GT(req, 0);
    const std::size_t requests = Requests();
    EXPECT_EQ(sceHttp2DeleteRequest(req), 0);
    EXPECT_EQ(Requests(), requests - 1);
    EXPECT_TRUE(LoggedContains("<Debug>") &&
                LoggedContains("No connection tracked for request " + std::to_string(req)));
    EXPECT_EQ(Http::sceHttpDeleteConnection(conn), 0); // still there, the game's own
    EXPECT_EQ(sceHttp2Term(own_ctx), 0);
    EXPECT_TRUE(LoggedContains("(STUBBED) called ctx_id=" + std::to_string(own_ctx)));
    // The context has already ended, so both calls get an id that is gone, and the adapter must
    // give the same answer as the library beneath it.
    EXPECT_EQ(sceHttp2Term(own_ctx), Http::sceHttpTerm(own_ctx));
}

TEST_F(Http2Adapter, FailedCreationLeavesNothingBehind) {
    const std::int32_t tmpl = sceHttp2CreateTemplate(ctx, "Two/1.0", 2, 0);
    const std::size_t connections = Connections();
    const std::size_t tracked = TrackedRequests();
    // Fails at the first step, since no connection can be made from an unknown template; the log
    // line tells this failure from the later one, at the request.
    EXPECT_EQ(sceHttp2CreateRequestWithURL(tmpl + 1000, "GET", url.c_str(), 0),
              HttpError::InvalidId);
    EXPECT_TRUE(LoggedContains("Failed to create HTTP connection, error = "));
    // The connection is made, the request is not: the connection goes again.
    EXPECT_EQ(sceHttp2CreateRequestWithURL(tmpl, nullptr, url.c_str(), 0), HttpError::InvalidValue);
    EXPECT_TRUE(LoggedContains("Failed to create HTTP request, error = "));
    EXPECT_FALSE(LoggedContains("Failed to clean up"));
    // Both failures are measured against the counts taken at the start, so a connection or a
    // tracking entry left by either one shows here.
    EXPECT_EQ(Connections(), connections);
    EXPECT_EQ(TrackedRequests(), tracked);
}

TEST_F(Http2Adapter, FailuresPassThroughUnchanged) {
    const std::int32_t missing = 987654;
    struct Case {
        std::int32_t result;
        const char* line;
    };
    // A value no call here should produce, checked after the table to show that a failed status
    // query leaves its output alone.
    std::int32_t status = 5;
    char buffer[4];
    // The calls run while the array is being filled, in the order written, so every result and log
    // line exists before the loop checks them. The last text contains the value of `missing` and
    // must change with it.
    const Case cases[] = {
        {sceHttp2SendRequest(missing, nullptr, 0), "Failed to send HTTP request"},
        {sceHttp2ReadData(missing, buffer, sizeof(buffer)), "Failed to read HTTP data"},
        {sceHttp2GetStatusCode(missing, &status), "Failed to get HTTP status code"},
        {sceHttp2AbortRequest(missing), "Failed to get abort HTTP request"},
        {sceHttp2DeleteTemplate(missing), "Failed to delete HTTP template"},
        {sceHttp2AddRequestHeader(missing, "A", "b", 0), "Failed to add HTTP request header"},
        {sceHttp2SetRequestContentLength(missing, 1), "Failed to set HTTP request content length"},
        {sceHttp2CreateTemplate(missing, "x", 2, 0), "Failed to create HTTP template"},
        {sceHttp2Term(missing), "Failed to terminate HTTP context 987654"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, HttpError::InvalidId) << c.line;
        EXPECT_TRUE(LoggedContains(c.line)) << c.line;
    }
    EXPECT_EQ(status, 5);
    // With a bad id and a null output at once, the adapter must choose the same error as the
    // library, whichever that is.
    EXPECT_EQ(sceHttp2GetStatusCode(missing, nullptr),
              Http::sceHttpGetStatusCode(missing, nullptr));
    // The HTTP library's own init answers: a large pool is taken, since none is allocated.
    const std::int32_t large = sceHttp2Init(0, 0, 1ull << 40);
    EXPECT_GT(large, 0);
    EXPECT_EQ(sceHttp2Term(large), 0);
    EXPECT_EQ(sceHttp2Init(0, 0, 0), HttpError::KernelInvalidArgument);
    // The code is logged as a signed number: -0x7ffdffea is the 32-bit pattern 0x80020016.
    EXPECT_TRUE(LoggedContains("Failed to init HTTP context, error = -0x7ffdffea"));
}

// Entry i must name the export registered i-th, since the test pairs the two by index. The order
// ignores case: "SetConnectionWaitTimeOut" precedes "SetConnectTimeOut" because 'i' sorts before
// 't', though a plain byte comparison would put the capital 'T' first. A new export needs its
// place here and new counts below.
const char* const kExports[] = {
    "sceHttp2AbortRequest",
    "sceHttp2AddCookie",
    "sceHttp2AddRequestHeader",
    "sceHttp2AuthCacheFlush",
    "sceHttp2CookieExport",
    "sceHttp2CookieFlush",
    "sceHttp2CookieImport",
    "sceHttp2CreateCookieBox",
    "sceHttp2CreateRequestWithURL",
    "sceHttp2CreateTemplate",
    "sceHttp2DeleteCookieBox",
    "sceHttp2DeleteRequest",
    "sceHttp2DeleteTemplate",
    "sceHttp2GetAllResponseHeaders",
    "sceHttp2GetAuthEnabled",
    "sceHttp2GetAutoRedirect",
    "sceHttp2GetCookie",
    "sceHttp2GetCookieBox",
    "sceHttp2GetCookieStats",
    "sceHttp2GetMemoryPoolStats",
    "sceHttp2GetResponseContentLength",
    "sceHttp2GetStatusCode",
    "sceHttp2Init",
    "sceHttp2ReadData",
    "sceHttp2ReadDataAsync",
    "sceHttp2RedirectCacheFlush",
    "sceHttp2RemoveRequestHeader",
    "sceHttp2SendRequest",
    "sceHttp2SendRequestAsync",
    "sceHttp2SetAuthEnabled",
    "sceHttp2SetAuthInfoCallback",
    "sceHttp2SetAutoRedirect",
    "sceHttp2SetConnectionWaitTimeOut",
    "sceHttp2SetConnectTimeOut",
    "sceHttp2SetCookieBox",
    "sceHttp2SetCookieMaxNum",
    "sceHttp2SetCookieMaxNumPerDomain",
    "sceHttp2SetCookieMaxSize",
    "sceHttp2SetCookieRecvCallback",
    "sceHttp2SetCookieSendCallback",
    "sceHttp2SetInflateGZIPEnabled",
    "sceHttp2SetMinSslVersion",
    "sceHttp2SetPreSendCallback",
    "sceHttp2SetRecvTimeOut",
    "sceHttp2SetRedirectCallback",
    "sceHttp2SetRequestContentLength",
    "sceHttp2SetResolveRetry",
    "sceHttp2SetResolveTimeOut",
    "sceHttp2SetSendTimeOut",
    "sceHttp2SetSslCallback",
    "sceHttp2SetTimeOut",
    "sceHttp2SslDisableOption",
    "sceHttp2SslEnableOption",
    "sceHttp2Term",
    "sceHttp2WaitAsync",
};

TEST_F(Http2Adapter, FiftyFiveExportsInOrderTheUnservedTouchNothing) {
    Core::Loader::SymbolsResolver sym;
    RegisterLib(&sym);
    ASSERT_EQ(sym.Size(), 55u);
    ASSERT_EQ(std::size(kExports), 55u);
    // A set drops repeats, so 55 entries at the end mean that no two exports share a function.
    std::set<std::uint64_t> addresses;
    for (std::size_t i = 0; i < sym.Size(); ++i) {
        const auto& record = sym.At(i);
        EXPECT_EQ(record.nid, Core::AeroLib::NidFromName(kExports[i])) << kExports[i];
        EXPECT_EQ(record.library, "libSceHttp2");
        EXPECT_EQ(record.module, "libSceHttp2");
        EXPECT_EQ(record.library_version, 1);
        EXPECT_EQ(record.type, Core::Loader::SymbolType::Function);
        addresses.insert(record.virtual_address);
        if (i > 0) {
            std::string a = kExports[i - 1], b = kExports[i];
            std::transform(a.begin(), a.end(), a.begin(), ::tolower);
            std::transform(b.begin(), b.end(), b.begin(), ::tolower);
            // Strictly less, so a name listed twice fails as well as one out of place.
            EXPECT_LT(a, b);
        }
    }
    EXPECT_EQ(addresses.size(), 55u);
    EXPECT_EQ(sym.FindSymbol("mmyOCxQMVYQ", "libSceHttp2", "libSceHttp2")->virtual_address,
              reinterpret_cast<std::uint64_t>(&sceHttp2CreateRequestWithURL));
    // Getters, callbacks and the asynchronous calls: 0, outputs as they were, nothing called.
    using Wide = std::int32_t (*)(std::int32_t, void*, void*, void*);
    std::uint8_t out[64];
    // A known pattern in every byte, so a write of any other value into the buffer is seen.
    std::memset(out, 0x3C, sizeof(out));
    // Static because the lambda must capture nothing to convert to a plain function pointer, yet
    // still has to reach the counter.
    static int called = 0;
    void (*callback)() = [] { ++called; };
    const auto tracked = TrackedRequests();
    for (const char* nid : {"od5QCZhZSfw", "m-OL13q8AI8", "eij7UzkUqK8", "otUQuZa-mv0",
                            "UL4Fviw+IAM", "A+NVAFu4eCg", "bGN-6zbo7ms", "MOp-AUhdfi8"}) {
        const auto* record = sym.FindSymbol(nid, "libSceHttp2", "libSceHttp2");
        ASSERT_NE(record, nullptr);
        // Each export is called through one four-argument signature, with the buffer second and
        // fourth and the callback third, so a write through either pointer or a call of the
        // callback would show in the checks below.
        EXPECT_EQ(reinterpret_cast<Wide>(record->virtual_address)(
                      ctx, out, reinterpret_cast<void*>(callback), out),
                  0)
            << nid;
    }
    EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](auto b) { return b == 0x3C; }));
    EXPECT_EQ(called, 0);
    EXPECT_EQ(TrackedRequests(), tracked);
    // One line for each of the eight calls. The check runs before TearDown, and nothing earlier in
    // the test may log this text.
    EXPECT_EQ(LoggedCount("(STUBBED) called"), 8u);
}

} // namespace
} // namespace Libraries::Http2
