/*
 * Draws the frame's enemies from indirect commands in the frame's slot, sorted into kinds that
 * each have a pipeline of their own. Kinds 0 to 5 are drawn twice, for depth alone and then in the
 * forward pass; kinds 6 and 7 go into the self-translucency layer, and the kinds from 8 on are
 * blended over the scene. Start runs Build, which fills the pipeline arrays, and the gate keeps
 * drawing off until they exist. The four Record functions differ in kind range, table and
 * descriptor sets, and all of them go through DrawKinds, which checks the slot's contents before
 * drawing.
 */
#include "graphics/orvane/passes/enemies.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <utility>

#include "common/logging/log.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/point_lights.h"
#include "graphics/orvane/passes/self_translucent.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/renderer_thread.h"
#include "graphics/orvane/textures/textures.h"
#include "graphics/orvane/upscalers/upscaler.h"
#include "shaders/enemy_body_frag.h"
#include "shaders/enemy_body_second_frag.h"
#include "shaders/enemy_bones_vert.h"
#include "shaders/enemy_core_alpha_frag.h"
#include "shaders/enemy_core_frag.h"
#include "shaders/enemy_second_bones_vert.h"
#include "shaders/enemy_second_vert.h"
#include "shaders/enemy_vert.h"

namespace Orvane::Enemies {

namespace {

using Code = std::span<const std::uint32_t>;

// Kinds below this have a pipeline in both arrays. It sizes `depth_only`, so DrawKinds must never
// index that array with a higher kind.
constexpr std::uint32_t DepthKinds = 6;
constexpr vk::Format LayerColor = vk::Format::eR8G8B8A8Unorm;
constexpr vk::Format LayerDepth = vk::Format::eD32SfloatS8Uint;
// The stencil reference RecordSelfTranslucent sets for kinds 6 and 7, whose pipelines write
// stencil.
constexpr std::uint32_t LayerStencil = 3;
constexpr std::uint64_t CommandBytes = sizeof(SceneRing::DrawIndexedCommand);
// Header bytes.
constexpr std::size_t KindCounts = 664;

// Three device addresses, the same for every kind of a call. They are pushed again with each kind
// because each pipeline brings its own layout.
struct Push {
    std::uint64_t draws;
    std::uint64_t point_lights;
    std::uint64_t light_grid;
};
static_assert(sizeof(Push) == 24);

// The vertex and fragment programs of each kind.
struct Programs {
    Code vertex;
    Code fragment;
};
const std::array<Programs, Kinds>& KindPrograms() {
    // The row index is the kind: even kinds use the vertex program without bones, odd kinds the
    // one with them. Kinds 4 to 7 share a fragment program, and 6 and 7 differ from 4 and 5 only
    // in the pipeline state Build gives them. As a function-local static the table is built on the
    // first call.
    static const std::array<Programs, Kinds> programs{{
        {Shaders::enemy_vert, Shaders::enemy_body_frag},
        {Shaders::enemy_bones_vert, Shaders::enemy_body_frag},
        {Shaders::enemy_second_vert, Shaders::enemy_body_second_frag},
        {Shaders::enemy_second_bones_vert, Shaders::enemy_body_second_frag},
        {Shaders::enemy_vert, Shaders::enemy_core_frag},
        {Shaders::enemy_bones_vert, Shaders::enemy_core_frag},
        {Shaders::enemy_vert, Shaders::enemy_core_frag},
        {Shaders::enemy_bones_vert, Shaders::enemy_core_frag},
        {Shaders::enemy_vert, Shaders::enemy_core_alpha_frag},
        {Shaders::enemy_bones_vert, Shaders::enemy_core_alpha_frag},
    }};
    return programs;
}

// Build fills the two pipeline arrays, and drawing reads them only after the gate reports Built.
// Each logged flag limits its warning to one message until Release resets the state.
struct State {
    const Device* device = nullptr;
    vk::Format color = vk::Format::eUndefined;
    vk::Format depth = vk::Format::eUndefined;
    std::array<Pipeline, Kinds> kinds{};
    std::array<Pipeline, DepthKinds> depth_only{};
    bool room_logged = false;
    bool count_logged = false;
    bool command_logged = false;
    EnemiesDetail::Recorded recorded;
};

constexpr auto& TheState = PassStateOf<State>;

constexpr auto& TheGate = GateOf<State>;

// A null device means there is nothing to destroy. The pipelines go first, since the assignment
// drops their handles along with the counters and logged flags.
void Release(State& s) {
    if (s.device == nullptr) {
        return;
    }
    DestroyAll(*s.device, s.kinds, s.depth_only);
    s = State{};
}

std::uint32_t KindCount(const Scene::Header& header, std::uint32_t kind) {
    // The counts are 4-byte words in a row, so kind 7 is read at byte 664 + 28 = 692. The value is
    // unchecked; CheckedCount compares it with the room before it is used to read commands.
    return Renderer::HeaderValue<std::uint32_t>(header, KindCounts + 4 * kind);
}

// A kind's count when its block of commands holds it, else 0 (said once).
std::uint32_t CheckedCount(State& s, const Scene::Header& header, std::uint32_t kind) {
    const std::uint32_t count = KindCount(header, kind);
    const std::uint32_t room = header.room[21];
    // A count equal to the room just fills its block. One more would run into the next kind's
    // commands, so the whole kind is dropped while the others are still drawn.
    if (count <= room) {
        return count;
    }
    ++s.recorded.kinds_skipped;
    if (!std::exchange(s.count_logged, true)) {
        LOG_WARNING(Render_Vulkan,
                    "Orvane enemies: the packet claims {} draws of kind {} for a room of {}; "
                    "that kind is not drawn (said once)",
                    count, kind, room);
    }
    return 0;
}

// Whether the command's instances name records of the frame's room (said once when not).
bool Names(State& s, const SceneRing::DrawIndexedCommand& command, std::uint32_t room) {
    return DrawsNamedRecords(command, room, s.recorded.commands_skipped, s.command_logged,
                             "Orvane enemies: a command names {} records from {} with room for {}; "
                             "it is not drawn (said once)");
}

} // namespace

// Build takes the device and both formats from the shared state, so they are stored there before
// it runs.
bool Start(const Device& device, vk::Format color, vk::Format depth) {
    return RestartAndBuild(&Release, &Build, device, color, depth);
}

void Build() {
    const auto start = std::chrono::steady_clock::now();
    State& s = TheState();
    const std::array<vk::DescriptorSetLayout, 2> forward_sets{Textures::SetLayout(),
                                                              SelfTranslucent::SetLayout()};
    // A view of the first layout alone, for pipelines that use no set besides the textures. It
    // points into `forward_sets`, which therefore has to outlive the batch.
    const std::span<const vk::DescriptorSetLayout> texture_set{forward_sets.data(), 1};
    const auto& programs = KindPrograms();
    PipelineBatch batch{*s.device};
    // The common starting point of every pipeline here: the kind's programs, the scene formats and
    // the texture set. The loops below change only what differs.
    const auto base = [&](std::uint32_t kind) {
        return SceneDraw(programs[kind].vertex, programs[kind].fragment, s.color, s.depth,
                         sizeof(Push), texture_set);
    };
    for (std::uint32_t kind = 0; kind < DepthKinds; ++kind) {
        GraphicsPipelineInfo forward = base(kind);
        // The forward pipelines of kinds 0 to 5 also take the self-translucency set, so
        // RecordForward has to bind two sets where the other passes bind one.
        forward.set_layouts = forward_sets;
        batch.Add(s.kinds[kind], forward);
        GraphicsPipelineInfo depth_only = base(kind);
        // Without a fragment program and a colour format the pipeline writes depth only. The
        // vertex program stays that of the forward pipeline, so both passes place the same
        // geometry.
        depth_only.fragment = {};
        depth_only.color_format = vk::Format::eUndefined;
        batch.Add(s.depth_only[kind], depth_only);
    }
    for (std::uint32_t kind = 6; kind < 8; ++kind) {
        GraphicsPipelineInfo layer = base(kind);
        // Kinds 6 and 7 draw into the layer's own attachments, so its formats replace the scene's.
        // Culling is off, and both faces are drawn.
        layer.color_format = LayerColor;
        layer.depth_format = LayerDepth;
        layer.cull_mode = {};
        layer.stencil_write = true;
        batch.Add(s.kinds[kind], layer);
    }
    for (std::uint32_t kind = 8; kind < Kinds; ++kind) {
        GraphicsPipelineInfo alpha = base(kind);
        // Blended enemies still let what lies behind them show, so they must not hide later draws
        // by writing depth.
        alpha.depth_write = false;
        // Source alpha over the scene, whose alpha stays.
        alpha.blend = true;
        alpha.keep_alpha = true;
        batch.Add(s.kinds[kind], alpha);
    }
    FinishBuild(TheGate(), *s.device, batch.Build(), s.kinds[Kinds - 1], start,
                "Orvane enemies: pipelines built in {} ms",
                "Orvane enemies: a pipeline failed, after {} ms");
}

// Works on the raw counts, so a kind whose count exceeds the room still makes this true, although
// DrawKinds then draws nothing for it.
bool HasSelfTranslucent(const Scene::Header& header) {
    return KindCount(header, 6) != 0 || KindCount(header, 7) != 0;
}

// Must be called inside a rendering whose formats fit the chosen pipelines, with `sets` matching
// their layouts. It draws kinds [first, end) in order and refuses bad input at three levels: the
// whole call when the room doesn't fit the slot, a kind when its count is too large, and a single
// command when it names records past the room.
void DrawKinds(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
               std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
               std::uint64_t slot_size, std::uint32_t first, std::uint32_t end, Table table,
               std::span<const vk::DescriptorSet> sets, vk::Extent2D render) {
    State& s = TheState();
    // Keeps the kind inside the chosen array. A depth call for kinds 4 to 10 ends at 6, and one
    // that starts at 6 draws nothing.
    end = std::min(end, table == Table::Depth ? DepthKinds : Kinds);
    // Summed in 64 bits, so large counts can't wrap round to 0 and look like an empty frame.
    std::uint64_t total = 0;
    for (std::uint32_t kind = first; kind < end; ++kind) {
        total += KindCount(header, kind);
    }
    if (total == 0 || s.device == nullptr || !TheGate().Built()) {
        return;
    }
    // The room's arrays must lie in the slot before any of them is read.
    if (!RoomFits(header.room, offset, slot_size)) {
        ++s.recorded.frames_refused;
        if (!std::exchange(s.room_logged, true)) {
            LOG_WARNING(Render_Vulkan,
                        "Orvane enemies: the packet's room of {} bytes does not fit its slot of "
                        "{} bytes; its enemies are not drawn (said once)",
                        SceneRing::RoomBytes(header.room), slot_size);
        }
        return;
    }
    const auto& d = s.device->dispatch;
    SetWorldArea(cmd, render, d);
    cmd.bindIndexBuffer(Meshes::IndexBuffer(), 0, vk::IndexType::eUint16, d);
    const Scene::Arrays arrays = Scene::ArraysOf(header.room);
    // Bounds each kind's count and also sets the spacing of the blocks. With a room of 64, the
    // commands of kind 2 begin 64 records and 2 * 64 commands after `arrays.enemies`.
    const std::uint32_t room = header.room[21];
    const Push push{slot_device + arrays.enemies, slot_device + Scene::PointLights,
                    PointLights::Grid()};
    for (std::uint32_t kind = first; kind < end; ++kind) {
        const std::uint32_t count = CheckedCount(s, header, kind);
        if (count == 0) {
            continue;
        }
        const Pipeline& pipeline = table == Table::Depth ? s.depth_only[kind] : s.kinds[kind];
        cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline.layout, 0, sets, {}, d);
        cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, sizeof(push),
                          &push, d);
        ++s.recorded.kinds;
        // Each kind owns a block of `room` commands behind the records.
        const std::uint64_t block =
            arrays.enemies + RecordBytes * room + CommandBytes * room * kind;
        std::uint32_t run = 0;
        // Draws the commands from `run` up to but not including `next` in one indirect call, then
        // starts the next run after `next`. With 5 commands of which number 2 is refused,
        // draw_run(2) draws 0 and 1 and sets `run` to 3, and draw_run(5) draws 3 and 4. An empty
        // run, as between two refused neighbours, records no call.
        const auto draw_run = [&](std::uint32_t next) {
            if (next > run) {
                cmd.drawIndexedIndirect(slot_buffer, offset + block + CommandBytes * run,
                                        next - run, static_cast<std::uint32_t>(CommandBytes), d);
                // Counts indirect calls and not commands: five good commands in a row add 1.
                ++s.recorded.draws;
            }
            run = next + 1;
        };
        for (std::uint32_t i = 0; i < count; ++i) {
            SceneRing::DrawIndexedCommand command;
            std::memcpy(&command,
                        reinterpret_cast<const void*>(slot_host + block + CommandBytes * i),
                        sizeof(command));
            // A good command only lengthens the current run. A refused one ends it, because an
            // indirect call can't leave out a command in its middle.
            if (!Names(s, command, room)) {
                draw_run(i);
            }
        }
        // Draws what is left after the last refused command. When none was refused, this is the
        // kind's only draw call.
        draw_run(count);
    }
}

// Binds the texture set alone, since the depth-only pipelines are built with one set layout.
void RecordDepth(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                 std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
                 std::uint64_t slot_size, vk::Extent2D render) {
    const std::array<vk::DescriptorSet, 1> sets{Textures::Set()};
    DrawKinds(cmd, header, slot_host, slot_device, slot_buffer, offset, slot_size, 0, DepthKinds,
              Table::Depth, sets, render);
}

// The same kinds as RecordDepth, now with colour. The order of the two sets must follow
// `forward_sets` in Build.
void RecordForward(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                   std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
                   std::uint64_t slot_size, vk::Extent2D render) {
    const std::array<vk::DescriptorSet, 2> sets{Textures::Set(), SelfTranslucent::Set()};
    DrawKinds(cmd, header, slot_host, slot_device, slot_buffer, offset, slot_size, 0, DepthKinds,
              Table::Kinds, sets, render);
}

void RecordSelfTranslucent(vk::CommandBuffer cmd, const Scene::Header& header,
                           std::uint64_t slot_host, std::uint64_t slot_device,
                           vk::Buffer slot_buffer, vk::DeviceSize offset, std::uint64_t slot_size,
                           vk::Extent2D render) {
    State& s = TheState();
    // DrawKinds tests the device and the gate too, but the stencil reference below already goes
    // through the device's dispatch table.
    if (s.device == nullptr || !TheGate().Built() || !HasSelfTranslucent(header)) {
        return;
    }
    // The reference is dynamic state of the command buffer, so it has to be set before the draws,
    // and it stays in force after them.
    cmd.setStencilReference(vk::StencilFaceFlagBits::eFrontAndBack, LayerStencil,
                            s.device->dispatch);
    const std::array<vk::DescriptorSet, 1> sets{Textures::Set()};
    DrawKinds(cmd, header, slot_host, slot_device, slot_buffer, offset, slot_size, 6, 8,
              Table::Kinds, sets, render);
}

// These kinds blend over what is already in the colour target, so the opaque enemies have to be
// recorded earlier to show through.
void RecordAlpha(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                 std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
                 std::uint64_t slot_size, vk::Extent2D render) {
    const std::array<vk::DescriptorSet, 1> sets{Textures::Set()};
    DrawKinds(cmd, header, slot_host, slot_device, slot_buffer, offset, slot_size, 8, Kinds,
              Table::Kinds, sets, render);
}

} // namespace Orvane::Enemies

namespace Orvane::EnemiesDetail {

void FailNextBuild() {
    Enemies::TheGate().FailNext();
}

bool Built() {
    return Enemies::TheGate().Built();
}

Recorded TakeRecorded() {
    // Swaps in fresh counters, so each call reports only what was recorded since the one before it
    // or since the last Release.
    return std::exchange(Enemies::TheState().recorded, Recorded{});
}

} // namespace Orvane::EnemiesDetail
