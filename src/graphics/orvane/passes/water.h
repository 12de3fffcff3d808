// The game's water meshes, drawn over the lit scene into the scene colour with one indirect
// draw, testing and writing the scene depth. The water reads the scene behind its surface from
// the glass pass's scene copy and the depth under it from a copy of the scene depth the pass
// makes each frame with water. Its pipeline is built on a pipeline-build thread: nothing is drawn
// before it exists, nor at all in a run where it failed.
//
// Render thread only, but for Build.
#pragma once

#include <cstdint>

#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
} // namespace Orvane

namespace Orvane::Water {

inline constexpr std::uint64_t RecordBytes = 1200;

// The samplers, the set and its layout; hands the pipeline to Build on a build thread. False,
// logged, when one of them could not be made (no build is started then). A Start waits for the
// build of an earlier one first.
bool Start(const Device& device, Memory& memory, vk::Format color, vk::Format depth);
void Build();
// The depth copy at the render size, and the set naming it and the glass scene copy; false when
// the depth copy could not be made.
bool Resize(vk::Extent2D render, vk::ImageView glass_copy);
// Outside a rendering, the scene colour and depth in their attachment layouts (and so left): the
// depth copy, then the frame's water. `slot_size` bounds what is read of the slot.
void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
            std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
            std::uint64_t slot_size, vk::ImageView scene_color, vk::Image scene_depth,
            vk::ImageView scene_depth_view, vk::Extent2D render);

} // namespace Orvane::Water

namespace Orvane::WaterDetail {

// For tests: the next Build leaves the pipeline unmade, as when the driver refuses it.
void FailNextBuild();
bool Built();
// The depth copy's size.
vk::Extent2D DepthCopySize();
// For tests: what was recorded since the last call.
struct Recorded {
    // Depth copies, indirect draw calls, commands naming records past the room, and frames whose
    // count or room the packet or its slot cannot hold.
    std::uint32_t copies = 0;
    std::uint32_t draws = 0;
    std::uint32_t commands_skipped = 0;
    std::uint32_t frames_refused = 0;
};
Recorded TakeRecorded();

} // namespace Orvane::WaterDetail
