// What the renderer asks of the upscalers and of frame generation. Both come later; until then
// no upscaler is active (nothing is added to the instance or device, the scene is drawn at the
// picture size without jitter, the texture level-of-detail bias is 0) and no frame is generated.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
struct Image;
} // namespace Orvane

namespace Orvane::Upscaler {

// While the instance is prepared: the instance extensions the chosen upscaler needs.
void ExtendInstance(std::vector<const char*>& extensions, std::uint32_t api_version,
                    Device& device);
// With the finished device create info of the chosen GPU, just before the device is made.
void ExtendDevice(vk::Instance instance, vk::PhysicalDevice gpu, Device& device,
                  VkDeviceCreateInfo& info, VkPhysicalDeviceFeatures2& features,
                  VkPhysicalDeviceVulkan11Features& v11, VkPhysicalDeviceVulkan12Features& v12,
                  VkPhysicalDeviceVulkan13Features& v13);
void OnDeviceCreated(const Device& device);
// log2(render width / output width) - 1 while an upscaler is active, else 0.
float LodBias();

// Chooses and starts the upscaler of the settings, or none.
bool Start(const Device& device, Memory& memory, vk::Extent2D picture);
// The size the scene is drawn at for a picture.
vk::Extent2D RenderSize(vk::Extent2D picture);
// Remakes the upscaler's context; on failure the upscaler turns itself off.
bool Resize(vk::Extent2D render, vk::Extent2D picture);
// The images the upscaler reads.
void BindInputs(vk::Image depth, vk::ImageView depth_view, vk::Image motion,
                vk::ImageView motion_view);
// The colour the upscaler reads: the look's toned image.
void BindColor(vk::Image image, vk::ImageView view, std::uint32_t format);
// The view of the image the upscaler writes when it does not write the picture itself.
vk::ImageView OutputView();
// Records the upscale of this frame into the picture; true when it wrote the finished picture
// itself, false when the caller still copies its output image into the picture.
bool Record(vk::CommandBuffer cmd, vk::Image target, vk::ImageView target_view);
// True when the upscaler's context must be made again for the change.
bool SetSharpening(bool on);
void SetFrame(std::uint64_t frame, std::uint32_t frames_in_flight);
// Per frame: resets the history after a gap and advances the jitter.
void BeginFrame(std::uint64_t slot_host);
// This frame's sub-pixel jitter (x, y).
std::array<float, 2> Jitter();
// The viewport of the world's draws over an extent: flipped vertically (its origin at the
// bottom), moved by this frame's jitter in pixels when `jittered` is set.
vk::Viewport JitteredViewport(vk::Extent2D extent, bool jittered);
bool IsOn();

} // namespace Orvane::Upscaler

namespace Orvane::UpscalerDetail {
// For tests, while no upscaler exists: one that is on, whose output image has the view `output`
// and whose Record answers `writes_picture`.
struct StandIn {
    vk::ImageView output;
    bool writes_picture = false;
};
// nullopt: none is on again.
void UseStandIn(std::optional<StandIn> stand_in);
// The Record calls since the last call.
std::uint32_t TakeRecords();
} // namespace Orvane::UpscalerDetail

namespace Orvane::FrameGeneration {

bool Start(const Device& device, Memory& memory, vk::Extent2D render, vk::Extent2D picture);
bool IsOn();
void Resize(vk::Extent2D render, vk::Extent2D picture, vk::ImageView depth);
// Waits until at most `allowed` generated pictures still wait for their GPU work (0: none);
// false when a paced present failed since the last call, so the swapchain must be made again.
bool WaitForPresents(std::uint32_t allowed);
// Whether a generated frame is presented with this frame.
bool Presents(bool hdr_swapchain);
void RecordHudless(vk::CommandBuffer cmd, vk::Image interface_image, vk::Extent2D extent);
// This frame's copy of the picture without the HUD; null while frame generation makes none.
const Image* HudlessImage();
vk::Image RecordFsr314(vk::CommandBuffer cmd, std::uint64_t frame, std::uint64_t frame_before,
                       vk::Image depth, vk::Image motion, vk::Image interface_image,
                       vk::Extent2D extent, bool same_picture);
// Hands both presents of a frame to the paced present thread.
void StartPaced(vk::SwapchainKHR swapchain, vk::Fence fence, std::uint32_t generated_image,
                std::uint32_t image, std::uint64_t present_id, bool reflex);
void AdaptPeriod(std::chrono::steady_clock::time_point now);

} // namespace Orvane::FrameGeneration
