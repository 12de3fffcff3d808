// The game's glass surfaces (the scene's draw list 10). Each glass pixel bends the view through
// its normal into a copy of the lit scene, per colour channel where the material asks for it,
// and adds the sun's highlight and the environment's reflection by a Fresnel term; with
// refraction off the glass tints the scene and then adds its light, in two blended draws. The
// copy is kept for the water, the fog and the effects too, and is made in frames with water or
// effects that read it even when there is no glass. On Mesa's Turnip driver a frame with glass
// and nothing drawn between the glass and the fog is lit straight into the copy, the fog is laid
// from the copy into the scene colour, and the fog is drawn a second time only over the glass.
//
// Render thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
} // namespace Orvane

namespace Orvane::Glass {

// Bytes of one glass material.
inline constexpr std::uint64_t MaterialBytes = 192;

// The sampler, the two copy sets and the pipelines (the fog-over-glass one only on Turnip);
// false, logged, when one of them could not be made. Reads the refraction setting.
bool Start(const Device& device, Memory& memory, vk::Format color, vk::Format depth);
void SetRefraction(bool on);
// The scene copy at the render size; copy set 0 names it, copy set 1 the look pass's scene
// colour. Its first drawn frame clears it.
bool Resize(vk::Extent2D render);
vk::ImageView SceneCopyView();
vk::Image SceneCopyImage();
// Section 9 of a drawn frame: the copy's first use after a resize clears it to black and leaves
// it shader-readable, as every later frame leaves it.
void ClearOnce(vk::CommandBuffer cmd);
// Whether the frame takes the Turnip route: the scene is then lit into the copy. `slot_size`
// bounds what is read of the slot.
bool HasWork(const Scene::Header& header, std::uint64_t slot_host, std::uint64_t slot_size);
// Section 48, the scene colour and depth in their attachment layouts (and so left): the copy of
// the scene for glass, water and effects, then the glass. With `lit_into_copy` (HasWork's
// answer) the fog goes from the copy into the scene colour and the glass is drawn into the copy.
// `slot_size` bounds what is read of the slot.
void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
            std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
            std::uint64_t slot_size, vk::Image scene_depth, vk::ImageView scene_depth_view,
            vk::Extent2D render, bool lit_into_copy);
// Section 51 of a Turnip frame, the scene depth read-only: the fog over the glass, from the copy
// into the scene colour, which is left in the colour-attachment layout.
void RecordMask(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
                std::uint64_t slot_size, vk::Extent2D render);

} // namespace Orvane::Glass

namespace Orvane::GlassDetail {

// The glass program's words with the default of its output choice (the constant of SpecId 0)
// replaced by `value`; empty when the module declares no such constant.
std::vector<std::uint32_t> WithOutput(std::span<const std::uint32_t> words, std::uint32_t value);
// For tests: the driver id the next Start takes in place of the device's (nullopt: the
// device's).
void UseDriver(std::optional<std::uint32_t> driver_id);
// For tests: the scene colour the pass reads and draws into in place of the look pass's (null:
// the look pass's). Takes effect at the next Resize.
void UseSceneColor(vk::Image image, vk::ImageView view);
// Whether the fog-over-glass pipeline of the Turnip route exists.
bool HasTile();
// For tests: what was recorded since the last call.
struct Recorded {
    std::uint32_t clears = 0;
    // Copies with the fog laid over them, and plain copies while the fog was not ready.
    std::uint32_t fog_copies = 0;
    std::uint32_t plain_copies = 0;
    // Pipelines drawn with, indirect draw calls, and the fog drawn over the glass.
    std::uint32_t passes = 0;
    std::uint32_t draws = 0;
    std::uint32_t masks = 0;
    // Commands naming records past the draws, and frames whose glass the packet cannot hold.
    std::uint32_t commands_skipped = 0;
    std::uint32_t frames_refused = 0;
};
Recorded TakeRecorded();

} // namespace Orvane::GlassDetail
