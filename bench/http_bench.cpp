// The HTTP library against cpp-httplib's client alone: 200 GETs of a 64 KiB body, each on a new
// connection to a loopback server; and the gzip body inflater against one zlib inflate of the
// same 16 MiB.
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <zlib.h>

#include "core/emulator_settings.h"
#include "core/libraries/network/http/http_internal.h"

namespace {

using namespace Libraries::Http;

// Five benchmarks run 200 requests a pass through different depths of the stack: the library's
// full calls, cpp-httplib's client alone, the library with the connected setting off,
// RunRealHttpRequest called directly, and that same call on a new thread each time. Setting their
// times side by side shows what each layer adds. All but the offline one talk to a shared loopback
// server started on first use. Two more inflate the same gzip data, which Compressed builds once,
// through InflateGzip and through plain zlib.
constexpr int Gets = 200;

// The handler captures this, so the object has to stay where it was built, which the static in
// Server() ensures. The body is declared before the server and so outlives it.
struct LoopbackServer {
    LoopbackServer() : body(64 * 1024, 'b') {
        server.Get("/body", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/octet-stream");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        // Returns once the server is accepting, so callers can connect as soon as they have the
        // object.
        while (!server.is_running()) {
            std::this_thread::yield();
        }
    }
    ~LoopbackServer() {
        // The order matters: the thread sits in listen_after_bind() until stop() ends it, and just
        // then can the join finish.
        server.stop();
        thread.join();
    }
    std::string body;
    httplib::Server server;
    std::thread thread;
    int port = 0;
};

LoopbackServer& Server() {
    static LoopbackServer server;
    return server;
}

void BM_LibraryGets(benchmark::State& state) {
    EmulatorSettingsImpl::GetInstance()->network.connected_to_network.value = true;
    const int port = Server().port;
    const std::int32_t ctx = sceHttpInit(0, 0, 1);
    const std::int32_t tmpl = sceHttpCreateTemplate(ctx, "bench", 2, 0);
    const std::int32_t conn =
        sceHttpCreateConnection(tmpl, "127.0.0.1", "http", static_cast<std::uint16_t>(port), 0);
    // As large as the served body, so its size doubles as the expected total below.
    std::string buffer(64 * 1024, '\0');
    for (auto _ : state) {
        for (int i = 0; i < Gets; ++i) {
            const std::int32_t req = sceHttpCreateRequest(conn, 0, "/body", 0);
            sceHttpSendRequest(req, nullptr, 0);
            std::size_t total = 0;
            // One read may give less than the buffer holds, so the counts are summed until zero or
            // a negative result.
            for (std::int32_t n; (n = sceHttpReadData(req, buffer.data(), buffer.size())) > 0;) {
                total += static_cast<std::size_t>(n);
            }
            if (total != buffer.size()) {
                state.SkipWithError("short body");
            }
            sceHttpDeleteRequest(req);
        }
    }
    sceHttpTerm(ctx);
}
BENCHMARK(BM_LibraryGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_DirectGets(benchmark::State& state) {
    const int port = Server().port;
    for (auto _ : state) {
        for (int i = 0; i < Gets; ++i) {
            // A new client for each GET, so no connection is carried from one to the next.
            httplib::Client client("http://127.0.0.1:" + std::to_string(port));
            client.set_decompress(false);
            const auto res = client.Get("/body");
            if (!res || res->body.size() != 64 * 1024) {
                state.SkipWithError("short body");
            }
        }
    }
}
BENCHMARK(BM_DirectGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Times the request calls with the connected setting off. It starts no server and does not check
// what send and read return, as there is no body to count.
void BM_OfflineRequests(benchmark::State& state) {
    EmulatorSettingsImpl::GetInstance()->network.connected_to_network.value = false;
    const std::int32_t ctx = sceHttpInit(0, 0, 1);
    const std::int32_t tmpl = sceHttpCreateTemplate(ctx, "bench", 2, 0);
    const std::int32_t conn = sceHttpCreateConnection(tmpl, "127.0.0.1", "http", 1, 0);
    char byte;
    for (auto _ : state) {
        for (int i = 0; i < Gets; ++i) {
            const std::int32_t req = sceHttpCreateRequest(conn, 0, "/body", 0);
            sceHttpSendRequest(req, nullptr, 0);
            sceHttpReadData(req, &byte, 1);
            sceHttpDeleteRequest(req);
        }
    }
    sceHttpTerm(ctx);
}
BENCHMARK(BM_OfflineRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ExchangeOnly(benchmark::State& state) {
    RequestSnapshot snapshot;
    snapshot.scheme = "http";
    snapshot.host = "127.0.0.1";
    snapshot.port = static_cast<std::uint16_t>(Server().port);
    snapshot.path = "/body";
    for (auto _ : state) {
        for (int i = 0; i < Gets; ++i) {
            // Result and event bits start fresh for each call, so nothing builds up over the 200.
            ExchangeResult result;
            std::uint32_t events = 0;
            RunRealHttpRequest(snapshot, result, events);
        }
    }
}
BENCHMARK(BM_ExchangeOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ExchangeThreads(benchmark::State& state) {
    RequestSnapshot snapshot;
    snapshot.scheme = "http";
    snapshot.host = "127.0.0.1";
    snapshot.port = static_cast<std::uint16_t>(Server().port);
    snapshot.path = "/body";
    for (auto _ : state) {
        for (int i = 0; i < Gets; ++i) {
            // Captures by reference are sound because the join comes before the snapshot can go
            // away. One worker runs at a time, so the difference from BM_ExchangeOnly is the cost
            // of starting and joining a thread.
            std::thread worker([&] {
                ExchangeResult result;
                std::uint32_t events = 0;
                RunRealHttpRequest(snapshot, result, events);
            });
            worker.join();
        }
    }
}
BENCHMARK(BM_ExchangeThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

const std::string& Compressed() {
    // Built on the first call, which both users make before their timed loops, so packing is not
    // measured.
    static const std::string packed = [] {
        std::string data(16 * 1024 * 1024, '\0');
        std::uint32_t x = 1;
        for (std::size_t i = 0; i < data.size(); ++i) {
            // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same in every run.
            x = x * 1103515245u + 12345u;
            // Uses the top byte, as the low bits of such a generator repeat quickly. The first x
            // is 1103527590, whose top byte is 65; 65 % 4 is 1, giving 'b'. The last term shifts
            // the letters every 4096 bytes, so the data stays within 'a' to 'f'.
            data[i] = static_cast<char>('a' + (x >> 24) % 4 + (i / 4096) % 3);
        }
        z_stream s{};
        // 31 is 15 + 16: a 32 KiB window with a gzip header and trailer. BM_InflateZlib has to
        // pass the same 31 to read it.
        deflateInit2(&s, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        // Asked after deflateInit2, as the bound depends on the stream's settings. With this much
        // room a single Z_FINISH call can complete the stream.
        std::string out(deflateBound(&s, data.size()), '\0');
        s.next_in = reinterpret_cast<Bytef*>(data.data());
        s.avail_in = static_cast<uInt>(data.size());
        s.next_out = reinterpret_cast<Bytef*>(out.data());
        s.avail_out = static_cast<uInt>(out.size());
        deflate(&s, Z_FINISH);
        out.resize(s.total_out);
        deflateEnd(&s);
        return out;
    }();
    return packed;
}

void BM_InflateBody(benchmark::State& state) {
    const std::string& packed = Compressed();
    std::string out;
    for (auto _ : state) {
        // The second argument is 32 MiB, twice the inflated size.
        if (!InflateGzip(packed, 32ull << 20, out) || out.size() != 16 * 1024 * 1024) {
            state.SkipWithError("inflate failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_InflateBody)->Unit(benchmark::kMillisecond);

void BM_InflateZlib(benchmark::State& state) {
    const std::string& packed = Compressed();
    for (auto _ : state) {
        // Allocated and zero-filled inside the timed loop, so that cost counts towards this side.
        std::string out(16 * 1024 * 1024, '\0');
        z_stream s{};
        inflateInit2(&s, 31);
        // The cast is there for zlib's non-const input pointer; inflate does not write to its
        // input.
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
        s.avail_in = static_cast<uInt>(packed.size());
        s.next_out = reinterpret_cast<Bytef*>(out.data());
        s.avail_out = static_cast<uInt>(out.size());
        // Z_STREAM_END means the whole stream was inflated and its gzip trailer matched. Anything
        // else is a failure here, since the output is exactly 16 MiB.
        if (inflate(&s, Z_FINISH) != Z_STREAM_END) {
            state.SkipWithError("inflate failed");
        }
        inflateEnd(&s);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond);

} // namespace
