// The point-light grid on the machine's Vulkan driver under an X server (xvfb-run), at 640x360:
// 1,024 point lights binned into the grid (the default variant) and a full-screen pass that
// lights each pixel with its cell's list, against the same full-screen pass looping over all
// 1,024 lights. Both light the same surface with the same lights into the same image; the time
// is the GPU's, from timestamps around the work (the goal: at most a quarter).
#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_gpu.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/point_lights.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/settings.h"
#include "shaders/bench_full_screen_vert.h"
#include "shaders/point_lights_every_frag.h"
#include "shaders/point_lights_lit_frag.h"

namespace {

using namespace Orvane;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;

constexpr vk::Extent2D Size{640, 360};
constexpr std::uint32_t LightCount = 1024;
// Byte offset in the slot buffer of the record that PlaceLights fills with the grid's scale, its
// start and the light count.
constexpr std::uint64_t LightRecord = 11'904;
// Byte offset of the light count inside Scene::Header, which PlaceLights writes by memcpy.
constexpr std::size_t HeaderCount = 716;
// Half the view's width and height at distance 1; 0.5625 is 360 / 640, so the view has the image's
// shape.
constexpr std::array<float, 2> ViewScale{1.0f, 0.5625f};
constexpr float GridStart = 0.5f;

// One light as it lies in the slot buffer. Three floats, one, three and three more make 40 bytes,
// and the padding brings them to 48, the step from one light to the next.
struct PointLight {
    std::array<float, 3> position;
    float range;
    std::array<float, 3> color;
    float falloff_start;
    float falloff_power;
    float shadow;
    std::array<std::uint32_t, 2> padding{};
};
static_assert(sizeof(PointLight) == 48);

// The push constants of both passes, copied byte for byte: 8 + 8 + 16 + 4 + 4 = 40 bytes with no
// gaps. `view` holds the two view scales, the grid's start and one over the width; one over the
// height follows by itself.
struct Constants {
    std::uint64_t lights;
    std::uint64_t grid;
    std::array<float, 4> view;
    float inverse_height;
    std::uint32_t count;
};

struct Gpu : Bench::GpuBase {
    Buffer slot;
    Image target;
    Pipeline gridded;
    Pipeline every;
    vk::QueryPool queries;
    Scene::Header header{};
    // True only when the whole setup worked and both passes gave the same image; the benchmarks
    // check it before they run.
    bool made = false;
};

// Small deterministic numbers.
struct Numbers {
    // A fixed seed, so each run places the same lights and times can be compared.
    std::uint32_t state = 77;
    float Next() {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly, so the result is at least 0 and stays below 1.
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
    }
};

// Lights over the floor the pass lights, each reaching a few cells of the grid.
void PlaceLights(Gpu& gpu) {
    Numbers numbers;
    auto* lights = reinterpret_cast<PointLight*>(gpu.slot.mapped + Scene::PointLights);
    for (std::uint32_t i = 0; i < LightCount; ++i) {
        const float u = numbers.Next();
        const float v = numbers.Next();
        // Squaring crowds the lights towards the viewer: v = 0 gives 302, v = 0.5 gives 77, and v
        // near 1 gives about 2.
        const float distance = 2.0f + 300.0f * (1.0f - v) * (1.0f - v);
        // The position is spread over the view at that distance, and the range grows with it, from
        // about 0.36 at distance 2 to 2.61 at 77. Braces evaluate from left to right, so the three
        // colour numbers are drawn in a fixed order.
        lights[i] = PointLight{{ViewScale[0] * (2.0f * u - 1.0f) * distance,
                                ViewScale[1] * (1.0f - 2.0f * v) * distance, -distance},
                               0.3f + 0.03f * distance,
                               {numbers.Next(), numbers.Next(), numbers.Next()},
                               0.1f,
                               2.0f,
                               0.0f};
    }
    std::uint8_t* const light = gpu.slot.mapped + LightRecord;
    const std::array<float, 2> grid_scale{1.0f / ViewScale[0], 1.0f / ViewScale[1]};
    std::memcpy(light + 768, grid_scale.data(), sizeof(grid_scale));
    std::memcpy(light + 776, &GridStart, sizeof(GridStart));
    std::memcpy(light + 780, &LightCount, sizeof(LightCount));
    std::memcpy(reinterpret_cast<std::uint8_t*>(&gpu.header) + HeaderCount, &LightCount, 4);
}

bool SameLight(Gpu& gpu);

// Sets everything up on the first call and hands out the same object afterwards. Each early return
// leaves `made` false, so a failed setup isn't tried again and both benchmarks skip.
Gpu& TheGpu() {
    static Gpu* gpu = [] {
        auto* made = new Gpu();
        if (!Bench::MakeGpu(*made)) {
            return made;
        }
        // The default variant, whatever the settings file says.
        Settings::Change([](Settings::Values& v) { v.experimental_speedups = false; });
        SettingsDetail::ForgetExperimentalSpeedups();
        if (!PointLights::Start(made->device, *made->memory)) {
            return made;
        }
        made->slot = made->memory->CreateBuffer(
            Scene::FixedBytes, vk::BufferUsageFlagBits::eStorageBuffer, Placement::Upload);
        made->target = made->memory->CreateImage(vk::Format::eR32G32B32A32Sfloat, Size,
                                                 vk::ImageUsageFlagBits::eColorAttachment |
                                                     vk::ImageUsageFlagBits::eTransferSrc,
                                                 vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        if (made->slot.mapped == nullptr || !made->target.image) {
            return made;
        }
        // Must come before PlaceLights, which writes into the same memory; the fields it doesn't
        // set are then zero.
        std::memset(made->slot.mapped, 0, made->slot.size);
        PlaceLights(*made);
        // The two pipelines differ in their fragment shader alone, so a difference in time comes
        // from how the lights are looked up.
        for (const bool every : {false, true}) {
            GraphicsPipelineInfo info{};
            info.vertex = Shaders::bench_full_screen_vert;
            info.fragment = every ? std::span<const std::uint32_t>{Shaders::point_lights_every_frag}
                                  : std::span<const std::uint32_t>{Shaders::point_lights_lit_frag};
            info.color_format = vk::Format::eR32G32B32A32Sfloat;
            info.push_size = sizeof(Constants);
            (every ? made->every : made->gridded) = CreateGraphicsPipeline(made->device, info);
        }
        made->queries =
            made->device.device
                .createQueryPool({{}, vk::QueryType::eTimestamp, 2}, nullptr, made->device.dispatch)
                .value;
        // SameLight comes last because it draws with both pipelines; the && keeps it from running
        // when one is missing.
        made->made =
            made->gridded.pipeline && made->every.pipeline && made->queries && SameLight(*made);
        return made;
    }();
    return *gpu;
}

// Records one full-screen pass into the target. For the gridded pass, PointLights::Record must
// come earlier in the same command buffer, as both callers do, so that the grid is filled.
void Light(Gpu& gpu, const Pipeline& pipeline, bool every) {
    const auto& d = gpu.device.dispatch;
    const vk::CommandBuffer cmd = gpu.cmd;
    // The old contents are dropped, which fits the eDontCare load below: the pass covers the whole
    // image.
    ImageBarrier(gpu.device, cmd, gpu.target.image, Use::Undefined(S::eColorAttachmentOutput),
                 Use::ColorWrite);
    const vk::RenderingAttachmentInfo target{gpu.target.view,
                                             L::eColorAttachmentOptimal,
                                             {},
                                             {},
                                             {},
                                             vk::AttachmentLoadOp::eDontCare,
                                             vk::AttachmentStoreOp::eStore};
    const vk::Rect2D area{{0, 0}, Size};
    cmd.beginRendering(vk::RenderingInfo{{}, area, 1, 0, target}, d);
    cmd.setViewport(0, vk::Viewport{0, 0, float(Size.width), float(Size.height), 0, 1}, d);
    cmd.setScissor(0, area, d);
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
    const Constants constants{gpu.slot.address + Scene::PointLights,
                              every ? 0 : PointLights::Grid(),
                              {ViewScale[0], ViewScale[1], GridStart, 1.0f / Size.width},
                              1.0f / Size.height,
                              LightCount};
    cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, sizeof(constants),
                      &constants, d);
    // Three vertices with no vertex buffer bound: the vertex shader has to make the triangle from
    // the vertex index.
    cmd.draw(3, 1, 0, 0, d);
    cmd.endRendering(d);
}

// Whether both passes light every pixel alike: no cell of the grid left a light out.
bool SameLight(Gpu& gpu) {
    // Four 32-bit floats per pixel: 16 x 640 x 360 = 3,686,400 bytes. The buffer holds two such
    // images, the gridded one first.
    const std::uint64_t bytes = 16ull * Size.width * Size.height;
    Buffer out = gpu.memory->CreateBuffer(2 * bytes, vk::BufferUsageFlagBits::eTransferDst,
                                          Placement::Readback);
    if (out.mapped == nullptr) {
        return false;
    }
    Bench::Begin(gpu);
    PointLights::Record(gpu.cmd, gpu.header, gpu.slot.address);
    for (const bool every : {false, true}) {
        Light(gpu, every ? gpu.every : gpu.gridded, every);
        ImageBarrier(gpu.device, gpu.cmd, gpu.target.image, Use::ColorWrite, Use::CopySource);
        const vk::BufferImageCopy region{every ? bytes : 0,
                                         0,
                                         0,
                                         {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                         {0, 0, 0},
                                         {Size.width, Size.height, 1}};
        gpu.cmd.copyImageToBuffer(gpu.target.image, L::eTransferSrcOptimal, out.buffer, region,
                                  gpu.device.dispatch);
        // The next pass draws into the image this copy reads. Its first barrier waits on colour
        // output, the stage named here as the destination, so the two chain and the drawing waits
        // for the copy.
        const vk::MemoryBarrier2 copied{S::eCopy, A::eTransferRead, S::eColorAttachmentOutput,
                                        A::eColorAttachmentWrite};
        gpu.cmd.pipelineBarrier2(vk::DependencyInfo{{}, copied, {}, {}}, gpu.device.dispatch);
    }
    // Waiting for the submission alone doesn't make the copied bytes visible to the CPU; this
    // barrier does.
    const vk::MemoryBarrier2 host{S::eCopy, A::eTransferWrite, S::eHost, A::eHostRead};
    gpu.cmd.pipelineBarrier2(vk::DependencyInfo{{}, host, {}, {}}, gpu.device.dispatch);
    Bench::SubmitAndWait(gpu);
    const auto* values = reinterpret_cast<const float*>(out.mapped);
    const std::size_t count = bytes / 4;
    std::size_t differing = 0;
    double lit = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        lit += values[count + i];
        // Compared channel by channel with a small tolerance, since adding the same lights in
        // another order can round differently.
        differing += std::abs(values[i] - values[count + i]) > 1e-3f ? 1 : 0;
    }
    gpu.memory->Destroy(out);
    // Every pixel's alpha is 1; the lights add the rest.
    return differing == 0 && lit > 1.5 * Size.width * Size.height;
}

template <typename F>
double Timed(Gpu& gpu, F&& record) {
    return Bench::Timed(gpu, gpu.queries, std::forward<F>(record));
}

void BM_GridAndGriddedLight(benchmark::State& state) {
    Gpu& gpu = TheGpu();
    if (!gpu.made || gpu.device.timestamp_period == 0.0) {
        state.SkipWithError("no Vulkan device with timestamps");
        return;
    }
    for (auto _ : state) {
        state.SetIterationTime(Timed(gpu, [&] {
            // Binning is recorded inside the timed work, so the grid's cost counts against what it
            // saves.
            PointLights::Record(gpu.cmd, gpu.header, gpu.slot.address);
            Light(gpu, gpu.gridded, false);
        }));
    }
}
// UseManualTime makes the library report the GPU time given to SetIterationTime instead of the
// CPU's clock around the loop.
BENCHMARK(BM_GridAndGriddedLight)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_EveryLightPerPixel(benchmark::State& state) {
    Gpu& gpu = TheGpu();
    if (!gpu.made || gpu.device.timestamp_period == 0.0) {
        state.SkipWithError("no Vulkan device with timestamps");
        return;
    }
    for (auto _ : state) {
        // No binning here: this pass gets 0 as the grid's address and loops over the light buffer.
        state.SetIterationTime(Timed(gpu, [&] { Light(gpu, gpu.every, true); }));
    }
}
BENCHMARK(BM_EveryLightPerPixel)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
