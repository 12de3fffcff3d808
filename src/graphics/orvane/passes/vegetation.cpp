/*
 * Records the compute and draw commands for grass, branches and leaves from the records and counts
 * in a frame's slot. Start makes the blade buffer and six pipelines and reads the device limits
 * that Dispatch and DrawIndirect clamp to. In a frame LogTiming comes first, outside any
 * rendering: its kernels fill the blades and the grass command, and its closing barrier lets the
 * vertex stage and the indirect draws read them. Record and RecordShadow then draw inside
 * rendering that the caller has begun. All three take the header's counts through Counted, so a
 * count that its room can't hold records nothing.
 */
#include "graphics/orvane/passes/vegetation.h"
#include "graphics/orvane/passes/passes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "common/logging/log.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/passes/deformers.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/renderer_thread.h"
#include "graphics/orvane/textures/textures.h"
#include "shaders/vegetation_branch_comp.h"
#include "shaders/vegetation_branch_frag.h"
#include "shaders/vegetation_branch_vert.h"
#include "shaders/vegetation_grass_comp.h"
#include "shaders/vegetation_grass_frag.h"
#include "shaders/vegetation_grass_vert.h"
#include "shaders/vegetation_leaf_frag.h"
#include "shaders/vegetation_leaf_shadow_deadline_vert.h"
#include "shaders/vegetation_leaf_shadow_frag.h"
#include "shaders/vegetation_leaf_shadow_vert.h"
#include "shaders/vegetation_leaf_vert.h"

namespace Orvane::Vegetation {

namespace {

using namespace BarrierNames;

// Header words.
constexpr std::size_t LeafCount = 556;
// One 32-bit count a cascade, so cascade 2 has its count at 560 + 4 x 2 = 568.
constexpr std::size_t LeafShadowCounts = 560;
constexpr std::size_t GrassCount = 580;
constexpr std::size_t GrassWidth = 584;
constexpr std::size_t BranchJobCount = 592;
constexpr std::size_t BranchWidth = 596;
constexpr std::size_t BranchCount = 604;
constexpr std::size_t BranchTiming = 612;
// Room counts.
constexpr std::size_t LeafRoom = 12;
constexpr std::size_t GrassRoom = 13;
constexpr std::size_t BranchJobRoom = 14;
constexpr std::size_t BranchRoom = 15;
// Slot bytes.
constexpr std::uint64_t ShadowBlock = 2'048;
// The size of one vk::DrawIndirectCommand, four 32-bit words, and so the stride between the
// commands of a list.
constexpr std::uint64_t CommandBytes = 16;
constexpr std::uint32_t Cascades = 3;

// Five device addresses, laid out as the grass kernel's push block expects. `count` is no number
// but the address of the grass draw's indirect command in the slot. The assert below catches a
// change of size, not two fields swapped.
struct GrassPush {
    std::uint64_t grass;
    std::uint64_t blades;
    std::uint64_t effectors;
    std::uint64_t grid;
    std::uint64_t count;
};
static_assert(sizeof(GrassPush) == 40);

struct BranchPush {
    std::uint64_t jobs;
    std::uint64_t effectors;
    std::uint64_t grid;
    std::array<float, 4> timing;
    float step;
    // The struct's 8-byte alignment adds bytes 44 to 47 anyway; as a field they hold a set value
    // when the whole struct is pushed.
    std::uint32_t padding;
};
static_assert(sizeof(BranchPush) == 48);

struct GrassDrawPush {
    std::uint64_t grass;
    std::uint64_t blades;
};
static_assert(sizeof(GrassDrawPush) == 16);

struct ShadowPush {
    std::uint64_t leaves;
    std::uint64_t shadows;
    std::uint32_t cascade;
    std::uint32_t zero;
};
static_assert(sizeof(ShadowPush) == 24);

// The kinds a count can claim more of than the room holds, each warned of once a run.
enum Claim : std::size_t { Grass, BranchJobs, Branches, Leaves, LeafShadows, Claims };
// clang-format off
constexpr std::array<fmt::format_string<std::uint32_t, std::uint32_t>, Claims> ClaimLines{
    "Orvane: a packet claims {} grass instances, more than its room of {}; they are not drawn (said once)",
    "Orvane: a packet claims {} branch jobs, more than its room of {}; they are not drawn (said once)",
    "Orvane: a packet claims {} branches, more than its room of {}; they are not drawn (said once)",
    "Orvane: a packet claims {} leaves, more than its room of {}; they are not drawn (said once)",
    "Orvane: a packet claims {} leaf shadows, more than its room of {}; they are not drawn (said once)",
};
// clang-format on

struct State {
    const Device* device = nullptr;
    Memory* memory = nullptr;
    // One buffer of 131,072 x 32 = 4,194,304 bytes that every frame's grass kernel writes anew, so
    // two frames share it and LogTiming's first barrier has to keep them apart.
    Buffer blades{};
    Pipeline grass_kernel;
    Pipeline branch_kernel;
    Pipeline grass;
    Pipeline branches;
    Pipeline leaves;
    Pipeline leaf_shadows;
    bool deadline = false;
    // Dispatch uses the first two limits; its third group count is a constant 1.
    std::array<std::uint32_t, 3> most_groups{};
    std::uint32_t most_draws = 0;
    // Empty until the first frame with branch jobs. An empty optional differs from any value, so
    // that frame logs its timing whatever the words are.
    std::optional<std::array<std::uint32_t, 4>> logged_timing;
    std::array<bool, Claims> warned{};
    std::vector<VegetationDetail::Dispatch> dispatches;
    // Calls of RecordShadow by cascade, counted even when the call draws nothing.
    std::array<std::uint32_t, Cascades> shadow_calls{};
};

constexpr auto& TheState = PassStateOf<State>;

// Destroys what Start made, then puts the whole state back to its defaults, which also forgets the
// warnings given and the timing logged. The handles have to go before the reset, which would lose
// them. Nothing here waits for the GPU, so it must have finished with the blades and pipelines.
void Release(State& s) {
    if (s.device != nullptr) {
        for (Pipeline* p : {&s.grass_kernel, &s.branch_kernel, &s.grass, &s.branches, &s.leaves,
                            &s.leaf_shadows}) {
            Pipeline::Destroy(*s.device, *p);
        }
        s.memory->Destroy(s.blades);
    }
    s = State{};
}

using Renderer::HeaderValue;

// A count the header gives for a kind: within the room, or none of that kind is recorded (a
// count past the room warned of once).
std::uint32_t Counted(State& s, const Scene::Header& header, std::size_t field, std::uint32_t room,
                      Claim claim) {
    const auto count = HeaderValue<std::uint32_t>(header, field);
    // A count equal to the room still fits: with a room of 4,096, a count of 4,096 is returned and
    // 4,097 gives 0. The kind is dropped whole rather than cut to the room.
    if (count <= room) {
        return count;
    }
    // The flag belongs to the claim, not to the field, so the three cascades' leaf shadow counts
    // share one warning.
    if (!s.warned[claim]) {
        s.warned[claim] = true;
        LOG_WARNING(Render_Vulkan, fmt::runtime(ClaimLines[claim]), count, room);
    }
    return 0;
}

// Records one kernel of width x jobs groups and notes it for LastDispatches. The push block is
// copied into the command buffer by pushConstants, so a caller's local may go out of scope
// afterwards.
void Dispatch(State& s, vk::CommandBuffer cmd, VegetationDetail::Kernel kernel,
              const Pipeline& pipeline, const void* push, std::uint32_t push_bytes,
              std::uint32_t width, std::uint32_t jobs) {
    const auto& d = s.device->dispatch;
    // Group counts above the device's limits are invalid in Vulkan, and both numbers come from the
    // header, so they are cut to the limits here.
    const std::uint32_t x = std::min(width, s.most_groups[0]);
    const std::uint32_t y = std::min(jobs, s.most_groups[1]);
    // A zero width or job count leaves no bind, no dispatch and no entry in the list of
    // dispatches.
    if (x == 0 || y == 0) {
        return;
    }
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline.pipeline, d);
    cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eCompute, 0, push_bytes, push, d);
    cmd.dispatch(x, y, 1, d);
    s.dispatches.push_back({kernel, x, y});
}

// The four floats as the 32-bit words they are, so that a value that is no number compares
// equal to itself.
std::array<std::uint32_t, 4> TimingWords(const Scene::Header& header) {
    return HeaderValue<std::array<std::uint32_t, 4>>(header, BranchTiming);
}

// Draws up to `count` commands, starting `commands` bytes into slot_buffer. The commands are found
// by buffer offset, while the records they draw are found by the device address in the push block,
// so a caller must take both from the same slot.
void DrawIndirect(const State& s, vk::CommandBuffer cmd, const Pipeline& pipeline, const void* push,
                  std::uint32_t push_bytes, vk::Buffer slot_buffer, vk::DeviceSize commands,
                  std::uint32_t count) {
    const auto& d = s.device->dispatch;
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline.layout, 0, Textures::Set(),
                           {}, d);
    cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, push_bytes, push,
                      d);
    cmd.drawIndirect(slot_buffer, commands, std::min(count, s.most_draws),
                     static_cast<std::uint32_t>(CommandBytes), d);
}

using Code = std::span<const std::uint32_t>;

// Triangle lists, no culling, depth tested and written, the texture set only.
GraphicsPipelineInfo DrawInfo(Code vertex, Code fragment, std::span<const vk::Format> colors,
                              vk::Format depth, vk::CompareOp compare, std::uint32_t push_bytes,
                              const vk::DescriptorSetLayout& textures) {
    // The info holds spans, not copies, of the shader words, the color formats and the one set
    // layout. Whatever is passed in must outlive the info; a temporary given as `textures` would
    // leave set_layouts dangling.
    GraphicsPipelineInfo info;
    info.vertex = vertex;
    info.fragment = fragment;
    info.color_formats = colors;
    info.depth_format = depth;
    info.topology = vk::PrimitiveTopology::eTriangleList;
    info.cull_mode = vk::CullModeFlagBits::eNone;
    info.depth_test = true;
    info.depth_write = true;
    info.depth_compare = compare;
    info.push_size = push_bytes;
    info.set_layouts = std::span<const vk::DescriptorSetLayout>{&textures, 1};
    return info;
}

} // namespace

bool Start(const Device& device, Memory& memory, std::span<const vk::Format, 3> colors,
           vk::Format depth, vk::Format shadow_depth) {
    State& s = Restart(&Release, device, memory);
    using U = vk::BufferUsageFlagBits;
    // Copies out serve the tests' looks at the blades.
    s.blades = memory.CreateBuffer(std::uint64_t{MostBlades} * BladeBytes,
                                   U::eStorageBuffer | U::eTransferSrc, Placement::DeviceLocal);
    PipelineBatch batch{device};
    batch.Add(s.grass_kernel, Shaders::vegetation_grass_comp, sizeof(GrassPush), {});
    batch.Add(s.branch_kernel, Shaders::vegetation_branch_comp, sizeof(BranchPush), {});
    const vk::DescriptorSetLayout textures = Textures::SetLayout();
    // In the view the larger depth wins, so these draws belong to a depth buffer in which nearer
    // is greater. The leaf shadows below compare the other way, and the smaller depth stays in the
    // shadow map.
    constexpr auto Greater = vk::CompareOp::eGreater;
    batch.Add(s.grass, DrawInfo(Shaders::vegetation_grass_vert, Shaders::vegetation_grass_frag,
                                colors, depth, Greater, sizeof(GrassDrawPush), textures));
    batch.Add(s.branches, DrawInfo(Shaders::vegetation_branch_vert,
                                   Shaders::vegetation_branch_frag, colors, depth, Greater, 8,
                                   textures));
    batch.Add(s.leaves, DrawInfo(Shaders::vegetation_leaf_vert, Shaders::vegetation_leaf_frag,
                                 colors, depth, Greater, 8, textures));
    // Timed like the shadow casters: with a device clock and timestamps the shadow pass writes a
    // deadline that the leaves keep to.
    s.deadline = device.timestamp_period != 0.0 && device.device_clock;
    GraphicsPipelineInfo shadow =
        DrawInfo(s.deadline ? Code{Shaders::vegetation_leaf_shadow_deadline_vert}
                            : Code{Shaders::vegetation_leaf_shadow_vert},
                 Shaders::vegetation_leaf_shadow_frag, {}, shadow_depth,
                 vk::CompareOp::eLessOrEqual, sizeof(ShadowPush), textures);
    shadow.depth_bias = true;
    batch.Add(s.leaf_shadows, shadow);
    // The result goes unused: the return below tests the blade buffer and each of the six
    // pipelines, which covers a pipeline that could not be built.
    static_cast<void>(batch.Build());

    const auto& limits = device.gpu.getProperties(device.dispatch).limits;
    for (std::size_t i = 0; i < 3; ++i) {
        s.most_groups[i] = limits.maxComputeWorkGroupCount[i];
    }
    s.most_draws = limits.maxDrawIndirectCount;
    return s.blades.buffer && s.grass_kernel.pipeline && s.branch_kernel.pipeline &&
           s.grass.pipeline && s.branches.pipeline && s.leaves.pipeline && s.leaf_shadows.pipeline;
}

void LogTiming(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_device,
               float step) {
    State& s = TheState();
    // Cleared before the early returns, so a frame without kernels shows an empty list and not the
    // one of the frame before.
    s.dispatches.clear();
    if (s.device == nullptr || !s.blades.buffer) {
        return;
    }
    const Scene::Room& room = header.room;
    // Jobs are what the branch kernel moves; the branches that Record draws have their own count
    // and room, so either can be refused without the other.
    const std::uint32_t jobs = Counted(s, header, BranchJobCount, room[BranchJobRoom], BranchJobs);
    const std::uint32_t grass = Counted(s, header, GrassCount, room[GrassRoom], Grass);
    if (jobs == 0 && grass == 0) {
        return;
    }
    const Scene::Arrays arrays = Scene::ArraysOf(room);
    const std::uint64_t effectors = slot_device + Deformers::EffectorsOffset;
    const std::uint64_t grid = Deformers::GridAddress();
    // Holds the kernels until vertex shaders of earlier work on the queue are done reading the
    // blade buffer, and makes earlier shader stores visible to them. Without it this frame's grass
    // could overwrite blades that the previous frame is still drawing.
    MemoryBarrier(*s.device, cmd, S::eVertexShader | S::eComputeShader, A::eShaderStorageWrite,
                  S::eComputeShader, A::eShaderStorageRead | A::eShaderStorageWrite);
    if (jobs != 0) {
        const std::array<std::uint32_t, 4> words = TimingWords(header);
        // Words are compared, not floats: a NaN in the timing would differ from itself and log a
        // line every frame.
        if (s.logged_timing != words) {
            s.logged_timing = words;
            std::array<float, 4> v;
            std::memcpy(v.data(), words.data(), sizeof(v));
            LOG_INFO(Render_Vulkan,
                     "Orvane: Branch kernel timing: phase steps {} on a steady hit, {} while "
                     "shaken, {} as a shake starts; shake timer {} frames",
                     v[0], v[1], v[2], v[3]);
        }
        // `timing` starts at zero and is filled by the copy below, which carries the header's bits
        // over unchanged.
        BranchPush push{slot_device + arrays.branch_jobs, effectors, grid, {}, step, 0};
        std::memcpy(push.timing.data(), words.data(), sizeof(push.timing));
        Dispatch(s, cmd, VegetationDetail::Kernel::Branch, s.branch_kernel, &push, sizeof(push),
                 HeaderValue<std::uint32_t>(header, BranchWidth), jobs);
    }
    if (grass != 0) {
        const GrassPush push{slot_device + arrays.grass, s.blades.address, effectors, grid,
                             slot_device + GrassCommand};
        Dispatch(s, cmd, VegetationDetail::Kernel::Grass, s.grass_kernel, &push, sizeof(push),
                 HeaderValue<std::uint32_t>(header, GrassWidth), grass);
    }
    // Record's indirect draw reads the grass command and its vertex shader the blades, both
    // written by the grass kernel just before. This barrier has to be recorded here, ahead of the
    // surface rendering.
    MemoryBarrier(*s.device, cmd, S::eComputeShader, A::eShaderStorageWrite,
                  S::eDrawIndirect | S::eVertexShader,
                  A::eIndirectCommandRead | A::eShaderStorageRead);
}

// Draws what LogTiming prepared, so it needs the same header and slot as that call. Grass is a
// single indirect command whose vertex count comes from the kernel; branches and leaves have a
// command for each counted draw.
void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_device,
            vk::Buffer slot_buffer, vk::DeviceSize offset) {
    State& s = TheState();
    if (s.device == nullptr || !s.blades.buffer) {
        return;
    }
    const Scene::Room& room = header.room;
    const Scene::Arrays arrays = Scene::ArraysOf(room);
    // The same field and room as in LogTiming, so grass refused there is refused here too, and the
    // draw can't run on a command that no kernel filled this frame.
    if (Counted(s, header, GrassCount, room[GrassRoom], Grass) != 0) {
        const GrassDrawPush push{slot_device + arrays.grass, s.blades.address};
        DrawIndirect(s, cmd, s.grass, &push, sizeof(push), slot_buffer, offset + GrassCommand, 1);
    }
    if (const std::uint32_t n = Counted(s, header, BranchCount, room[BranchRoom], Branches)) {
        const std::uint64_t push = slot_device + arrays.branches;
        DrawIndirect(s, cmd, s.branches, &push, sizeof(push), slot_buffer,
                     offset + arrays.branch_commands, n);
    }
    if (const std::uint32_t n = Counted(s, header, LeafCount, room[LeafRoom], Leaves)) {
        const std::uint64_t push = slot_device + arrays.leaves;
        DrawIndirect(s, cmd, s.leaves, &push, sizeof(push), slot_buffer,
                     offset + arrays.leaf_commands, n);
    }
}

void RecordShadow(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_device,
                  vk::Buffer slot_buffer, vk::DeviceSize offset, std::uint32_t cascade) {
    State& s = TheState();
    // Tested before anything else because the cascade indexes shadow_calls and picks the header
    // field and the command list.
    if (cascade >= Cascades) {
        return;
    }
    ++s.shadow_calls[cascade];
    if (s.device == nullptr || !s.leaf_shadows.pipeline) {
        return;
    }
    const Scene::Room& room = header.room;
    // The leaf room bounds each cascade's list, just as it bounds the view's.
    const std::uint32_t n =
        Counted(s, header, LeafShadowCounts + 4 * cascade, room[LeafRoom], LeafShadows);
    if (n == 0) {
        return;
    }
    // With a leaf room of 1,000, cascade 0's commands start 16,000 bytes after leaf_commands and
    // cascade 2's 48,000 bytes after it. The leaf records themselves are shared by the view and
    // the cascades.
    const Scene::Arrays arrays = Scene::ArraysOf(room);
    // The view leaves' list comes first, then one list a cascade, each a leaf room long.
    const std::uint64_t commands =
        arrays.leaf_commands + (1 + std::uint64_t{cascade}) * room[LeafRoom] * CommandBytes;
    const ShadowPush push{slot_device + arrays.leaves, slot_device + ShadowBlock, cascade, 0};
    DrawIndirect(s, cmd, s.leaf_shadows, &push, sizeof(push), slot_buffer, offset + commands, n);
}

} // namespace Orvane::Vegetation

namespace Orvane::VegetationDetail {

vk::Buffer BladeBuffer() {
    return Vegetation::TheState().blades.buffer;
}

// Returns a copy, which the next LogTiming does not clear.
std::vector<Dispatch> LastDispatches() {
    return Vegetation::TheState().dispatches;
}

// Hands out the counts and sets them to zero in one step, so each call is reported once.
std::array<std::uint32_t, 3> TakeShadowCalls() {
    return std::exchange(Vegetation::TheState().shadow_calls, {});
}

bool ShadowsHaveDeadline() {
    return Vegetation::TheState().deadline;
}

} // namespace Orvane::VegetationDetail
