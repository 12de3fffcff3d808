// Preparing a static mesh for upload (layout words, welding, bounds, box tree) against one copy
// of the same vertex and index bytes into staging memory. Both sides start from the same mesh.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "graphics/orvane/meshes/mesh_geometry.h"
#include "support/game_mesh.h"

namespace {

using namespace Orvane::Meshes;

// 65,536 vertices of a rolling 256 x 256 terrain, every eighth sharing its neighbour's place,
// and 65,536 triangles (196,608 indices).
Test::GameMesh& BenchMesh() {
    static Test::GameMesh mesh = [] {
        Test::GameMesh made = Test::GameMesh::Static();
        std::vector<std::array<float, 3>> positions;
        for (std::uint32_t i = 0; i < 65536; ++i) {
            const std::uint32_t column = (i % 8 == 7) ? i % 256 - 1 : i % 256;
            const float x = 0.731f * static_cast<float>(column);
            const float z = 0.613f * static_cast<float>(i / 256);
            positions.push_back({x, 3.0f * std::sin(0.05f * x) * std::cos(0.07f * z), z});
        }
        std::vector<std::uint16_t> indices;
        for (std::uint32_t t = 0; t < 65536; ++t) {
            const std::uint32_t v = t % (65536 - 257);
            indices.insert(indices.end(), {static_cast<std::uint16_t>(v),
                                           static_cast<std::uint16_t>(v + 1),
                                           static_cast<std::uint16_t>(v + 256)});
        }
        made.SetPositions(positions);
        made.SetIndices(std::move(indices));
        return made;
    }();
    return mesh;
}

void Prepare(benchmark::State& state) {
    const Test::GameMesh& mesh = BenchMesh();
    // As the mesh cache does: one welded list reused from mesh to mesh.
    Welded welded;
    for (auto _ : state) {
        Layout layout;
        DecodeLayout(mesh.object.data() + 96, layout);
        const Positions positions{{mesh.vertices.data(), mesh.vertices.size()}, layout.stride,
                                  layout.position_offset, layout.position_format};
        // As the upload does for a static mesh: bounds, box tree and largest index come out of
        // the welding passes.
        Derived derived = Derive(positions, mesh.indices, true, welded);
        benchmark::DoNotOptimize(welded.indices.data());
        benchmark::DoNotOptimize(derived.box_tree.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(mesh.vertices.size() + mesh.indices.size() * 2));
}

void Preparation(benchmark::State& state) {
    Prepare(state);
}
BENCHMARK(Preparation)->Unit(benchmark::kMicrosecond);

// The same on a processor without AVX2.
void PreparationSse2(benchmark::State& state) {
    AllowAvx2(false);
    Prepare(state);
    AllowAvx2(true);
}
BENCHMARK(PreparationSse2)->Unit(benchmark::kMicrosecond);

void StagingCopy(benchmark::State& state) {
    const Test::GameMesh& mesh = BenchMesh();
    const std::size_t index_bytes = mesh.indices.size() * 2;
    const std::size_t bytes = mesh.vertices.size() + index_bytes;
    // Half a page away from the source: at the same place within a page, as two fresh large
    // allocations often are, memcpy runs several times slower here and this would time the
    // collision rather than the copy.
    std::vector<std::uint8_t> memory(bytes + 4096);
    const auto source_page = reinterpret_cast<std::uintptr_t>(mesh.vertices.data()) % 4096;
    const auto memory_page = reinterpret_cast<std::uintptr_t>(memory.data()) % 4096;
    std::uint8_t* const staging = memory.data() + (source_page + 2048 + 4096 - memory_page) % 4096;
    for (auto _ : state) {
        std::memcpy(staging, mesh.vertices.data(), mesh.vertices.size());
        std::memcpy(staging + mesh.vertices.size(), mesh.indices.data(), index_bytes);
        benchmark::DoNotOptimize(staging);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes));
}
BENCHMARK(StagingCopy)->Unit(benchmark::kMicrosecond);

// Each derivation on its own. The preparation shares passes between them, so these do not add
// up to it.
Positions BenchPositions() {
    const Test::GameMesh& mesh = BenchMesh();
    return {{mesh.vertices.data(), mesh.vertices.size()}, 16, 0, 3};
}

void PreparationWeld(benchmark::State& state) {
    const Positions positions = BenchPositions();
    Welded welded;
    for (auto _ : state) {
        Weld(positions, BenchMesh().indices, welded);
        benchmark::DoNotOptimize(welded.indices.data());
    }
}
BENCHMARK(PreparationWeld)->Unit(benchmark::kMicrosecond);

void PreparationBounds(benchmark::State& state) {
    const Positions positions = BenchPositions();
    for (auto _ : state) {
        Bounds bounds = ComputeBounds(positions);
        benchmark::DoNotOptimize(bounds);
    }
}
BENCHMARK(PreparationBounds)->Unit(benchmark::kMicrosecond);

void PreparationBoxTree(benchmark::State& state) {
    const Positions positions = BenchPositions();
    const Bounds bounds = ComputeBounds(positions);
    for (auto _ : state) {
        auto tree = BuildBoxTree(positions, BenchMesh().indices, bounds);
        benchmark::DoNotOptimize(tree.data());
    }
}
BENCHMARK(PreparationBoxTree)->Unit(benchmark::kMicrosecond);

} // namespace
