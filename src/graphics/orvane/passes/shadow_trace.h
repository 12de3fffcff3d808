// The point-light shadow trace: short screen-space shadows of the point lights. For every pixel
// it walks from the pixel's view position toward each shadow-casting light of the pixel's grid
// cell, ten steps through the scene depth, and keeps how much of that light is blocked, weighed
// by the light's falloff: one value per pixel at render size, read by the world's light pass.
//
// Render thread only.
#pragma once

#include <cstdint>

#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
} // namespace Orvane

namespace Orvane::ShadowTrace {

// The sampler, set layout, pool, set and pipeline, in place of those of an earlier Start; false
// when one could not be made.
bool Start(const Device& device, Memory& memory);
// The trace image at the render size, the set over the scene depth; the next Record clears the
// image. False when the image could not be made.
bool Resize(vk::Extent2D render, vk::ImageView scene_depth);
// The first call after a resize clears the image; with `trace` the frame's shadows are traced
// into it, else it keeps what it held. The scene depth is depth-read-only; the image is
// shader-readable afterwards.
void Record(vk::CommandBuffer cmd, std::uint64_t slot_device, bool trace);
// The trace image's view (null before the first Resize).
vk::ImageView View();

} // namespace Orvane::ShadowTrace

namespace Orvane::ShadowTraceDetail {

// For tests: the trace image, which can be copied out of.
vk::Image TraceImage();
// For tests: what was recorded since the last call.
struct Recorded {
    std::uint32_t clears = 0;
    std::uint32_t traces = 0;
};
Recorded TakeRecorded();

} // namespace Orvane::ShadowTraceDetail
