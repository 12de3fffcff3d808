// The captured world comes as indexed draws, many of them small. Once a frame the small draws of
// each of the 22 draw groups (world kinds 0 to 9, then cascade c's caster kind k as group
// 10 + 4c + k) are merged on the GPU: their 16-bit mesh indices are copied into one 32-bit index
// buffer, each tagged with its draw record in the upper 16 bits. A group is then drawn with one
// call per run of merged draws and one per draw left in the meshes' index buffer, whose vertex
// offset carries the same tag. Vertex programs find the record in the upper 16 bits of the
// vertex index and the vertex in the lower 16 either way.
//
// Render thread only.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/orvane/passes/pass_state.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
} // namespace Orvane

namespace Orvane::MergedDraws {

constexpr std::uint32_t GroupCount = 22;
// Draws of more indices than this stay in the meshes' index buffer (world kinds 0 to 3 and the
// casters; kinds 4 to 9 are always merged).
constexpr std::uint32_t IndexLimit = 6144;

// Keeps both and makes the merge pipeline; false when it could not be made.
bool Start(const Device& device, Memory& memory);
// Builds the slot's run lists from the commands in `lists` as the header counts them for a
// packet laid out with `room`, and records the merge. `frame` is the render thread's frame
// number: buffers the slot outgrows are kept until frame - 2 has finished past it.
void Update(vk::CommandBuffer cmd, const Scene::Header& header, const Scene::Room& room,
            const SceneRing::Lists& lists, std::uint32_t slot, std::uint64_t frame);
// Draws the run list of world kind 0 to 9; a kind above 9 draws list 10. The caller has bound
// its pipeline, sets and constants.
void Draw(vk::CommandBuffer cmd, std::uint32_t kind, std::uint32_t slot);
// Draws the run list of a caster kind of a cascade.
void DrawShadow(vk::CommandBuffer cmd, std::uint32_t cascade, std::uint32_t kind,
                std::uint32_t slot);

} // namespace Orvane::MergedDraws

namespace Orvane::MergedDrawsDetail {

// One entry of a run list: a run of merged draws in the merged index buffer, or one draw left
// in the meshes' index buffer.
struct Run {
    std::uint8_t merged;
    std::uint32_t first_index;
    std::uint32_t index_count;
    std::uint32_t record;
    bool operator==(const Run&) const = default;
};
static_assert(sizeof(Run) == 16);

// For tests: the slot's run list of a group after the last Update.
std::span<const Run> Runs(std::uint32_t slot, std::uint32_t group);
// For tests: the slot's merged index buffer.
vk::Buffer MergedIndices(std::uint32_t slot);
// For tests: what was recorded since the last call (merge dispatches, index-buffer binds, draw
// calls), and the commands left out since the start for a record number above 16 bits.
struct Recorded {
    std::uint32_t dispatches = 0;
    std::uint32_t binds = 0;
    std::uint32_t draws = 0;
};
Recorded TakeRecorded();
std::uint64_t LeftOut();
// For tests: outgrown buffers not freed yet.
std::size_t RetiredBuffers();
// For tests: the next growth of a slot's buffers fails, as when there is no memory.
void FailNextGrowth();

} // namespace Orvane::MergedDrawsDetail
