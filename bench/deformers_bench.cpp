// Finding a known instance's deformed range from several game threads at once (the lock-free
// repeat), against a std::unordered_map lookup of the same instances under a std::mutex. Both
// sides look up the same 4,000 instances in the same order and hand back the same two addresses.
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/deformers.h"
#include "support/game_mesh.h"

namespace {

using namespace Orvane;

// Eight threads walk one shared set of instances, asking either Deformers::Find or a locked map
// for each. Shared() builds the set once and makes the first Find of each instance there, storing
// the answers in the map. The timed calls therefore repeat known lookups with the same shape,
// record and frame.
constexpr std::uint32_t Count = 4000;
constexpr std::uint64_t Frame = 100;

struct Instance {
    alignas(16) std::uint8_t bytes[512] = {};
    std::uint64_t Address() const {
        return reinterpret_cast<std::uint64_t>(bytes);
    }
};

struct Setup {
    Test::GameMesh mesh = Test::GameMesh::Static();
    std::unique_ptr<Test::GameModel> model;
    const Meshes::MeshRecord* record = nullptr;
    // Sized once and never grown, because the address of each element is its lookup key.
    std::vector<Instance> instances = std::vector<Instance>(Count);
    std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> map;
    std::mutex mutex;

    Setup() {
        mesh.SetPositions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
        model = std::make_unique<Test::GameModel>(std::vector<Test::GameMesh*>{&mesh});
        Meshes::OnBuilt(model->Pointer());
        auto& r = const_cast<Meshes::MeshRecord&>(Meshes::Record(mesh.Slot()));
        r.stride = 16;
        r.vertex_bytes = 48;
        r.position = 0x300;
        // Set after the fields it vouches for: three vertices of 16 bytes make the 48 above.
        r.ready.store(1);
        record = &r;
        DeformersDetail::StartWithoutDevice(0x1000'0000);
        for (const Instance& i : instances) {
            const auto found = Deformers::Find(i.Address(), Shape(), record, Frame, 0);
            map.emplace(i.Address(), found);
        }
    }
    std::uint64_t Shape() const {
        return reinterpret_cast<std::uint64_t>(mesh.Pointer());
    }
};

// Initialisation of a function-local static is thread-safe: one thread builds the setup while the
// others wait, before their timed loops start.
Setup& Shared() {
    static Setup setup;
    return setup;
}

void Find(benchmark::State& state) {
    Setup& s = Shared();
    const std::uint64_t shape = s.Shape();
    // Spreads the threads 500 instances apart: thread 0 starts at 0 and thread 7 at 3500. The 8
    // must match the Threads(8) below, as a ninth thread would start at 4000, past the end.
    std::uint32_t i = static_cast<std::uint32_t>(state.thread_index()) * (Count / 8);
    for (auto _ : state) {
        const auto found = Deformers::Find(s.instances[i].Address(), shape, s.record, Frame, 0);
        benchmark::DoNotOptimize(found);
        i = i + 1 == Count ? 0 : i + 1;
    }
}
BENCHMARK(Find)->Threads(8)->UseRealTime();

void MapUnderMutex(benchmark::State& state) {
    Setup& s = Shared();
    std::uint32_t i = static_cast<std::uint32_t>(state.thread_index()) * (Count / 8);
    for (auto _ : state) {
        std::pair<std::uint64_t, std::uint64_t> found{0, 0};
        {
            // Held for the search and the copy of the result only.
            const std::scoped_lock lock{s.mutex};
            const auto it = s.map.find(s.instances[i].Address());
            if (it != s.map.end()) {
                found = it->second;
            }
        }
        benchmark::DoNotOptimize(found);
        i = i + 1 == Count ? 0 : i + 1;
    }
}
// Wall time counts the waits for the mutex, which a sleeping thread's CPU time would hide.
BENCHMARK(MapUnderMutex)->Threads(8)->UseRealTime();

} // namespace
