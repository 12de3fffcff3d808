/*
 * Records the draws of a frame's effect meshes from lists the frame's slot carries, picking one of
 * eight blend pipelines per item. Start makes the samplers and the set and hands Build to a build
 * thread, and Resize then writes the depth and scene-copy views; until both are done, Ready holds
 * back the drawing. The Record functions choose a layer range and a pipeline table, and DrawList
 * checks the list, binds each matching item and issues its commands one by one. The same slot is
 * read on the CPU through its host address and by the GPU through its device address and buffer.
 */
#include "graphics/orvane/passes/effects.h"

#include <array>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "common/logging/log.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/point_lights.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/renderer_thread.h"
#include "graphics/orvane/textures/textures.h"
#include "graphics/orvane/upscalers/upscaler.h"
#include "shaders/effects_frag.h"
#include "shaders/effects_skinned_vert.h"
#include "shaders/effects_vert.h"

namespace Orvane::Effects {

namespace {

using namespace BarrierNames;
using Clock = std::chrono::steady_clock;

// Modes sizes the blend table and each pipeline table, while States bounds an item's three state
// bits. DrawList tests an item against both before it indexes anything.
constexpr std::uint32_t Modes = 8;
constexpr std::uint32_t States = 8;
// The attachment formats of the self-translucency layer. A pipeline must be built for the formats
// it draws into, so these replace Start's formats in that table alone.
constexpr vk::Format LayerColor = vk::Format::eR8G8B8A8Unorm;
constexpr vk::Format LayerDepth = vk::Format::eD32SfloatS8Uint;
// Serves as the step from one command to the next in the slot and as the stride given to the
// indirect draw.
constexpr std::uint64_t CommandBytes = sizeof(SceneRing::DrawIndexedCommand);
// Header bytes.
constexpr std::size_t ItemCount = 852;
// One bit per layer, read by LayerFlag.
constexpr std::size_t LayerFlags = 864;
// Slot bytes.
constexpr std::uint64_t LightsBlock = 326'240;
// The layers the render thread's sections draw.
constexpr std::uint32_t BackgroundLayer = 4;
constexpr std::uint32_t ForegroundLayer = 5;
constexpr std::uint32_t TopmostLayer = 6;
// An end bound and not a layer number: RecordSelfTranslucent draws the range [0, 2).
constexpr std::uint32_t SelfTranslucentLayers = 2;

// Device addresses for the shader programs. The first four hold for a whole DrawList call and are
// pushed with each item; `draw` comes last so that it can be pushed alone for each command.
struct Push {
    std::uint64_t draws;
    std::uint64_t lights;
    std::uint64_t point_lights;
    std::uint64_t light_grid;
    std::uint64_t draw;
};
static_assert(sizeof(Push) == 40);
// With four 8-byte addresses ahead of it, `draw` lies at byte 32. The same number is the size of
// the part BindItem pushes.
constexpr std::uint32_t DrawAddressAt = offsetof(Push, draw);

// The game's table: source and destination colour factors, source and destination alpha
// factors, colour and alpha operations.
struct BlendRow {
    // With eReverseSubtract the source term is taken from the destination term, so the order of
    // the factors matters.
    vk::BlendFactor src_color, dst_color, src_alpha, dst_alpha;
    vk::BlendOp color_op, alpha_op;
};
using F = vk::BlendFactor;
using O = vk::BlendOp;
constexpr std::array<BlendRow, Modes> BlendRows{{
    {F::eOne, F::eOneMinusSrcAlpha, F::eZero, F::eOne, O::eAdd, O::eAdd},
    {F::eDstColor, F::eOne, F::eZero, F::eOne, O::eAdd, O::eAdd},
    {F::eOne, F::eOne, F::eZero, F::eOne, O::eReverseSubtract, O::eAdd},
    {F::eOne, F::eOne, F::eZero, F::eOne, O::eAdd, O::eAdd},
    {F::eOne, F::eOneMinusSrcAlpha, F::eOne, F::eOneMinusSrcAlpha, O::eAdd, O::eReverseSubtract},
    {F::eDstColor, F::eOne, F::eOne, F::eOneMinusSrcAlpha, O::eAdd, O::eReverseSubtract},
    {F::eOne, F::eOne, F::eOne, F::eOneMinusSrcAlpha, O::eReverseSubtract, O::eReverseSubtract},
    {F::eOneMinusDstColor, F::eOneMinusSrcAlpha, F::eZero, F::eOne, O::eAdd, O::eAdd},
}};

// Tables in the order Build fills them: [table][skinned][mode].
using Table = std::array<Pipeline, Modes>;
using Tables2 = std::array<std::array<Table, 2>, 2>;

// Build writes `tables` on its own thread, and the drawing code reads them only once the gate
// reports Built. `items` is a scratch copy of the frame's list, kept here so that its memory is
// reused between calls. The logged flags hold each warning to one message until Release resets
// them.
struct State {
    const Device* device = nullptr;
    vk::Format color = vk::Format::eUndefined;
    vk::Format depth = vk::Format::eUndefined;
    DepthAndBehindSet reads;
    bool set_written = false;
    // The scene depth has been read-only at the end of a drawn frame since the last Resize: a
    // new one is in no layout the set can name before that frame's world.
    bool depth_kept = false;
    Tables2 tables{};
    std::vector<Item> items;
    bool count_logged = false;
    bool item_logged = false;
    bool command_logged = false;
    EffectsDetail::Recorded recorded;
};

// State is local to this file, so the template gives the pass an instance of its own, shared with
// no other pass that has a type of the same name. The same goes for the gate.
constexpr auto& TheState = PassStateOf<State>;

constexpr auto& TheGate = GateOf<State>;

// A null device marks a state with nothing to destroy, so a second call does nothing. The handles
// must go before the assignment, which forgets them. The assignment also clears `set_written` and
// `depth_kept`, so after a restart nothing is drawn until Resize has run again.
void Release(State& s) {
    if (s.device == nullptr) {
        return;
    }
    for (auto& table : s.tables) {
        // `half` is a whole table of eight modes, for either the plain or the skinned vertex
        // program.
        for (auto& half : table) {
            Destroy(*s.device, half);
        }
    }
    Destroy(*s.device, s.reads);
    s = State{};
}

// The result keeps a pointer to `blend` and is given a view of `layouts`, so the caller has to
// keep both alive until the pipelines are built.
GraphicsPipelineInfo InfoOf(const State& s, Tables table, bool skinned,
                            const vk::PipelineColorBlendAttachmentState& blend,
                            std::span<const vk::DescriptorSetLayout> layouts) {
    const bool layer = table == Tables::SelfTranslucent;
    GraphicsPipelineInfo info =
        SceneDraw(skinned ? std::span<const std::uint32_t>{Shaders::effects_skinned_vert}
                          : std::span<const std::uint32_t>{Shaders::effects_vert},
                  Shaders::effects_frag, layer ? LayerColor : s.color, layer ? LayerDepth : s.depth,
                  sizeof(Push), layouts);
    // Each item sets its own faces and depth.
    info.cull_mode = {};
    // The layer's depth format has a stencil part, and with dynamic rendering a pipeline has to
    // name the stencil format of its attachment too.
    info.stencil_format = layer;
    info.dynamic_depth = true;
    // Only the scene table's blend uses the constant alpha. Whoever draws with that table must set
    // the blend constants first, as RecordLayer does; the layer's table needs none.
    info.dynamic_blend_constants = !layer;
    info.blend_state = &blend;
    return info;
}

// A table's bound pipeline, its layout's first words and its per-item state.
void BindItem(State& s, vk::CommandBuffer cmd, const Pipeline& pipeline, const Push& push,
              std::uint32_t state, bool depth_writes) {
    const auto& d = s.device->dispatch;
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
    const std::array<vk::DescriptorSet, 2> sets{Textures::Set(), s.reads.set};
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline.layout, 0, sets, {}, d);
    cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, DrawAddressAt,
                      &push, d);
    // State 7 culls back faces, tests and writes depth. State 5 has the write bit without the test
    // bit, so it culls and leaves depth alone.
    const bool test = (state & 2) != 0;
    cmd.setCullMode((state & 1) != 0 ? vk::CullModeFlagBits::eBack : vk::CullModeFlagBits::eNone,
                    d);
    cmd.setDepthTestEnable(test, d);
    // `depth_writes` overrules the item. The scene layers pass false because their depth
    // attachment is in a read-only layout, where Vulkan allows no depth writes.
    cmd.setDepthWriteEnable(depth_writes && test && (state & 4) != 0, d);
}

// Blending reads the colour that earlier draws wrote. Each layer begins a rendering of its own
// over the same image, so those writes have to be finished and visible before the load and the
// blend.
void Barrier(const State& s, vk::CommandBuffer cmd) {
    MemoryBarrier(*s.device, cmd, S::eColorAttachmentOutput, A::eColorAttachmentWrite,
                  S::eColorAttachmentOutput, A::eColorAttachmentRead | A::eColorAttachmentWrite);
}

bool LayerFlag(const Scene::Header& header, std::uint32_t layer) {
    // The shift binds tighter than the mask. Flags of 0x30 give true for layers 4 and 5, and false
    // for layer 6, since 0x30 >> 6 is 0.
    return (Renderer::HeaderValue<std::uint32_t>(header, LayerFlags) >> layer & 1) != 0;
}

// The device test comes first, then the set, then the pipelines. All three are needed before a
// bind: the set must hold real views, and the tables belong to the build thread until the gate
// says Built.
bool Ready(const State& s) {
    return s.device != nullptr && s.set_written && TheGate().Built();
}

} // namespace

bool Start(const Device& device, vk::Format color, vk::Format depth) {
    // The state is reset before the new device and formats go in, and Build reads them from there,
    // so they must be in place before it is handed to its thread.
    State& s = RestartBuilt(TheGate(), &Release, device, color, depth);
    return MakeReadsAndBuild(device, s.reads, TheGate(), &Build, "effects", "no samplers",
                             "no descriptor set");
}

// Fills 2 tables * 2 vertex programs * 8 modes = 32 pipelines in one batch. It reads the device,
// formats and set layout from the shared state, so Start has to have stored them.
void Build() {
    const Clock::time_point start = Clock::now();
    State& s = TheState();
    const std::array<vk::DescriptorSetLayout, 2> layouts{Textures::SetLayout(), s.reads.layout};
    // The pipeline infos point into these two arrays, so they are declared outside the loops and
    // live until batch.Build() has returned.
    std::array<vk::PipelineColorBlendAttachmentState, Modes> layer_blend{};
    std::array<vk::PipelineColorBlendAttachmentState, Modes> scene_blend{};
    for (std::uint32_t mode = 0; mode < Modes; ++mode) {
        layer_blend[mode] = BlendState(mode);
        // The scene keeps its alpha where the blend constants' alpha is 1 and clears it where
        // it is 0.
        scene_blend[mode] = layer_blend[mode];
        // Modes 4 to 6 have alpha factors that would change the scene's alpha by the source.
        // Replacing both factors and the operation gives every mode the same result: 0 * source +
        // constant * destination.
        scene_blend[mode].srcAlphaBlendFactor = F::eZero;
        scene_blend[mode].dstAlphaBlendFactor = F::eConstantAlpha;
        scene_blend[mode].alphaBlendOp = O::eAdd;
    }
    // The enum values are the first index of `tables`. DrawList indexes with the same cast, so
    // both sides follow the order of the enum.
    constexpr auto Layer = static_cast<std::size_t>(Tables::SelfTranslucent);
    constexpr auto Scene = static_cast<std::size_t>(Tables::Scene);
    PipelineBatch batch{*s.device};
    for (std::uint32_t skinned = 0; skinned < 2; ++skinned) {
        for (std::uint32_t mode = 0; mode < Modes; ++mode) {
            batch.Add(s.tables[Layer][skinned][mode],
                      InfoOf(s, Tables::SelfTranslucent, skinned != 0, layer_blend[mode], layouts));
            batch.Add(s.tables[Scene][skinned][mode],
                      InfoOf(s, Tables::Scene, skinned != 0, scene_blend[mode], layouts));
        }
    }
    FinishBuild(TheGate(), *s.device, batch.Build(), s.tables[Scene][1][Modes - 1], start,
                "effects");
}

// A call with a missing view changes nothing, so what an earlier call set stays in force.
void Resize(vk::ImageView scene_depth, vk::ImageView glass_copy) {
    State& s = TheState();
    if (s.device == nullptr || !s.reads.set || !scene_depth || !glass_copy) {
        return;
    }
    WriteDepthAndBehind(*s.device, s.reads, scene_depth, glass_copy);
    s.set_written = true;
    // The new depth image has no contents from a finished frame yet. RecordSelfTranslucent stays
    // silent until RecordForeground sets the flag again.
    s.depth_kept = false;
}

vk::PipelineColorBlendAttachmentState BlendState(std::uint32_t mode) {
    // The remainder keeps any caller inside the table: mode 9 reads row 1. DrawList refuses such a
    // mode before it gets this far.
    const BlendRow& row = BlendRows[mode % Modes];
    return BlendOn(row.src_color, row.dst_color, row.src_alpha, row.dst_alpha, row.color_op,
                   row.alpha_op);
}

// Must be called inside a rendering whose formats fit `tables`. It walks the whole list and draws
// the items of layers [first_layer, end_layer) in list order, which matters because blended
// results depend on it. Bad items and commands are counted and passed over, while a list that
// doesn't fit drops the whole call.
void DrawList(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
              std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
              std::uint64_t slot_size, std::uint32_t first_layer, std::uint32_t end_layer,
              Tables tables, bool depth_writes) {
    State& s = TheState();
    if (!Ready(s)) {
        return;
    }
    const auto count = Renderer::HeaderValue<std::uint32_t>(header, ItemCount);
    // The frame's capacity for effects. The same number bounds the item count, each item's command
    // range and the records a command may name.
    const std::uint32_t room = header.room[18];
    // The room's arrays must lie in the slot before any of them is read.
    if (!CountFits(count, room, header.room, offset, slot_size, s.recorded.lists_refused,
                   s.count_logged, {"effects", "lists", "effects", "no effects are drawn"})) {
        return;
    }
    const Scene::Arrays arrays = Scene::ArraysOf(header.room);
    s.items.resize(count);
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (count != 0) {
        std::memcpy(s.items.data(), reinterpret_cast<const void*>(slot_host + arrays.effect_runs),
                    count * sizeof(Item));
    }
    // These are device addresses for the shaders. The matching host reads use `slot_host` with the
    // same array offsets, and the indirect draw uses `slot_buffer` with `offset` added.
    Push push{slot_device + arrays.effect_draws, slot_device + LightsBlock,
              slot_device + Scene::PointLights, PointLights::Grid(), 0};
    const auto& d = s.device->dispatch;
    cmd.bindIndexBuffer(Meshes::IndexBuffer(), 0, vk::IndexType::eUint16, d);
    const std::size_t table = static_cast<std::size_t>(tables);
    for (const Item& item : s.items) {
        // Items of other layers are left without a check or a count; a malformed item is counted
        // by the call that covers its layer.
        if (item.layer < first_layer || item.layer >= end_layer) {
            continue;
        }
        // The start is tested before the subtraction, which therefore can't wrap below zero. With
        // a room of 100 and a start of 90, 10 commands pass and 11 are refused. Adding start and
        // count instead could overflow 32 bits and let a huge count through.
        if (item.mode >= Modes || item.state >= States || item.first_command > room ||
            item.commands > room - item.first_command) {
            ++s.recorded.items_skipped;
            if (!std::exchange(s.item_logged, true)) {
                LOG_WARNING(Render_Vulkan,
                            "Orvane effects: an effect of mode {} and state {} with {} commands "
                            "from {} lies outside the tables or its room of {}; it is not drawn "
                            "(said once)",
                            item.mode, item.state, item.commands, item.first_command, room);
            }
            continue;
        }
        // `skinned` is any 32-bit value from the slot, so it is reduced to 0 or 1 before it serves
        // as an index.
        const Pipeline& pipeline = s.tables[table][item.skinned != 0 ? 1 : 0][item.mode];
        // Bound for every item, even when the next one uses the same pipeline, because cull mode
        // and depth state can differ between items of one mode.
        BindItem(s, cmd, pipeline, push, item.state, depth_writes);
        ++s.recorded.items;
        // The sum can't overflow here, as the test above keeps it at or below `room`. An item with
        // no commands binds its state and draws nothing.
        for (std::uint32_t c = item.first_command; c < item.first_command + item.commands; ++c) {
            const std::uint64_t at = arrays.effect_commands + CommandBytes * c;
            SceneRing::DrawIndexedCommand command;
            // The command is copied out only to be checked; the GPU reads the same bytes from the
            // buffer later, so the slot has to stay unchanged until then.
            std::memcpy(&command, reinterpret_cast<const void*>(slot_host + at), sizeof(command));
            // The programs read the records of every instance the command draws.
            if (!DrawsNamedRecords(command, room, s.recorded.commands_skipped, s.command_logged,
                                   "effects")) {
                continue;
            }
            // The address of the command's first record. A first instance of 3 lies 3 * 784 = 2352
            // bytes after `draws`. Only these 8 bytes are pushed again, and the four addresses
            // from BindItem stay in force.
            push.draw = push.draws + RecordBytes * command.first_instance;
            cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, DrawAddressAt,
                              sizeof(push.draw), &push.draw, d);
            // One call per command, since `draw` changes between them. With a draw count of 1
            // Vulkan ignores the stride.
            cmd.drawIndexedIndirect(slot_buffer, offset + at, 1,
                                    static_cast<std::uint32_t>(CommandBytes), d);
            ++s.recorded.draws;
        }
    }
}

// Must be called outside a rendering, as it begins one. Ready is tested before the barrier so that
// a pass that isn't ready records nothing at all.
void RecordLayer(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                 std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
                 std::uint64_t slot_size, std::uint32_t layer, vk::ImageView color,
                 vk::ImageView depth, vk::Extent2D render) {
    State& s = TheState();
    if (!Ready(s)) {
        return;
    }
    const auto& d = s.device->dispatch;
    Barrier(s, cmd);
    const vk::RenderingAttachmentInfo target =
        Attachment(color, L::eColorAttachmentOptimal, vk::AttachmentLoadOp::eLoad,
                   vk::AttachmentStoreOp::eStore);
    // The depth is loaded for the test and never written, so the store operation is eNone. The
    // read-only layout also lets the fragment program sample the same image for the soft fade.
    const vk::RenderingAttachmentInfo tested = Attachment(
        depth, L::eDepthReadOnlyOptimal, vk::AttachmentLoadOp::eLoad, vk::AttachmentStoreOp::eNone);
    cmd.beginRendering(vk::RenderingInfo{{}, {{0, 0}, render}, 1, 0, target, &tested}, d);
    SetWorldArea(cmd, render, d);
    // The topmost effects clear the scene's alpha where they draw: the antialiasing takes no
    // history there.
    const float alpha = layer == TopmostLayer ? 0.0f : 1.0f;
    const std::array<float, 4> constants{0.0f, 0.0f, 0.0f, alpha};
    cmd.setBlendConstants(constants.data(), d);
    // The range is half open, so `layer + 1` selects exactly one layer.
    DrawList(cmd, header, slot_host, slot_device, slot_buffer, offset, slot_size, layer, layer + 1,
             Tables::Scene, false);
    cmd.endRendering(d);
    ++s.recorded.layers;
}

// The only one of the three scene layers that finds the depth still writable, so it brackets
// RecordLayer with two layout changes. The early return lies before the first of them, which keeps
// the pair whole: either both are recorded or neither is.
void RecordBackground(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                      std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
                      std::uint64_t slot_size, vk::ImageView scene_color, vk::Image scene_depth,
                      vk::ImageView scene_depth_view, vk::Extent2D render) {
    State& s = TheState();
    if (!LayerFlag(header, BackgroundLayer) || !Ready(s)) {
        return;
    }
    const auto tests = S::eEarlyFragmentTests | S::eLateFragmentTests;
    const auto depth = vk::ImageAspectFlagBits::eDepth;
    // Earlier depth writes must be finished before the depth tests and the fragment program's
    // sampling read the image.
    ImageBarrier(*s.device, cmd, scene_depth, Use::DepthWrite,
                 Use::DepthRead(tests | S::eFragmentShader,
                                A::eDepthStencilAttachmentRead | A::eShaderSampledRead),
                 depth);
    RecordLayer(cmd, header, slot_host, slot_device, slot_buffer, offset, slot_size,
                BackgroundLayer, scene_color, scene_depth_view, render);
    // Hands the depth back for both testing and writing, which the draws that follow may do.
    ImageBarrier(*s.device, cmd, scene_depth,
                 Use::DepthRead(tests | S::eFragmentShader,
                                A::eDepthStencilAttachmentRead | A::eShaderSampledRead),
                 Use::DepthReadWrite, depth);
}

void RecordForeground(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                      std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
                      std::uint64_t slot_size, vk::ImageView scene_color,
                      vk::ImageView scene_depth_view, vk::Extent2D render) {
    // Called in every drawn frame, with the scene depth read-only from here on.
    TheState().depth_kept = true;
    if (LayerFlag(header, ForegroundLayer)) {
        RecordLayer(cmd, header, slot_host, slot_device, slot_buffer, offset, slot_size,
                    ForegroundLayer, scene_color, scene_depth_view, render);
    }
}

// Same path as the foreground. RecordLayer recognises this layer by its number and sets the
// constant alpha to 0, so the scene's alpha becomes 0 wherever these effects draw.
void RecordTopmost(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                   std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
                   std::uint64_t slot_size, vk::ImageView scene_color,
                   vk::ImageView scene_depth_view, vk::Extent2D render) {
    if (LayerFlag(header, TopmostLayer)) {
        RecordLayer(cmd, header, slot_host, slot_device, slot_buffer, offset, slot_size,
                    TopmostLayer, scene_color, scene_depth_view, render);
    }
}

void RecordSelfTranslucent(vk::CommandBuffer cmd, const Scene::Header& header,
                           std::uint64_t slot_host, std::uint64_t slot_device,
                           vk::Buffer slot_buffer, vk::DeviceSize offset, std::uint64_t slot_size,
                           vk::Extent2D render) {
    State& s = TheState();
    const auto count = Renderer::HeaderValue<std::uint32_t>(header, ItemCount);
    // The count is the cheapest test and comes first. Layers 0 and 1 have no flag test here, so a
    // frame with items on other layers only still walks the list and draws none of them.
    if (count == 0 || !Ready(s) || !s.depth_kept || !Particles::IsSettled()) {
        return;
    }
    const auto& d = s.device->dispatch;
    SetWorldArea(cmd, render, d);
    // The one caller that allows depth writes. An item still has to ask for them with both its
    // test and write bits.
    DrawList(cmd, header, slot_host, slot_device, slot_buffer, offset, slot_size, 0,
             SelfTranslucentLayers, Tables::SelfTranslucent, true);
}

// Looks at the flag and the pipelines alone; whether Resize has written the set is left to Ready
// when the layer is recorded.
bool HasForeground(const Scene::Header& header) {
    return LayerFlag(header, ForegroundLayer) && TheGate().Built();
}

bool HasBackground(const Scene::Header& header) {
    return LayerFlag(header, BackgroundLayer) && TheGate().Built();
}

} // namespace Orvane::Effects

namespace Orvane::EffectsDetail {

// Acts on the next build only through the gate, so a test calls it before Start.
void FailNextBuild() {
    Effects::TheGate().FailNext();
}

bool Built() {
    return Effects::TheGate().Built();
}

Recorded TakeRecorded() {
    // Returns the counters and zeroes them in one step, so two calls in a row give the counts and
    // then zeros. Release zeroes them as well.
    return std::exchange(Effects::TheState().recorded, Recorded{});
}

} // namespace Orvane::EffectsDetail
