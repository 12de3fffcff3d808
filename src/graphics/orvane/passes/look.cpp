/*
 * Turns the lit scene colour into the displayed picture: it meters and adapts the exposure, builds
 * the bloom, tone maps, antialiases or upscales, and draws the result into the caller's target.
 * Start makes what does not depend on a size; Resize makes the images and points the descriptor
 * sets at them, and until it succeeds the drawing and dispatching passes record nothing. Within a
 * frame the meter comes first, then RecordBloom, RecordAntialias and RecordComposite, because each
 * hands its result on through the shared State: the meter buffer, the bloom index, the picture
 * index and the direct flag. The bloom images and pictures also carry last frame's result into the
 * next one, so skipped passes and resizes must reset the matching flags.
 */
#include "graphics/orvane/passes/look.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "common/unaligned.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/passes/merged_draws.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/velocity.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/renderer_thread.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures/textures.h"
#include "graphics/orvane/upscalers/upscaler.h"
#include "graphics/orvane/world_pipelines.h"
#include "shaders/look_adapt_comp.h"
#include "shaders/look_antialias_comp.h"
#include "shaders/look_blur_frag.h"
#include "shaders/look_bright_frag.h"
#include "shaders/look_copy_comp.h"
#include "shaders/look_depth_copy_frag.h"
#include "shaders/look_direct_frag.h"
#include "shaders/look_direct_speedups_frag.h"
#include "shaders/look_full_screen_vert.h"
#include "shaders/look_glow_frag.h"
#include "shaders/look_hdr_frag.h"
#include "shaders/look_meter_comp.h"
#include "shaders/look_meter_subgroup_comp.h"
#include "shaders/look_output_frag.h"
#include "shaders/look_output_speedups_frag.h"
#include "shaders/look_sharpen_comp.h"
#include "shaders/look_sky_frag.h"
#include "shaders/look_tone_8bit_frag.h"
#include "shaders/look_tone_frag.h"
#include "shaders/world_speedups_vert.h"
#include "shaders/world_vert.h"

namespace Orvane::Look {

namespace {

using namespace BarrierNames;
using T = vk::DescriptorType;
using U = vk::ImageUsageFlagBits;
using LookDetail::GradeRecord;
using LookDetail::LightRecord;
using LookDetail::SkyRecord;

// The format of the scene colour, the bloom images and the toned image, so any pipeline that draws
// into one of them has to be built with it.
constexpr vk::Format SceneFormat = vk::Format::eR16G16B16A16Sfloat;
constexpr vk::Format PictureFormat = vk::Format::eR8G8B8A8Unorm;
constexpr vk::Format PictureSrgb = vk::Format::eR8G8B8A8Srgb;
// The Vulkan driver id of Mesa's Turnip. It selects the subgroup meter shader in MakePipelines and
// opens the direct and 8-bit routes of RecordAntialias.
constexpr std::uint32_t TurnipDriver = 18;
// The two formats through which a picture or the decode table is viewed: plain for writing, sRGB
// for sampling.
constexpr std::array<vk::Format, 2> PictureFormats{PictureFormat, PictureSrgb};

// Grade fields read on the host, as slot offsets.
constexpr std::uint64_t DistortedField = GradeRecord + 140;
// Curve knots of three channels, 8 floats apart, of which RecordComposite reads 7 per channel. The
// second channel therefore starts 4 * 8 = 32 bytes after the first.
constexpr std::uint64_t KnotsField = GradeRecord + 16;
// Header fields.
constexpr std::size_t GlowDraws = 368;
// Nonzero when the caller's glow callback has something to draw. Either this or GlowDraws is
// enough to open the glow rendering in RecordBloom.
constexpr std::size_t GlowWork = 372;
// Read here just for the log: zero makes it print the background colour in place of the sky
// record.
constexpr std::size_t SkyField = 496;
// Three consecutive floats.
constexpr std::size_t Background = 500;
// Bit 0 lets the frame have bloom at all; bit 1 lets the vertical blur mix in the bloom of the
// frame before.
constexpr std::size_t BloomFlags = 512;
// The merged-draw group of the glow draws.
constexpr std::uint32_t GlowGroup = 8;
// The 656-byte character records and the texture slots the log counts.
constexpr std::uint64_t CharacterBytes = 656;
// Counted when nonzero, whereas the three map slots below are counted when zero, as missing.
constexpr std::uint64_t SelfTranslucencyField = 628;
constexpr std::uint64_t NormalMapField = 632;
constexpr std::uint64_t ReflectionField = 636;
constexpr std::uint64_t DetailMapField = 640;
// The meter's rotating offsets within an 8x8 block.
constexpr std::array<std::uint32_t, 8> OffsetTable{0, 7, 6, 3, 1, 5, 2, 4};

// Push constants of the metering dispatch. Its size must equal the 24 bytes given for the meter
// pipeline in MakePipelines, which the assertion guards from this side.
struct MeterPush {
    std::uint64_t meter;
    std::uint32_t size[2];
    std::uint32_t offset[2];
};
static_assert(sizeof(MeterPush) == 24);

struct AdaptPush {
    std::uint64_t grade;
    std::uint64_t meter;
    // One divided by the number of 8x8 cells in the render size, partial cells included; see
    // RecordMeter for the numbers.
    float tile_share;
    // Explicit padding: it rounds the struct to a multiple of 8 so that no pushed byte is left
    // indeterminate.
    std::uint32_t zero;
};
static_assert(sizeof(AdaptPush) == 24);

struct GradePush {
    std::uint64_t grade;
    // The size of one render pixel in texture coordinates.
    float step[2];
};
static_assert(sizeof(GradePush) == 16);

// Push constants shared by both blur directions; the direction lies in which component of the step
// is nonzero.
struct BlurPush {
    std::uint64_t grade;
    float step[2];
    // One when the blur may mix in the previous frame's bloom, which the set binds at 1. The
    // horizontal pass pushes zero.
    std::uint32_t feedback;
    std::uint32_t zero;
};
static_assert(sizeof(BlurPush) == 24);

// The push of both tone mapping pipelines, and of the output pipelines when the speedups are off.
struct TonePush {
    std::uint64_t grade;
    std::uint64_t meter;
};
static_assert(sizeof(TonePush) == 16);

// The push of the HDR output pipeline, which needs the display's peak in addition to the two
// addresses.
struct HdrPush {
    std::uint64_t grade;
    std::uint64_t meter;
    float peak;
    std::uint32_t zero;
};
static_assert(sizeof(HdrPush) == 24);

// The push of the output pipelines when the speedups are on: 16 bytes of addresses, 27 * 4 = 108
// of knots and 4 of padding make 128, the largest push constant block that Vulkan guarantees.
// Another field would not fit on every device.
struct CurvePush {
    std::uint64_t grade;
    std::uint64_t meter;
    float knots[27];
    std::uint32_t zero;
};
static_assert(sizeof(CurvePush) == 128);

// The world draw constants as the glow draws push them.
struct GlowPush {
    // The addresses point into the frame's slot, so the slot must stay unchanged until the GPU has
    // finished the draws.
    std::uint64_t scene_draws;
    std::uint64_t scene_characters;
    std::uint64_t scene_decals;
    std::uint64_t light;
    float target_inverse[2];
    // World constants the glow draws do not set. They keep character_room at byte 80 (32 of
    // addresses, 8 of target_inverse, 40 here), where the shared vertex shader's block has it.
    std::uint8_t zero[40];
    std::uint32_t character_room;
    std::uint32_t zero_end;
};
static_assert(sizeof(GlowPush) == WorldPipelines::ConstantBytes);

// Read by the antialias shader through a buffer address: the push holds just the 8-byte address,
// and Resize rewrites the contents.
struct AntialiasConstants {
    float size[2];
    float inverse_size[2];
    float source_scale[2];
    float low_frequency;
    float high_frequency;
};
static_assert(sizeof(AntialiasConstants) == 32);

// Everything the passes share, in one instance reached through TheState. Render thread code uses
// it without a lock; only the recorded counters have a mutex.
struct State {
    const Device* device = nullptr;
    Memory* memory = nullptr;
    vk::Format depth_format = vk::Format::eD32Sfloat;
    // Fixed at Start, because the pipelines built there and the route taken in RecordAntialias
    // must agree on it.
    std::uint32_t driver_id = 0;
    // Read once at Start. The shaders, the push size of the output pipelines and the branch in
    // RecordComposite all follow from it, so it must not change while those pipelines live.
    bool speedups = false;

    vk::Sampler linear;
    vk::Sampler nearest;
    vk::DescriptorSetLayout single;
    vk::DescriptorSetLayout pair;
    vk::DescriptorSetLayout triple;
    // The one layout of the antialias, copy and sharpen pipelines, which lets RecordAntialias swap
    // the pipeline and the set independently.
    vk::DescriptorSetLayout compute;
    vk::DescriptorPool pool;
    vk::DescriptorSet meter_set;
    // Scene colour plus bloom image n, for tone mapping; indexed by flags.bloom_index.
    std::array<vk::DescriptorSet, 3> composite_sets{};
    // Set n reads bloom image n and is used while drawing into image n + 1, modulo 3.
    std::array<vk::DescriptorSet, 3> horizontal_sets{};
    // Set n reads bloom image n + 1, modulo 3, and is used while drawing into image n.
    std::array<vk::DescriptorSet, 3> vertical_sets{};
    vk::DescriptorSet bright_set;
    // Indexed by flags.picture_index, the picture that was drawn last.
    std::array<vk::DescriptorSet, 2> output_sets{};
    // Set p writes picture p and reads the other picture as history.
    std::array<vk::DescriptorSet, 2> antialias_sets{};
    // Like the antialias sets, but reading the upscaler's output; written only when that image
    // exists at Resize.
    std::array<vk::DescriptorSet, 2> upscale_sets{};
    // Scene colour, bloom image n and the decode table, for the composite that skips the pictures.
    std::array<vk::DescriptorSet, 3> direct_sets{};

    // The exposure record on the device. It is kept from frame to frame and cleared once after a
    // Start.
    Buffer meter{};
    // The host's copy of the meter, filled by LogAndReadMeter and read by ReadBack.
    Buffer readback{};
    // The 256 texels of the decode table, waiting for the first RecordAntialias to copy them to
    // the image.
    Buffer ramp{};
    Buffer constants{};
    Image decode_table{};
    vk::ImageView decode_view;

    Pipeline sky;
    Pipeline meter_pipeline;
    Pipeline adapt;
    Pipeline bright;
    Pipeline blur;
    Pipeline tone;
    Pipeline tone_8bit;
    Pipeline depth_copy;
    Pipeline glow;
    Pipeline antialias;
    Pipeline copy;
    Pipeline sharpen;
    Pipeline output;
    Pipeline direct_output;
    Pipeline hdr_output;
    // The format the three output pipelines were built for; undefined while they do not exist,
    // which makes the next Resize build them.
    vk::Format output_format = vk::Format::eUndefined;

    Image scene_color{};
    std::array<Image, 3> bloom{};
    Image quarter_depth{};
    Image toned{};
    // Two output-sized pictures used in turn, so that the one not being written still holds the
    // previous frame.
    std::array<Image, 2> pictures{};
    // The sRGB views through which the pictures are sampled; the images' own views are the plain
    // 8-bit ones used for writing.
    std::array<vk::ImageView, 2> picture_views{};
    vk::Extent2D render{};
    vk::Extent2D quarter{};
    vk::Extent2D output_extent{};
    // Every image and set of the sizes exists.
    bool sized = false;
    // The sets that read a view of another pass hold one.
    bool bright_written = false;
    // False when the velocity pass had no motion view at Resize; RecordAntialias then copies even
    // if antialiasing is on.
    bool antialias_written = false;
    // True when the upscale sets name the upscaler's output; otherwise the copy reads the toned
    // image.
    bool upscale_written = false;
    // Set by Resize and taken back by the first frame that reaches the meter or by
    // ClearIfNeverDrawn, whichever comes first.
    bool never_drawn = false;

    // Settings and the state carried between frames. Release resets the latter, so newly made
    // images and buffers are cleared again before use.
    LookDetail::Flags flags;

    // The driver id set by a test. Start reads it, so a change has no effect on pipelines that
    // already exist.
    std::optional<std::uint32_t> driver_answer;
    // What was recorded, for tests, which read it while the render thread runs.
    std::mutex recorded_mutex;
    LookDetail::Recorded recorded;
};

// The accessor of the single State; it is a function, called as TheState().
constexpr auto& TheState = PassStateOf<State>;

// Adds to the counter picked by the member pointer, under the lock that TakeRecorded also takes,
// as the two may run on different threads.
void Count(std::uint32_t LookDetail::Recorded::*counter, std::uint32_t n = 1) {
    State& s = TheState();
    const std::scoped_lock lock{s.recorded_mutex};
    s.recorded.*counter += n;
}

// Reads a value at a byte offset of the slot with no bounds check, so the offset has to lie inside
// the slot.
template <typename V>
V SlotValue(const std::uint8_t* slot, std::uint64_t offset) {
    return Common::Load<V>(slot + offset);
}

using Renderer::HeaderValue;

// The room the packet was laid out for when the slot holds it, else none: no array of a packet
// that outgrew its slot is read.
Scene::Room FittingRoom(const Scene::Header& header, std::uint32_t slot) {
    // The index is tested first so that SlotRoom is asked only about slots that exist. The sizes
    // are then compared in bytes: a packet laid out for more than its slot holds gets the empty
    // room, and the loops and limits built from it come to zero.
    if (slot >= SceneRing::SlotCount ||
        SceneRing::RoomBytes(header.room) > SceneRing::RoomBytes(SceneRing::SlotRoom(slot))) {
        return Scene::Room{};
    }
    return header.room;
}

// Destroys the view if there is one and nulls the handle, so a second call does nothing.
void DestroyView(State& s, vk::ImageView& view) {
    if (view) {
        s.device->device.destroyImageView(view, nullptr, s.device->dispatch);
    }
    view = vk::ImageView{};
}

// Drops everything Resize makes. The descriptor sets survive but name dead views until WriteSets
// runs again, which is why sized goes false before anything is destroyed. No submitted frame may
// still use the views, as they are destroyed at once.
void DestroySizedImages(State& s) {
    s.sized = false;
    s.memory->DestroyImage(s.scene_color);
    for (Image& image : s.bloom) {
        s.memory->DestroyImage(image);
    }
    s.memory->DestroyImage(s.quarter_depth);
    s.memory->DestroyImage(s.toned);
    for (std::size_t p = 0; p < 2; ++p) {
        // The view goes before the image it was made from.
        DestroyView(s, s.picture_views[p]);
        s.memory->DestroyImage(s.pictures[p]);
    }
}

// Undoes Start and Resize; run by Restart, where a State without a device has nothing to free. The
// pictures' and the table's sRGB views are ours to destroy, since they are made outside Memory.
void Release(State& s) {
    if (s.device == nullptr) {
        return;
    }
    const Device& device = *s.device;
    for (Pipeline* p : {&s.sky, &s.meter_pipeline, &s.adapt, &s.bright, &s.blur, &s.tone,
                        &s.tone_8bit, &s.depth_copy, &s.glow, &s.antialias, &s.copy, &s.sharpen,
                        &s.output, &s.direct_output, &s.hdr_output}) {
        Pipeline::Destroy(device, *p);
    }
    s.output_format = vk::Format::eUndefined;
    DestroySizedImages(s);
    DestroyView(s, s.decode_view);
    s.memory->DestroyImage(s.decode_table);
    for (Buffer* b : {&s.meter, &s.readback, &s.ramp, &s.constants}) {
        s.memory->Destroy(*b);
    }
    // Destroying the pool also frees the sets allocated from it, so they are not freed singly; the
    // next MakeSets overwrites their handles.
    DestroyAll(device, s.pool, s.single, s.pair, s.triple, s.compute, s.linear, s.nearest);
    // The settings stay; the other flags start again.
    s.flags = LookDetail::Flags{.bloom = s.flags.bloom,
                                .antialiasing = s.flags.antialiasing,
                                .sharpening = s.flags.sharpening};
}

// Makes the four layouts, one pool and its 20 sets: 1 single, 12 pairs, 4 compute sets and 3
// triples. The samplers must exist already, since two layouts build the linear one in. The sets
// stay empty until WriteSets.
bool MakeSets(State& s) {
    using Stage = vk::ShaderStageFlagBits;
    const auto fragment = Stage::eFragment;
    const auto compute = Stage::eCompute;
    // The sampler is immutable here, so WriteSets passes none for the meter set.
    const std::array<vk::DescriptorSetLayoutBinding, 1> single{vk::DescriptorSetLayoutBinding{
        0, T::eCombinedImageSampler, 1, fragment | compute, &s.linear}};
    // No immutable sampler: the bright set reads depth with the nearest sampler while the other
    // pairs read linearly, so a write to these sets has to name its sampler.
    const std::array<vk::DescriptorSetLayoutBinding, 2> pair{
        vk::DescriptorSetLayoutBinding{0, T::eCombinedImageSampler, 1, fragment},
        vk::DescriptorSetLayoutBinding{1, T::eCombinedImageSampler, 1, fragment}};
    const std::array<vk::DescriptorSetLayoutBinding, 3> triple{
        vk::DescriptorSetLayoutBinding{0, T::eCombinedImageSampler, 1, fragment},
        vk::DescriptorSetLayoutBinding{1, T::eCombinedImageSampler, 1, fragment},
        vk::DescriptorSetLayoutBinding{2, T::eCombinedImageSampler, 1, fragment}};
    // Binding 0 is the source, 2 the picture written, 3 the previous picture, 4 the motion and 5
    // the scene colour. The upscale sets are written only at 0 and 2, so a shader dispatched with
    // one must not read 3 to 5.
    const std::array<vk::DescriptorSetLayoutBinding, 6> computed{
        vk::DescriptorSetLayoutBinding{0, T::eSampledImage, 1, compute},
        vk::DescriptorSetLayoutBinding{1, T::eSampler, 1, compute, &s.linear},
        vk::DescriptorSetLayoutBinding{2, T::eStorageImage, 1, compute},
        vk::DescriptorSetLayoutBinding{3, T::eSampledImage, 1, compute},
        vk::DescriptorSetLayoutBinding{4, T::eSampledImage, 1, compute},
        vk::DescriptorSetLayoutBinding{5, T::eSampledImage, 1, compute}};
    const Device& device = *s.device;
    s.single = MakeSetLayout(device, single);
    s.pair = MakeSetLayout(device, pair);
    s.triple = MakeSetLayout(device, triple);
    s.compute = MakeSetLayout(device, computed);
    if (!s.single || !s.pair || !s.triple || !s.compute) {
        return false;
    }
    // The counts must cover the allocations below exactly as they are made; adding a set means
    // raising its count here too.
    s.pool = MakePool(device, {{single}, {pair, 12}, {computed, 4}, {triple, 3}});
    if (!s.pool) {
        return false;
    }

    // The meter set and the twelve pair sets, then the four compute sets, then the triples.
    std::array<vk::DescriptorSetLayout, 13> first_layouts;
    // Thirteen pair layouts, the first of which is then replaced by the single layout for the
    // meter set.
    first_layouts.fill(s.pair);
    first_layouts[0] = s.single;
    std::array<vk::DescriptorSet, 13> first{};
    if (!AllocateSets(device, s.pool, first_layouts, first.data())) {
        return false;
    }
    s.meter_set = first[0];
    // Slices the allocation: 1 to 3 are composite, 4 to 6 horizontal and 7 to 9 vertical sets; 10
    // is the bright set, and 11 and 12 are the output sets.
    for (std::size_t n = 0; n < 3; ++n) {
        s.composite_sets[n] = first[1 + n];
        s.horizontal_sets[n] = first[4 + n];
        s.vertical_sets[n] = first[7 + n];
    }
    s.bright_set = first[10];
    s.output_sets = {first[11], first[12]};
    std::array<vk::DescriptorSetLayout, 4> compute_layouts;
    compute_layouts.fill(s.compute);
    std::array<vk::DescriptorSet, 4> computes{};
    if (!AllocateSets(device, s.pool, compute_layouts, computes.data())) {
        return false;
    }
    s.antialias_sets = {computes[0], computes[1]};
    s.upscale_sets = {computes[2], computes[3]};
    std::array<vk::DescriptorSetLayout, 3> triple_layouts;
    triple_layouts.fill(s.triple);
    return AllocateSets(device, s.pool, triple_layouts, s.direct_sets.data());
}

// A sampled-only sRGB view of an 8-bit image that was made with a mutable format.
vk::ImageView SrgbView(State& s, vk::Image image) {
    // A view inherits its image's usage unless told otherwise, and the pictures are storage
    // images. sRGB formats commonly lack storage support, so the view is narrowed to sampling.
    const vk::ImageViewUsageCreateInfo usage{U::eSampled};
    const vk::ImageViewCreateInfo info{
        {},          image, vk::ImageViewType::e2D,
        PictureSrgb, {},    {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1},
        &usage};
    const auto made = s.device->device.createImageView(info, nullptr, s.device->dispatch);
    // A failure gives a null view, which the callers test for.
    return made.result == vk::Result::eSuccess ? made.value : vk::ImageView{};
}

// The list of view formats handed over with a mutable image. Without the speedups it is empty and
// the image is merely mutable; a view in a format outside the list would be invalid when one is
// given.
std::span<const vk::Format> ViewFormats(const State& s) {
    return s.speedups ? std::span<const vk::Format>{PictureFormats} : std::span<const vk::Format>{};
}

// Makes a 256x1 table whose texel i holds i in red, green and blue. Sampled through the sRGB view
// it yields the linear value of the 8-bit code i: texel 128 reads as about 0.216. The bytes wait
// in the upload buffer, as Start has no command buffer to copy them with.
bool MakeTable(State& s) {
    s.decode_table = s.memory->CreateImage(PictureFormat, {256, 1}, U::eTransferDst | U::eSampled,
                                           vk::ImageAspectFlagBits::eColor, 1, 1,
                                           vk::ImageCreateFlagBits::eMutableFormat, ViewFormats(s));
    // 256 texels of 4 bytes each.
    s.ramp = s.memory->CreateBuffer(1024, vk::BufferUsageFlagBits::eTransferSrc, Placement::Upload);
    if (!s.decode_table.image || s.ramp.mapped == nullptr) {
        return false;
    }
    for (std::uint32_t i = 0; i < 256; ++i) {
        const std::array<std::uint8_t, 4> texel{static_cast<std::uint8_t>(i),
                                                static_cast<std::uint8_t>(i),
                                                static_cast<std::uint8_t>(i), 255};
        std::memcpy(s.ramp.mapped + 4 * i, texel.data(), 4);
    }
    s.decode_view = SrgbView(s, s.decode_table.image);
    return static_cast<bool>(s.decode_view);
}

// The common part of the pipelines that draw one triangle over the whole target. The info keeps a
// pointer to the layout passed in, so the layout must outlive it; passing a temporary would leave
// the pointer dangling.
GraphicsPipelineInfo FullScreen(std::span<const std::uint32_t> fragment, vk::Format colour,
                                std::uint32_t push, const vk::DescriptorSetLayout& layout) {
    GraphicsPipelineInfo info;
    info.vertex = Shaders::look_full_screen_vert;
    info.fragment = fragment;
    info.color_format = colour;
    info.push_size = push;
    info.set_layouts = std::span{&layout, 1};
    return info;
}

// Builds the pipelines that do not depend on the output format. The textures' set layout must
// exist by now, so Textures has to be started first. The push sizes given here must match the
// structs that the recording functions push.
bool MakePipelines(State& s) {
    const Device& device = *s.device;
    const vk::DescriptorSetLayout textures = Textures::SetLayout();
    if (!textures) {
        return false;
    }
    PipelineBatch batch{device};

    GraphicsPipelineInfo sky = FullScreen(Shaders::look_sky_frag, SceneFormat, 8, textures);
    // The depth test keeps larger values, so the sky covers just the pixels where nothing with a
    // larger depth was drawn before it.
    sky.depth_format = s.depth_format;
    sky.depth_test = true;
    sky.depth_write = true;
    sky.depth_compare = vk::CompareOp::eGreaterOrEqual;
    batch.Add(s.sky, sky);

    batch.Add(s.bright, FullScreen(Shaders::look_bright_frag, SceneFormat, 16, s.pair));
    batch.Add(s.blur, FullScreen(Shaders::look_blur_frag, SceneFormat, 24, s.pair));
    batch.Add(s.tone, FullScreen(Shaders::look_tone_frag, SceneFormat, 16, s.pair));
    // Tone maps straight into a picture, which is why it alone here is built for the picture
    // format.
    batch.Add(s.tone_8bit, FullScreen(Shaders::look_tone_8bit_frag, PictureFormat, 16, s.pair));

    // Only the depth is written; the bloom image is bound beside it for the glow.
    const vk::PipelineColorBlendAttachmentState no_colour{};
    // The default blend state has an empty write mask, so the shader's colour output cannot
    // disturb the bright pass's result in the same rendering.
    GraphicsPipelineInfo depth_copy =
        FullScreen(Shaders::look_depth_copy_frag, SceneFormat, 0, s.pair);
    depth_copy.blend_state = &no_colour;
    depth_copy.depth_format = s.depth_format;
    // Vulkan writes depth only while the depth test is enabled, so the test is on and passes for
    // any value, whatever the attachment held.
    depth_copy.depth_test = true;
    depth_copy.depth_write = true;
    depth_copy.depth_compare = vk::CompareOp::eAlways;
    batch.Add(s.depth_copy, depth_copy);

    GraphicsPipelineInfo glow =
        SceneDraw(s.speedups ? std::span<const std::uint32_t>{Shaders::world_speedups_vert}
                             : std::span<const std::uint32_t>{Shaders::world_vert},
                  Shaders::look_glow_frag, SceneFormat, s.depth_format,
                  WorldPipelines::ConstantBytes, std::span{&textures, 1});
    // The copied scene depth stays as it is, so the caller's glow callback, which runs after these
    // draws, finds the same depth.
    glow.depth_write = false;
    glow.blend_state = &WorldPipelines::GlowBlend;
    batch.Add(s.glow, glow);

    // Both variants take the same set and push, so RecordMeter need not know which one was built.
    const std::span<const std::uint32_t> meter =
        s.driver_id == TurnipDriver
            ? std::span<const std::uint32_t>{Shaders::look_meter_subgroup_comp}
            : std::span<const std::uint32_t>{Shaders::look_meter_comp};
    batch.Add(s.meter_pipeline, meter, 24, std::span{&s.single, 1});
    batch.Add(s.adapt, Shaders::look_adapt_comp, 24, {});
    batch.Add(s.antialias, Shaders::look_antialias_comp, 8, std::span{&s.compute, 1});
    // Has no push constants; Dispatch skips the push when the size is zero.
    batch.Add(s.copy, Shaders::look_copy_comp, 0, std::span{&s.compute, 1});
    batch.Add(s.sharpen, Shaders::look_sharpen_comp, 4, std::span{&s.compute, 1});
    return batch.Build();
}

// Replaces the three pipelines that draw to the output. The recorded format is reset before
// building, so after a failure the next Resize sees a mismatch and tries again instead of keeping
// half a set.
bool MakeOutputPipelines(State& s, vk::Format format) {
    const Device& device = *s.device;
    for (Pipeline* p : {&s.output, &s.direct_output, &s.hdr_output}) {
        Pipeline::Destroy(device, *p);
    }
    s.output_format = vk::Format::eUndefined;
    // 128 bytes for CurvePush or 16 for TonePush; RecordComposite chooses between them by the same
    // setting.
    const std::uint32_t push = s.speedups ? 128 : 16;
    PipelineBatch batch{device};
    batch.Add(s.output,
              FullScreen(s.speedups
                             ? std::span<const std::uint32_t>{Shaders::look_output_speedups_frag}
                             : std::span<const std::uint32_t>{Shaders::look_output_frag},
                         format, push, s.pair));
    batch.Add(s.direct_output,
              FullScreen(s.speedups
                             ? std::span<const std::uint32_t>{Shaders::look_direct_speedups_frag}
                             : std::span<const std::uint32_t>{Shaders::look_direct_frag},
                         format, push, s.triple));
    // The HDR pipeline has two colour attachments, so the rendering that the caller opens for an
    // HDR composite must have both, in this order.
    const std::array<vk::Format, 2> both{format, SceneFormat};
    GraphicsPipelineInfo hdr = FullScreen(Shaders::look_hdr_frag, format, 24, s.pair);
    hdr.color_formats = both;
    batch.Add(s.hdr_output, hdr);
    if (!batch.Build()) {
        return false;
    }
    s.output_format = format;
    return true;
}

// Points the sets at the images of the current size. It reads the views of the velocity pass and
// the upscaler as they are now, so those must be sized first, and a later change of them needs
// another Resize. Each missing view is noted in a flag that the recording functions test. No
// pending command buffer may be using the sets.
void WriteSets(State& s, vk::ImageView scene_depth) {
    const auto readable = [](vk::ImageView view, vk::Sampler sampler = {}) {
        return vk::DescriptorImageInfo{sampler, view, L::eShaderReadOnlyOptimal};
    };
    // For images that stay in the general layout: storage targets, the motion and the upscaler's
    // output. The layout named in the set must be the one the image has when it is read.
    const auto general = [](vk::ImageView view) {
        return vk::DescriptorImageInfo{{}, view, L::eGeneral};
    };
    const vk::Sampler linear = s.linear;
    std::vector<ImageWrite> writes;
    writes.push_back({s.meter_set, 0, T::eCombinedImageSampler, readable(s.scene_color.view)});

    // Without motion, binding 4 stays unwritten, but the sets are still good for the plain copy.
    const vk::ImageView velocity = Velocity::MotionView();
    s.antialias_written = static_cast<bool>(velocity);
    for (std::uint32_t p = 0; p < 2; ++p) {
        const vk::DescriptorSet set = s.antialias_sets[p];
        writes.push_back({set, 0, T::eSampledImage, readable(s.toned.view)});
        writes.push_back({set, 2, T::eStorageImage, general(s.pictures[p].view)});
        // While picture p is written the other one holds the previous frame; for p = 0 the history
        // is picture 1.
        writes.push_back({set, 3, T::eSampledImage, readable(s.picture_views[1 - p])});
        if (velocity) {
            writes.push_back({set, 4, T::eSampledImage, general(velocity)});
        }
        writes.push_back({set, 5, T::eSampledImage, readable(s.scene_color.view)});
    }
    // The view is taken only with the upscaler on; when it is off the upscale sets stay unwritten
    // and nothing selects them.
    const vk::ImageView upscaled = Upscaler::IsOn() ? Upscaler::OutputView() : vk::ImageView{};
    s.upscale_written = static_cast<bool>(upscaled);
    if (upscaled) {
        for (std::uint32_t p = 0; p < 2; ++p) {
            writes.push_back({s.upscale_sets[p], 0, T::eSampledImage, general(upscaled)});
            writes.push_back({s.upscale_sets[p], 2, T::eStorageImage, general(s.pictures[p].view)});
        }
    }
    for (std::uint32_t p = 0; p < 2; ++p) {
        const vk::DescriptorSet set = s.output_sets[p];
        writes.push_back({set, 0, T::eCombinedImageSampler, readable(s.picture_views[p], linear)});
        writes.push_back({set, 1, T::eCombinedImageSampler, readable(s.toned.view, linear)});
    }

    // The bright pass and the quarter depth copy both read this set, so without a scene depth
    // RecordBloom is skipped altogether.
    s.bright_written = static_cast<bool>(scene_depth);
    if (scene_depth) {
        writes.push_back(
            {s.bright_set, 0, T::eCombinedImageSampler, readable(s.scene_color.view, linear)});
        writes.push_back(
            {s.bright_set, 1, T::eCombinedImageSampler,
             vk::DescriptorImageInfo{s.nearest, scene_depth, L::eDepthReadOnlyOptimal}});
    }
    // The three images rotate: for n = 1 the result is in image 1, image 2 is scratch for the
    // horizontal blur and image 0 holds the frame before. Since the index moves on by one a frame,
    // n + 2 modulo 3 is the previous index.
    for (std::uint32_t n = 0; n < 3; ++n) {
        const vk::ImageView bloom = s.bloom[n].view;
        const vk::ImageView next = s.bloom[(n + 1) % 3].view;
        const vk::ImageView last = s.bloom[(n + 2) % 3].view;
        const vk::ImageView scene = s.scene_color.view;
        writes.push_back(
            {s.composite_sets[n], 0, T::eCombinedImageSampler, readable(scene, linear)});
        writes.push_back(
            {s.composite_sets[n], 1, T::eCombinedImageSampler, readable(bloom, linear)});
        writes.push_back({s.direct_sets[n], 0, T::eCombinedImageSampler, readable(scene, linear)});
        writes.push_back({s.direct_sets[n], 1, T::eCombinedImageSampler, readable(bloom, linear)});
        writes.push_back(
            {s.direct_sets[n], 2, T::eCombinedImageSampler, readable(s.decode_view, linear)});
        // Binding 1 is filled in both directions because the pipeline layout is shared, although
        // the horizontal pass pushes no feedback.
        writes.push_back(
            {s.horizontal_sets[n], 0, T::eCombinedImageSampler, readable(bloom, linear)});
        writes.push_back(
            {s.horizontal_sets[n], 1, T::eCombinedImageSampler, readable(last, linear)});
        writes.push_back({s.vertical_sets[n], 0, T::eCombinedImageSampler, readable(next, linear)});
        writes.push_back({s.vertical_sets[n], 1, T::eCombinedImageSampler, readable(last, linear)});
    }
    WriteImages(*s.device, writes);
}

// Binds and dispatches without any barrier; the caller orders it against the passes before and
// after. The group counts are workgroups, not pixels.
void Dispatch(const State& s, vk::CommandBuffer cmd, const Pipeline& pipeline,
              vk::DescriptorSet set, const void* push, std::uint32_t push_size, std::uint32_t x,
              std::uint32_t y) {
    const auto& d = s.device->dispatch;
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline.pipeline, d);
    // The adapt pipeline has no set layout and reads through addresses alone, so it comes with a
    // null set.
    if (set) {
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, pipeline.layout, 0, set, {}, d);
    }
    if (push_size != 0) {
        cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eCompute, 0, push_size, push,
                          d);
    }
    cmd.dispatch(x, y, 1, d);
}

// Division rounded up, so that a partial block at the edge is still covered: 1080 in blocks of 64
// gives 1143 / 64 = 17. A size of zero gives zero.
std::uint32_t Blocks(std::uint32_t size, std::uint32_t block) {
    return (size + block - 1) / block;
}

// Draws the glowing objects into the quarter-size bloom image. It runs inside the rendering that
// RecordBloom opened, after the depth copy, and leaves its own viewport behind.
void DrawGlow(State& s, vk::CommandBuffer cmd, const Scene::Header& header,
              std::uint64_t slot_address, std::uint32_t slot_index) {
    const auto& d = s.device->dispatch;
    const Scene::Room room = FittingRoom(header, slot_index);
    const Scene::Arrays arrays = Scene::ArraysOf(room);
    const auto height = static_cast<float>(s.quarter.height);
    // The negative height, starting from the bottom edge, turns the y axis over for the world's
    // vertex shader; target_inverse carries the same sign for y.
    cmd.setViewport(
        0, vk::Viewport{0.0f, height, static_cast<float>(s.quarter.width), -height, 0.0f, 1.0f}, d);
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, s.glow.pipeline, d);
    const vk::DescriptorSet textures = Textures::Set();
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, s.glow.layout, 0, textures, {}, d);
    // Value-initialised, so the constants that glow does not use go to the shader as zero.
    GlowPush push{};
    // The array offsets come from the fitted room, not straight from the header, and must be the
    // same room the limit below is taken from.
    push.scene_draws = slot_address + arrays.draws;
    push.scene_characters = slot_address + arrays.characters;
    push.scene_decals = slot_address + arrays.decal_records;
    push.light = slot_address + LightRecord;
    push.target_inverse[0] = 1.0f / static_cast<float>(s.quarter.width);
    push.target_inverse[1] = -1.0f / height;
    // Record numbers past the characters the slot holds find no glow.
    push.character_room = room[5];
    cmd.pushConstants(s.glow.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, sizeof(push), &push,
                      d);
    MergedDraws::Draw(cmd, GlowGroup, slot_index);
}

} // namespace

// Releases what an earlier Start made, then builds the parts that do not depend on a size. The
// order matters: samplers before the sets that build them in, set layouts before pipelines, and
// the driver id and speedups before both the table and the pipelines. After it the passes stay
// idle until a Resize succeeds.
bool Start(const Device& device, Memory& memory, vk::Format depth) {
    State& s = Restart(&Release, device, memory);
    s.depth_format = depth;
    // Resolved before MakePipelines, which picks the meter shader by it.
    s.driver_id = s.driver_answer.value_or(device.driver_id);
    s.speedups = Settings::ExperimentalSpeedups();
    s.linear = MakeClampedSampler(device, vk::Filter::eLinear);
    s.nearest = MakeClampedSampler(device, vk::Filter::eNearest);
    if (!s.linear || !s.nearest || !MakeSets(s)) {
        LOG_ERROR(Render_Vulkan, "Orvane: the scene colour's set failed");
        return false;
    }
    const vk::BufferUsageFlags meter_usage = vk::BufferUsageFlagBits::eStorageBuffer |
                                             vk::BufferUsageFlagBits::eTransferSrc |
                                             vk::BufferUsageFlagBits::eTransferDst;
    s.meter = memory.CreateBuffer(sizeof(LookDetail::Meter), meter_usage, Placement::DeviceLocal);
    s.readback = memory.CreateBuffer(sizeof(LookDetail::Meter),
                                     vk::BufferUsageFlagBits::eTransferDst, Placement::Readback);
    if (!s.meter.buffer || s.readback.mapped == nullptr) {
        return false;
    }
    // ReadBack may be called before the first copy from the GPU has arrived, and then returns
    // zeros instead of indeterminate memory.
    std::memset(s.readback.mapped, 0, sizeof(LookDetail::Meter));
    if (!MakeTable(s) || !MakePipelines(s)) {
        return false;
    }
    const Settings::Values settings = Settings::Get();
    if (s.flags.bloom && !settings.bloom) {
        s.flags.bloom_cleared = false;
    }
    s.flags.bloom = settings.bloom;
    s.flags.antialiasing = settings.antialiasing;
    // Percent to fraction: 50 becomes 0.5, and zero later selects the plain copy over the
    // sharpening one.
    s.flags.sharpening = static_cast<float>(settings.upscale_sharpening) / 100.0f;
    s.constants = memory.CreateBuffer(sizeof(AntialiasConstants),
                                      vk::BufferUsageFlagBits::eStorageBuffer, Placement::Upload);
    return s.constants.mapped != nullptr;
}

// Changes the settings between frames without rebuilding anything; the next recorded passes pick
// them up. The sharpening is a percentage, so 40 is stored as 0.4.
void Configure(bool bloom, bool antialiasing, unsigned sharpening_percent) {
    State& s = TheState();
    PassesDetail::NoteCall(fmt::format("Look::Configure({},{},{})", bloom ? 1 : 0,
                                       antialiasing ? 1 : 0, sharpening_percent));
    // Tone mapping samples a bloom image even with bloom off, so the last glow would stay in the
    // picture. Dropping the flag makes the next RecordBloom clear the images to black.
    if (s.flags.bloom && !bloom) {
        s.flags.bloom_cleared = false;
    }
    s.flags.bloom = bloom;
    s.flags.antialiasing = antialiasing;
    s.flags.sharpening = static_cast<float>(sharpening_percent) / 100.0f;
}

// Remakes the size-dependent images, rewrites the sets and, if the format changed, rebuilds the
// output pipelines. Any failure returns with sized still false, so the passes record nothing until
// a later call succeeds. The velocity pass and the upscaler must have their images by now, as
// WriteSets looks their views up.
bool Resize(vk::Extent2D render, vk::Extent2D output, vk::Format output_format,
            vk::ImageView scene_depth) {
    State& s = TheState();
    if (s.device == nullptr) {
        return false;
    }
    DestroySizedImages(s);
    // Reset at once, so that a refused size leaves extents of zero and not those of the destroyed
    // images.
    s.render = vk::Extent2D{};
    s.output_extent = vk::Extent2D{};
    if (render.width == 0 || render.height == 0 || output.width == 0 || output.height == 0) {
        LOG_ERROR(Render_Vulkan, "Orvane: no look images at {}x{} for a picture of {}x{}",
                  render.width, render.height, output.width, output.height);
        return false;
    }
    Memory& m = *s.memory;
    const auto colour = vk::ImageAspectFlagBits::eColor;
    s.scene_color =
        m.CreateImage(SceneFormat, render, U::eTransferSrc | U::eSampled | U::eColorAttachment,
                      colour, 1, 1, {}, {});
    if (!s.scene_color.image) {
        return false;
    }
    s.render = render;

    // A quarter of the render size, rounded down: 1920x1080 gives 480x270. The lower bound matters
    // for a side under 4 pixels, where 3 / 4 would be zero and no image could be made.
    s.quarter = vk::Extent2D{std::max(1u, render.width / 4), std::max(1u, render.height / 4)};
    for (Image& bloom : s.bloom) {
        bloom = m.CreateImage(SceneFormat, s.quarter,
                              U::eTransferDst | U::eSampled | U::eColorAttachment, colour, 1, 1, {},
                              {});
        if (!bloom.image) {
            return false;
        }
    }
    s.quarter_depth = m.CreateImage(s.depth_format, s.quarter, U::eDepthStencilAttachment,
                                    vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
    if (!s.quarter_depth.image) {
        return false;
    }
    // The new images have undefined contents, so they are cleared first and the rotation restarts
    // without feedback.
    s.flags.bloom_cleared = false;
    s.flags.bloom_history = false;

    s.toned =
        m.CreateImage(SceneFormat, render, U::eSampled | U::eColorAttachment, colour, 1, 1, {}, {});
    if (!s.toned.image) {
        return false;
    }
    // The old toned image was destroyed above, so the upscaler must be given the new one as its
    // input before it records again.
    Upscaler::BindColor(s.toned.image, s.toned.view, static_cast<std::uint32_t>(SceneFormat));

    for (std::size_t p = 0; p < 2; ++p) {
        // Mutable, because the picture is written through its 8-bit view and sampled through an
        // sRGB one.
        s.pictures[p] =
            m.CreateImage(PictureFormat, output,
                          U::eTransferDst | U::eSampled | U::eStorage | U::eColorAttachment, colour,
                          1, 1, vk::ImageCreateFlagBits::eMutableFormat, ViewFormats(s));
        if (!s.pictures[p].image) {
            return false;
        }
        s.picture_views[p] = SrgbView(s, s.pictures[p].image);
        if (!s.picture_views[p]) {
            return false;
        }
    }
    // Makes RecordAntialias clear both pictures before one of them is read as history.
    s.flags.pictures_cleared = false;
    s.output_extent = output;

    WriteSets(s, scene_depth);
    const AntialiasConstants constants{
        {static_cast<float>(render.width), static_cast<float>(render.height)},
        {1.0f / static_cast<float>(render.width), 1.0f / static_cast<float>(render.height)},
        {1.0f, 1.0f},
        1.3f,
        0.6f};
    // Written straight into mapped memory that the antialias shader reads, so frames using the old
    // values must have finished.
    std::memcpy(s.constants.mapped, &constants, sizeof(constants));

    // A resize that keeps the format keeps the pipelines, as they depend on the format and not on
    // the size.
    if (output_format != s.output_format && !MakeOutputPipelines(s, output_format)) {
        return false;
    }
    // Catches the case that the comparison above lets through: an undefined format asked for while
    // none are built compares equal, and the pipelines are still null.
    if (!s.output.pipeline || !s.direct_output.pipeline || !s.hdr_output.pipeline) {
        return false;
    }
    s.never_drawn = true;
    s.sized = true;
    return true;
}

// The handle changes with each Resize and is null after one that failed early, so callers should
// fetch it anew and not store it.
vk::Image SceneColorImage() {
    return TheState().scene_color.image;
}

vk::ImageView SceneColorView() {
    return TheState().scene_color.view;
}

vk::Extent2D SceneColorExtent() {
    return TheState().render;
}

// Gives the scene colour defined contents and a shader-readable layout in a frame where the world
// is not drawn after a resize; a later call does nothing. It opens its own rendering, so it must
// be called outside one.
void ClearIfNeverDrawn(vk::CommandBuffer cmd) {
    State& s = TheState();
    if (!s.never_drawn || !s.sized) {
        return;
    }
    s.never_drawn = false;
    const auto& d = s.device->dispatch;
    // The old contents and layout are given up, which is right only because nothing has drawn into
    // the image since it was made.
    ImageBarrier(*s.device, cmd, s.scene_color.image, Use::Undefined(), Use::ColorWrite);
    const vk::RenderingAttachmentInfo black = Attachment(
        s.scene_color.view, L::eColorAttachmentOptimal, vk::AttachmentLoadOp::eClear,
        vk::AttachmentStoreOp::eStore, vk::ClearColorValue{std::array<float, 4>{0, 0, 0, 1}});
    cmd.beginRendering(vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, s.render}, 1, 0, black}, d);
    cmd.endRendering(d);
    ImageBarrier(*s.device, cmd, s.scene_color.image, Use::ColorWrite,
                 Use::Sampled(S::eFragmentShader | S::eComputeShader));
}

// Draws inside the caller's rendering, which must have the scene colour and the depth format from
// Start attached. The shader gets just the address of the sky record in the slot.
void RecordSky(vk::CommandBuffer cmd, std::uint64_t slot_address) {
    State& s = TheState();
    if (!s.sized) {
        return;
    }
    const auto& d = s.device->dispatch;
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, s.sky.pipeline, d);
    const vk::DescriptorSet textures = Textures::Set();
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, s.sky.layout, 0, textures, {}, d);
    SetWorldArea(cmd, s.render, d);
    const std::uint64_t sky = slot_address + SkyRecord;
    cmd.pushConstants(s.sky.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, sizeof(sky), &sky, d);
    cmd.draw(3, 1, 0, 0, d);
}

// Updates the exposure record in two dispatches: the first gathers the scene's brightness into the
// meter buffer, the second adapts the exposure from it with the grade. The scene colour must be
// shader-readable and no rendering may be open. Tone mapping later in the frame reads the result.
void RecordMeter(vk::CommandBuffer cmd, std::uint64_t slot_address) {
    State& s = TheState();
    if (!s.sized) {
        return;
    }
    // The frames that reach the meter drew the scene colour.
    s.never_drawn = false;
    const auto& d = s.device->dispatch;
    // The record carries over from one frame to the next, so the first use must start from zero
    // and not from whatever the new memory held.
    if (!s.flags.meter_cleared) {
        s.flags.meter_cleared = true;
        cmd.fillBuffer(s.meter.buffer, 0, sizeof(LookDetail::Meter), 0, d);
        MemoryBarrier(*s.device, cmd, S::eClear, A::eTransferWrite, S::eComputeShader,
                      A::eShaderStorageRead | A::eShaderStorageWrite);
    }
    // Last frame's readers of the record finish before it is written again.
    MemoryBarrier(*s.device, cmd, S::eFragmentShader | S::eComputeShader | S::eCopy, A::eNone,
                  S::eComputeShader, A::eNone);
    // Walks through 32 offsets, x changing each frame and y after eight. For n = 10, n % 8 = 2
    // gives x = 6 and n / 8 = 1 gives y = 7. The y index takes just the first four entries, and
    // the table has no duplicates, so no pair repeats within the 32 frames.
    const std::uint32_t n = (s.flags.meter_counter + 1) % 32;
    s.flags.meter_counter = n;
    const MeterPush meter{s.meter.address,
                          {s.render.width, s.render.height},
                          {OffsetTable[n % 8], OffsetTable[(n / 8) % 4]}};
    // One workgroup for each 64x64 pixel block, edges included: 1920x1080 takes 30x17 groups.
    Dispatch(s, cmd, s.meter_pipeline, s.meter_set, &meter, sizeof(meter),
             Blocks(s.render.width, 64), Blocks(s.render.height, 64));
    // The adapt pass reads and rewrites what the meter has just stored, so the first dispatch must
    // be finished and visible.
    MemoryBarrier(*s.device, cmd, S::eComputeShader, A::eShaderStorageWrite, S::eComputeShader,
                  A::eShaderStorageRead | A::eShaderStorageWrite);
    // At 1920x1080 there are 240 * 135 = 32400 cells, so each sample weighs 1 / 32400. This has to
    // match the 8x8 spacing of the metering offsets.
    const float cells = static_cast<float>(Blocks(s.render.width, 8)) *
                        static_cast<float>(Blocks(s.render.height, 8));
    const AdaptPush adapt{slot_address + GradeRecord, s.meter.address, 1.0f / cells, 0};
    Dispatch(s, cmd, s.adapt, {}, &adapt, sizeof(adapt), 1, 1);
    // Makes the adapted record visible to the tone mapping and composite shaders; the copy to the
    // host has a barrier of its own.
    MemoryBarrier(*s.device, cmd, S::eComputeShader, A::eShaderStorageWrite,
                  S::eFragmentShader | S::eComputeShader, A::eShaderStorageRead);
}

// Redraws a whole image with one triangle and leaves it readable by reader_stages. The old
// contents are discarded, so the shader must write every pixel and must not sample the image being
// drawn. It opens its own rendering and cannot be used inside another.
void DrawFullscreen(vk::CommandBuffer cmd, const Image& image, const Pipeline& pipeline,
                    vk::DescriptorSet set, const void* push, std::uint32_t push_size,
                    vk::PipelineStageFlags2 reader_stages) {
    const State& s = TheState();
    const auto& d = s.device->dispatch;
    // Earlier readers of the image are done before it is drawn anew.
    ImageBarrier(*s.device, cmd, image.image, Use::Undefined(reader_stages | S::eFragmentShader),
                 Use::ColorWrite);
    // Nothing is loaded, as the triangle covers the full extent.
    const vk::RenderingAttachmentInfo target =
        Attachment(image.view, L::eColorAttachmentOptimal, vk::AttachmentLoadOp::eDontCare,
                   vk::AttachmentStoreOp::eStore);
    cmd.beginRendering(vk::RenderingInfo{{}, {{0, 0}, image.extent}, 1, 0, target}, d);
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
    if (set) {
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline.layout, 0, set, {}, d);
    }
    SetWholeArea(cmd, image.extent, d);
    if (push_size != 0) {
        cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, push_size,
                          push, d);
    }
    cmd.draw(3, 1, 0, 0, d);
    cmd.endRendering(d);
    ImageBarrier(*s.device, cmd, image.image, Use::ColorWrite, Use::Sampled(reader_stages));
}

// Draws the bright parts of the scene at quarter size, adds the glowing objects, and blurs the
// result in two directions, with last frame's bloom fed back on request. The finished image is
// bloom[bloom_index]. The scene colour must be readable, and the scene depth in the
// depth-read-only layout that the bright set names.
void RecordBloom(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_address,
                 std::uint32_t slot_index,
                 const std::function<void(vk::CommandBuffer, vk::Extent2D)>& glow) {
    State& s = TheState();
    if (!s.sized) {
        return;
    }
    const auto& d = s.device->dispatch;
    // Done before the early return below, because tone mapping binds a bloom image in frames
    // without bloom too, and it must be in a readable layout by then.
    if (!s.flags.bloom_cleared) {
        s.flags.bloom_cleared = true;
        for (const Image& bloom : s.bloom) {
            ClearForSampling(*s.device, cmd, bloom.image, S::eFragmentShader, S::eFragmentShader);
        }
        Count(&LookDetail::Recorded::bloom_clears);
    }
    const auto flags = HeaderValue<std::uint32_t>(header, BloomFlags);
    if ((flags & 1) == 0 || !s.flags.bloom || !s.bright_written) {
        // A gap breaks the history: the next frame with bloom starts at image 0 without feedback,
        // so old glow does not flash up again.
        s.flags.bloom_history = false;
        return;
    }
    // With history the index goes 0, 1, 2, 0, which leaves the previous frame's result untouched
    // in image i + 2, modulo 3, and uses image next as scratch.
    const std::uint32_t i = s.flags.bloom_history ? (s.flags.bloom_index + 1) % 3 : 0;
    const std::uint32_t next = (i + 1) % 3;
    const std::uint64_t grade = slot_address + GradeRecord;

    const GradePush bright{
        grade,
        {1.0f / static_cast<float>(s.render.width), 1.0f / static_cast<float>(s.render.height)}};
    DrawFullscreen(cmd, s.bloom[i], s.bright, s.bright_set, &bright, sizeof(bright),
                   S::eFragmentShader);
    Count(&LookDetail::Recorded::bright_passes);

    // The header counts decide whether the extra rendering is opened; a frame with neither kind of
    // glow goes straight to the blur.
    const bool glow_draws = HeaderValue<std::uint32_t>(header, GlowDraws) != 0;
    const bool glow_work = HeaderValue<std::uint32_t>(header, GlowWork) != 0;
    if ((glow_draws || glow_work) && s.quarter_depth.image) {
        // The bright pass left the image readable. It becomes an attachment again with its
        // contents kept, because the glow is added on top of them.
        const vk::Image bloom = s.bloom[i].image;
        ImageBarrier(*s.device, cmd, bloom,
                     ImageUse{L::eShaderReadOnlyOptimal, S::eColorAttachmentOutput,
                              A::eColorAttachmentWrite},
                     Use::ColorReadWrite);
        // The quarter depth is reused by successive frames, so the earlier depth tests must finish
        // before the image is given up and refilled.
        const auto tests = S::eEarlyFragmentTests | S::eLateFragmentTests;
        ImageBarrier(*s.device, cmd, s.quarter_depth.image, Use::Undefined(tests),
                     Use::DepthReadWrite, vk::ImageAspectFlagBits::eDepth);
        const vk::RenderingAttachmentInfo colour =
            Attachment(s.bloom[i].view, L::eColorAttachmentOptimal, vk::AttachmentLoadOp::eLoad,
                       vk::AttachmentStoreOp::eStore);
        // The depth copy fills the whole image before anything tests against it, and nothing reads
        // it after the rendering, so it is neither loaded nor stored.
        const vk::RenderingAttachmentInfo depth =
            Attachment(s.quarter_depth.view, L::eDepthAttachmentOptimal,
                       vk::AttachmentLoadOp::eDontCare, vk::AttachmentStoreOp::eDontCare);
        cmd.beginRendering(vk::RenderingInfo{{}, {{0, 0}, s.quarter}, 1, 0, colour, &depth}, d);
        // Shares the bright pass's set, whose binding 1 is the scene depth.
        cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, s.depth_copy.pipeline, d);
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, s.depth_copy.layout, 0,
                               s.bright_set, {}, d);
        SetWholeArea(cmd, s.quarter, d);
        cmd.draw(3, 1, 0, 0, d);
        if (glow_draws) {
            DrawGlow(s, cmd, header, slot_address, slot_index);
        }
        // After DrawGlow the viewport is flipped, otherwise it is the whole quarter image, so the
        // callback cannot rely on an inherited one.
        if (glow_work && glow) {
            glow(cmd, s.quarter);
        }
        cmd.endRendering(d);
        ImageBarrier(*s.device, cmd, bloom, Use::ColorWrite, Use::Sampled(S::eFragmentShader));
        Count(&LookDetail::Recorded::glow_renderings);
    }

    // Steps one quarter-size texel sideways, 1 / 480 at a width of 480, reading image i and
    // writing image next.
    const BlurPush horizontal{grade, {1.0f / static_cast<float>(s.quarter.width), 0.0f}, 0, 0};
    DrawFullscreen(cmd, s.bloom[next], s.blur, s.horizontal_sets[i], &horizontal,
                   sizeof(horizontal), S::eFragmentShader);
    // Feedback needs both the header's bit and a bloom recorded last time; without the second, the
    // image bound as the last one holds no recent frame.
    const std::uint32_t feedback = (flags & 2) != 0 && s.flags.bloom_history ? 1 : 0;
    const BlurPush vertical{
        grade, {0.0f, 1.0f / static_cast<float>(s.quarter.height)}, feedback, 0};
    // Writes back into image i. That is allowed because this pass reads images next and last, and
    // the horizontal pass has already consumed the bright result.
    DrawFullscreen(cmd, s.bloom[i], s.blur, s.vertical_sets[i], &vertical, sizeof(vertical),
                   S::eFragmentShader);
    Count(&LookDetail::Recorded::blurs, 2);
    // Tells RecordAntialias and RecordComposite which image to sample, and the next frame where
    // the rotation stands.
    s.flags.bloom_index = i;
    s.flags.bloom_history = true;
}

// Brings the scene to the state that RecordComposite reads, by one of three routes: nothing
// recorded when the composite can read the scene itself, one 8-bit tone mapping pass into a
// picture, or tone mapping into the toned image followed by a compute pass or the upscaler. It
// must follow RecordMeter and RecordBloom, whose results it samples, and run outside a rendering.
void RecordAntialias(vk::CommandBuffer cmd, std::uint64_t slot_address,
                     const std::uint8_t* slot_bytes, bool hdr, vk::Extent2D target, float) {
    State& s = TheState();
    if (!s.sized) {
        return;
    }
    const auto& d = s.device->dispatch;
    const auto readers = S::eFragmentShader | S::eComputeShader;
    // Uploads the decode table once after a Start; the direct composite samples it.
    if (!s.flags.table) {
        s.flags.table = true;
        ImageBarrier(*s.device, cmd, s.decode_table.image, Use::Undefined(), Use::CopyTarget);
        const vk::BufferImageCopy region{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {256, 1, 1}};
        cmd.copyBufferToImage(s.ramp.buffer, s.decode_table.image, L::eTransferDstOptimal, region,
                              d);
        ImageBarrier(*s.device, cmd, s.decode_table.image, Use::CopyTarget,
                     Use::Sampled(S::eFragmentShader));
    }
    // Direct frames do not touch the pictures. When antialiasing is switched on after one, the
    // history would be from long ago, so it is cleared; the direct flag then goes false below, and
    // the clear happens once.
    if (!s.flags.pictures_cleared || (s.flags.antialiasing && s.flags.direct)) {
        s.flags.pictures_cleared = true;
        for (const Image& picture : s.pictures) {
            ClearForSampling(*s.device, cmd, picture.image, readers, readers);
        }
        Count(&LookDetail::Recorded::picture_clears);
    }
    const TonePush push{slot_address + GradeRecord, s.meter.address};

    const bool upscaler = Upscaler::IsOn();
    // The short routes serve plain 8-bit output on Turnip alone; HDR, the upscaler and
    // antialiasing all need the toned image.
    if (!hdr && !upscaler && !s.flags.antialiasing && s.driver_id == TurnipDriver) {
        // A distorted frame, or a target of another size than Resize was given, needs the
        // intermediate picture.
        const bool distorted = SlotValue<std::uint32_t>(slot_bytes, DistortedField) != 0;
        if (!distorted && target == s.output_extent) {
            // The composite reads the scene itself.
            s.flags.direct = true;
            return;
        }
        s.flags.direct = false;
        // Switches to the other picture, so the one shown last frame stays whole. RecordComposite
        // picks its set by this index.
        s.flags.picture_index ^= 1;
        DrawFullscreen(cmd, s.pictures[s.flags.picture_index], s.tone_8bit,
                       s.composite_sets[s.flags.bloom_index], &push, sizeof(push), readers);
        Count(&LookDetail::Recorded::tone_maps_8bit);
        return;
    }
    s.flags.direct = false;

    // Tone maps at the render size; the step to the output size happens in the upscaler or in the
    // compute pass below.
    DrawFullscreen(cmd, s.toned, s.tone, s.composite_sets[s.flags.bloom_index], &push, sizeof(push),
                   readers);
    Count(&LookDetail::Recorded::tone_maps);
    s.flags.picture_index ^= 1;
    const std::uint32_t p = s.flags.picture_index;
    const Image& picture = s.pictures[p];
    // The picture is rewritten completely, so its contents may go, but shaders still sampling it
    // from an earlier frame must finish first.
    ImageBarrier(*s.device, cmd, picture.image, Use::Undefined(readers),
                 Use::General(S::eComputeShader, A::eShaderStorageWrite));

    // The plain copy is the fallback, and the antialias set suits it as well, as both find the
    // toned image at binding 0 and the picture at 2.
    const Pipeline* pipeline = &s.copy;
    vk::DescriptorSet set = s.antialias_sets[p];
    const void* constants = nullptr;
    std::uint32_t constants_size = 0;
    // Declared out here because the push pointer may refer to it until Dispatch copies the value.
    const std::uint64_t antialias_constants = s.constants.address;
    if (upscaler) {
        Count(&LookDetail::Recorded::upscaler_records);
        // On success the upscaler has written the picture itself. The stages it used are not known
        // here, so the barrier waits for all commands.
        if (Upscaler::Record(cmd, picture.image, picture.view)) {
            ImageBarrier(*s.device, cmd, picture.image,
                         Use::General(S::eAllCommands, A::eMemoryWrite), Use::Sampled(readers));
            return;
        }
        // Without an output image of the upscaler's the toned image is copied up to size.
        if (s.upscale_written) {
            // Reads the upscaler's own output image instead of the toned one, copying it to the
            // picture or, with a sharpening above zero, sharpening it.
            set = s.upscale_sets[p];
            if (s.flags.sharpening > 0.0f) {
                pipeline = &s.sharpen;
                constants = &s.flags.sharpening;
                constants_size = sizeof(s.flags.sharpening);
            }
        }
    } else if (s.flags.antialiasing && s.antialias_written) {
        pipeline = &s.antialias;
        constants = &antialias_constants;
        constants_size = sizeof(antialias_constants);
    }
    if (pipeline == &s.copy) {
        Count(&LookDetail::Recorded::copies);
    } else if (pipeline == &s.sharpen) {
        Count(&LookDetail::Recorded::sharpens);
    } else {
        Count(&LookDetail::Recorded::antialiases);
    }
    // Groups of 8x8 pixels over the output size: 1920x1080 takes 240x135.
    Dispatch(s, cmd, *pipeline, set, constants, constants_size, Blocks(s.output_extent.width, 8),
             Blocks(s.output_extent.height, 8));
    ImageBarrier(*s.device, cmd, picture.image,
                 Use::General(S::eComputeShader, A::eShaderStorageWrite), Use::Sampled(readers));
}

// Draws the final picture into the rendering the caller has open, so it records no barrier and
// begins nothing. A peak above zero selects HDR output and must agree with the hdr value given to
// RecordAntialias. What it samples was fixed by that call through the direct flag and the two
// indices.
void RecordComposite(vk::CommandBuffer cmd, std::uint64_t slot_address,
                     const std::uint8_t* slot_bytes, vk::Extent2D target, float peak) {
    State& s = TheState();
    // An empty target draws nothing.
    if (!s.sized || target.width == 0 || target.height == 0) {
        return;
    }
    const auto& d = s.device->dispatch;
    const bool hdr = peak > 0.0f;
    const bool direct = s.flags.direct && !hdr;
    const Pipeline& pipeline = hdr ? s.hdr_output : direct ? s.direct_output : s.output;
    // The direct sets go by bloom image, because the shader adds the bloom itself; the output sets
    // go by picture.
    const vk::DescriptorSet set =
        direct ? s.direct_sets[s.flags.bloom_index] : s.output_sets[s.flags.picture_index];
    SetWholeArea(cmd, target, d);
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline.layout, 0, set, {}, d);
    const std::uint64_t grade = slot_address + GradeRecord;
    const auto stages = vk::ShaderStageFlagBits::eAllGraphics;
    if (hdr) {
        const HdrPush push{grade, s.meter.address, peak, 0};
        cmd.pushConstants(pipeline.layout, stages, 0, sizeof(push), &push, d);
    } else if (s.speedups) {
        // Passes the curve knots along in the push, so the shader need not fetch them from the
        // slot.
        CurvePush push{grade, s.meter.address, {}, 0};
        for (std::uint32_t channel = 0; channel < 3; ++channel) {
            for (std::uint32_t j = 0; j < 9; ++j) {
                // Spreads 7 knots over 9 entries by repeating both ends: j = 0 and 1 take knot 0,
                // j = 7 and 8 take knot 6. For channel 2 and j = 5 the knot is 4, read at byte 4 *
                // (16 + 4) = 80 of the knots and stored in entry 23.
                const std::uint32_t knot = std::clamp<std::uint32_t>(j, 1, 7) - 1;
                push.knots[9 * channel + j] =
                    SlotValue<float>(slot_bytes, KnotsField + 4 * (8 * channel + knot));
            }
        }
        cmd.pushConstants(pipeline.layout, stages, 0, sizeof(push), &push, d);
    } else {
        const TonePush push{grade, s.meter.address};
        cmd.pushConstants(pipeline.layout, stages, 0, sizeof(push), &push, d);
    }
    cmd.draw(3, 1, 0, 0, d);
    Count(&LookDetail::Recorded::composites);
}

// Logs the look values of the slot and then records the copy of the meter to the host. The
// exposure printed is therefore from an earlier frame, as this frame's copy has not even been
// submitted. The copy must be recorded outside a rendering.
void LogAndReadMeter(vk::CommandBuffer cmd, const std::uint8_t* slot_bytes,
                     std::uint32_t slot_index) {
    State& s = TheState();
    // Skips the formatting and the walk over the characters when the lines would be dropped.
    if (Common::Log::IsEnabled(Common::Log::Class::Render_Vulkan, Common::Log::Level::Info)) {
        const auto f = [slot_bytes](std::uint64_t offset) {
            return SlotValue<float>(slot_bytes, offset);
        };
        const auto u = [slot_bytes](std::uint64_t offset) {
            return SlotValue<std::uint32_t>(slot_bytes, offset);
        };
        Scene::Header header;
        // Copied out instead of cast, so the slot's bytes need not be aligned for the header type.
        std::memcpy(&header, slot_bytes, sizeof(header));
        const LookDetail::Meter read = LookDetail::ReadBack();
        const std::uint64_t g = GradeRecord;
        LOG_INFO(Render_Vulkan,
                 "Orvane look: exposure {:.3f} stops, range {:.3f}, speed {:.4f}, key {:.3f}; "
                 "last read exposure {:.3f}, adapted {:.4f}; saturation {:.3f}, lens {}; R curve "
                 "{:.3f} {:.3f} {:.3f} {:.3f} {:.3f} {:.3f} {:.3f}",
                 f(g), f(g + 4), f(g + 8), f(g + 12), read.exposure, read.adapted, f(g + 136),
                 u(g + 140), f(g + 16), f(g + 20), f(g + 24), f(g + 28), f(g + 32), f(g + 36),
                 f(g + 40));
        LOG_INFO(Render_Vulkan,
                 "Orvane bloom: flags {}, low ({:.3f} {:.3f} {:.3f} {:.3f}), high ({:.3f} {:.3f} "
                 "{:.3f} {:.3f}), correction ({:.3f} {:.3f} {:.3f} {:.3f}), depths ({:.3f} {:.3f} "
                 "{:.3f} {:.3f}), strength ({:.3f} {:.3f} {:.3f}), width ({:.3f} {:.3f}), "
                 "feedback {:.3f}",
                 u(BloomFlags), f(g + 144), f(g + 148), f(g + 152), f(g + 156), f(g + 160),
                 f(g + 164), f(g + 168), f(g + 172), f(g + 176), f(g + 180), f(g + 184), f(g + 188),
                 f(g + 192), f(g + 196), f(g + 200), f(g + 204), f(g + 208), f(g + 212), f(g + 216),
                 f(g + 224), f(g + 228), f(g + 232));
        const std::uint64_t k = SkyRecord;
        if (u(SkyField) != 0) {
            LOG_INFO(Render_Vulkan,
                     "Orvane sky: cube maps {} {} (blend {:.3f}), clouds {} opacity {:.3f}, sun "
                     "({:.2f} {:.2f} {:.2f}) size {:.4f} outer {:.2f} direction ({:.3f} {:.3f} "
                     "{:.3f})",
                     u(k + 292), u(k + 296), f(k + 288), u(k + 300), f(k + 236), f(k + 192),
                     f(k + 196), f(k + 200), f(k + 280), f(k + 284), f(k + 208), f(k + 212),
                     f(k + 216));
        } else {
            LOG_INFO(Render_Vulkan, "Orvane sky: none, background ({:.3f} {:.3f} {:.3f})",
                     f(Background), f(Background + 4), f(Background + 8));
        }
        const std::uint64_t l = LightRecord;
        std::string rows;
        // The first 64 bytes of the light record, as four rows of four floats.
        for (std::uint64_t row = 0; row < 4; ++row) {
            rows +=
                fmt::format("{}({:.4f} {:.4f} {:.4f} {:.4f})", row == 0 ? "" : " ", f(l + 16 * row),
                            f(l + 16 * row + 4), f(l + 16 * row + 8), f(l + 16 * row + 12));
        }
        LOG_INFO(Render_Vulkan,
                 "Orvane world: ambient cube maps {} {} and {} {} (blend {:.3f}), strength "
                 "{:.3f}, {} occluders, toning {:.3f}, gradation from {:.1f} over {:.1f}, "
                 "background from {:.1f} over {:.1f} strength {:.3f} level {:.2f}, shadows split "
                 "at {:.1f} {:.1f}, end at {:.1f}; first cascade rows {}",
                 u(l + 736), u(l + 740), u(l + 744), u(l + 748), f(l + 752), f(l + 668), u(l + 732),
                 f(l + 716), f(l + 688), f(l + 692), f(l + 696), f(l + 700), f(l + 704), f(l + 708),
                 f(l + 528), f(l + 532), f(l + 536), rows);
        // With a packet that does not fit its slot the room is empty, the loop below does not run
        // and the log shows zero characters.
        const Scene::Room room = FittingRoom(header, slot_index);
        const std::uint64_t characters = Scene::ArraysOf(room).characters;
        std::array<std::uint32_t, 4> counts{};
        for (std::uint32_t i = 0; i < room[5]; ++i) {
            const std::uint64_t at = characters + CharacterBytes * i;
            counts[0] += u(at + NormalMapField) == 0 ? 1 : 0;
            counts[1] += u(at + DetailMapField) == 0 ? 1 : 0;
            counts[2] += u(at + ReflectionField) == 0 ? 1 : 0;
            counts[3] += u(at + SelfTranslucencyField) != 0 ? 1 : 0;
        }
        LOG_INFO(Render_Vulkan,
                 "Orvane characters: {} draws, {} without a normal map, {} without a detail map, "
                 "{} without a reflection map, {} with self-translucency",
                 room[5], counts[0], counts[1], counts[2], counts[3]);
    }
    // Before the first RecordMeter the device buffer has no defined contents, so the zeros from
    // Start are left in the readback.
    if (s.flags.meter_cleared) {
        MemoryBarrier(*s.device, cmd, S::eComputeShader, A::eShaderStorageWrite, S::eCopy,
                      A::eTransferRead);
        cmd.copyBuffer(s.meter.buffer, s.readback.buffer,
                       vk::BufferCopy{0, 0, sizeof(LookDetail::Meter)}, s.device->dispatch);
        // Makes the copy visible to the host once the GPU has executed it. It does not make the
        // host wait, so ReadBack can still see an older frame.
        MemoryBarrier(*s.device, cmd, S::eCopy, A::eTransferWrite, S::eHost, A::eHostRead);
    }
}

} // namespace Orvane::Look

namespace Orvane::LookDetail {

// Call it before Start: the id is taken there, and pipelines already built keep the old choice.
void UseDriver(std::optional<std::uint32_t> driver_id) {
    Look::TheState().driver_answer = driver_id;
}

// A snapshot of the handles for tests. They go stale at the next Resize. picture_views gets the
// plain 8-bit views, while picture_srgb_views gets the sRGB ones that State calls picture_views.
Images TheImages() {
    const Look::State& s = Look::TheState();
    Images out;
    out.scene_color = s.scene_color.image;
    for (std::size_t n = 0; n < 3; ++n) {
        out.bloom[n] = s.bloom[n].image;
        out.bloom_views[n] = s.bloom[n].view;
    }
    out.quarter_depth = s.quarter_depth.image;
    out.toned = s.toned.image;
    out.toned_view = s.toned.view;
    for (std::size_t p = 0; p < 2; ++p) {
        out.pictures[p] = s.pictures[p].image;
        out.picture_views[p] = s.pictures[p].view;
        out.picture_srgb_views[p] = s.picture_views[p];
    }
    out.decode_table = s.decode_table.image;
    out.render = s.render;
    out.quarter = s.quarter;
    out.output = s.output_extent;
    return out;
}

vk::Buffer MeterBuffer() {
    return Look::TheState().meter.buffer;
}

// Copies the mapped readback without waiting for the GPU. Without a mapped buffer it returns a
// Meter as declared by default, so it can be called before Start.
Meter ReadBack() {
    Meter out;
    const Look::State& s = Look::TheState();
    if (s.readback.mapped != nullptr) {
        std::memcpy(&out, s.readback.mapped, sizeof(out));
    }
    return out;
}

// Returned by value, so later passes do not change what the caller holds.
Flags TheFlags() {
    return Look::TheState().flags;
}

// Reads and resets the counters under one lock, so a count made meanwhile by the render thread
// falls into this answer or the next and is not lost.
Recorded TakeRecorded() {
    Look::State& s = Look::TheState();
    const std::scoped_lock lock{s.recorded_mutex};
    return std::exchange(s.recorded, Recorded{});
}

} // namespace Orvane::LookDetail
