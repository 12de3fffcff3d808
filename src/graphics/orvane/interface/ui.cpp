/*
 * Keeps the interface's Vulkan objects in one shared State::Pass and records the commands that
 * create, clear, draw into and read back its target images. Start fills the pass with samplers,
 * layouts and, when blending is dynamic, the whole pipeline table; Build then makes the window
 * pipeline from those layouts. In a frame, Prepare comes first because it creates the images that
 * GainImage, BeginPass and ReadTarget look up. Between passes a target rests in the layout for
 * sampling in a fragment shader: BeginPass takes it out of that layout and ClosePass puts it back,
 * so the two must stay paired.
 */
#include "graphics/orvane/interface/ui.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "common/logging/log.h"
#include "core/game_check/game_patches.h"
#include "graphics/orvane/interface/ui_state.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures/textures.h"
#include "shaders/ui_window_frag.h"
#include "shaders/ui_window_hdr_frag.h"
#include "shaders/ui_window_vert.h"

namespace Orvane::Ui {

namespace {

using namespace BarrierNames;
using F = vk::BlendFactor;
namespace H = UiCapture::HeaderField;
constexpr auto Colour = vk::ImageAspectFlagBits::eColor;
// Byte offset in the packet of the target entries, which Prepare reads in steps of 16 bytes: entry
// 2 starts at 1,474,432.
constexpr std::uint64_t TargetTable = 1'474'400;
constexpr std::uint32_t PushBytes = 56;

// Kept outside State::Pass and atomic because ScreenKeepsShape may be called from any thread,
// while the pass is plain data. Stop puts it back to false.
std::atomic<bool> g_keeps_shape{false};

// What each vertex program writes and each pixel program reads: bit 0 the colour at location
// 0, bit 1 the coordinates at location 1.
constexpr std::uint8_t Provides[9] = {3, 1, 3, 3, 3, 3, 3, 3, 3};
constexpr std::uint8_t Needs[16] = {1, 2, 1, 2, 1, 3, 3, 3, 2, 2, 2, 2, 1, 3, 3, 3};

// Indexed by the 5-bit factor codes of a blend word. The eZero entries after the first are codes
// without a factor of their own, kept so that the later codes stay at their index.
constexpr F Factors[21] = {F::eZero,
                           F::eOne,
                           F::eSrcColor,
                           F::eOneMinusSrcColor,
                           F::eSrcAlpha,
                           F::eOneMinusSrcAlpha,
                           F::eDstAlpha,
                           F::eOneMinusDstAlpha,
                           F::eDstColor,
                           F::eOneMinusDstColor,
                           F::eSrcAlphaSaturate,
                           F::eZero,
                           F::eZero,
                           F::eConstantColor,
                           F::eOneMinusConstantColor,
                           F::eZero,
                           F::eZero,
                           F::eZero,
                           F::eZero,
                           F::eConstantAlpha,
                           F::eOneMinusConstantAlpha};

// A 5-bit code can reach 31 but the table ends at 20, so codes 21 to 31 give eZero instead of a
// read past the end.
F Factor(std::uint32_t code) {
    return code < std::size(Factors) ? Factors[code] : F::eZero;
}

// The code has three bits; 0 and the unlisted 5 to 7 all add.
vk::BlendOp Operation(std::uint32_t code) {
    switch (code) {
    case 1:
        return vk::BlendOp::eSubtract;
    case 2:
        return vk::BlendOp::eMin;
    case 3:
        return vk::BlendOp::eMax;
    case 4:
        return vk::BlendOp::eReverseSubtract;
    default:
        return vk::BlendOp::eAdd;
    }
}

constexpr vk::ColorComponentFlags AllChannels =
    vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
    vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA;

// Packs everything a pipeline without dynamic blend depends on: the blend word in bits 0 to 31,
// the pixel program from bit 32, the vertex program from 40, the alpha variant in bit 48. Programs
// 2 and 5 with blend 0 and the variant give 0x1020500000000. The variant needs its bit because
// WorldAlpha turns the same blend word into another state.
std::uint64_t KeyOf(const UiCapture::Run& run, bool world_alpha) {
    return std::uint64_t{world_alpha ? 1u : 0u} << 48 | std::uint64_t{run.vertex_program} << 40 |
           std::uint64_t{run.pixel_program} << 32 | run.blend;
}

// The result holds the address of `blend` and a view of the pass's layouts, so both must live
// until the pipeline has been created from it.
GraphicsPipelineInfo PipelineInfo(const State::Pass& s, std::uint32_t vertex, std::uint32_t pixel,
                                  const vk::PipelineColorBlendAttachmentState& blend) {
    GraphicsPipelineInfo info;
    info.vertex = UiDetail::VertexProgram(vertex, vertex != 8 && s.not_16_9);
    info.fragment = PixelProgram(pixel);
    info.color_format = TargetFormat;
    info.topology = vk::PrimitiveTopology::eTriangleList;
    info.blend_state = &blend;
    info.dynamic_topology = true;
    info.dynamic_blend = s.dynamic_blend;
    info.push_size = PushBytes;
    info.set_layouts = s.layouts;
    return info;
}

// Answers a null handle when creation fails, which Start checks. The upper level limit of 1000
// leaves a texture's whole mip chain in reach.
vk::Sampler MakeSampler(const Device& device, vk::Filter filter, vk::SamplerAddressMode mode) {
    vk::SamplerCreateInfo info{};
    info.magFilter = filter;
    info.minFilter = filter;
    info.mipmapMode = vk::SamplerMipmapMode::eLinear;
    info.addressModeU = info.addressModeV = info.addressModeW = mode;
    info.minLod = 0.0f;
    info.maxLod = 1000.0f;
    const auto made = device.device.createSampler(info, nullptr, device.dispatch);
    return made.result == vk::Result::eSuccess ? made.value : vk::Sampler{};
}

// The device's subgroups serve the pixel programs' subgroup variant.
bool FragmentSubgroups(const Device& device) {
    vk::PhysicalDeviceSubgroupProperties subgroups{};
    vk::PhysicalDeviceProperties2 properties{};
    // The subgroup properties are chained behind the general ones, so the one query below fills
    // both.
    properties.pNext = &subgroups;
    device.gpu.getProperties2(&properties, device.dispatch);
    const auto needed = vk::SubgroupFeatureFlagBits::eVote | vk::SubgroupFeatureFlagBits::eBallot;
    // Compared with the whole mask: a device with vote but no ballot, or the reverse, does not
    // qualify.
    return (subgroups.supportedStages & vk::ShaderStageFlagBits::eFragment) &&
           (subgroups.supportedOperations & needed) == needed;
}

// Covers both stores, the table filled by Start and the map filled by PipelineFor. The GPU must
// have finished with the pipelines. Emptying the map keeps a later look-up from finding a
// destroyed handle.
void DestroyPipelines(State::Pass& s) {
    for (Pipeline& pipeline : s.table) {
        Pipeline::Destroy(*s.device, pipeline);
    }
    for (auto& [key, pipeline] : s.map) {
        Pipeline::Destroy(*s.device, pipeline);
    }
    s.map.clear();
    s.made = 0;
}

} // namespace

namespace State {

Pass& The() {
    static Pass pass;
    return pass;
}

// The range test comes first, so NoTarget, which equals TargetCount, answers false without
// indexing past the table.
bool HasImage(std::uint32_t target) {
    return target < TargetCount && The().targets[target].image;
}

// Does nothing when no pass is open, so BeginPass and EndPass may call it at any time. Rendering
// ends before the barriers, since an image cannot change layout while it is being rendered to.
void ClosePass(vk::CommandBuffer cmd) {
    Pass& s = The();
    if (!s.open) {
        return;
    }
    cmd.endRendering(s.device->dispatch);
    if (s.current < TargetCount) {
        ImageBarrier(*s.device, cmd, s.targets[s.current].image, Use::ColorWrite,
                     Use::Sampled(S::eFragmentShader), Colour);
    }
    // The gain image returns to the sampled layout only if this pass had it attached; in a pass
    // without it, it already rests there.
    if (s.gain_attached && s.gain_target < TargetCount) {
        ImageBarrier(*s.device, cmd, s.gains[s.gain_target].image, Use::ColorWrite,
                     Use::Sampled(S::eFragmentShader), Colour);
    }
    s.open = false;
    s.gain_attached = false;
    s.current = NoTarget;
}

} // namespace State

bool Usable(std::uint32_t vertex, std::uint32_t pixel) {
    if (vertex >= std::size(Provides) || pixel >= std::size(Needs)) {
        return false;
    }
    // Vertex program 8 and pixel program 14 go only with each other: the test fails when exactly
    // one of the two is present.
    if ((vertex == 8) != (pixel == 14)) {
        return false;
    }
    // Any bit the pixel program reads and the vertex program does not write refuses the pair.
    // Pixel program 5 needs 3 and vertex program 1 provides 1, which leaves 2, so they cannot be
    // combined.
    return (Needs[pixel] & ~Provides[vertex]) == 0;
}

// Colour takes its source factor from bits 0 to 4, operation from 5 to 7 and destination factor
// from 8 to 12; bit 30 turns blending on. 0x40000504 therefore means source alpha (4), add (0) and
// one minus source alpha (5), the usual transparency.
vk::PipelineColorBlendAttachmentState DecodeBlend(std::uint32_t blend) {
    vk::PipelineColorBlendAttachmentState state{};
    state.blendEnable = (blend >> 30 & 1) != 0 ? VK_TRUE : VK_FALSE;
    state.srcColorBlendFactor = Factor(blend & 0x1F);
    state.colorBlendOp = Operation(blend >> 5 & 7);
    state.dstColorBlendFactor = Factor(blend >> 8 & 0x1F);
    // Bit 29 gives alpha its own fields in the upper half. Shifting by 16 puts them where the
    // colour fields lie, so the same masks read either case.
    const std::uint32_t alpha = (blend >> 29 & 1) != 0 ? blend >> 16 : blend;
    state.srcAlphaBlendFactor = Factor(alpha & 0x1F);
    state.alphaBlendOp = Operation(alpha >> 5 & 7);
    state.dstAlphaBlendFactor = Factor(alpha >> 8 & 0x1F);
    state.colorWriteMask = AllChannels;
    return state;
}

// Changes what a draw does to the target's alpha and leaves its effect on colour as it was.
vk::PipelineColorBlendAttachmentState WorldAlpha(vk::PipelineColorBlendAttachmentState state) {
    if (state.blendEnable) {
        // The source adds nothing to alpha; the old value is scaled the way the old colour is.
        // With one minus source alpha, a layer of opacity 0.75 takes an alpha of 1 down to 0.25,
        // while an additive draw, whose factor is one, leaves it alone. A draw multiplied by the
        // destination colour keeps alpha too.
        state.srcAlphaBlendFactor = F::eZero;
        state.dstAlphaBlendFactor =
            state.srcColorBlendFactor == F::eDstColor ? F::eOne : state.dstColorBlendFactor;
        state.alphaBlendOp = vk::BlendOp::eAdd;
        return state;
    }
    // A draw without blending covers what was there. One and zero write its colour unchanged, and
    // blending has to be on so that zero can be written to alpha in place of the draw's own.
    state.blendEnable = VK_TRUE;
    state.srcColorBlendFactor = F::eOne;
    state.dstColorBlendFactor = F::eZero;
    state.colorBlendOp = vk::BlendOp::eAdd;
    state.srcAlphaBlendFactor = F::eZero;
    state.dstAlphaBlendFactor = F::eZero;
    state.alphaBlendOp = vk::BlendOp::eAdd;
    return state;
}

// Stops at the first failure and leaves what it made in the pass, where Stop can find and destroy
// it. The texture set's layout must exist before this runs.
bool Start(const Device& device, Memory& memory) {
    State::Pass& s = State::The();
    const auto& d = device.dispatch;
    // The pass keeps pointers, so the device and memory must outlive it. A null device is how the
    // other functions tell that Start has not run.
    s.device = &device;
    s.memory = &memory;
    s.dynamic_blend = device.dynamic_blend;
    s.subgroup_programs = Settings::ExperimentalSpeedups() && FragmentSubgroups(device);
    s.limits = device.gpu.getProperties(d).limits;
    s.current = NoTarget;

    // The order is shared with UiCapture::SamplerIndex, which adds 1 for clamping and 2 for
    // nearest: index 3 must be nearest and clamped. Reordering this list means changing that
    // function as well.
    constexpr std::array<std::pair<vk::Filter, vk::SamplerAddressMode>, 4> kinds{{
        {vk::Filter::eLinear, vk::SamplerAddressMode::eRepeat},
        {vk::Filter::eLinear, vk::SamplerAddressMode::eClampToEdge},
        {vk::Filter::eNearest, vk::SamplerAddressMode::eRepeat},
        {vk::Filter::eNearest, vk::SamplerAddressMode::eClampToEdge},
    }};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        s.samplers[i] = MakeSampler(device, kinds[i].first, kinds[i].second);
        if (!s.samplers[i]) {
            return false;
        }
    }
    // The samplers are built into the layout as immutable ones, so they have to exist first and
    // stay alive as long as the layout is used.
    const vk::DescriptorSetLayoutBinding samplers{
        0, vk::DescriptorType::eSampler, 4, vk::ShaderStageFlagBits::eFragment, s.samplers.data()};
    if (!MakeOneSet(device, std::span{&samplers, 1}, s.sampler_layout, s.pool, s.sampler_set)) {
        return false;
    }
    const vk::DescriptorSetLayoutBinding world{0, vk::DescriptorType::eSampledImage, 1,
                                               vk::ShaderStageFlagBits::eFragment};
    // Used by the HDR window pipeline alone, as its third set.
    s.world_layout = MakePushSetLayout(device, {&world, 1});
    if (!s.world_layout) {
        return false;
    }
    s.layouts = {Textures::SetLayout(), s.sampler_layout};
    if (!s.layouts[0]) {
        return false;
    }

    const float ratio = GamePatches::AspectRatio();
    // The tolerance takes nearly exact shapes as 16:9: 1366x768 is 1.7786, within 0.01 of 1.7778,
    // while 16:10 at 1.6 is not. The result also picks the wide vertex programs in PipelineInfo.
    s.not_16_9 = std::fabs(ratio - 16.0f / 9.0f) > 0.01f;
    const bool keeps = s.not_16_9 && GamePatches::AspectFlag();
    g_keeps_shape.store(keeps, std::memory_order_release);
    if (s.not_16_9) {
        if (keeps) {
            LOG_INFO(Render_Vulkan,
                     "Orvane UI: the screen drawing keeps its 16:9 shape in the middle of a {:.3f} "
                     "screen",
                     ratio);
        } else {
            LOG_INFO(Render_Vulkan, "Orvane UI: text keeps its 16:9 shape on a {:.3f} screen",
                     ratio);
        }
    }

    // Here blending is part of the pipeline, and the blend words are not known until runs arrive,
    // so PipelineFor makes the pipelines and start ends early.
    if (!s.dynamic_blend) {
        LOG_WARNING(Render_Vulkan,
                    "Orvane UI: the device has no dynamic blend; pipelines are made on first use");
        return true;
    }
    // Static because the infos given to the batch hold its address until Build. Its content does
    // not restrict the draws: with dynamic blend the state comes from the command buffer.
    static const vk::PipelineColorBlendAttachmentState no_blend = DecodeBlend(0);
    PipelineBatch batch{device};
    std::uint32_t count = 0;
    for (std::uint32_t v = 0; v < 9; ++v) {
        for (std::uint32_t f = 0; f < 16; ++f) {
            // Seven vertex programs pair with 15 pixel programs, program 1 with 4 and program 8
            // with 1, which makes 110 pipelines. Slots of refused pairs keep a null pipeline.
            if (Usable(v, f)) {
                batch.Add(s.table[16 * v + f], PipelineInfo(s, v, f, no_blend));
                ++count;
            }
        }
    }
    if (!batch.Build()) {
        return false;
    }
    s.made = count;
    LOG_INFO(Render_Vulkan, "Orvane UI: {} pipelines made at start", count);
    return true;
}

// Needs Start first, for the device and the layouts. It replaces the earlier window pipeline,
// which the GPU must have finished using.
bool Build(vk::Format format, float white) {
    State::Pass& s = State::The();
    if (s.device == nullptr || !s.sampler_layout) {
        return false;
    }
    Pipeline::Destroy(*s.device, s.window);
    s.white = white;
    const bool hdr = white > 0.0f;
    const std::array<vk::DescriptorSetLayout, 3> layouts{Textures::SetLayout(), s.sampler_layout,
                                                         s.world_layout};
    GraphicsPipelineInfo info;
    info.vertex = Shaders::ui_window_vert;
    info.fragment = hdr ? std::span<const std::uint32_t>{Shaders::ui_window_hdr_frag}
                        : std::span<const std::uint32_t>{Shaders::ui_window_frag};
    info.color_format = format;
    // The push size and the number of sets follow the chosen program: 12 bytes and three sets for
    // HDR, 4 bytes and two sets otherwise. They have to change together with the shaders.
    info.push_size = hdr ? 12 : 4;
    info.set_layouts = std::span{layouts}.first(hdr ? 3 : 2);
    s.window = CreateGraphicsPipeline(*s.device, info);
    return static_cast<bool>(s.window.pipeline);
}

// Safely repeated each frame: a target that has its image is skipped, and one whose creation
// failed is tried again the next time it is listed.
void Prepare(vk::CommandBuffer cmd, const Scene::Header& header, const std::uint8_t* packet,
             std::uint64_t frame) {
    State::Pass& s = State::The();
    // Cleared before the device check, so a frame that never reaches GainImage does not report
    // last frame's gain image as in use.
    s.gain_in_use = false;
    s.gain_target = NoTarget;
    if (s.device == nullptr) {
        return;
    }
    const auto& d = s.device->dispatch;
    const UiCapture::Sections sections = UiCapture::SectionsOf(header.room);
    // The header's count is held to the packet's room, which keeps the copy below inside the
    // refresh section.
    const std::uint32_t handles =
        std::min(State::HeaderWord(header, H::Refresh), header.room[UiCapture::RoomWord::Refresh]);
    s.refresh.resize(handles);
    if (handles != 0) {
        std::memcpy(s.refresh.data(), packet + sections.refresh, std::size_t{handles} * 4);
        Textures::Refresh(cmd, frame, s.refresh);
    }

    const std::uint32_t listed = std::min(State::HeaderWord(header, H::Targets), TargetCount);
    const std::uint32_t largest = s.limits.maxImageDimension2D;
    for (std::uint32_t i = 0; i < listed; ++i) {
        Image& image = s.targets[i];
        // The entry's size is read just once, when the image is made; a later change of size has
        // no effect until ForgetImages.
        if (image.image) {
            continue;
        }
        const auto entry = State::Field<UiCapture::Target>(packet, TargetTable + 16ull * i);
        const vk::Extent2D extent{entry.width, entry.height};
        // An empty extent or one past the device's limit cannot become an image; the target then
        // stays without one and HasImage answers false.
        if (extent.width != 0 && extent.height != 0 && extent.width <= largest &&
            extent.height <= largest) {
            image = s.memory->CreateImage(
                TargetFormat, extent,
                vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
                    vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eColorAttachment,
                Colour, 1, 1, {}, {});
        }
        if (!image.image) {
            if (State::Admit(s.target_messages)) {
                LOG_ERROR(Render_Vulkan, "Orvane UI: no image for target {}, {}x{}", i,
                          extent.width, extent.height);
            }
            continue;
        }
        // A new image has undefined contents, so it is cleared to opaque black before anything
        // loads or samples it. The second barrier leaves it in the layout BeginPass expects.
        ImageBarrier(*s.device, cmd, image.image, Use::Undefined(), Use::ClearTarget, Colour);
        const vk::ClearColorValue black{std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}};
        const vk::ImageSubresourceRange range{Colour, 0, 1, 0, 1};
        cmd.clearColorImage(image.image, L::eTransferDstOptimal, black, range, d);
        ImageBarrier(*s.device, cmd, image.image, Use::ClearTarget,
                     Use::Sampled(S::eFragmentShader), Colour);
        // The same number TextureHandle gives a draw that samples this target, so the captured
        // handle finds this view.
        Textures::BindImage(UiCapture::FirstTargetHandle + i, image.view);
    }
}

Extent GainImage(vk::CommandBuffer cmd, const Scene::Header& header, bool want_gain) {
    State::Pass& s = State::The();
    const std::uint32_t w = State::HeaderWord(header, H::World);
    if (w >= State::HeaderWord(header, H::Targets) || !State::HasImage(w)) {
        return 0;
    }
    // The gain image goes with the displayed picture; when the world is drawn into another target,
    // the pass opens with the target alone.
    if (!want_gain || w != State::HeaderWord(header, H::Display)) {
        s.gain_in_use = false;
        BeginPass(cmd, w, {});
        return MakeExtent(s.targets[w].extent);
    }
    // Made on first use at the target's size and kept for later frames. If it cannot be made, the
    // pass still opens without it and GainInUse answers false.
    Image& gain = s.gains[w];
    if (!gain.image) {
        gain = s.memory->CreateImage(GainFormat, s.targets[w].extent,
                                     vk::ImageUsageFlagBits::eSampled |
                                         vk::ImageUsageFlagBits::eColorAttachment,
                                     Colour, 1, 1, {}, {});
        if (!gain.image && State::Admit(s.gain_messages)) {
            LOG_ERROR(Render_Vulkan, "Orvane UI: no gain image for target {}", w);
        }
    }
    s.gain_in_use = static_cast<bool>(gain.image);
    if (s.gain_in_use) {
        s.gain_target = w;
        // Starting from the undefined layout throws away the last frame's gains, which fits the
        // attachment's load operation in BeginPass.
        ImageBarrier(*s.device, cmd, gain.image, Use::Undefined(S::eFragmentShader),
                     Use::ColorWrite, Colour);
        BeginPass(cmd, w, gain.view);
    } else {
        BeginPass(cmd, w, {});
    }
    return MakeExtent(s.targets[w].extent);
}

bool GainInUse() {
    return State::The().gain_in_use;
}

// Switches targets directly, closing a pass that is still open. A target without an image changes
// nothing: the earlier pass stays open.
void BeginPass(vk::CommandBuffer cmd, std::uint32_t target, vk::ImageView gain_view) {
    State::Pass& s = State::The();
    if (!State::HasImage(target)) {
        return;
    }
    // Has to come before the barrier below: the new target may be the current one, and must be
    // back in the sampled layout that the barrier starts from.
    State::ClosePass(cmd);
    const Image& image = s.targets[target];
    ImageBarrier(*s.device, cmd, image.image, Use::Sampled(S::eFragmentShader), Use::ColorReadWrite,
                 Colour);
    const std::array<vk::RenderingAttachmentInfo, 2> attachments{
        vk::RenderingAttachmentInfo{image.view,
                                    L::eColorAttachmentOptimal,
                                    {},
                                    {},
                                    {},
                                    vk::AttachmentLoadOp::eLoad,
                                    vk::AttachmentStoreOp::eStore},
        vk::RenderingAttachmentInfo{gain_view,
                                    L::eColorAttachmentOptimal,
                                    {},
                                    {},
                                    {},
                                    vk::AttachmentLoadOp::eDontCare,
                                    vk::AttachmentStoreOp::eStore}};
    // The gain attachment is described either way but counted only with a view. The target loads
    // its old contents, so several passes can add to one picture.
    const std::uint32_t count = gain_view ? 2 : 1;
    cmd.beginRendering(
        vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, image.extent}, 1, 0, count, attachments.data()},
        s.device->dispatch);
    s.open = true;
    ++s.passes_begun;
    s.current = target;
    s.area = image.extent;
    s.gain_attached = static_cast<bool>(gain_view);
}

void EndPass(vk::CommandBuffer cmd) {
    State::ClosePass(cmd);
}

Extent TargetExtent(std::uint32_t n) {
    return State::HasImage(n) ? MakeExtent(State::The().targets[n].extent) : 0;
}

vk::Image TargetImage(std::uint32_t n) {
    return State::HasImage(n) ? State::The().targets[n].image : vk::Image{};
}

// Must be recorded outside rendering, with the target at rest. Rows are packed without gaps, so a
// 1920x1080 target fills 8,294,400 bytes of the buffer.
void ReadTarget(vk::CommandBuffer cmd, std::uint32_t n, vk::Buffer buffer) {
    State::Pass& s = State::The();
    if (!State::HasImage(n)) {
        return;
    }
    const Image& image = s.targets[n];
    ImageBarrier(*s.device, cmd, image.image,
                 ImageUse{L::eShaderReadOnlyOptimal, S::eFragmentShader | S::eColorAttachmentOutput,
                          A::eColorAttachmentWrite},
                 Use::CopySource, Colour);
    const vk::BufferImageCopy region{0,
                                     0,
                                     0,
                                     vk::ImageSubresourceLayers{Colour, 0, 0, 1},
                                     vk::Offset3D{},
                                     vk::Extent3D{image.extent.width, image.extent.height, 1}};
    cmd.copyImageToBuffer(image.image, L::eTransferSrcOptimal, buffer, region, s.device->dispatch);
    ImageBarrier(*s.device, cmd, image.image, Use::CopySource, Use::Sampled(S::eFragmentShader),
                 Colour);
}

// The acquire pairs with the release store in Start.
bool ScreenKeepsShape() {
    return g_keeps_shape.load(std::memory_order_acquire);
}

// With dynamic blend neither the blend word nor `world_alpha` plays a part here; the caller has to
// set the blend state itself.
const Pipeline& PipelineFor(const UiCapture::Run& run, bool world_alpha) {
    State::Pass& s = State::The();
    static const Pipeline none{};
    if (run.vertex_program >= 9 || run.pixel_program >= 16) {
        return none;
    }
    if (s.dynamic_blend) {
        return s.table[16 * run.vertex_program + run.pixel_program];
    }
    const std::uint64_t key = KeyOf(run, world_alpha);
    const auto found = s.map.find(key);
    if (found != s.map.end()) {
        return found->second;
    }
    vk::PipelineColorBlendAttachmentState blend = DecodeBlend(run.blend);
    if (world_alpha) {
        blend = WorldAlpha(blend);
    }
    // The entry is made before the build, so a pair that is unusable or fails stays in the map
    // with a null pipeline and is not built again on each draw.
    Pipeline& made = s.map[key];
    if (Usable(run.vertex_program, run.pixel_program)) {
        made = CreateGraphicsPipeline(
            *s.device, PipelineInfo(s, run.vertex_program, run.pixel_program, blend));
    }
    s.made += made.pipeline ? 1 : 0;
    if (State::Admit(s.pipeline_messages)) {
        LOG_INFO(Render_Vulkan, "Orvane UI: pipeline of programs {} {}, blend {:#x}: {}",
                 run.vertex_program, run.pixel_program, run.blend,
                 made.pipeline ? "made" : "failed");
    }
    return made;
}

} // namespace Orvane::Ui

namespace Orvane::UiDetail {

std::span<const vk::DescriptorSetLayout> SetLayouts() {
    return Ui::State::The().layouts;
}

vk::DescriptorSet SamplerSet() {
    return Ui::State::The().sampler_set;
}

std::uint32_t PipelinesMade() {
    return Ui::State::The().made;
}

// Leaves pipelines, samplers and sets in place. The flags are reset without ending a rendering, so
// no pass may be open in a command buffer still being recorded.
void ForgetImages() {
    Ui::State::Pass& s = Ui::State::The();
    if (s.memory == nullptr) {
        return;
    }
    for (Image& image : s.targets) {
        s.memory->DestroyImage(image);
    }
    for (Image& image : s.gains) {
        s.memory->DestroyImage(image);
    }
    s.memory->DestroyImage(s.copy);
    s.current = Ui::NoTarget;
    s.open = false;
    s.gain_attached = false;
    s.gain_in_use = false;
    s.gain_target = Ui::NoTarget;
    s.target_messages = s.gain_messages = s.copy_messages = 0;
}

std::uint64_t PassesBegun() {
    return Ui::State::The().passes_begun;
}

vk::Extent2D PictureCopyExtent() {
    return Ui::State::The().copy.extent;
}

void Stop() {
    Ui::State::Pass& s = Ui::State::The();
    if (s.device == nullptr) {
        return;
    }
    // Taken from the pointer now, because resetting the pass at the end clears the pointer.
    const Device& device = *s.device;
    Ui::DestroyPipelines(s);
    Pipeline::Destroy(device, s.window);
    for (Image& image : s.targets) {
        s.memory->DestroyImage(image);
    }
    for (Image& image : s.gains) {
        s.memory->DestroyImage(image);
    }
    s.memory->DestroyImage(s.copy);
    // The sampler layout contains the samplers, so it and the pool go before them.
    Orvane::DestroyAll(device, s.pool, s.sampler_layout, s.world_layout);
    for (vk::Sampler& sampler : s.samplers) {
        Orvane::Destroy(device, sampler);
    }
    // A fresh pass has a null device, so a second Stop returns at once and Start can begin anew.
    s = Ui::State::Pass{};
    Ui::g_keeps_shape.store(false);
}

} // namespace Orvane::UiDetail
