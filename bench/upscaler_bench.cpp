// SGSR 2 from 1280x720 to 1920x1080 into the picture, against one full-screen copy draw of a
// 1920x1080 image into the same picture; GPU time from timestamps around each (the goal: at most
// 8 times as long). Run under xvfb-run.
#include <array>
#include <utility>

#include <benchmark/benchmark.h>

#include "bench_gpu.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/upscalers/sgsr2.h"
#include "shaders/bench_full_screen_vert.h"
#include "shaders/copy_picture_frag.h"

namespace {

using namespace Orvane;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;
using U = vk::ImageUsageFlagBits;

// The upscale is 1.5 times along each axis. Output is also the size of the copy's source and
// viewport, so both benchmarks fill the same number of pixels.
constexpr vk::Extent2D Render{1280, 720};
constexpr vk::Extent2D Output{1920, 1080};

// Holds what both benchmarks use: the three inputs of the upscaler, the source of the copy, and
// the picture both write. The handles below the images serve the copy draw and the timing.
struct Gpu : Bench::GpuBase {
    bool made = false;
    Image color{};
    Image depth{};
    Image motion{};
    Image source{};
    Image picture{};
    vk::Sampler sampler;
    vk::DescriptorSetLayout layout;
    Pipeline copy;
    vk::QueryPool queries;
};

// Gives a new image defined contents and leaves it in the layout its reader expects. It records
// into gpu.cmd, which must have been begun, and the image needs transfer-destination usage for the
// clear. The old contents are discarded by starting from the undefined layout.
void Prepare(Gpu& gpu, const Image& image, L layout, vk::ImageAspectFlags aspect) {
    ImageBarrier(gpu.device, gpu.cmd, image.image, Use::Undefined(S::eAllCommands),
                 Use::ClearTarget, aspect);
    const vk::ImageSubresourceRange range{aspect, 0, 1, 0, 1};
    // Vulkan clears depth and color images with different commands, so the aspect picks the
    // branch.
    if (aspect == vk::ImageAspectFlagBits::eDepth) {
        const vk::ClearDepthStencilValue half{0.5f, 0};
        gpu.cmd.clearDepthStencilImage(image.image, L::eTransferDstOptimal, &half, 1, &range,
                                       gpu.device.dispatch);
    } else {
        // A format with fewer channels takes the first ones: the two-channel motion image gets 0.4
        // and 0.5.
        const vk::ClearColorValue grey{std::array<float, 4>{0.4f, 0.5f, 0.6f, 1.0f}};
        gpu.cmd.clearColorImage(image.image, L::eTransferDstOptimal, &grey, 1, &range,
                                gpu.device.dispatch);
    }
    // Makes the clear visible to later reads only; an image that is written afterwards needs
    // another barrier.
    ImageBarrier(gpu.device, gpu.cmd, image.image, Use::ClearTarget,
                 ImageUse{layout, S::eAllCommands, A::eMemoryRead}, aspect);
}

Gpu& TheGpu() {
    static Gpu* gpu = [] {
        auto* made = new Gpu();
        if (!Bench::MakeGpu(*made)) {
            return made;
        }
        Memory& m = *made->memory;
        const auto color = vk::ImageAspectFlagBits::eColor;
        made->color = m.CreateImage(vk::Format::eR16G16B16A16Sfloat, Render,
                                    U::eSampled | U::eTransferDst, color, 1, 1, {}, {});
        made->depth = m.CreateImage(vk::Format::eD32Sfloat, Render, U::eSampled | U::eTransferDst,
                                    vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
        made->motion = m.CreateImage(vk::Format::eR16G16Sfloat, Render,
                                     U::eSampled | U::eTransferDst, color, 1, 1, {}, {});
        made->source = m.CreateImage(vk::Format::eR16G16B16A16Sfloat, Output,
                                     U::eSampled | U::eTransferDst, color, 1, 1, {}, {});
        // The picture is only a color attachment. Without transfer usage it cannot go through
        // Prepare, and gets its own barrier below.
        made->picture = m.CreateImage(vk::Format::eR8G8B8A8Unorm, Output, U::eColorAttachment,
                                      color, 1, 1, {}, {});
        // The order matters: the upscaler is started only once all images exist, and Make runs
        // only if Start succeeded. Make takes the same two sizes that each Sgsr2::Frame names
        // later.
        if (!made->color.image || !made->depth.image || !made->motion.image ||
            !made->source.image || !made->picture.image || !Sgsr2::Start(made->device, m) ||
            !Sgsr2::Make(Render, Output)) {
            return made;
        }
        made->sampler = MakeClampedSampler(made->device, vk::Filter::eNearest);
        // Binding 0 and its type must agree with the descriptor write in BM_FullScreenCopyDraw.
        const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eCombinedImageSampler,
                                                     1, vk::ShaderStageFlagBits::eFragment};
        // With push descriptors the image is written straight into the command buffer, so no
        // descriptor pool or set is needed.
        made->layout = made->device.device
                           .createDescriptorSetLayout(
                               {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, binding},
                               nullptr, made->device.dispatch)
                           .value;
        GraphicsPipelineInfo info{};
        info.vertex = Shaders::bench_full_screen_vert;
        info.fragment = Shaders::copy_picture_frag;
        // Must be the picture's format, since dynamic rendering requires the pipeline and the
        // attachment to agree.
        info.color_format = vk::Format::eR8G8B8A8Unorm;
        info.set_layouts = {&made->layout, 1};
        made->copy = CreateGraphicsPipeline(made->device, info);
        // Two timestamps, one for each end of the timed commands.
        made->queries =
            made->device.device
                .createQueryPool({{}, vk::QueryType::eTimestamp, 2}, nullptr, made->device.dispatch)
                .value;
        Bench::Begin(*made);
        Prepare(*made, made->color, L::eShaderReadOnlyOptimal, color);
        Prepare(*made, made->depth, L::eShaderReadOnlyOptimal, vk::ImageAspectFlagBits::eDepth);
        // Motion is left in the general layout, unlike the other inputs. The frame is given views
        // and no layouts, so the layouts set here must be those Sgsr2::Record reads from.
        Prepare(*made, made->motion, L::eGeneral, color);
        Prepare(*made, made->source, L::eShaderReadOnlyOptimal, color);
        // The picture is not cleared, as both benchmarks write it. It stays in the general layout,
        // which the copy's attachment names too.
        ImageBarrier(made->device, made->cmd, made->picture.image, Use::Undefined(S::eAllCommands),
                     Use::General(S::eAllCommands, A::eMemoryWrite), color);
        Bench::SubmitAndWait(*made);
        made->made = made->copy.pipeline && made->queries && made->sampler;
        return made;
    }();
    return *gpu;
}

// Passes the callable on with this file's query pool. The result goes to SetIterationTime, which
// takes seconds.
template <typename F>
double Timed(Gpu& gpu, F&& record) {
    return Bench::Timed(gpu, gpu.queries, std::forward<F>(record));
}

void BM_Sgsr2Upscale(benchmark::State& state) {
    Gpu& gpu = TheGpu();
    // A timestamp period of zero leaves no way to turn ticks into time, so the benchmark is
    // skipped even if the setup worked.
    if (!gpu.made || gpu.device.timestamp_period == 0.0) {
        state.SkipWithError("no Vulkan device with timestamps");
        return;
    }
    Sgsr2::Frame frame;
    frame.depth = gpu.depth.view;
    frame.motion = gpu.motion.view;
    frame.color = gpu.color.view;
    frame.destination = gpu.picture.view;
    frame.into_target = true;
    frame.render = Render;
    frame.output = Output;
    frame.vertical_angle = 1.0f;
    std::uint32_t n = 0;
    for (auto _ : state) {
        // The jitter cycles through -0.25, -0.125, 0 and 0.125 along x, so successive frames
        // differ as they would with a jittered camera.
        frame.jitter = {0.125f * static_cast<float>(n % 4) - 0.25f, 0.0f};
        ++n;
        // With UseManualTime only the time handed over here counts; recording, submitting and
        // waiting on the CPU are left out.
        state.SetIterationTime(Timed(gpu, [&] { Sgsr2::Record(gpu.cmd, frame); }));
    }
}
BENCHMARK(BM_Sgsr2Upscale)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_FullScreenCopyDraw(benchmark::State& state) {
    Gpu& gpu = TheGpu();
    if (!gpu.made || gpu.device.timestamp_period == 0.0) {
        state.SkipWithError("no Vulkan device with timestamps");
        return;
    }
    const auto& d = gpu.device.dispatch;
    for (auto _ : state) {
        state.SetIterationTime(Timed(gpu, [&] {
            // The old contents need not be loaded, because the draw covers the whole picture.
            // Storing keeps the result, so the write is part of the work measured.
            const vk::RenderingAttachmentInfo target{gpu.picture.view,
                                                     L::eGeneral,
                                                     {},
                                                     {},
                                                     {},
                                                     vk::AttachmentLoadOp::eDontCare,
                                                     vk::AttachmentStoreOp::eStore};
            const vk::Rect2D area{{0, 0}, Output};
            gpu.cmd.beginRendering(vk::RenderingInfo{{}, area, 1, 0, target}, d);
            // Viewport and scissor are set in the command buffer and both span the full output, so
            // no pixel is cut off.
            gpu.cmd.setViewport(
                0, vk::Viewport{0, 0, float(Output.width), float(Output.height), 0, 1}, d);
            gpu.cmd.setScissor(0, area, d);
            gpu.cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, gpu.copy.pipeline, d);
            // The layout named here is the one Prepare left the source in.
            const vk::DescriptorImageInfo image{gpu.sampler, gpu.source.view,
                                                L::eShaderReadOnlyOptimal};
            const vk::WriteDescriptorSet write{
                {}, 0, 0, 1, vk::DescriptorType::eCombinedImageSampler, &image};
            gpu.cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, gpu.copy.layout, 0,
                                         write, d);
            // No vertex buffer is bound: the vertex shader has to make the three corners from the
            // vertex index.
            gpu.cmd.draw(3, 1, 0, 0, d);
            gpu.cmd.endRendering(d);
        }));
    }
}
BENCHMARK(BM_FullScreenCopyDraw)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
