// The shadow cascades on the machine's Vulkan driver under an X server (xvfb-run), GPU time by
// timestamps around the whole pass (the budget dispatch, the three cleared maps and their
// casters): eight casters a cascade, each a grid of 2,000 triangles over the whole map, with a
// deadline already passed, against the same pass with no casters (the goal: at most 1.5 times,
// which shows that the budget really cuts the work). The same casters drawn without a deadline
// show what the budget cut.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_gpu.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/merged_draws.h"
#include "graphics/orvane/passes/shadows.h"
#include "graphics/orvane/textures/textures.h"

namespace {

using namespace Orvane;
using Command = SceneRing::DrawIndexedCommand;

constexpr std::uint32_t Slot = 0;
constexpr std::uint32_t CastersPerCascade = 8;
constexpr std::uint32_t Cascades = 3;
constexpr std::uint32_t CasterBytes = 128;
constexpr std::uint64_t ShadowBlock = 2'048;
constexpr std::size_t CasterCounts = 408;
constexpr std::size_t CascadeMask = 468;
// A grid of 25 x 40 quads over clip space: 2,000 triangles, 6,000 indices, one merged draw.
constexpr std::uint32_t GridX = 25;
constexpr std::uint32_t GridY = 40;
constexpr std::uint32_t GridIndices = GridX * GridY * 6;
static_assert(GridIndices <= MergedDraws::IndexLimit);

struct Gpu : Bench::GpuBase {
    Buffer slot{};
    Buffer vertices{};
    vk::QueryPool queries;
    Scene::Room room{};
    std::uint64_t frame = 10;
    bool made = false;
};

using Bench::Begin;
using Bench::SubmitAndWait;

template <typename T>
void Put(Gpu& gpu, std::uint64_t at, const T& value) {
    std::memcpy(gpu.slot.mapped + at, &value, sizeof(T));
}

// clip = M x v with z scaled and moved, kept as the game keeps it (one row per basis vector).
void PutMatrix(Gpu& gpu, std::uint64_t at, float z_scale, float z_offset) {
    const std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, z_scale, 0, 0, 0, z_offset, 1};
    Put(gpu, at, m);
}

bool MakeGrid(Gpu& gpu) {
    std::vector<float> corners;
    for (std::uint32_t y = 0; y <= GridY; ++y) {
        for (std::uint32_t x = 0; x <= GridX; ++x) {
            corners.insert(corners.end(), {-1.0f + 2.0f * static_cast<float>(x) / GridX,
                                           -1.0f + 2.0f * static_cast<float>(y) / GridY, 0.0f});
        }
    }
    std::vector<std::uint16_t> indices;
    for (std::uint32_t y = 0; y < GridY; ++y) {
        for (std::uint32_t x = 0; x < GridX; ++x) {
            const auto at = static_cast<std::uint16_t>(y * (GridX + 1) + x);
            const auto up = static_cast<std::uint16_t>(at + GridX + 1);
            indices.insert(indices.end(), {at, static_cast<std::uint16_t>(at + 1), up, up,
                                           static_cast<std::uint16_t>(at + 1),
                                           static_cast<std::uint16_t>(up + 1)});
        }
    }
    Memory& memory = *gpu.memory;
    gpu.vertices = memory.CreateBuffer(corners.size() * 4, vk::BufferUsageFlagBits::eStorageBuffer,
                                       Placement::Upload);
    Buffer staging = memory.CreateBuffer(indices.size() * 2, vk::BufferUsageFlagBits::eTransferSrc,
                                         Placement::Staging);
    if (gpu.vertices.mapped == nullptr || staging.mapped == nullptr) {
        return false;
    }
    std::memcpy(gpu.vertices.mapped, corners.data(), corners.size() * 4);
    std::memcpy(staging.mapped, indices.data(), indices.size() * 2);
    Begin(gpu);
    gpu.cmd.copyBuffer(staging.buffer, Meshes::IndexBuffer(),
                       vk::BufferCopy{0, 0, indices.size() * 2}, gpu.device.dispatch);
    SubmitAndWait(gpu);
    memory.Destroy(staging);
    return true;
}

Gpu& TheGpu() {
    static Gpu* gpu = [] {
        auto* made = new Gpu();
        Meshes::SetIndexCapacityForTests(1u << 16);
        if (!Bench::MakeGpu(*made) || !Meshes::Start(made->device, *made->memory) ||
            !Textures::Start(made->device, *made->memory) ||
            !MergedDraws::Start(made->device, *made->memory) ||
            !Shadows::Start(made->device, *made->memory, 2) ||
            !ShadowsDetail::Current().budget_on || !MakeGrid(*made)) {
            return made;
        }
        made->room[0] = 4;
        made->room[1] = Cascades * CastersPerCascade;
        const std::uint64_t bytes = SceneRing::RoomBytes(made->room);
        made->slot = made->memory->CreateBuffer(bytes,
                                                vk::BufferUsageFlagBits::eIndirectBuffer |
                                                    vk::BufferUsageFlagBits::eStorageBuffer,
                                                Placement::Upload);
        const auto pool = made->device.device.createQueryPool(
            vk::QueryPoolCreateInfo{{}, vk::QueryType::eTimestamp, 4}, nullptr,
            made->device.dispatch);
        if (made->slot.mapped == nullptr || pool.result != vk::Result::eSuccess) {
            return made;
        }
        made->queries = pool.value;
        std::memset(made->slot.mapped, 0, bytes);
        // Every cascade's first matrix halves z and moves it by 0.1.
        for (std::uint32_t cascade = 0; cascade < Cascades; ++cascade) {
            PutMatrix(*made, ShadowBlock + 64 + 64 * (3 * cascade), 0.5f, 0.1f);
        }
        // Each caster at its own depth, nearer ones later, so every one passes the depth test.
        const std::uint64_t records = Scene::ArraysOf(made->room).casters;
        for (std::uint32_t i = 0; i < made->room[1]; ++i) {
            const std::uint64_t r = records + std::uint64_t{CasterBytes} * i;
            PutMatrix(*made, r, 1.0f, 0.9f - 0.1f * static_cast<float>(i % CastersPerCascade));
            Put(*made, r + 64, made->vertices.address);
            Put<std::uint32_t>(*made, r + 72, 12);
            Put<std::uint32_t>(*made, r + 76, 3u << 8);
            Put<std::uint32_t>(*made, r + 80, 0);
            Put<float>(*made, r + 116, 1.0f);
        }
        made->made = true;
        return made;
    }();
    return *gpu;
}

struct Frame {
    Scene::Header header{};
    SceneRing::Lists lists;
};

// The packet's header and lists: `casters` kind-0 casters in each cascade.
Frame Casters(const Gpu& gpu, std::uint32_t casters) {
    Frame frame;
    frame.header.room = gpu.room;
    frame.lists.casters.assign(6ull * gpu.room[1], Command{});
    for (std::uint32_t cascade = 0; cascade < Cascades; ++cascade) {
        const std::size_t first = 2ull * gpu.room[1] * cascade;
        for (std::uint32_t i = 0; i < casters; ++i) {
            frame.lists.casters[first + i] =
                Command{GridIndices, 1, 0, 0, cascade * CastersPerCascade + i};
        }
        std::memcpy(reinterpret_cast<std::uint8_t*>(&frame.header) + CasterCounts +
                        4 * (4 * cascade),
                    &casters, 4);
    }
    const std::uint32_t mask = 0b111;
    std::memcpy(reinterpret_cast<std::uint8_t*>(&frame.header) + CascadeMask, &mask, 4);
    return frame;
}

// One whole shadow pass a iteration; the time is the GPU's, from a stamp before the pass to the
// one the pass writes after its last cascade.
void RunPass(benchmark::State& state, std::uint32_t casters, std::uint64_t budget_ticks) {
    Gpu& gpu = TheGpu();
    if (!gpu.made) {
        state.SkipWithError("no Vulkan device with timestamps and the device clock");
        return;
    }
    const Frame frame = Casters(gpu, casters);
    const auto& d = gpu.device.dispatch;
    // All ones wraps the deadline to just before the clock's sample: already passed.
    ShadowsDetail::SetBudgetTicks(budget_ticks);
    for (auto _ : state) {
        Begin(gpu);
        MergedDraws::Update(gpu.cmd, frame.header, gpu.room, frame.lists, Slot, ++gpu.frame);
        gpu.cmd.resetQueryPool(gpu.queries, 0, 4, d);
        gpu.cmd.writeTimestamp2(vk::PipelineStageFlagBits2::eAllCommands, gpu.queries, 0, d);
        Shadows::Record(gpu.cmd, frame.header, reinterpret_cast<std::uint64_t>(gpu.slot.mapped),
                        gpu.slot.address, gpu.slot.buffer, 0, gpu.queries, 1, 0, Slot);
        SubmitAndWait(gpu);
        std::array<std::uint64_t, 4> stamps{};
        const vk::Result read = gpu.device.device.getQueryPoolResults(
            gpu.queries, 0, 4, sizeof(stamps), stamps.data(), sizeof(std::uint64_t),
            vk::QueryResultFlagBits::e64 | vk::QueryResultFlagBits::eWait, d);
        if (read != vk::Result::eSuccess || stamps[3] < stamps[0]) {
            state.SkipWithError("the timestamps could not be read");
            break;
        }
        state.SetIterationTime(gpu.device.timestamp_period *
                               static_cast<double>(stamps[3] - stamps[0]) * 1e-9);
    }
    ShadowsDetail::SetBudgetTicks(0);
    state.counters["casters"] = static_cast<double>(casters * Cascades);
}

void BM_ShadowPassNoCasters(benchmark::State& state) {
    RunPass(state, 0, ~0ull);
}
BENCHMARK(BM_ShadowPassNoCasters)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ShadowPassDeadlinePassed(benchmark::State& state) {
    RunPass(state, CastersPerCascade, ~0ull);
}
BENCHMARK(BM_ShadowPassDeadlinePassed)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ShadowPassWithoutDeadline(benchmark::State& state) {
    RunPass(state, CastersPerCascade, 0);
}
BENCHMARK(BM_ShadowPassWithoutDeadline)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
