#include "graphics/orvane/interface.h"

#include <algorithm>

#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/settings.h"
#include "shaders/show_target_frag.h"
#include "shaders/show_target_vert.h"

namespace Orvane::Ui {

namespace {
struct Shown {
    const Device* device = nullptr;
    vk::Sampler sampler;
    vk::DescriptorSetLayout layout;
    vk::DescriptorPool pool;
    vk::DescriptorSet set;
    Pipeline pipeline{};
    // The picture view the set holds.
    vk::ImageView written;
};

Shown& TheShown() {
    static Shown shown;
    return shown;
}
} // namespace

bool Start(const Device& device, Memory&) {
    Shown& shown = TheShown();
    const auto& d = device.dispatch;
    shown.device = &device;
    vk::SamplerCreateInfo sampler{};
    sampler.magFilter = vk::Filter::eLinear;
    sampler.minFilter = vk::Filter::eLinear;
    sampler.addressModeU = sampler.addressModeV = sampler.addressModeW =
        vk::SamplerAddressMode::eClampToEdge;
    const auto made_sampler = device.device.createSampler(sampler, nullptr, d);
    if (made_sampler.result != vk::Result::eSuccess) {
        return false;
    }
    shown.sampler = made_sampler.value;
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eCombinedImageSampler, 1,
                                                 vk::ShaderStageFlagBits::eFragment};
    const auto layout =
        device.device.createDescriptorSetLayout(vk::DescriptorSetLayoutCreateInfo{{}, binding},
                                                nullptr, d);
    if (layout.result != vk::Result::eSuccess) {
        return false;
    }
    shown.layout = layout.value;
    const vk::DescriptorPoolSize size{vk::DescriptorType::eCombinedImageSampler, 1};
    const auto pool =
        device.device.createDescriptorPool(vk::DescriptorPoolCreateInfo{{}, 1, size}, nullptr, d);
    if (pool.result != vk::Result::eSuccess) {
        return false;
    }
    shown.pool = pool.value;
    const vk::DescriptorSetAllocateInfo allocate{shown.pool, shown.layout};
    return device.device.allocateDescriptorSets(&allocate, &shown.set, d) == vk::Result::eSuccess;
}

// Called after the device went idle for a new swapchain, so the old pipeline is unused.
bool Build(vk::Format format, float) {
    Shown& shown = TheShown();
    if (shown.device == nullptr || !shown.layout) {
        return false;
    }
    Pipeline::Destroy(*shown.device, shown.pipeline);
    GraphicsPipelineInfo info;
    info.vertex = Shaders::show_target_vert;
    info.fragment = Shaders::show_target_frag;
    info.color_format = format;
    info.set_layouts = std::span{&shown.layout, 1};
    shown.pipeline = CreateGraphicsPipeline(*shown.device, info);
    return static_cast<bool>(shown.pipeline.pipeline);
}

void Prepare(vk::CommandBuffer, const Scene::Header&, std::uint64_t, std::uint64_t) {}

vk::Image GainImage(vk::CommandBuffer, const Scene::Header&, bool) {
    return {};
}

void EndPass(vk::CommandBuffer) {}

std::uint32_t TargetCount() {
    return 0;
}

vk::Extent2D TargetExtent(std::uint32_t) {
    return {};
}

vk::Image TargetImage(std::uint32_t) {
    return {};
}

std::uint32_t DrawCount(const Scene::Header&, std::uint32_t) {
    return 0;
}

void CopyPicture(vk::CommandBuffer, const Scene::Header&, std::uint64_t, std::uint64_t,
                 vk::Buffer, std::uint32_t, std::uint32_t, vk::Image) {}

void ShowTarget(vk::CommandBuffer cmd, const Scene::Header&, vk::Extent2D swapchain,
                std::uint32_t) {
    Shown& shown = TheShown();
    const vk::ImageView picture = Look::SceneColorView();
    if (!shown.pipeline.pipeline || !picture || swapchain.width == 0 || swapchain.height == 0) {
        return;
    }
    const auto& d = shown.device->dispatch;
    // The picture's view changes only when the scene is resized, after the device went idle.
    if (picture != shown.written) {
        const vk::DescriptorImageInfo image{shown.sampler, picture,
                                            vk::ImageLayout::eShaderReadOnlyOptimal};
        const vk::WriteDescriptorSet write{shown.set, 0, 0, 1,
                                           vk::DescriptorType::eCombinedImageSampler, &image};
        shown.device->device.updateDescriptorSets(write, {}, d);
        shown.written = picture;
    }
    // The widest (or tallest) 16:9 rectangle in the window, centred; the rest stays as cleared.
    const double width = swapchain.width;
    const double height = swapchain.height;
    const double shown_width = std::min(width, height * 16.0 / 9.0);
    const double shown_height = std::min(height, width * 9.0 / 16.0);
    const vk::Viewport viewport{static_cast<float>((width - shown_width) / 2),
                                static_cast<float>((height - shown_height) / 2),
                                static_cast<float>(shown_width), static_cast<float>(shown_height),
                                0.0f, 1.0f};
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, shown.pipeline.pipeline, d);
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, shown.pipeline.layout, 0, shown.set,
                           {}, d);
    cmd.setViewport(0, viewport, d);
    cmd.setScissor(0, vk::Rect2D{{0, 0}, swapchain}, d);
    cmd.draw(3, 1, 0, 0, d);
}

} // namespace Orvane::Ui

namespace Orvane::ImGuiRelay {
bool Start(const Device&, Memory&) {
    return true;
}
bool Build(vk::Format, float) {
    return true;
}
void Update(vk::CommandBuffer, std::uint64_t, std::uint64_t) {}
void Draw(vk::CommandBuffer, vk::Extent2D) {}
} // namespace Orvane::ImGuiRelay

namespace Orvane::Photo {
void Record(Memory&, vk::CommandBuffer, const Scene::Header&, std::uint32_t) {}
void Collect(std::uint32_t) {}
} // namespace Orvane::Photo

namespace Orvane::Screenshot {
void Record(Memory&, vk::CommandBuffer, const Scene::Header&, std::uint32_t) {}
void Collect(std::uint32_t) {}
} // namespace Orvane::Screenshot
