/*
 * Bins the frame's point lights into a device-local grid with a compute shader, for other passes
 * to read by address. Start builds the pipeline and the grid into one state object, which Record,
 * Grid and the test helpers share. Record fills the grid with end marks once, then dispatches in
 * frames whose header counts lights, with barriers on both sides so that readers see either the
 * old grid or the finished new one. Without a working Start, Record does nothing.
 */
#include "graphics/orvane/passes/point_lights.h"
#include "graphics/orvane/passes/passes.h"

#include <cstring>
#include <utility>

#include "common/logging/log.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/renderer_thread.h"
#include "graphics/orvane/settings.h"
#include "shaders/point_lights_comp.h"
#include "shaders/point_lights_speedups_comp.h"

namespace Orvane::PointLights {

namespace {

using namespace BarrierNames;
using PointLightsDetail::Columns;
using PointLightsDetail::GridBytes;
using PointLightsDetail::Rows;
using PointLightsDetail::Slices;

// Header bytes.
constexpr std::size_t PointLightCount = 716;
// Slot bytes.
constexpr std::uint64_t LightRecord = 11'904;

struct Constants {
    std::uint64_t light;
    std::uint64_t lights;
    std::uint64_t grid;
};
static_assert(sizeof(Constants) == 24);

struct State {
    const Device* device = nullptr;
    Memory* memory = nullptr;
    bool speedups = false;
    Pipeline pipeline;
    Buffer grid;
    // Release resets this with the rest of the state, so a grid made by a later Start is filled
    // again before use.
    bool cleared = false;
    bool count_logged = false;
    PointLightsDetail::Recorded recorded;
};

constexpr auto& TheState = PassStateOf<State>;

void Release(State& s) {
    // A null device marks a state that was not started or is already released, so a second call
    // does nothing.
    if (s.device == nullptr) {
        return;
    }
    Pipeline::Destroy(*s.device, s.pipeline);
    s.memory->Destroy(s.grid);
    s = State{};
}

} // namespace

bool Start(const Device& device, Memory& memory) {
    State& s = Restart(&Release, device, memory);
    s.speedups = Settings::ExperimentalSpeedups();
    s.pipeline = CreateComputePipeline(
        device,
        s.speedups ? std::span<const std::uint32_t>{Shaders::point_lights_speedups_comp}
                   : std::span<const std::uint32_t>{Shaders::point_lights_comp},
        sizeof(Constants), {}, nullptr);
    // Copies out of the grid serve its read-back.
    s.grid = memory.CreateBuffer(GridBytes,
                                 vk::BufferUsageFlagBits::eStorageBuffer |
                                     vk::BufferUsageFlagBits::eTransferDst |
                                     vk::BufferUsageFlagBits::eTransferSrc,
                                 Placement::DeviceLocal);
    return s.pipeline.pipeline && s.grid.buffer;
}

std::uint64_t Grid() {
    return TheState().grid.address;
}

void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_device) {
    State& s = TheState();
    if (s.device == nullptr || !s.grid.buffer || !s.pipeline.pipeline) {
        return;
    }
    const auto& d = s.device->dispatch;
    const auto readers = S::eFragmentShader | S::eComputeShader;
    // The fill comes before the light count is looked at, so a first frame without lights still
    // leaves readers a grid of end marks rather than undefined memory.
    if (!s.cleared) {
        s.cleared = true;
        cmd.fillBuffer(s.grid.buffer, 0, GridBytes, 0xFFFFFFFFu, d);
        MemoryBarrier(*s.device, cmd, S::eClear, A::eTransferWrite, readers,
                      A::eShaderStorageRead | A::eShaderStorageWrite);
        ++s.recorded.fills;
    }
    const auto count = Renderer::HeaderValue<std::uint32_t>(header, PointLightCount);
    if (count == 0) {
        return;
    }
    // A count equal to the capacity is still binned. One above it returns early and leaves the
    // grid with its earlier content.
    if (count > Scene::PointLightCapacity) {
        if (!std::exchange(s.count_logged, true)) {
            LOG_WARNING(Render_Vulkan,
                        "Orvane: the packet claims {} point lights, more than the {} a slot "
                        "holds; its lights are not binned (said once)",
                        count, Scene::PointLightCapacity);
        }
        return;
    }
    // Earlier reads of the grid must finish before the shader overwrites it.
    MemoryBarrier(*s.device, cmd, readers, A::eShaderStorageRead, S::eComputeShader,
                  A::eShaderStorageWrite);
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, s.pipeline.pipeline, d);
    const Constants constants{slot_device + LightRecord, slot_device + Scene::PointLights,
                              s.grid.address};
    cmd.pushConstants(s.pipeline.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(constants),
                      &constants, d);
    if (s.speedups) {
        // Both counts round up so that partial tiles at the edges are covered: 60 columns give 8
        // groups and 36 rows give 5, so 8 x 5 x 8 = 320 groups are dispatched here against 17,280
        // in the other branch.
        cmd.dispatch((Columns + 7) / 8, (Rows + 7) / 8, Slices, d);
    } else {
        cmd.dispatch(Columns, Rows, Slices, d);
    }
    MemoryBarrier(*s.device, cmd, S::eComputeShader, A::eShaderStorageWrite, readers,
                  A::eShaderStorageRead);
    ++s.recorded.dispatches;
}

} // namespace Orvane::PointLights

namespace Orvane::PointLightsDetail {

vk::Buffer GridBuffer() {
    return PointLights::TheState().grid.buffer;
}

bool Speedups() {
    return PointLights::TheState().speedups;
}

Recorded TakeRecorded() {
    return std::exchange(PointLights::TheState().recorded, Recorded{});
}

} // namespace Orvane::PointLightsDetail
