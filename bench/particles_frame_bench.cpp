// The particles of one frame on the machine's Vulkan driver under an X server (xvfb-run), GPU
// time by timestamps: 100,000 live particles of 100 emitters simulated (listing, emitters,
// clear, move with noise and collision, spawn) and drawn as sprites into a 640x360 scene,
// against the same frame with the simulation skipped, which draws the same particles (the goal:
// at most 3 times).
#include <array>
#include <bit>
#include <cstring>

#include <benchmark/benchmark.h>

#include "bench_gpu.h"
#include "graphics/orvane/capture/particle_capture.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/particles.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/textures/texture_plan.h"
#include "graphics/orvane/textures/textures.h"

namespace {

using namespace Orvane;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;

constexpr std::uint32_t Slot = 0;
constexpr vk::Extent2D Size{640, 360};
constexpr std::uint32_t Emitters = 100;
constexpr std::uint32_t PerEmitter = 1'000;
constexpr std::uint32_t LiveParticles = Emitters * PerEmitter;
// The index under which WritePacket uploads the description and which every owner names; the two
// must agree.
constexpr std::uint32_t Description = 5;
// Byte offsets from the start of the slot. They are fixed numbers, while the areas in Gpu are
// derived from the room, so a change of the slot's layout must be carried over here by hand.
constexpr std::uint64_t SceneBlockAt = 325'824;
constexpr std::uint64_t ChangedIndicesAt = 327'264;
constexpr std::uint64_t ChangedAt = 327'520;
constexpr std::uint64_t OwnersAt = 343'904;
constexpr std::uint64_t TableAt = 1'130'336;
constexpr float FrameTime = 1.0f / 30.0f;

// What the benchmarks share for the whole process. made turns true only when every step of TheGpu
// has succeeded and the pool has been counted full; RunFrame uses nothing else here before testing
// it.
struct Gpu : Bench::GpuBase {
    Buffer slot{};
    Image depth{};
    Image color{};
    Image scene{};
    vk::QueryPool queries;
    Scene::Room room{};
    ParticleRecords::Areas areas{};
    std::uint32_t alive = 0;
    bool made = false;
};

using Bench::Begin;
using Bench::SubmitAndWait;

// Copies exactly sizeof(T) bytes with no bounds check, so the argument's type decides what is
// written. Callers name std::uint32_t where a constant or expression must fill one 32-bit word.
template <typename T>
void Put(Gpu& gpu, std::uint64_t at, const T& value) {
    std::memcpy(gpu.slot.mapped + at, &value, sizeof(T));
}

// The packet: one description simulated on the GPU with 1,000 slots an emitter and particles
// that never die; emitter e owned by table record e + 1, which spreads its particles along a
// line across the screen; one draw description over all slots and one sprite record.
void WritePacket(Gpu& gpu) {
    // Everything not written below is meant to read as zero, including table record 0, which no
    // emitter uses.
    std::memset(gpu.slot.mapped, 0, gpu.slot.size);
    for (std::uint32_t i = 0; i < 16; ++i) {
        // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so this writes two identity
        // matrices, 64 bytes apart.
        const float one = i % 5 == 0 ? 1.0f : 0.0f;
        Put(gpu, SceneBlockAt + 4 * i, one);
        Put(gpu, SceneBlockAt + 64 + 4 * i, one);
    }
    Put<std::uint32_t>(gpu, SceneBlockAt + 46 * 4, LiveParticles);
    Put(gpu, SceneBlockAt + 47 * 4, 1.0f / 960.0f);
    Put(gpu, SceneBlockAt + 48 * 4, 1.0f / 540.0f);
    std::array<std::uint32_t, 64> d{};
    d[4] = 1;
    d[6] = PerEmitter;
    // The description is an array of 32-bit words, so floats go in as their bit patterns; a plain
    // conversion would store the integer 1000000 instead.
    d[8] = std::bit_cast<std::uint32_t>(1e6f);    // life
    d[10] = std::bit_cast<std::uint32_t>(0.004f); // size
    d[21] = std::bit_cast<std::uint32_t>(0.5f);   // noise
    Put<std::uint32_t>(gpu, ChangedIndicesAt, Description);
    Put(gpu, ChangedAt, d);
    for (std::uint32_t e = 0; e < Emitters; ++e) {
        const std::uint64_t record = TableAt + 192ull * (e + 1);
        // Spreads the emitters evenly in height: emitter 0 gets -0.9 and emitter 99 gets -0.9 +
        // 1.8 = 0.9.
        const float y = -0.9f + 1.8f * static_cast<float>(e) / (Emitters - 1);
        Put(gpu, record + 0, std::array<float, 3>{0.9f, y, 0.0f});
        Put(gpu, record + 64, std::array<float, 3>{-0.9f, y, 0.0f});
        // The emitter's first slot: emitter 3 starts at 3,000 and ends before 4,000. The ranges do
        // not overlap and together fill the pool exactly.
        Put<std::uint32_t>(gpu, record + 48, e * PerEmitter);
        // 1,000 / (1/30) is about 30,000; multiplied by the frame time written next, it comes to
        // an emitter's full 1,000 particles in one frame.
        Put(gpu, record + 160, PerEmitter / FrameTime);
        Put(gpu, record + 164, FrameTime);
        Put(gpu, record + 168, static_cast<float>(PerEmitter));
        Put<std::uint32_t>(gpu, OwnersAt + 8ull * e, e + 1);
        Put<std::uint32_t>(gpu, OwnersAt + 8ull * e + 4, Description);
    }
    const std::uint64_t item = gpu.areas.items;
    for (std::uint32_t i = 0; i < 16; ++i) {
        Put(gpu, item + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
    }
    Put(gpu, item + 256, 1.0f);
    Put(gpu, item + 260, 1.0f);
    // Laid out like a VkDrawIndirectCommand: 4 vertices and 100,000 instances, starting at zero.
    Put(gpu, gpu.areas.entries, std::array<std::uint32_t, 4>{4, LiveParticles, 0, 0});
    const ParticlesDetail::Record sprite{0, 0, 0, 1, 0, 0, 0, 0};
    // The sprite record goes to the next multiple of 64 at or after the commands area: an offset
    // of 100 would become 128, while 128 would stay.
    Put(gpu, (gpu.areas.commands + 63) & ~std::uint64_t{63}, sprite);
}

// Describes the packet of WritePacket, so its counts must match what was written there: one item,
// one entry, one batch and one description. The pool takes 100,000 * 64 = 6,400,000 bytes and the
// owners 100 * 128 = 12,800.
Scene::Header MakeHeader(const Gpu& gpu, bool skip) {
    ParticleRecords::HeaderBlock block{};
    block.capacity_bytes = std::uint64_t{LiveParticles} * 64;
    block.owner_bytes = std::uint64_t{Emitters} * 128;
    block.owner_count = Emitters;
    block.pool_size = LiveParticles;
    block.items = 1;
    block.entries = 1;
    block.batches = 1;
    block.descriptions_copied = 1;
    // The only difference between the two benchmarks' headers; the draw data stay the same, so
    // both draw the same particles.
    block.no_input = skip ? 1 : 0;
    Scene::Header header{};
    header.room = gpu.room;
    // The block has its place at a byte offset inside the header, so it is copied over the
    // header's bytes there.
    std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + ParticleRecords::HeaderBlockAt, &block,
                sizeof(block));
    return header;
}

// Creates the three images, clears them and leaves each in the state the frames expect. Returns
// false before recording anything if an image is missing or the particles refuse the size.
bool MakeTargets(Gpu& gpu) {
    using U = vk::ImageUsageFlagBits;
    Memory& memory = *gpu.memory;
    gpu.depth = memory.CreateImage(vk::Format::eD32Sfloat, Size,
                                   U::eDepthStencilAttachment | U::eSampled | U::eTransferSrc |
                                       U::eTransferDst,
                                   vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
    for (Image* image : {&gpu.color, &gpu.scene}) {
        *image = memory.CreateImage(vk::Format::eR16G16B16A16Sfloat, Size,
                                    U::eColorAttachment | U::eSampled | U::eTransferSrc |
                                        U::eTransferDst,
                                    vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
    }
    if (!gpu.depth.image || !gpu.color.image || !gpu.scene.image ||
        !Particles::Resize(gpu.depth.view, gpu.scene.view, Size)) {
        return false;
    }
    // The colour target as the renderer hands it over, the depth cleared to the far plane.
    Begin(gpu);
    const auto color = vk::ImageAspectFlagBits::eColor;
    const auto depth = vk::ImageAspectFlagBits::eDepth;
    const auto& d = gpu.device.dispatch;
    // A clear needs the transfer destination layout, so each image goes there first. Coming from
    // undefined discards its old contents, which do not matter here.
    for (vk::Image image : {gpu.color.image, gpu.scene.image}) {
        ImageBarrier(gpu.device, gpu.cmd, image, Use::Undefined(), Use::ClearTarget, color);
        gpu.cmd.clearColorImage(image, L::eTransferDstOptimal,
                                vk::ClearColorValue{std::array<float, 4>{0.2f, 0.2f, 0.2f, 1.0f}},
                                vk::ImageSubresourceRange{color, 0, 1, 0, 1}, d);
    }
    ImageBarrier(gpu.device, gpu.cmd, gpu.color.image, Use::ClearTarget, Use::ColorWrite, color);
    ImageBarrier(gpu.device, gpu.cmd, gpu.scene.image, Use::ClearTarget,
                 Use::Sampled(S::eComputeShader), color);
    ImageBarrier(gpu.device, gpu.cmd, gpu.depth.image, Use::Undefined(), Use::ClearTarget, depth);
    gpu.cmd.clearDepthStencilImage(gpu.depth.image, L::eTransferDstOptimal,
                                   vk::ClearDepthStencilValue{0.0f, 0},
                                   vk::ImageSubresourceRange{depth, 0, 1, 0, 1}, d);
    ImageBarrier(gpu.device, gpu.cmd, gpu.depth.image, Use::ClearTarget,
                 Use::DepthRead(S::eAllCommands, A::eMemoryRead), depth);
    Textures::ClearDefaultOnce(gpu.cmd);
    Textures::Plan(gpu.cmd, 1, 0);
    SubmitAndWait(gpu);
    return true;
}

Particles::Target TargetOf(const Gpu& gpu) {
    return {gpu.color.image, gpu.color.view, gpu.depth.image, gpu.depth.view, Size, 2};
}

// One frame: the simulation (skipped or not), then the transparent pass that draws the kind.
void RecordFrame(Gpu& gpu, const Scene::Header& header, bool stamped) {
    const auto& d = gpu.device.dispatch;
    const auto host = reinterpret_cast<std::uint64_t>(gpu.slot.mapped);
    if (stamped) {
        // Queries must be reset before they are written again, and every timed frame reuses the
        // same two.
        gpu.cmd.resetQueryPool(gpu.queries, 0, 2, d);
        gpu.cmd.writeTimestamp2(S::eAllCommands, gpu.queries, 0, d);
    }
    // The simulation is recorded before the draw, which uses its result. With no_input set the
    // call is still made, so its remaining cost counts in both benchmarks.
    Particles::RecordSimulation(gpu.cmd, header, host, gpu.slot.address, gpu.slot.buffer, 0, 1);
    Particles::Record(gpu.cmd, header, host, gpu.slot.address, gpu.slot.buffer, 0, TargetOf(gpu));
    if (stamped) {
        // Written once all earlier commands have completed, so the difference between the stamps
        // covers the whole frame.
        gpu.cmd.writeTimestamp2(S::eAllCommands, gpu.queries, 1, d);
    }
}

// The pool's live particles, read back from the side the frames drew.
std::uint32_t CountAlive(Gpu& gpu) {
    const std::uint64_t bytes = std::uint64_t{LiveParticles} * 64;
    Buffer back =
        gpu.memory->CreateBuffer(bytes, vk::BufferUsageFlagBits::eTransferDst, Placement::Readback);
    // Zero never equals LiveParticles, so a failed readback buffer makes TheGpu report failure
    // rather than a full pool.
    if (back.mapped == nullptr) {
        return 0;
    }
    Begin(gpu);
    gpu.cmd.copyBuffer(ParticlesDetail::PoolOf(ParticlesDetail::PoolBuffer::Particles,
                                               ParticlesDetail::CurrentSide()),
                       back.buffer, vk::BufferCopy{0, 0, bytes}, gpu.device.dispatch);
    SubmitAndWait(gpu);
    std::uint32_t alive = 0;
    for (std::uint32_t i = 0; i < LiveParticles; ++i) {
        float life = 0.0f;
        // Each particle takes 64 bytes, and the float at byte 28 is above zero while it lives:
        // particle 2 is tested at byte 128 + 28 = 156.
        std::memcpy(&life, back.mapped + 64ull * i + 28, 4);
        alive += life > 0.0f ? 1 : 0;
    }
    gpu.memory->Destroy(back);
    return alive;
}

// Builds everything on the first call and keeps it until the process ends. A failed step returns
// the object with made still false, so later calls see the same failure and do not try again.
Gpu& TheGpu() {
    static Gpu* gpu = [] {
        auto* made = new Gpu();
        Meshes::SetIndexCapacityForTests(1u << 16);
        ParticlesDetail::UseHalfResolution(0);
        ParticlesDetail::UseFog(false);
        // The chain stops at the first failure, so the particles are started only once the device,
        // meshes and textures are there.
        if (!Bench::MakeGpu(*made) || !Meshes::Start(made->device, *made->memory) ||
            !Textures::Start(made->device, *made->memory) ||
            !Particles::Start(made->device, *made->memory, vk::Format::eR16G16B16A16Sfloat,
                              vk::Format::eD32Sfloat)) {
            return made;
        }
        ReportBuilds();
        if (!Particles::IsReady() || !MakeTargets(*made)) {
            return made;
        }
        made->room[23] = 1;
        made->room[24] = 1;
        made->room[25] = 64;
        // The areas and the slot's size both follow from the room, so its entries must be set
        // before these two calls, and WritePacket needs both results.
        made->areas = ParticleRecords::AreasOf(made->room);
        const std::uint64_t bytes = SceneRing::RoomBytes(made->room);
        made->slot = made->memory->CreateBuffer(bytes,
                                                vk::BufferUsageFlagBits::eIndirectBuffer |
                                                    vk::BufferUsageFlagBits::eStorageBuffer |
                                                    vk::BufferUsageFlagBits::eTransferSrc,
                                                Placement::Upload);
        const auto pool = made->device.device.createQueryPool(
            vk::QueryPoolCreateInfo{{}, vk::QueryType::eTimestamp, 2}, nullptr,
            made->device.dispatch);
        if (made->slot.mapped == nullptr || pool.result != vk::Result::eSuccess) {
            return made;
        }
        made->queries = pool.value;
        SceneRing::SetRoom(Slot, {reinterpret_cast<std::uint64_t>(made->slot.mapped),
                                  made->slot.address, made->room});
        WritePacket(*made);
        // The pool made, the description copied, every emitter's block filled and the move
        // settled before any frame is timed.
        const Scene::Header header = MakeHeader(*made, false);
        for (int frame = 0; frame < 5; ++frame) {
            Begin(*made);
            RecordFrame(*made, header, false);
            SubmitAndWait(*made);
        }
        made->alive = CountAlive(*made);
        // The benchmarks would compare the wrong load with a partly filled pool, so anything but
        // exactly 100,000 live particles counts as a failed setup.
        made->made = made->alive == LiveParticles;
        return made;
    }();
    return *gpu;
}

// Times one frame per iteration by the GPU's own stamps. Each frame is waited for before the next
// begins, so frames never overlap and the two queries can be reused.
void RunFrame(benchmark::State& state, bool skip) {
    Gpu& gpu = TheGpu();
    if (!gpu.made) {
        state.SkipWithError("no Vulkan device with timestamps, the particles did not start, or "
                            "their pool does not hold 100,000 live particles");
        return;
    }
    const Scene::Header header = MakeHeader(gpu, skip);
    const auto& d = gpu.device.dispatch;
    for (auto _ : state) {
        Begin(gpu);
        RecordFrame(gpu, header, true);
        SubmitAndWait(gpu);
        std::array<std::uint64_t, 2> stamps{};
        const vk::Result read = gpu.device.device.getQueryPoolResults(
            gpu.queries, 0, 2, sizeof(stamps), stamps.data(), sizeof(std::uint64_t),
            vk::QueryResultFlagBits::e64 | vk::QueryResultFlagBits::eWait, d);
        // A second stamp below the first would wrap the unsigned subtraction into an enormous
        // time, so the run ends with an error instead.
        if (read != vk::Result::eSuccess || stamps[1] < stamps[0]) {
            state.SkipWithError("the timestamps could not be read");
            break;
        }
        // The period is in nanoseconds per tick and the benchmark wants seconds: 2,000,000 ticks
        // of 1 ns give 0.002 s, shown as 2 ms.
        state.SetIterationTime(gpu.device.timestamp_period *
                               static_cast<double>(stamps[1] - stamps[0]) * 1e-9);
    }
    state.counters["particles"] = LiveParticles;
}

// Draws what the untimed frames in TheGpu left in the pool, so it does not depend on the other
// benchmark having run.
void BM_ParticleFrameDrawnOnly(benchmark::State& state) {
    RunFrame(state, true);
}
// Manual time takes the value given to SetIterationTime, which keeps recording, submission and
// waiting on the CPU out of the result.
BENCHMARK(BM_ParticleFrameDrawnOnly)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ParticleFrameSimulatedAndDrawn(benchmark::State& state) {
    RunFrame(state, false);
}
BENCHMARK(BM_ParticleFrameSimulatedAndDrawn)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
