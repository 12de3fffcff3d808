// The vegetation: the game's grass, branches and leaves, animated and drawn on the GPU.
//
// Two kernels run in the "kernels" section (LogTiming): the grass kernel turns the frame's grass
// instances into blades in the blade buffer and counts their vertices into the grass draw's
// indirect command in the slot; the branch kernel moves the branch segments, shaking them while
// an effector sphere of the deformers' effector grid touches them. The grass, branch and leaf
// draws run inside the world's surface rendering (Record), the leaves' shadows inside each
// shadow cascade's rendering (RecordShadow).
//
// The slot's records are placed by the header's room, which must fit the slot; a count above
// what the room holds leaves that kind out of the frame (warned of once a run):
// - grass instances (Grass, 496 bytes; count at header byte 580, dispatch width at 584), branch
//   jobs (BranchJob, 240; 592 and 596), branch draws (Branch, 176, with their 16-byte commands;
//   604), as the capture writes them;
// - leaf records (304 bytes) with four lists of 16-byte commands at one leaf room apart: the view
//   leaves (count at header byte 556), then cascades 0 to 2 (560 + 4 x cascade). A leaf's
//   vertices (u64 at byte 224, stride at 232, position layout word at 236) hold one card a
//   triangle, spanned from its first corner along the other two and drawn as a grid of width
//   (float at 248) x height (244) cells; the texture index is at 240. View leaves take their
//   world_view_projection from byte 0 and alpha reference, translucency, roughness, metallic
//   and punch-through from the floats at 192 to 208; shadow leaves take their world matrix from
//   byte 64 and their alpha reference from 272.
//
// Render thread only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "graphics/orvane/passes/pass_state.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
} // namespace Orvane

namespace Orvane::Vegetation {

// A frame holds at most this many blades of 32 bytes; the grass draw has three vertices a blade.
constexpr std::uint32_t MostBlades = 131'072;
constexpr std::uint64_t BladeBytes = 32;
// The grass draw's indirect command, which the grass kernel counts into.
constexpr std::uint64_t GrassCommand = 14'512;

// The blade buffer, the two kernels and the grass, branch, leaf and leaf-shadow pipelines, in
// place of an earlier Start's; false when one could not be made.
bool Start(const Device& device, Memory& memory, std::span<const vk::Format, 3> colors,
           vk::Format depth, vk::Format shadow_depth = vk::Format::eD16Unorm);
// Section 2: the branch and grass kernels of the frame, and a log line whenever the branch
// kernel's four timing values differ from the last logged ones. `step` is the game time since
// the previous drawn frame.
void LogTiming(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_device,
               float step);
// Inside the world's surface rendering: grass, branches and leaves.
void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_device,
            vk::Buffer slot_buffer, vk::DeviceSize offset);
// Inside a shadow cascade's rendering, while shadows are drawn: the leaves' shadows.
void RecordShadow(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_device,
                  vk::Buffer slot_buffer, vk::DeviceSize offset, std::uint32_t cascade);

} // namespace Orvane::Vegetation

namespace Orvane::VegetationDetail {

// For tests: the blade buffer.
vk::Buffer BladeBuffer();
// For tests: the kernel dispatches the last LogTiming recorded, in order.
enum class Kernel : std::uint32_t { Branch, Grass };
struct Dispatch {
    Kernel kernel;
    std::uint32_t x;
    std::uint32_t y;
    bool operator==(const Dispatch&) const = default;
};
std::vector<Dispatch> LastDispatches();
// For tests: the RecordShadow calls since the last TakeShadowCalls, by cascade.
std::array<std::uint32_t, 3> TakeShadowCalls();
// For tests: whether the leaves' shadows drop their vertices at the shadow pass's deadline.
bool ShadowsHaveDeadline();

} // namespace Orvane::VegetationDetail
