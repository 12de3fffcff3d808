/*
 * Blurs the scene colour in place along screen motion: compute passes reduce the motion to a small
 * tile grid, then two draws carry the colour into a copy and back. Start makes the samplers first,
 * then the set layouts that embed them, then the pipelines. Resize makes the images and writes the
 * sets, and Record returns at once until that has happened. Record chooses between a full and a
 * tiled path for each frame, and both leave the scene colour readable by shaders again. One shared
 * State carries everything between the calls, and the functions at the end let tests look into it.
 */
#include "graphics/orvane/passes/motion_blur.h"

#include <array>
#include <atomic>
#include <utility>

#include "common/logging/log.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/upscalers/upscaler.h"
#include "shaders/motion_blur_copy_frag.h"
#include "shaders/motion_blur_full_vert.h"
#include "shaders/motion_blur_gather_frag.h"
#include "shaders/motion_blur_neighbor_comp.h"
#include "shaders/motion_blur_prepass_comp.h"
#include "shaders/motion_blur_tile_comp.h"
#include "shaders/motion_blur_tile_vert.h"

namespace Orvane::MotionBlur {

namespace {

using namespace BarrierNames;
using T = vk::DescriptorType;

// The two grid images keep this size at any render size, and the tile and neighbour dispatches use
// it as their group counts: 64 x 60 = 3840 groups, as many as each image has texels.
constexpr vk::Extent2D TileGrid{64, 60};
// Instance count of the tiled draws. It has to stay the product of TileGrid's sides, or tiles
// would be left out or drawn past the grid.
constexpr std::uint32_t TileCount = 64 * 60;
constexpr vk::Format Compressed = vk::Format::eR16G16B16A16Sfloat;

// Indices into State::sets. Their order must match the layouts array in MakeSets, which gives one
// prepass set, two reduce sets and three gather sets; a value moved here alone would pair a set
// with the wrong layout.
enum SetIndex : std::size_t { Prepass, Tile, Neighbor, GatherScene, GatherCopy, GatherLow };
// Indices into State::pipelines. Full serves both draws of the untiled path, while the tiled path
// uses TiledLow for the first draw and TiledCopy for the second.
enum PipelineIndex : std::size_t { PrepassPipe, TilePipe, NeighborPipe, Full, TiledLow, TiledCopy };

// A null device means the pass was not started, which makes Release and Resize return early.
// Record tests the written flag instead, since a started pass may still lack images or views.
struct State {
    const Device* device = nullptr;
    Memory* memory = nullptr;
    // Also the format of blur_copy: the Full pipeline renders into both that image and the scene
    // colour, and a pipeline is made for one colour format.
    vk::Format color = vk::Format::eUndefined;
    vk::Sampler point;
    vk::Sampler linear;
    vk::DescriptorSetLayout prepass_layout;
    vk::DescriptorSetLayout reduce_layout;
    vk::DescriptorSetLayout gather_layout;
    vk::DescriptorPool pool;
    std::array<vk::DescriptorSet, 6> sets{};
    std::array<Pipeline, 6> pipelines{};
    Image compressed{};
    Image tile_max{};
    Image neighbor_max{};
    Image blur_copy{};
    // Borrowed from the caller of Resize for the barriers and the second draw; DestroyImages
    // leaves both handles alone.
    vk::Image scene_color;
    vk::ImageView scene_color_view;
    // The sets hold every view the draws read.
    bool written = false;
    bool low = false;
    // When set, its answer replaces Upscaler::IsOn in UpscalerOn.
    std::function<bool()> upscaler_on;
    // Counted on the render thread, taken by tests on theirs.
    std::atomic<std::uint32_t> prepasses{0};
    // A frame on the full path adds 1 to prepasses and 2 to this counter; a tiled frame adds 2 to
    // tiled_draws and leaves the other two as they were.
    std::atomic<std::uint32_t> full_draws{0};
    std::atomic<std::uint32_t> tiled_draws{0};
};

constexpr auto& TheState = PassStateOf<State>;

void DestroyImages(State& s) {
    for (Image* image : {&s.compressed, &s.tile_max, &s.neighbor_max, &s.blur_copy}) {
        s.memory->DestroyImage(*image);
    }
    // The sets still name the destroyed views, so Record must stay idle until Resize has written
    // them again.
    s.written = false;
}

void Release(State& s) {
    if (s.device == nullptr) {
        return;
    }
    Destroy(*s.device, s.pipelines);
    DestroyAll(*s.device, s.pool, s.prepass_layout, s.reduce_layout, s.gather_layout, s.point,
               s.linear);
    // Destroying the pool frees its sets, so the old handles are dropped with it.
    s.sets = {};
    DestroyImages(s);
}

// The filter also decides the mip mode, and the clamped edges keep samples beyond the border on
// the outermost texels. On failure the output is set to null instead of keeping an older handle.
bool MakeSampler(State& s, vk::Filter filter, vk::Sampler& out) {
    const auto mip = filter == vk::Filter::eLinear ? vk::SamplerMipmapMode::eLinear
                                                   : vk::SamplerMipmapMode::eNearest;
    const auto edge = vk::SamplerAddressMode::eClampToEdge;
    const auto made = s.device->device.createSampler(
        vk::SamplerCreateInfo{{}, filter, filter, mip, edge, edge, edge}, nullptr,
        s.device->dispatch);
    out = made.result == vk::Result::eSuccess ? made.value : vk::Sampler{};
    return static_cast<bool>(out);
}

// The samplers are built into the layouts as immutable ones, so both must exist before this runs.
// For the same reason WriteSets writes no sampler bindings and leaves the sampler field of its
// image infos null.
bool MakeSets(State& s) {
    using Stage = vk::ShaderStageFlagBits;
    const auto compute = Stage::eCompute;
    const auto fragment = Stage::eFragment;
    const auto both = Stage::eVertex | Stage::eFragment;
    const std::array<vk::DescriptorSetLayoutBinding, 4> prepass{
        vk::DescriptorSetLayoutBinding{0, T::eSampledImage, 1, compute},
        vk::DescriptorSetLayoutBinding{1, T::eSampledImage, 1, compute},
        vk::DescriptorSetLayoutBinding{2, T::eSampler, 1, compute, &s.point},
        vk::DescriptorSetLayoutBinding{3, T::eStorageImage, 1, compute}};
    const std::array<vk::DescriptorSetLayoutBinding, 2> reduce{
        vk::DescriptorSetLayoutBinding{0, T::eCombinedImageSampler, 1, compute, &s.point},
        vk::DescriptorSetLayoutBinding{1, T::eStorageImage, 1, compute}};
    // Bindings 1 and 4 are open to the vertex stage as well, which lets the vertex shader of the
    // tiled draws look up the neighbour maximum of its tile.
    const std::array<vk::DescriptorSetLayoutBinding, 7> gather{
        vk::DescriptorSetLayoutBinding{0, T::eSampledImage, 1, fragment},
        vk::DescriptorSetLayoutBinding{1, T::eSampledImage, 1, both},
        vk::DescriptorSetLayoutBinding{2, T::eSampledImage, 1, fragment},
        vk::DescriptorSetLayoutBinding{3, T::eSampler, 1, fragment, &s.linear},
        vk::DescriptorSetLayoutBinding{4, T::eSampler, 1, both, &s.point},
        vk::DescriptorSetLayoutBinding{5, T::eSampledImage, 1, fragment},
        vk::DescriptorSetLayoutBinding{6, T::eSampledImage, 1, fragment}};
    const Device& device = *s.device;
    s.prepass_layout = MakeSetLayout(device, prepass);
    s.reduce_layout = MakeSetLayout(device, reduce);
    s.gather_layout = MakeSetLayout(device, gather);
    if (!s.prepass_layout || !s.reduce_layout || !s.gather_layout) {
        return false;
    }
    s.pool = MakePool(device, {{prepass}, {reduce, 2}, {gather, 3}});
    if (!s.pool) {
        return false;
    }
    const std::array<vk::DescriptorSetLayout, 6> layouts{
        s.prepass_layout, s.reduce_layout, s.reduce_layout,
        s.gather_layout,  s.gather_layout, s.gather_layout};
    return AllocateSets(device, s.pool, layouts, s.sets.data());
}

bool MakePipelines(State& s) {
    const Device& device = *s.device;
    // A second version of the gather shader, made by editing its words. The vector stays alive
    // until Build has run, because the pipeline description holds only a span over it.
    const std::vector<std::uint32_t> low = PatchLow(Shaders::motion_blur_gather_frag);
    if (low.empty()) {
        LOG_ERROR(Render_Vulkan, "Orvane: the motion blur's gather shader has no low switch");
        return false;
    }
    PipelineBatch batch{device};
    const auto compute = [&](Pipeline& into, std::span<const std::uint32_t> code,
                             std::uint32_t push, vk::DescriptorSetLayout layout) {
        batch.Add(into, code, push, std::span{&layout, 1});
    };
    compute(s.pipelines[PrepassPipe], Shaders::motion_blur_prepass_comp, 8, s.prepass_layout);
    compute(s.pipelines[TilePipe], Shaders::motion_blur_tile_comp, 8, s.reduce_layout);
    // Without push constants, which is why Record passes 0 as this kernel's address and Dispatch
    // then skips the push.
    compute(s.pipelines[NeighborPipe], Shaders::motion_blur_neighbor_comp, 0, s.reduce_layout);
    const auto graphics = [&](Pipeline& into, std::span<const std::uint32_t> vertex,
                              std::span<const std::uint32_t> fragment) {
        GraphicsPipelineInfo info;
        info.vertex = vertex;
        info.fragment = fragment;
        info.color_format = s.color;
        // One 64-bit device address, the only constant Draw pushes.
        info.push_size = 8;
        info.set_layouts = std::span{&s.gather_layout, 1};
        batch.Add(into, info);
    };
    graphics(s.pipelines[Full], Shaders::motion_blur_full_vert, Shaders::motion_blur_gather_frag);
    graphics(s.pipelines[TiledLow], Shaders::motion_blur_tile_vert, low);
    graphics(s.pipelines[TiledCopy], Shaders::motion_blur_tile_vert,
             Shaders::motion_blur_copy_frag);
    // The result is dropped because AllMade looks at the pipelines themselves just below.
    static_cast<void>(batch.Build());
    if (!AllMade(s.pipelines)) {
        LOG_ERROR(Render_Vulkan, "Orvane: a motion blur pipeline could not be made");
        return false;
    }
    return true;
}

// The layouts named here are a contract with Record and with the caller: images written by compute
// stay in the general layout while sampled, depths are depth-read-only, and colours must have been
// moved to the shader-read layout before the draw that uses the set.
void WriteSets(State& s, vk::ImageView velocity, vk::ImageView scene_depth,
               vk::ImageView character_depth) {
    const auto info = [](vk::ImageView view, L layout) {
        return vk::DescriptorImageInfo{{}, view, layout};
    };
    const auto general = [&](vk::ImageView view) { return info(view, L::eGeneral); };
    const auto depth = [&](vk::ImageView view) { return info(view, L::eDepthReadOnlyOptimal); };
    const auto readable = [&](vk::ImageView view) { return info(view, L::eShaderReadOnlyOptimal); };

    std::vector<ImageWrite> writes{
        {s.sets[Prepass], 0, T::eSampledImage, general(velocity)},
        {s.sets[Prepass], 1, T::eSampledImage, depth(scene_depth)},
        {s.sets[Prepass], 3, T::eStorageImage, general(s.compressed.view)},
        {s.sets[Tile], 0, T::eCombinedImageSampler, general(velocity)},
        {s.sets[Tile], 1, T::eStorageImage, general(s.tile_max.view)},
        {s.sets[Neighbor], 0, T::eCombinedImageSampler, general(s.tile_max.view)},
        {s.sets[Neighbor], 1, T::eStorageImage, general(s.neighbor_max.view)},
    };
    const std::array<std::pair<SetIndex, vk::DescriptorImageInfo>, 3> colours{
        std::pair{GatherScene, readable(s.scene_color_view)},
        std::pair{GatherCopy, readable(s.blur_copy.view)},
        std::pair{GatherLow, readable(s.scene_color_view)}};
    for (const auto& [set, colour] : colours) {
        // The tiled path skips the prepass that fills the compressed image, so its gather set
        // reads the velocity image directly.
        const vk::ImageView compressed = set == GatherLow ? velocity : s.compressed.view;
        const vk::DescriptorSet gather = s.sets[set];
        writes.push_back({gather, 0, T::eSampledImage, colour});
        writes.push_back({gather, 1, T::eSampledImage, general(s.neighbor_max.view)});
        writes.push_back({gather, 2, T::eSampledImage, general(compressed)});
        writes.push_back({gather, 5, T::eSampledImage, depth(scene_depth)});
        writes.push_back({gather, 6, T::eSampledImage, depth(character_depth)});
    }
    WriteImages(*s.device, writes);
}

bool UpscalerOn(const State& s) {
    return s.upscaler_on ? s.upscaler_on() : Upscaler::IsOn();
}

// Draws one of the two blur steps into the target. The area comes from blur_copy, so a scene
// colour target has to have the same render size.
void Draw(State& s, vk::CommandBuffer cmd, const Pipeline& pipeline, vk::DescriptorSet set,
          vk::ImageView target, std::uint64_t slot_address, bool tiled) {
    const auto& d = s.device->dispatch;
    const vk::Extent2D extent = s.blur_copy.extent;
    // A tiled draw need not touch every pixel, so the target is loaded and the scene colour
    // survives between the tiles. The full draw covers the whole area, which makes loading
    // pointless.
    const vk::RenderingAttachmentInfo color =
        Attachment(target, L::eColorAttachmentOptimal,
                   tiled ? vk::AttachmentLoadOp::eLoad : vk::AttachmentLoadOp::eDontCare,
                   vk::AttachmentStoreOp::eStore);
    cmd.beginRendering(vk::RenderingInfo{{}, {{0, 0}, extent}, 1, 0, color}, d);
    SetWholeArea(cmd, extent, d);
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline.layout, 0, set, {}, d);
    const std::uint64_t constants = slot_address + MotionBlurDetail::BlockOffset;
    cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0,
                      sizeof(constants), &constants, d);
    if (tiled) {
        // Two triangles for each tile, one instance per tile: 6 vertices times 3840 instances.
        cmd.draw(6, TileCount, 0, 0, d);
        s.tiled_draws.fetch_add(1, std::memory_order_relaxed);
    } else {
        // A single triangle large enough to cover the area, without a vertex buffer.
        cmd.draw(3, 1, 0, 0, d);
        s.full_draws.fetch_add(1, std::memory_order_relaxed);
    }
    cmd.endRendering(d);
}

void Dispatch(State& s, vk::CommandBuffer cmd, const Pipeline& pipeline, vk::DescriptorSet set,
              std::uint64_t constants, std::uint32_t x, std::uint32_t y) {
    const auto& d = s.device->dispatch;
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline.pipeline, d);
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, pipeline.layout, 0, set, {}, d);
    // Zero stands for a pipeline whose layout has no push range; pushing to it would be invalid.
    if (constants != 0) {
        cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eCompute, 0,
                          sizeof(constants), &constants, d);
    }
    cmd.dispatch(x, y, 1, d);
}

} // namespace

// Walks the SPIR-V words twice: the first pass finds the id decorated with SpecId 0, the second
// finds the constant with that id. A constant that is already true by default is not matched, so
// such a module also gives an empty result.
std::vector<std::uint32_t> PatchLow(std::span<const std::uint32_t> code) {
    constexpr std::uint32_t OpDecorate = 71;
    constexpr std::uint32_t SpecId = 1;
    constexpr std::uint32_t OpSpecConstantTrue = 48;
    constexpr std::uint32_t OpSpecConstantFalse = 49;
    constexpr std::size_t HeaderWords = 5;
    std::vector<std::uint32_t> out(code.begin(), code.end());
    if (out.size() < HeaderWords) {
        return {};
    }
    // The id decorated with SpecId 0, then its constant.
    std::uint32_t id = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t at = HeaderWords; at < out.size();) {
            // An instruction's first word holds its length in the high half and its opcode in the
            // low half: 0x00030031 is 3 words of opcode 49.
            const std::uint32_t words = out[at] >> 16;
            const std::uint32_t op = out[at] & 0xFFFF;
            // A length of zero would keep the loop in place forever, and one beyond the end would
            // read outside the module.
            if (words == 0 || words > out.size() - at) {
                return {};
            }
            if (pass == 0 && op == OpDecorate && words == 4 && out[at + 2] == SpecId &&
                out[at + 3] == 0) {
                id = out[at + 1];
                break;
            }
            if (pass == 1 && op == OpSpecConstantFalse && words == 3 && out[at + 2] == id) {
                // Both opcodes take three words with the same operands, so changing 0x00030031 to
                // 0x00030030 leaves the module's length and the other instructions as they were.
                out[at] = (3u << 16) | OpSpecConstantTrue;
                return out;
            }
            at += words;
        }
        // Zero is not a valid SPIR-V id, so it can stand for a decoration that was not found.
        if (id == 0) {
            return {};
        }
    }
    return {};
}

bool Start(const Device& device, Memory& memory, vk::Format color) {
    State& s = Restart(&Release, device, memory);
    s.color = color;
    if (!MakeSampler(s, vk::Filter::eNearest, s.point) ||
        !MakeSampler(s, vk::Filter::eLinear, s.linear) || !MakeSets(s)) {
        LOG_ERROR(Render_Vulkan, "Orvane: the motion blur's samplers or sets could not be made");
        return false;
    }
    if (!MakePipelines(s)) {
        return false;
    }
    // Only the starting value: the pipelines and sets of both paths exist either way, so SetLow
    // can switch later without rebuilding.
    s.low = Settings::Get().motion_blur == Settings::Quality::Low;
    return true;
}

bool Resize(vk::Extent2D render, vk::ImageView velocity, vk::ImageView scene_depth,
            vk::ImageView character_depth, vk::Image scene_color,
            vk::ImageView scene_color_view) {
    State& s = TheState();
    if (s.device == nullptr) {
        return false;
    }
    // The old images go first, which also clears the written flag; a failure further down
    // therefore leaves Record idle.
    DestroyImages(s);
    using U = vk::ImageUsageFlagBits;
    const auto aspect = vk::ImageAspectFlagBits::eColor;
    // Transfer source only to be looked at.
    const auto storage = U::eSampled | U::eStorage | U::eTransferSrc;
    s.compressed = s.memory->CreateImage(Compressed, render, storage, aspect, 1, 1, {}, {});
    s.tile_max = s.memory->CreateImage(Compressed, TileGrid, storage, aspect, 1, 1, {}, {});
    s.neighbor_max = s.memory->CreateImage(Compressed, TileGrid, storage, aspect, 1, 1, {}, {});
    s.blur_copy = s.memory->CreateImage(s.color, render,
                                        U::eSampled | U::eColorAttachment | U::eTransferSrc,
                                        aspect, 1, 1, {}, {});
    if (!s.compressed.image || !s.tile_max.image || !s.neighbor_max.image ||
        !s.blur_copy.image) {
        LOG_ERROR(Render_Vulkan, "Orvane: no memory for the motion blur's images at {}x{}",
                  render.width, render.height);
        DestroyImages(s);
        return false;
    }
    s.scene_color = scene_color;
    s.scene_color_view = scene_color_view;
    // Counts as success, since the images exist; the written flag stays false and the blur is
    // skipped.
    if (!velocity || !scene_depth || !character_depth || !scene_color || !scene_color_view) {
        return true;
    }
    WriteSets(s, velocity, scene_depth, character_depth);
    s.written = true;
    return true;
}

void SetLow(bool low) {
    TheState().low = low;
    PassesDetail::NoteCall(low ? "MotionBlur::SetLow(1)" : "MotionBlur::SetLow(0)");
}

// The order is fixed by the data: motion to tile maximum, tile maximum to neighbour maximum, then
// two draws that read the result. Each barrier between them makes one step's writes visible to the
// next.
void Record(vk::CommandBuffer cmd, std::uint64_t slot_address) {
    State& s = TheState();
    if (!s.written) {
        return;
    }
    const Device& device = *s.device;
    const auto color = vk::ImageAspectFlagBits::eColor;
    const auto gathers = S::eVertexShader | S::eFragmentShader;
    // Last frame's contents are discarded. The compressed image is moved even on the tiled path,
    // which never fills it, because the GatherCopy set names it in the general layout.
    for (vk::Image image : {s.compressed.image, s.tile_max.image, s.neighbor_max.image}) {
        ImageBarrier(device, cmd, image, Use::Undefined(gathers | S::eComputeShader),
                     Use::General(S::eComputeShader, A::eShaderStorageWrite), color);
    }
    const bool tiled = s.low || UpscalerOn(s);
    const std::uint64_t block = slot_address + MotionBlurDetail::BlockOffset;
    if (!tiled) {
        const vk::Extent2D size = s.compressed.extent;
        // Rounded up so that a partial block at the edge gets a group too: 1920 x 1080 gives 120 x
        // 68 groups, where plain division would give 67 rows.
        Dispatch(s, cmd, s.pipelines[PrepassPipe], s.sets[Prepass], block,
                 (size.width + 15) / 16, (size.height + 15) / 16);
        s.prepasses.fetch_add(1, std::memory_order_relaxed);
    }
    Dispatch(s, cmd, s.pipelines[TilePipe], s.sets[Tile],
             slot_address + MotionBlurDetail::TileConstantsOffset, TileGrid.width,
             TileGrid.height);
    // The layout stays general; the barrier is there so that the neighbour step sees the finished
    // tile values.
    ImageBarrier(device, cmd, s.tile_max.image,
                 Use::General(S::eComputeShader, A::eShaderStorageWrite),
                 Use::General(S::eComputeShader, A::eShaderSampledRead), color);
    Dispatch(s, cmd, s.pipelines[NeighborPipe], s.sets[Neighbor], 0, TileGrid.width,
             TileGrid.height);
    for (vk::Image image : {s.compressed.image, s.neighbor_max.image}) {
        ImageBarrier(device, cmd, image, Use::General(S::eComputeShader, A::eShaderStorageWrite),
                     Use::General(gathers, A::eShaderSampledRead), color);
    }
    // The low gather samples the velocity image, which the image barriers above do not name, so a
    // global barrier covers compute writes to it.
    if (tiled) {
        MemoryBarrier(device, cmd, S::eComputeShader, A::eShaderStorageWrite, S::eFragmentShader,
                      A::eShaderSampledRead);
    }

    // Read access is included because the tiled draw loads its attachment.
    ImageBarrier(device, cmd, s.blur_copy.image, Use::Undefined(S::eFragmentShader),
                 Use::ColorReadWrite, color);
    if (tiled) {
        Draw(s, cmd, s.pipelines[TiledLow], s.sets[GatherLow], s.blur_copy.view, slot_address,
             true);
    } else {
        Draw(s, cmd, s.pipelines[Full], s.sets[GatherScene], s.blur_copy.view, slot_address,
             false);
    }
    ImageBarrier(device, cmd, s.blur_copy.image, Use::ColorWrite, Use::Sampled(S::eFragmentShader),
                 color);

    // Shaders have only read the scene colour up to here, so there are no writes to make
    // available, just readers to wait for. The first draw needed it readable, which is why it
    // becomes a target only now.
    ImageBarrier(
        device, cmd, s.scene_color,
        ImageUse{L::eShaderReadOnlyOptimal, S::eFragmentShader | S::eComputeShader, A::eNone},
        Use::ColorReadWrite, color);
    // The second step reads blur_copy and writes the scene colour. Its set does not name the scene
    // colour, so the image is never sampled while it is being rendered to.
    Draw(s, cmd, s.pipelines[tiled ? TiledCopy : Full], s.sets[GatherCopy], s.scene_color_view,
         slot_address, tiled);
    ImageBarrier(device, cmd, s.scene_color, Use::ColorWrite,
                 Use::Sampled(S::eFragmentShader | S::eComputeShader), color);
}

} // namespace Orvane::MotionBlur

namespace Orvane::MotionBlurDetail {

void AnswerUpscalerOn(std::function<bool()> answer) {
    MotionBlur::TheState().upscaler_on = std::move(answer);
}

std::span<const std::uint32_t> GatherCode() {
    return Shaders::motion_blur_gather_frag;
}

std::span<const std::uint32_t> CopyCode() {
    return Shaders::motion_blur_copy_frag;
}

vk::Image Compressed() {
    return MotionBlur::TheState().compressed.image;
}

vk::Image TileMax() {
    return MotionBlur::TheState().tile_max.image;
}

vk::Image NeighborMax() {
    return MotionBlur::TheState().neighbor_max.image;
}

vk::Image BlurCopy() {
    return MotionBlur::TheState().blur_copy.image;
}

// Each counter is swapped with zero in one atomic step, so a count added meanwhile goes to this
// call or the next one and is not lost.
Recorded TakeRecorded() {
    auto& s = MotionBlur::TheState();
    return Recorded{s.prepasses.exchange(0), s.full_draws.exchange(0), s.tiled_draws.exchange(0)};
}

} // namespace Orvane::MotionBlurDetail
