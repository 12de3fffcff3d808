// The game's metaballs: soft effect meshes, static or skinned, drawn into the world surfaces
// inside the world's surface rendering, after which the surface normal is smoothed where they
// were drawn (a two-axis filter over a mask of their pixels), so that neighbouring blobs read as
// one surface. The world pass starts, resizes and records it.
//
// Render thread only.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
} // namespace Orvane

namespace Orvane::Metaballs {

// The two blob pipelines, the filter's sampler, layout, pool, sets and pipeline and the axis
// buffer, in place of those of an earlier Start; false when one could not be made (nothing is
// logged here).
bool Start(const Device& device, Memory& memory, vk::Format depth);
// The mask and the normal copy at the render size, and both filter sets over them and the
// world's surface normal; false when an image could not be made.
bool Resize(vk::Extent2D render, vk::ImageView surface_normal);
// The blob draws of the packet at `offset` in the slot buffer of `slot_size` bytes, whose device
// address is `slot_address`, into the world's three surface attachments and depth attachment,
// which the caller has ended its rendering with. Counts the packet's room and the slot cannot
// hold draw nothing and are logged once a run.
void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_address,
            vk::Buffer slot_buffer, std::uint64_t slot_size, vk::DeviceSize offset,
            vk::Image scene_depth, const vk::RenderingAttachmentInfo& depth,
            std::span<const vk::RenderingAttachmentInfo> colors);
// The two filter passes over the world's surface normal, which is shader-readable before and
// after; nothing unless this frame's Record drew.
void Smooth(vk::CommandBuffer cmd, const Scene::Header& header, vk::Image surface_normal,
            vk::ImageView surface_normal_view);

} // namespace Orvane::Metaballs

namespace Orvane::MetaballsDetail {

// Where a packet laid out with the room keeps its blob records (A) and its static commands (C);
// the skinned commands follow the static ones.
struct Places {
    std::uint64_t records;
    std::uint64_t commands;
};
Places PlacesOf(const Scene::Room& room);

// For tests: the mask.
vk::Image Mask();
// For tests: what was recorded since the last call.
struct Recorded {
    std::uint32_t renderings = 0;
    std::uint32_t draws = 0;
    std::uint32_t filters = 0;
};
Recorded TakeRecorded();

} // namespace Orvane::MetaballsDetail
