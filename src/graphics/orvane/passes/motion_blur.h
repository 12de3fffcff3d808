// Motion blur: the scene colour blurred along each pixel's screen motion, after bloom and before
// the antialias step. The frame's motion is reduced to the fastest per tile of a fixed 64 x 60
// grid and spread to each tile's neighbours; a gather filter then blurs the colour in two passes
// through a copy. The low variant (and any active upscaler) skips the full-resolution prepass
// and draws only the tiles that move.
//
// Render thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
} // namespace Orvane

namespace Orvane::MotionBlur {

// Samplers, layouts, pool, sets and the six pipelines; the low flag from the settings. False
// when one could not be made (the reason is logged).
bool Start(const Device& device, Memory& memory, vk::Format color);
// The compressed, tile max, neighbour max and blur copy images at the render size, and the sets
// over them and the given views; false when an image could not be made. While a given view is
// null (its pass keeps no image) the sets stay unwritten and Record draws nothing.
bool Resize(vk::Extent2D render, vk::ImageView velocity, vk::ImageView scene_depth,
            vk::ImageView character_depth, vk::Image scene_color,
            vk::ImageView scene_color_view);
// Takes effect at the next Record.
void SetLow(bool low);
// The blur of the scene colour, which is shader-readable before and after; the velocity view is
// in the general layout and both depths depth-read-only.
void Record(vk::CommandBuffer cmd, std::uint64_t slot_address);
// The copy of a gather module whose boolean specialisation constant 0 is turned on; empty when
// the module has no such constant or is malformed.
std::vector<std::uint32_t> PatchLow(std::span<const std::uint32_t> code);

} // namespace Orvane::MotionBlur

namespace Orvane::MotionBlurDetail {

// Where the motion-blur block lies in a scene slot, and its tile constants.
inline constexpr std::uint64_t BlockOffset = 1475024;
inline constexpr std::uint64_t TileConstantsOffset = 1475056;

// For tests: the answer taken in place of whether an upscaler is on (an empty function gives
// the upscaler's own answer again).
void AnswerUpscalerOn(std::function<bool()> answer);
// For tests: the SPIR-V words of the gather and the copy fragment shaders.
std::span<const std::uint32_t> GatherCode();
std::span<const std::uint32_t> CopyCode();
// For tests: the images made at resize.
vk::Image Compressed();
vk::Image TileMax();
vk::Image NeighborMax();
vk::Image BlurCopy();
// For tests: what was recorded since the last call.
struct Recorded {
    std::uint32_t prepasses = 0;
    std::uint32_t full_draws = 0;
    std::uint32_t tiled_draws = 0;
};
Recorded TakeRecorded();

} // namespace Orvane::MotionBlurDetail
