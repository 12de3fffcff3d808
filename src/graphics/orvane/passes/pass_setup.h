// What the passes' set-up shares: set layouts of bindings, pools sized for the sets of many
// layouts and those sets in them, the destruction of what they made, the layout transitions of
// images between their uses, the attachments and the area of a rendering, the set of the passes
// that read the scene's depth and the picture behind, and the start and end of a pipeline build
// that a pass hands to a build thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {

struct Device;
struct GraphicsPipelineInfo;
struct Pipeline;

// A set layout of the bindings; null when it could not be made.
vk::DescriptorSetLayout MakeSetLayout(const Device& device,
                                      std::span<const vk::DescriptorSetLayoutBinding> bindings);
// A pool for `max_sets` sets holding `sizes`; null when it could not be made.
vk::DescriptorPool MakePool(const Device& device, std::uint32_t max_sets,
                            std::span<const vk::DescriptorPoolSize> sizes);
// `count` sets of the layout of `bindings`, as a pool is made for them.
struct SetsOf {
    std::span<const vk::DescriptorSetLayoutBinding> bindings;
    std::uint32_t count = 1;
};
// What a pool needs to hold those sets: each descriptor type once, with all its descriptors.
std::vector<vk::DescriptorPoolSize> PoolSizes(std::initializer_list<SetsOf> sets);
// A pool for those sets and no more; null when it could not be made.
vk::DescriptorPool MakePool(const Device& device, std::initializer_list<SetsOf> sets);
// One set of each layout from the pool into `sets`; false when they could not be had.
bool AllocateSets(const Device& device, vk::DescriptorPool pool,
                  std::span<const vk::DescriptorSetLayout> layouts, vk::DescriptorSet* sets);

// Each destroys the object where it was made and nulls it.
void Destroy(const Device& device, vk::DescriptorPool& pool);
void Destroy(const Device& device, vk::DescriptorSetLayout& layout);
void Destroy(const Device& device, vk::Sampler& sampler);
void Destroy(const Device& device, std::span<Pipeline> pipelines);
// In the order given: a pool before the layouts of its sets.
template <typename... Objects>
void DestroyAll(const Device& device, Objects&... objects) {
    (Destroy(device, objects), ...);
}

// A pass's one set: its layout, the pool it comes from, the set, and the sampler its bindings
// name (null for none).
struct OneSet {
    vk::Sampler sampler;
    vk::DescriptorSetLayout layout;
    vk::DescriptorPool pool;
    vk::DescriptorSet set;
};
// The layout, pool and set of the bindings; false when one could not be made (what was made is
// left to Destroy).
bool MakeOneSet(const Device& device, std::span<const vk::DescriptorSetLayoutBinding> bindings,
                OneSet& out);
void Destroy(const Device& device, OneSet& set);

// One side of an image's layout transition: the layout, and the stages that use the image in it
// with their accesses (on the first side those waited for, on the second those that wait).
struct ImageUse {
    vk::ImageLayout layout;
    vk::PipelineStageFlags2 stages;
    vk::AccessFlags2 access;
};

// The uses the renderer moves its images between.
namespace Use {
inline constexpr vk::PipelineStageFlags2 DepthTests =
    vk::PipelineStageFlagBits2::eEarlyFragmentTests |
    vk::PipelineStageFlagBits2::eLateFragmentTests;
// What the image held is dropped, once `after` are done with it.
constexpr ImageUse Undefined(vk::PipelineStageFlags2 after = {}) {
    return {vk::ImageLayout::eUndefined, after, vk::AccessFlagBits2::eNone};
}
inline constexpr ImageUse ColorWrite{vk::ImageLayout::eColorAttachmentOptimal,
                                     vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                     vk::AccessFlagBits2::eColorAttachmentWrite};
// Drawn into over what it holds: read as well as written.
inline constexpr ImageUse ColorReadWrite{
    vk::ImageLayout::eColorAttachmentOptimal, vk::PipelineStageFlagBits2::eColorAttachmentOutput,
    vk::AccessFlagBits2::eColorAttachmentRead | vk::AccessFlagBits2::eColorAttachmentWrite};
inline constexpr ImageUse DepthWrite{vk::ImageLayout::eDepthAttachmentOptimal, DepthTests,
                                     vk::AccessFlagBits2::eDepthStencilAttachmentWrite};
inline constexpr ImageUse DepthReadWrite{vk::ImageLayout::eDepthAttachmentOptimal, DepthTests,
                                         vk::AccessFlagBits2::eDepthStencilAttachmentRead |
                                             vk::AccessFlagBits2::eDepthStencilAttachmentWrite};
// Sampled by `stages`.
constexpr ImageUse Sampled(vk::PipelineStageFlags2 stages) {
    return {vk::ImageLayout::eShaderReadOnlyOptimal, stages,
            vk::AccessFlagBits2::eShaderSampledRead};
}
// Depth read by `stages`: tested, sampled or copied, as `access` says.
constexpr ImageUse DepthRead(vk::PipelineStageFlags2 stages, vk::AccessFlags2 access) {
    return {vk::ImageLayout::eDepthReadOnlyOptimal, stages, access};
}
// In the general layout, stored to, read or cleared as `access` says.
constexpr ImageUse General(vk::PipelineStageFlags2 stages, vk::AccessFlags2 access) {
    return {vk::ImageLayout::eGeneral, stages, access};
}
inline constexpr ImageUse CopySource{vk::ImageLayout::eTransferSrcOptimal,
                                     vk::PipelineStageFlagBits2::eCopy,
                                     vk::AccessFlagBits2::eTransferRead};
inline constexpr ImageUse CopyTarget{vk::ImageLayout::eTransferDstOptimal,
                                     vk::PipelineStageFlagBits2::eCopy,
                                     vk::AccessFlagBits2::eTransferWrite};
inline constexpr ImageUse ClearTarget{vk::ImageLayout::eTransferDstOptimal,
                                      vk::PipelineStageFlagBits2::eClear,
                                      vk::AccessFlagBits2::eTransferWrite};
inline constexpr ImageUse Present{vk::ImageLayout::ePresentSrcKHR,
                                  vk::PipelineStageFlagBits2::eNone, vk::AccessFlagBits2::eNone};
} // namespace Use

// Level 0, layer 0 of an image.
constexpr vk::ImageSubresourceRange
FirstLevel(vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor) {
    return {aspect, 0, 1, 0, 1};
}
// The barrier that moves `range` of the image from one use to the next, with no ownership
// transfer, for a dependency of several.
vk::ImageMemoryBarrier2 Transition(vk::Image image, const ImageUse& from, const ImageUse& to,
                                   const vk::ImageSubresourceRange& range = FirstLevel());
// The one single-image transition: level 0, layer 0 of the image from one use to the next.
void ImageBarrier(const Device& device, vk::CommandBuffer cmd, vk::Image image,
                  const ImageUse& from, const ImageUse& to,
                  vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor);
// Several such barriers in one dependency.
void ImageBarriers(const Device& device, vk::CommandBuffer cmd,
                   std::span<const vk::ImageMemoryBarrier2> barriers);
// Two renderings are not ordered by rasterization: the second's loads, tests and draws wait for
// the first's colour and depth writes.
void BetweenRenderings(const Device& device, vk::CommandBuffer cmd);

// One image of a set's binding: a combined image sampler, a sampled image or a storage image.
struct ImageWrite {
    vk::DescriptorSet set;
    std::uint32_t binding;
    vk::DescriptorType type;
    vk::DescriptorImageInfo image;
};
// Each image into its set's binding, in one update.
void WriteImages(const Device& device, std::span<const ImageWrite> writes);

// An attachment of a rendering, without resolve; `clear` is what a load that clears writes.
vk::RenderingAttachmentInfo Attachment(vk::ImageView view, vk::ImageLayout layout,
                                       vk::AttachmentLoadOp load, vk::AttachmentStoreOp store,
                                       const vk::ClearValue& clear = {});
// The viewport over the whole of `extent` from its top left, depth 0 to 1.
vk::Viewport WholeViewport(vk::Extent2D extent);
// The viewport and the scissor of a rendering over the whole of `extent`: the plain viewport,
// or for the world's draws the upscaler's flipped one, moved by the frame's jitter.
void SetWholeArea(vk::CommandBuffer cmd, vk::Extent2D extent, const vk::DispatchLoaderDynamic& d);
void SetWorldArea(vk::CommandBuffer cmd, vk::Extent2D extent, const vk::DispatchLoaderDynamic& d);

// The set of a pass over the scene that reads a depth image and the picture behind it in its
// fragments: sampled images at 0 and 2, a nearest sampler at 1 and a linear one at 3.
struct DepthAndBehindSet {
    vk::Sampler nearest;
    vk::Sampler linear;
    vk::DescriptorSetLayout layout;
    vk::DescriptorPool pool;
    vk::DescriptorSet set;
};
enum class SetMade { Made, NoSamplers, NoSet };
// What was made is left to Destroy.
SetMade MakeDepthAndBehindSet(const Device& device, DepthAndBehindSet& out);
void Destroy(const Device& device, DepthAndBehindSet& set);
// The rest of the start of a pass that reads the depth and the picture behind: its set made and
// `build` started on a build thread, true; or "Orvane {pass}: {no_samplers}" (or `no_set`) said
// of what could not be made, and false.
bool MakeReadsAndBuild(const Device& device, DepthAndBehindSet& reads, PipelineGate& gate,
                       void (*build)(), std::string_view pass, std::string_view no_samplers,
                       std::string_view no_set);
// The depth image, read-only, and the picture behind, unless null, into the set in one update.
void WriteDepthAndBehind(const Device& device, const DepthAndBehindSet& set, vk::ImageView depth,
                         vk::ImageView behind);

// A pipeline of the two programs drawing triangle lists into one colour format and the scene's
// depth, with the push block's size and the set layouts: back faces culled, the depth tested
// greater or equal (it is reversed) and written. A pass sets whatever else it needs on the result.
GraphicsPipelineInfo SceneDraw(std::span<const std::uint32_t> vertex,
                               std::span<const std::uint32_t> fragment, vk::Format color,
                               vk::Format depth, std::uint32_t push_size,
                               std::span<const vk::DescriptorSetLayout> layouts = {});

// The gate of a pass's builds, one for each pass's state type. Kept apart from the state, which
// Start replaces; never destroyed, since a detached build may still end it as the program exits.
template <typename State>
PipelineGate& GateOf() {
    static PipelineGate* gate = new PipelineGate();
    return *gate;
}
// Counts a build on the gate and runs `build` on a build thread of its own; true.
bool StartBuild(PipelineGate& gate, void (*build)());

// The start of a pass that only builds pipelines for a colour and a depth format: the last
// build waited for, what it made released, and `build` started on a build thread; true.
template <typename State>
bool RestartAndBuild(void (*release)(State&), void (*build)(), const Device& device,
                     vk::Format color, vk::Format depth) {
    RestartBuilt(GateOf<State>(), release, device, color, depth);
    return StartBuild(GateOf<State>(), build);
}

// Ends a build the gate counts, which made every pipeline when `made` (unless a test asked for a
// failure, which `spare` then stands for), and says so in the pass's line, "Orvane {pass}: ...".
// `one`: the pass has a single pipeline.
void FinishBuild(PipelineGate& gate, const Device& device, bool made, Pipeline& spare,
                 std::chrono::steady_clock::time_point start, std::string_view pass,
                 bool one = false);

} // namespace Orvane
