// Recording the look chain of a frame (sky, meter, bloom with feedback, antialiasing and the
// composite) on the render thread, against recording the same draws, dispatches, renderings,
// barriers, binds and push constants with empty pipelines (the goal: at most twice the CPU
// time). Nothing is submitted; every descriptor the chain binds was written at its resize.
// Run under xvfb-run.
#include <array>
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>

#include "bench_gpu.h"
#include "graphics/orvane/passes/look.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/velocity.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/textures/textures.h"
#include "shaders/empty_comp.h"
#include "shaders/offscreen_vert.h"

namespace {

using namespace Orvane;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;
using U = vk::ImageUsageFlagBits;

// Times the CPU work of recording a frame's look passes, and of recording an equal list of
// commands written out by hand. Run drives both: it takes LookFrame or EmptyFrame, gets the one
// shared Gpu from TheGpu, and records the function repeatedly into the same command buffer. TheGpu
// has to start and size Textures, Velocity and Look before LookFrame may run. EmptyFrame takes
// nothing from Look, so a pass, barrier or push size changed there must be repeated in it by hand,
// or the two times stop being comparable.
constexpr vk::Extent2D Size{1920, 1080};
constexpr vk::Extent2D Quarter{480, 270};
constexpr vk::Format Scene = vk::Format::eR16G16B16A16Sfloat;
constexpr vk::Format Picture = vk::Format::eR8G8B8A8Unorm;
constexpr vk::Format Depth = vk::Format::eD32Sfloat;
// Frames recorded into one command buffer per iteration.
constexpr int Frames = 32;

struct Gpu : Bench::GpuBase {
    Buffer slot;
    Image depth;
    Image characters;
    Image target;
    // The empty side's own images, sets and pipelines.
    Image scene;
    std::array<Image, 3> bloom;
    Image toned;
    Image picture;
    vk::DescriptorSetLayout layout;
    vk::DescriptorPool pool;
    vk::DescriptorSet set;
    Pipeline scene_draw;
    Pipeline colour_draw;
    Pipeline target_draw;
    Pipeline dispatch;
    Scene::Header header{};
    // Set at the very end of the setup, so it stays false after an early return and Run can tell a
    // half-built Gpu from a complete one.
    bool made = false;
};

Image MakeImage(Gpu& gpu, vk::Format format, vk::Extent2D extent, vk::ImageUsageFlags usage,
                vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor) {
    return gpu.memory->CreateImage(format, extent, usage, aspect, 1, 1, {}, {});
}

// Builds a pipeline with a vertex shader alone. Dynamic rendering wants a pipeline's formats to
// match the rendering it draws in, hence one pipeline for each kind: scene colour with depth for
// BeginScene, scene colour alone for EmptyFullscreen, the picture format for BeginTarget. The set
// layout is read from the Gpu, so it must exist before the first call.
Pipeline EmptyDraw(Gpu& gpu, vk::Format colour, vk::Format depth) {
    GraphicsPipelineInfo info;
    info.vertex = Shaders::offscreen_vert;
    info.color_format = colour;
    info.depth_format = depth;
    // Equals the size of Push and so covers every push made from it; 128 bytes is also the least
    // that Vulkan guarantees.
    info.push_size = 128;
    info.set_layouts = std::span{&gpu.layout, 1};
    return CreateGraphicsPipeline(gpu.device, info);
}

// The lambda runs on the first call only, and both benchmarks share its result. A failed step
// returns the object as far as it got, and the setup is not tried again. The object is never
// deleted, so its destructor does not run at exit.
Gpu& TheGpu() {
    static Gpu* gpu = [] {
        auto* made = new Gpu();
        if (!Bench::MakeGpu(*made)) {
            return made;
        }
        const Device& device = made->device;
        Memory& memory = *made->memory;
        const auto depth_usage = U::eDepthStencilAttachment | U::eSampled;
        made->depth = MakeImage(*made, Depth, Size, depth_usage, vk::ImageAspectFlagBits::eDepth);
        made->characters =
            MakeImage(*made, Depth, Size, depth_usage, vk::ImageAspectFlagBits::eDepth);
        made->target = MakeImage(*made, Picture, Size, U::eColorAttachment);
        // Evaluation stops at the first failure, so no Resize runs on a part whose Start failed.
        if (!Textures::Start(device, memory) || !Velocity::Start(device, memory) ||
            !Velocity::Resize(Size, made->depth.view, made->characters.view) ||
            !Look::Start(device, memory, Depth) ||
            !Look::Resize(Size, Size, Picture, made->depth.view)) {
            return made;
        }
        Look::Configure(true, true, 0);
        made->slot = memory.CreateBuffer(Scene::FixedBytes, vk::BufferUsageFlagBits::eStorageBuffer,
                                         Placement::Upload);
        const std::uint32_t bloom = 3;
        // Puts the value 3 into the four bytes at offset 512 of the header that LookFrame hands to
        // RecordBloom. Copying bytes reaches the place without a named member. The empty side has
        // three bloom images as well.
        std::memcpy(reinterpret_cast<std::uint8_t*>(&made->header) + 512, &bloom, 4);

        made->scene = MakeImage(*made, Scene, Size, U::eColorAttachment | U::eSampled);
        for (Image& image : made->bloom) {
            image = MakeImage(*made, Scene, Quarter, U::eColorAttachment | U::eSampled);
        }
        made->toned = MakeImage(*made, Scene, Size, U::eColorAttachment | U::eSampled);
        made->picture = MakeImage(*made, Picture, Size, U::eStorage | U::eSampled);
        const auto& d = device.dispatch;
        // The layout has no bindings, so the set made from it never needs a descriptor written,
        // yet binding it still records a real bind command.
        made->layout =
            device.device.createDescriptorSetLayout(vk::DescriptorSetLayoutCreateInfo{}, nullptr, d)
                .value;
        const vk::DescriptorPoolSize size{vk::DescriptorType::eSampler, 1};
        made->pool =
            device.device
                .createDescriptorPool(vk::DescriptorPoolCreateInfo{{}, 1, size}, nullptr, d)
                .value;
        const vk::DescriptorSetAllocateInfo allocate{made->pool, made->layout};
        // The result can be dropped because a failed allocation leaves a null set, which the check
        // at the end catches.
        static_cast<void>(device.device.allocateDescriptorSets(&allocate, &made->set, d));
        made->scene_draw = EmptyDraw(*made, Scene, Depth);
        made->colour_draw = EmptyDraw(*made, Scene, vk::Format::eUndefined);
        made->target_draw = EmptyDraw(*made, Picture, vk::Format::eUndefined);
        made->dispatch = CreateComputePipeline(device, Shaders::empty_comp, 128,
                                               std::span{&made->layout, 1}, nullptr);
        made->made = made->slot.mapped != nullptr && made->set && made->scene_draw.pipeline &&
                     made->colour_draw.pipeline && made->target_draw.pipeline &&
                     made->dispatch.pipeline;
        return made;
    }();
    return *gpu;
}

// The world's colour rendering the sky draws in, and the interface's rendering the composite
// draws in: the same on both sides.
void BeginScene(Gpu& gpu, vk::ImageView colour) {
    const vk::RenderingAttachmentInfo scene{colour,
                                            L::eColorAttachmentOptimal,
                                            {},
                                            {},
                                            {},
                                            vk::AttachmentLoadOp::eLoad,
                                            vk::AttachmentStoreOp::eStore};
    const vk::RenderingAttachmentInfo depth{gpu.depth.view,
                                            L::eDepthAttachmentOptimal,
                                            {},
                                            {},
                                            {},
                                            vk::AttachmentLoadOp::eLoad,
                                            vk::AttachmentStoreOp::eStore};
    gpu.cmd.beginRendering(vk::RenderingInfo{{}, {{0, 0}, Size}, 1, 0, scene, &depth},
                           gpu.device.dispatch);
}

void BeginTarget(Gpu& gpu) {
    const vk::RenderingAttachmentInfo target{gpu.target.view,
                                             L::eColorAttachmentOptimal,
                                             {},
                                             {},
                                             {},
                                             vk::AttachmentLoadOp::eLoad,
                                             vk::AttachmentStoreOp::eStore};
    gpu.cmd.beginRendering(vk::RenderingInfo{{}, {{0, 0}, Size}, 1, 0, target},
                           gpu.device.dispatch);
}

// The sky and the composite draw inside renderings opened here, as they would inside the world's
// and the interface's. The scene rendering has to end before the meter, because Vulkan forbids
// dispatches inside a rendering; the target's opens only after antialiasing for the same reason.
void LookFrame(Gpu& gpu) {
    const vk::CommandBuffer cmd = gpu.cmd;
    const auto& d = gpu.device.dispatch;
    const std::uint64_t slot = gpu.slot.address;
    BeginScene(gpu, Look::SceneColorView());
    Look::RecordSky(cmd, slot);
    cmd.endRendering(d);
    Look::RecordMeter(cmd, slot);
    Look::RecordBloom(cmd, gpu.header, slot, 0, nullptr);
    Look::RecordAntialias(cmd, slot, gpu.slot.mapped, false, Size, 0.0f);
    BeginTarget(gpu);
    Look::RecordComposite(cmd, slot, gpu.slot.mapped, Size, 0.0f);
    cmd.endRendering(d);
}

struct Push {
    std::array<std::uint8_t, 128> bytes{};
};

// Records the full set of state a pass sets for itself, then one triangle without vertex buffers.
// The caller must have opened a rendering that matches the pipeline's formats. The push size must
// be a multiple of 4 and at most 128, the size of the zeros it is read from.
void EmptyDrawCall(Gpu& gpu, const Pipeline& pipeline, vk::Extent2D extent, std::uint32_t push) {
    const auto& d = gpu.device.dispatch;
    static const Push bytes{};
    gpu.cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
    gpu.cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline.layout, 0, gpu.set, {},
                               d);
    gpu.cmd.setViewport(0, vk::Viewport{0, 0, float(extent.width), float(extent.height), 0, 1}, d);
    gpu.cmd.setScissor(0, vk::Rect2D{{0, 0}, extent}, d);
    gpu.cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, push,
                          bytes.bytes.data(), d);
    gpu.cmd.draw(3, 1, 0, 0, d);
}

// Without with_set the bind is left out, and the set bound by an earlier dispatch stays in force,
// since every dispatch here uses the same pipeline layout. Graphics binds in between do not
// disturb it, as the compute bind point is separate.
void EmptyDispatch(Gpu& gpu, std::uint32_t push, bool with_set) {
    const auto& d = gpu.device.dispatch;
    static const Push bytes{};
    gpu.cmd.bindPipeline(vk::PipelineBindPoint::eCompute, gpu.dispatch.pipeline, d);
    if (with_set) {
        gpu.cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, gpu.dispatch.layout, 0, gpu.set,
                                   {}, d);
    }
    gpu.cmd.pushConstants(gpu.dispatch.layout, vk::ShaderStageFlagBits::eCompute, 0, push,
                          bytes.bytes.data(), d);
    gpu.cmd.dispatch(30, 17, 1, d);
}

void MemoryBarrier(Gpu& gpu) {
    const vk::MemoryBarrier2 barrier{S::eComputeShader, A::eShaderStorageWrite, S::eComputeShader,
                                     A::eShaderStorageRead};
    gpu.cmd.pipelineBarrier2(vk::DependencyInfo{{}, barrier, {}, {}}, gpu.device.dispatch);
}

// A full-screen draw into an image with its two barriers and its own rendering.
void EmptyFullscreen(Gpu& gpu, const Image& image, std::uint32_t push) {
    const auto& d = gpu.device.dispatch;
    const auto colour = vk::ImageAspectFlagBits::eColor;
    // Starting from undefined drops the old content, which suits the eDontCare load below and
    // means no layout has to be remembered from one frame to the next.
    ImageBarrier(gpu.device, gpu.cmd, image.image, Use::Undefined(S::eFragmentShader),
                 Use::ColorWrite, colour);
    const vk::RenderingAttachmentInfo attachment{image.view,
                                                 L::eColorAttachmentOptimal,
                                                 {},
                                                 {},
                                                 {},
                                                 vk::AttachmentLoadOp::eDontCare,
                                                 vk::AttachmentStoreOp::eStore};
    gpu.cmd.beginRendering(vk::RenderingInfo{{}, {{0, 0}, image.extent}, 1, 0, attachment}, d);
    // The pipeline is fixed to the Scene format, so only the bloom images and toned may be passed
    // in, not picture.
    EmptyDrawCall(gpu, gpu.colour_draw, image.extent, push);
    gpu.cmd.endRendering(d);
    ImageBarrier(gpu.device, gpu.cmd, image.image, Use::ColorWrite,
                 Use::Sampled(S::eFragmentShader), colour);
}

// What the look records for a frame after its first, in the same order, with empty work.
void EmptyFrame(Gpu& gpu) {
    // One frame comes to 6 draws in 6 renderings (the scene, four full-screen passes, the target),
    // 3 dispatches, 3 memory barriers and 10 image barriers: two for each full-screen pass and two
    // for picture. The set is bound 8 times, once for each draw and for two of the dispatches.
    const auto& d = gpu.device.dispatch;
    const auto colour = vk::ImageAspectFlagBits::eColor;
    BeginScene(gpu, gpu.scene.view);
    EmptyDrawCall(gpu, gpu.scene_draw, Size, 8);
    gpu.cmd.endRendering(d);
    MemoryBarrier(gpu);
    EmptyDispatch(gpu, 24, true);
    MemoryBarrier(gpu);
    EmptyDispatch(gpu, 24, false);
    MemoryBarrier(gpu);
    EmptyFullscreen(gpu, gpu.bloom[0], 16);
    EmptyFullscreen(gpu, gpu.bloom[1], 24);
    EmptyFullscreen(gpu, gpu.bloom[2], 24);
    EmptyFullscreen(gpu, gpu.toned, 16);
    // The picture is written by a dispatch as a storage image, so it goes to the general layout
    // rather than to an attachment layout.
    ImageBarrier(gpu.device, gpu.cmd, gpu.picture.image, Use::Undefined(S::eFragmentShader),
                 Use::General(S::eComputeShader, A::eShaderStorageWrite), colour);
    EmptyDispatch(gpu, 8, true);
    ImageBarrier(gpu.device, gpu.cmd, gpu.picture.image,
                 Use::General(S::eComputeShader, A::eShaderStorageWrite),
                 Use::Sampled(S::eFragmentShader), colour);
    BeginTarget(gpu);
    EmptyDrawCall(gpu, gpu.target_draw, Size, 16);
    gpu.cmd.endRendering(d);
}

// Both sides go through this loop and the same function pointer, so the cost of the loop and of
// the indirect call is equal for both.
void Run(benchmark::State& state, void (*frame)(Gpu&)) {
    Gpu& gpu = TheGpu();
    if (!gpu.made) {
        state.SkipWithError("no Vulkan device or look");
        return;
    }
    // The look's first frame clears its images once; the frames measured come after it.
    Bench::Begin(gpu);
    frame(gpu);
    static_cast<void>(gpu.cmd.end(gpu.device.dispatch));
    for (auto _ : state) {
        // Beginning and ending the command buffer is inside the measured time, but is spread over
        // 32 frames and is the same on both sides.
        Bench::Begin(gpu);
        for (int i = 0; i < Frames; ++i) {
            frame(gpu);
        }
        static_cast<void>(gpu.cmd.end(gpu.device.dispatch));
    }
    // The reported time is for a whole iteration, while the item rate counts frames: 640
    // microseconds an iteration would be 20 a frame.
    state.SetItemsProcessed(state.iterations() * Frames);
}

void BM_RecordLookChain(benchmark::State& state) {
    Run(state, LookFrame);
}
BENCHMARK(BM_RecordLookChain)->Unit(benchmark::kMicrosecond);

void BM_RecordEmptyChain(benchmark::State& state) {
    Run(state, EmptyFrame);
}
BENCHMARK(BM_RecordEmptyChain)->Unit(benchmark::kMicrosecond);

} // namespace
