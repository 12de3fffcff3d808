/*
 * Fills three surface images and the scene depth with the opaque world, decals, metaballs,
 * vegetation and particles, then derives lines and occlusion from them in compute and shades the
 * result with one full-screen draw. Start comes first, then Resize, then for each frame Record,
 * the lines and occlusion, and last the light that samples both. Record flips the parity in the
 * shared State, and the later steps use it to pick which image of each history pair is written and
 * which is read as the previous frame. Those steps do nothing until a drawn Record has cleared the
 * histories.
 */
#include "graphics/orvane/passes/world.h"
#include "graphics/orvane/passes/pass_setup.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "common/logging/log.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/passes/merged_draws.h"
#include "graphics/orvane/passes/metaballs.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/renderer_thread.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures/textures.h"
#include "graphics/orvane/upscalers/upscaler.h"
#include "shaders/decal_frag.h"
#include "shaders/decal_vert.h"
#include "shaders/depth_levels_comp.h"
#include "shaders/full_screen_vert.h"
#include "shaders/light_frag.h"
#include "shaders/light_speedups_frag.h"
#include "shaders/lines_comp.h"
#include "shaders/occlusion_comp.h"
#include "shaders/surface_counting_frag.h"
#include "shaders/surface_frag.h"
#include "shaders/surface_punch_counting_frag.h"
#include "shaders/surface_punch_frag.h"
#include "shaders/surface_vert.h"

namespace Orvane::World {

namespace {

using namespace BarrierNames;
using WorldDetail::DecalRun;

// An sRGB attachment is decoded before blending and encoded after it, so decals blend over the
// albedo in linear values.
constexpr vk::Format AlbedoFormat = vk::Format::eR8G8B8A8Srgb;
constexpr vk::Format NormalFormat = vk::Format::eR16G16Sfloat;
constexpr vk::Format MaterialFormat = vk::Format::eR8G8B8A8Unorm;
constexpr vk::Format HistoryFormat = vk::Format::eR16G16B16A16Sfloat;
// Sizes the mip chain, the per-level views and the descriptor array alike. Resize keeps the first
// level large enough for this many levels.
constexpr std::uint32_t DepthLevels = 5;
constexpr std::uint32_t OpaqueKinds = 4;
constexpr std::uint32_t OpaqueBytes = 48;
constexpr std::uint32_t DecalBytes = 16;
constexpr std::uint32_t LightBytes = 48;
constexpr std::uint32_t HistoryBytes = 16;
// Header bytes.
constexpr std::size_t DecalCount = 628;
constexpr std::size_t MetaballCount = 644;
constexpr std::size_t Background = 500;
// Slot bytes.
constexpr std::uint64_t LightRecord = 11'904;

// Indices into State::layouts; the array there has room for exactly these four.
enum Layout : std::uint32_t { SurfacesLayout, LinesLayout, OcclusionLayout, LevelsLayout };
// The order carries meaning: an opaque kind from 0 to 3 is used directly as its pipeline's index,
// and Counts takes everything from Lines on to be a compute pipeline.
enum PipelineIndex : std::uint32_t {
    Opaque0,
    Opaque1,
    Opaque2,
    Opaque3,
    DecalTested,
    DecalUntested,
    Light,
    Lines,
    Occlusion,
    Levels,
    PipelineCount
};

// The arrays' counts bound the record numbers the programs follow; `misses` collects which of
// them pointed past their array.
struct OpaqueBlock {
    std::uint64_t scene_draws;
    std::uint64_t scene_materials;
    std::uint64_t scene_layers;
    std::uint64_t misses;
    std::uint32_t draw_count;
    std::uint32_t material_count;
    std::uint32_t layer_count;
    // Four addresses and three counts make 44 bytes; this word fills the block to 48, so no unset
    // bytes are pushed.
    std::uint32_t padding;
};
static_assert(sizeof(OpaqueBlock) == OpaqueBytes);

struct DecalBlock {
    std::uint64_t scene_decals;
    std::uint64_t light;
};
static_assert(sizeof(DecalBlock) == DecalBytes);

struct LightBlock {
    std::uint64_t light;
    std::uint64_t lights;
    std::uint64_t grid;
    // Three addresses end at byte 24; this one moves `background` to byte 32, a multiple of 16 as
    // a shader's four-component vector needs.
    std::uint64_t padding;
    float background[4];
};
static_assert(sizeof(LightBlock) == LightBytes);

// Pushed by both the line and the occlusion programs, whose pipelines are made with this same push
// size.
struct HistoryBlock {
    std::uint64_t light;
    std::uint32_t frame;
    std::uint32_t zero;
};
static_assert(sizeof(HistoryBlock) == HistoryBytes);

struct State {
    const Device* device = nullptr;
    Memory* memory = nullptr;
    vk::Extent2D render{};
    bool decals = true;
    // Whether occlusion runs at half size. It decides a sampler in MakeSets, a constant in
    // MakePipelines and the image size in Resize, so it may change only through a new Start.
    bool half = false;
    // False means the history images may still be in an undefined layout. The next drawn Record
    // clears them and sets this; until then the line, occlusion and light steps return early.
    bool history_valid = false;
    // The index of the history images written this frame; the other index holds the previous drawn
    // frame.
    std::uint32_t parity = 0;
    std::uint32_t frame = 0;
    vk::Sampler point;
    vk::Sampler linear;
    std::array<vk::DescriptorSetLayout, 4> layouts{};
    vk::DescriptorPool pool;
    // One set for each parity, as with the lines and occlusion below. Since both are written ahead
    // in WriteSets, a frame only chooses between them and no descriptor is updated while
    // recording.
    std::array<vk::DescriptorSet, 2> surfaces{};
    std::array<vk::DescriptorSet, 2> lines{};
    std::array<vk::DescriptorSet, 2> occlusion{};
    vk::DescriptorSet levels;
    std::array<Pipeline, PipelineCount> pipelines{};
    Image albedo;
    Image normal;
    Image material;
    std::array<Image, 2> line_images{};
    std::array<Image, 2> occlusion_images{};
    Image level_image;
    std::array<vk::ImageView, DepthLevels> level_views{};
    bool decal_count_logged = false;
    bool room_logged = false;
    // One word a slot: what that slot's last frame found past the arrays.
    Buffer misses;
    bool misses_logged = false;
    std::vector<DecalRun> decal_runs;
    std::vector<std::uint32_t> kinds;
};

constexpr auto& TheState = PassStateOf<State>;

using Renderer::HeaderValue;

bool MakeSamplers(State& state) {
    state.point = MakeClampedSampler(*state.device, vk::Filter::eNearest);
    state.linear = MakeClampedSampler(*state.device, vk::Filter::eLinear);
    return state.point && state.linear;
}

// One binding of a set layout: an image with its immutable sampler, or a storage image (array).
struct Binding {
    vk::DescriptorType type;
    const vk::Sampler* sampler;
    std::uint32_t count = 1;
};

// The bindings of a set layout, numbered from 0 in the order of the list.
std::vector<vk::DescriptorSetLayoutBinding> Bindings(vk::ShaderStageFlags stages,
                                                     std::initializer_list<Binding> list) {
    std::vector<vk::DescriptorSetLayoutBinding> bindings;
    std::uint32_t number = 0;
    for (const Binding& binding : list) {
        // The position in the list is the shader's binding number, so a new entry in the middle
        // shifts every later one, and the numbers in WriteSets and in the shaders must follow.
        bindings.push_back({number++, binding.type, binding.count, stages, binding.sampler});
    }
    return bindings;
}

// Needs the samplers from MakeSamplers, because the layouts take them as immutable samplers.
// Handles made before a failure stay in the state, where Release finds them.
bool MakeSets(State& state) {
    constexpr auto Combined = vk::DescriptorType::eCombinedImageSampler;
    constexpr auto Storage = vk::DescriptorType::eStorageImage;
    const vk::Sampler* point = &state.point;
    const vk::Sampler* linear = &state.linear;
    // At half size the light has to stretch the occlusion over the full image, so it is filtered;
    // at full size the texels line up and the nearest one is exact.
    const vk::Sampler* occlusion = state.half ? linear : point;
    using Stage = vk::ShaderStageFlagBits;
    const auto surfaces = Bindings(Stage::eFragment, {{Combined, point},
                                                      {Combined, point},
                                                      {Combined, point},
                                                      {Combined, point},
                                                      {Combined, point},
                                                      {Combined, occlusion},
                                                      {Combined, point}});
    const auto lines =
        Bindings(Stage::eCompute,
                 {{Combined, point}, {Combined, linear}, {Combined, linear}, {Storage, nullptr}});
    const auto occluded = Bindings(Stage::eCompute, {{Combined, point},
                                                     {Combined, point},
                                                     {Combined, point},
                                                     {Combined, linear},
                                                     {Storage, nullptr},
                                                     {Combined, point}});
    const auto levels = Bindings(
        Stage::eCompute, {{Combined, point}, {Storage, nullptr, DepthLevels}, {Combined, point}});
    const auto make = [&](std::span<const vk::DescriptorSetLayoutBinding> bindings, Layout index) {
        state.layouts[index] = MakeSetLayout(*state.device, bindings);
        return bool(state.layouts[index]);
    };
    if (!make(surfaces, SurfacesLayout) || !make(lines, LinesLayout) ||
        !make(occluded, OcclusionLayout) || !make(levels, LevelsLayout)) {
        return false;
    }
    // Two sets for each of the three layouts that depend on parity and one for the depth levels,
    // seven in all. The array below must list the same seven, and its order fixes which handle
    // goes where afterwards.
    state.pool = MakePool(*state.device, {{surfaces, 2}, {lines, 2}, {occluded, 2}, {levels}});
    if (!state.pool) {
        return false;
    }
    const std::array<vk::DescriptorSetLayout, 7> layouts{
        state.layouts[SurfacesLayout],  state.layouts[SurfacesLayout],
        state.layouts[LinesLayout],     state.layouts[LinesLayout],
        state.layouts[OcclusionLayout], state.layouts[OcclusionLayout],
        state.layouts[LevelsLayout]};
    std::array<vk::DescriptorSet, 7> sets{};
    if (!AllocateSets(*state.device, state.pool, layouts, sets.data())) {
        return false;
    }
    state.surfaces = {sets[0], sets[1]};
    state.lines = {sets[2], sets[3]};
    state.occlusion = {sets[4], sets[5]};
    state.levels = sets[6];
    return true;
}

bool MakePipelines(State& state, vk::Format depth, vk::Format color) {
    const Device& device = *state.device;
    const bool speedups = Settings::ExperimentalSpeedups();
    const vk::DescriptorSetLayout textures = Textures::SetLayout();
    const std::array<vk::Format, 3> surfaces{AlbedoFormat, NormalFormat, MaterialFormat};
    const std::array<vk::DescriptorSetLayout, 1> textures_only{textures};
    const std::array<vk::DescriptorSetLayout, 2> decal_layouts{textures,
                                                               state.layouts[SurfacesLayout]};
    const std::array<vk::DescriptorSetLayout, 3> light_layouts{textures, Shadows::SetLayout(),
                                                               state.layouts[SurfacesLayout]};
    // The format and layout arrays and the specialization data handed over by span or pointer are
    // locals of this function's outer scope, so they outlive the Build call below.
    PipelineBatch batch{device};
    for (std::uint32_t kind = 0; kind < OpaqueKinds; ++kind) {
        // The kind carries two choices: kinds 2 and 3 use the punch shaders, and odd kinds draw
        // both faces. Kind 0 is thus plain with back faces culled, 1 plain and two-sided, 2 punch
        // with back faces culled, 3 punch and two-sided.
        const bool punch = kind >= 2;
        GraphicsPipelineInfo info{};
        info.vertex = Shaders::surface_vert;
        if (Catcher::CountsInFragments(device)) {
            info.fragment = punch ? std::span<const std::uint32_t>{Shaders::surface_punch_counting_frag}
                                  : std::span<const std::uint32_t>{Shaders::surface_counting_frag};
        } else {
            info.fragment = punch ? std::span<const std::uint32_t>{Shaders::surface_punch_frag}
                                  : std::span<const std::uint32_t>{Shaders::surface_frag};
        }
        info.color_formats = surfaces;
        info.depth_format = depth;
        info.cull_mode = kind % 2 == 0 ? vk::CullModeFlagBits::eBack : vk::CullModeFlagBits::eNone;
        info.depth_test = true;
        info.depth_write = true;
        // Depth is cleared to 0 and the greater value wins, so larger means nearer here.
        info.depth_compare = vk::CompareOp::eGreater;
        info.push_size = Catcher::PushConstantBytes(OpaqueBytes);
        info.set_layouts = textures_only;
        batch.Add(state.pipelines[kind], info);
    }
    for (const bool tested : {true, false}) {
        GraphicsPipelineInfo info{};
        info.vertex = Shaders::decal_vert;
        info.fragment = Shaders::decal_frag;
        info.color_formats = surfaces;
        info.depth_format = depth;
        // An untested decal draws its far faces without a depth test, so a closed volume still
        // covers its pixels when the camera is inside it and the near faces are gone. Depth
        // writing is not asked for in either case, since DrawDecals attaches the depth read-only.
        info.cull_mode = tested ? vk::CullModeFlagBits::eBack : vk::CullModeFlagBits::eFront;
        info.depth_test = tested;
        info.depth_compare = vk::CompareOp::eGreaterOrEqual;
        info.depth_bias = tested;
        // Colour over the surfaces by the decal's alpha; the destination alpha stays.
        info.blend = true;
        info.keep_alpha = true;
        info.push_size = DecalBytes;
        info.set_layouts = decal_layouts;
        batch.Add(state.pipelines[tested ? DecalTested : DecalUntested], info);
    }
    {
        GraphicsPipelineInfo info{};
        info.vertex = Shaders::full_screen_vert;
        info.fragment = speedups ? std::span<const std::uint32_t>{Shaders::light_speedups_frag}
                                 : std::span<const std::uint32_t>{Shaders::light_frag};
        info.color_format = color;
        info.push_size = LightBytes;
        info.set_layouts = light_layouts;
        batch.Add(state.pipelines[Light], info);
    }
    const std::array<vk::DescriptorSetLayout, 1> lines{state.layouts[LinesLayout]};
    batch.Add(state.pipelines[Lines], Shaders::lines_comp, HistoryBytes, lines);
    // Specialization constant 0 of the occlusion program: 2 when the occlusion image is half the
    // render size, else 1. It has to agree with the extent Resize picks from the same flag.
    const std::int32_t scale = state.half ? 2 : 1;
    const vk::SpecializationMapEntry entry{0, 0, sizeof(scale)};
    const vk::SpecializationInfo specialization{1, &entry, sizeof(scale), &scale};
    const std::array<vk::DescriptorSetLayout, 1> occlusion{state.layouts[OcclusionLayout]};
    batch.Add(state.pipelines[Occlusion], Shaders::occlusion_comp, HistoryBytes, occlusion,
              &specialization);
    const std::array<vk::DescriptorSetLayout, 1> levels{state.layouts[LevelsLayout]};
    batch.Add(state.pipelines[Levels], Shaders::depth_levels_comp, 0, levels);
    // The result is dropped because AllMade checks each pipeline at the end.
    static_cast<void>(batch.Build());
    for (std::uint32_t kind = 0; kind < OpaqueKinds; ++kind) {
        Catcher::Counts::NoteLayout(state.pipelines[kind], 31);
    }
    return AllMade(state.pipelines);
}

// Leaves every handle empty, so it may run again, or after a Resize that stopped halfway. The
// level views go before the image they look into. They are destroyed at once, so no submitted
// frame may still be using them.
void DestroyImages(State& state) {
    for (vk::ImageView& view : state.level_views) {
        if (view) {
            state.device->device.destroyImageView(view, nullptr, state.device->dispatch);
        }
        view = vk::ImageView{};
    }
    for (Image* image : {&state.albedo, &state.normal, &state.material, &state.line_images[0],
                         &state.line_images[1], &state.occlusion_images[0],
                         &state.occlusion_images[1], &state.level_image}) {
        state.memory->DestroyImage(*image);
        *image = Image{};
    }
}

bool MakeImage(State& state, Image& image, vk::Format format, vk::Extent2D extent,
               vk::ImageUsageFlags usage, std::uint32_t levels = 1) {
    image = state.memory->CreateImage(format, extent, usage, vk::ImageAspectFlagBits::eColor, 1,
                                      levels, {}, {});
    return bool(image.image);
}

void WriteSets(State& state, vk::ImageView depth, vk::ImageView character_depth,
               vk::ImageView traced_shadow) {
    constexpr auto Combined = vk::DescriptorType::eCombinedImageSampler;
    constexpr auto Storage = vk::DescriptorType::eStorageImage;
    constexpr L DepthRead = L::eDepthStencilReadOnlyOptimal;
    constexpr L Read = L::eShaderReadOnlyOptimal;
    constexpr L General = L::eGeneral;
    std::vector<vk::DescriptorImageInfo> infos;
    // The writes keep pointers into this vector, so it must never reallocate. Each parity adds 7 +
    // 4 + 6 = 17 entries and the levels add 7, which makes 41 of the 64 reserved; raise the
    // reserve before going past it.
    infos.reserve(64);
    std::vector<vk::WriteDescriptorSet> writes;
    const auto write = [&](vk::DescriptorSet set, std::uint32_t binding, vk::DescriptorType type,
                           vk::ImageView view, L layout) {
        infos.push_back({{}, view, layout});
        writes.push_back({set, binding, 0, 1, type, &infos.back()});
    };
    // Set p writes history image p and samples image 1 - p. With parity 1, the lines read image 0
    // and store to image 1, and the light then reads image 1.
    for (std::uint32_t p = 0; p < 2; ++p) {
        const vk::DescriptorSet surfaces = state.surfaces[p];
        write(surfaces, 0, Combined, depth, DepthRead);
        write(surfaces, 1, Combined, state.albedo.view, Read);
        write(surfaces, 2, Combined, state.normal.view, Read);
        write(surfaces, 3, Combined, state.material.view, Read);
        // The line and occlusion images stay in the general layout, as they are both stored to and
        // sampled and swap roles each drawn frame.
        write(surfaces, 4, Combined, state.line_images[p].view, General);
        write(surfaces, 5, Combined, state.occlusion_images[p].view, General);
        write(surfaces, 6, Combined, traced_shadow, Read);
        const vk::DescriptorSet lines = state.lines[p];
        write(lines, 0, Combined, depth, DepthRead);
        write(lines, 1, Combined, state.normal.view, Read);
        write(lines, 2, Combined, state.line_images[1 - p].view, General);
        write(lines, 3, Storage, state.line_images[p].view, General);
        const vk::DescriptorSet occlusion = state.occlusion[p];
        write(occlusion, 0, Combined, depth, DepthRead);
        write(occlusion, 1, Combined, state.level_image.view, General);
        write(occlusion, 2, Combined, state.normal.view, Read);
        write(occlusion, 3, Combined, state.occlusion_images[1 - p].view, General);
        write(occlusion, 4, Storage, state.occlusion_images[p].view, General);
        write(occlusion, 5, Combined, character_depth, DepthRead);
    }
    write(state.levels, 0, Combined, depth, DepthRead);
    // The levels share binding 1 as an array, so the level goes in as the array element and each
    // element gets a view of one mip.
    for (std::uint32_t level = 0; level < DepthLevels; ++level) {
        infos.push_back({{}, state.level_views[level], General});
        writes.push_back({state.levels, 1, level, 1, Storage, &infos.back()});
    }
    write(state.levels, 2, Combined, character_depth, DepthRead);
    state.device->device.updateDescriptorSets(writes, {}, state.device->dispatch);
}

// First drawn frame after a resize or Invalidate: the histories start from zero.
void ClearHistories(State& state, vk::CommandBuffer cmd) {
    const auto& d = state.device->dispatch;
    std::vector<vk::ImageMemoryBarrier2> barriers;
    for (Image* image : {&state.line_images[0], &state.line_images[1], &state.occlusion_images[0],
                         &state.occlusion_images[1]}) {
        barriers.push_back(
            Transition(image->image, Use::Undefined(), Use::General(S::eClear, A::eTransferWrite)));
    }
    // The depth levels only change layout and are not cleared: they hold no history, and
    // RecordOcclusion runs the levels program before it samples them.
    barriers.push_back(Transition(state.level_image.image, Use::Undefined(),
                                  Use::General(S::eComputeShader, A::eShaderStorageWrite),
                                  {vk::ImageAspectFlagBits::eColor, 0, DepthLevels, 0, 1}));
    ImageBarriers(*state.device, cmd, barriers);
    const vk::ClearColorValue zero{std::array<float, 4>{0, 0, 0, 0}};
    const vk::ImageSubresourceRange one{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    for (Image* image : {&state.line_images[0], &state.line_images[1], &state.occlusion_images[0],
                         &state.occlusion_images[1]}) {
        cmd.clearColorImage(image->image, L::eGeneral, zero, one, d);
    }
    // The clears must be finished before this frame's compute programs sample one image of a pair
    // and store to the other.
    MemoryBarrier(*state.device, cmd, S::eClear, A::eTransferWrite,
                  S::eFragmentShader | S::eComputeShader,
                  A::eShaderSampledRead | A::eShaderStorageWrite);
}

struct Attachments {
    std::array<vk::RenderingAttachmentInfo, 3> colors;
    vk::RenderingAttachmentInfo depth;
};

// With `clear` false the earlier contents are loaded, which is how Record can end a rendering and
// take it up again.
Attachments SurfaceAttachments(const State& state, vk::ImageView depth_view, bool clear,
                               L depth_layout) {
    const vk::AttachmentLoadOp load =
        clear ? vk::AttachmentLoadOp::eClear : vk::AttachmentLoadOp::eLoad;
    Attachments a{};
    const std::array<vk::ImageView, 3> views{state.albedo.view, state.normal.view,
                                             state.material.view};
    for (std::size_t i = 0; i < 3; ++i) {
        a.colors[i] =
            Attachment(views[i], L::eColorAttachmentOptimal, load, vk::AttachmentStoreOp::eStore,
                       vk::ClearColorValue{std::array<float, 4>{}});
    }
    // A read-only depth attachment has nothing to store, and the none operation keeps the image
    // from being written at all.
    const bool read_only = depth_layout == L::eDepthReadOnlyOptimal;
    a.depth = Attachment(depth_view, depth_layout, load,
                         read_only ? vk::AttachmentStoreOp::eNone : vk::AttachmentStoreOp::eStore,
                         vk::ClearDepthStencilValue{0.0f, 0});
    return a;
}

void BeginSurfaces(const State& state, vk::CommandBuffer cmd, const Attachments& a) {
    const auto& d = state.device->dispatch;
    cmd.beginRendering(
        vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, state.render}, 1, 0, a.colors, &a.depth}, d);
    SetWorldArea(cmd, state.render, d);
}

// Expects an open surface rendering and leaves one open. It has to break it in between, because
// the decals sample the scene depth while it is also attached for testing, which needs the depth
// in a read-only layout.
void DrawDecals(State& state, vk::CommandBuffer cmd, std::uint32_t count, std::uint32_t slot,
                std::uint64_t slot_device, vk::Image depth, vk::ImageView depth_view) {
    const auto& d = state.device->dispatch;
    cmd.endRendering(d);
    // Blending reads the colour already there, so the opaque draws' writes must be visible to
    // attachment reads as well as to writes.
    MemoryBarrier(*state.device, cmd, S::eColorAttachmentOutput, A::eColorAttachmentWrite,
                  S::eColorAttachmentOutput, A::eColorAttachmentRead | A::eColorAttachmentWrite);
    ImageBarrier(*state.device, cmd, depth, Use::DepthWrite,
                 Use::DepthRead(S::eEarlyFragmentTests | S::eLateFragmentTests | S::eFragmentShader,
                                A::eDepthStencilAttachmentRead | A::eShaderSampledRead),
                 vk::ImageAspectFlagBits::eDepth);
    BeginSurfaces(state, cmd, SurfaceAttachments(state, depth_view, false, L::eDepthReadOnlyOptimal));
    const Pipeline& tested = state.pipelines[DecalTested];
    // The two surface sets differ only in the line and occlusion images at bindings 4 and 5; the
    // depth the decals sample is the same in both, so parity does not matter for it.
    const std::array<vk::DescriptorSet, 2> sets{Textures::Set(), state.surfaces[0]};
    // Bound once through the tested pipeline's layout. The untested one is made with the same set
    // layouts and push size, so sets and constants stay valid when the loop switches pipelines.
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, tested.layout, 0, sets, {}, d);
    const DecalBlock block{slot_device + Scene::Decals, slot_device + LightRecord};
    cmd.pushConstants(tested.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, sizeof(block),
                      &block, d);
    // A decal without a byte in the list is drawn untested.
    const std::vector<std::uint8_t>& bytes = SceneRing::SlotLists(slot).decals;
    const auto tested_at = [&](std::uint32_t i) { return i < bytes.size() && bytes[i] != 0; };
    // Neighbours of the same sort become one instanced draw, and the list's order is kept because
    // blending depends on it. With bytes 1, 1, 0, 1 and a count of 5, the runs are 0-1 tested, 2
    // untested, 3 tested, and 4 untested as it has no byte.
    for (std::uint32_t i = 0; i < count;) {
        const bool is_tested = tested_at(i);
        std::uint32_t j = i + 1;
        while (j < count && tested_at(j) == is_tested) {
            ++j;
        }
        if (is_tested) {
            cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, tested.pipeline, d);
            // Larger depth is nearer, so a positive bias pulls the decal towards the camera and
            // keeps it from losing the test against the surface it lies on.
            cmd.setDepthBias(8192.0f, 0.0f, 2.0f, d);
        } else {
            cmd.bindPipeline(vk::PipelineBindPoint::eGraphics,
                             state.pipelines[DecalUntested].pipeline, d);
        }
        // The first instance is the run's first decal, so the shader's instance index goes on
        // counting through the whole list.
        cmd.draw(36, j - i, 0, i, d);
        state.decal_runs.push_back({is_tested, i, j - i});
        i = j;
    }
    cmd.endRendering(d);
    // Vegetation, metaballs and particles still follow, so the depth goes back to a layout that
    // can be written before the surface rendering is opened again.
    ImageBarrier(*state.device, cmd, depth,
                 Use::DepthRead(S::eEarlyFragmentTests | S::eLateFragmentTests | S::eFragmentShader,
                                A::eDepthStencilAttachmentRead | A::eShaderSampledRead),
                 Use::DepthReadWrite, vk::ImageAspectFlagBits::eDepth);
    PassTimes::Mark(cmd, 28);
    BeginSurfaces(state, cmd,
                  SurfaceAttachments(state, depth_view, false, L::eDepthAttachmentOptimal));
}

// The decal count when the fixed decal array holds that many, else 0 (said once).
std::uint32_t DecalsToDraw(State& state, const Scene::Header& header) {
    const auto count = HeaderValue<std::uint32_t>(header, DecalCount);
    if (count <= Scene::DecalCapacity) {
        return count;
    }
    if (!state.decal_count_logged) {
        state.decal_count_logged = true;
        LOG_WARNING(Render_Vulkan,
                    "Orvane: the packet claims {} decals, more than the {} a slot holds; its "
                    "decals are not drawn (said once)",
                    count, Scene::DecalCapacity);
    }
    return 0;
}

// Read when the slot comes round again, after its previous frame; a store that lands later only
// delays the line, which is said once a run.
void NoteMisses(State& state, std::uint32_t slot) {
    // There is no mapped buffer when the device cannot store from vertex shaders or the buffer was
    // not made. The caller must have checked that `slot` is below the slot count, as it is used as
    // an offset here.
    if (state.misses.mapped == nullptr) {
        return;
    }
    std::uint32_t found;
    std::memcpy(&found, state.misses.mapped + 4 * slot, sizeof(found));
    if (found == 0) {
        return;
    }
    // Zeroed even once the warning has been given, so the slot's next frame starts with no bits
    // set. This must therefore run before that frame's draws are submitted.
    std::memset(state.misses.mapped + 4 * slot, 0, sizeof(found));
    if (std::exchange(state.misses_logged, true)) {
        return;
    }
    std::string arrays;
    // Each bit names one array: a found value of 5 has bits 1 and 4 set and gives "draws, layer
    // materials".
    for (const auto& [bit, name] : {std::pair{1u, "draws"}, std::pair{2u, "materials"},
                                    std::pair{4u, "layer materials"}}) {
        if ((found & bit) != 0) {
            arrays += arrays.empty() ? name : std::string{", "} + name;
        }
    }
    LOG_WARNING(Render_Vulkan,
                "Orvane: draws name records past the packet's {}; a draw past the draws is left "
                "out, one past the materials is drawn without its material (said once)",
                arrays);
}

// What an earlier Start made (a test starts the pass again with other settings).
void Release(State& state) {
    // A null device marks a state that was never started. Afterwards the whole state is reset, so
    // the warnings said once can be said again following a new Start.
    if (state.device == nullptr) {
        return;
    }
    const Device& device = *state.device;
    DestroyImages(state);
    state.memory->Destroy(state.misses);
    DestroyAll(device, state.pipelines, state.pool);
    for (vk::DescriptorSetLayout& layout : state.layouts) {
        Destroy(device, layout);
    }
    DestroyAll(device, state.point, state.linear);
    state = State{};
}

} // namespace

bool Start(const Device& device, Memory& memory, vk::Format depth, vk::Format color) {
    State& state = TheState();
    Release(state);
    state.device = &device;
    state.memory = &memory;
    const Settings::Values settings = Settings::Get();
    state.decals = settings.decals;
    // Read before the sets and pipelines are made, since both depend on it. Only the Original
    // setting keeps occlusion at full size.
    state.half = settings.ambient_occlusion != Settings::Quality::Original;
    if (!MakeSamplers(state) || !MakeSets(state)) {
        LOG_ERROR(Render_Vulkan, "Orvane: the surfaces' set failed");
        return false;
    }
    // Only programs that may store from their vertex stage report what they left out.
    if (device.vertex_stores_and_atomics) {
        state.misses = memory.CreateBuffer(4 * SceneRing::SlotCount,
                                           vk::BufferUsageFlagBits::eStorageBuffer,
                                           Placement::Readback);
        // Missing this buffer does not fail the Start: Record then pushes a zero address and
        // NoteMisses returns at once.
        if (state.misses.mapped != nullptr) {
            std::memset(state.misses.mapped, 0, 4 * SceneRing::SlotCount);
        }
    }
    return MakePipelines(state, depth, color) && Metaballs::Start(device, memory, depth);
}

bool Resize(vk::Extent2D render, vk::ImageView depth, vk::ImageView character_depth) {
    State& state = TheState();
    // The light reads the point lights' traced shadow, which is sized before the world.
    const vk::ImageView traced_shadow = ShadowTrace::View();
    if (!traced_shadow) {
        return false;
    }
    DestroyImages(state);
    state.render = render;
    // The new images have no contents or layout yet, so the next drawn Record must clear them
    // before anything samples them.
    state.history_valid = false;
    using U = vk::ImageUsageFlagBits;
    // Copies out of the images serve their read-back.
    const vk::ImageUsageFlags surface = U::eSampled | U::eColorAttachment | U::eTransferSrc;
    const vk::ImageUsageFlags history =
        U::eTransferDst | U::eTransferSrc | U::eSampled | U::eStorage;
    // Rounded up so that an odd last column or row is still covered: 1921 pixels give 961.
    const vk::Extent2D occlusion =
        state.half ? vk::Extent2D{(render.width + 1) / 2, (render.height + 1) / 2} : render;
    // The lower bound leaves room for all five levels: a 40x30 render gives 32x32 and not 20x15,
    // and its levels are 32, 16, 8, 4 and 2 pixels wide.
    const vk::Extent2D levels{std::max(32u, render.width / 2), std::max(32u, render.height / 2)};
    if (!MakeImage(state, state.albedo, AlbedoFormat, render, surface) ||
        !MakeImage(state, state.normal, NormalFormat, render, surface) ||
        !MakeImage(state, state.material, MaterialFormat, render, surface) ||
        !MakeImage(state, state.line_images[0], HistoryFormat, render, history) ||
        !MakeImage(state, state.line_images[1], HistoryFormat, render, history) ||
        !MakeImage(state, state.occlusion_images[0], HistoryFormat, occlusion, history) ||
        !MakeImage(state, state.occlusion_images[1], HistoryFormat, occlusion, history) ||
        !MakeImage(state, state.level_image, vk::Format::eR32Sfloat, levels,
                   U::eSampled | U::eStorage | U::eTransferSrc, DepthLevels)) {
        return false;
    }
    const auto& d = state.device->dispatch;
    for (std::uint32_t level = 0; level < DepthLevels; ++level) {
        const auto view = state.device->device.createImageView(
            vk::ImageViewCreateInfo{{},
                                    state.level_image.image,
                                    vk::ImageViewType::e2D,
                                    vk::Format::eR32Sfloat,
                                    {},
                                    {vk::ImageAspectFlagBits::eColor, level, 1, 0, 1}},
            nullptr, d);
        // Views made before the failure stay in the state, and the next DestroyImages frees them.
        if (view.result != vk::Result::eSuccess) {
            return false;
        }
        state.level_views[level] = view.value;
    }
    // Has to wait until every image and view above exists, because the sets store the views
    // themselves; each Resize must write them anew.
    WriteSets(state, depth, character_depth, traced_shadow);
    return Metaballs::Resize(render, state.normal.view);
}

vk::ImageView SurfaceView() {
    return TheState().albedo.view;
}

void SetDecals(bool decals) {
    TheState().decals = decals;
    PassesDetail::NoteCall(decals ? "World::SetDecals(1)" : "World::SetDecals(0)");
}

// Clears nothing by itself. The next drawn Record does, and until then the line, occlusion and
// light steps are skipped.
void Invalidate() {
    TheState().history_valid = false;
    PassesDetail::NoteCall("World::Invalidate()");
}

void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
            bool drawn, std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
            std::uint32_t slot, vk::Image depth, vk::ImageView depth_view) {
    State& state = TheState();
    // Emptied before the early return, so the test accessors never report an older frame's draws.
    state.decal_runs.clear();
    state.kinds.clear();
    if (state.device == nullptr || !state.albedo.image || !depth) {
        return;
    }
    const auto& d = state.device->dispatch;
    if (drawn && !state.history_valid) {
        state.history_valid = true;
        ClearHistories(state, cmd);
    }
    // Only drawn frames move the parity and the frame number, so an undrawn frame leaves the last
    // history in place for the next drawn one. The number runs from 0 to 25 and then starts again.
    if (drawn) {
        state.parity ^= 1;
        state.frame = (state.frame + 1) % 26;
    }
    Particles::DownsampleScene(cmd, header, drawn);
    for (Image* image : {&state.albedo, &state.normal, &state.material}) {
        // The old contents are about to be cleared, so they are dropped. This and the clear also
        // happen on undrawn frames, which therefore still end with blank images in the layout the
        // sets name.
        ImageBarrier(*state.device, cmd, image->image, Use::Undefined(S::eFragmentShader),
                     Use::ColorWrite);
    }
    BeginSurfaces(state, cmd, SurfaceAttachments(state, depth_view, true, L::eDepthAttachmentOptimal));

    // The arrays lie where the packet's room puts them, which the slot must hold.
    const bool fits = SceneRing::RoomBytes(header.room) <=
                      SceneRing::RoomBytes(SceneRing::SlotRoom(std::min(slot, SceneRing::SlotCount - 1)));
    if (drawn && !fits && !state.room_logged) {
        state.room_logged = true;
        LOG_WARNING(Render_Vulkan,
                    "Orvane: a packet's room reaches past its slot; its world surfaces are not "
                    "drawn (said once)");
    }
    // The slot number is checked by itself because the size test above clamps it to the last slot,
    // so an out-of-range slot could still pass as fitting.
    if (drawn && fits && slot < SceneRing::SlotCount) {
        NoteMisses(state, slot);
        const Scene::Arrays arrays = Scene::ArraysOf(header.room);
        // Each slot has one 4-byte word, so slot 2 stores at the buffer's address plus 8. Zero
        // stands for no buffer.
        const std::uint64_t misses =
            state.misses.mapped != nullptr ? state.misses.address + 4 * slot : 0;
        const OpaqueBlock block{slot_device + arrays.draws,
                                slot_device + arrays.materials,
                                slot_device + arrays.layer_materials,
                                misses,
                                header.room[0],
                                header.room[2],
                                header.room[3],
                                0};
        for (std::uint32_t kind = 0; kind < OpaqueKinds; ++kind) {
            // An empty list binds nothing and is left out of `kinds`, which therefore names just
            // the kinds drawn.
            if (header.world_list_lengths[kind] == 0) {
                continue;
            }
            const Pipeline& pipeline = state.pipelines[kind];
            cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
            const vk::DescriptorSet textures = Textures::Set();
            cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline.layout, 0, textures,
                                   {}, d);
            if (Catcher::On) {
                // Zeros up to the counts' address, which the bind pushed at 120.
                const std::array<std::uint8_t, 120 - OpaqueBytes> catcher{};
                // Covers bytes 48 to 119, 72 in all, leaving the block below and the address above
                // untouched.
                cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics,
                                  OpaqueBytes, static_cast<std::uint32_t>(catcher.size()),
                                  catcher.data(), d);
            }
            cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0,
                              sizeof(block), &block, d);
            MergedDraws::Draw(cmd, kind, slot);
            state.kinds.push_back(kind);
        }
    }
    PassTimes::Mark(cmd, 27);

    const std::uint32_t decals = drawn && state.decals ? DecalsToDraw(state, header) : 0;
    if (decals != 0 && slot < SceneRing::SlotCount) {
        DrawDecals(state, cmd, decals, slot, slot_device, depth, depth_view);
    }
    const Attachments loaded =
        SurfaceAttachments(state, depth_view, false, L::eDepthAttachmentOptimal);
    if (drawn && HeaderValue<std::uint32_t>(header, MetaballCount) != 0) {
        // Metaballs::Record is handed the attachments themselves, so the surface rendering is
        // closed around it and reopened with loads, which keeps what has been drawn so far.
        cmd.endRendering(d);
        // The blobs' arrays must lie within the slot's buffer.
        const std::uint64_t slot_size =
            slot < SceneRing::SlotCount ? SceneRing::RoomBytes(SceneRing::SlotRoom(slot)) : 0;
        Metaballs::Record(cmd, header, slot_device, slot_buffer, slot_size, offset, depth,
                          loaded.depth, loaded.colors);
        PassTimes::Mark(cmd, 29);
        BeginSurfaces(state, cmd, loaded);
    }
    if (drawn) {
        if (fits) {
            Vegetation::Record(cmd, header, slot_device, slot_buffer, offset);
        }
        PassTimes::Mark(cmd, 30);
        // The rendering is ended here so that the depth can be downsampled with the vegetation
        // already in it, ahead of the particle surfaces.
        cmd.endRendering(d);
        Particles::DownsampleDepth(cmd, depth);
        // The next rendering loads what this one stored.
        const auto attachments =
            S::eEarlyFragmentTests | S::eLateFragmentTests | S::eColorAttachmentOutput;
        MemoryBarrier(*state.device, cmd, attachments,
                      A::eColorAttachmentWrite | A::eDepthStencilAttachmentWrite, attachments,
                      A::eColorAttachmentRead | A::eColorAttachmentWrite |
                          A::eDepthStencilAttachmentRead | A::eDepthStencilAttachmentWrite);
        BeginSurfaces(state, cmd, loaded);
        Particles::RecordSurfaces(cmd, header, slot_host, slot_device, slot_buffer, offset);
        PassTimes::Mark(cmd, 31);
    }
    cmd.endRendering(d);
    // From here on the images are sampled: the normals by the compute steps, all three by the
    // light's fragment shader. Metaballs::Smooth and the particle colours are recorded after this
    // change of layout.
    for (Image* image : {&state.albedo, &state.normal, &state.material}) {
        ImageBarrier(*state.device, cmd, image->image, Use::ColorWrite,
                     Use::Sampled(S::eFragmentShader | S::eComputeShader));
    }
    if (drawn) {
        Metaballs::Smooth(cmd, header, state.normal.image, state.normal.view);
        Particles::RecordColors(cmd, header, slot_device);
    }
    PassTimes::Mark(cmd, 32);
}

void RecordLines(vk::CommandBuffer cmd, std::uint64_t slot_device) {
    State& state = TheState();
    // Without a valid history the line images may not have reached the general layout their
    // descriptors name.
    if (state.device == nullptr || !state.albedo.image || !state.history_valid) {
        return;
    }
    const auto& d = state.device->dispatch;
    const Pipeline& pipeline = state.pipelines[Lines];
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline.pipeline, d);
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, pipeline.layout, 0,
                           state.lines[state.parity], {}, d);
    const HistoryBlock block{slot_device + LightRecord, state.frame, 0};
    cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(block), &block,
                      d);
    // Rounded up to cover partial groups at the edges: 1920x1080 gives 120 by 68, where plain
    // division would give 67 and leave out the last rows.
    cmd.dispatch((state.render.width + 15) / 16, (state.render.height + 15) / 16, 1, d);
    // The light samples this result in the same frame, and the next drawn frame's compute reads it
    // as history, so both stages wait for the stores.
    MemoryBarrier(*state.device, cmd, S::eFragmentShader | S::eComputeShader,
                  A::eShaderStorageWrite, S::eFragmentShader | S::eComputeShader,
                  A::eShaderSampledRead | A::eShaderStorageWrite);
}

void RecordOcclusion(vk::CommandBuffer cmd, std::uint64_t slot_device) {
    State& state = TheState();
    if (state.device == nullptr || !state.albedo.image || !state.history_valid) {
        return;
    }
    const auto& d = state.device->dispatch;
    const Pipeline& levels = state.pipelines[Levels];
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, levels.pipeline, d);
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, levels.layout, 0, state.levels, {}, d);
    const vk::Extent2D first = state.level_image.extent;
    // One dispatch sized for the first level serves all five, as the set gives the program every
    // level at once.
    cmd.dispatch((first.width + 15) / 16, (first.height + 15) / 16, 1, d);
    // The occlusion program samples the levels just stored, so it may not start before those
    // stores are visible.
    MemoryBarrier(*state.device, cmd, S::eComputeShader, A::eShaderStorageWrite, S::eComputeShader,
                  A::eShaderSampledRead);
    const Pipeline& occlusion = state.pipelines[Occlusion];
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, occlusion.pipeline, d);
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, occlusion.layout, 0,
                           state.occlusion[state.parity], {}, d);
    const HistoryBlock block{slot_device + LightRecord, state.frame, 0};
    cmd.pushConstants(occlusion.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(block),
                      &block, d);
    // Taken from the image and not from the render size, so the group count follows the half-size
    // setting without a second case.
    const vk::Extent2D size = state.occlusion_images[state.parity].extent;
    cmd.dispatch((size.width + 15) / 16, (size.height + 15) / 16, 1, d);
    MemoryBarrier(*state.device, cmd, S::eFragmentShader | S::eComputeShader,
                  A::eShaderStorageWrite, S::eFragmentShader | S::eComputeShader,
                  A::eShaderSampledRead | A::eShaderStorageWrite);
}

// Begins no rendering of its own: the caller must have one open on a target of the colour format
// given to Start. Lines and occlusion for this parity have to be recorded before it.
void RecordLight(vk::CommandBuffer cmd, std::uint64_t slot_device, const float* background) {
    State& state = TheState();
    if (state.device == nullptr || !state.albedo.image || !state.history_valid) {
        return;
    }
    const auto& d = state.device->dispatch;
    const Pipeline& pipeline = state.pipelines[Light];
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
    const std::array<vk::DescriptorSet, 3> sets{Textures::Set(), Shadows::Set(),
                                                state.surfaces[state.parity]};
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline.layout, 0, sets, {}, d);
    const vk::Viewport viewport{0.0f,
                                0.0f,
                                static_cast<float>(state.render.width),
                                static_cast<float>(state.render.height),
                                0.0f,
                                1.0f};
    cmd.setViewport(0, viewport, d);
    cmd.setScissor(0, vk::Rect2D{{0, 0}, state.render}, d);
    LightBlock block{slot_device + LightRecord, slot_device + Scene::PointLights,
                     PointLights::Grid(), 0, {}};
    // Without a background the colour stays zero. Three floats are copied, so the fourth component
    // is zero in either case.
    if (background != nullptr) {
        std::memcpy(block.background, background, 3 * sizeof(float));
    }
    cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, sizeof(block),
                      &block, d);
    // Three vertices without a vertex buffer; the vertex shader makes the full-screen triangle
    // from the vertex index.
    cmd.draw(3, 1, 0, 0, d);
}

} // namespace Orvane::World

namespace Orvane::WorldDetail {

Made Counts() {
    const World::State& state = World::TheState();
    Made made;
    made.samplers = (state.point ? 1 : 0) + (state.linear ? 1 : 0);
    for (const vk::DescriptorSetLayout layout : state.layouts) {
        made.layouts += layout ? 1 : 0;
    }
    for (const vk::DescriptorSet set :
         {state.surfaces[0], state.surfaces[1], state.lines[0], state.lines[1],
          state.occlusion[0], state.occlusion[1], state.levels}) {
        made.sets += set ? 1 : 0;
    }
    for (std::uint32_t i = 0; i < World::PipelineCount; ++i) {
        if (state.pipelines[i].pipeline) {
            // After a complete Start this gives 7 graphics pipelines, from Opaque0 to Light, and 3
            // compute ones, from Lines to Levels.
            ++(i >= World::Lines ? made.compute_pipelines : made.pipelines);
        }
    }
    return made;
}

bool HalfResolutionOcclusion() {
    return World::TheState().half;
}

Images TheImages() {
    const World::State& s = World::TheState();
    Images images;
    images.surfaces = s.albedo.extent;
    images.lines = s.line_images[0].extent;
    images.occlusion = s.occlusion_images[0].extent;
    images.depth_levels = s.level_image.extent;
    // Resize makes the views in order and stops at the first failure, so the last view being there
    // shows that all five are.
    images.depth_level_count = s.level_views[World::DepthLevels - 1] ? World::DepthLevels : 0;
    images.albedo = s.albedo.image;
    images.normal = s.normal.image;
    images.material = s.material.image;
    images.line_images = {s.line_images[0].image, s.line_images[1].image};
    images.occlusion_images = {s.occlusion_images[0].image, s.occlusion_images[1].image};
    images.levels = s.level_image.image;
    return images;
}

std::uint32_t Parity() {
    return World::TheState().parity;
}

std::vector<DecalRun> LastDecalRuns() {
    return World::TheState().decal_runs;
}

std::vector<std::uint32_t> LastKinds() {
    return World::TheState().kinds;
}

} // namespace Orvane::WorldDetail
