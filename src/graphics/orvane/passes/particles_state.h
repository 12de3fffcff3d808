// The particle module's file-level state, which its resources, simulation, lists and drawing
// share. Only the particle sources include it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "graphics/orvane/memory.h"
#include "graphics/orvane/passes/particles.h"
#include "graphics/orvane/pipeline.h"

namespace Orvane::Particles::Internal {

using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;

// What the kernels and shaders address: slots, emitters, descriptions, table records.
inline constexpr std::uint32_t MaxSlots = 163'840;
inline constexpr std::uint32_t MaxEmitters = 98'304;
inline constexpr std::uint32_t MaxDescriptionIndex = 0x7FFF;
inline constexpr std::uint32_t TableRecords = 1'536;
inline constexpr std::uint64_t MinPoolBytes = 0xA00000;
inline constexpr std::uint64_t MinObjectBytes = 0xC00000;
inline constexpr std::uint64_t ParticleBytes = 64;
inline constexpr std::uint64_t EmitterBytes = 128;

// The library's parts and their places in the library staging.
inline constexpr std::uint64_t DescriptionBytes = 0x800000;
inline constexpr std::uint64_t EffectBytes = 0x2300000;
inline constexpr std::uint64_t LibraryCurveBytes = 0x100000;
inline constexpr std::uint64_t ConstantBytes = 8'704;
inline constexpr std::uint64_t EffectsAt = 0x800000;
inline constexpr std::uint64_t LibraryCurvesAt = 0x2B00000;
inline constexpr std::uint64_t ConstantsAt = 0x2C00000;
inline constexpr std::uint64_t LibraryStagingBytes = 0x2C02200;
inline constexpr std::uint64_t CurveStagingBytes = 0x1000000;
inline constexpr std::uint32_t CurveWidth = 2048;
inline constexpr std::uint32_t CurveHeight = 1024;
inline constexpr std::uint32_t CurveRows = 64;

// Collision depth and frames a staging buffer may still be read.
inline constexpr vk::Extent2D CollisionExtent{960, 540};
inline constexpr std::uint64_t InFlight = 3;
inline constexpr std::uint64_t AliveEvery = 600;

// Slot offsets of the packet blocks the kernels and shaders read.
inline constexpr std::uint64_t SceneBlockAt = 325'824;
inline constexpr std::uint64_t LightBlockAt = 326'240;
inline constexpr std::uint64_t FogBlockAt = 326'496;
inline constexpr std::uint64_t ColorBlockAt = 326'752;
inline constexpr std::uint64_t ChangedIndicesAt = 327'264;
inline constexpr std::uint64_t ChangedDescriptionsAt = 327'520;
inline constexpr std::uint64_t OwnersAt = 343'904;
inline constexpr std::uint64_t TableAt = 1'130'336;
inline constexpr std::uint64_t PointLightsAt = 1'425'248;
inline constexpr std::uint64_t ShadowBudgetAt = 2'736;
inline constexpr std::uint32_t MaxChanged = 64;
inline constexpr std::uint32_t ChangedBytes = 256;

inline constexpr std::uint32_t DrawDescriptionBytes = 1'216;
inline constexpr std::uint32_t PlainBytes = 16;
inline constexpr std::uint32_t IndexedBytes = 20;
inline constexpr std::uint32_t SampleBytes = 136;
// The special pipeline's class; classes above it name no pipeline.
inline constexpr std::uint32_t SpecialClass = 36;
inline constexpr std::uint32_t ShadowFamily = 8;
inline constexpr std::uint32_t SurfaceFamily = 11;

// The draw push block: fourteen addresses, and the set-up records of the surface meshes.
struct DrawConstants {
    std::uint64_t draws;
    std::uint64_t particles;
    std::uint64_t emitters;
    std::uint64_t records;
    std::uint64_t descriptions;
    std::uint64_t materials;
    std::uint64_t colors;
    std::uint64_t light;
    std::uint64_t fog;
    std::uint64_t instances;
    std::uint64_t point_lights;
    std::uint64_t light_grid;
    std::uint64_t shadow_budget;
    std::uint64_t live;
    std::uint64_t setups;
};
static_assert(sizeof(DrawConstants) == 120);
inline constexpr std::uint32_t DrawConstantBytes = 112;
inline constexpr std::uint32_t SurfaceConstantBytes = 120;

enum ComputeIndex : std::size_t {
    EmittersKernel,
    ListingKernel,
    DrawsKernel,
    MergeKernel,
    FrameScaleKernel,
    ClearKernel,
    MoveKernel,
    SpawnKernel,
    MeshSamplesKernel,
    SkinnedSamplesKernel,
    ColorsKernel,
    ColorsDispatchKernel,
    SceneReduceKernel,
    DepthReduceKernel,
    ComputeCount
};

enum SetIndex : std::size_t {
    CurvesSet,
    CollisionSet,
    DrawLiveSet,
    DrawCopySet,
    ColorsSet,
    DepthReduceSet,
    SceneReduceSet,
    HalfDrawSet,
    UpsampleDepthSet,
    UpsampleLayerSet,
    UpsampleHalfDepthSet,
    UpsampleBeforeSet,
    SetCount
};

// One frame set of the draw lists: jobs and refs, live instances, draw commands, set-ups, merge
// runs, compacted commands, the taken counter and the merged indices.
using ListBuffers = std::array<Buffer, 8>;

struct State {
    const Device* device = nullptr;
    Memory* memory = nullptr;
    vk::Format color = vk::Format::eUndefined;
    vk::Format depth = vk::Format::eUndefined;
    bool half = false;
    bool distortion = true;
    bool catcher = false;
    // Set last by a successful Build; every recording function reads it first.
    std::atomic<bool> ready{false};

    vk::Sampler linear;
    vk::Sampler nearest;
    vk::DescriptorSetLayout compute_layout;
    vk::DescriptorSetLayout draw_layout;
    vk::DescriptorSetLayout reduce_layout;
    vk::DescriptorSetLayout upsample_layout;
    vk::DescriptorPool pool;
    vk::DescriptorPool half_pool;
    std::array<vk::DescriptorSet, SetCount> sets{};

    Image curves{};
    Buffer curve_staging{};
    Buffer library_staging{};
    Buffer descriptions{};
    Buffer effects{};
    Buffer constants{};

    // Of the render size.
    vk::Extent2D render{};
    Image scene_copy{};
    Image depth_copy{};
    Image half_layer{};
    Image half_depth{};
    Image half_depth_copy{};
    Image quarter{};
    Image collision{};
    Buffer quarter_constants{};
    Buffer dispatch_arguments{};
    Buffer collision_constants{};
    bool fog_usable = false;
    bool scene_copy_ready = false;
    vk::ImageView scene_depth_view;

    std::array<Pipeline, ComputeCount> kernels{};
    std::array<Pipeline, 36> main{};
    std::array<Pipeline, 36> half_main{};
    std::array<Pipeline, 12> replace{};
    std::array<Pipeline, 3> special{};
    std::array<Pipeline, 3> upsample{};
    std::array<Pipeline, 8> self_translucent{};
    std::array<Pipeline, ShadowFamily> shadow{};
    std::array<Pipeline, SurfaceFamily> surface{};

    // The simulation.
    std::uint64_t frame = 0;
    std::uint64_t settle_frame = 0;
    bool depth_copy_cleared = false;
    bool collision_cleared = false;
    bool quarter_cleared = false;
    bool curves_cleared = false;
    bool pool_made = false;
    std::array<Buffer, 2> particles{};
    std::array<Buffer, 2> emitters{};
    Buffer steps{};
    Buffer listing{};
    Buffer colors{};
    Buffer readback{};
    Buffer slot_indices{};
    std::uint64_t particle_capacity = 0;
    std::uint64_t emitter_capacity = 0;
    std::uint32_t side = 0;
    bool constants_copied = false;
    bool library_copied = false;
    std::uint32_t library_generation = 0;
    std::uint64_t library_frame = 0;
    bool curves_copied = false;
    std::uint64_t curve_frame = 0;
    std::uint64_t curves_total = 0;
    bool alive_pending = false;
    std::uint64_t alive_frame = 0;
    std::uint64_t alive_slots = 0;
    // The particle and emitter bytes the header asked for when the pool could not be made.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> failed_pools;
    bool library_warned = false;

    // The lists, and the host side of their building, kept from frame to frame.
    std::vector<ParticlesDetail::Record> mesh_records;
    ParticlesDetail::Jobs jobs;
    std::array<ListBuffers, 3> lists{};
    std::uint32_t list_set = 0;
    bool lists_built = false;
    std::uint64_t lists_frame = 0;
    bool merged = false;
    std::uint64_t merged_frame = 0;
    bool scene_armed = false;

    ParticlesDetail::Recorded recorded;
};

State& TheState();

// Emits a barrier between every command before and after it over all memory.
void FullBarrier(const State& s, vk::CommandBuffer cmd);
// The draw push block of this frame (setups only for the surface meshes).
DrawConstants FillDrawConstants(const State& s, std::uint64_t slot_device,
                                std::uint64_t description_address);
void Release(State& s);
// Moves a colour image first used now to the general layout and clears it.
void ClearToGeneral(const State& s, vk::CommandBuffer cmd, vk::Image image,
                    const std::array<float, 4>& value);
// Drops the curves waiting for an upload.
void DropPendingCurves();

} // namespace Orvane::Particles::Internal
