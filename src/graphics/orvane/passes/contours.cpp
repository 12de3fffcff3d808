/*
 * Finds the characters' outline edges with a compute kernel and draws them as ribbons, in two
 * recorded steps that share one edge buffer. RecordKernels fills that buffer and Record draws from
 * it with one indirect command a record, so the kernels come first and both calls need the same
 * header. Both take their counts through FrameCounts, which checks them against the packet's room,
 * the buffers and the device. Hold grows the buffers and puts the replaced ones on a list that
 * Retire empties by frame number. With the speed-ups on, the draw commands first go into a buffer
 * of our own, which the kernel can write.
 */
#include "graphics/orvane/passes/contours.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>
#include <utility>

#include "common/logging/log.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/renderer_thread.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/upscalers/upscaler.h"
#include "shaders/contours_comp.h"
#include "shaders/contours_frag.h"
#include "shaders/contours_speedups_comp.h"
#include "shaders/contours_speedups_frag.h"
#include "shaders/contours_speedups_vert.h"
#include "shaders/contours_vert.h"

namespace Orvane::Contours {

namespace {

using namespace BarrierNames;
using U = vk::BufferUsageFlagBits;

// Header bytes.
constexpr std::size_t RecordCount = 324;
constexpr std::size_t TriangleCount = 332;

// Four 32-bit words, the size of Vulkan's indirect draw command: the stride of the draws and the
// unit of the copy and of the command buffer's size.
constexpr std::uint64_t CommandBytes = 16;
// Triangles to a workgroup: RecordKernels rounds up, so 65 triangles take two groups.
constexpr std::uint32_t GroupSize = 64;

// The push block of the ordinary build; the ribbon draw takes the kernel's.
struct Constants {
    std::uint64_t contours;
    std::uint64_t indices;
    // Push puts the edge buffer's address here.
    std::uint64_t masks;
    std::uint32_t records;
    std::uint32_t triangles;
    // The shared index buffer's indices: no record reads past them.
    std::uint32_t index_count;
    // Pushed as 0. It names the four bytes that alignment would add anyway, so no unset padding is
    // pushed.
    std::uint32_t reserved;
};
// Three addresses and four words: 24 + 16.
static_assert(sizeof(Constants) == 40);

// The push block of the speed-ups build: one address more, for the command buffer that its kernel
// can write, so 32 + 16 bytes.
struct SpeedupConstants {
    std::uint64_t contours;
    std::uint64_t indices;
    // The same edge buffer as `masks` above, here with three words a triangle.
    std::uint64_t ribbons;
    std::uint64_t draws;
    std::uint32_t records;
    std::uint32_t triangles;
    std::uint32_t index_count;
    std::uint32_t reserved;
};
static_assert(sizeof(SpeedupConstants) == 48);

using Retired = RetiredAt<Buffer>;

struct State {
    const Device* device = nullptr;
    Memory* memory = nullptr;
    // Read from the setting once, in Start: the shaders, the push block and the buffer sizes all
    // hang on it and must agree until the next Start.
    bool speedups = false;
    Pipeline kernel;
    Pipeline ribbon;
    Buffer edges{};
    Buffer commands{};
    // Read by tests on other threads.
    std::atomic<std::uint32_t> triangle_capacity{0};
    // Counted in the ordinary build too, though no command buffer stands behind it there:
    // FrameCounts holds the packet's records to it either way.
    std::atomic<std::uint32_t> outline_capacity{0};
    std::vector<Retired> retired;
    std::uint64_t most_bytes = 0;
    // Until Start asks the device, this and the draw count below are the lowest limits Vulkan lets
    // a device report.
    std::uint32_t most_groups = 65535;
    std::uint32_t most_draws = 1;
    bool counts_warned = false;
    ContoursDetail::Recorded recorded;
};

// Set by tests on other threads; 0 for none.
std::atomic<std::uint64_t> g_limit_bytes{0};
std::atomic<std::uint32_t> g_limit_groups{0};

constexpr auto& TheState = PassStateOf<State>;

// Destroys the retired buffers at once, whatever their frame, and does not wait for the device
// itself: no submitted work may still use any of them.
void Release(State& s) {
    if (s.device != nullptr) {
        Pipeline::Destroy(*s.device, s.kernel);
        Pipeline::Destroy(*s.device, s.ribbon);
        s.memory->Destroy(s.edges);
        s.memory->Destroy(s.commands);
        for (Retired& r : s.retired) {
            s.memory->Destroy(r.buffer);
        }
    }
    s.device = nullptr;
    s.memory = nullptr;
    s.edges = Buffer{};
    s.commands = Buffer{};
    // With both capacities at 0, the next Hold makes new buffers for any room that is not empty,
    // and does not log them as a growth.
    s.triangle_capacity.store(0);
    s.outline_capacity.store(0);
    s.retired.clear();
    s.counts_warned = false;
    s.recorded = {};
}

// The largest buffer the device makes and allocates in one piece.
std::uint64_t LargestBuffer(const Device& device) {
    const auto chain =
        device.gpu
            .getProperties2<vk::PhysicalDeviceProperties2, vk::PhysicalDeviceMaintenance3Properties,
                            vk::PhysicalDeviceMaintenance4Properties>(device.dispatch);
    return std::min(chain.get<vk::PhysicalDeviceMaintenance3Properties>().maxMemoryAllocationSize,
                    chain.get<vk::PhysicalDeviceMaintenance4Properties>().maxBufferSize);
}

using Renderer::HeaderValue;

// The frame's record and triangle counts: false when there is nothing to do, or when a count
// lies past what the packet's room or the outline buffers hold (said once).
bool FrameCounts(State& s, const Scene::Header& header, std::uint32_t& records,
                 std::uint32_t& triangles) {
    // Both outputs are written even when the answer is false, so callers must go by the result.
    records = HeaderValue<std::uint32_t>(header, RecordCount);
    triangles = HeaderValue<std::uint32_t>(header, TriangleCount);
    if (records == 0 || triangles == 0) {
        return false;
    }
    // Three bounds: the slot's record array, the outline capacity and the draws one indirect call
    // may have. On a device whose limit is 1, a packet of two records is refused whatever the
    // room.
    const std::uint32_t most_records =
        std::min({header.room[OutlineRoom], s.outline_capacity.load(), s.most_draws});
    const std::uint32_t most_triangles =
        std::min(header.room[TriangleRoom], s.triangle_capacity.load());
    // All or nothing: a count over its bound drops the frame's outlines whole and is not clamped.
    if (records <= most_records && triangles <= most_triangles) {
        return true;
    }
    if (!std::exchange(s.counts_warned, true)) {
        LOG_WARNING(Render_Vulkan,
                    "Orvane: a packet claims {} outlines of {} triangles, more than the {} and "
                    "{} it holds; its outlines are not drawn (said once)",
                    records, triangles, most_records, most_triangles);
    }
    return false;
}

// Indices past 2^32 are never read, and an odd last index would be read with its word's
// neighbour.
std::uint32_t IndexCount() {
    // Two 16-bit indices share a 32-bit word, so the low bit is cleared: 7 indices count as 6, and
    // 2^32 is first clamped to 0xFFFFFFFF and then becomes 0xFFFFFFFE.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(Meshes::IndexCount(), 0xFFFFFFFFu)) &
           ~1u;
}

// Used for the kernel and the ribbon alike. The block chosen here must have the size that Start
// gave the pipelines' layouts, and `stages` must be those of the layout. `contours` is the full
// device address of the frame's records.
void Push(const State& s, vk::CommandBuffer cmd, const Pipeline& pipeline,
          vk::ShaderStageFlags stages, std::uint64_t contours, std::uint32_t records,
          std::uint32_t triangles) {
    const auto& d = s.device->dispatch;
    if (s.speedups) {
        const SpeedupConstants push{contours,        Meshes::IndexAddress(),
                                    s.edges.address, s.commands.address,
                                    records,         triangles,
                                    IndexCount(),    0};
        cmd.pushConstants(pipeline.layout, stages, 0, sizeof(push), &push, d);
    } else {
        const Constants push{
            contours, Meshes::IndexAddress(), s.edges.address, records, triangles, IndexCount(), 0};
        cmd.pushConstants(pipeline.layout, stages, 0, sizeof(push), &push, d);
    }
}

std::span<const std::uint32_t> Code(bool speedups, std::span<const std::uint32_t> ordinary,
                                    std::span<const std::uint32_t> faster) {
    return speedups ? faster : ordinary;
}

} // namespace

bool Start(const Device& device, Memory& memory, vk::Format color, vk::Format depth) {
    State& s = Restart(&Release, device, memory);
    // The setting and the limits come before Hold, which sizes the edge buffer by the one and
    // refuses any growth past `most_bytes`, still 0 on a first Start.
    s.speedups = Settings::ExperimentalSpeedups();
    const auto& limits = device.gpu.getProperties(device.dispatch).limits;
    s.most_groups = limits.maxComputeWorkGroupCount[0];
    s.most_draws = limits.maxDrawIndirectCount;
    s.most_bytes = LargestBuffer(device);
    // The result is kept until the pipelines are built, so that one check below covers both.
    const bool held = Hold(Scene::StartRoom(), 0);

    const std::uint32_t push_bytes = s.speedups ? sizeof(SpeedupConstants) : sizeof(Constants);
    PipelineBatch batch{device};
    batch.Add(s.kernel, Code(s.speedups, Shaders::contours_comp, Shaders::contours_speedups_comp),
              push_bytes, {});
    GraphicsPipelineInfo info =
        SceneDraw(Code(s.speedups, Shaders::contours_vert, Shaders::contours_speedups_vert),
                  Code(s.speedups, Shaders::contours_frag, Shaders::contours_speedups_frag), color,
                  depth, push_bytes);
    // A ribbon's quad may wind either way on the screen and has to show in both cases.
    info.cull_mode = vk::CullModeFlagBits::eNone;
    info.depth_write = false;
    // Colour over the scene by the ribbon's alpha; the alpha written is 0.
    info.blend = true;
    info.clear_alpha = true;
    batch.Add(s.ribbon, info);
    // The batch's own result is not needed: the handles tested next tell which pipelines exist.
    // After a failure, what was made stays in the state until Release destroys it.
    static_cast<void>(batch.Build());
    if (!s.ribbon.pipeline || !held || !s.kernel.pipeline) {
        LOG_ERROR(Render_Vulkan, "Orvane: the outlines' pipelines or buffers could not be made");
        return false;
    }
    return true;
}

// Makes all new buffers before it touches the state, so a failure leaves the old ones in use.
// Contents are not carried over: a growth belongs before the frame's RecordKernels, not between it
// and Record, which would then draw from a buffer no kernel has filled.
bool Hold(const Scene::Room& room, std::uint64_t frame) {
    State& s = TheState();
    if (s.device == nullptr) {
        return false;
    }
    const std::uint32_t wanted_triangles = room[TriangleRoom];
    const std::uint32_t wanted_outlines = room[OutlineRoom];
    const std::uint32_t triangle_capacity = s.triangle_capacity.load();
    const std::uint32_t outline_capacity = s.outline_capacity.load();
    if (triangle_capacity >= wanted_triangles && outline_capacity >= wanted_outlines) {
        return true;
    }
    // Neither capacity shrinks when the other grows: holding 1000 triangles and 50 outlines, a
    // room of 800 and 60 leads to 1000 and 60.
    const std::uint32_t triangles = std::max(triangle_capacity, wanted_triangles);
    const std::uint32_t outlines = std::max(outline_capacity, wanted_outlines);
    // The shaders number the edge buffer's words in 32 bits.
    const std::uint64_t words = std::uint64_t{triangles} * (s.speedups ? 3 : 1);
    // Four bytes a word: 1000 triangles take 4000 bytes, or 12000 with the speed-ups. The floor of
    // 16 is for a room without triangles, as Vulkan allows no empty buffer.
    const std::uint64_t edge_bytes = std::max<std::uint64_t>(4 * words, 16);
    const std::uint64_t command_bytes =
        std::max<std::uint64_t>(CommandBytes * outlines, CommandBytes);
    const std::uint64_t test_limit = g_limit_bytes.load();
    const std::uint64_t limit = test_limit != 0 ? test_limit : s.most_bytes;
    // With three words a triangle, 1431655765 triangles are the most whose words 32 bits can
    // number. The command buffer's size counts only with the speed-ups, as it is not made
    // otherwise.
    if (words > 0xFFFFFFFFu || edge_bytes > limit || (s.speedups && command_bytes > limit)) {
        LOG_WARNING(Render_Vulkan,
                    "Orvane: the outlines' buffers cannot grow to {} triangles, {} outlines: "
                    "more than the {} bytes a buffer may have",
                    triangles, outlines, limit);
        return false;
    }
    // Copies out serve the tests' looks at them.
    Buffer edges = s.memory->CreateBuffer(edge_bytes, U::eStorageBuffer | U::eTransferSrc,
                                          Placement::DeviceLocal);
    Buffer commands{};
    if (s.speedups) {
        commands = s.memory->CreateBuffer(command_bytes,
                                          U::eTransferDst | U::eStorageBuffer | U::eIndirectBuffer |
                                              U::eTransferSrc,
                                          Placement::DeviceLocal);
    }
    // One of the two may have been made: it goes back here, since the state does not know of it
    // yet.
    if (!edges.buffer || (s.speedups && !commands.buffer)) {
        s.memory->Destroy(edges);
        s.memory->Destroy(commands);
        return false;
    }
    // Frames already recorded may still read these, so they wait for Retire under the number of
    // the frame that replaces them. Both are replaced even when only one had to grow.
    for (Buffer* old : {&s.edges, &s.commands}) {
        if (old->buffer) {
            s.retired.push_back({*old, frame});
        }
    }
    s.edges = edges;
    s.commands = commands;
    if (triangle_capacity != 0) {
        LOG_INFO(Render_Vulkan, "Orvane: the outlines' buffers grew to {} triangles, {} outlines",
                 triangles, outlines);
    }
    // Stored once the buffers are in place, since FrameCounts lets packets through by these
    // numbers.
    s.triangle_capacity.store(triangles);
    s.outline_capacity.store(outlines);
    return true;
}

void Retire(std::uint64_t finished) {
    State& s = TheState();
    // The first test keeps the subtraction from wrapping. A buffer replaced in frame 10 was last
    // used in frame 9: with `finished` at 8 the difference is 2 and it stays, with 9 it is 1 and
    // it goes.
    std::erase_if(s.retired, [&](Retired& r) {
        // The frame before the replacement was the last to use it.
        if (r.frame > finished && r.frame - finished > 1) {
            return false;
        }
        s.memory->Destroy(r.buffer);
        return true;
    });
}

// Belongs outside any rendering, as Vulkan demands of copies and dispatches.
void RecordKernels(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_device,
                   vk::Buffer slot_buffer, vk::DeviceSize offset) {
    State& s = TheState();
    std::uint32_t records = 0;
    std::uint32_t triangles = 0;
    if (s.device == nullptr || !s.kernel.pipeline || !FrameCounts(s, header, records, triangles)) {
        return;
    }
    const auto& d = s.device->dispatch;
    const Scene::Arrays arrays = Scene::ArraysOf(header.room);
    if (s.speedups) {
        // Frames share the command and edge buffers: without this wait, the copy and the kernel
        // could overwrite what an earlier frame's draw has yet to read.
        MemoryBarrier(*s.device, cmd, S::eDrawIndirect | S::eVertexShader | S::eComputeShader,
                      A::eIndirectCommandRead | A::eShaderStorageRead | A::eShaderStorageWrite,
                      S::eCopy | S::eComputeShader,
                      A::eTransferWrite | A::eShaderStorageRead | A::eShaderStorageWrite);
        // Copied anew for each frame, so that the kernel starts from the commands as the packet
        // holds them and not from what an earlier kernel left.
        const vk::BufferCopy region{offset + arrays.outline_commands, 0, CommandBytes * records};
        cmd.copyBuffer(slot_buffer, s.commands.buffer, region, d);
        MemoryBarrier(*s.device, cmd, S::eCopy, A::eTransferWrite, S::eComputeShader,
                      A::eShaderStorageRead | A::eShaderStorageWrite);
    } else {
        // The edge buffer is shared between frames here as well: the kernel waits for earlier
        // ribbons to finish reading it.
        MemoryBarrier(*s.device, cmd, S::eComputeShader | S::eVertexShader, A::eShaderStorageWrite,
                      S::eComputeShader, A::eShaderStorageRead | A::eShaderStorageWrite);
    }
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, s.kernel.pipeline, d);
    Push(s, cmd, s.kernel, vk::ShaderStageFlagBits::eCompute,
         slot_device + offset + arrays.outlines, records, triangles);
    // The kernel steps over the triangles a bounded dispatch leaves.
    const std::uint32_t test_groups = g_limit_groups.load();
    // Rounded up in 64 bits, so that a count near 2^32 cannot wrap: 130 triangles give 193 / 64 =
    // 3 groups.
    const std::uint32_t groups = static_cast<std::uint32_t>(
        std::min<std::uint64_t>((std::uint64_t{triangles} + GroupSize - 1) / GroupSize,
                                test_groups != 0 ? test_groups : s.most_groups));
    cmd.dispatch(groups, 1, 1, d);
    if (s.speedups) {
        // The commands are read by the indirect draw itself, before any shader runs, so that stage
        // has to wait for the kernel too.
        MemoryBarrier(*s.device, cmd, S::eComputeShader, A::eShaderStorageWrite,
                      S::eDrawIndirect | S::eVertexShader,
                      A::eIndirectCommandRead | A::eShaderStorageRead);
    } else {
        MemoryBarrier(*s.device, cmd, S::eComputeShader, A::eShaderStorageWrite, S::eVertexShader,
                      A::eShaderStorageRead);
    }
    ++s.recorded.dispatches;
    s.recorded.groups += groups;
}

void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_device,
            vk::Buffer slot_buffer, vk::DeviceSize offset, vk::Extent2D render) {
    State& s = TheState();
    std::uint32_t records = 0;
    std::uint32_t triangles = 0;
    // The same test as in RecordKernels, with the same answer for the same header as long as no
    // Hold comes between.
    if (s.device == nullptr || !s.ribbon.pipeline || !FrameCounts(s, header, records, triangles)) {
        return;
    }
    const auto& d = s.device->dispatch;
    const Scene::Arrays arrays = Scene::ArraysOf(header.room);
    SetWorldArea(cmd, render, d);
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, s.ribbon.pipeline, d);
    Push(s, cmd, s.ribbon, vk::ShaderStageFlagBits::eAllGraphics,
         slot_device + offset + arrays.outlines, records, triangles);
    if (s.speedups) {
        // The copy starts at byte 0 of its buffer; without the speed-ups the commands are read
        // straight from the slot, at the slot's offset. FrameCounts has held `records` to the
        // device's limit in both cases.
        cmd.drawIndirect(s.commands.buffer, 0, records, CommandBytes, d);
    } else {
        cmd.drawIndirect(slot_buffer, offset + arrays.outline_commands, records, CommandBytes, d);
    }
    ++s.recorded.draws;
}

} // namespace Orvane::Contours

namespace Orvane::ContoursDetail {

// Hold may replace the buffer, so a handle taken here is good until the next growth.
vk::Buffer EdgeBuffer() {
    return Contours::TheState().edges.buffer;
}

// A null handle without the speed-ups.
vk::Buffer RibbonCommandBuffer() {
    return Contours::TheState().commands.buffer;
}

std::uint32_t TriangleCapacity() {
    return Contours::TheState().triangle_capacity.load();
}

std::uint32_t OutlineCapacity() {
    return Contours::TheState().outline_capacity.load();
}

std::vector<std::uint64_t> RetiredFrames() {
    std::vector<std::uint64_t> frames;
    for (const auto& r : Contours::TheState().retired) {
        frames.push_back(r.frame);
    }
    return frames;
}

// 0 stands for no limit, so a limit of 0 bytes acts like nullopt.
void LimitBytes(std::optional<std::uint64_t> bytes) {
    Contours::g_limit_bytes.store(bytes.value_or(0));
}

void LimitGroups(std::optional<std::uint32_t> groups) {
    Contours::g_limit_groups.store(groups.value_or(0));
}

Recorded TakeRecorded() {
    return std::exchange(Contours::TheState().recorded, Recorded{});
}

} // namespace Orvane::ContoursDetail
