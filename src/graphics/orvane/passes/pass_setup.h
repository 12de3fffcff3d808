// What the passes' set-up shares: set layouts of bindings, pools and the sets of many layouts in
// them, the destruction of what they made, the attachments and the area of a rendering, the set
// of the passes that read the scene's depth and the picture behind, and the start and end of a
// pipeline build that a pass hands to a build thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include <fmt/core.h>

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
// `build` started on a build thread, true; or the pass's line `no_samplers` (or `no_set`) logged,
// and false.
bool MakeReadsAndBuild(const Device& device, DepthAndBehindSet& reads, PipelineGate& gate,
                       void (*build)(), fmt::format_string<> no_samplers,
                       fmt::format_string<> no_set);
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
// failure, which `spare` then stands for), and says so in the pass's line `built` or `failed`,
// with the build's milliseconds.
void FinishBuild(PipelineGate& gate, const Device& device, bool made, Pipeline& spare,
                 std::chrono::steady_clock::time_point start,
                 fmt::format_string<std::int64_t> built, fmt::format_string<std::int64_t> failed);

} // namespace Orvane
