// A word-filter request's whole life from guest code (an asynchronous request created, a
// 1,024-byte comment of the game's memory censored, the request polled and deleted), against a
// host loop doing the
// same work: a shared record inserted into an ordered map, the comment measured within its
// bound and copied, the record erased, all under one mutex.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "common/logging/log_setup.h"
#include "core/libraries/libs.h"
#include "core/libraries/np/np_request.h"
#include "core/linker.h"
#include "guest_module.h"
#include "on_guest_thread.h"
#include "process_cost.h"

namespace {

const std::string& Comment() {
    static const std::string comment(1024, 'c');
    return comment;
}

struct World {
    std::int32_t module = -1;
    std::int32_t title = 0;

    World() {
        // The request's Info lines would be the guest side's only extra work.
        Common::Log::UpdateLogLevels("Lib.NpUtility:Warning");
        Core::Linker& linker = Core::Linker::Instance();
        Libraries::InitHLELibs(&linker.GetHLESymbols());
        module = Bench::LoadGuestModule(BENCH_GUEST_NP_UTILITY_CALLS);
        auto make = [&] { title = Guest<int(int)>("bench_title")(1000); };
        if (!Bench::OnGuestThread(make) || title <= 0) {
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

void BM_WordFilterRequestFromGuest(benchmark::State& state) {
    World& world = TheWorld();
    const auto censor = world.Guest<int(int)>("bench_censor");
    bool failed = false;
    auto body = [&] {
        const Bench::ProcessCost cost{state};
        for (auto _ : state) {
            failed |= censor(world.title) != 0;
        }
    };
    if (!Bench::OnGuestThread(body) || failed) {
        state.SkipWithError("a request failed");
    }
}
BENCHMARK(BM_WordFilterRequestFromGuest)->UseRealTime();

void BM_WordFilterWorkFromHost(benchmark::State& state) {
    std::mutex mutex;
    std::map<std::int32_t, std::shared_ptr<Libraries::Np::NpUtility::LookupRequestCtx>> requests;
    std::int32_t next = 1;
    char copy[1025];
    {
        const Bench::ProcessCost cost{state};
        for (auto _ : state) {
            std::lock_guard lock{mutex};
            const std::int32_t id = next++;
            requests.emplace(id, std::make_shared<Libraries::Np::NpUtility::LookupRequestCtx>());
            const std::size_t length = strnlen(Comment().c_str(), 1025);
            std::memcpy(copy, Comment().c_str(), length + 1);
            benchmark::DoNotOptimize(copy);
            requests.erase(id);
        }
    }
}
BENCHMARK(BM_WordFilterWorkFromHost)->UseRealTime();

} // namespace
