#include "graphics/orvane/passes/passes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "graphics/orvane/catcher.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/meshes.h"
#include "graphics/orvane/pipeline.h"

namespace Orvane::PassesDetail {

namespace {
std::mutex g_mutex;
std::string g_failing;
std::vector<std::string> g_calls;
std::vector<std::string> g_steps;
} // namespace

void FailStep(std::string_view step) {
    std::scoped_lock lock{g_mutex};
    g_failing = step;
}

std::vector<std::string> Calls() {
    std::scoped_lock lock{g_mutex};
    return g_calls;
}

void NoteCall(std::string call) {
    std::scoped_lock lock{g_mutex};
    g_calls.push_back(std::move(call));
}

void ClearCalls() {
    std::scoped_lock lock{g_mutex};
    g_calls.clear();
}

std::vector<std::string> Steps() {
    std::scoped_lock lock{g_mutex};
    return g_steps;
}

void ClearSteps() {
    std::scoped_lock lock{g_mutex};
    g_steps.clear();
}

} // namespace Orvane::PassesDetail

namespace Orvane {

namespace {

// Whether a stand-in's fallible setter may succeed: false only for the one a test chose to fail.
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

} // namespace

// clang-format off
const char* const SectionNames[SectionCount] = {
    "uploads",          "deformers",         "kernels",          "sim copies",
    "sim update",       "sim clear",         "sim move",         "sim spawn",
    "sim samples",      "point lights",      "self translucent", "shadow opaque 0",
    "shadow alpha 0",   "shadow leaves 0",   "shadow particles 0", "shadow opaque 1",
    "shadow alpha 1",   "shadow leaves 1",   "shadow particles 1", "shadow opaque 2",
    "shadow alpha 2",   "shadow leaves 2",   "shadow particles 2", "fog bake",
    "fog density",      "fog shadow",        "fog scatter",      "world opaque",
    "world decals",     "metaballs",         "vegetation",       "particle surfaces",
    "surfaces end",     "lines",             "character depth",  "occlusion",
    "velocity",         "light",             "lambert",          "enemies forward",
    "characters",       "sky",               "enemies alpha",    "character glass",
    "contours",         "low opaque",        "effects bg",       "low transparent",
    "glass",            "water",             "effects fg",       "fog apply",
    "particles",        "effects topmost",   "meter",            "bloom",
    "motion blur",      "antialias",         "composite",        "ui",
    "present",
};
// clang-format on

bool EnterStep(std::string_view step) {
    std::scoped_lock lock{PassesDetail::g_mutex};
    PassesDetail::g_steps.emplace_back(step);
    if (!PassesDetail::g_failing.empty() && PassesDetail::g_failing == step) {
        LOG_ERROR(Render_Vulkan, "Orvane: {} failed", step);
        return false;
    }
    return true;
}

void ImageBarrier(const Device& device, vk::CommandBuffer cmd, vk::Image image,
                  vk::ImageLayout from, vk::ImageLayout to, vk::PipelineStageFlags2 src_stage,
                  vk::AccessFlags2 src_access, vk::PipelineStageFlags2 dst_stage,
                  vk::AccessFlags2 dst_access, vk::ImageAspectFlags aspect) {
    const vk::ImageSubresourceRange first_level{aspect, 0, 1, 0, 1};
    // Equal families: no ownership moves.
    const vk::ImageMemoryBarrier2 barrier{src_stage, src_access, dst_stage, dst_access, from, to,
                                          0,         0,          image,     first_level};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier}, device.dispatch);
}

vk::Sampler MakeClampedSampler(const Device& device, vk::Filter filter) {
    vk::SamplerCreateInfo info{};
    info.magFilter = filter;
    info.minFilter = filter;
    info.mipmapMode = vk::SamplerMipmapMode::eNearest;
    info.addressModeU = vk::SamplerAddressMode::eClampToEdge;
    info.addressModeV = vk::SamplerAddressMode::eClampToEdge;
    info.addressModeW = vk::SamplerAddressMode::eClampToEdge;
    info.minLod = 0.0f;
    info.maxLod = 0.0f;
    const auto made = device.device.createSampler(info, nullptr, device.dispatch);
    return made.result == vk::Result::eSuccess ? made.value : vk::Sampler{};
}

bool MakeOneSet(const Device& device, std::span<const vk::DescriptorSetLayoutBinding> bindings,
                vk::DescriptorSetLayout& layout, vk::DescriptorPool& pool, vk::DescriptorSet& set) {
    const auto& d = device.dispatch;
    const auto made_layout = device.device.createDescriptorSetLayout({{}, bindings}, nullptr, d);
    if (made_layout.result != vk::Result::eSuccess) {
        return false;
    }
    layout = made_layout.value;
    std::vector<vk::DescriptorPoolSize> sizes;
    for (const vk::DescriptorSetLayoutBinding& binding : bindings) {
        const auto same =
            std::ranges::find(sizes, binding.descriptorType, &vk::DescriptorPoolSize::type);
        if (same == sizes.end()) {
            sizes.push_back({binding.descriptorType, binding.descriptorCount});
        } else {
            same->descriptorCount += binding.descriptorCount;
        }
    }
    const auto made_pool = device.device.createDescriptorPool({{}, 1, sizes}, nullptr, d);
    if (made_pool.result != vk::Result::eSuccess) {
        return false;
    }
    pool = made_pool.value;
    const vk::DescriptorSetAllocateInfo allocate{pool, layout};
    return device.device.allocateDescriptorSets(&allocate, &set, d) == vk::Result::eSuccess;
}

void DestroySetObjects(const Device& device, vk::Sampler& sampler, vk::DescriptorSetLayout& layout,
                       vk::DescriptorPool& pool) {
    const auto& d = device.dispatch;
    if (pool) {
        device.device.destroyDescriptorPool(pool, nullptr, d);
    }
    if (layout) {
        device.device.destroyDescriptorSetLayout(layout, nullptr, d);
    }
    if (sampler) {
        device.device.destroySampler(sampler, nullptr, d);
    }
    pool = vk::DescriptorPool{};
    layout = vk::DescriptorSetLayout{};
    sampler = vk::Sampler{};
}

bool RoomFits(const Scene::Room& room, std::uint64_t offset, std::uint64_t slot_size) {
    const std::uint64_t bytes = SceneRing::RoomBytes(room);
    return bytes <= slot_size && offset <= slot_size - bytes;
}

bool NamesRecords(const SceneRing::DrawIndexedCommand& command, std::uint32_t records) {
    return command.first_instance < records &&
           command.instance_count <= records - command.first_instance;
}

void PipelineGate::WaitAndReset() {
    std::unique_lock lock{mutex};
    done.wait(lock, [this] { return pending == 0; });
    built.store(false, std::memory_order_release);
}

void PipelineGate::Begin() {
    std::scoped_lock lock{mutex};
    ++pending;
}

bool PipelineGate::Check(const Device& device, bool all, Pipeline& spare) {
    if (all && fail_next.exchange(false)) {
        Pipeline::Destroy(device, spare);
        return false;
    }
    return all;
}

void PipelineGate::End(const Device& device, bool all) {
    if (all) {
        SavePipelineCache(device);
    }
    built.store(all, std::memory_order_release);
    {
        std::scoped_lock lock{mutex};
        --pending;
    }
    done.notify_all();
}

std::int64_t PipelineGate::Milliseconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

bool PipelineGate::Built() const {
    return built.load(std::memory_order_acquire);
}

void PipelineGate::FailNext() {
    fail_next.store(true);
}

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
    return true;
}
bool Resize(vk::Extent2D render, vk::Extent2D, vk::Format, vk::ImageView depth) {
    g_memory->DestroyImage(g_scene_color);
    g_extent = vk::Extent2D{};
    g_depth = depth;
    g_scene_color = g_memory->CreateImage(
        vk::Format::eR16G16B16A16Sfloat, render,
        vk::ImageUsageFlagBits::eColorAttachment | vk::ImageUsageFlagBits::eTransferSrc |
            vk::ImageUsageFlagBits::eTransferDst | vk::ImageUsageFlagBits::eSampled |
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
                 S::eNone, A::eNone, S::eClear, A::eTransferWrite, vk::ImageAspectFlagBits::eColor);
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
    const vk::RenderingAttachmentInfo color{
        g_scene_color.view,          L::eColorAttachmentOptimal,   {}, {}, {},
        vk::AttachmentLoadOp::eLoad, vk::AttachmentStoreOp::eStore};
    const vk::RenderingAttachmentInfo depth{g_depth,
                                            L::eDepthReadOnlyOptimal,
                                            {},
                                            {},
                                            {},
                                            vk::AttachmentLoadOp::eLoad,
                                            vk::AttachmentStoreOp::eNone};
    cmd.beginRendering(vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, g_extent}, 1, 0, color, &depth}, d);
    glow(cmd);
    cmd.endRendering(d);
    ImageBarrier(*g_device, cmd, g_scene_color.image, L::eColorAttachmentOptimal,
                 L::eShaderReadOnlyOptimal, S::eColorAttachmentOutput, A::eColorAttachmentWrite,
                 S::eFragmentShader | S::eComputeShader,
                 A::eShaderSampledRead | A::eShaderStorageRead, vk::ImageAspectFlagBits::eColor);
}
void RecordAntialias(vk::CommandBuffer, std::uint64_t, std::uint64_t, bool, vk::Extent2D, float) {}
void RecordComposite(vk::CommandBuffer, std::uint64_t, std::uint64_t, vk::Image, float) {}
void LogAndReadMeter(vk::CommandBuffer, std::uint64_t) {}
} // namespace Look

namespace Contours {
bool Start(const Device&, Memory&, vk::Format, vk::Format) {
    return true;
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

namespace Glass {
bool Start(const Device&, Memory&, vk::Format, vk::Format) {
    return true;
}
bool Resize(vk::Extent2D) {
    return true;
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
void RecordMask(vk::CommandBuffer, const Scene::Header&, std::uint64_t, vk::Buffer, vk::DeviceSize,
                vk::Extent2D) {}
} // namespace Glass

namespace Particles {
bool Start(const Device&, Memory&, vk::Format, vk::Format) {
    return true;
}
bool Resize(vk::ImageView, vk::ImageView, vk::Extent2D) {
    return true;
}
void SetDistortion(bool on) {
    Note("Particles::SetDistortion({})", on ? 1 : 0);
}
void RecordSimulation(vk::CommandBuffer cmd, const Scene::Header&, std::uint64_t, std::uint64_t,
                      vk::Buffer, vk::DeviceSize, std::uint64_t) {
    for (std::uint32_t section = 3; section <= 7; ++section) {
        PassTimes::Mark(cmd, section);
    }
}
void RecordSamples(vk::CommandBuffer, const Scene::Header&, std::uint64_t, const Scene::Room&,
                   std::uint64_t) {}
bool IsSettled() {
    return true;
}
bool Select(std::uint64_t, std::uint32_t) {
    return false;
}
void DownsampleScene(vk::CommandBuffer, const Scene::Header&, bool) {}
void DownsampleDepth(vk::CommandBuffer, vk::Image) {}
void RecordSurfaces(vk::CommandBuffer, const Scene::Header&, std::uint64_t, std::uint64_t,
                    vk::Buffer, vk::DeviceSize) {}
void RecordColors(vk::CommandBuffer, const Scene::Header&, std::uint64_t) {}
void RecordSelfTranslucent(vk::CommandBuffer, const Scene::Header&, std::uint64_t, std::uint64_t,
                           vk::Buffer, vk::DeviceSize) {}
void Record(vk::CommandBuffer, const Scene::Header&, std::uint64_t, std::uint64_t, vk::Buffer,
            vk::DeviceSize, vk::ImageView, const SceneTargets&, vk::Extent2D, std::uint32_t) {}
} // namespace Particles

namespace Water {
bool Start(const Device&, Memory&, vk::Format, vk::Format) {
    return true;
}
bool Resize(vk::Extent2D, vk::ImageView) {
    return true;
}
void Record(vk::CommandBuffer, const Scene::Header&, std::uint64_t, vk::Buffer, vk::DeviceSize,
            vk::ImageView, const SceneTargets&, vk::Extent2D) {}
} // namespace Water

namespace Vegetation {
bool Start(const Device&, Memory&, std::span<const vk::Format, 3>, vk::Format, vk::Format) {
    return true;
}
void LogTiming(vk::CommandBuffer, const Scene::Header&, std::uint64_t, float) {}
void Record(vk::CommandBuffer, const Scene::Header&, std::uint64_t, vk::Buffer, vk::DeviceSize) {}
} // namespace Vegetation

} // namespace Orvane
