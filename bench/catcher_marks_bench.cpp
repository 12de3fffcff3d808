// The draw marks' and the loop-limit counts' wrappers against the driver's own entries, each
// side recording the same commands into one command buffer per iteration. Goals: a draw marked
// in Lite mode, with a marker entry that records nothing, within 3x of the bare vkCmdDraw; a
// pipeline bind through both wrappers for a pipeline that was never noted within 2x of the bare
// vkCmdBindPipeline. Needs a Vulkan driver: run under xvfb-run.
#include <benchmark/benchmark.h>

#include "bench_gpu.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/catcher/catcher_marks.h"
#include "graphics/orvane/pipeline.h"
#include "shaders/empty_comp.h"

namespace {

using namespace Orvane;

constexpr int Calls = 2000;

VKAPI_ATTR void VKAPI_CALL NoMarker(VkCommandBuffer, VkPipelineStageFlagBits, VkBuffer,
                                    VkDeviceSize, std::uint32_t) {}

struct Gpu : Bench::GpuBase {
    // The same device with the wrappers over its entries.
    Device wrapped;
    Pipeline pipeline;
    bool made = false;
};

Gpu& TheGpu() {
    static Gpu* gpu = [] {
        auto* made = new Gpu();
        // Made without the catcher: the device's own table stays the driver's.
        if (!Bench::MakeGpu(*made)) {
            return made;
        }
        made->pipeline = CreateComputePipeline(made->device, Shaders::empty_comp, 0, {}, nullptr);
        made->wrapped = made->device;
        made->wrapped.buffer_marker = true;
        made->wrapped.dispatch.vkCmdWriteBufferMarkerAMD = &NoMarker;
        Catcher::On = true;
        Catcher::Marks::WrapCommands(made->wrapped);
        Catcher::WrapCommands(made->wrapped);
        Catcher::Marks::Start(*made->memory);
        made->made = static_cast<bool>(made->pipeline.pipeline);
        return made;
    }();
    return *gpu;
}

template <typename Record>
void RecordCalls(benchmark::State& state, Record record) {
    Gpu& gpu = TheGpu();
    if (!gpu.made) {
        state.SkipWithError("no GPU");
        return;
    }
    for (auto _ : state) {
        Bench::Begin(gpu);
        for (int i = 0; i < Calls; ++i) {
            record(gpu);
        }
        static_cast<void>(gpu.cmd.end(gpu.device.dispatch));
    }
    state.SetItemsProcessed(state.iterations() * Calls);
}

void BM_LiteMarkedDraw(benchmark::State& state) {
    RecordCalls(state, [](Gpu& gpu) { gpu.wrapped.dispatch.vkCmdDraw(gpu.cmd, 3, 1, 0, 0); });
}
BENCHMARK(BM_LiteMarkedDraw);

void BM_BareDraw(benchmark::State& state) {
    RecordCalls(state, [](Gpu& gpu) { gpu.device.dispatch.vkCmdDraw(gpu.cmd, 3, 1, 0, 0); });
}
BENCHMARK(BM_BareDraw);

void BM_WrappedBindOfAnUnnotedPipeline(benchmark::State& state) {
    RecordCalls(state, [](Gpu& gpu) {
        gpu.wrapped.dispatch.vkCmdBindPipeline(gpu.cmd, VK_PIPELINE_BIND_POINT_COMPUTE,
                                               gpu.pipeline.pipeline);
    });
}
BENCHMARK(BM_WrappedBindOfAnUnnotedPipeline);

void BM_BareBind(benchmark::State& state) {
    RecordCalls(state, [](Gpu& gpu) {
        gpu.device.dispatch.vkCmdBindPipeline(gpu.cmd, VK_PIPELINE_BIND_POINT_COMPUTE,
                                              gpu.pipeline.pipeline);
    });
}
BENCHMARK(BM_BareBind);

} // namespace
