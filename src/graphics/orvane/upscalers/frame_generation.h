// Frame generation: a generated picture presented before each of the game's pictures, and the
// pacing of the two presents, on the render thread or on the paced present thread
// "Orvane Paced". The picture is interpolated through the portable FSR3 bridge between the
// previous and this frame's picture without the game's HUD.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
struct Image;
class Memory;
class Swapchain;
} // namespace Orvane

namespace Orvane::FrameGeneration {

bool Start(const Device& device, Memory& memory, vk::Extent2D render, vk::Extent2D picture);
bool IsOn();
void Resize(vk::Extent2D render, vk::Extent2D picture, vk::ImageView depth);
// Waits until at most `allowed` generated pictures still wait for their GPU work (0: until
// every paced present is done); false when a paced present failed since the last call, so the
// swapchain must be made again.
bool WaitForPresents(std::uint32_t allowed);
// Whether a generated frame is presented with this frame.
bool Presents(bool hdr_swapchain);
void RecordHudless(vk::CommandBuffer cmd, vk::Image interface_image, vk::Extent2D extent);
// This frame's copy of the picture without the HUD; null while frame generation makes none.
const Image* HudlessImage();
// Records the picture between the last frame and this one into the interpolated output (bound
// at the generated-picture slot of the texture set); true when it is there to be shown. A frame
// whose own depth and motion do not fit the picture (`same_picture` false) is interpolated
// without them.
bool RecordFsr314(vk::CommandBuffer cmd, std::uint64_t frame, std::uint64_t frame_before,
                  vk::Image depth, vk::Image motion, vk::Image interface_image, vk::Extent2D extent,
                  bool same_picture);
// Hands both presents of a frame to the paced present thread; `fence` is the frame's submit.
void StartPaced(Swapchain* swapchain, VkFence fence, std::uint32_t generated_image,
                std::uint32_t real_image, std::uint64_t latency_frame, bool present_id);
// Between the render thread's two presents when they are not paced; `now` in steady-clock ns.
void AdaptPeriod(std::int64_t now);

} // namespace Orvane::FrameGeneration

namespace Orvane::FrameGenerationDetail {

// What the paced thread reaches outside itself. Unset members are the real ones: the device's
// fence wait, the swapchain's paced present, the steady clock and a plain sleep.
struct Seams {
    // One step of the fence wait: VK_TIMEOUT after `timeout_ns` without the fence signalled.
    std::function<VkResult(VkFence fence, std::uint64_t timeout_ns)> wait;
    std::function<bool(Swapchain* swapchain, std::uint32_t image, std::uint64_t present_id)>
        present;
    std::function<std::int64_t()> clock;
    std::function<void(std::int64_t ns)> sleep;
};
// The device whose fences the real wait waits on; null: none yet.
void UseDevice(const Device* device);
void UseSeams(Seams seams);

// The interpolated picture's image; null while there is none.
const Image* InterpolatedImage();
// Whether the device was made with compute-shader derivatives; nullopt: as the upscaler made it.
void UseDerivatives(std::optional<bool> derivatives);
bool DeviceTakesDerivatives();
// The 3.1.6 depth (1 - the scene depth) of the last frame whose own depth fit; null without
// the 3.1.6 context.
const Image* ConvertedDepthImage();
// Whether the FSR 3.1.6 context runs.
bool Uses316();
// Frame generation off again, its context and images gone, as before Start.
void Stop();

// The smoothed period between game pictures, in ns.
std::int64_t Period();
// Back to a start at game rate `rate` (the period's floor) with no present seen.
void ResetPacing(std::uint32_t rate);

// The length of one fence-wait step.
inline constexpr std::uint64_t WaitStepNs = 250'000'000;
// The longest sleep between a frame's two presents.
inline constexpr std::int64_t MaxPresentGapNs = 25'000'000;

} // namespace Orvane::FrameGenerationDetail
