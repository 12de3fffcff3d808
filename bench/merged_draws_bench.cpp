// The merged draws on the machine's Vulkan driver under an X server (xvfb-run):
// - the run lists of a frame of 100,000 commands over the 22 groups, against one copy of those
//   commands' 2 MB (the goal: at most 3 times the copy);
// - one group of 20,000 small draws drawn merged (the merge dispatch and the group's runs),
//   against the same draws as 20,000 indexed draws, each recorded, submitted and waited for
//   (the goal: at most half the time).
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_gpu.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/merged_draws.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/pipeline.h"
#include "shaders/offscreen_vert.h"

namespace {

using namespace Orvane;
using Command = SceneRing::DrawIndexedCommand;

// Builds frames of draw commands from a fixed seed and feeds them to MergedDraws, timing Update
// alone against a plain copy, and Update with Draw against one indexed draw per command. Within a
// frame Update comes first, outside any rendering because it records a dispatch, and Draw follows
// inside one with the same slot. TheGpu starts Meshes and MergedDraws once for all GPU benchmarks
// here, and the frame number keeps rising across them.
constexpr std::uint32_t MeshIndices = 1u << 16;
constexpr std::uint32_t Slot = 0;
// The frame number Update is given, rising through every benchmark.
std::uint64_t g_frame = 10;

struct Gpu : Bench::GpuBase {
    Pipeline pipeline;
    Image target;
    bool made = false;
};

using Bench::Begin;
using Bench::SubmitAndWait;

Gpu& TheGpu() {
    static Gpu* gpu = [] {
        auto* made = new Gpu();
        Meshes::SetIndexCapacityForTests(MeshIndices);
        if (!Bench::MakeGpu(*made) || !Meshes::Start(made->device, *made->memory) ||
            !MergedDraws::Start(made->device, *made->memory)) {
            return made;
        }
        GraphicsPipelineInfo info;
        info.vertex = Shaders::offscreen_vert;
        info.color_format = vk::Format::eR8G8B8A8Unorm;
        made->pipeline = CreateGraphicsPipeline(made->device, info);
        made->target = made->memory->CreateImage(vk::Format::eR8G8B8A8Unorm, {64, 64},
                                                 vk::ImageUsageFlagBits::eColorAttachment,
                                                 vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        made->made = made->pipeline.pipeline && made->target.image;
        return made;
    }();
    return *gpu;
}

// Small deterministic numbers.
struct Numbers {
    std::uint32_t state = 12345;
    std::uint32_t Next(std::uint32_t below) {
        // A linear congruential step that relies on unsigned wrap-around. Its low bits repeat
        // after short periods, so the next line shifts them out. The bound must not be 0, as it is
        // used as a divisor.
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    }
};

Command SmallDraw(Numbers& numbers, std::uint32_t record) {
    // Mostly small; one in a hundred above the merge limit.
    const std::uint32_t count = numbers.Next(100) == 0 ? 7000 : 3 * (1 + numbers.Next(20));
    // The start lies below 65536 - 8000 = 57536, so even a draw of 7000 indices ends by 64535,
    // inside the index buffer. The record number is cut to 16 bits: record 65536 becomes 0 again.
    return Command{count, 1, numbers.Next(MeshIndices - 8000), 0, record & 0xFFFF};
}

struct Frame {
    Scene::Header header{};
    Scene::Room room{};
    SceneRing::Lists lists;
};

// 100,000 commands: 6,000 in each world kind, 3,333 in each of the 12 caster lists.
Frame HundredThousand() {
    Frame frame;
    Numbers numbers;
    frame.room[0] = 30000;
    // Each cascade owns 2 * 6700 = 13400 places in the caster list, and its four kinds are packed
    // from the start of that range. Cascade 0 fills 13336 of them and the others 13332, so a
    // higher count must still fit or it would run into the next cascade.
    frame.room[1] = 6700;
    std::uint32_t record = 0;
    for (std::uint32_t kind = 0; kind < 10; ++kind) {
        frame.header.world_list_lengths[kind] = 6000;
        for (std::uint32_t i = 0; i < 6000; ++i) {
            frame.lists.draws.push_back(SmallDraw(numbers, record++));
        }
    }
    frame.lists.casters.resize(6ull * frame.room[1]);
    for (std::uint32_t cascade = 0; cascade < 3; ++cascade) {
        std::size_t at = 2ull * frame.room[1] * cascade;
        for (std::uint32_t kind = 0; kind < 4; ++kind) {
            // The four extra commands make the total exact: 12 * 3333 + 4 = 40000 casters, and
            // 60000 world draws with them give 100000.
            const std::uint32_t count = 3333 + (cascade == 0 && kind == 0 ? 4 : 0);
            // The caster counts are 4-byte values from offset 408 of the header, four to a
            // cascade: cascade 2, kind 3 lands at 408 + 4 * 11 = 452.
            std::memcpy(reinterpret_cast<std::uint8_t*>(&frame.header) + 408 +
                            4 * (4 * cascade + kind),
                        &count, 4);
            for (std::uint32_t i = 0; i < count; ++i) {
                frame.lists.casters[at++] = SmallDraw(numbers, record++);
            }
        }
    }
    return frame;
}

void BM_CopyCommands(benchmark::State& state) {
    const Frame frame = HundredThousand();
    std::vector<Command> commands;
    commands.insert(commands.end(), frame.lists.draws.begin(), frame.lists.draws.end());
    commands.insert(commands.end(), frame.lists.casters.begin(), frame.lists.casters.end());
    // The caster list also holds its unused places, 60000 + 40200 in all, so the last 200 are cut
    // to copy exactly 100000 commands.
    commands.resize(100000);
    std::vector<Command> copy(commands.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), commands.data(), commands.size() * sizeof(Command));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * commands.size() * sizeof(Command));
}
BENCHMARK(BM_CopyCommands);

void BM_UpdateRunLists(benchmark::State& state) {
    Gpu& gpu = TheGpu();
    if (!gpu.made) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const Frame frame = HundredThousand();
    for (auto _ : state) {
        // Beginning and ending the command buffer is kept out of the time, which leaves only
        // Update.
        state.PauseTiming();
        Begin(gpu);
        state.ResumeTiming();
        MergedDraws::Update(gpu.cmd, frame.header, frame.room, frame.lists, Slot, ++g_frame);
        state.PauseTiming();
        static_cast<void>(gpu.cmd.end(gpu.device.dispatch));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UpdateRunLists)->Unit(benchmark::kMicrosecond);

// 20,000 small draws of world kind 0.
Frame TwentyThousand() {
    Frame frame;
    Numbers numbers;
    // As in HundredThousand, the world draws come to twice this number.
    frame.room[0] = 10000;
    frame.header.world_list_lengths[0] = 20000;
    for (std::uint32_t i = 0; i < 20000; ++i) {
        frame.lists.draws.push_back(
            Command{3 * (1 + numbers.Next(10)), 1, numbers.Next(MeshIndices - 64), 0, i});
    }
    return frame;
}

// Leaves the rendering open with pipeline, viewport and scissor set; the caller records its draws
// and ends it. The small target keeps pixel work low, so the draws themselves weigh most.
void BeginDrawing(Gpu& gpu) {
    const auto& d = gpu.device.dispatch;
    ImageBarrier(gpu.device, gpu.cmd, gpu.target.image, Use::Undefined(), Use::ColorWrite);
    const vk::RenderingAttachmentInfo color{gpu.target.view,
                                            vk::ImageLayout::eColorAttachmentOptimal};
    gpu.cmd.beginRendering(vk::RenderingInfo{{}, {{0, 0}, {64, 64}}, 1, 0, color}, d);
    gpu.cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, gpu.pipeline.pipeline, d);
    gpu.cmd.setViewport(0, vk::Viewport{0, 0, 64, 64, 0, 1}, d);
    gpu.cmd.setScissor(0, vk::Rect2D{{0, 0}, {64, 64}}, d);
}

void BM_DrawMerged(benchmark::State& state) {
    Gpu& gpu = TheGpu();
    if (!gpu.made) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const Frame frame = TwentyThousand();
    for (auto _ : state) {
        Begin(gpu);
        MergedDraws::Update(gpu.cmd, frame.header, frame.room, frame.lists, Slot, ++g_frame);
        BeginDrawing(gpu);
        MergedDraws::Draw(gpu.cmd, 0, Slot);
        gpu.cmd.endRendering(gpu.device.dispatch);
        // Waiting here lets the next iteration reuse the command buffer and the slot while no
        // earlier work is still running on them.
        SubmitAndWait(gpu);
    }
}
// Real time is needed because the CPU time would leave out the part spent asleep waiting for the
// GPU.
BENCHMARK(BM_DrawMerged)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DrawEach(benchmark::State& state) {
    Gpu& gpu = TheGpu();
    if (!gpu.made) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const Frame frame = TwentyThousand();
    const auto& d = gpu.device.dispatch;
    for (auto _ : state) {
        Begin(gpu);
        BeginDrawing(gpu);
        gpu.cmd.bindIndexBuffer(Meshes::IndexBuffer(), 0, vk::IndexType::eUint16, d);
        for (const Command& command : frame.lists.draws) {
            // The record number travels in the upper 16 bits of the vertex offset, and the 16-bit
            // index fills the lower ones: record 3 with index 7 gives vertex 196615. Records stay
            // below 20000 here; from 32768 on the offset would turn negative.
            gpu.cmd.drawIndexed(command.index_count, 1, command.first_index,
                                static_cast<std::int32_t>(command.first_instance << 16), 0, d);
        }
        gpu.cmd.endRendering(d);
        SubmitAndWait(gpu);
    }
}
BENCHMARK(BM_DrawEach)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
