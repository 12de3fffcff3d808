/*
 * Answers the renderer's upscaling and frame generation calls with neutral values, so a caller can
 * run its whole sequence with neither present. The one piece of live state is g_stand_in:
 * UseStandIn sets it, and IsOn, OutputView and Record then answer from it. Record also counts into
 * g_records, which TakeRecords reads back. The frame generation half keeps no state and reports
 * itself off.
 */
#include "graphics/orvane/upscaler.h"

namespace Orvane::UpscalerDetail {
namespace {
std::optional<StandIn> g_stand_in;
std::uint32_t g_records = 0;
} // namespace

void UseStandIn(std::optional<StandIn> stand_in) {
    g_stand_in = stand_in;
}

// Reading clears the count: after two counted Record calls this gives 2, and 0 if asked again at
// once.
std::uint32_t TakeRecords() {
    const std::uint32_t records = g_records;
    g_records = 0;
    return records;
}
} // namespace Orvane::UpscalerDetail

namespace Orvane::Upscaler {

void ExtendInstance(std::vector<const char*>&, std::uint32_t, Device&) {}

void ExtendDevice(vk::Instance, vk::PhysicalDevice, Device&, VkDeviceCreateInfo&,
                  VkPhysicalDeviceFeatures2&, VkPhysicalDeviceVulkan11Features&,
                  VkPhysicalDeviceVulkan12Features&, VkPhysicalDeviceVulkan13Features&) {}

void OnDeviceCreated(const Device&) {}

float LodBias() {
    return 0.0f;
}

// True means that nothing failed, not that an upscaler is active; IsOn tells that.
bool Start(const Device&, Memory&, vk::Extent2D) {
    return true;
}

vk::Extent2D RenderSize(vk::Extent2D picture) {
    return picture;
}

bool Resize(vk::Extent2D, vk::Extent2D) {
    return true;
}

void BindInputs(vk::Image, vk::ImageView, vk::Image, vk::ImageView) {}

void BindColor(vk::Image, vk::ImageView, std::uint32_t) {}

vk::ImageView OutputView() {
    return UpscalerDetail::g_stand_in ? UpscalerDetail::g_stand_in->output : vk::ImageView{};
}

// Without a g_stand_in the call returns before the count, so g_records holds only calls made while
// one was set.
bool Record(vk::CommandBuffer, vk::Image, vk::ImageView) {
    if (!UpscalerDetail::g_stand_in) {
        return false;
    }
    ++UpscalerDetail::g_records;
    return UpscalerDetail::g_stand_in->writes_picture;
}

bool SetSharpening(bool) {
    return false;
}

void SetFrame(std::uint64_t, std::uint32_t) {}

void BeginFrame(std::uint64_t) {}

std::array<float, 2> Jitter() {
    return {0.0f, 0.0f};
}

// The negative height flips the picture, so y has to start at the bottom edge: 1920x1080 without
// jitter gives y 1080 and height -1080, which covers rows 1080 up to 0.
vk::Viewport JitteredViewport(vk::Extent2D extent, bool jittered) {
    const std::array<float, 2> jitter = jittered ? Jitter() : std::array<float, 2>{};
    const auto height = static_cast<float>(extent.height);
    return vk::Viewport{
        jitter[0], height + jitter[1], static_cast<float>(extent.width), -height, 0.0f, 1.0f};
}

bool IsOn() {
    return UpscalerDetail::g_stand_in.has_value();
}

} // namespace Orvane::Upscaler

namespace Orvane::FrameGeneration {

bool Start(const Device&, Memory&, vk::Extent2D, vk::Extent2D) {
    return true;
}

bool IsOn() {
    return false;
}

void Resize(vk::Extent2D, vk::Extent2D, vk::ImageView) {}

bool WaitForPresents(std::uint32_t) {
    return true;
}

bool Presents(bool) {
    return false;
}

void RecordHudless(vk::CommandBuffer, vk::Image, vk::Extent2D) {}

const Image* HudlessImage() {
    return nullptr;
}

vk::Image RecordFsr314(vk::CommandBuffer, std::uint64_t, std::uint64_t, vk::Image, vk::Image,
                       vk::Image, vk::Extent2D, bool) {
    return {};
}

void StartPaced(vk::SwapchainKHR, vk::Fence, std::uint32_t, std::uint32_t, std::uint64_t, bool) {}

void AdaptPeriod(std::chrono::steady_clock::time_point) {}

} // namespace Orvane::FrameGeneration
