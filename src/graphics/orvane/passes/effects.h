// The game's effect meshes, which it lists per frame: layer 4 drawn over the scene colour behind
// the glass, layer 5 in front of it, layer 6 on top of everything, and layers 0 and 1 into the
// self-translucency layer. One fragment program combines up to four textures per draw by the
// draw's own words, with optional lighting by one directional light and the light grid's point
// lights, a soft fade against the scene depth and refraction of the glass pass's scene copy; the
// game's blend mode of each effect picks one of eight pipelines of a table. The 32 pipelines are
// built on a pipeline-build thread: nothing is drawn before they all exist, nor at all in a run
// where one failed.
//
// Render thread only, but for Build.
#pragma once

#include <cstdint>

#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
} // namespace Orvane

namespace Orvane::Effects {

// The game's list of a frame: one item per run of commands of the same layer and state.
struct Item {
    std::uint32_t layer;
    // 0 to 7: the game's blend modes.
    std::uint32_t mode;
    // 0 to 7: bit 0 culls back faces, bit 1 tests depth, bit 2 writes it (with the test only).
    std::uint32_t state;
    std::uint32_t skinned;
    std::uint32_t first_command;
    std::uint32_t commands;
};
static_assert(sizeof(Item) == 24);

// Bytes of one effect draw record.
inline constexpr std::uint64_t RecordBytes = 784;

enum class Tables : std::uint32_t {
    // R8G8B8A8_UNORM colour, D32_SFLOAT_S8_UINT depth; the mode's blend as it is.
    SelfTranslucent,
    // The Start formats; the destination's alpha scaled by the blend constants' alpha.
    Scene,
};

// The samplers, the set and its layout; hands the pipelines to Build on a build thread. False
// when one of them could not be made. A Start waits for the build of an earlier one first.
bool Start(const Device& device, vk::Format color, vk::Format depth);
void Build();
// Binding 0 the scene depth (depth read-only), binding 2 the glass pass's scene copy (shader
// read-only). Nothing is drawn before the first Resize with both views.
void Resize(vk::ImageView scene_depth, vk::ImageView glass_copy);

// Blending as the game's mode 0 to 7 blends, writing every channel.
vk::PipelineColorBlendAttachmentState BlendState(std::uint32_t mode);

// The three layers over the scene colour (colour-attachment layout). The background moves the
// scene depth from the depth-attachment layout to read-only and back; the other two find it
// read-only. Each draws only when the header's layer flag is set. `slot_size` bounds what is
// read of the slot.
void RecordBackground(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                      std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
                      std::uint64_t slot_size, vk::ImageView scene_color, vk::Image scene_depth,
                      vk::ImageView scene_depth_view, vk::Extent2D render);
void RecordForeground(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                      std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
                      std::uint64_t slot_size, vk::ImageView scene_color,
                      vk::ImageView scene_depth_view, vk::Extent2D render);
void RecordTopmost(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                   std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
                   std::uint64_t slot_size, vk::ImageView scene_color,
                   vk::ImageView scene_depth_view, vk::Extent2D render);
// One layer in a rendering of its own over the colour and the read-only depth.
void RecordLayer(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                 std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
                 std::uint64_t slot_size, std::uint32_t layer, vk::ImageView color,
                 vk::ImageView depth, vk::Extent2D render);
// Inside a rendering: the items of layers [first, end) with a table's pipelines. Depth is written
// only where `depth_writes` allows it.
void DrawList(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
              std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
              std::uint64_t slot_size, std::uint32_t first_layer, std::uint32_t end_layer,
              Tables tables, bool depth_writes);
// Inside the self-translucency layer's rendering, once the particles have settled: layers 0 and
// 1, writing depth where their state asks. Their soft depth reads the scene depth the last frame
// left, so nothing is drawn here before a drawn frame's foreground since the last Resize.
void RecordSelfTranslucent(vk::CommandBuffer cmd, const Scene::Header& header,
                           std::uint64_t slot_host, std::uint64_t slot_device,
                           vk::Buffer slot_buffer, vk::DeviceSize offset, std::uint64_t slot_size,
                           vk::Extent2D render);
// The frame has layer-5 effects and the pipelines exist.
bool HasForeground(const Scene::Header& header);
// The same for layer 4.
bool HasBackground(const Scene::Header& header);

} // namespace Orvane::Effects

namespace Orvane::EffectsDetail {

// For tests: the next Build leaves one pipeline unmade, as when the driver refuses it.
void FailNextBuild();
// For tests: whether every pipeline exists.
bool Built();
// For tests: what was recorded since the last call.
struct Recorded {
    std::uint32_t layers = 0;
    // Items whose state was bound, and commands drawn.
    std::uint32_t items = 0;
    std::uint32_t draws = 0;
    // Items of a mode or state outside the tables, or whose commands lie past their area.
    std::uint32_t items_skipped = 0;
    // Commands whose record lies past the records.
    std::uint32_t commands_skipped = 0;
    // Frames whose item count or room the packet or its slot cannot hold.
    std::uint32_t lists_refused = 0;
};
Recorded TakeRecorded();

} // namespace Orvane::EffectsDetail
