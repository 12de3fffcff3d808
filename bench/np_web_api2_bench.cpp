// Web API 2 requests from guest code against the same HTTP 2 library calls made from host code,
// in the same run: 200 round trips (create, send, status, read a 64 KiB body in 16 KiB pieces,
// delete) at the loopback web-API test server, with the bearer token of a user signed in at
// the vosNet test server. Guest loops run on a guest thread; both sides report the process's
// CPU time per iteration (cpu_us) beside the wall time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "common/elf_info.h"
#include "core/emulator_settings.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/libs.h"
#include "core/libraries/network/http2/http2.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/linker.h"
#include "core/user_settings.h"
#include "guest_module.h"
#include "np_bench_user.h"
#include "on_guest_thread.h"
#include "process_cost.h"
#include "vosnet_server/server.h"
#include "vosnet_server/webapi_server.h"

namespace {

using Libraries::Np::NpHandler;

// World starts the two loopback servers, points the settings at them, signs the user in and has
// the guest module create the HTTP and user contexts. Both benchmarks share that World: the guest
// side works through user_ctx, the host side builds its own template on http_ctx. Each side checks
// the bytes it received against the expected total, so a short body is reported as an error, not
// as a fast run.
constexpr std::int32_t BenchUser = 1000;
constexpr int RoundTrips = 200;
constexpr std::size_t BodySize = 64 * 1024;
constexpr std::size_t Piece = 16 * 1024;
constexpr const char* Path = "/v1/bench/body";

// TheWorld never deletes its instance, so both servers stay up until the process ends.
struct World {
    VosNetTest::TestServer vosnet;
    VosNetTest::WebApiServer webapi{VosNetTest::WebApiServer::Scheme::Http};
    std::int32_t module = -1;
    std::int32_t http_ctx = 0;
    std::int32_t user_ctx = 0;

    World() {
        Common::ElfInfo::Instance().initialized = true;
        VosNetTest::Account account;
        account.npid = "alice";
        account.password = "pw";
        account.account_id = 1;
        vosnet.AddAccount(account);
        VosNetTest::WebApiReply reply;
        reply.body.assign(BodySize, 'w');
        webapi.Script("GET", Path, reply);
        // Both servers start before the settings are filled in, because those take the port and
        // base URL from them.
        if (!vosnet.Start() || !webapi.Start()) {
            std::abort();
        }
        auto settings = std::make_shared<EmulatorSettingsImpl>();
        settings->network.vos_net_enabled.value = true;
        settings->network.connected_to_network.value = true;
        settings->network.enable_upnp.value = false;
        settings->network.vosnet_server.value = "127.0.0.1:" + std::to_string(vosnet.Port());
        settings->network.vosnet_webapi_server.value = webapi.BaseUrl();
        // The finished settings must be installed before SignInUser, which needs the server
        // address. The user installed next has the same name and password as the account added
        // above.
        EmulatorSettingsImpl::SetInstance(settings);
        Bench::InstallNpUser(BenchUser, "alice", "pw");
        Core::Linker& linker = Core::Linker::Instance();
        Libraries::InitHLELibs(&linker.GetHLESymbols());
        module = Bench::LoadGuestModule(BENCH_GUEST_NP_WEB_API2_CALLS);
        if (!NpHandler::Instance().SignInUser(BenchUser)) {
            std::abort();
        }
        const std::string token = NpHandler::Instance().GetBearerToken(BenchUser);
        // The token exists only after sign-in, so the check is set here. It is captured by value
        // because the callback outlives this constructor.
        webapi.SetTokenCheck([token](const std::string& seen) { return seen == token; });
        http_ctx = Guest<int()>("bench_http_init")();
        // The user context is built on http_ctx, so the order of these two calls matters. Both ids
        // must be positive.
        user_ctx = Guest<int(int, int)>("bench_user_context")(http_ctx, BenchUser);
        if (http_ctx <= 0 || user_ctx <= 0) {
            std::abort();
        }
    }
    template <typename Fn>
    Fn* Guest(const char* name) const {
        return reinterpret_cast<Fn*>(Core::Linker::Instance().DlSym(module, name));
    }
};

World& TheWorld() {
    static World* const world = new World();
    return *world;
}

void BM_WebApi2RequestsFromGuest(benchmark::State& state) {
    World& world = TheWorld();
    const auto round_trips = world.Guest<long(int, const char*, int)>("bench_round_trips");
    bool failed = false;
    auto body = [&] {
        const Bench::ProcessCost cost{state};
        for (auto _ : state) {
            // The guest returns the bytes read over all trips: 200 * 65,536 = 13,107,200. A single
            // missing byte marks the run as failed.
            failed |= round_trips(world.user_ctx, Path, RoundTrips) !=
                      static_cast<long>(RoundTrips * BodySize);
        }
    };
    if (!Bench::OnGuestThread(body) || failed) {
        state.SkipWithError("a round trip failed");
    }
}
BENCHMARK(BM_WebApi2RequestsFromGuest)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same requests, headers and reads made straight at the HTTP 2 library.
void BM_Http2RequestsFromHost(benchmark::State& state) {
    using namespace Libraries::Http2;
    World& world = TheWorld();
    const std::string url = world.webapi.BaseUrl() + Path;
    const std::string bearer = "Bearer " + NpHandler::Instance().GetBearerToken(BenchUser);
    // Template and bearer string are made once, outside the timed loop. A template id of zero or
    // less seeds failed, which is reported at the end.
    const std::int32_t tmpl = sceHttp2CreateTemplate(world.http_ctx, "NpWebApi2/bench", 3, 0);
    static char buffer[Piece];
    bool failed = tmpl <= 0;
    {
        const Bench::ProcessCost cost{state};
        for (auto _ : state) {
            std::size_t total = 0;
            for (int i = 0; i < RoundTrips; ++i) {
                const std::int32_t req = sceHttp2CreateRequestWithURL(tmpl, "GET", url.c_str(), 0);
                sceHttp2AddRequestHeader(req, "Content-Type", "", 0);
                sceHttp2AddRequestHeader(req, "Authorization", bearer.c_str(), 0);
                char* headers = nullptr;
                std::uint64_t headers_size = 0;
                std::int32_t status = 0;
                // The calls run in this order and stop at the first failure. The header block is
                // fetched for its cost alone; nothing here reads it.
                failed |= sceHttp2SendRequest(req, nullptr, 0) != 0 ||
                          sceHttp2GetAllResponseHeaders(req, &headers, &headers_size) != 0 ||
                          sceHttp2GetStatusCode(req, &status) != 0 || status != 200;
                // A full body takes at least four reads of 16 KiB, then one returning 0 to end the
                // loop. A negative result ends it too, and the shortfall in total then shows the
                // error.
                for (;;) {
                    const std::int32_t got = sceHttp2ReadData(req, buffer, sizeof(buffer));
                    if (got <= 0) {
                        break;
                    }
                    total += static_cast<std::size_t>(got);
                }
                // Runs after a failed send as well, so each trip gives up its request before the
                // next creates one.
                sceHttp2DeleteRequest(req);
            }
            failed |= total != RoundTrips * BodySize;
        }
    }
    // Deleted after the block above has closed, so cost has already ended and doesn't include it.
    sceHttp2DeleteTemplate(tmpl);
    if (failed) {
        state.SkipWithError("a round trip failed");
    }
}
// Wall time is the measure because a round trip is partly spent waiting for the server's reply,
// which this thread's CPU time would leave out.
BENCHMARK(BM_Http2RequestsFromHost)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
