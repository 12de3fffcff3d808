// The web API library's push event drain delivering 10,000 queued events to one extended guest
// callback, against calling that callback straight from host code for 10,000 events whose
// arguments are ready, one set for each event, as the drain calls it. The queue holds at most
// 1,024 events, so both sides go in ten batches of 1,000, each batch timed alone (so the filling
// of the queue, the making of the argument sets and the benchmark's own pausing are not). Both
// run on a guest thread. The events' callbacks are found as they are queued, which in the
// program happens on the online client's thread, not the game's: the drain alone is the game's
// cost, and a further figure times the queueing and the drain together. A last figure keeps the
// guest's own loop calling the callback with one argument set, for comparison with earlier runs:
// it reads no event's arguments, so it is not the baseline.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

using Clock = std::chrono::steady_clock;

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

// Ten batches an iteration on a guest thread, each `batch` call timed alone after an untimed
// `prepare`; every batch must reach the callback once for each of its events.
template <typename Prepare, typename Batch>
void TimeBatches(benchmark::State& state, Prepare prepare, Batch batch) {
    const auto delivered = TheWorld().Guest<unsigned long()>("bench_delivered");
    bool failed = false;
    auto body = [&] {
        for (auto _ : state) {
            const unsigned long before = delivered();
            Clock::duration spent{};
            for (int i = 0; i < Batches; ++i) {
                prepare();
                const auto start = Clock::now();
                batch();
                spent += Clock::now() - start;
            }
            state.SetIterationTime(std::chrono::duration<double>(spent).count());
            failed |= delivered() - before != Batches * PerBatch;
        }
    };
    if (!Bench::OnGuestThread(body) || failed) {
        state.SkipWithError("calls went missing");
    }
}

void BM_DrainPushEvents(benchmark::State& state) {
    const PushEvent event = BenchEvent();
    TimeBatches(
        state,
        [&] {
            for (int i = 0; i < PerBatch; ++i) {
                enqueuePushEvent(event);
            }
        },
        [] { DrainPushEvents(); });
}
BENCHMARK(BM_DrainPushEvents)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same, with the queueing timed as well.
void BM_QueueAndDrainPushEvents(benchmark::State& state) {
    const PushEvent event = BenchEvent();
    TimeBatches(
        state, [] {},
        [&] {
            for (int i = 0; i < PerBatch; ++i) {
                enqueuePushEvent(event);
            }
            DrainPushEvents();
        });
}
BENCHMARK(BM_QueueAndDrainPushEvents)->Unit(benchmark::kMillisecond)->UseManualTime();

// What the drain hands the callback for one event, made beforehand.
struct DirectArguments {
    OrbisNpWebApiPushEventDataType type{};
    OrbisNpWebApiExtdPushEventExtdData extd{};
    OrbisNpWebApiPushEventAccountAddress from{};
    Libraries::Np::OrbisNpOnlineId fromId{};
    char data[32]{};
    std::uint64_t length = 0;
    char value[16]{};
};

// The sets point into themselves: the vector is not to grow.
std::vector<DirectArguments> ArgumentsOf(const PushEvent& event, std::size_t count) {
    std::vector<DirectArguments> all(count);
    for (DirectArguments& arguments : all) {
        std::memcpy(arguments.type.val, event.dataType.data(), event.dataType.size());
        std::memcpy(arguments.data, event.data.data(), event.data.size() + 1);
        arguments.length = event.data.size();
        const auto& [key, value] = event.extdData[0];
        std::memcpy(arguments.extd.key, key.data(), key.size());
        // Each set's own copy, as each of the drain's events has its own.
        std::memcpy(arguments.value, value.data(), value.size() + 1);
        arguments.extd.data = arguments.value;
        arguments.extd.dataLength = value.size();
        arguments.from = {event.fromAccountId, 3, 0};
        arguments.fromId = event.fromOnlineId;
    }
    return all;
}

// The registered callback called from host code, one argument set for each event.
void BM_ExtdCallbackDirect(benchmark::State& state) {
    World& world = TheWorld();
    const auto callback =
        reinterpret_cast<ExtdPushEventCallbackFunc>(world.Guest<void*()>("bench_callback")());
    const int callbackId = world.Guest<int()>("bench_callback_id")();
    const std::vector<DirectArguments> arguments = ArgumentsOf(BenchEvent(), PerBatch);
    TimeBatches(
        state, [] {},
        [&] {
            for (const DirectArguments& a : arguments) {
                callback(world.user_ctx, callbackId, nullptr, 0xFFFFFFFFu, nullptr, nullptr,
                         &a.from, &a.fromId, &a.type, a.data, a.length, &a.extd, 1, nullptr);
            }
        });
}
BENCHMARK(BM_ExtdCallbackDirect)->Unit(benchmark::kMillisecond)->UseManualTime();

// The guest's loop calling the callback with one argument set, prepared once.
void BM_ExtdCallbackFromGuestLoop(benchmark::State& state) {
    World& world = TheWorld();
    const auto direct =
        world.Guest<void(int, unsigned long, const OrbisNpWebApiPushEventDataType*, const char*,
                         unsigned long, const OrbisNpWebApiExtdPushEventExtdData*, const void*,
                         const void*, const void*)>("bench_direct");
    const PushEvent event = BenchEvent();
    const std::vector<DirectArguments> one = ArgumentsOf(event, 1);
    const DirectArguments& a = one[0];
    TimeBatches(
        state, [] {},
        [&] {
            direct(world.user_ctx, PerBatch, &a.type, a.data, a.length, &a.extd, &a.from,
                   &a.fromId, nullptr);
        });
}
BENCHMARK(BM_ExtdCallbackFromGuestLoop)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
