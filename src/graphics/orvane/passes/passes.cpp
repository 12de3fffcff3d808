#include "graphics/orvane/passes/passes.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/meshes.h"

namespace Orvane::PassesDetail {

namespace {
std::mutex g_mutex;
std::string g_failing;
std::vector<std::string> g_calls;
} // namespace

void FailStep(std::string_view step) {
    std::scoped_lock lock{g_mutex};
    g_failing = step;
}

std::vector<std::string> Calls() {
    std::scoped_lock lock{g_mutex};
    return g_calls;
}

void ClearCalls() {
    std::scoped_lock lock{g_mutex};
    g_calls.clear();
}

} // namespace Orvane::PassesDetail

namespace Orvane {

namespace {

// Whether a stand-in step may succeed: false only for the step a test chose to fail.
bool Succeeds(std::string_view step) {
    std::scoped_lock lock{PassesDetail::g_mutex};
    if (!PassesDetail::g_failing.empty() && PassesDetail::g_failing == step) {
        LOG_ERROR(Render_Vulkan, "Orvane: {} failed", step);
        return false;
    }
    return true;
}

template <typename... Args>
void Note(fmt::format_string<Args...> format, Args&&... args) {
    std::scoped_lock lock{PassesDetail::g_mutex};
    PassesDetail::g_calls.push_back(fmt::format(format, std::forward<Args>(args)...));
}

// A set layout of `count` bindings of one type, partially bound: the passes that fill them are
// not written yet, and the shaders that bind them never read an unwritten one.
bool MakeSet(const Device& device, vk::DescriptorType type, std::uint32_t count,
             vk::DescriptorSetLayout& layout, vk::DescriptorPool& pool, vk::DescriptorSet& set) {
    const auto& d = device.dispatch;
    using S = vk::ShaderStageFlagBits;
    std::vector<vk::DescriptorSetLayoutBinding> bindings;
    std::vector<vk::DescriptorBindingFlags> flags(count,
                                                 vk::DescriptorBindingFlagBits::ePartiallyBound);
    for (std::uint32_t i = 0; i < count; ++i) {
        bindings.push_back({i, type, 1, S::eVertex | S::eFragment | S::eCompute});
    }
    const vk::DescriptorSetLayoutBindingFlagsCreateInfo binding_flags{flags};
    const auto made_layout = device.device.createDescriptorSetLayout(
        vk::DescriptorSetLayoutCreateInfo{{}, bindings, &binding_flags}, nullptr, d);
    if (made_layout.result != vk::Result::eSuccess) {
        return false;
    }
    layout = made_layout.value;
    const vk::DescriptorPoolSize size{type, count};
    const auto made_pool =
        device.device.createDescriptorPool(vk::DescriptorPoolCreateInfo{{}, 1, size}, nullptr, d);
    if (made_pool.result != vk::Result::eSuccess) {
        return false;
    }
    pool = made_pool.value;
    const vk::DescriptorSetAllocateInfo allocate{pool, layout};
    return device.device.allocateDescriptorSets(&allocate, &set, d) == vk::Result::eSuccess;
}

} // namespace

void ImageBarrier(const Device& device, vk::CommandBuffer cmd, vk::Image image,
                  vk::ImageLayout from, vk::ImageLayout to, vk::PipelineStageFlags2 src_stage,
                  vk::AccessFlags2 src_access, vk::PipelineStageFlags2 dst_stage,
                  vk::AccessFlags2 dst_access, vk::ImageAspectFlags aspect) {
    const vk::ImageMemoryBarrier2 barrier{src_stage, src_access, dst_stage, dst_access, from, to,
                                          VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image,
                                          vk::ImageSubresourceRange{aspect, 0, 1, 0, 1}};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier}, device.dispatch);
}

namespace Shadows {
namespace {
vk::DescriptorSetLayout g_layout;
vk::DescriptorPool g_pool;
vk::DescriptorSet g_set;
} // namespace

bool Start(const Device& device, Memory&, std::uint32_t) {
    if (!Succeeds("Shadows::Start")) {
        return false;
    }
    // The four cascade map bindings.
    return MakeSet(device, vk::DescriptorType::eCombinedImageSampler, 4, g_layout, g_pool, g_set);
}
bool Choose(Settings::Quality quality) {
    Note("Shadows::Choose({})", static_cast<std::uint32_t>(quality));
    return Succeeds("Shadows::Choose");
}
vk::DescriptorSetLayout MapImage() {
    return g_layout;
}
vk::DescriptorSet Set() {
    return g_set;
}
vk::ImageView MapView() {
    return {};
}
void Record(vk::CommandBuffer, const Scene::Header&, std::uint64_t, std::uint64_t, vk::Buffer,
            vk::DeviceSize, vk::QueryPool, std::uint32_t, std::uint32_t, std::uint32_t) {}
void Collect(std::uint32_t) {}
} // namespace Shadows

namespace ShadowDistance {
void Apply(Settings::Quality quality) {
    Note("ShadowDistance::Apply({})", static_cast<std::uint32_t>(quality));
}
} // namespace ShadowDistance

namespace Look {
namespace {
const Device* g_device = nullptr;
Memory* g_memory = nullptr;
Image g_scene_color{};
vk::Extent2D g_extent{};
vk::ImageView g_depth;
bool g_never_drawn = false;
} // namespace

bool Start(const Device& device, Memory& memory, vk::Format) {
    g_device = &device;
    g_memory = &memory;
    return Succeeds("Look::Start");
}
bool Resize(vk::Extent2D render, vk::Extent2D, vk::Format, vk::ImageView depth) {
    g_memory->DestroyImage(g_scene_color);
    g_extent = vk::Extent2D{};
    g_depth = depth;
    if (!Succeeds("Look::Resize")) {
        return false;
    }
    g_scene_color = g_memory->CreateImage(vk::Format::eR16G16B16A16Sfloat, render,
                                          vk::ImageUsageFlagBits::eColorAttachment |
                                              vk::ImageUsageFlagBits::eTransferSrc |
                                              vk::ImageUsageFlagBits::eTransferDst |
                                              vk::ImageUsageFlagBits::eSampled |
                                              vk::ImageUsageFlagBits::eStorage,
                                          vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
    if (!g_scene_color.image) {
        return false;
    }
    g_extent = render;
    g_never_drawn = true;
    return true;
}
void ClearIfNeverDrawn(vk::CommandBuffer cmd) {
    if (!g_never_drawn || !g_scene_color.image) {
        return;
    }
    g_never_drawn = false;
    using S = vk::PipelineStageFlagBits2;
    using A = vk::AccessFlagBits2;
    using L = vk::ImageLayout;
    ImageBarrier(*g_device, cmd, g_scene_color.image, L::eUndefined, L::eTransferDstOptimal,
                 S::eNone, A::eNone, S::eClear, A::eTransferWrite,
                 vk::ImageAspectFlagBits::eColor);
    cmd.clearColorImage(g_scene_color.image, L::eTransferDstOptimal,
                        vk::ClearColorValue{std::array<float, 4>{0, 0, 0, 1}},
                        vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1},
                        g_device->dispatch);
    ImageBarrier(*g_device, cmd, g_scene_color.image, L::eTransferDstOptimal,
                 L::eShaderReadOnlyOptimal, S::eClear, A::eTransferWrite,
                 S::eFragmentShader | S::eComputeShader,
                 A::eShaderSampledRead | A::eShaderStorageRead, vk::ImageAspectFlagBits::eColor);
}
vk::Image SceneColorImage() {
    return g_scene_color.image;
}
vk::ImageView SceneColorView() {
    return g_scene_color.view;
}
vk::Extent2D SceneColorExtent() {
    return g_extent;
}
void Configure(bool bloom, bool antialiasing, std::uint32_t sharpening_percent) {
    Note("Look::Configure({},{},{})", bloom ? 1 : 0, antialiasing ? 1 : 0, sharpening_percent);
}
void RecordSky(vk::CommandBuffer, std::uint64_t) {}
// Reached only in frames that drew the scene colour, which leave it readable.
void RecordMeter(vk::CommandBuffer, std::uint64_t) {
    g_never_drawn = false;
}
// Without the bloom's own targets the glow list is added straight onto the scene colour, tested
// against the world's depth, so that glowing surfaces still show.
void RecordBloom(vk::CommandBuffer cmd, const Scene::Header&, std::uint64_t, std::uint32_t,
                 const std::function<void(vk::CommandBuffer)>& glow) {
    if (!glow || !g_scene_color.image || !g_depth) {
        return;
    }
    using S = vk::PipelineStageFlagBits2;
    using A = vk::AccessFlagBits2;
    using L = vk::ImageLayout;
    const auto& d = g_device->dispatch;
    ImageBarrier(*g_device, cmd, g_scene_color.image, L::eShaderReadOnlyOptimal,
                 L::eColorAttachmentOptimal, S::eFragmentShader | S::eComputeShader,
                 A::eShaderSampledRead | A::eShaderStorageRead, S::eColorAttachmentOutput,
                 A::eColorAttachmentRead | A::eColorAttachmentWrite,
                 vk::ImageAspectFlagBits::eColor);
    const vk::RenderingAttachmentInfo color{g_scene_color.view, L::eColorAttachmentOptimal,
                                            {}, {}, {}, vk::AttachmentLoadOp::eLoad,
                                            vk::AttachmentStoreOp::eStore};
    const vk::RenderingAttachmentInfo depth{g_depth, L::eDepthReadOnlyOptimal, {}, {}, {},
                                            vk::AttachmentLoadOp::eLoad,
                                            vk::AttachmentStoreOp::eNone};
    cmd.beginRendering(vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, g_extent}, 1, 0, color, &depth},
                       d);
    glow(cmd);
    cmd.endRendering(d);
    ImageBarrier(*g_device, cmd, g_scene_color.image, L::eColorAttachmentOptimal,
                 L::eShaderReadOnlyOptimal, S::eColorAttachmentOutput,
                 A::eColorAttachmentWrite, S::eFragmentShader | S::eComputeShader,
                 A::eShaderSampledRead | A::eShaderStorageRead, vk::ImageAspectFlagBits::eColor);
}
void RecordAntialias(vk::CommandBuffer, std::uint64_t, std::uint64_t, bool, vk::Extent2D,
                     float) {}
void RecordComposite(vk::CommandBuffer, std::uint64_t, std::uint64_t, vk::Image, float) {}
void LogAndReadMeter(vk::CommandBuffer, std::uint64_t) {}
} // namespace Look

namespace World {
namespace {
const Device* g_device = nullptr;
}
bool Start(const Device& device, Memory&, vk::Format, vk::Format) {
    g_device = &device;
    return Succeeds("World::Start");
}
bool Resize(vk::Extent2D, vk::ImageView, vk::ImageView) {
    return Succeeds("World::Resize");
}
vk::ImageView SurfaceView() {
    return {};
}
void SetDetail(bool decals) {
    Note("World::SetDetail({})", decals ? 1 : 0);
}
void Invalidate() {
    Note("World::Invalidate()");
}
// Without the world surfaces the world's depth is only cleared to the far plane (0), so the
// passes that test against it see a defined depth. The clear is a transfer: lavapipe leaves the
// attachment of a rendering in which nothing is drawn as it was.
void Record(vk::CommandBuffer cmd, const Scene::Header&, std::uint64_t, bool, std::uint64_t,
            vk::Buffer, vk::DeviceSize, std::uint32_t, const SceneTargets& targets) {
    if (!targets.depth || targets.extent.width == 0 || targets.extent.height == 0) {
        return;
    }
    using S = vk::PipelineStageFlagBits2;
    using A = vk::AccessFlagBits2;
    using L = vk::ImageLayout;
    ImageBarrier(*g_device, cmd, targets.depth, L::eDepthAttachmentOptimal,
                 L::eTransferDstOptimal, S::eEarlyFragmentTests | S::eLateFragmentTests,
                 A::eDepthStencilAttachmentRead | A::eDepthStencilAttachmentWrite, S::eClear,
                 A::eTransferWrite, vk::ImageAspectFlagBits::eDepth);
    cmd.clearDepthStencilImage(
        targets.depth, L::eTransferDstOptimal, vk::ClearDepthStencilValue{0.0f, 0},
        vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eDepth, 0, 1, 0, 1},
        g_device->dispatch);
    ImageBarrier(*g_device, cmd, targets.depth, L::eTransferDstOptimal,
                 L::eDepthAttachmentOptimal, S::eClear, A::eTransferWrite,
                 S::eEarlyFragmentTests | S::eLateFragmentTests,
                 A::eDepthStencilAttachmentRead | A::eDepthStencilAttachmentWrite,
                 vk::ImageAspectFlagBits::eDepth);
}
void RecordLines(vk::CommandBuffer, std::uint64_t) {}
void RecordOcclusion(vk::CommandBuffer, std::uint64_t) {}
void RecordLight(vk::CommandBuffer, std::uint64_t, const void*, std::uint32_t) {}
} // namespace World

namespace Contours {
bool Start(const Device&, Memory&, vk::Format, vk::Format) {
    return Succeeds("Contours::Start");
}
bool Hold(const Scene::Room&, std::uint64_t) {
    return Succeeds("Contours::Hold");
}
void Retire(std::uint64_t) {}
void RecordKernels(vk::CommandBuffer, const Scene::Header&, std::uint64_t, vk::Buffer,
                   vk::DeviceSize) {}
void Record(vk::CommandBuffer, const Scene::Header&, std::uint64_t, vk::Buffer, vk::DeviceSize,
            vk::Extent2D) {}
} // namespace Contours

namespace Fog {
namespace {
bool g_shadows = true;
}
bool Start(const Device&, Memory&, vk::Format) {
    return Succeeds("Fog::Start");
}
void Resize(vk::ImageView, vk::ImageView, vk::ImageView) {}
bool SetShadows(bool on) {
    Note("Fog::SetShadows({})", on ? 1 : 0);
    const bool changed = on != g_shadows;
    g_shadows = on;
    return changed;
}
void Record(vk::CommandBuffer, const Scene::Header&, std::uint64_t) {}
void RecordApply(vk::CommandBuffer, std::uint64_t, vk::Extent2D) {}
void Log(std::uint64_t) {}
} // namespace Fog

namespace Glass {
bool Start(const Device&, Memory&, vk::Format, vk::Format) {
    return Succeeds("Glass::Start");
}
bool Resize(vk::Extent2D) {
    return Succeeds("Glass::Resize");
}
vk::Image SceneCopyImage() {
    return {};
}
vk::ImageView SceneCopyView() {
    return {};
}
void SetRefraction(bool on) {
    Note("Glass::SetRefraction({})", on ? 1 : 0);
}
// Without the glass pass there is no scene copy to draw into.
bool HasWork(const Scene::Header&) {
    return false;
}
void ClearOnce(vk::CommandBuffer) {}
void Record(vk::CommandBuffer, const Scene::Header&, std::uint64_t, vk::Buffer, vk::DeviceSize,
            const SceneTargets&, vk::Extent2D, bool) {}
void RecordMask(vk::CommandBuffer, const Scene::Header&, std::uint64_t, vk::Buffer,
                vk::DeviceSize, vk::Extent2D) {}
} // namespace Glass

namespace SelfTranslucent {
namespace {
vk::DescriptorSetLayout g_layout;
vk::DescriptorPool g_pool;
vk::DescriptorSet g_set;
} // namespace
bool Start(const Device& device, Memory&) {
    if (!Succeeds("SelfTranslucent::Start")) {
        return false;
    }
    // The colour and the depth image of the self-translucent draws.
    return MakeSet(device, vk::DescriptorType::eSampledImage, 2, g_layout, g_pool, g_set);
}
bool Resize(vk::Extent2D) {
    return Succeeds("SelfTranslucent::Resize");
}
vk::DescriptorSetLayout Image() {
    return g_layout;
}
vk::DescriptorSet Set() {
    return g_set;
}
vk::ImageView View() {
    return {};
}
void Record(vk::CommandBuffer, const Scene::Header&, std::uint64_t, std::uint64_t, vk::Buffer,
            vk::DeviceSize) {}
} // namespace SelfTranslucent

namespace Particles {
bool Start(const Device&, Memory&, vk::Format, vk::Format) {
    return Succeeds("Particles::Start");
}
bool Resize(vk::ImageView, vk::ImageView, vk::Extent2D) {
    return Succeeds("Particles::Resize");
}
void SetDistortion(bool on) {
    Note("Particles::SetDistortion({})", on ? 1 : 0);
}
void RecordSimulation(vk::CommandBuffer, const Scene::Header&, std::uint64_t, std::uint64_t,
                      vk::Buffer, vk::DeviceSize, std::uint64_t) {}
void RecordSamples(vk::CommandBuffer, const Scene::Header&, std::uint64_t, const Scene::Room&,
                   std::uint64_t) {}
bool Select(std::uint64_t, std::uint32_t) {
    return false;
}
void Record(vk::CommandBuffer, const Scene::Header&, std::uint64_t, std::uint64_t, vk::Buffer,
            vk::DeviceSize, vk::ImageView, const SceneTargets&, vk::Extent2D, std::uint32_t) {}
} // namespace Particles

namespace PointLights {
bool Start(const Device&, Memory&) {
    return Succeeds("PointLights::Start");
}
std::uint64_t Address() {
    return 0;
}
void Record(vk::CommandBuffer, const Scene::Header&, std::uint64_t) {}
} // namespace PointLights

namespace ShadowTrace {
bool Start(const Device&, Memory&) {
    return Succeeds("ShadowTrace::Start");
}
bool Resize(vk::Extent2D, vk::ImageView) {
    return Succeeds("ShadowTrace::Resize");
}
void Record(vk::CommandBuffer, std::uint64_t, bool) {}
} // namespace ShadowTrace

namespace MotionBlur {
bool Start(const Device&, Memory&, vk::Format) {
    return Succeeds("MotionBlur::Start");
}
bool Resize(vk::Extent2D, vk::ImageView, vk::ImageView, vk::ImageView, vk::Image,
            vk::ImageView) {
    return Succeeds("MotionBlur::Resize");
}
void SetLow(bool low) {
    Note("MotionBlur::SetLow({})", low ? 1 : 0);
}
void Record(vk::CommandBuffer, std::uint64_t) {}
} // namespace MotionBlur

namespace Effects {
bool Start(const Device&, vk::Format, vk::Format) {
    return Succeeds("Effects::Start");
}
void Resize(vk::ImageView, vk::ImageView) {}
void RecordBackground(vk::CommandBuffer, const Scene::Header&, std::uint64_t, std::uint64_t,
                      vk::Buffer, vk::DeviceSize, vk::ImageView, const SceneTargets&,
                      vk::Extent2D) {}
void RecordForeground(vk::CommandBuffer, const Scene::Header&, std::uint64_t, std::uint64_t,
                      vk::Buffer, vk::DeviceSize, vk::ImageView, const SceneTargets&,
                      vk::Extent2D) {}
void RecordTopmost(vk::CommandBuffer, const Scene::Header&, std::uint64_t, std::uint64_t,
                   vk::Buffer, vk::DeviceSize, vk::ImageView, const SceneTargets&,
                   vk::Extent2D) {}
} // namespace Effects

namespace Enemies {
bool Start(const Device&, vk::Format, vk::Format) {
    return Succeeds("Enemies::Start");
}
void RecordDepth(vk::CommandBuffer, const Scene::Header&, std::uint64_t, vk::Buffer,
                 vk::DeviceSize, vk::Extent2D) {}
void RecordForward(vk::CommandBuffer, const Scene::Header&, std::uint64_t, vk::Buffer,
                   vk::DeviceSize, vk::Extent2D) {}
void RecordAlpha(vk::CommandBuffer, const Scene::Header&, std::uint64_t, vk::Buffer,
                 vk::DeviceSize, vk::Extent2D) {}
} // namespace Enemies

namespace CharacterGlass {
bool Start(const Device&, vk::Format, vk::Format) {
    return Succeeds("CharacterGlass::Start");
}
void Record(vk::CommandBuffer, const Scene::Header&, std::uint64_t, vk::Buffer, vk::DeviceSize,
            vk::Extent2D) {}
} // namespace CharacterGlass

namespace Water {
bool Start(const Device&, Memory&, vk::Format, vk::Format) {
    return Succeeds("Water::Start");
}
bool Resize(vk::Extent2D, vk::ImageView) {
    return Succeeds("Water::Resize");
}
void Record(vk::CommandBuffer, const Scene::Header&, std::uint64_t, vk::Buffer, vk::DeviceSize,
            vk::ImageView, const SceneTargets&, vk::Extent2D) {}
} // namespace Water

namespace Vegetation {
bool Start(const Device&, Memory&, std::span<const vk::Format, 3>, vk::Format, vk::Format) {
    return Succeeds("Vegetation::Start");
}
void LogTiming(vk::CommandBuffer, const Scene::Header&, std::uint64_t, float) {}
} // namespace Vegetation

} // namespace Orvane
