// A game request from guest code through the online layer's HTTP library (create, send, read
// 4 KiB, delete) against one cpp-httplib GET of the same path and bytes, both at the loopback
// community server of the tests on a new connection each time. The server runs in this process,
// so the process's CPU time per iteration (cpu_us) holds both ends on either side.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "common/elf_info.h"
#include "core/emulator_settings.h"
#include "core/libraries/libs.h"
#include "core/libraries/qln_online/community_server.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/libraries/qln_online/qln_player.h"
#include "core/linker.h"
#include "core/user_settings.h"
#include "guest_module.h"
#include "process_cost.h"

namespace {

constexpr std::size_t BodyBytes = 4096;

struct World {
    World() {
        community.Script("/api/board",
                         {200, std::string(BodyBytes, 'q'), "application/octet-stream", {}, {}});
        if (!community.Start()) {
            std::abort();
        }
        port = community.Port();
        Common::ElfInfo& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.game_serial = "CUSA00001";
        QlnTest::InstallOnlineOn();
        QlnTest::InstallPlayer(1000, "Bench");
        Libraries::QlnOnline::SetServerConfigForTest({"127.0.0.1", port});
        Core::Linker& linker = Core::Linker::Instance();
        Libraries::InitHLELibs(&linker.GetHLESymbols());
        module = Bench::LoadGuestModule(BENCH_GUEST_QLN_HTTP_CALLS);
        get = reinterpret_cast<long (*)(const char*)>(linker.DlSym(module, "qln_http_get"));
        if (get == nullptr) {
            std::fprintf(stderr, "qln_http_get is missing\n");
            std::abort();
        }
    }
    QlnTest::CommunityServer community;
    int port = 0;
    std::int32_t module = -1;
    long (*get)(const char*) = nullptr;
};

World& TheWorld() {
    static World world;
    return world;
}

void BM_GameRequestFromGuestCode(benchmark::State& state) {
    World& world = TheWorld();
    Bench::ProcessCost cost{state};
    for (auto _ : state) {
        if (world.get("https://community.example/api/board") !=
            static_cast<long>(BodyBytes)) {
            state.SkipWithError("short answer");
            break;
        }
    }
}
BENCHMARK(BM_GameRequestFromGuestCode)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_HttplibGet(benchmark::State& state) {
    World& world = TheWorld();
    Bench::ProcessCost cost{state};
    for (auto _ : state) {
        httplib::Client client{"127.0.0.1", world.port};
        client.set_keep_alive(false);
        const auto result = client.Get("/api/board");
        if (!result || result->body.size() != BodyBytes) {
            state.SkipWithError("short answer");
            break;
        }
    }
}
BENCHMARK(BM_HttplibGet)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
