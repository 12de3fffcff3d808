// Building 64 graphics pipelines: a batch spread over the hardware threads against the same 64
// made one after another on the calling thread. Runs on the Vulkan driver of the machine under
// an X server (xvfb-run), without a pipeline cache and with the driver's shader cache off, so
// that every build compiles.
#include <cstdlib>
#include <memory>
#include <vector>

#include <SDL.h>
#include <benchmark/benchmark.h>

#include "graphics/orvane/device.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/window.h"
#include "sdl_window/sdl_window.h"
#include "shaders/fill_vert.h"
#include "shaders/lit_frag.h"

namespace {

struct Gpu {
    Input::GameControllers slots;
    std::unique_ptr<Frontend::WindowSDL> window;
    Orvane::Device device;
    bool made = false;
};

Gpu& TheGpu() {
    static Gpu* gpu = [] {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        auto* made = new Gpu();
        Frontend::WindowHooks hooks;
        hooks.open_window = [] { return Orvane::Window::Open(); };
        Frontend::SetWindowHooks(hooks);
        made->window = std::make_unique<Frontend::WindowSDL>(&made->slots);
        made->made = Orvane::Device::Create(made->window->GetSDLWindow(), made->device);
        // No cache: every build compiles, on both sides alike.
        made->device.pipeline_cache = vk::PipelineCache{};
        return made;
    }();
    return *gpu;
}

// 64 distinct pipelines of a lit surface: colour format, cull mode, blending, depth and
// topology set per index.
std::vector<Orvane::GraphicsPipelineInfo> SixtyFour() {
    std::vector<Orvane::GraphicsPipelineInfo> infos(64);
    for (std::size_t i = 0; i < infos.size(); ++i) {
        Orvane::GraphicsPipelineInfo& info = infos[i];
        info.vertex = Shaders::fill_vert;
        info.fragment = Shaders::lit_frag;
        info.color_format = (i & 1) ? vk::Format::eR16G16B16A16Sfloat : vk::Format::eR8G8B8A8Unorm;
        info.cull_mode = (i & 2) ? vk::CullModeFlagBits::eBack : vk::CullModeFlagBits::eNone;
        info.blend = (i & 4) != 0;
        info.premultiplied = (i & 8) != 0;
        info.depth_format = (i & 16) ? vk::Format::eD32Sfloat : vk::Format::eUndefined;
        info.depth_test = info.depth_write = (i & 16) != 0;
        info.depth_compare = vk::CompareOp::eGreaterOrEqual;
        info.topology = (i & 32) ? vk::PrimitiveTopology::eTriangleStrip
                                 : vk::PrimitiveTopology::eTriangleList;
        info.push_size = 16;
    }
    return infos;
}

void DestroyAll(const Orvane::Device& device, std::vector<Orvane::Pipeline>& pipelines) {
    for (Orvane::Pipeline& pipeline : pipelines) {
        Orvane::Pipeline::Destroy(device, pipeline);
    }
}

void BM_Batch(benchmark::State& state) {
    Gpu& gpu = TheGpu();
    if (!gpu.made) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const auto infos = SixtyFour();
    std::vector<Orvane::Pipeline> pipelines(infos.size());
    for (auto _ : state) {
        Orvane::PipelineBatch batch{gpu.device};
        for (std::size_t i = 0; i < infos.size(); ++i) {
            batch.Add(pipelines[i], infos[i]);
        }
        if (!batch.Build()) {
            state.SkipWithError("a pipeline failed");
        }
        state.PauseTiming();
        DestroyAll(gpu.device, pipelines);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Batch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_OneAfterAnother(benchmark::State& state) {
    Gpu& gpu = TheGpu();
    if (!gpu.made) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const auto infos = SixtyFour();
    std::vector<Orvane::Pipeline> pipelines(infos.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < infos.size(); ++i) {
            pipelines[i] = Orvane::CreateGraphicsPipeline(gpu.device, infos[i]);
        }
        state.PauseTiming();
        DestroyAll(gpu.device, pipelines);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OneAfterAnother)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
