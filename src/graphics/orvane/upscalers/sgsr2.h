// SGSR 2, the temporal upscaler of the upscaler's kind 5, in its three-pass fragment form: per
// frame a convert, an activate and an upscale draw with dynamic rendering, descriptors pushed,
// no compute and no vendor library. The colour is packed into 32 bits (11-11-10 YCoCg) for the
// two render-size passes; the history and luma-history pairs ping-pong every frame.
//
// Render thread only; driven by the upscaler core.
#pragma once

#include <array>
#include <cstdint>

#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
} // namespace Orvane

namespace Orvane::Sgsr2 {

// What the core hands a frame.
struct Frame {
    vk::ImageView depth;
    vk::ImageView motion;
    vk::ImageView color;
    // The core's output image, or the picture when drawing into it.
    vk::ImageView destination;
    // The destination is the picture (R8G8B8A8_UNORM): written sRGB-encoded with alpha 1.
    bool into_target = false;
    vk::Extent2D render;
    vk::Extent2D output;
    // Render pixels.
    std::array<float, 2> jitter{};
    // Radians.
    float vertical_angle = 0.0f;
    bool reset = false;
};

// The two samplers, the set layout and the four pipelines; false when one is missing.
bool Start(const Device& device, Memory& memory);
// The seven images for the sizes, in place of the previous ones; false when one is missing.
bool Make(vk::Extent2D render, vk::Extent2D output);
bool Ready();
// The three draws of a frame: the depth in the shader-read-only layout, the motion in the
// general one, the colour in the shader-read-only one.
void Record(vk::CommandBuffer cmd, const Frame& frame);
void ReleaseImages();
// Everything Start and Make made.
void Stop();

} // namespace Orvane::Sgsr2

namespace Orvane::Sgsr2Detail {
// For tests: the history pair written last (0 or 1), and whether the four histories were
// cleared since the last Make.
std::uint32_t HistoryIndex();
bool Cleared();
// For tests: the number of draws and of history clears since the last call.
struct Counts {
    std::uint32_t draws = 0;
    std::uint32_t clears = 0;
    // The reset value pushed to each of the three passes of the last frame.
    std::array<std::uint32_t, 3> resets{};
};
Counts TakeCounts();
} // namespace Orvane::Sgsr2Detail
