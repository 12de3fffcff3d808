/*
 * Upscales a rendered frame to the output size with three full-screen draws that share one static
 * state. Convert packs depth, motion and colour into two images, Activate combines them with the
 * previous luma, and Upscale blends them with the previous history into the new history and the
 * caller's destination. Luma and history exist as two pairs that swap roles on each Record, so a
 * result is read back one frame later. Start has to succeed before Make, and Make before Record; a
 * new Make causes the next Record to clear both pairs.
 */
#include "graphics/orvane/upscalers/sgsr2.h"

#include <cmath>

#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/pipeline.h"
#include "shaders/sgsr2_activate_frag.h"
#include "shaders/sgsr2_convert_frag.h"
#include "shaders/sgsr2_upscale_frag.h"
#include "shaders/sgsr2_upscale_picture_frag.h"
#include "shaders/sgsr2_vert.h"

namespace Orvane::Sgsr2 {

namespace {

using namespace BarrierNames;
using U = vk::ImageUsageFlagBits;
using F = vk::Format;

// Pushed whole to the shaders of all three draws, so the field order and sizes are a contract with
// the shader side.
struct Params {
    std::uint32_t render_size[2];
    std::uint32_t display_size[2];
    float render_size_rcp[2];
    float display_size_rcp[2];
    float jitter[2];
    float pre_exposure;
    float camera_fov_angle_hor;
    std::uint32_t reset;
};
// Thirteen four-byte values without padding; the same size is declared as push_size in Start and
// pushed in Draw.
static_assert(sizeof(Params) == 52);

// Indexes State::pipelines, so the order has to match the kinds table in Start.
enum PipelineIndex : std::size_t { Convert, Activate, Upscale, UpscalePicture };
// The images in the order Make makes them.
enum ImageIndex : std::size_t {
    Color,
    MotionDepth,
    MotionDepthClip,
    Luma0,
    History0,
    Luma1,
    History1,
    ImageCount
};

struct State {
    // Both pointers are borrowed: the device and the memory have to live until Stop has run.
    const Device* device = nullptr;
    Memory* memory = nullptr;
    bool started = false;
    vk::Sampler nearest;
    vk::Sampler linear;
    vk::DescriptorSetLayout layout;
    std::array<Pipeline, 4> pipelines{};
    std::array<Image, ImageCount> images{};
    // The pair written by the latest Record, which the next one reads as its previous frame.
    std::uint32_t history = 0;
    // False from Make until the first Record, while the images still have undefined contents.
    bool cleared = false;
    Sgsr2Detail::Counts counts;
};

State& TheState() {
    static State state;
    return state;
}

const Image& LumaOf(const State& s, std::uint32_t pair) {
    return s.images[pair == 0 ? Luma0 : Luma1];
}
const Image& HistoryOf(const State& s, std::uint32_t pair) {
    return s.images[pair == 0 ? History0 : History1];
}

// The layout is the one the image is already in when the draw samples it; Draw does no transition.
struct Input {
    vk::Sampler sampler;
    vk::ImageView view;
    vk::ImageLayout layout;
};

// One full-screen draw into two attachments, with its three inputs pushed.
void Draw(State& s, vk::CommandBuffer cmd, const Pipeline& pipeline, vk::Extent2D extent,
          const std::array<Input, 3>& inputs, vk::ImageView first, vk::ImageView second,
          const Params& params) {
    const vk::DispatchLoaderDynamic& d = s.device->dispatch;
    std::array<vk::RenderingAttachmentInfo, 2> attachments{};
    for (std::size_t i = 0; i < 2; ++i) {
        attachments[i].imageView = i == 0 ? first : second;
        // Both targets have to be in the general layout already, including the destination that
        // the caller hands in.
        attachments[i].imageLayout = L::eGeneral;
        // Old contents need no loading because the draw covers the whole area.
        attachments[i].loadOp = vk::AttachmentLoadOp::eDontCare;
        attachments[i].storeOp = vk::AttachmentStoreOp::eStore;
    }
    const vk::Rect2D area{{0, 0}, extent};
    cmd.beginRendering(vk::RenderingInfo{{}, area, 1, 0, attachments}, d);
    const vk::Viewport viewport{
        0.0f, 0.0f, static_cast<float>(extent.width), static_cast<float>(extent.height),
        0.0f, 1.0f};
    cmd.setViewport(0, 1, &viewport, d);
    cmd.setScissor(0, 1, &area, d);
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
    // The writes point into infos, so infos has to stay in place until the push below. The
    // position in inputs is the binding number.
    std::array<vk::DescriptorImageInfo, 3> infos{};
    std::array<vk::WriteDescriptorSet, 3> writes{};
    for (std::uint32_t i = 0; i < 3; ++i) {
        infos[i] = {inputs[i].sampler, inputs[i].view, inputs[i].layout};
        writes[i] = {{}, i, 0, 1, vk::DescriptorType::eCombinedImageSampler, &infos[i]};
    }
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, pipeline.layout, 0, writes, d);
    cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, sizeof(params),
                      &params, d);
    cmd.draw(3, 1, 0, 0, d);
    cmd.endRendering(d);
    ++s.counts.draws;
}

} // namespace

bool Start(const Device& device, Memory& memory) {
    State& s = TheState();
    // Has to come before the device is replaced, since Stop destroys the earlier objects with the
    // device stored in the state.
    Stop();
    s.device = &device;
    s.memory = &memory;
    // Set before anything is made, so that after a failed Start, Stop still destroys what was
    // created.
    s.started = true;
    s.nearest = MakeClampedSampler(device, vk::Filter::eNearest);
    s.linear = MakeClampedSampler(device, vk::Filter::eLinear);
    const auto fragment = vk::ShaderStageFlagBits::eFragment;
    const std::array<vk::DescriptorSetLayoutBinding, 3> bindings{{
        {0, vk::DescriptorType::eCombinedImageSampler, 1, fragment},
        {1, vk::DescriptorType::eCombinedImageSampler, 1, fragment},
        {2, vk::DescriptorType::eCombinedImageSampler, 1, fragment},
    }};
    s.layout = MakePushSetLayout(device, bindings);
    if (!s.nearest || !s.linear || !s.layout) {
        return false;
    }
    struct Kind {
        std::span<const std::uint32_t> fragment;
        std::array<F, 2> formats;
    };
    // Each row's formats have to equal those of the two images Record attaches for that pipeline:
    // Convert, for example, writes Color (R32Uint) and MotionDepth (RGBA16F). The last two rows
    // differ only in the format of the destination.
    const std::array<Kind, 4> kinds{{
        {Shaders::sgsr2_convert_frag, {F::eR32Uint, F::eR16G16B16A16Sfloat}},
        {Shaders::sgsr2_activate_frag, {F::eR16G16B16A16Sfloat, F::eR32Uint}},
        {Shaders::sgsr2_upscale_frag, {F::eR16G16B16A16Sfloat, F::eR16G16B16A16Sfloat}},
        {Shaders::sgsr2_upscale_picture_frag, {F::eR16G16B16A16Sfloat, F::eR8G8B8A8Unorm}},
    }};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        GraphicsPipelineInfo info;
        info.vertex = Shaders::sgsr2_vert;
        info.fragment = kinds[i].fragment;
        info.color_formats = kinds[i].formats;
        info.push_size = sizeof(Params);
        info.set_layouts = {&s.layout, 1};
        s.pipelines[i] = CreateGraphicsPipeline(device, info);
    }
    return AllMade(s.pipelines);
}

// Replaces all images. On failure it returns false with the failing slot empty, so Ready reports
// false too. The history index is kept, as the coming clear covers both pairs.
bool Make(vk::Extent2D render, vk::Extent2D output) {
    State& s = TheState();
    ReleaseImages();
    constexpr std::array<F, ImageCount> formats{
        F::eR32Uint,           F::eR16G16B16A16Sfloat, F::eR16G16B16A16Sfloat,
        F::eR32Uint,           F::eR16G16B16A16Sfloat, F::eR32Uint,
        F::eR16G16B16A16Sfloat};
    for (std::size_t i = 0; i < ImageCount; ++i) {
        // Only the history is kept at output size; the luma and the intermediate images follow the
        // render size.
        const bool at_output = i == History0 || i == History1;
        s.images[i] = s.memory->CreateImage(formats[i], at_output ? output : render,
                                            U::eTransferDst | U::eSampled | U::eColorAttachment,
                                            vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        if (!s.images[i].image) {
            return false;
        }
    }
    s.cleared = false;
    return true;
}

bool Ready() {
    const State& s = TheState();
    return std::all_of(s.images.begin(), s.images.end(),
                       [](const Image& image) { return static_cast<bool>(image.image); });
}

void Record(vk::CommandBuffer cmd, const Frame& frame) {
    State& s = TheState();
    const Device& device = *s.device;
    const vk::DispatchLoaderDynamic& d = device.dispatch;
    const bool first = !s.cleared || frame.reset;
    if (first) {
        for (const Image& image : s.images) {
            // The undefined old layout discards the contents, which is fine here: luma and history
            // are cleared next, and the other three are written before they are read. Afterwards
            // all seven stay in the general layout.
            ImageBarrier(device, cmd, image.image,
                         ImageUse{L::eUndefined, S::eFragmentShader | S::eColorAttachmentOutput,
                                  A::eShaderSampledRead | A::eColorAttachmentWrite},
                         Use::General(S::eClear, A::eTransferWrite));
        }
        // All-zero bits mean zero for the integer luma and the float history alike, so one value
        // serves both.
        const vk::ClearColorValue zero{};
        const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
        for (const ImageIndex i : {Luma0, Luma1, History0, History1}) {
            cmd.clearColorImage(s.images[i].image, L::eGeneral, &zero, 1, &range, d);
            ++s.counts.clears;
        }
        s.cleared = true;
    }
    // Needed in every frame, not just after a clear: it orders earlier compute, clear and
    // attachment writes before this frame's sampling, and before the attachments are written
    // again.
    MemoryBarrier(*s.device, cmd,
                  S::eClear | S::eComputeShader | S::eColorAttachmentOutput | S::eFragmentShader,
                  A::eShaderStorageWrite | A::eTransferWrite | A::eColorAttachmentWrite,
                  S::eFragmentShader | S::eColorAttachmentOutput,
                  A::eShaderSampledRead | A::eColorAttachmentWrite);
    // With history at 0, this frame reads pair 0 and writes pair 1, leaving history at 1; the next
    // frame does the reverse.
    const std::uint32_t prev = s.history;
    s.history = prev ^ 1;

    Params params{};
    params.render_size[0] = frame.render.width;
    params.render_size[1] = frame.render.height;
    params.display_size[0] = frame.output.width;
    params.display_size[1] = frame.output.height;
    // Both sizes have to be non-zero, or the reciprocals become infinite.
    params.render_size_rcp[0] = 1.0f / static_cast<float>(frame.render.width);
    params.render_size_rcp[1] = 1.0f / static_cast<float>(frame.render.height);
    params.display_size_rcp[0] = 1.0f / static_cast<float>(frame.output.width);
    params.display_size_rcp[1] = 1.0f / static_cast<float>(frame.output.height);
    params.jitter[0] = frame.jitter[0];
    params.jitter[1] = frame.jitter[1];
    params.pre_exposure = 1.0f;
    // Holds the tangent of half the horizontal angle, not the angle itself. A vertical angle of 90
    // degrees (passed in radians) at 1920x1080 gives 1 * 1920 / 1080, about 1.78.
    params.camera_fov_angle_hor = std::tan(frame.vertical_angle / 2.0f) *
                                  static_cast<float>(frame.render.width) /
                                  static_cast<float>(frame.render.height);
    params.reset = first ? 1 : 0;
    // Overwritten by each Record, while draws and clears add up.
    s.counts.resets.fill(params.reset);

    // Each draw samples what the one before it wrote. A memory barrier is enough, because the
    // images don't change layout.
    const auto attachment_to_read = [&] {
        MemoryBarrier(*s.device, cmd, S::eColorAttachmentOutput, A::eColorAttachmentWrite,
                      S::eFragmentShader, A::eShaderSampledRead);
    };
    Draw(s, cmd, s.pipelines[Convert], frame.render,
         {{{s.nearest, frame.depth, L::eShaderReadOnlyOptimal},
           {s.nearest, frame.motion, L::eGeneral},
           {s.nearest, frame.color, L::eShaderReadOnlyOptimal}}},
         s.images[Color].view, s.images[MotionDepth].view, params);
    attachment_to_read();
    Draw(s, cmd, s.pipelines[Activate], frame.render,
         {{{s.nearest, LumaOf(s, prev).view, L::eGeneral},
           {s.nearest, s.images[MotionDepth].view, L::eGeneral},
           {s.nearest, s.images[Color].view, L::eGeneral}}},
         s.images[MotionDepthClip].view, LumaOf(s, prev ^ 1).view, params);
    attachment_to_read();
    // The choice has to agree with the destination's format: RGBA8 with into_target, RGBA16F
    // without. Color keeps the nearest sampler because an integer format can't be filtered
    // linearly.
    Draw(s, cmd, s.pipelines[frame.into_target ? UpscalePicture : Upscale], frame.output,
         {{{s.linear, HistoryOf(s, prev).view, L::eGeneral},
           {s.linear, s.images[MotionDepthClip].view, L::eGeneral},
           {s.nearest, s.images[Color].view, L::eGeneral}}},
         HistoryOf(s, prev ^ 1).view, frame.destination, params);
    // Makes the new history and the destination visible to later compute and fragment work; any
    // other use, such as a transfer, needs its own barrier.
    MemoryBarrier(*s.device, cmd, S::eColorAttachmentOutput, A::eColorAttachmentWrite,
                  S::eComputeShader | S::eFragmentShader,
                  A::eShaderSampledRead | A::eShaderStorageWrite);
}

void ReleaseImages() {
    State& s = TheState();
    // Null until the first Start, when there is nothing to release.
    if (s.memory == nullptr) {
        return;
    }
    for (Image& image : s.images) {
        s.memory->DestroyImage(image);
    }
}

// Can be called repeatedly or before Start, as the flag turns it into a no-op. Counters and the
// history index survive it.
void Stop() {
    State& s = TheState();
    if (!s.started) {
        return;
    }
    ReleaseImages();
    DestroyAll(*s.device, s.pipelines, s.layout, s.nearest, s.linear);
    s.started = false;
}

} // namespace Orvane::Sgsr2

namespace Orvane::Sgsr2Detail {

std::uint32_t HistoryIndex() {
    return Sgsr2::TheState().history;
}

bool Cleared() {
    return Sgsr2::TheState().cleared;
}

// Hands out the counts and starts them afresh. A clearing Record followed by a plain one yields 4
// clears and 6 draws, with the resets showing 0 from the later one.
Counts TakeCounts() {
    return std::exchange(Sgsr2::TheState().counts, Counts{});
}

} // namespace Orvane::Sgsr2Detail
