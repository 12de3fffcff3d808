/*
 * Wraps the Vulkan set-up work that drawing passes have in common: descriptor layouts, pools and
 * sets, samplers, barriers, attachments, viewports and the start and finish of a pipeline build.
 * Makers report failure through a null handle, false or a SetMade value, and the Destroy overloads
 * reset the handles they are given. A pass using the depth-and-behind set calls MakeReadsAndBuild,
 * which makes samplers and set before it starts the build; the build function then ends in
 * FinishBuild, which closes the gate StartBuild opened. Image views are written into the set
 * separately, by WriteDepthAndBehind.
 */
#include "graphics/orvane/passes/pass_setup.h"

#include <algorithm>
#include <array>

#include "common/logging/log.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/upscalers/upscaler.h"

namespace Orvane {

vk::DescriptorSetLayout MakeSetLayout(const Device& device,
                                      std::span<const vk::DescriptorSetLayoutBinding> bindings) {
    // The cast relies on Vulkan-Hpp structures having the same memory layout as their C
    // counterparts, so the bindings pass through without a copy.
    return Device::CreateDescriptorSetLayout(
        device, reinterpret_cast<const VkDescriptorSetLayoutBinding*>(bindings.data()),
        static_cast<std::uint32_t>(bindings.size()));
}

vk::DescriptorPool MakePool(const Device& device, std::uint32_t max_sets,
                            std::span<const vk::DescriptorPoolSize> sizes) {
    // The pool is made without the free-descriptor-set flag, so its sets can't be returned one by
    // one; they go when the pool is destroyed or reset.
    const auto made = device.device.createDescriptorPool(
        vk::DescriptorPoolCreateInfo{{}, max_sets, sizes}, nullptr, device.dispatch);
    return made.result == vk::Result::eSuccess ? made.value : vk::DescriptorPool{};
}

// Adds up descriptors by type over all layouts, each binding multiplied by the number of sets
// using it. Two sets with bindings of one sampled image, one sampler, one sampled image and one
// sampler give two entries: 4 sampled images and 4 samplers.
std::vector<vk::DescriptorPoolSize> PoolSizes(std::initializer_list<SetsOf> sets) {
    std::vector<vk::DescriptorPoolSize> sizes;
    for (const SetsOf& of : sets) {
        for (const vk::DescriptorSetLayoutBinding& binding : of.bindings) {
            const auto same =
                std::ranges::find(sizes, binding.descriptorType, &vk::DescriptorPoolSize::type);
            if (same == sizes.end()) {
                sizes.push_back({binding.descriptorType, binding.descriptorCount * of.count});
            } else {
                same->descriptorCount += binding.descriptorCount * of.count;
            }
        }
    }
    return sizes;
}

vk::DescriptorPool MakePool(const Device& device, std::initializer_list<SetsOf> sets) {
    std::uint32_t count = 0;
    for (const SetsOf& of : sets) {
        count += of.count;
    }
    return MakePool(device, count, PoolSizes(sets));
}

// The number of sets comes from layouts, so sets must point to room for at least that many
// handles.
bool AllocateSets(const Device& device, vk::DescriptorPool pool,
                  std::span<const vk::DescriptorSetLayout> layouts, vk::DescriptorSet* sets) {
    const vk::DescriptorSetAllocateInfo allocate{pool, layouts};
    return device.device.allocateDescriptorSets(&allocate, sets, device.dispatch) ==
           vk::Result::eSuccess;
}

void Destroy(const Device& device, vk::DescriptorPool& pool) {
    if (pool) {
        device.device.destroyDescriptorPool(pool, nullptr, device.dispatch);
    }
    // Resetting the caller's handle makes a second call do nothing, and lets a later test of the
    // handle tell that the pool is gone.
    pool = vk::DescriptorPool{};
}

void Destroy(const Device& device, vk::DescriptorSetLayout& layout) {
    if (layout) {
        device.device.destroyDescriptorSetLayout(layout, nullptr, device.dispatch);
    }
    layout = vk::DescriptorSetLayout{};
}

void Destroy(const Device& device, vk::Sampler& sampler) {
    if (sampler) {
        device.device.destroySampler(sampler, nullptr, device.dispatch);
    }
    sampler = vk::Sampler{};
}

void Destroy(const Device& device, std::span<Pipeline> pipelines) {
    for (Pipeline& pipeline : pipelines) {
        Pipeline::Destroy(device, pipeline);
    }
}

bool MakeOneSet(const Device& device, std::span<const vk::DescriptorSetLayoutBinding> bindings,
                OneSet& out) {
    return MakeOneSet(device, bindings, out.layout, out.pool, out.set);
}

void Destroy(const Device& device, OneSet& set) {
    DestroyAll(device, set.pool, set.layout, set.sampler);
    // A descriptor set belongs to its pool and needs no destroy call of its own; only the stale
    // handle has to be cleared.
    set.set = vk::DescriptorSet{};
}

// Only describes the barrier; nothing happens until it is recorded, as ImageBarrier and
// ImageBarriers do. The old layout must be the image's actual one, or undefined, in which case the
// contents may be lost.
vk::ImageMemoryBarrier2 Transition(vk::Image image, const ImageUse& from, const ImageUse& to,
                                   const vk::ImageSubresourceRange& range) {
    // Equal families: no ownership moves.
    return vk::ImageMemoryBarrier2{from.stages, from.access, to.stages, to.access, from.layout,
                                   to.layout,   0,           0,         image,     range};
}

void ImageBarrier(const Device& device, vk::CommandBuffer cmd, vk::Image image,
                  const ImageUse& from, const ImageUse& to, vk::ImageAspectFlags aspect) {
    const vk::ImageMemoryBarrier2 barrier = Transition(image, from, to, FirstLevel(aspect));
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier}, device.dispatch);
}

void ImageBarriers(const Device& device, vk::CommandBuffer cmd,
                   std::span<const vk::ImageMemoryBarrier2> barriers) {
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barriers}, device.dispatch);
}

// Makes attachment writes of one rendering visible to the next when both use the same targets. It
// is a memory barrier, so image layouts stay as they are. Both fragment test stages are named
// because depth may be read or written in either. The source lists writes only, since earlier
// reads have nothing to make available.
void BetweenRenderings(const Device& device, vk::CommandBuffer cmd) {
    using S = vk::PipelineStageFlagBits2;
    using A = vk::AccessFlagBits2;
    const auto attachments =
        S::eColorAttachmentOutput | S::eEarlyFragmentTests | S::eLateFragmentTests;
    MemoryBarrier(device, cmd, attachments,
                  A::eColorAttachmentWrite | A::eDepthStencilAttachmentWrite, attachments,
                  A::eColorAttachmentRead | A::eColorAttachmentWrite |
                      A::eDepthStencilAttachmentRead | A::eDepthStencilAttachmentWrite);
}

void WriteImages(const Device& device, std::span<const ImageWrite> writes) {
    std::vector<vk::WriteDescriptorSet> out;
    out.reserve(writes.size());
    // Must stay a reference: each write keeps a pointer to w.image until the update call below,
    // and a copy made per iteration would be gone by then.
    for (const ImageWrite& w : writes) {
        out.push_back(vk::WriteDescriptorSet{w.set, w.binding, 0, 1, w.type, &w.image});
    }
    device.device.updateDescriptorSets(out, {}, device.dispatch);
}

vk::RenderingAttachmentInfo Attachment(vk::ImageView view, vk::ImageLayout layout,
                                       vk::AttachmentLoadOp load, vk::AttachmentStoreOp store,
                                       const vk::ClearValue& clear) {
    return vk::RenderingAttachmentInfo{view, layout, {}, {}, {}, load, store, clear};
}

vk::Viewport WholeViewport(vk::Extent2D extent) {
    return vk::Viewport{
        0.0f, 0.0f, static_cast<float>(extent.width), static_cast<float>(extent.height),
        0.0f, 1.0f};
}

void SetWholeArea(vk::CommandBuffer cmd, vk::Extent2D extent, const vk::DispatchLoaderDynamic& d) {
    cmd.setViewport(0, WholeViewport(extent), d);
    cmd.setScissor(0, vk::Rect2D{{0, 0}, extent}, d);
}

void SetWorldArea(vk::CommandBuffer cmd, vk::Extent2D extent, const vk::DispatchLoaderDynamic& d) {
    cmd.setViewport(0, Upscaler::JitteredViewport(extent, true), d);
    // The scissor stays on the full extent whatever viewport the upscaler returns, so a shifted
    // viewport can't draw outside it.
    cmd.setScissor(0, vk::Rect2D{{0, 0}, extent}, d);
}

// Samplers come first because the layout takes them as immutable samplers in bindings 1 and 3;
// they must live as long as the layout, and only the images in 0 and 2 need writing later. After a
// failure, whatever was made stays in out for the caller to destroy.
SetMade MakeDepthAndBehindSet(const Device& device, DepthAndBehindSet& out) {
    out.nearest = MakeClampedSampler(device, vk::Filter::eNearest);
    out.linear = MakeClampedSampler(device, vk::Filter::eLinear);
    if (!out.nearest || !out.linear) {
        return SetMade::NoSamplers;
    }
    using T = vk::DescriptorType;
    const auto fragment = vk::ShaderStageFlagBits::eFragment;
    const std::array<vk::DescriptorSetLayoutBinding, 4> bindings{
        vk::DescriptorSetLayoutBinding{0, T::eSampledImage, 1, fragment},
        vk::DescriptorSetLayoutBinding{1, T::eSampler, 1, fragment, &out.nearest},
        vk::DescriptorSetLayoutBinding{2, T::eSampledImage, 1, fragment},
        vk::DescriptorSetLayoutBinding{3, T::eSampler, 1, fragment, &out.linear}};
    return MakeOneSet(device, bindings, out.layout, out.pool, out.set) ? SetMade::Made
                                                                       : SetMade::NoSet;
}

void Destroy(const Device& device, DepthAndBehindSet& set) {
    DestroyAll(device, set.pool, set.layout, set.nearest, set.linear);
    set.set = vk::DescriptorSet{};
}

// True means that the build was started, not that the pipelines exist. On failure the error is
// logged and the gate is never begun.
bool MakeReadsAndBuild(const Device& device, DepthAndBehindSet& reads, PipelineGate& gate,
                       void (*build)(), std::string_view pass, std::string_view no_samplers,
                       std::string_view no_set) {
    const SetMade made = MakeDepthAndBehindSet(device, reads);
    if (made != SetMade::Made) {
        LOG_ERROR(Render_Vulkan, "Orvane {}: {}", pass,
                  made == SetMade::NoSamplers ? no_samplers : no_set);
        return false;
    }
    return StartBuild(gate, build);
}

void WriteDepthAndBehind(const Device& device, const DepthAndBehindSet& set, vk::ImageView depth,
                         vk::ImageView behind) {
    using L = vk::ImageLayout;
    const auto sampled = vk::DescriptorType::eSampledImage;
    const std::array<ImageWrite, 2> writes{
        ImageWrite{set.set, 0, sampled, {{}, depth, L::eDepthReadOnlyOptimal}},
        ImageWrite{set.set, 2, sampled, {{}, behind, L::eShaderReadOnlyOptimal}}};
    // With a null behind view only the first entry is passed on, so binding 2 keeps what it held
    // before.
    WriteImages(device, std::span{writes}.first(behind ? 2 : 1));
}

GraphicsPipelineInfo SceneDraw(std::span<const std::uint32_t> vertex,
                               std::span<const std::uint32_t> fragment, vk::Format color,
                               vk::Format depth, std::uint32_t push_size,
                               std::span<const vk::DescriptorSetLayout> layouts) {
    GraphicsPipelineInfo info{};
    info.vertex = vertex;
    info.fragment = fragment;
    info.color_format = color;
    info.depth_format = depth;
    info.cull_mode = vk::CullModeFlagBits::eBack;
    info.depth_test = true;
    info.depth_write = true;
    // Depth is reversed, nearer being larger: 0.6 passes over a stored 0.4, and an equal value
    // passes too.
    info.depth_compare = vk::CompareOp::eGreaterOrEqual;
    info.push_size = push_size;
    info.set_layouts = layouts;
    return info;
}

bool StartBuild(PipelineGate& gate, void (*build)()) {
    // The gate must begin before the build is handed over, as the build may reach FinishBuild and
    // end the gate at any time after that.
    gate.Begin();
    StartPipelineBuild(build);
    return true;
}

void FinishBuild(PipelineGate& gate, const Device& device, bool made, Pipeline& spare,
                 std::chrono::steady_clock::time_point start, std::string_view pass, bool one) {
    // The result of the check, not made alone, decides both the log line and what the gate ends
    // with. The time is taken after it and so includes it.
    const bool all = gate.Check(device, made, spare);
    const std::int64_t ms = PipelineGate::Milliseconds(start);
    if (!all) {
        LOG_ERROR(Render_Vulkan, "Orvane {}: {} failed, after {} ms", pass,
                  one ? "the pipeline" : "a pipeline", ms);
    } else if (one) {
        LOG_INFO(Render_Vulkan, "Orvane {}: pipeline built in {} ms", pass, ms);
    } else {
        LOG_INFO(Render_Vulkan, "Orvane {}: pipelines built in {} ms", pass, ms);
    }
    // Comes last, once the outcome is logged; one only chooses the wording and has no effect on
    // the gate.
    gate.End(device, all);
}

} // namespace Orvane
