/*
 * Draws metaballs into the world's three color targets and a mask, then runs a two-pass filter
 * over the world's surface normals with that mask as an input. Start builds the pipelines and the
 * filter's sets, and Resize makes the mask and the scratch copy and points the sets at them, so
 * both come before any drawing. In a frame, Record draws the blobs from indirect commands in the
 * packet's slot, and Smooth then filters the normals into the copy and back. The `drawn` flag in
 * the shared State connects the two: Smooth does nothing unless Record has filled the mask.
 */
#include "graphics/orvane/passes/metaballs.h"

#include <array>
#include <cstring>
#include <utility>

#include "common/logging/log.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/renderer_thread.h"
#include "graphics/orvane/textures/textures.h"
#include "graphics/orvane/upscalers/upscaler.h"
#include "shaders/metaball_filter_frag.h"
#include "shaders/metaball_frag.h"
#include "shaders/metaball_skinned_vert.h"
#include "shaders/metaball_vert.h"
#include "shaders/show_target_vert.h"

namespace Orvane::Metaballs {

namespace {

using namespace BarrierNames;

// Header words: the blobs written and the commands of the static and the skinned list.
constexpr std::size_t BlobCount = 644;
constexpr std::size_t StaticDraws = 648;
constexpr std::size_t SkinnedDraws = 652;
// Room counts that place the arrays before the blobs' (effect draws, water draws) and the blobs'.
constexpr std::size_t EffectRoom = 18;
constexpr std::size_t WaterRoom = 19;
constexpr std::size_t BlobRoom = 20;

constexpr std::uint64_t RecordBytes = 512;
constexpr std::uint64_t CommandBytes = 20;

// In the order in which Record binds the attachments: the caller's three color targets, then the
// mask. The blob pipelines are built from this list, so the bound views must have these formats.
constexpr std::array<vk::Format, 4> BlobTargets{
    vk::Format::eR8G8B8A8Srgb, vk::Format::eR16G16Sfloat, vk::Format::eR8G8B8A8Unorm,
    vk::Format::eR8Unorm};

// One step of the filter, padded to 16 bytes as the shader reads it.
struct Axis {
    std::int32_t x;
    std::int32_t y;
    std::int32_t padding[2];
};
static_assert(sizeof(Axis) == 16);
// Element i belongs to descriptor set i: the first pass gets the step along x, the second the step
// along y.
constexpr std::array<Axis, 2> Axes{Axis{1, 0, {}}, Axis{0, 1, {}}};

struct State {
    const Device* device = nullptr;
    Memory* memory = nullptr;
    std::array<Pipeline, 2> blobs;
    Pipeline filter;
    vk::Sampler sampler;
    vk::DescriptorSetLayout layout;
    vk::DescriptorPool pool;
    std::array<vk::DescriptorSet, 2> sets;
    Buffer axes;
    Image mask{};
    Image copy{};
    vk::Extent2D extent{};
    // This frame's Record drew: the mask holds the blobs' pixels and is shader-readable.
    bool drawn = false;
    bool bad_counts_logged = false;
    MetaballsDetail::Recorded recorded;
};

constexpr auto& TheState = PassStateOf<State>;

std::uint32_t HeaderWord(const Scene::Header& header, std::size_t offset) {
    return Renderer::HeaderValue<std::uint32_t>(header, offset);
}

// Rounds up to a multiple of 64: 0 stays 0, 1 gives 64, 64 stays 64 and 65 gives 128.
std::uint64_t Align64(std::uint64_t x) {
    return (x + 63) & ~std::uint64_t{63};
}

void Release(State& s) {
    if (s.device == nullptr) {
        return;
    }
    Destroy(*s.device, s.blobs);
    Pipeline::Destroy(*s.device, s.filter);
    DestroySetObjects(*s.device, s.sampler, s.layout, s.pool);
    s.sets = {};
    s.memory->Destroy(s.axes);
    s.memory->DestroyImage(s.mask);
    s.memory->DestroyImage(s.copy);
    s.extent = vk::Extent2D{};
    s.drawn = false;
}

// The sampler is built into the layout, so it has to exist before MakeSets runs. The image
// bindings stay unwritten until Resize has images for them.
bool MakeFilterSets(State& s) {
    s.sampler = MakeClampedSampler(*s.device, vk::Filter::eNearest);
    if (!s.sampler) {
        return false;
    }
    using T = vk::DescriptorType;
    const auto fragment = vk::ShaderStageFlagBits::eFragment;
    const std::array<vk::DescriptorSetLayoutBinding, 3> bindings{
        vk::DescriptorSetLayoutBinding{0, T::eSampledImage, 1, fragment},
        vk::DescriptorSetLayoutBinding{1, T::eSampler, 1, fragment, &s.sampler},
        vk::DescriptorSetLayoutBinding{2, T::eSampledImage, 1, fragment}};
    return MakeSets(*s.device, bindings, s.layout, s.pool, s.sets);
}

// Whether the header's blob counts fit the room the packet was laid out with, and the arrays
// they place fit the slot.
bool CountsFit(const Scene::Header& header, std::uint64_t slot_size, vk::DeviceSize offset) {
    const std::uint64_t room = header.room[BlobRoom];
    // Each count is tested on its own, because each command array is laid out for the full room.
    // This also bounds the counts that Record passes to the indirect draws.
    if (HeaderWord(header, BlobCount) > room || HeaderWord(header, StaticDraws) > room ||
        HeaderWord(header, SkinnedDraws) > room) {
        return false;
    }
    // End of the skinned commands, the last of the arrays. With a room of 100 the two lists take 2
    // * 20 * 100 = 4000 bytes from where the commands begin.
    const std::uint64_t end =
        MetaballsDetail::PlacesOf(header.room).commands + 2 * CommandBytes * room;
    // Subtracting, once `offset` is known to lie within the size, avoids a sum that a huge offset
    // could wrap.
    return offset <= slot_size && end <= slot_size - offset;
}

void WarnBadCounts(State& s, const Scene::Header& header, std::uint64_t slot_size) {
    if (s.bad_counts_logged) {
        return;
    }
    s.bad_counts_logged = true;
    LOG_WARNING(Render_Vulkan,
                "Orvane: the packet claims {} metaballs with {} static and {} skinned draws, "
                "more than its room of {} or its slot of {} bytes holds; they are not drawn "
                "(said once)",
                HeaderWord(header, BlobCount), HeaderWord(header, StaticDraws),
                HeaderWord(header, SkinnedDraws), header.room[BlobRoom], slot_size);
}

// Attachment writes finish before the next attachment work reads or writes.
void AttachmentBarrier(const Device& device, vk::CommandBuffer cmd) {
    // Record draws on targets that an earlier rendering may have written, and later ones may go on
    // from its result. Without this dependency the depth tests and color writes of separate
    // renderings could overlap.
    const auto stages = S::eEarlyFragmentTests | S::eLateFragmentTests | S::eColorAttachmentOutput;
    MemoryBarrier(device, cmd, stages, A::eDepthStencilAttachmentWrite | A::eColorAttachmentWrite,
                  stages,
                  A::eColorAttachmentRead | A::eColorAttachmentWrite |
                      A::eDepthStencilAttachmentRead | A::eDepthStencilAttachmentWrite);
}

// `set` picks both the source image and the axis, so the two change together. The target must not
// be the image that the set samples.
void FilterPass(State& s, vk::CommandBuffer cmd, vk::ImageView target, std::uint32_t set) {
    const auto& d = s.device->dispatch;
    // Loads rather than clears, so pixels the shader leaves unwritten keep what the target held:
    // zeros in the copy, the world's normal in the second pass.
    const vk::RenderingAttachmentInfo color =
        Attachment(target, L::eColorAttachmentOptimal, vk::AttachmentLoadOp::eLoad,
                   vk::AttachmentStoreOp::eStore);
    cmd.beginRendering(vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, s.extent}, 1, 0, color}, d);
    SetWholeArea(cmd, s.extent, d);
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, s.filter.pipeline, d);
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, s.filter.layout, 0, s.sets[set], {},
                           d);
    const std::uint64_t axis = s.axes.address + set * sizeof(Axis);
    cmd.pushConstants(s.filter.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, sizeof(axis),
                      &axis, d);
    cmd.draw(3, 1, 0, 0, d);
    cmd.endRendering(d);
    ++s.recorded.filters;
}

} // namespace

bool Start(const Device& device, Memory& memory, vk::Format depth) {
    State& s = Restart(&Release, device, memory);
    const vk::DescriptorSetLayout textures = Textures::SetLayout();
    // Index 0 is the static pipeline and 1 the skinned one, the order in which Record walks its
    // two counts.
    for (std::size_t skinned = 0; skinned < s.blobs.size(); ++skinned) {
        GraphicsPipelineInfo info;
        info.vertex = skinned != 0 ? std::span<const std::uint32_t>{Shaders::metaball_skinned_vert}
                                   : std::span<const std::uint32_t>{Shaders::metaball_vert};
        info.fragment = Shaders::metaball_frag;
        info.color_formats = BlobTargets;
        info.depth_format = depth;
        info.depth_test = true;
        info.depth_write = true;
        // A fragment passes where its depth is greater than the stored one, so larger values count
        // as nearer and equal depth is rejected.
        info.depth_compare = vk::CompareOp::eGreater;
        info.push_size = 8;
        info.set_layouts = std::span{&textures, 1};
        s.blobs[skinned] = CreateGraphicsPipeline(device, info);
        if (!s.blobs[skinned].pipeline) {
            return false;
        }
    }
    // Comes before the filter pipeline, which is created with the layout made here.
    if (!MakeFilterSets(s)) {
        return false;
    }
    GraphicsPipelineInfo filter;
    filter.vertex = Shaders::show_target_vert;
    filter.fragment = Shaders::metaball_filter_frag;
    // Both filter passes use this pipeline, so the world's normal target must have the same format
    // as the copy.
    filter.color_format = vk::Format::eR16G16Sfloat;
    filter.push_size = 8;
    filter.set_layouts = std::span{&s.layout, 1};
    s.filter = CreateGraphicsPipeline(device, filter);
    if (!s.filter.pipeline) {
        return false;
    }
    s.axes = memory.CreateBuffer(sizeof(Axes), vk::BufferUsageFlagBits::eStorageBuffer,
                                 Placement::Upload);
    if (s.axes.mapped == nullptr) {
        return false;
    }
    std::memcpy(s.axes.mapped, Axes.data(), sizeof(Axes));
    return true;
}

bool Resize(vk::Extent2D render, vk::ImageView surface_normal) {
    State& s = TheState();
    s.memory->DestroyImage(s.mask);
    s.memory->DestroyImage(s.copy);
    // Reset before anything is created, so a failure below cannot leave the old size in place or
    // let Smooth run on images that are gone.
    s.extent = vk::Extent2D{};
    s.drawn = false;
    using U = vk::ImageUsageFlagBits;
    const auto color = vk::ImageAspectFlagBits::eColor;
    // Copied out only to be looked at.
    s.mask = s.memory->CreateImage(vk::Format::eR8Unorm, render,
                                   U::eSampled | U::eColorAttachment | U::eTransferSrc, color, 1,
                                   1, {}, {});
    if (!s.mask.image) {
        return false;
    }
    s.copy = s.memory->CreateImage(vk::Format::eR16G16Sfloat, render,
                                   U::eTransferDst | U::eSampled | U::eColorAttachment, color, 1,
                                   1, {}, {});
    if (!s.copy.image) {
        return false;
    }
    s.extent = render;
    // Set 0 filters the world's normal into the copy, set 1 the copy back into the normal.
    const vk::DescriptorImageInfo normal{{}, surface_normal, L::eShaderReadOnlyOptimal};
    const vk::DescriptorImageInfo copy{{}, s.copy.view, L::eShaderReadOnlyOptimal};
    const vk::DescriptorImageInfo mask{{}, s.mask.view, L::eShaderReadOnlyOptimal};
    const auto sampled = vk::DescriptorType::eSampledImage;
    // Both passes see the same mask. Binding 1 is left out because its sampler is part of the
    // layout.
    const std::array<ImageWrite, 4> writes{
        ImageWrite{s.sets[0], 0, sampled, normal}, ImageWrite{s.sets[0], 2, sampled, mask},
        ImageWrite{s.sets[1], 0, sampled, copy}, ImageWrite{s.sets[1], 2, sampled, mask}};
    WriteImages(*s.device, writes);
    return true;
}

void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_address,
            vk::Buffer slot_buffer, std::uint64_t slot_size, vk::DeviceSize offset, vk::Image,
            const vk::RenderingAttachmentInfo& depth,
            std::span<const vk::RenderingAttachmentInfo> colors) {
    State& s = TheState();
    // Cleared before the checks, so a frame in which no blobs are drawn skips Smooth too.
    s.drawn = false;
    if (HeaderWord(header, BlobCount) == 0 || colors.size() != 3 || !s.mask.image) {
        return;
    }
    if (!CountsFit(header, slot_size, offset)) {
        WarnBadCounts(s, header, slot_size);
        return;
    }
    const Device& device = *s.device;
    const auto& d = device.dispatch;
    AttachmentBarrier(device, cmd);
    // The old contents are given up, as the mask is cleared on load, but the barrier still waits
    // for earlier fragment shaders that read it.
    ImageBarrier(device, cmd, s.mask.image, Use::Undefined(S::eFragmentShader), Use::ColorWrite);
    const vk::RenderingAttachmentInfo mask =
        Attachment(s.mask.view, L::eColorAttachmentOptimal, vk::AttachmentLoadOp::eClear,
                   vk::AttachmentStoreOp::eStore, vk::ClearColorValue{std::array<float, 4>{}});
    const std::array<vk::RenderingAttachmentInfo, 4> targets{colors[0], colors[1], colors[2],
                                                             mask};
    cmd.beginRendering(vk::RenderingInfo{{}, {{0, 0}, s.extent}, 1, 0, targets, &depth}, d);
    SetWorldArea(cmd, s.extent, d);
    cmd.bindIndexBuffer(Meshes::IndexBuffer(), 0, vk::IndexType::eUint16, d);
    ++s.recorded.renderings;

    const MetaballsDetail::Places places = MetaballsDetail::PlacesOf(header.room);
    // The shaders reach the records by address, while the indirect draws take the commands by
    // buffer and offset. Both positions come from PlacesOf, which must agree with whatever fills
    // the slot.
    const std::uint64_t draws_address = slot_address + places.records;
    const std::uint64_t room = header.room[BlobRoom];
    const std::array<std::uint32_t, 2> counts{HeaderWord(header, StaticDraws),
                                              HeaderWord(header, SkinnedDraws)};
    const vk::DescriptorSet textures = Textures::Set();
    for (std::size_t list = 0; list < counts.size(); ++list) {
        if (counts[list] == 0) {
            continue;
        }
        const Pipeline& pipeline = s.blobs[list];
        cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline.layout, 0, textures, {},
                               d);
        cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0,
                          sizeof(draws_address), &draws_address, d);
        // The skinned list starts a full room after the static one, not after its last used
        // command: with a room of 100 it begins 2000 bytes on, even if there are 3 static draws.
        cmd.drawIndexedIndirect(slot_buffer, offset + places.commands + list * CommandBytes * room,
                                counts[list], CommandBytes, d);
        ++s.recorded.draws;
    }
    cmd.endRendering(d);
    AttachmentBarrier(device, cmd);
    ImageBarrier(device, cmd, s.mask.image, Use::ColorWrite, Use::Sampled(S::eFragmentShader));
    // Set once the mask is both written and shader-readable, which is what Smooth relies on when
    // it samples it.
    s.drawn = true;
}

void Smooth(vk::CommandBuffer cmd, const Scene::Header& header, vk::Image surface_normal,
            vk::ImageView surface_normal_view) {
    State& s = TheState();
    if (HeaderWord(header, BlobCount) == 0 || !s.drawn) {
        return;
    }
    // Uses up the mark, so a second call after the same Record does not filter again.
    s.drawn = false;
    const Device& device = *s.device;
    const auto color = vk::ImageAspectFlagBits::eColor;
    // After the previous frame's second pass has read it.
    ImageBarrier(device, cmd, s.copy.image, Use::Undefined(S::eFragmentShader), Use::ClearTarget,
                 color);
    // The filter pass loads its target, so pixels it does not write need a defined value, here
    // zero.
    cmd.clearColorImage(s.copy.image, L::eTransferDstOptimal,
                        vk::ClearColorValue{std::array<float, 4>{}},
                        vk::ImageSubresourceRange{color, 0, 1, 0, 1}, device.dispatch);
    ImageBarrier(device, cmd, s.copy.image, Use::ClearTarget, Use::ColorReadWrite, color);
    FilterPass(s, cmd, s.copy.view, 0);
    ImageBarrier(device, cmd, s.copy.image, Use::ColorWrite, Use::Sampled(S::eFragmentShader),
                 color);
    // The first pass is done sampling the normal, so it can now become the target. The caller must
    // hand it over in the shader-readable state.
    ImageBarrier(device, cmd, surface_normal, Use::Sampled(S::eFragmentShader), Use::ColorReadWrite,
                 color);
    FilterPass(s, cmd, surface_normal_view, 1);
    ImageBarrier(device, cmd, surface_normal, Use::ColorWrite,
                 Use::Sampled(S::eFragmentShader | S::eComputeShader), color);
}

} // namespace Orvane::Metaballs

namespace Orvane::MetaballsDetail {

// Each array starts on a 64-byte boundary after the one before it. If the packet takes 1000 bytes
// and the rooms are 10 effects, 2 water draws and 4 blobs, a1 is 1216, a2 is 1472 and a3 is 3904,
// which puts the records at 3968 and the commands at 6016.
Places PlacesOf(const Scene::Room& room) {
    using namespace Metaballs;
    const std::uint64_t effects = room[EffectRoom];
    const std::uint64_t water = room[WaterRoom];
    const std::uint64_t blobs = room[BlobRoom];
    const std::uint64_t a1 = Align64(SceneRing::PacketBytes(room) + CommandBytes * effects);
    const std::uint64_t a2 = Align64(a1 + 24 * effects);
    const std::uint64_t a3 = Align64(a2 + 1200 * water);
    // Aligning the whole sum at once works because 512 is a multiple of 64: the commands begin
    // directly after the room for the records.
    return Places{Align64(a3 + CommandBytes * water),
                  Align64(a3 + CommandBytes * water + RecordBytes * blobs)};
}

vk::Image Mask() {
    return Metaballs::TheState().mask.image;
}

Recorded TakeRecorded() {
    Recorded out{};
    std::swap(out, Metaballs::TheState().recorded);
    return out;
}

} // namespace Orvane::MetaballsDetail
