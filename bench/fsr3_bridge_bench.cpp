// The FSR 3 bridge's own passes at 1280x720 output (from 853x480, the "quality" scale), GPU
// time from timestamps around each, beside the passes they replaced (the goals: the temporal
// upscale at most 3 times the single bilinear sample, the interpolation at most twice the block
// search within 4 pixels). The interpolation runs twice: with motion vectors that explain the
// pictures, and with none while the pictures change, so that its block search runs on every
// block. Run under xvfb-run.
#include <array>
#include <cstring>
#include <utility>

#include <benchmark/benchmark.h>

#include "bench_gpu.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/qln_fsr3/bridge_passes.h"
#include "graphics/qln_fsr3/gpu/counting_allocator.h"
#include "graphics/qln_fsr3/portable_fsr3.h"
#include "graphics/qln_fsr3/vulkan_shim.h"
#include "shaders/bench_bilinear_upscale_spv.h"
#include "shaders/bench_block_search_blend_spv.h"
#include "shaders/bench_block_search_spv.h"

namespace {

using namespace Orvane;
namespace Fsr3 = Orvane::PortableFsr3;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;
using U = vk::ImageUsageFlagBits;

constexpr vk::Extent2D Render{853, 480};
constexpr vk::Extent2D Output{1280, 720};
constexpr vk::Format Rgba = vk::Format::eR8G8B8A8Unorm;
constexpr vk::Format Half4 = vk::Format::eR16G16B16A16Sfloat;

// Turns a Vulkan handle that is a pointer, here the command buffer's, into the 64-bit integer that
// the upscaler's dispatch description takes.
template <typename T>
std::uint64_t Handle(T object) {
    return reinterpret_cast<std::uint64_t>(object);
}

// The state has to agree with the layout Fill left the image in: StateComputeRead goes with the
// shader-read-only layout, StateGenericRead with the motion vectors and StateUnorderedAccess with
// the outputs, both in the general layout. The usage likewise repeats the one the image was
// created with.
Fsr3::Resource Describe(const Image& image, vk::Format format, vk::Extent2D size,
                        vk::ImageUsageFlags usage, std::uint32_t state,
                        vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor) {
    return Test::DescribeImage(image, format, size.width, size.height, usage, state, aspect);
}

// One of the replaced passes, built with the bridge's own toolkit.
struct OldPass {
    Fsr3::ComputePass pass{};
    Fsr3::PassSet set{};
    // Device-local, so it is not written through a mapping: RunOld records an update of it ahead
    // of each dispatch.
    Buffer constants{};
};

// Used both to create the pictures and to describe them to the bridge, so that the two cannot
// drift apart.
const vk::ImageUsageFlags PictureUsage =
    U::eTransferSrc | U::eTransferDst | U::eSampled | U::eColorAttachment;
const vk::ImageUsageFlags InputUsage = U::eSampled | U::eStorage | U::eTransferDst;

struct Gpu : Bench::GpuBase {
    // Set only as the last step of TheGpu, so false covers a failure at any stage of the setup.
    bool made = false;
    Image color{}, depth{}, motion{}, upscaled{};
    // The interpolation's two pictures (the present colour and its HUD-less copy), the picture
    // before, and the output.
    Image present{}, hudless{}, before{}, interpolated{};
    // The replaced block search's own images.
    Image flow{}, scene{};
    // One slot per image the old passes bind. A slot is filled by View and read again where a
    // second pass, or a second binding, needs the same image.
    std::array<vk::ImageView, 8> views{};
    Fsr3::UpscalerContext* upscaler = nullptr;
    Fsr3::InterpolationContext* interpolation = nullptr;
    OldPass bilinear, search, blend;
    // Room for two timestamps, so one timed recording at a time; Timed hands the same pool to
    // each.
    vk::QueryPool queries;
    // Shared by both interpolation benchmarks and never set back, so the bridge's one
    // interpolation context sees frame numbers that keep rising from one benchmark to the next.
    std::uint64_t frame = 0;
};

// Keeps the view in its slot as well as returning it, because later resource lists take the view
// from gpu.views. Using a slot twice would lose the first view.
vk::ImageView View(Gpu& gpu, const Image& image, vk::Format format, std::size_t slot) {
    const vk::ImageViewCreateInfo info{
        {},     image.image, vk::ImageViewType::e2D,
        format, {},          {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
    gpu.views[slot] = gpu.device.device.createImageView(info, nullptr, gpu.device.dispatch).value;
    return gpu.views[slot];
}

// Builds the pipeline, then the constant buffer, then the set that binds them, and gives false at
// the first step that fails. The list must not be empty, and its first entry must be the constant
// buffer.
bool MakeOld(Gpu& gpu, OldPass& old, const std::uint32_t* words, std::size_t count,
             std::size_t constant_bytes, std::vector<Fsr3::PassResource> resources) {
    const Fsr3::ComputePassDesc desc{sizeof(desc), 0,     static_cast<VkDevice>(gpu.device.device),
                                     nullptr,      words, count};
    if (Fsr3::CreateComputePass(&desc, &old.pass) != 0) {
        return false;
    }
    // The transfer usage is what lets RunOld write the constants with updateBuffer.
    old.constants = gpu.memory->CreateBuffer(constant_bytes,
                                             vk::BufferUsageFlagBits::eUniformBuffer |
                                                 vk::BufferUsageFlagBits::eTransferDst,
                                             Placement::DeviceLocal);
    // The caller's list leaves this entry's handle null, since the buffer does not exist until
    // now. It has to be patched in before the set is created from the list.
    resources.front().buffer = static_cast<VkBuffer>(old.constants.buffer);
    resources.front().range = constant_bytes;
    return old.constants.buffer &&
           Fsr3::CreatePassSet(&old.pass, resources.data(),
                               static_cast<std::uint32_t>(resources.size()), &old.set) == 0;
}

// Records a clear of the whole image and leaves it in the layout `to`. It only records: the caller
// must have begun the command buffer, and the value is there once that has been submitted and has
// finished.
void Fill(Gpu& gpu, const Image& image, L to, std::array<float, 4> value,
          vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor) {
    // Coming from the undefined layout discards the old contents, which is fine because the clear
    // overwrites every pixel. It also lets the same call serve a new image and one that earlier
    // frames have used.
    ImageBarrier(gpu.device, gpu.cmd, image.image, Use::Undefined(S::eAllCommands),
                 Use::ClearTarget, aspect);
    const vk::ImageSubresourceRange range{aspect, 0, 1, 0, 1};
    if (aspect == vk::ImageAspectFlagBits::eDepth) {
        // A depth image takes only the first of the four values; the stencil value is 0.
        const vk::ClearDepthStencilValue depth{value[0], 0};
        gpu.cmd.clearDepthStencilImage(image.image, L::eTransferDstOptimal, &depth, 1, &range,
                                       gpu.device.dispatch);
    } else {
        const vk::ClearColorValue color{value};
        gpu.cmd.clearColorImage(image.image, L::eTransferDstOptimal, &color, 1, &range,
                                gpu.device.dispatch);
    }
    // Any later stage may read or write the image, since the helper does not know which pass comes
    // next. This makes the cleared value visible to all of them.
    ImageBarrier(gpu.device, gpu.cmd, image.image, Use::ClearTarget,
                 ImageUse{to, S::eAllCommands, A::eMemoryRead | A::eMemoryWrite}, aspect);
}

// The first benchmark that asks builds everything and the later ones share it. The object is never
// deleted, so it outlives them all. Each early return hands back a half-built object with `made`
// still false, which Usable turns into a skipped benchmark.
Gpu& TheGpu() {
    static Gpu* gpu = [] {
        auto* g = new Gpu();
        if (!Bench::MakeGpu(*g)) {
            return g;
        }
        Memory& m = *g->memory;
        const auto color = vk::ImageAspectFlagBits::eColor;
        g->color = m.CreateImage(Half4, Render, U::eSampled | U::eTransferDst, color, 1, 1, {}, {});
        g->depth = m.CreateImage(vk::Format::eD32Sfloat, Render, U::eSampled | U::eTransferDst,
                                 vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
        g->motion =
            m.CreateImage(vk::Format::eR16G16Sfloat, Render, InputUsage, color, 1, 1, {}, {});
        g->upscaled = m.CreateImage(Half4, Output, U::eSampled | U::eStorage, color, 1, 1, {}, {});
        for (Image* picture : {&g->present, &g->hudless, &g->before}) {
            *picture = m.CreateImage(Rgba, Output, PictureUsage, color, 1, 1, {}, {});
        }
        g->interpolated =
            m.CreateImage(Rgba, Output, U::eSampled | U::eStorage, color, 1, 1, {}, {});
        // One texel for each block of 8x8 output pixels, rounded up so that a partial block at the
        // edge would still have one: (1280 + 7) / 8 = 160 and (720 + 7) / 8 = 90.
        const vk::Extent2D blocks{(Output.width + 7) / 8, (Output.height + 7) / 8};
        g->flow = m.CreateImage(vk::Format::eR16G16Sint, blocks, U::eStorage, color, 1, 1, {}, {});
        g->scene = m.CreateImage(vk::Format::eR32Uint, {3, 1}, U::eStorage | U::eTransferDst, color,
                                 1, 1, {}, {});
        g->queries =
            g->device.device
                .createQueryPool({{}, vk::QueryType::eTimestamp, 2}, nullptr, g->device.dispatch)
                .value;
        // The creations above are not checked one by one, so this has to come before anything
        // makes a view of an image or writes to the query pool.
        if (!g->color.image || !g->depth.image || !g->motion.image || !g->upscaled.image ||
            !g->present.image || !g->hudless.image || !g->before.image || !g->interpolated.image ||
            !g->flow.image || !g->scene.image || !g->queries) {
            return g;
        }

        const Fsr3::BackendDesc backend = Test::BridgeBackend(g->device);
        const Fsr3::UpscalerContextDesc upscaler{
            sizeof(upscaler), 8, Render.width, Render.height, Output.width, Output.height};
        const Fsr3::InterpolationContextDesc interpolation{sizeof(interpolation),
                                                           8,
                                                           Render.width,
                                                           Render.height,
                                                           Output.width,
                                                           Output.height,
                                                           static_cast<std::uint32_t>(Rgba),
                                                           static_cast<std::uint32_t>(Rgba)};
        if (Fsr3::CreateUpscaler(&backend, &upscaler, &g->upscaler) != 0 ||
            Fsr3::CreateInterpolation(&backend, &interpolation, &g->interpolation) != 0) {
            return g;
        }

        const auto general = static_cast<std::uint32_t>(VK_IMAGE_LAYOUT_GENERAL);
        const auto read = static_cast<std::uint32_t>(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        const auto image = [](const char* name, vk::ImageView view, std::uint32_t layout) {
            return Fsr3::PassResource{
                name, static_cast<VkImageView>(view), layout, 0, VK_NULL_HANDLE, 0, 0};
        };
        // Both && and braced lists evaluate from left to right, so each View call has filled its
        // slot before a later entry reads it: the blend takes slots 2 to 5 from the search's list.
        // Putting the blend first would bind null views. There is no exposure image, so the
        // bilinear pass gets the colour view in that place too.
        const bool old_made =
            MakeOld(*g, g->bilinear, Shaders::bench_bilinear_upscale_spv,
                    std::size(Shaders::bench_bilinear_upscale_spv), 48,
                    {{"cbFSR3", VK_NULL_HANDLE, 0, 0, VK_NULL_HANDLE, 0, 0},
                     image("r_input_color_jittered", View(*g, g->color, Half4, 0), read),
                     image("r_input_exposure", g->views[0], read),
                     image("rw_upscaled_output", View(*g, g->upscaled, Half4, 1), general)}) &&
            MakeOld(
                *g, g->search, Shaders::bench_block_search_spv,
                std::size(Shaders::bench_block_search_spv), 32,
                {{"cbOF", VK_NULL_HANDLE, 0, 0, VK_NULL_HANDLE, 0, 0},
                 image("r_input_color", View(*g, g->hudless, Rgba, 2), read),
                 image("r_previous_color", View(*g, g->before, Rgba, 3), read),
                 image("rw_optical_flow", View(*g, g->flow, vk::Format::eR16G16Sint, 4), general),
                 image("rw_scene_change", View(*g, g->scene, vk::Format::eR32Uint, 5), general)}) &&
            MakeOld(*g, g->blend, Shaders::bench_block_search_blend_spv,
                    std::size(Shaders::bench_block_search_blend_spv), 32,
                    {{"cbFI", VK_NULL_HANDLE, 0, 0, VK_NULL_HANDLE, 0, 0},
                     image("r_present_color", View(*g, g->present, Rgba, 6), read),
                     image("r_hudless_color", g->views[2], read),
                     image("r_previous_interpolation_source", g->views[3], read),
                     image("r_optical_flow", g->views[4], general),
                     image("r_scene_change", g->views[5], general),
                     image("rw_output", View(*g, g->interpolated, Rgba, 7), general)});
        if (!old_made) {
            return g;
        }
        // The images start in an undefined layout. This one submission brings them to the layouts
        // that the resource lists above and the Describe calls below name.
        Bench::Begin(*g);
        Fill(*g, g->color, L::eShaderReadOnlyOptimal, {0.4f, 0.5f, 0.6f, 1.0f});
        Fill(*g, g->depth, L::eShaderReadOnlyOptimal, {0.5f, 0, 0, 0},
             vk::ImageAspectFlagBits::eDepth);
        // Two pixels to the left a frame, in normalized device units.
        Fill(*g, g->motion, L::eGeneral, {2.0f / Render.width, 0.0f, 0.0f, 0.0f});
        Fill(*g, g->upscaled, L::eGeneral, {0, 0, 0, 0});
        for (Image* picture : {&g->present, &g->hudless, &g->before}) {
            Fill(*g, *picture, L::eShaderReadOnlyOptimal, {0.3f, 0.4f, 0.5f, 1.0f});
        }
        Fill(*g, g->interpolated, L::eGeneral, {0, 0, 0, 0});
        // The format is an unsigned integer while the clear value is given as floats; that works
        // because 0.0f and integer 0 have the same bits.
        Fill(*g, g->scene, L::eGeneral, {0, 0, 0, 0});
        // The flow image gets a layout but no value: the block search writes it in each iteration
        // before the blend reads it.
        ImageBarrier(g->device, g->cmd, g->flow.image, Use::Undefined(S::eAllCommands),
                     Use::General(S::eAllCommands, A::eMemoryWrite), color);
        Bench::SubmitAndWait(*g);
        g->made = true;
        return g;
    }();
    return *gpu;
}

template <typename F>
double Timed(Gpu& gpu, F&& record) {
    return Bench::Timed(gpu, gpu.queries, std::forward<F>(record));
}

// A timestamp period of 0 would turn any tick count into a time of 0. SkipWithError does not leave
// the benchmark function, so each caller must return when this gives false.
bool Usable(benchmark::State& state, const Gpu& gpu) {
    if (!gpu.made || gpu.device.timestamp_period == 0.0) {
        state.SkipWithError("no Vulkan device with timestamps, or the passes were not made");
        return false;
    }
    return true;
}

// Records one old pass: constants, barrier, bindings, dispatch. `bytes` must not exceed the size
// given to MakeOld, and w and h count shader invocations, which are pixels for the picture passes
// and blocks for the search.
void RunOld(Gpu& gpu, OldPass& old, const void* constants, std::size_t bytes, std::uint32_t w,
            std::uint32_t h) {
    const auto& d = gpu.device.dispatch;
    // The bytes are copied into the command buffer while recording, so the caller may change its
    // struct afterwards. Vulkan wants a multiple of 4 and at most 65536 bytes; the blocks used
    // here have 48 and 32.
    gpu.cmd.updateBuffer(old.constants.buffer, 0, bytes, constants, d);
    const vk::MemoryBarrier2 written{S::eCopy, A::eTransferWrite, S::eComputeShader,
                                     A::eUniformRead};
    gpu.cmd.pipelineBarrier2(vk::DependencyInfo{{}, written}, d);
    gpu.cmd.bindPipeline(vk::PipelineBindPoint::eCompute, old.pass.pipeline, d);
    const vk::DescriptorSet set = old.set.set;
    gpu.cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, old.pass.pipelineLayout, 0, set, {},
                               d);
    // Groups of 8x8, rounded up: 1280x720 gives 160x90 groups, and the 160x90 block grid gives
    // 20x12.
    gpu.cmd.dispatch((w + 7) / 8, (h + 7) / 8, 1, d);
}

// The description is filled once, outside the loop; an iteration changes only the jitter, the
// reset flag and the command buffer, so little but the dispatch itself differs from frame to
// frame.
void BM_TemporalUpscale(benchmark::State& state) {
    Gpu& gpu = TheGpu();
    if (!Usable(state, gpu)) {
        return;
    }
    Fsr3::UpscaleDispatchDesc d{};
    d.size = sizeof(d);
    d.color =
        Describe(gpu.color, Half4, Render, U::eSampled | U::eTransferDst, Fsr3::StateComputeRead);
    d.depth = Describe(gpu.depth, vk::Format::eD32Sfloat, Render, U::eSampled | U::eTransferDst,
                       Fsr3::StateComputeRead, vk::ImageAspectFlagBits::eDepth);
    d.motionVectors =
        Describe(gpu.motion, vk::Format::eR16G16Sfloat, Render, InputUsage, Fsr3::StateGenericRead);
    // These three inputs are left out: they carry their structure size and no image.
    d.exposure.size = d.reactive.size = d.transparencyAndComposition.size = sizeof(Fsr3::Resource);
    d.output = Describe(gpu.upscaled, Half4, Output, U::eSampled | U::eStorage,
                        Fsr3::StateUnorderedAccess);
    // Normalized device coordinates span 2 units across the picture, so half the render size turns
    // them into pixels: 1 unit is 853 * 0.5 = 426.5 pixels. The height is negative because y
    // points up in those units and down in the image.
    d.motionVectorScaleX = Render.width * 0.5f;
    d.motionVectorScaleY = Render.height * -0.5f;
    d.renderWidth = Render.width;
    d.renderHeight = Render.height;
    d.outputWidth = Output.width;
    d.outputHeight = Output.height;
    d.frameTimeMs = 16.6f;
    d.preExposure = 1.0f;
    d.cameraNear = 0.1f;
    d.cameraFar = 100.0f;
    d.cameraFovY = 1.0f;
    d.viewSpaceToMeters = 1.0f;
    std::uint32_t n = 0;
    for (auto _ : state) {
        // Four offsets in turn, in both this and the bilinear benchmark: n % 4 of 0, 1, 2, 3 gives
        // -0.25, -0.125, 0 and 0.125.
        d.jitterX = 0.125f * static_cast<float>(n % 4) - 0.25f;
        // Only the first of the 20 iterations asks for a reset, so the mean is mostly that of
        // dispatches that carry on from the frame before.
        d.reset = n == 0 ? 1 : 0;
        ++n;
        state.SetIterationTime(Timed(gpu, [&] {
            d.commandBuffer = Handle(static_cast<VkCommandBuffer>(gpu.cmd));
            Fsr3::DispatchUpscaler(gpu.upscaler, &d);
        }));
    }
}
// With manual time the report uses the GPU time given to SetIterationTime and not the CPU's time
// for recording and waiting. The count is fixed, so each run covers the same sequence of frames.
BENCHMARK(BM_TemporalUpscale)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_BilinearUpscale(benchmark::State& state) {
    Gpu& gpu = TheGpu();
    if (!Usable(state, gpu)) {
        return;
    }
    // Copied to the uniform buffer byte for byte: four float pairs make 32 bytes, the next two
    // fields 40, and the padding brings it to the 48 that MakeOld was given for this pass. Change
    // both together.
    struct {
        float render[2], output[2], color[2], jitter[2], pre_exposure;
        std::uint32_t has_exposure, pad[2];
    } constants{{float(Render.width), float(Render.height)},
                {float(Output.width), float(Output.height)},
                {float(Render.width), float(Render.height)},
                {0, 0},
                1.0f,
                0,
                {}};
    std::uint32_t n = 0;
    for (auto _ : state) {
        constants.jitter[0] = 0.125f * static_cast<float>(n++ % 4) - 0.25f;
        state.SetIterationTime(Timed(gpu, [&] {
            RunOld(gpu, gpu.bilinear, &constants, sizeof(constants), Output.width, Output.height);
        }));
    }
}
BENCHMARK(BM_BilinearUpscale)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// Prepare and dispatch as frame generation records them; without motion the pictures are made
// to differ, so that no block is explained and the search runs on each.
void Interpolate(benchmark::State& state, bool with_motion) {
    Gpu& gpu = TheGpu();
    if (!Usable(state, gpu)) {
        return;
    }
    const vk::ImageUsageFlags sampled = U::eSampled | U::eTransferDst;
    for (auto _ : state) {
        // Taken before the dispatch below advances the counter, so the colour changes on every
        // frame, across benchmark runs too.
        const bool odd = (gpu.frame & 1) != 0;
        // The fills have a submission of their own that ends before Timed starts, so the clears
        // are not part of the measured time.
        Bench::Begin(gpu);
        // With motion the red value stays 0.3. Without it, even frames get 0.3 and odd ones 0.7,
        // so each picture differs from the one before it.
        Fill(gpu, gpu.hudless, L::eShaderReadOnlyOptimal,
             {with_motion || !odd ? 0.3f : 0.7f, 0.4f, 0.5f, 1.0f});
        // Filled again in each iteration because the two variants share this image and either may
        // have run last.
        Fill(gpu, gpu.motion, L::eGeneral,
             {with_motion ? 2.0f / Render.width : 0.0f, 0.0f, 0.0f, 0.0f});
        Bench::SubmitAndWait(gpu);
        state.SetIterationTime(Timed(gpu, [&] {
            Fsr3::InterpolationPrepareDesc p =
                Test::FrameGenerationPrepare(gpu.cmd, Render.width, Render.height, gpu.frame);
            p.depth = Describe(gpu.depth, vk::Format::eD32Sfloat, Render, sampled,
                               Fsr3::StateComputeRead, vk::ImageAspectFlagBits::eDepth);
            p.motionVectors = Describe(gpu.motion, vk::Format::eR16G16Sfloat, Render, InputUsage,
                                       Fsr3::StateGenericRead);
            // One description serves both calls, so the prepare step and the dispatch work from
            // the same HUD-less picture.
            const Fsr3::Resource source =
                Describe(gpu.hudless, Rgba, Output, PictureUsage, Fsr3::StateComputeRead);
            Fsr3::PrepareInterpolation(gpu.interpolation, &p, &source);
            // The counter goes up only here, after the prepare step has read it: both calls of one
            // iteration must carry the same frame number.
            Fsr3::InterpolationDispatchDesc d =
                Test::FrameGenerationDispatch(gpu.cmd, Output.width, Output.height, gpu.frame++);
            d.presentColor =
                Describe(gpu.present, Rgba, Output, PictureUsage, Fsr3::StateComputeRead);
            d.hudlessColor = source;
            d.output = Describe(gpu.interpolated, Rgba, Output, U::eSampled | U::eStorage,
                                Fsr3::StateUnorderedAccess);
            Fsr3::DispatchInterpolation(gpu.interpolation, &d);
        }));
    }
}

void BM_MotionInterpolation(benchmark::State& state) {
    Interpolate(state, true);
}
BENCHMARK(BM_MotionInterpolation)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_MotionInterpolationSearchingEveryBlock(benchmark::State& state) {
    Interpolate(state, false);
}
BENCHMARK(BM_MotionInterpolationSearchingEveryBlock)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);

// Search and blend go into one timed recording, so their sum stands beside the whole
// interpolation. No picture is filled here: the HUD-less one keeps the colour of whichever fill
// came last.
void BM_BlockSearchInterpolation(benchmark::State& state) {
    Gpu& gpu = TheGpu();
    if (!Usable(state, gpu)) {
        return;
    }
    const std::int32_t bw = static_cast<std::int32_t>((Output.width + 7) / 8);
    const std::int32_t bh = static_cast<std::int32_t>((Output.height + 7) / 8);
    // 32 bytes, as given to MakeOld for the search: two integer pairs, the reset flag and three
    // words of padding.
    const struct {
        std::int32_t size[2], blocks[2];
        std::uint32_t reset, pad[3];
    } flow{{static_cast<std::int32_t>(Output.width), static_cast<std::int32_t>(Output.height)},
           {bw, bh},
           0,
           {}};
    // Also 32 bytes: three integer pairs, the reset flag and one word of padding. Origin and end
    // span the whole output.
    const struct {
        std::int32_t size[2], origin[2], end[2];
        std::uint32_t reset, pad;
    } blend{{static_cast<std::int32_t>(Output.width), static_cast<std::int32_t>(Output.height)},
            {0, 0},
            {static_cast<std::int32_t>(Output.width), static_cast<std::int32_t>(Output.height)},
            0,
            0};
    for (auto _ : state) {
        state.SetIterationTime(Timed(gpu, [&] {
            const auto& d = gpu.device.dispatch;
            RunOld(gpu, gpu.search, &flow, sizeof(flow), static_cast<std::uint32_t>(bw),
                   static_cast<std::uint32_t>(bh));
            // The blend reads the flow and scene-change images that the search has just written;
            // without this barrier the two dispatches could overlap and it could read old values.
            // Both images stay in the general layout, so a plain memory barrier is enough.
            const vk::MemoryBarrier2 done{S::eComputeShader, A::eShaderWrite, S::eComputeShader,
                                          A::eShaderRead};
            gpu.cmd.pipelineBarrier2(vk::DependencyInfo{{}, done}, d);
            RunOld(gpu, gpu.blend, &blend, sizeof(blend), Output.width, Output.height);
        }));
    }
}
BENCHMARK(BM_BlockSearchInterpolation)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);

} // namespace
