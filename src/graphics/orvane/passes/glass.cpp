/*
 * Draws a frame's glass over the scene, using a scene copy that shows what lies behind it. Start
 * makes the sampler, sets and pipelines, and Resize the copy; until both have run, the recording
 * calls return at once. Record puts the fogged scene into one of the two images and draws the
 * glass into the other, with indirect commands read from the packet's slot. With lit_into_copy the
 * images swap roles, and RecordMask afterwards draws the glass again into the scene colour;
 * HasWork tells whether a frame suits that route. The calls share one State, which Start replaces,
 * while the overrides for tests live outside it.
 */
#include "graphics/orvane/passes/glass.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "common/logging/log.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/effects.h"
#include "graphics/orvane/passes/fog.h"
#include "graphics/orvane/passes/look.h"
#include "graphics/orvane/passes/particles.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/shadows.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/renderer_thread.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures/textures.h"
#include "graphics/orvane/upscalers/upscaler.h"
#include "shaders/glass_fog_frag.h"
#include "shaders/glass_frag.h"
#include "shaders/glass_speedups_vert.h"
#include "shaders/glass_vert.h"

namespace Orvane::Glass {

namespace {

using namespace BarrierNames;

constexpr std::uint32_t TurnipDriver = 18;
// The glass pipelines are built for the colour format given to Start, yet Record can render them
// into the copy, so both formats have to agree. PlainCopy's image copy also needs texels of equal
// size, eight bytes here.
constexpr vk::Format CopyFormat = vk::Format::eR16G16B16A16Sfloat;
constexpr std::size_t GlassList = 10;
// Header bytes.
constexpr std::size_t MaterialCount = 636;
constexpr std::size_t CopyCount = 868;
constexpr std::size_t WaterCount = 872;
// Slot bytes.
constexpr std::uint64_t LightRecord = 11'904;
// Room counts.
constexpr std::size_t DrawRoom = 0;
constexpr std::size_t MaterialRoom = 16;
// Every draw has room for two commands in the lists.
constexpr std::uint64_t CommandsPerDraw = 2;
// Both the step from one command to the next in the slot and the stride given to the indirect
// draw.
constexpr std::uint64_t CommandBytes = sizeof(SceneRing::DrawIndexedCommand);

struct Constants {
    std::uint64_t scene_draws;
    std::uint64_t scene_materials;
    std::uint64_t light;
    std::uint32_t materials_count;
    std::uint32_t pad;
    std::uint64_t fog;
};
// The glass pipelines take only the first 32 bytes, which end right before `fog`; the tile
// pipeline takes all 40. A field moved or added in front of `fog` breaks that split, and this
// check catches it.
static_assert(sizeof(Constants) == 40 && offsetof(Constants, fog) == 32);
constexpr std::uint32_t GlassPush = 32;

// Tile stays last before the count: MakePipelines checks the entries in front of it as required
// and lets Tile be absent.
enum PipelineIndex : std::size_t { Refraction, Tint, Additive, Tile, Pipelines };

struct State {
    const Device* device = nullptr;
    Memory* memory = nullptr;
    vk::Format color = vk::Format::eUndefined;
    vk::Format depth = vk::Format::eUndefined;
    bool refraction = true;
    vk::Sampler sampler;
    vk::DescriptorSetLayout layout;
    vk::DescriptorPool pool;
    // Set 0 shows the scene copy and set 1 the scene colour; Record picks the one it is not
    // drawing into.
    std::array<vk::DescriptorSet, 2> sets{};
    Image copy{};
    // Whether ClearOnce has handled the present copy image; Resize resets it with each new image.
    bool cleared = false;
    std::array<Pipeline, Pipelines> pipelines{};
    bool count_logged = false;
    bool command_logged = false;
    GlassDetail::Recorded recorded;
};

constexpr auto& TheState = PassStateOf<State>;

// Kept apart from the state, which Start replaces.
std::optional<std::uint32_t>& DriverAnswer() {
    static std::optional<std::uint32_t> answer;
    return answer;
}

// Does nothing before the first Start. Resetting the whole state at the end also clears the
// counters and the log flags, so the warnings said once can appear again after a restart.
void Release(State& s) {
    if (s.device == nullptr) {
        return;
    }
    Destroy(*s.device, s.pipelines);
    s.memory->DestroyImage(s.copy);
    DestroySetObjects(*s.device, s.sampler, s.layout, s.pool);
    s = State{};
}

using Renderer::HeaderValue;

// The frame's glass as the packet holds it: `drawable` when its commands lie in the draw lists'
// room, its materials in theirs and the room in the slot.
struct GlassDraws {
    std::uint32_t count = 0;
    std::uint32_t materials = 0;
    // A byte offset from the start of the slot: RunsOf adds the host address to it, and the draws
    // add the slot's offset in the buffer.
    std::uint64_t commands = 0;
    bool drawable = false;
};

// The glass commands follow those of lists 0 to 9, so their place is the sum of those lengths.
// With room for 100 draws there is room for 200 commands: if 150 come before, 50 glass commands
// fit and 51 do not.
GlassDraws DrawsOf(const Scene::Header& header, vk::DeviceSize offset, std::uint64_t slot_size) {
    GlassDraws g;
    g.count = header.world_list_lengths[GlassList];
    g.materials = HeaderValue<std::uint32_t>(header, MaterialCount);
    std::uint64_t before = 0;
    for (std::size_t list = 0; list < GlassList; ++list) {
        before += header.world_list_lengths[list];
    }
    const std::uint64_t room = CommandsPerDraw * header.room[DrawRoom];
    g.commands = Scene::ArraysOf(header.room).draw_commands + CommandBytes * before;
    // `before <= room` has to be tested first, since it keeps the unsigned `room - before` from
    // wrapping. Comparing the count with the remainder also avoids a sum that could overflow.
    g.drawable = before <= room && g.count <= room - before &&
                 g.materials <= header.room[MaterialRoom] &&
                 RoomFits(header.room, offset, slot_size);
    return g;
}

// Either count being nonzero means that something besides the glass needs the scene copy, so
// Record makes it even in a frame without glass.
bool WantsCopy(const Scene::Header& header) {
    return HeaderValue<std::uint32_t>(header, CopyCount) != 0 ||
           HeaderValue<std::uint32_t>(header, WaterCount) != 0;
}

struct SceneColor {
    vk::Image image;
    vk::ImageView view;
};
// Kept apart from the state, which Start replaces.
SceneColor& SceneColorAnswer() {
    static SceneColor answer;
    return answer;
}

// Image and view fall back to the Look pass separately, so an override has to give both or the two
// would belong to different images.
vk::Image SceneColorImage() {
    const SceneColor& answer = SceneColorAnswer();
    return answer.image ? answer.image : Look::SceneColorImage();
}

vk::ImageView SceneColorView() {
    const SceneColor& answer = SceneColorAnswer();
    return answer.view ? answer.view : Look::SceneColorView();
}

// The batch copies the states; the words are to outlive its build.
void AddPipeline(PipelineBatch& batch, State& s, std::span<const std::uint32_t> vertex,
                 std::span<const std::uint32_t> fragment, PipelineIndex index) {
    // The order is that of the sets bound in Draw; the third is the fog's apply set for the tile
    // pipeline and a set of this pass for the others.
    const std::array<vk::DescriptorSetLayout, 3> layouts{
        Textures::SetLayout(), Shadows::SetLayout(),
        index == Tile ? Fog::ApplySetLayout() : s.layout};
    using C = vk::ColorComponentFlagBits;
    // Refraction and Tile write without blending, so their fragments replace the colour. Leaving
    // alpha out of the mask keeps the scene's alpha under refraction.
    vk::PipelineColorBlendAttachmentState blend{};
    blend.colorWriteMask = C::eR | C::eG | C::eB;
    if (index == Tint || index == Additive) {
        // The colour by the factors of each draw; the scene's alpha stays.
        blend.blendEnable = VK_TRUE;
        // Tint multiplies the scene by the fragment's colour and Additive adds to it. A scene
        // value of 0.8 with a tint of 0.5 becomes 0.4, and an added 0.1 then makes it 0.5.
        blend.srcColorBlendFactor = index == Tint ? vk::BlendFactor::eZero : vk::BlendFactor::eOne;
        blend.dstColorBlendFactor =
            index == Tint ? vk::BlendFactor::eSrcColor : vk::BlendFactor::eOne;
        blend.colorBlendOp = vk::BlendOp::eAdd;
        blend.srcAlphaBlendFactor = vk::BlendFactor::eZero;
        blend.dstAlphaBlendFactor = vk::BlendFactor::eOne;
        blend.alphaBlendOp = vk::BlendOp::eAdd;
    }
    if (index == Tile) {
        blend.colorWriteMask |= C::eA;
    }
    GraphicsPipelineInfo info{};
    info.vertex = vertex;
    info.fragment = fragment;
    info.color_format = s.color;
    info.topology = vk::PrimitiveTopology::eTriangleList;
    info.cull_mode = vk::CullModeFlagBits::eBack;
    // Greater depth wins. Tint writes depth and Additive accepts equality, so the second pass
    // meets its own surface again. Over scene depth 0.2, panes at 0.3 and then 0.6 both tint and
    // leave 0.6 stored; only the pane at 0.6 then passes the additive test. Tile has no depth
    // format because RecordMask renders without a depth attachment.
    if (index != Tile) {
        info.depth_format = s.depth;
        info.depth_test = true;
        info.depth_write = index != Additive;
        info.depth_compare =
            index == Additive ? vk::CompareOp::eGreaterOrEqual : vk::CompareOp::eGreater;
    }
    info.blend_state = &blend;
    info.push_size = index == Tile ? sizeof(Constants) : GlassPush;
    info.set_layouts = layouts;
    batch.Add(s.pipelines[index], info);
}

// The set layouts of the Textures and Shadows passes go into the pipelines, so those have to exist
// by now. The fog's layout may be null, in which case the tile pipeline is left out.
bool MakePipelines(State& s, std::uint32_t driver) {
    const std::span<const std::uint32_t> vertex =
        Settings::ExperimentalSpeedups()
            ? std::span<const std::uint32_t>{Shaders::glass_speedups_vert}
            : std::span<const std::uint32_t>{Shaders::glass_vert};
    // Tint and Additive are the refraction fragment program with a different constant patched in.
    // Both vectors have to live until Build, as the batch only refers to their words.
    const std::vector<std::uint32_t> tint = GlassDetail::WithOutput(Shaders::glass_frag, 1);
    const std::vector<std::uint32_t> additive = GlassDetail::WithOutput(Shaders::glass_frag, 2);
    if (tint.empty() || additive.empty()) {
        LOG_ERROR(Render_Vulkan, "Orvane: the glass program has no output choice to set");
        return false;
    }
    PipelineBatch batch{*s.device};
    AddPipeline(batch, s, vertex, Shaders::glass_frag, Refraction);
    if (driver == TurnipDriver && Fog::ApplySetLayout()) {
        AddPipeline(batch, s, vertex, Shaders::glass_fog_frag, Tile);
    }
    AddPipeline(batch, s, vertex, tint, Tint);
    AddPipeline(batch, s, vertex, additive, Additive);
    // The batch's own result is dropped because it would also cover Tile; the check below looks at
    // the three required pipelines alone. HasWork and RecordMask test for Tile themselves.
    static_cast<void>(batch.Build());
    // The tile pipeline is wanted on one driver only.
    if (!AllMade(std::span{s.pipelines}.first(Tile))) {
        LOG_ERROR(Render_Vulkan, "Orvane: a glass pipeline could not be made");
        return false;
    }
    return true;
}

// The counter rises for each refused frame, while the warning appears once until the state is
// replaced.
void Refuse(State& s, const GlassDraws& g, const Scene::Header& header, std::uint64_t slot_size) {
    ++s.recorded.frames_refused;
    if (!std::exchange(s.count_logged, true)) {
        LOG_WARNING(Render_Vulkan,
                    "Orvane: the packet lists {} glass draws with {} materials for room of {} "
                    "draws and {} materials, or its room does not fit its slot of {} bytes; no "
                    "glass is drawn then (said once)",
                    g.count, g.materials, header.room[DrawRoom], header.room[MaterialRoom],
                    slot_size);
    }
}

// Reads the commands through the slot's host address and leaves out those that name draws past the
// room, so the result can be several runs with gaps between them. `count` is false for RecordMask,
// which goes over the same commands as Record and would count the skipped ones twice.
std::vector<CommandRun> RunsOf(State& s, const GlassDraws& g, const Scene::Header& header,
                               std::uint64_t slot_host, bool count) {
    std::uint32_t skipped = 0;
    std::vector<CommandRun> runs =
        NamingRuns(slot_host + g.commands, g.count, header.room[DrawRoom], skipped);
    if (count && skipped != 0) {
        s.recorded.commands_skipped += skipped;
        if (!std::exchange(s.command_logged, true)) {
            LOG_WARNING(Render_Vulkan,
                        "Orvane: {} glass commands name draws past the room of {}; they are not "
                        "drawn (said once)",
                        skipped, header.room[DrawRoom]);
        }
    }
    return runs;
}

// Everything but the material count is a device address within the slot, so the constants hold for
// this slot only.
Constants ConstantsOf(const Scene::Header& header, std::uint64_t slot_device, const GlassDraws& g) {
    const Scene::Arrays arrays = Scene::ArraysOf(header.room);
    return Constants{slot_device + arrays.draws,
                     slot_device + arrays.glass_materials,
                     slot_device + LightRecord,
                     g.materials,
                     0,
                     slot_device + FogDetail::RecordOffset};
}

// Inside a rendering: the glass commands with a pipeline, its sets and its constants.
void Draw(State& s, vk::CommandBuffer cmd, const Pipeline& pipeline, vk::DescriptorSet third,
          const Constants& constants, std::uint32_t push_size, std::span<const CommandRun> runs,
          vk::Buffer slot_buffer, vk::DeviceSize commands) {
    const auto& d = s.device->dispatch;
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
    const std::array<vk::DescriptorSet, 3> sets{Textures::Set(), Shadows::Set(), third};
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline.layout, 0, sets, {}, d);
    // `push_size` has to match the size the pipeline was made with: GlassPush for the glass
    // pipelines, the whole struct for Tile.
    cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, push_size,
                      &constants, d);
    cmd.bindIndexBuffer(Meshes::IndexBuffer(), 0, vk::IndexType::eUint16, d);
    ++s.recorded.passes;
    for (const CommandRun& run : runs) {
        // Runs count from the first glass command: one with first 3 and count 2 starts three
        // command sizes past `commands` and draws two.
        cmd.drawIndexedIndirect(slot_buffer, commands + CommandBytes * run.first, run.count,
                                static_cast<std::uint32_t>(CommandBytes), d);
        ++s.recorded.draws;
    }
}

vk::RenderingAttachmentInfo Loaded(vk::ImageView view, L layout) {
    return Attachment(view, layout, vk::AttachmentLoadOp::eLoad, vk::AttachmentStoreOp::eStore);
}

constexpr auto Colour = vk::ImageAspectFlagBits::eColor;
constexpr auto Depth = vk::ImageAspectFlagBits::eDepth;
// Depth may be tested and written before or after the fragment shader, so barriers on it name both
// stages.
constexpr auto Tests = S::eEarlyFragmentTests | S::eLateFragmentTests;
constexpr auto DepthAccess = A::eDepthStencilAttachmentRead | A::eDepthStencilAttachmentWrite;
constexpr auto ColourAccess = A::eColorAttachmentRead | A::eColorAttachmentWrite;

// The scene with the fog over it, from the source into the destination (the other of the scene
// colour and the copy), both left as they came.
void FogCopy(State& s, vk::CommandBuffer cmd, std::uint64_t slot_device, vk::Image scene_depth,
             vk::Extent2D render, bool lit_into_copy) {
    const auto& d = s.device->dispatch;
    // With lit_into_copy the lit scene lies in the copy and the fogged one goes to the scene
    // colour; otherwise the other way round. Record then draws the glass into the source while
    // sampling the destination, so no image is read and written at once.
    const vk::Image source = lit_into_copy ? s.copy.image : SceneColorImage();
    const vk::Image destination = lit_into_copy ? SceneColorImage() : s.copy.image;
    const vk::ImageView destination_view = lit_into_copy ? SceneColorView() : s.copy.view;
    // The scene colour was read by compute work of the frame before.
    const auto destination_stages =
        lit_into_copy ? S::eFragmentShader | S::eComputeShader : S::eFragmentShader;
    // The destination's old contents are dropped by the undefined layout, so the fog draw has to
    // cover the whole render area even though the attachment is loaded. Depth becomes readable
    // because the fog draw samples it.
    const std::array<vk::ImageMemoryBarrier2, 3> to_apply{
        Transition(source, Use::ColorWrite, Use::Sampled(S::eFragmentShader)),
        Transition(destination, Use::Undefined(destination_stages), Use::ColorWrite),
        Transition(scene_depth, Use::DepthWrite,
                   Use::DepthRead(S::eFragmentShader, A::eShaderSampledRead), FirstLevel(Depth))};
    ImageBarriers(*s.device, cmd, to_apply);
    const vk::RenderingAttachmentInfo target = Loaded(destination_view, L::eColorAttachmentOptimal);
    cmd.beginRendering(vk::RenderingInfo{{}, {{0, 0}, render}, 1, 0, target}, d);
    Fog::DrawApplyCopy(cmd, slot_device, render, lit_into_copy);
    cmd.endRendering(d);
    // The source goes back to being an attachment and depth to being tested and written, which the
    // glass draws need; the destination becomes what they sample.
    const std::array<vk::ImageMemoryBarrier2, 3> back{
        Transition(source, Use::Sampled(S::eFragmentShader), Use::ColorReadWrite),
        Transition(destination, Use::ColorWrite, Use::Sampled(S::eFragmentShader)),
        Transition(scene_depth, Use::DepthRead(S::eFragmentShader, A::eShaderSampledRead),
                   Use::DepthReadWrite, FirstLevel(Depth))};
    ImageBarriers(*s.device, cmd, back);
    ++s.recorded.fog_copies;
}

// The scene colour copied as it is while the fog has nothing to lay over it.
void PlainCopy(State& s, vk::CommandBuffer cmd, std::uint64_t slot_device, vk::Image scene_depth,
               vk::Extent2D render) {
    const auto& d = s.device->dispatch;
    const vk::Image scene = SceneColorImage();
    const std::array<vk::ImageMemoryBarrier2, 3> to_copy{
        Transition(scene, Use::ColorWrite, Use::CopySource),
        Transition(s.copy.image, Use::Undefined(S::eFragmentShader), Use::CopyTarget),
        Transition(scene_depth, Use::DepthWrite,
                   Use::DepthRead(S::eFragmentShader, A::eShaderSampledRead), FirstLevel(Depth))};
    ImageBarriers(*s.device, cmd, to_copy);
    const vk::ImageSubresourceLayers layer{Colour, 0, 0, 1};
    cmd.copyImage(scene, L::eTransferSrcOptimal, s.copy.image, L::eTransferDstOptimal,
                  vk::ImageCopy{layer, {}, layer, {}, {render.width, render.height, 1}}, d);
    // The copy becomes an attachment for the apply draw that follows, and the scene colour returns
    // to being one for the glass.
    const std::array<vk::ImageMemoryBarrier2, 2> to_draw{
        Transition(scene, Use::CopySource, Use::ColorReadWrite),
        Transition(s.copy.image, Use::CopyTarget, Use::ColorReadWrite)};
    ImageBarriers(*s.device, cmd, to_draw);
    const vk::RenderingAttachmentInfo target = Loaded(s.copy.view, L::eColorAttachmentOptimal);
    cmd.beginRendering(vk::RenderingInfo{{}, {{0, 0}, render}, 1, 0, target}, d);
    Fog::RecordApply(cmd, slot_device, render);
    cmd.endRendering(d);
    // The copy is made readable in the vertex stage too, unlike in FogCopy, where only fragment
    // shaders are let in.
    const std::array<vk::ImageMemoryBarrier2, 2> after{
        Transition(s.copy.image, Use::ColorWrite,
                   Use::Sampled(S::eVertexShader | S::eFragmentShader)),
        Transition(scene_depth, Use::DepthRead(S::eFragmentShader, A::eShaderSampledRead),
                   Use::DepthReadWrite, FirstLevel(Depth))};
    ImageBarriers(*s.device, cmd, after);
    ++s.recorded.plain_copies;
}

// False before Start, before a successful Resize and when the refraction pipeline is absent; the
// recording calls then leave the command buffer untouched.
bool Ready(const State& s) {
    return s.device != nullptr && s.copy.image && s.pipelines[Refraction].pipeline;
}

} // namespace

// Makes no copy image, so Resize has to follow before anything is drawn. On failure it returns
// false and leaves what was made in the state, where the next Release finds it.
bool Start(const Device& device, Memory& memory, vk::Format color, vk::Format depth) {
    State& s = Restart(&Release, device, memory);
    s.color = color;
    s.depth = depth;
    s.sampler = MakeClampedSampler(device, vk::Filter::eLinear);
    if (!s.sampler) {
        LOG_ERROR(Render_Vulkan, "Orvane: the glass sampler could not be made");
        return false;
    }
    // The sampler is built into the layout, which is why the descriptor writes in Resize carry
    // none.
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eCombinedImageSampler, 1,
                                                 vk::ShaderStageFlagBits::eFragment, &s.sampler};
    if (const SetStep step = MakeSetsStep(device, {&binding, 1}, s.layout, s.pool, s.sets);
        step != SetStep::Made) {
        if (step == SetStep::Layout) {
            LOG_ERROR(Render_Vulkan, "Orvane: the glass set layout could not be made");
        } else if (step == SetStep::Pool) {
            LOG_ERROR(Render_Vulkan, "Orvane: the glass descriptor pool could not be made");
        } else {
            LOG_ERROR(Render_Vulkan, "Orvane: the glass sets could not be allocated");
        }
        return false;
    }
    s.refraction = Settings::Get().glass_refraction;
    return MakePipelines(s, DriverAnswer().value_or(device.driver_id));
}

// Needs no rebuilding, as Start makes the pipelines for both ways of drawing; the next Record
// reads the flag.
void SetRefraction(bool on) {
    TheState().refraction = on;
    PassesDetail::NoteCall(on ? "Glass::SetRefraction(1)" : "Glass::SetRefraction(0)");
}

// The scene colour's view is read here and written into set 1, so it has to exist already, and a
// new one needs another Resize. If the image cannot be made, the copy stays null and Ready turns
// false.
bool Resize(vk::Extent2D render) {
    State& s = TheState();
    if (s.device == nullptr) {
        return false;
    }
    s.memory->DestroyImage(s.copy);
    s.cleared = false;
    using U = vk::ImageUsageFlagBits;
    // Transfer source for reading it back.
    s.copy = s.memory->CreateImage(
        CopyFormat, render, U::eTransferDst | U::eSampled | U::eColorAttachment | U::eTransferSrc,
        Colour, 1, 1, {}, {});
    if (!s.copy.image) {
        return false;
    }
    const std::array<vk::DescriptorImageInfo, 2> images{
        vk::DescriptorImageInfo{{}, s.copy.view, L::eShaderReadOnlyOptimal},
        vk::DescriptorImageInfo{{}, SceneColorView(), L::eShaderReadOnlyOptimal}};
    std::vector<vk::WriteDescriptorSet> writes;
    for (std::size_t n = 0; n < 2; ++n) {
        // A null view is passed over, leaving its set as it was.
        if (images[n].imageView) {
            writes.push_back(
                {s.sets[n], 0, 0, 1, vk::DescriptorType::eCombinedImageSampler, &images[n]});
        }
    }
    s.device->device.updateDescriptorSets(writes, {}, s.device->dispatch);
    return true;
}

vk::ImageView SceneCopyView() {
    return TheState().copy.view;
}

vk::Image SceneCopyImage() {
    return TheState().copy.image;
}

void ClearOnce(vk::CommandBuffer cmd) {
    State& s = TheState();
    // Without an image the flag is not touched, so an early call does not use up the clear. The
    // clear brings a new image into a readable state for frames in which Record makes no copy but
    // still binds it. It has to come before Record's copy, which it would otherwise wipe.
    if (!s.copy.image || std::exchange(s.cleared, true)) {
        return;
    }
    ClearForSampling(*s.device, cmd, s.copy.image, S::eNone, S::eVertexShader | S::eFragmentShader);
    ++s.recorded.clears;
}

// The route through the copy needs refraction, the tile pipeline and ready fog, besides glass that
// can be drawn. A frame in which anything else wants the copy is turned down, since the copy then
// serves as a render target.
bool HasWork(const Scene::Header& header, std::uint64_t slot_host, std::uint64_t slot_size) {
    const State& s = TheState();
    if (!s.refraction || !s.pipelines[Tile].pipeline || !Ready(s) || !Fog::IsReady()) {
        return false;
    }
    const GlassDraws g = DrawsOf(header, 0, slot_size);
    // The background effects would read the copy while it is drawn into.
    return g.count != 0 && g.drawable && !WantsCopy(header) && !Effects::HasForeground(header) &&
           !Effects::HasBackground(header) && !Particles::Select(header, slot_host, 0) &&
           !Particles::Select(header, slot_host, 1);
}

void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
            std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
            std::uint64_t slot_size, vk::Image scene_depth, vk::ImageView scene_depth_view,
            vk::Extent2D render, bool lit_into_copy) {
    State& s = TheState();
    if (!Ready(s)) {
        return;
    }
    GlassDraws g = DrawsOf(header, offset, slot_size);
    // Only the glass is dropped here: with its count at zero the function can still make the copy
    // that others want.
    if (g.count != 0 && !g.drawable) {
        Refuse(s, g, header, slot_size);
        g.count = 0;
    }
    const bool wanted = WantsCopy(header);
    // lit_into_copy goes on even without glass, because the scene then lies in the copy and
    // FogCopy has to bring it to the scene colour.
    if (!wanted && g.count == 0 && !lit_into_copy) {
        return;
    }
    const auto& d = s.device->dispatch;
    // Refraction samples the copy, so it needs one. With refraction off and nobody else asking,
    // tint and additive blend straight onto the scene colour, and a barrier is enough to have
    // earlier colour and depth writes done before the glass tests and blends.
    if (wanted || s.refraction || lit_into_copy) {
        if (Fog::IsReady()) {
            FogCopy(s, cmd, slot_device, scene_depth, render, lit_into_copy);
        } else {
            PlainCopy(s, cmd, slot_device, scene_depth, render);
        }
    } else {
        MemoryBarrier(*s.device, cmd, Tests | S::eColorAttachmentOutput,
                      A::eColorAttachmentWrite | A::eDepthStencilAttachmentWrite,
                      Tests | S::eColorAttachmentOutput, ColourAccess | DepthAccess);
    }
    if (g.count == 0) {
        return;
    }
    const std::vector<CommandRun> runs = RunsOf(s, g, header, slot_host, true);
    const vk::RenderingAttachmentInfo colour =
        Loaded(lit_into_copy ? s.copy.view : SceneColorView(), L::eColorAttachmentOptimal);
    const vk::RenderingAttachmentInfo depth = Loaded(scene_depth_view, L::eDepthAttachmentOptimal);
    cmd.beginRendering(vk::RenderingInfo{{}, {{0, 0}, render}, 1, 0, colour, &depth}, d);
    SetWorldArea(cmd, render, d);
    // Drawn into the copy, the glass sees the fogged scene colour; else the copy.
    const vk::DescriptorSet behind = s.sets[lit_into_copy ? 1 : 0];
    const Constants constants = ConstantsOf(header, slot_device, g);
    const vk::DeviceSize commands = offset + g.commands;
    // Refraction takes one pass that replaces the colour. Without it the tint pass has to come
    // first: it writes the depth the additive pass compares with, and would otherwise darken the
    // added light.
    if (s.refraction) {
        Draw(s, cmd, s.pipelines[Refraction], behind, constants, GlassPush, runs, slot_buffer,
             commands);
    } else {
        Draw(s, cmd, s.pipelines[Tint], behind, constants, GlassPush, runs, slot_buffer, commands);
        Draw(s, cmd, s.pipelines[Additive], behind, constants, GlassPush, runs, slot_buffer,
             commands);
    }
    cmd.endRendering(d);
}

void RecordMask(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
                std::uint64_t slot_size, vk::Extent2D render) {
    State& s = TheState();
    if (!Ready(s)) {
        return;
    }
    const auto& d = s.device->dispatch;
    // Belongs after a Record with lit_into_copy, which leaves the scene colour sampled and the
    // copy as an attachment. The transitions come before the early return so that both images end
    // in the same layouts whether or not a mask is drawn.
    const std::array<vk::ImageMemoryBarrier2, 2> to_mask{
        Transition(s.copy.image, Use::ColorWrite, Use::Sampled(S::eFragmentShader)),
        Transition(SceneColorImage(), Use::Sampled(S::eFragmentShader), Use::ColorReadWrite)};
    ImageBarriers(*s.device, cmd, to_mask);
    const GlassDraws g = DrawsOf(header, offset, slot_size);
    const Pipeline& tile = s.pipelines[Tile];
    if (g.count == 0 || !g.drawable || !tile.pipeline || !Fog::GlassApplySet()) {
        return;
    }
    const std::vector<CommandRun> runs = RunsOf(s, g, header, slot_host, false);
    const vk::RenderingAttachmentInfo colour = Loaded(SceneColorView(), L::eColorAttachmentOptimal);
    cmd.beginRendering(vk::RenderingInfo{{}, {{0, 0}, render}, 1, 0, colour}, d);
    SetWorldArea(cmd, render, d);
    // The tile pipeline's third set comes from the fog pass, and its push includes the fog
    // record's address that the other pipelines leave out.
    Draw(s, cmd, tile, Fog::GlassApplySet(), ConstantsOf(header, slot_device, g), sizeof(Constants),
         runs, slot_buffer, offset + g.commands);
    cmd.endRendering(d);
    ++s.recorded.masks;
}

} // namespace Orvane::Glass

namespace Orvane::GlassDetail {

// Returns a copy of a SPIR-V module with the default of the 32-bit constant of specialization id 0
// replaced, or nothing when there is none. One pass is enough, because SPIR-V puts decorations
// before constants.
std::vector<std::uint32_t> WithOutput(std::span<const std::uint32_t> words, std::uint32_t value) {
    constexpr std::uint32_t Decorate = 71;
    constexpr std::uint32_t SpecConstant = 50;
    constexpr std::uint32_t SpecId = 1;
    constexpr std::uint32_t NoTarget = 0;
    std::uint32_t target = NoTarget;
    // Instructions start after the five header words. The first word of each holds its length in
    // the high half and its opcode in the low half: 0x00040047 is four words long with opcode 71,
    // a decoration.
    for (std::size_t at = 5; at < words.size();) {
        const std::uint32_t count = words[at] >> 16;
        const std::uint32_t opcode = words[at] & 0xFFFF;
        // A length of zero would loop forever, and one past the end would read outside the words.
        if (count == 0 || count > words.size() - at) {
            break;
        }
        if (opcode == Decorate && count == 4 && words[at + 2] == SpecId && words[at + 3] == 0) {
            target = words[at + 1];
        } else if (opcode == SpecConstant && count == 4 && target != NoTarget &&
                   words[at + 2] == target) {
            // The last of the instruction's four words is the value; type and result id come
            // before it and stay.
            std::vector<std::uint32_t> copy(words.begin(), words.end());
            copy[at + 3] = value;
            return copy;
        }
        at += count;
    }
    return {};
}

// Start reads the answer, so a change counts from the next Start; nullopt goes back to the
// device's own driver id.
void UseDriver(std::optional<std::uint32_t> driver_id) {
    Glass::DriverAnswer() = driver_id;
}

// Recording uses the new image at once, but set 1 names the view seen by the last Resize, so call
// this before Resize. The image stays the caller's; Release does not destroy it.
void UseSceneColor(vk::Image image, vk::ImageView view) {
    Glass::SceneColorAnswer() = {image, view};
}

bool HasTile() {
    return Glass::TheState().pipelines[Glass::Tile].pipeline;
}

// Taking the counts sets them to zero, and so does a restart.
Recorded TakeRecorded() {
    return std::exchange(Glass::TheState().recorded, Recorded{});
}

} // namespace Orvane::GlassDetail
