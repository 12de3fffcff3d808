// The HTTP/2 adapter against the HTTP library's own exports doing the same work: 1,000 requests
// (a connection and a request by URL, sent, a 1 KiB body read, both deleted) to a loopback
// server, each side in the same run.
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "core/emulator_settings.h"
#include "core/libraries/network/http/http.h"
#include "core/libraries/network/http2/http2.h"

namespace {

// Both benchmarks share one in-process server, started on first use on its own thread, and hand
// its URL to the library under test. Each pass creates, sends, reads and deletes its requests one
// after another, with ReadBody doing the reading for both through a function pointer. The HTTP/2
// side makes a request straight from its template, while the other side needs a connection first.
// Library setup and teardown stay outside the timed loops.
constexpr int Requests = 1000;
constexpr std::size_t BodySize = 1024;

struct LoopbackServer {
    LoopbackServer() : body(BodySize, 'b') {
        server.Get("/body", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/octet-stream");
        });
        // The system picks a free port, and binding before the thread starts means the port is
        // known when the URL is built.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        // Waits for the accept loop, so starting the server is not part of the first timed
        // request.
        while (!server.is_running()) {
            std::this_thread::yield();
        }
        url = "http://127.0.0.1:" + std::to_string(port) + "/body";
    }
    ~LoopbackServer() {
        // stop() makes listen_after_bind() return. Without that the join would wait forever, and
        // destroying an unjoined std::thread terminates the process.
        server.stop();
        thread.join();
    }
    std::string body;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::string url;
};

LoopbackServer& Server() {
    static LoopbackServer server;
    return server;
}

// Reads until zero (the end) or a negative result (an error). Reads of 1000, 24 and 0 total 1024
// and pass; an error after 1000 leaves the total short. Each read overwrites the buffer's start,
// so sizes are checked, not contents.
bool ReadBody(std::int32_t req, std::string& buffer,
              std::int32_t (*read)(std::int32_t, void*, std::uint64_t)) {
    std::size_t total = 0;
    for (std::int32_t n; (n = read(req, buffer.data(), buffer.size())) > 0;) {
        total += static_cast<std::size_t>(n);
    }
    return total == BodySize;
}

void BM_Http2Requests(benchmark::State& state) {
    EmulatorSettingsImpl::GetInstance()->network.connected_to_network.value = true;
    const std::string& url = Server().url;
    using namespace Libraries::Http2;
    const std::int32_t ctx = sceHttp2Init(0, 0, 1);
    const std::int32_t tmpl = sceHttp2CreateTemplate(ctx, "bench", 2, 0);
    std::string buffer(BodySize, '\0');
    for (auto _ : state) {
        for (int i = 0; i < Requests; ++i) {
            const std::int32_t req = sceHttp2CreateRequestWithURL(tmpl, "GET", url.c_str(), 0);
            sceHttp2SendRequest(req, nullptr, 0);
            if (!ReadBody(req, buffer, sceHttp2ReadData)) {
                // SkipWithError does not leave the loop, so the request is still deleted below.
                state.SkipWithError("short body");
            }
            sceHttp2DeleteRequest(req);
        }
    }
    sceHttp2Term(ctx);
}
// With 1,000 requests a pass, the milliseconds shown for a pass read as microseconds for a
// request.
BENCHMARK(BM_Http2Requests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_HttpRequests(benchmark::State& state) {
    EmulatorSettingsImpl::GetInstance()->network.connected_to_network.value = true;
    const std::string& url = Server().url;
    using namespace Libraries::Http;
    const std::int32_t ctx = sceHttpInit(0, 0, 1);
    const std::int32_t tmpl = sceHttpCreateTemplate(ctx, "bench", 2, 0);
    std::string buffer(BodySize, '\0');
    for (auto _ : state) {
        for (int i = 0; i < Requests; ++i) {
            const std::int32_t conn = sceHttpCreateConnectionWithURL(tmpl, url.c_str(), true);
            const std::int32_t req = sceHttpCreateRequestWithURL2(conn, "GET", url.c_str(), 0);
            sceHttpSendRequest(req, nullptr, 0);
            if (!ReadBody(req, buffer, sceHttpReadData)) {
                state.SkipWithError("short body");
            }
            // The request goes before the connection it was made on.
            sceHttpDeleteRequest(req);
            sceHttpDeleteConnection(conn);
        }
    }
    sceHttpTerm(ctx);
}
BENCHMARK(BM_HttpRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
