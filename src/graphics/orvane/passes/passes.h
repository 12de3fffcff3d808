// The render passes the render thread drives: their start, their images at the scene's size, the
// settings they take while the game runs, and what each records for a frame; and what they all
// share: the names of the frame's timing sections, the steps of the start and resize orders, the
// clear of an image for sampling and the one memory barrier. Until the passes themselves are
// written each one starts, resizes and records nothing but its timing sections.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/orvane/passes/character_glass.h"
#include "graphics/orvane/passes/contours.h"
#include "graphics/orvane/passes/effects.h"
#include "graphics/orvane/passes/enemies.h"
#include "graphics/orvane/passes/fog.h"
#include "graphics/orvane/passes/glass.h"
#include "graphics/orvane/passes/look.h"
#include "graphics/orvane/passes/merged_draws.h"
#include "graphics/orvane/passes/motion_blur.h"
#include "graphics/orvane/passes/particles.h"
#include "graphics/orvane/passes/pass_state.h"
#include "graphics/orvane/passes/point_lights.h"
#include "graphics/orvane/passes/self_translucent.h"
#include "graphics/orvane/passes/shadow_distance.h"
#include "graphics/orvane/passes/shadow_trace.h"
#include "graphics/orvane/passes/shadows.h"
#include "graphics/orvane/passes/vegetation.h"
#include "graphics/orvane/passes/water.h"
#include "graphics/orvane/passes/world.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {

struct Device;
class Memory;

// The renderer's scene images as the forward passes draw into them.
struct SceneTargets {
    vk::Image color;
    vk::ImageView color_view;
    vk::Image depth;
    vk::ImageView depth_view;
    vk::Image second_depth;
    vk::ImageView second_depth_view;
    vk::Extent2D extent;
};

// The timing sections of a frame's GPU work, by number: the columns of the pass-times file and
// the labels of the crash catcher's counts.
inline constexpr std::uint32_t SectionCount = 61;
extern const char* const SectionNames[SectionCount];

// A step of the render thread's start or resize order is about to run: false when a test chose
// it to fail (it is then not run, as when it has no memory). Names are "Shadows::Start" and the
// like.
bool EnterStep(std::string_view step);

// The short names the renderer's barriers are written with.
namespace BarrierNames {
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;
} // namespace BarrierNames

// Clears level 0, layer 0 of a colour image to zero, whatever it held, and leaves it for the
// `readers` to sample; the clear waits for the stages `after`.
void ClearForSampling(const Device& device, vk::CommandBuffer cmd, vk::Image image,
                      vk::PipelineStageFlags2 after, vk::PipelineStageFlags2 readers);
// The one global memory barrier: the source stages' accesses made visible to the destination's.
void MemoryBarrier(const Device& device, vk::CommandBuffer cmd, vk::PipelineStageFlags2 src_stage,
                   vk::AccessFlags2 src_access, vk::PipelineStageFlags2 dst_stage,
                   vk::AccessFlags2 dst_access);

// A sampler of one filter for minifying and magnifying, the nearest mip level of level 0 only,
// addressing `uv` across and `w` in depth, a border transparent black; null when it could not be
// made.
vk::Sampler MakeSampler(const Device& device, vk::Filter filter, vk::SamplerAddressMode uv,
                        vk::SamplerAddressMode w);
// The same clamped to the edge in every direction.
vk::Sampler MakeClampedSampler(const Device& device, vk::Filter filter);
// The step of MakeSets that could not be done: the set layout, the pool or the sets.
enum class SetStep { Made, Layout, Pool, Sets };
// A set layout of the bindings, a pool for as many sets of it as `sets` holds and those sets;
// the step that could not be done (what was made is left to DestroySetObjects).
SetStep MakeSetsStep(const Device& device, std::span<const vk::DescriptorSetLayoutBinding> bindings,
                     vk::DescriptorSetLayout& layout, vk::DescriptorPool& pool,
                     std::span<vk::DescriptorSet> sets);
// The same, true when all were made.
bool MakeSets(const Device& device, std::span<const vk::DescriptorSetLayoutBinding> bindings,
              vk::DescriptorSetLayout& layout, vk::DescriptorPool& pool,
              std::span<vk::DescriptorSet> sets);
// The same for one set.
bool MakeOneSet(const Device& device, std::span<const vk::DescriptorSetLayoutBinding> bindings,
                vk::DescriptorSetLayout& layout, vk::DescriptorPool& pool, vk::DescriptorSet& set);
// Destroys a pass's sampler, set layout and pool where they were made, and nulls them.
void DestroySetObjects(const Device& device, vk::Sampler& sampler, vk::DescriptorSetLayout& layout,
                       vk::DescriptorPool& pool);

// Whether the packet's whole room, from `offset` in a slot of `slot_size` bytes, lies in the
// slot: only then may its arrays be read.
bool RoomFits(const Scene::Room& room, std::uint64_t offset, std::uint64_t slot_size);
// What a pass says of a packet whose count its room or slot cannot hold: "Orvane {pass}: the
// packet {claims} {count} {items} for a room of {room}, or its room does not fit its slot of
// {slot_size} bytes; {nothing} then (said once)".
struct CountRefusal {
    std::string_view pass;
    std::string_view claims;
    std::string_view items;
    std::string_view nothing;
};
// Whether the packet's `count` is within its `room` and its whole room lies in the slot (as
// RoomFits); when not, counted in `refused` and said once through `logged`.
bool CountFits(std::uint32_t count, std::uint32_t room, const Scene::Room& rooms,
               std::uint64_t offset, std::uint64_t slot_size, std::uint32_t& refused, bool& logged,
               const CountRefusal& say);
// Whether every instance an indexed indirect command draws names one of `records` records.
bool NamesRecords(const SceneRing::DrawIndexedCommand& command, std::uint32_t records);
// The same, for a pass that draws the command only then: a command that does not is counted in
// `skipped` and said once through `logged`, in the pass's line ("Orvane {pass}: ...").
bool DrawsNamedRecords(const SceneRing::DrawIndexedCommand& command, std::uint32_t records,
                       std::uint32_t& skipped, bool& logged, std::string_view pass);
// A stretch of consecutive indexed indirect commands, drawn with one call.
struct CommandRun {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};
// The stretches of the `count` commands at host address `commands` whose instances all name one
// of `records` records; the others are left out and added to `skipped`.
std::vector<CommandRun> NamingRuns(std::uint64_t commands, std::uint32_t count,
                                   std::uint32_t records, std::uint32_t& skipped);

// The pipelines of a pass that hands them to a build thread: its Start waits for an earlier
// build and counts the new one, which ends with whether every pipeline was made. Any thread.
struct Pipeline;
class PipelineGate {
public:
    // Waits until no build of the pass runs; the pass is unbuilt from here on.
    void WaitAndReset();
    void Begin();
    // Whether the build made every pipeline: `all`, unless a test asked for a failure, which
    // `spare` then stands for.
    bool Check(const Device& device, bool all, Pipeline& spare);
    // The build ends: with every pipeline made, the pipeline cache is saved and the pass drawn.
    void End(const Device& device, bool all);
    bool Built() const;
    // Whole milliseconds since `start`, for the builds' lines.
    static std::int64_t Milliseconds(std::chrono::steady_clock::time_point start);
    // For tests: the next build is to leave one pipeline unmade.
    void FailNext();

private:
    std::mutex mutex;
    std::condition_variable done;
    std::uint32_t pending = 0;
    std::atomic<bool> built{false};
    std::atomic<bool> fail_next{false};
};

} // namespace Orvane

namespace Orvane::PassesDetail {
// For tests: the named step of the start or resize order answers false from now on; an empty
// name makes every one succeed again.
void FailStep(std::string_view step);
// For tests: the start and resize steps entered so far, in order.
std::vector<std::string> Steps();
void ClearSteps();
// For tests: the configuration calls made so far, as "Look::Configure(1,0,25)" texts, in order.
std::vector<std::string> Calls();
// A pass's configuration call, for Calls.
void NoteCall(std::string call);
void ClearCalls();
// For tests: the particles' shadow draws recorded since the last call, by cascade.
struct ShadowDraws {
    std::array<std::uint32_t, 3> particles{};
};
ShadowDraws TakeShadowDraws();
// The particles' shadows of the cascade were handed on, for TakeShadowDraws.
void NoteParticleShadows(std::uint32_t cascade);
} // namespace Orvane::PassesDetail
