/*
 * Connects the upscaler core to DLSS: it makes the DLSS feature for a pair of sizes, records its
 * evaluation each frame and frees it. Make and Record take their sizes, images and settings from
 * CurrentFrame, so the core has to fill that in first. Make leaves start-up commands in the
 * caller's command buffer and reports them as pending, and they have to run before the first
 * evaluation. DLSS errors arrive as text: Make hands the text back as its failure, while Record
 * logs it.
 */
#include <array>

#include "common/logging/log.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/upscalers/dlss_ngx.h"
#include "graphics/orvane/upscalers/upscaler_vendor.h"

namespace Orvane::UpscalerDlss {

namespace {

using namespace BarrierNames;

// Preset E, the convolutional model.
constexpr std::uint8_t PresetIndex = 1;

} // namespace

// The setting is an index into Modes, so 3 (performance) gives 0; a setting past the end, such as
// 7, gives 2, the same as quality.
std::uint32_t PerfQuality(std::uint32_t upscale_quality) {
    // native (DLAA), quality, balanced, performance, ultra performance.
    constexpr std::array<std::uint32_t, 5> Modes{5, 2, 1, 0, 3};
    return upscale_quality < Modes.size() ? Modes[upscale_quality] : 2;
}

UpscalerDetail::VendorParts::Made Make(vk::Extent2D render, vk::Extent2D output,
                                       vk::CommandPool startup_pool, vk::CommandBuffer startup) {
    const UpscalerDetail::Frame frame = UpscalerDetail::CurrentFrame();
    const std::uint32_t mode = PerfQuality(frame.quality);
    Dlss::DlssOptimal optimal;
    std::string error;
    Dlss::DlssOptimalSettings(optimal, mode, PresetIndex, output, error);
    if (!optimal.ok) {
        return {error, false};
    }
    // Both bounds are inclusive and each axis is tested by itself, so a render size with a fitting
    // width still fails on its height.
    if (render.width < optimal.min_width || render.width > optimal.max_width ||
        render.height < optimal.min_height || render.height > optimal.max_height) {
        return {fmt::format("DLSS {} takes {}x{} to {}x{} for {}x{}, not {}x{}",
                            Dlss::DlssModeName(mode), optimal.min_width, optimal.min_height,
                            optimal.max_width, optimal.max_height, output.width, output.height,
                            render.width, render.height),
                false};
    }
    Dlss::DlssSetMode(mode, PresetIndex);
    const Device& device = *frame.device;
    const vk::DispatchLoaderDynamic& d = device.dispatch;
    const vk::CommandBufferBeginInfo begin{vk::CommandBufferUsageFlagBits::eOneTimeSubmit};
    // The null handles are tested first, so neither call below gets one. Resetting the pool
    // returns the buffer to its initial state, which lets a later Make record into it again.
    if (!startup_pool || !startup ||
        device.device.resetCommandPool(startup_pool, {}, d) != vk::Result::eSuccess ||
        startup.begin(&begin, d) != vk::Result::eSuccess) {
        return {"DLSS has no command buffer for its start-up commands", false};
    }
    // An error is not returned at once, because the buffer has been begun and must be ended on the
    // failing path too.
    Dlss::DlssCreate(error, static_cast<VkCommandBuffer>(startup), render, output);
    // Makes what the start-up commands write visible to the commands that follow them on the
    // queue.
    MemoryBarrier(device, startup, S::eAllCommands, A::eMemoryWrite, S::eAllCommands,
                  A::eMemoryRead | A::eMemoryWrite);
    const bool ended = startup.end(d) == vk::Result::eSuccess;
    if (ended && error.empty()) {
        LOG_INFO(Render_Vulkan, "Orvane upscaler: DLSS runs preset E, the convolutional model");
        return {{}, true};
    }
    Dlss::DlssFree();
    return {error.empty() ? "DLSS's start-up commands were not recorded" : error, false};
}

void Record(vk::CommandBuffer cmd) {
    const UpscalerDetail::Frame frame = UpscalerDetail::CurrentFrame();
    const Device& device = *frame.device;
    // The copies were written as storage images; the barrier makes those writes visible and moves
    // each copy to the layout DLSS samples from.
    for (const vk::Image copy : frame.copies) {
        ImageBarrier(device, cmd, copy, Use::General(S::eComputeShader, A::eShaderStorageWrite),
                     ImageUse{L::eShaderReadOnlyOptimal, S::eComputeShader, A::eShaderRead});
    }
    const auto image = [&frame](std::size_t i) {
        return Dlss::DlssImage{static_cast<VkImage>(frame.copies[i]),
                               static_cast<VkImageView>(frame.copy_views[i])};
    };
    Dlss::DlssInputs inputs;
    inputs.color = image(0);
    inputs.motion = image(1);
    inputs.depth = image(2);
    inputs.output = {static_cast<VkImage>(frame.output_image),
                     static_cast<VkImageView>(frame.output_view)};
    inputs.render = frame.render;
    inputs.output_extent = frame.output;
    inputs.jitter_x = frame.jitter[0];
    inputs.jitter_y = frame.jitter[1];
    // A motion of 2 units spans the whole render size: at 1280x720 the scales are 640 and -360, so
    // a motion of (0.5, 0.5) is (320, -180) pixels. The minus sign turns the vertical axis over.
    inputs.motion_scale_x = static_cast<float>(frame.render.width) * 0.5f;
    inputs.motion_scale_y = static_cast<float>(frame.render.height) * -0.5f;
    inputs.reset = frame.reset ? 1 : 0;
    std::string error;
    Dlss::DlssEvaluate(error, static_cast<VkCommandBuffer>(cmd), inputs);
    if (!error.empty()) {
        Upscaler::LogFailureOnce(error);
    }
}

void Release() {
    Dlss::DlssFree();
}

} // namespace Orvane::UpscalerDlss
