/*
 * Draws a full-screen triangle into a two-channel half-float image that later passes sample as the
 * point-light shadow trace. Start builds the sampler, set and pipeline, Resize makes the image and
 * points the set at the scene depth, and Record clears or traces it. They share one State, so the
 * order matters: Resize fails until Start has made the set, and Record does nothing until Resize
 * has made an image.
 */
#include "graphics/orvane/passes/shadow_trace.h"
#include "graphics/orvane/passes/pass_setup.h"

#include <array>
#include <utility>

#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/point_lights.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/scene_ring.h"
#include "shaders/full_screen_vert.h"
#include "shaders/shadow_trace_frag.h"

namespace Orvane::ShadowTrace {

namespace {

using namespace BarrierNames;

constexpr vk::Format TraceFormat = vk::Format::eR16G16Sfloat;

// Push constants as the shader reads them, by byte offset: three 64-bit addresses in this order,
// 24 bytes with no padding. A change here needs the same change in the shader's block.
struct Push {
    std::uint64_t constants_address;
    std::uint64_t point_lights_address;
    std::uint64_t light_grid_address;
};
static_assert(sizeof(Push) == 24);

struct State {
    const Device* device = nullptr;
    Memory* memory = nullptr;
    OneSet objects;
    Pipeline pipeline;
    Image trace{};
    bool initialised = false;
    ShadowTraceDetail::Recorded recorded;
};

constexpr auto& TheState = PassStateOf<State>;

// A null device means that nothing was made. The closing reset restores that state, so a second
// call returns at once, and it also zeroes the counters.
void Release(State& s) {
    if (s.device == nullptr) {
        return;
    }
    s.memory->DestroyImage(s.trace);
    Pipeline::Destroy(*s.device, s.pipeline);
    Destroy(*s.device, s.objects);
    s = State{};
}

bool MakeSet(State& s) {
    // The sampler comes first because the binding below points at it: it is built into the set
    // layout as an immutable sampler and must live as long as the layout does.
    s.objects.sampler = MakeClampedSampler(*s.device, vk::Filter::eNearest);
    if (!s.objects.sampler) {
        return false;
    }
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eCombinedImageSampler, 1,
                                                 vk::ShaderStageFlagBits::eFragment,
                                                 &s.objects.sampler};
    return MakeOneSet(*s.device, {&binding, 1}, s.objects);
}

} // namespace

bool Start(const Device& device, Memory& memory) {
    State& s = Restart(&Release, device, memory);
    if (!MakeSet(s)) {
        return false;
    }
    const std::array<vk::DescriptorSetLayout, 1> layouts{s.objects.layout};
    GraphicsPipelineInfo info{};
    info.vertex = Shaders::full_screen_vert;
    info.fragment = Shaders::shadow_trace_frag;
    info.color_format = TraceFormat;
    info.push_size = sizeof(Push);
    info.set_layouts = layouts;
    s.pipeline = CreateGraphicsPipeline(device, info);
    return bool(s.pipeline.pipeline);
}

bool Resize(vk::Extent2D render, vk::ImageView scene_depth) {
    State& s = TheState();
    if (s.device == nullptr || !s.objects.set) {
        return false;
    }
    s.memory->DestroyImage(s.trace);
    using U = vk::ImageUsageFlagBits;
    // Copies out of the image serve its read-back.
    s.trace = s.memory->CreateImage(
        TraceFormat, render, U::eTransferDst | U::eSampled | U::eColorAttachment | U::eTransferSrc,
        vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
    if (!s.trace.image) {
        return false;
    }
    // A new image has undefined contents and layout, so the next Record has to clear it before its
    // barrier may name the shader-readable layout as the old one.
    s.initialised = false;
    // The sampler field stays empty because the layout already carries an immutable one.
    const ImageWrite write{s.objects.set,
                           0,
                           vk::DescriptorType::eCombinedImageSampler,
                           {{}, scene_depth, L::eDepthStencilReadOnlyOptimal}};
    WriteImages(*s.device, {&write, 1});
    return true;
}

void Record(vk::CommandBuffer cmd, std::uint64_t slot_device, bool trace) {
    State& s = TheState();
    if (s.device == nullptr || !s.trace.image) {
        return;
    }
    const auto& d = s.device->dispatch;
    const auto color = vk::ImageAspectFlagBits::eColor;
    // This runs even when `trace` is false, so a pass that samples the image finds defined
    // contents and a readable layout from the first frame on.
    if (!s.initialised) {
        s.initialised = true;
        ClearForSampling(*s.device, cmd, s.trace.image, S::eNone, S::eFragmentShader);
        ++s.recorded.clears;
    }
    if (!trace || !s.pipeline.pipeline) {
        return;
    }
    // The old access is none because the image was only read before: a write after a read needs
    // the stages ordered, not memory made visible.
    ImageBarrier(*s.device, cmd, s.trace.image,
                 ImageUse{L::eShaderReadOnlyOptimal, S::eFragmentShader, A::eNone}, Use::ColorWrite,
                 color);
    const vk::Extent2D extent = s.trace.extent;
    // The old contents need not be loaded, since the triangle covers the whole image and replaces
    // each pixel.
    const vk::RenderingAttachmentInfo target =
        Attachment(s.trace.view, L::eColorAttachmentOptimal, vk::AttachmentLoadOp::eDontCare,
                   vk::AttachmentStoreOp::eStore);
    cmd.beginRendering(vk::RenderingInfo{{}, {{0, 0}, extent}, 1, 0, target}, d);
    SetWholeArea(cmd, extent, d);
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, s.pipeline.pipeline, d);
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, s.pipeline.layout, 0, s.objects.set,
                           {}, d);
    // Both scene addresses are offsets into this frame's slot, while the light grid's address is
    // asked for anew at each recording.
    const Push push{slot_device + Scene::LightShadow, slot_device + Scene::PointLights,
                    PointLights::Grid()};
    cmd.pushConstants(s.pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, sizeof(push),
                      &push, d);
    cmd.draw(3, 1, 0, 0, d);
    cmd.endRendering(d);
    ImageBarrier(*s.device, cmd, s.trace.image, Use::ColorWrite, Use::Sampled(S::eFragmentShader),
                 color);
    ++s.recorded.traces;
}

vk::ImageView View() {
    return TheState().trace.view;
}

} // namespace Orvane::ShadowTrace

namespace Orvane::ShadowTraceDetail {

vk::Image TraceImage() {
    return ShadowTrace::TheState().trace.image;
}

Recorded TakeRecorded() {
    // Reading the counts also sets them back to zero, so each call covers the span since the one
    // before.
    return std::exchange(ShadowTrace::TheState().recorded, Recorded{});
}

} // namespace Orvane::ShadowTraceDetail
