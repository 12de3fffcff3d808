/*
 * Renders the self-translucent draws into a colour and a depth-stencil image that later fragment
 * shaders sample. Start makes the descriptor set and the pipeline, Resize makes the images and
 * points the set at them, and Record clears the images, draws and hands them over in read-only
 * layouts. They must run in that order: Resize fails without a set, and Record returns early
 * without images or a pipeline. All of them share one state object, which also remembers whether
 * the images already hold an empty, cleared layer.
 */
#include "graphics/orvane/passes/self_translucent.h"
#include "graphics/orvane/passes/pass_setup.h"

#include <array>
#include <utility>

#include "common/logging/log.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/upscalers/upscaler.h"
#include "shaders/self_translucent_frag.h"
#include "shaders/self_translucent_vert.h"

namespace Orvane::SelfTranslucent {

namespace {

using namespace BarrierNames;

constexpr vk::Format ColorFormat = vk::Format::eR8G8B8A8Unorm;
constexpr vk::Format DepthFormat = vk::Format::eD32SfloatS8Uint;
// The scene's draw lists 11 to 13 are the three groups.
constexpr std::uint32_t FirstGroupList = 11;
constexpr std::uint32_t Groups = 3;
constexpr std::uint64_t CommandBytes = sizeof(SceneRing::DrawIndexedCommand);

struct Constants {
    std::uint64_t scene_draws;
    std::uint32_t draw_count;
    std::uint32_t reserved;
};
static_assert(sizeof(Constants) == 16);

struct State {
    const Device* device = nullptr;
    Memory* memory = nullptr;
    OneSet objects;
    Pipeline pipeline;
    Image color{};
    Image depth_stencil{};
    // This view is made on the device directly rather than with the image, so DestroyImages has to
    // destroy it itself.
    vk::ImageView depth_view;
    vk::Extent2D extent{};
    // True while the images hold a clear with no draws over it, which lets Record skip further
    // empty frames.
    bool cleared_empty = false;
    bool counts_logged = false;
    SelfTranslucentDetail::Recorded recorded;
};

constexpr auto& TheState = PassStateOf<State>;

// The view goes before the image it looks at. Vulkan forbids destroying either while submitted
// work still uses it, so callers must come here only once the GPU is done with the layer.
void DestroyImages(State& s) {
    if (s.depth_view) {
        s.device->device.destroyImageView(s.depth_view, nullptr, s.device->dispatch);
        s.depth_view = vk::ImageView{};
    }
    s.memory->DestroyImage(s.color);
    s.memory->DestroyImage(s.depth_stencil);
    s.extent = vk::Extent2D{};
}

void Release(State& s) {
    if (s.device == nullptr) {
        return;
    }
    // The images go first because they need the device and memory pointers, which the reset at the
    // end wipes.
    DestroyImages(s);
    Pipeline::Destroy(*s.device, s.pipeline);
    Destroy(*s.device, s.objects);
    s = State{};
}

bool MakeSet(State& s) {
    constexpr auto Sampled = vk::DescriptorType::eSampledImage;
    constexpr auto Fragment = vk::ShaderStageFlagBits::eFragment;
    const std::array<vk::DescriptorSetLayoutBinding, 2> bindings{
        vk::DescriptorSetLayoutBinding{0, Sampled, 1, Fragment},
        vk::DescriptorSetLayoutBinding{1, Sampled, 1, Fragment}};
    return MakeOneSet(*s.device, bindings, s.objects);
}

// The group's command count, or 0 when its commands would lie past the packet's room or its
// slot (said once a run).
std::uint32_t GroupCount(State& s, const Scene::Header& header, std::uint32_t group,
                         std::uint64_t first_byte, std::uint64_t before, std::uint64_t slot_size) {
    const std::uint32_t count = header.world_list_lengths[FirstGroupList + group];
    // The widening to 64 bits comes before the doubling, so a large header value cannot wrap. With
    // room[0] at 100 the room is 200 commands: 190 before and a count of 10 end at 200 and pass,
    // while a count of 11 gives 0.
    const std::uint64_t room = 2 * std::uint64_t{header.room[0]};
    const std::uint64_t end = before + count;
    // The test of first_byte against slot_size comes before the subtraction, which would otherwise
    // wrap. Dividing the bytes left by the command size avoids a product that could overflow.
    if (count == 0 || (end <= room && first_byte <= slot_size &&
                       end <= (slot_size - first_byte) / CommandBytes)) {
        return count;
    }
    if (!std::exchange(s.counts_logged, true)) {
        LOG_WARNING(Render_Vulkan,
                    "Orvane: the packet claims {} self-translucent draws of group {} after {} "
                    "others, more than its room of {} commands or its slot of {} bytes holds; "
                    "that group is not drawn (said once)",
                    count, group + 1, before, room, slot_size);
    }
    return 0;
}

} // namespace

bool Start(const Device& device, Memory& memory) {
    State& s = Restart(&Release, device, memory);
    if (!MakeSet(s)) {
        return false;
    }
    GraphicsPipelineInfo info =
        SceneDraw(Shaders::self_translucent_vert, Shaders::self_translucent_frag, ColorFormat,
                  DepthFormat, sizeof(Constants));
    // Front faces are culled, so what lands in the layer is the sides of the meshes that face away
    // from the view.
    info.cull_mode = vk::CullModeFlagBits::eFront;
    info.stencil_write = true;
    s.pipeline = CreateGraphicsPipeline(device, info);
    return bool(s.pipeline.pipeline);
}

bool Resize(vk::Extent2D render) {
    State& s = TheState();
    if (s.device == nullptr || !s.objects.set) {
        return false;
    }
    // The old images go before the new ones are made, so after a failure below there are none, and
    // Record does nothing until a later Resize succeeds.
    DestroyImages(s);
    using U = vk::ImageUsageFlagBits;
    // Copies out of the images serve their read-back.
    s.color = s.memory->CreateImage(ColorFormat, render,
                                    U::eSampled | U::eColorAttachment | U::eTransferSrc,
                                    vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
    s.depth_stencil = s.memory->CreateImage(
        DepthFormat, render, U::eSampled | U::eDepthStencilAttachment | U::eTransferSrc,
        vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil, 1, 1, {}, {});
    if (!s.color.image || !s.depth_stencil.image) {
        DestroyImages(s);
        return false;
    }
    // A sampled descriptor may name only one aspect of a depth-stencil image, so the shaders get
    // this depth-only view instead of the image's own, which serves as the attachment.
    const auto view = s.device->device.createImageView(
        vk::ImageViewCreateInfo{{},
                                s.depth_stencil.image,
                                vk::ImageViewType::e2D,
                                DepthFormat,
                                {},
                                {vk::ImageAspectFlagBits::eDepth, 0, 1, 0, 1}},
        nullptr, s.device->dispatch);
    if (view.result != vk::Result::eSuccess) {
        DestroyImages(s);
        return false;
    }
    s.depth_view = view.value;
    constexpr auto Sampled = vk::DescriptorType::eSampledImage;
    // The layouts named here must match the ones Record leaves the images in at its end.
    const std::array<ImageWrite, 2> writes{
        ImageWrite{s.objects.set, 0, Sampled, {{}, s.color.view, L::eShaderReadOnlyOptimal}},
        ImageWrite{s.objects.set, 1, Sampled, {{}, s.depth_view, L::eDepthStencilReadOnlyOptimal}}};
    WriteImages(*s.device, writes);
    s.extent = render;
    // New images have undefined contents, so the next Record must clear them even when the frame
    // has no draws.
    s.cleared_empty = false;
    return true;
}

vk::DescriptorSetLayout SetLayout() {
    return TheState().objects.layout;
}

vk::DescriptorSet Set() {
    return TheState().objects.set;
}

void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
            std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
            std::uint64_t slot_size) {
    State& s = TheState();
    if (s.device == nullptr || !s.color.image || !s.pipeline.pipeline) {
        return;
    }
    const auto& d = s.device->dispatch;
    // Every list's commands follow the lists before it, from the first of the draw commands.
    const std::uint64_t first_byte = offset + Scene::ArraysOf(header.room).draw_commands;
    std::array<std::uint32_t, Groups> counts{};
    std::array<std::uint64_t, Groups> befores{};
    std::uint64_t before = 0;
    // Commands of all lists lie back to back, so the lengths of lists 0 to 10 give where the first
    // group starts. If they add up to 50 and the groups hold 4, 0 and 6, the groups start at
    // commands 50, 54 and 54.
    for (std::uint32_t list = 0; list < FirstGroupList; ++list) {
        before += header.world_list_lengths[list];
    }
    bool empty = !Enemies::HasSelfTranslucent(header);
    for (std::uint32_t group = 0; group < Groups; ++group) {
        befores[group] = before;
        counts[group] = GroupCount(s, header, group, first_byte, before, slot_size);
        // The header's own length is added, not the accepted count, so a group that GroupCount
        // turned down still takes up its place in the packet.
        before += header.world_list_lengths[FirstGroupList + group];
        empty = empty && counts[group] == 0;
    }
    // The first empty frame after a drawn one falls through and clears the layer. Later ones stop
    // here, and the images stay in the read-only layouts from the last recording.
    if (empty && s.cleared_empty) {
        return;
    }
    s.cleared_empty = empty;
    ++s.recorded.clears;

    // Depth and stencil share one image, so its barriers move both aspects together.
    const auto depth_stencil = vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil;
    // Depth and stencil are loaded in the early tests and stored in the late ones, so the barriers
    // have to cover both stages.
    const auto tests = S::eEarlyFragmentTests | S::eLateFragmentTests;
    // After the last frame's readers.
    ImageBarrier(*s.device, cmd, s.color.image, Use::Undefined(S::eFragmentShader),
                 Use::ColorReadWrite);
    // Coming from an undefined layout drops the old contents, which is fine because the rendering
    // below clears both aspects.
    ImageBarrier(*s.device, cmd, s.depth_stencil.image, Use::Undefined(S::eFragmentShader),
                 ImageUse{L::eDepthStencilAttachmentOptimal, tests,
                          A::eDepthStencilAttachmentRead | A::eDepthStencilAttachmentWrite},
                 depth_stencil);
    const vk::RenderingAttachmentInfo color = Attachment(
        s.color.view, L::eColorAttachmentOptimal, vk::AttachmentLoadOp::eClear,
        vk::AttachmentStoreOp::eStore, vk::ClearColorValue{std::array<float, 4>{0, 0, 0, 0}});
    // The stencil is cleared to 0, which no group uses as its reference, so 0 marks pixels that no
    // group covered.
    const vk::RenderingAttachmentInfo depth = Attachment(
        s.depth_stencil.view, L::eDepthStencilAttachmentOptimal, vk::AttachmentLoadOp::eClear,
        vk::AttachmentStoreOp::eStore, vk::ClearDepthStencilValue{0.0f, 0});
    cmd.beginRendering(vk::RenderingInfo{{}, {{0, 0}, s.extent}, 1, 0, color, &depth, &depth}, d);
    // An empty frame still begins and ends the rendering, because the clears happen through its
    // load operations.
    if (!empty) {
        SetWorldArea(cmd, s.extent, d);
        cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, s.pipeline.pipeline, d);
        const Constants constants{slot_device + Scene::FixedBytes, header.room[0], 0};
        cmd.pushConstants(s.pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0,
                          sizeof(constants), &constants, d);
        cmd.bindIndexBuffer(Meshes::IndexBuffer(), 0, vk::IndexType::eUint16, d);
        for (std::uint32_t group = 0; group < Groups; ++group) {
            if (counts[group] == 0) {
                continue;
            }
            // Groups count from 0 here but are written to the stencil as 1, 2 and 3.
            const std::uint32_t reference = group + 1;
            cmd.setStencilReference(vk::StencilFaceFlagBits::eFrontAndBack, reference, d);
            const std::uint64_t at = first_byte + CommandBytes * befores[group];
            cmd.drawIndexedIndirect(slot_buffer, at, counts[group],
                                    static_cast<std::uint32_t>(CommandBytes), d);
            s.recorded.draws.push_back({reference, at, counts[group]});
        }
        // These passes record inside the rendering begun above, so they draw into the same
        // attachments and have to come before endRendering.
        Effects::RecordSelfTranslucent(cmd, header, slot_host, slot_device, slot_buffer, offset,
                                       slot_size, s.extent);
        Enemies::RecordSelfTranslucent(cmd, header, slot_host, slot_device, slot_buffer, offset,
                                       slot_size, s.extent);
        Particles::RecordSelfTranslucent(cmd, header, slot_host, slot_device, slot_buffer, offset);
        s.recorded.others = {"effects", "enemies", "particles"};
    }
    cmd.endRendering(d);
    // The writes are made visible to fragment shaders in the layouts that the set names.
    ImageBarrier(*s.device, cmd, s.color.image, Use::ColorWrite, Use::Sampled(S::eFragmentShader));
    ImageBarrier(
        *s.device, cmd, s.depth_stencil.image,
        ImageUse{L::eDepthStencilAttachmentOptimal, tests, A::eDepthStencilAttachmentWrite},
        ImageUse{L::eDepthStencilReadOnlyOptimal, S::eFragmentShader, A::eShaderSampledRead},
        depth_stencil);
}

} // namespace Orvane::SelfTranslucent

namespace Orvane::SelfTranslucentDetail {

vk::Image ColorImage() {
    return SelfTranslucent::TheState().color.image;
}

vk::Image DepthStencilImage() {
    return SelfTranslucent::TheState().depth_stencil.image;
}

Recorded TakeRecorded() {
    return std::exchange(SelfTranslucent::TheState().recorded, Recorded{});
}

} // namespace Orvane::SelfTranslucentDetail
