// The web API library's push event drain delivering 10,000 queued events to one extended guest
// callback, against calling that callback straight 10,000 times with the arguments the drain
// prepares. The queue holds at most 1,024 events, so both sides go in ten batches of 1,000; the
// filling of the queue is not timed. Both run on a guest thread.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <benchmark/benchmark.h>

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "core/libraries/libs.h"
#include "core/libraries/np/np_web_api/np_web_api.h"
#include "core/libraries/np/np_web_api/np_web_api_push_queue.h"
#include "core/linker.h"
#include "guest_module.h"
#include "on_guest_thread.h"

namespace {

using namespace Libraries::Np::NpWebApi;

constexpr std::int32_t BenchUser = 1000;
constexpr int Batches = 10;
constexpr int PerBatch = 1000;

struct World {
    std::int32_t module = -1;
    std::int32_t user_ctx = 0;

    World() {
        Common::ElfInfo::Instance().initialized = true;
        // The log as a game runs with it: lines below its level cost one check.
        Common::Log::Initialize("bench_np_web_api_push.txt");
        Common::Log::Configure("bench_np_web_api_push.txt", false);
        Core::Linker& linker = Core::Linker::Instance();
        Libraries::InitHLELibs(&linker.GetHLESymbols());
        module = Bench::LoadGuestModule(BENCH_GUEST_NP_WEB_API_PUSH);
        user_ctx = Guest<int(int)>("bench_setup")(BenchUser);
        if (user_ctx <= 0) {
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

PushEvent BenchEvent() {
    PushEvent event;
    event.userId = BenchUser;
    event.dataType = "np:bench";
    event.data = "payload of a push event";
    std::strncpy(event.fromOnlineId.data, "sender", sizeof(event.fromOnlineId.data));
    event.hasFromOnlineId = true;
    event.fromAccountId = 0xB0B;
    event.extdData = {{"k", "value"}, {"other", "skipped"}};
    return event;
}

void BM_DrainPushEvents(benchmark::State& state) {
    World& world = TheWorld();
    const auto delivered = world.Guest<unsigned long()>("bench_delivered");
    const PushEvent event = BenchEvent();
    bool failed = false;
    auto body = [&] {
        for (auto _ : state) {
            const unsigned long before = delivered();
            for (int batch = 0; batch < Batches; ++batch) {
                state.PauseTiming();
                for (int i = 0; i < PerBatch; ++i) {
                    enqueuePushEvent(event);
                }
                state.ResumeTiming();
                DrainPushEvents();
            }
            failed |= delivered() - before != Batches * PerBatch;
        }
    };
    if (!Bench::OnGuestThread(body) || failed) {
        state.SkipWithError("events went missing");
    }
}
BENCHMARK(BM_DrainPushEvents)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same callback with the same arguments, prepared once.
void BM_ExtdCallbackDirect(benchmark::State& state) {
    World& world = TheWorld();
    const auto direct =
        world.Guest<void(int, unsigned long, const OrbisNpWebApiPushEventDataType*, const char*,
                         unsigned long, const OrbisNpWebApiExtdPushEventExtdData*, const void*,
                         const void*, const void*)>("bench_direct");
    const auto delivered = world.Guest<unsigned long()>("bench_delivered");
    const PushEvent event = BenchEvent();
    OrbisNpWebApiPushEventDataType type{};
    std::memcpy(type.val, event.dataType.data(), event.dataType.size());
    OrbisNpWebApiExtdPushEventExtdData extd{};
    std::memcpy(extd.key, "k", 1);
    extd.data = event.extdData[0].second.data();
    extd.dataLength = event.extdData[0].second.size();
    const OrbisNpWebApiPushEventAccountAddress from{event.fromAccountId, 3, 0};
    bool failed = false;
    auto body = [&] {
        for (auto _ : state) {
            const unsigned long before = delivered();
            for (int batch = 0; batch < Batches; ++batch) {
                direct(world.user_ctx, PerBatch, &type, event.data.data(), event.data.size(), &extd,
                       &from, &event.fromOnlineId, nullptr);
            }
            failed |= delivered() - before != Batches * PerBatch;
        }
    };
    if (!Bench::OnGuestThread(body) || failed) {
        state.SkipWithError("calls went missing");
    }
}
BENCHMARK(BM_ExtdCallbackDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
