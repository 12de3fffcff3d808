/*
 * Makes the game's volumetric fog on the GPU: compute passes fill 3D images each frame and a
 * full-screen triangle lays the result over the scene. Start makes all objects, Resize then gives
 * the apply sets the depth and colour views, and Record must run in a frame before its apply
 * draws. Record uploads new noise, rebakes the maps when needed, then runs density, sun shadow and
 * scatter, each reading what the one before wrote. Clouds and shadows exist twice, so a pass
 * samples its last result while writing the other image. Everything shares one State, whose ready
 * and drawable flags decide whether the apply draws happen.
 */
#include "graphics/orvane/passes/fog.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "common/logging/log.h"
#include "common/unaligned.h"
#include "core/memory.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/shadows.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/renderer_thread.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures/textures.h"
#include "shaders/fog_apply_copy_frag.h"
#include "shaders/fog_apply_frag.h"
#include "shaders/fog_bake_comp.h"
#include "shaders/fog_darkness_comp.h"
#include "shaders/fog_density_comp.h"
#include "shaders/fog_density_speedups_comp.h"
#include "shaders/fog_scatter_comp.h"
#include "shaders/fog_shadow_comp.h"
#include "shaders/full_screen_vert.h"

namespace Orvane::Fog {

namespace {

using namespace BarrierNames;
using T = vk::DescriptorType;
using FogDetail::Volume;

// Byte offset from the start of the frame's slot, added to the slot's device address and pushed to
// the density and shadow shaders.
constexpr std::uint64_t LightOffset = 11904;
// This and the next three are offsets into the scene header. The sun's shadow is bit 0 of its
// byte; the counters are two 32-bit words each and the noise addresses two 64-bit words, one per
// noise volume.
constexpr std::size_t SunShadowByte = 516;
constexpr std::size_t MapCounters = 520;
constexpr std::size_t DarknessCounters = 528;
constexpr std::size_t NoiseAddresses = 536;
// Must stay a multiple of 8: Bake divides it by 8 without rounding up, so 128 gives 16 groups a
// side.
constexpr std::uint32_t MapEdge = 128;
constexpr std::uint32_t MapDepth = 32;
constexpr std::uint32_t NoiseEdge = 64;
// Has to match the Volume enumeration, whose values index the images directly.
constexpr std::size_t VolumeCount = 11;
// Unreadable noise addresses warned about; later ones are not.
constexpr std::size_t WarnedLimit = 16;

// Size of the view's fog grid. It sets the extent of the images, the dispatch sizes and the
// shaders' specialization constants, so the three can only change together, through a new Start.
struct Froxels {
    std::uint32_t columns;
    std::uint32_t rows;
    std::uint32_t slices;
};
// By quality: original, medium, low.
constexpr std::array<Froxels, 3> FroxelTable{{{160, 90, 128}, {120, 68, 96}, {80, 45, 64}}};

// The last enumerator of this and the following index enumerations is the count that sizes the
// matching array in State.
enum SamplerIndex : std::size_t { LinearClamp, LinearRepeat, MapSampler, NearestClamp, Samplers };
enum LayoutIndex : std::size_t {
    BakeLayout,
    DarknessLayout,
    DensityLayout,
    ShadowLayout,
    ScatterLayout,
    ApplyLayout,
    Layouts
};
// First index of each group of sets. A pair is picked by adding 0 or 1, and scatter has four sets,
// 8 to 11, one for each pairing of a cloud and a shadow image.
enum SetIndex : std::size_t {
    Bake0 = 0,
    Darkness0 = 2,
    Density0 = 4,
    Shadow0 = 6,
    Scatter0 = 8,
    Apply0 = 12,
    Apply1 = 13,
    Sets = 14
};
enum PipelineIndex : std::size_t {
    BakePipe,
    DarknessPipe,
    DensityPipe,
    ShadowPipe,
    ScatterPipe,
    ApplyPipe,
    ApplyCopyPipe,
    Pipelines
};

// Push constants of the map bake, 16 bytes as its pipeline declares: the fog record's device
// address, then which of the two maps to make. The pad fills the block to its 8-byte alignment.
struct FogAndLayer {
    std::uint64_t fog;
    std::uint32_t layer;
    std::uint32_t pad;
};
// Push constants shared by density and shadow: two device addresses inside the same slot.
struct FogAndLight {
    std::uint64_t fog;
    std::uint64_t light;
};

// All the pass keeps between frames. Release puts it back to these defaults, so the defaults must
// describe images that hold nothing yet.
struct State {
    // Null means nothing was made, and Release then returns at once.
    const Device* device = nullptr;
    Memory* memory = nullptr;
    vk::Format color = vk::Format::eUndefined;
    Froxels froxels = FroxelTable[0];
    bool shadows = true;
    // Everything is made.
    bool ready = false;
    // The images still have undefined contents and layout; the next Record prepares them before
    // any other use.
    bool first_record = true;
    // Set by SetShadows, which has no command buffer, and carried out by the next Record.
    bool reset_shadows = false;
    // Which image of the pair the last pass wrote, for clouds and, below, for shadows. The shadow
    // index moves only in frames whose shadow pass runs, so the two can differ.
    std::uint32_t density_index = 0;
    std::uint32_t shadow_index = 0;
    // Guest addresses of the noise the images hold; zero while an image has none.
    std::array<std::uint64_t, 2> uploaded{};
    // False after any noise upload: both maps are then baked again, whatever their counters say.
    bool maps_valid = false;
    // Header counters as of the last bake. A difference in either direction means a change, so a
    // counter that wraps or restarts is still noticed.
    std::array<std::uint32_t, 2> baked_maps{};
    std::array<std::uint32_t, 2> baked_darkness{};
    // The frame Record last ran for has both of its noise volumes in place.
    bool drawable = false;
    std::array<vk::Sampler, Samplers> samplers{};
    std::array<Image, VolumeCount> volumes{};
    // One half for each noise volume, so both can be copied in the same frame.
    Buffer staging{};
    std::array<vk::DescriptorSetLayout, Layouts> layouts{};
    vk::DescriptorPool pool;
    std::array<vk::DescriptorSet, Sets> sets{};
    // Whether Resize gave the set its depth and colour; a set without them must not be drawn with.
    std::array<bool, 2> apply_written{};
    std::array<Pipeline, Pipelines> pipelines{};
    std::vector<std::uint64_t> warned;
    // Overrides the speedups setting when it has a value.
    std::optional<bool> speedups;
    FogDetail::Recorded recorded;
};

constexpr auto& TheState = PassStateOf<State>;

const Image& VolumeOf(const State& s, Volume volume) {
    return s.volumes[static_cast<std::size_t>(volume)];
}

// Destroys everything and returns the state to its defaults. The pool and layouts go before the
// samplers, because the layouts hold them as immutable samplers and Vulkan wants those to outlive
// the layouts and sets made with them.
void Release(State& s) {
    if (s.device == nullptr) {
        return;
    }
    Destroy(*s.device, s.pipelines);
    Destroy(*s.device, s.pool);
    for (vk::DescriptorSetLayout& layout : s.layouts) {
        Destroy(*s.device, layout);
    }
    for (vk::Sampler& sampler : s.samplers) {
        Destroy(*s.device, sampler);
    }
    for (Image& volume : s.volumes) {
        s.memory->DestroyImage(volume);
    }
    s.memory->Destroy(s.staging);
    // The override is kept across the reset, since it is set before the Start that is to use it
    // and a Start goes through here.
    const std::optional<bool> speedups = s.speedups;
    s = State{};
    s.speedups = speedups;
}

// Has to run before MakeSets, whose layouts point at these samplers. False if a single one is
// missing.
bool MakeSamplers(State& s) {
    const Device& device = *s.device;
    const auto repeat = vk::SamplerAddressMode::eRepeat;
    s.samplers[LinearClamp] = MakeClampedSampler(device, vk::Filter::eLinear);
    s.samplers[LinearRepeat] = MakeSampler(device, vk::Filter::eLinear, repeat, repeat);
    s.samplers[MapSampler] =
        MakeSampler(device, vk::Filter::eLinear, repeat, vk::SamplerAddressMode::eClampToBorder);
    s.samplers[NearestClamp] = MakeClampedSampler(device, vk::Filter::eNearest);
    return std::ranges::all_of(s.samplers, [](vk::Sampler sampler) { return bool(sampler); });
}

// Makes the eleven images and the staging buffer, stopping at the first failure. What was made by
// then stays in the state for Release to destroy.
bool MakeVolumes(State& s) {
    using U = vk::ImageUsageFlagBits;
    // Transfer source only to be looked at.
    const vk::ImageUsageFlags written =
        U::eTransferDst | U::eSampled | U::eStorage | U::eTransferSrc;
    // Noise is only ever filled by a copy, so it goes without storage usage.
    const vk::ImageUsageFlags copied = U::eTransferDst | U::eSampled | U::eTransferSrc;
    const vk::Extent2D froxel{s.froxels.columns, s.froxels.rows};
    const vk::Extent2D map{MapEdge, MapEdge};
    const vk::Extent2D noise{NoiseEdge, NoiseEdge};
    struct Made {
        vk::Format format;
        vk::Extent2D extent;
        std::uint32_t depth;
        vk::ImageUsageFlags usage;
    };
    constexpr auto R8 = vk::Format::eR8Unorm;
    // Rows follow the order of the Volume enumeration: a row moved here would give a volume
    // another's format and size. At 160 by 90 by 128 a volume has 1,843,200 froxels, so the
    // half-float one, at 8 bytes each, takes about 14.7 MB.
    const std::array<Made, VolumeCount> made{{
        {vk::Format::eR8G8Unorm, froxel, s.froxels.slices, written},
        {R8, froxel, s.froxels.slices, written},
        {vk::Format::eR8G8Unorm, froxel, s.froxels.slices, written},
        {R8, froxel, s.froxels.slices, written},
        {vk::Format::eR16G16B16A16Sfloat, froxel, s.froxels.slices, written},
        {R8, map, MapDepth, written},
        {R8, map, MapDepth, written},
        {R8, map, MapDepth, written},
        {R8, map, MapDepth, written},
        {R8, noise, NoiseEdge, copied},
        {R8, noise, NoiseEdge, copied},
    }};
    for (std::size_t i = 0; i < VolumeCount; ++i) {
        s.volumes[i] =
            s.memory->CreateVolume(made[i].format, made[i].extent, made[i].depth, made[i].usage);
        if (!s.volumes[i].image) {
            return false;
        }
    }
    s.staging = s.memory->CreateBuffer(2 * FogDetail::NoiseBytes,
                                       vk::BufferUsageFlagBits::eTransferSrc, Placement::Staging);
    // Upload writes through this pointer without testing it, so a buffer that is not mapped counts
    // as a failure.
    return s.staging.mapped != nullptr;
}

// Makes the layouts, a pool and the fourteen sets, without putting images in them: WriteSets and
// Resize do that.
bool MakeSets(State& s) {
    const auto compute = vk::ShaderStageFlagBits::eCompute;
    const auto fragment = vk::ShaderStageFlagBits::eFragment;
    // The sampler is built into the layout as an immutable one, which is why the later writes pass
    // an empty sampler and only a view and a layout.
    const auto sampled = [&](std::uint32_t binding, SamplerIndex sampler,
                             vk::ShaderStageFlags stages) {
        return vk::DescriptorSetLayoutBinding{binding, T::eCombinedImageSampler, 1, stages,
                                              &s.samplers[sampler]};
    };
    const auto storage = [&](std::uint32_t binding) {
        return vk::DescriptorSetLayoutBinding{binding, T::eStorageImage, 1, compute};
    };
    const std::array<vk::DescriptorSetLayoutBinding, 2> bake{sampled(0, LinearRepeat, compute),
                                                             storage(1)};
    const std::array<vk::DescriptorSetLayoutBinding, 2> darkness{sampled(0, MapSampler, compute),
                                                                 storage(1)};
    // Binding 1 is left out here, as binding 2 is in the scatter layout; the numbers have to agree
    // with those WriteSets uses.
    const std::array<vk::DescriptorSetLayoutBinding, 6> density{
        sampled(0, LinearClamp, compute), sampled(2, MapSampler, compute),
        sampled(3, MapSampler, compute),  sampled(4, MapSampler, compute),
        sampled(5, MapSampler, compute),  storage(6)};
    const std::array<vk::DescriptorSetLayoutBinding, 2> shadow{sampled(0, LinearClamp, compute),
                                                               storage(1)};
    const std::array<vk::DescriptorSetLayoutBinding, 4> scatter{
        sampled(0, LinearRepeat, compute), sampled(1, NearestClamp, compute),
        sampled(3, NearestClamp, compute), storage(4)};
    const std::array<vk::DescriptorSetLayoutBinding, 3> apply{sampled(0, NearestClamp, fragment),
                                                              sampled(1, LinearClamp, fragment),
                                                              sampled(2, NearestClamp, fragment)};
    const Device& device = *s.device;
    const auto make = [&](std::span<const vk::DescriptorSetLayoutBinding> bindings,
                          LayoutIndex index) {
        s.layouts[index] = MakeSetLayout(device, bindings);
        return static_cast<bool>(s.layouts[index]);
    };
    if (!make(bake, BakeLayout) || !make(darkness, DarknessLayout) ||
        !make(density, DensityLayout) || !make(shadow, ShadowLayout) ||
        !make(scatter, ScatterLayout) || !make(apply, ApplyLayout)) {
        return false;
    }
    // The counts must add up to Sets: four pairs, four scatter sets and two apply sets make 14.
    s.pool = MakePool(
        device, {{bake, 2}, {darkness, 2}, {density, 2}, {shadow, 2}, {scatter, 4}, {apply, 2}});
    if (!s.pool) {
        return false;
    }
    const auto& l = s.layouts;
    // One layout per set in the order of SetIndex; an entry out of place would give a set the
    // wrong bindings.
    const std::array<vk::DescriptorSetLayout, Sets> layouts{
        l[BakeLayout],    l[BakeLayout],    l[DarknessLayout], l[DarknessLayout], l[DensityLayout],
        l[DensityLayout], l[ShadowLayout],  l[ShadowLayout],   l[ScatterLayout],  l[ScatterLayout],
        l[ScatterLayout], l[ScatterLayout], l[ApplyLayout],    l[ApplyLayout]};
    return AllocateSets(device, s.pool, layouts, s.sets.data());
}

// Fills every binding whose image lasts as long as the state, once per Start. Bindings 0 and 2 of
// the apply sets depend on the render size and are left to Resize.
void WriteSets(const State& s) {
    // The volumes stay in the general layout from the first record on, so one layout serves
    // sampling, storage, clears and copies.
    const auto view = [&](Volume volume) {
        return vk::DescriptorImageInfo{{}, VolumeOf(s, volume).view, L::eGeneral};
    };
    constexpr auto Combined = T::eCombinedImageSampler;
    constexpr auto Storage = T::eStorageImage;
    std::vector<ImageWrite> writes;
    for (std::size_t n = 0; n < 2; ++n) {
        const Volume noise = n == 0 ? Volume::Noise0 : Volume::Noise1;
        const Volume map = n == 0 ? Volume::Map0 : Volume::Map1;
        const Volume darkness = n == 0 ? Volume::Darkness0 : Volume::Darkness1;
        const Volume clouds = n == 0 ? Volume::Clouds0 : Volume::Clouds1;
        // Set n writes image n and samples the other as history. With n = 1, density writes
        // Clouds1 and reads Clouds0, and the next frame does the reverse.
        const Volume last_clouds = n == 0 ? Volume::Clouds1 : Volume::Clouds0;
        const Volume shadow = n == 0 ? Volume::Shadow0 : Volume::Shadow1;
        const Volume last_shadow = n == 0 ? Volume::Shadow1 : Volume::Shadow0;
        writes.push_back({s.sets[Bake0 + n], 0, Combined, view(noise)});
        writes.push_back({s.sets[Bake0 + n], 1, Storage, view(map)});
        writes.push_back({s.sets[Darkness0 + n], 0, Combined, view(map)});
        writes.push_back({s.sets[Darkness0 + n], 1, Storage, view(darkness)});
        writes.push_back({s.sets[Density0 + n], 0, Combined, view(last_clouds)});
        // The maps and darkness volumes are not alternated: both density sets see all four.
        writes.push_back({s.sets[Density0 + n], 2, Combined, view(Volume::Map0)});
        writes.push_back({s.sets[Density0 + n], 3, Combined, view(Volume::Darkness0)});
        writes.push_back({s.sets[Density0 + n], 4, Combined, view(Volume::Map1)});
        writes.push_back({s.sets[Density0 + n], 5, Combined, view(Volume::Darkness1)});
        writes.push_back({s.sets[Density0 + n], 6, Storage, view(clouds)});
        writes.push_back({s.sets[Shadow0 + n], 0, Combined, view(last_shadow)});
        writes.push_back({s.sets[Shadow0 + n], 1, Storage, view(shadow)});
    }
    // Covers each pairing of current clouds and current shadow. For d = 1 and sh = 0 the set is 8
    // + 2 + 0 = 10, reading Clouds1 and Shadow0; Record works out the same index.
    for (std::size_t d = 0; d < 2; ++d) {
        for (std::size_t sh = 0; sh < 2; ++sh) {
            const std::size_t set = Scatter0 + 2 * d + sh;
            writes.push_back({s.sets[set], 0, Combined, view(Volume::Noise0)});
            writes.push_back(
                {s.sets[set], 1, Combined, view(d == 0 ? Volume::Clouds0 : Volume::Clouds1)});
            writes.push_back(
                {s.sets[set], 3, Combined, view(sh == 0 ? Volume::Shadow0 : Volume::Shadow1)});
            writes.push_back({s.sets[set], 4, Storage, view(Volume::Scattered)});
        }
    }
    writes.push_back({s.sets[Apply0], 1, Combined, view(Volume::Scattered)});
    writes.push_back({s.sets[Apply1], 1, Combined, view(Volume::Scattered)});
    WriteImages(*s.device, writes);
}

// Adds five compute and two graphics pipelines to one batch and builds them together; a single
// failure fails the fog.
bool MakePipelines(State& s) {
    const Device& device = *s.device;
    const vk::DescriptorSetLayout textures = Textures::SetLayout();
    const vk::DescriptorSetLayout cascades = Shadows::SetLayout();
    // The bake and density pipelines include the texture set's layout and the shadow pipeline the
    // cascades', so both of those must exist before Start.
    if (!textures || !cascades) {
        LOG_ERROR(Render_Vulkan, "Orvane: the fog needs the texture and the shadow sets first");
        return false;
    }
    // Constants 0, 1 and 2 are the columns, rows and slices, 4 bytes each at offsets 0, 4 and 8 of
    // the array below. The bake and darkness pipelines get none, as the maps have the same size at
    // every quality.
    const std::array<vk::SpecializationMapEntry, 3> entries{vk::SpecializationMapEntry{0, 0, 4},
                                                            vk::SpecializationMapEntry{1, 4, 4},
                                                            vk::SpecializationMapEntry{2, 8, 4}};
    const std::array<std::uint32_t, 3> sizes{s.froxels.columns, s.froxels.rows, s.froxels.slices};
    const vk::SpecializationInfo froxels{static_cast<std::uint32_t>(entries.size()), entries.data(),
                                         sizeof(sizes), sizes.data()};
    PipelineBatch batch{device};
    const auto compute = [&](Pipeline& into, std::span<const std::uint32_t> code,
                             std::uint32_t push,
                             std::initializer_list<vk::DescriptorSetLayout> layouts,
                             const vk::SpecializationInfo* specialization) {
        batch.Add(into, code, push,
                  std::span<const vk::DescriptorSetLayout>{layouts.begin(), layouts.size()},
                  specialization);
    };
    // Decided here only, so changing the setting or the override has no effect on pipelines
    // already made.
    const bool speedups = s.speedups.value_or(Settings::ExperimentalSpeedups());
    const auto& l = s.layouts;
    auto& p = s.pipelines;
    compute(p[BakePipe], Shaders::fog_bake_comp, 16, {l[BakeLayout], textures}, nullptr);
    compute(p[DarknessPipe], Shaders::fog_darkness_comp, 8, {l[DarknessLayout]}, nullptr);
    compute(p[DensityPipe],
            speedups ? std::span<const std::uint32_t>{Shaders::fog_density_speedups_comp}
                     : std::span<const std::uint32_t>{Shaders::fog_density_comp},
            16, {l[DensityLayout], textures}, &froxels);
    compute(p[ShadowPipe], Shaders::fog_shadow_comp, 16, {l[ShadowLayout], cascades}, &froxels);
    compute(p[ScatterPipe], Shaders::fog_scatter_comp, 8, {l[ScatterLayout]}, &froxels);

    // Both graphics pipelines use the apply set layout and an 8-byte push, the fog record's
    // address, so DrawApply can draw with either.
    const auto graphics = [&](Pipeline& into, std::span<const std::uint32_t> fragment,
                              const vk::PipelineColorBlendAttachmentState* blend) {
        GraphicsPipelineInfo info;
        info.vertex = Shaders::full_screen_vert;
        info.fragment = fragment;
        info.color_format = s.color;
        info.topology = vk::PrimitiveTopology::eTriangleList;
        info.blend_state = blend;
        info.push_size = 8;
        info.set_layouts = std::span{&s.layouts[ApplyLayout], 1};
        batch.Add(into, info);
    };
    using F = vk::BlendFactor;
    // The shader's colour is added as it is and the target is scaled by one minus alpha: with an
    // alpha of 0.25 the scene keeps 75 percent.
    const vk::PipelineColorBlendAttachmentState premultiplied =
        BlendOn(F::eOne, F::eOneMinusSrcAlpha, F::eOne, F::eOneMinusSrcAlpha);
    graphics(p[ApplyPipe], Shaders::fog_apply_frag, &premultiplied);
    graphics(p[ApplyCopyPipe], Shaders::fog_apply_copy_frag, nullptr);
    if (!batch.Build()) {
        LOG_ERROR(Render_Vulkan, "Orvane: a fog pipeline could not be made");
        return false;
    }
    return true;
}

using Renderer::HeaderValue;

// One mip and one layer are the whole of a 3D image, as its depth slices are not layers.
constexpr vk::ImageSubresourceRange Whole{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
constexpr auto ShaderAccess =
    A::eShaderSampledRead | A::eShaderStorageRead | A::eShaderStorageWrite;

// Needs the image in the general layout; the barriers before and after are the caller's job.
void Clear(const State& s, vk::CommandBuffer cmd, Volume volume, std::array<float, 4> value) {
    cmd.clearColorImage(VolumeOf(s, volume).image, L::eGeneral, vk::ClearColorValue{value}, Whole,
                        s.device->dispatch);
}

// Takes all the images out of the undefined layout and clears those that may be sampled before a
// pass has written them: density reads last frame's clouds, and scatter reads a shadow volume even
// if the shadow pass never runs. Noise, maps and darkness need no clear, because Record goes no
// further until both noises are uploaded, and Bake then fills the rest.
void FirstRecord(const State& s, vk::CommandBuffer cmd) {
    std::array<vk::ImageMemoryBarrier2, VolumeCount> barriers{};
    for (std::size_t i = 0; i < VolumeCount; ++i) {
        barriers[i] = Transition(s.volumes[i].image, Use::Undefined(),
                                 Use::General(S::eClear | S::eCopy | S::eComputeShader,
                                              A::eTransferWrite | ShaderAccess),
                                 Whole);
    }
    ImageBarriers(*s.device, cmd, barriers);
    Clear(s, cmd, Volume::Clouds0, {0, 0, 0, 0});
    Clear(s, cmd, Volume::Clouds1, {0, 0, 0, 0});
    // One is the value for no shadow, the same that switching the shadows off restores.
    Clear(s, cmd, Volume::Shadow0, {1, 1, 1, 1});
    Clear(s, cmd, Volume::Shadow1, {1, 1, 1, 1});
    Clear(s, cmd, Volume::Scattered, {0, 0, 0, 1});
    MemoryBarrier(*s.device, cmd, S::eClear, A::eTransferWrite,
                  S::eComputeShader | S::eFragmentShader, ShaderAccess);
}

// Copies a new noise volume of the header into its image; false when there is none or it
// cannot be read (the volume keeps what it held).
bool Upload(State& s, vk::CommandBuffer cmd, std::uint32_t n, std::uint64_t address) {
    // The address alone decides: zero names no volume, and one already held is not copied again.
    if (address == 0 || address == s.uploaded[n]) {
        return false;
    }
    const void* source = reinterpret_cast<const void*>(address);
    if (!Core::GuestCanRead(source, FogDetail::NoiseBytes)) {
        // Each address is warned about once, or the log would get a line every frame the game
        // names it.
        if (std::ranges::find(s.warned, address) == s.warned.end() &&
            s.warned.size() < WarnedLimit) {
            s.warned.push_back(address);
            LOG_WARNING(Render_Vulkan,
                        "Orvane: the fog's noise volume {} at {:#x} cannot be read; the fog is "
                        "not drawn while the game names it",
                        n, address);
        }
        return false;
    }
    // Volume 1 starts at the second half of the staging buffer, so it does not overwrite volume 0,
    // whose copy may be recorded in the same commands.
    const std::uint64_t offset = n * FogDetail::NoiseBytes;
    std::memcpy(s.staging.mapped + offset, source, FogDetail::NoiseBytes);
    // Zero row length and image height mean tightly packed texels: 64 * 64 * 64 at one byte each,
    // 262,144 bytes.
    const vk::BufferImageCopy region{offset,    0,
                                     0,         {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                     {0, 0, 0}, {NoiseEdge, NoiseEdge, NoiseEdge}};
    cmd.copyBufferToImage(s.staging.buffer,
                          VolumeOf(s, n == 0 ? Volume::Noise0 : Volume::Noise1).image, L::eGeneral,
                          region, s.device->dispatch);
    s.uploaded[n] = address;
    // Either noise makes both maps stale, as the flag is shared.
    s.maps_valid = false;
    ++s.recorded.uploads;
    return true;
}

// Binds the sets from index 0 in the order given, which must be that of the pipeline's layouts.
// The push bytes are copied while recording, so callers may pass locals. No barrier is recorded
// here.
void Dispatch(const State& s, vk::CommandBuffer cmd, const Pipeline& pipeline,
              std::initializer_list<vk::DescriptorSet> sets, const void* push,
              std::uint32_t push_bytes, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    const auto& d = s.device->dispatch;
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline.pipeline, d);
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, pipeline.layout, 0,
                           vk::ArrayProxy<const vk::DescriptorSet>{
                               static_cast<std::uint32_t>(sets.size()), sets.begin()},
                           {}, d);
    cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eCompute, 0, push_bytes, push, d);
    cmd.dispatch(x, y, z, d);
}

// Brings the two maps and their darkness volumes up to date, doing only what changed. With header
// map counters 5 and 7, baked ones 5 and 6 and unchanged darkness, only the second map is baked,
// and its darkness with it.
void Bake(State& s, vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t fog) {
    const vk::DescriptorSet textures = Textures::Set();
    bool ran = false;
    for (std::uint32_t n = 0; n < 2; ++n) {
        const auto map = HeaderValue<std::uint32_t>(header, MapCounters + 4 * n);
        const auto darkness = HeaderValue<std::uint32_t>(header, DarknessCounters + 4 * n);
        const bool bake = !s.maps_valid || map != s.baked_maps[n];
        if (bake) {
            const FogAndLayer push{fog, n, 0};
            Dispatch(s, cmd, s.pipelines[BakePipe], {s.sets[Bake0 + n], textures}, &push,
                     sizeof(push), MapEdge / 8, MapEdge / 8, MapDepth);
            // The darkness pass samples the map just written, so the write has to be finished and
            // visible first. Density, later in the frame, relies on this barrier for the map too.
            MemoryBarrier(*s.device, cmd, S::eComputeShader, A::eShaderStorageWrite,
                          S::eComputeShader, A::eShaderSampledRead);
            ++s.recorded.bakes;
        }
        // Darkness is computed from the map, so a new map forces it even when its own counter
        // stands still.
        if (bake || darkness != s.baked_darkness[n]) {
            Dispatch(s, cmd, s.pipelines[DarknessPipe], {s.sets[Darkness0 + n]}, &fog, sizeof(fog),
                     MapEdge / 8, MapEdge / 8, MapDepth);
            ++s.recorded.darkness;
            ran = true;
        }
        s.baked_maps[n] = map;
        s.baked_darkness[n] = darkness;
    }
    // Set after the loop: inside it, the first map would mark the second as valid before it was
    // baked.
    s.maps_valid = true;
    // Every bake also runs darkness, so this one flag tells whether density must wait for new
    // darkness.
    if (ran) {
        MemoryBarrier(*s.device, cmd, S::eComputeShader, A::eShaderStorageWrite, S::eComputeShader,
                      A::eShaderSampledRead);
    }
}

// Rounds up so the last, partly filled group is still run: 90 rows in groups of 8 need 12, where
// plain division would give 11. The size must not be zero.
std::uint32_t Groups(std::uint32_t count, std::uint32_t size) {
    return (count + size - 1) / size;
}

} // namespace

// Remakes everything for a device and colour format. False means something failed. True does not
// promise fog, as a device without 8-bit storage images also gives true and leaves the state not
// ready.
bool Start(const Device& device, Memory& memory, vk::Format color) {
    State& s = Restart(&Release, device, memory);
    s.color = color;
    const Settings::Values settings = Settings::Get();
    // "off" keeps the fog at its lowest size: the game's scenes rely on it.
    const auto quality = std::min<std::uint32_t>(static_cast<std::uint32_t>(settings.fog_quality),
                                                 FroxelTable.size() - 1);
    // Settings past the table use its last row: a value of 3 is clamped to 2, the 80 by 45 by 64
    // grid.
    s.froxels = FroxelTable[quality];
    s.shadows = settings.fog_shadows;
    if (!device.storage_8bit_images) {
        LOG_WARNING(Render_Vulkan, "Orvane: no 8-bit storage images, so no fog");
        return true;
    }
    // The order matters: the sets need the samplers, and the writes that follow need the views of
    // the volumes.
    if (!MakeSamplers(s) || !MakeVolumes(s) || !MakeSets(s)) {
        LOG_ERROR(Render_Vulkan, "Orvane: the fog's volumes or sets failed");
        return false;
    }
    WriteSets(s);
    // Set last, so a ready state has its images, sets and pipelines complete.
    s.ready = MakePipelines(s);
    return s.ready;
}

// Gives the apply sets new views, the scene colour for the first and the glass copy for the
// second. It has to follow each Start as well, since a Start forgets what was written.
void Resize(vk::ImageView scene_depth, vk::ImageView scene_color, vk::ImageView glass_copy) {
    State& s = TheState();
    // Cleared before the early return, so a missing view stops the draws instead of leaving them
    // with old ones.
    s.apply_written = {};
    if (!s.ready || !scene_depth) {
        return;
    }
    // The images must be in these layouts, depth read-only and shader read-only, when the apply
    // draws sample them.
    const vk::DescriptorImageInfo depth{{}, scene_depth, L::eDepthReadOnlyOptimal};
    std::vector<ImageWrite> writes;
    const std::array<vk::ImageView, 2> colours{scene_color, glass_copy};
    for (std::size_t n = 0; n < 2; ++n) {
        if (!colours[n]) {
            continue;
        }
        writes.push_back({s.sets[Apply0 + n], 0, T::eCombinedImageSampler, depth});
        writes.push_back({s.sets[Apply0 + n], 2, T::eCombinedImageSampler,
                          vk::DescriptorImageInfo{{}, colours[n], L::eShaderReadOnlyOptimal}});
        s.apply_written[n] = true;
    }
    WriteImages(*s.device, writes);
}

// Returns false only on the change from on to off, which also asks for the shadow volumes to be
// reset; repeating the same value does nothing more.
bool SetShadows(bool on) {
    State& s = TheState();
    PassesDetail::NoteCall(on ? "Fog::SetShadows(1)" : "Fog::SetShadows(0)");
    const bool switched_off = s.shadows && !on;
    if (switched_off) {
        s.reset_shadows = true;
    }
    s.shadows = on;
    return !switched_off;
}

// Records the frame's compute work, outside any rendering since it clears, copies and dispatches.
// The slot address is a device address the shaders read through.
void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_address) {
    State& s = TheState();
    // Stays false on every early return, so the apply draws of a frame without fog are skipped.
    s.drawable = false;
    if (!s.ready) {
        return;
    }
    // Done even if the noise is not there yet, so the images are in the general layout before the
    // uploads below.
    if (std::exchange(s.first_record, false)) {
        FirstRecord(s, cmd);
    }
    // With the shadow pass off nothing overwrites the old shadows, and scatter would go on
    // sampling them. Both images are cleared because either index may be current.
    if (std::exchange(s.reset_shadows, false)) {
        MemoryBarrier(*s.device, cmd, S::eComputeShader, A::eShaderStorageWrite, S::eClear,
                      A::eTransferWrite);
        Clear(s, cmd, Volume::Shadow0, {1, 1, 1, 1});
        Clear(s, cmd, Volume::Shadow1, {1, 1, 1, 1});
        MemoryBarrier(*s.device, cmd, S::eClear, A::eTransferWrite, S::eComputeShader,
                      ShaderAccess);
    }
    // Earlier frames may still be using the volumes, so their shader work has to end before noise
    // is copied or maps are baked over them.
    MemoryBarrier(*s.device, cmd, S::eComputeShader | S::eFragmentShader, A::eShaderStorageWrite,
                  S::eCopy | S::eComputeShader, A::eTransferWrite | ShaderAccess);
    const std::array<std::uint64_t, 2> noise{
        HeaderValue<std::uint64_t>(header, NoiseAddresses),
        HeaderValue<std::uint64_t>(header, NoiseAddresses + 8)};
    // Two separate calls, not one condition: joined by an or, a successful first upload would skip
    // the second.
    const bool first = Upload(s, cmd, 0, noise[0]);
    const bool second = Upload(s, cmd, 1, noise[1]);
    if (first || second) {
        MemoryBarrier(*s.device, cmd, S::eCopy, A::eTransferWrite, S::eComputeShader,
                      A::eShaderSampledRead);
    }
    // A volume the header names but that could not be read leaves the previous one in place:
    // the fog waits rather than draw from the wrong noise.
    s.drawable = noise[0] != 0 && noise[1] != 0 && noise == s.uploaded;
    if (!s.drawable) {
        return;
    }
    const std::uint64_t fog = slot_address + FogDetail::RecordOffset;
    const std::uint64_t light = slot_address + LightOffset;
    Bake(s, cmd, header, fog);
    PassTimes::Mark(cmd, 23);

    const Froxels& f = s.froxels;
    // Flipped before the dispatch, so from here on the index names the image being written. Going
    // from 0 to 1 picks set 5, which writes Clouds1 from Clouds0, and scatter below reads Clouds1.
    s.density_index ^= 1;
    const FogAndLight push{fog, light};
    // At 160 by 90 by 128 this is 20 by 12 by 16 groups.
    Dispatch(s, cmd, s.pipelines[DensityPipe],
             {s.sets[Density0 + s.density_index], Textures::Set()}, &push, sizeof(push),
             Groups(f.columns, 8), Groups(f.rows, 8), Groups(f.slices, 8));
    ++s.recorded.density;
    PassTimes::Mark(cmd, 24);

    const bool sun = (HeaderValue<std::uint8_t>(header, SunShadowByte) & 1) != 0;
    // When the pass is skipped the index stays put, and scatter samples the shadow volume written
    // or cleared last.
    if (s.shadows && sun && Shadows::Set()) {
        s.shadow_index ^= 1;
        // Groups are 8 by 8 across the view but one slice deep, so the depth count is not divided.
        Dispatch(s, cmd, s.pipelines[ShadowPipe],
                 {s.sets[Shadow0 + s.shadow_index], Shadows::Set()}, &push, sizeof(push),
                 Groups(f.columns, 8), Groups(f.rows, 8), f.slices);
        ++s.recorded.shadow;
        PassTimes::Mark(cmd, 25);
    }

    // The earlier frame's apply read the volume this one overwrites.
    MemoryBarrier(*s.device, cmd, S::eComputeShader | S::eFragmentShader, A::eShaderStorageWrite,
                  S::eComputeShader, ShaderAccess);
    // The barrier above also makes this frame's density and shadow writes visible here. The
    // columns go in groups of 32, so 160 make 5 and 120 make 4, with one group for each row and a
    // depth of one whatever the slices.
    Dispatch(s, cmd, s.pipelines[ScatterPipe],
             {s.sets[Scatter0 + 2 * s.density_index + s.shadow_index]}, &fog, sizeof(fog),
             Groups(f.columns, 32), f.rows, 1);
    ++s.recorded.scatter;
    // The apply draws sample the scattered volume in their fragment shader and record no barrier
    // of their own.
    MemoryBarrier(*s.device, cmd, S::eComputeShader, A::eShaderStorageWrite, S::eFragmentShader,
                  A::eShaderSampledRead);
}

// Draws with a pipeline made for the apply set layout, inside a rendering the caller has begun. It
// does not ask whether this frame has fog: a caller checks IsReady first.
void DrawApply(vk::CommandBuffer cmd, const Pipeline& pipeline, vk::DescriptorSet set,
               std::uint64_t slot_address, vk::Extent2D extent) {
    State& s = TheState();
    // A zero extent is turned away because Vulkan allows no viewport without width.
    if (!s.ready || !pipeline.pipeline || !set || extent.width == 0 || extent.height == 0) {
        return;
    }
    const auto& d = s.device->dispatch;
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline.layout, 0, set, {}, d);
    SetWholeArea(cmd, extent, d);
    const std::uint64_t fog = slot_address + FogDetail::RecordOffset;
    cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, sizeof(fog), &fog,
                      d);
    // Three vertices with no vertex buffer: the vertex shader makes the covering triangle.
    cmd.draw(3, 1, 0, 0, d);
    ++s.recorded.applies;
}

// Blends the fog over the scene colour. Draws nothing until Record has found both noises and
// Resize has written the first set.
void RecordApply(vk::CommandBuffer cmd, std::uint64_t slot_address, vk::Extent2D render) {
    State& s = TheState();
    if (IsReady() && s.apply_written[0]) {
        DrawApply(cmd, s.pipelines[ApplyPipe], s.sets[Apply0], slot_address, render);
    }
}

// Answers for the frame Record last ran for, so asking before this frame's Record gives the
// previous frame's answer.
bool IsReady() {
    const State& s = TheState();
    return s.ready && s.drawable;
}

// Draws with the pipeline that has no blend state, taking its colour from the scene or, when
// asked, from the glass copy. Each source depends on its own view having been there at the last
// Resize.
void DrawApplyCopy(vk::CommandBuffer cmd, std::uint64_t slot_address, vk::Extent2D extent,
                   bool from_glass_copy) {
    State& s = TheState();
    const std::size_t n = from_glass_copy ? 1 : 0;
    if (IsReady() && s.apply_written[n]) {
        DrawApply(cmd, s.pipelines[ApplyCopyPipe], s.sets[Apply0 + n], slot_address, extent);
    }
}

// Empty until a Start has made it, and replaced by the next one, so it should not be kept across a
// restart.
vk::DescriptorSetLayout ApplySetLayout() {
    return TheState().layouts[ApplyLayout];
}

// The handle exists once the sets are allocated, but its depth and colour are written only by a
// Resize that has a glass copy.
vk::DescriptorSet GlassApplySet() {
    return TheState().sets[Apply1];
}

// Empty while the state is not ready. It is given even in frames without fog, when the volume
// holds the last scatter or its cleared value.
vk::ImageView ScatteredView() {
    const State& s = TheState();
    return s.ready ? VolumeOf(s, Volume::Scattered).view : vk::ImageView{};
}

// Writes the slot's fog values to the log beside the counters last baked, so a map waiting for a
// rebake shows as a difference. It reads host memory, not the device address the other functions
// take.
void Log(const std::uint8_t* slot_bytes) {
    if (slot_bytes == nullptr) {
        return;
    }
    const State& s = TheState();
    const auto word = [&](std::size_t at) { return Common::Load<std::uint32_t>(slot_bytes + at); };
    const auto address = [&](std::size_t at) {
        return Common::Load<std::uint64_t>(slot_bytes + at);
    };
    // Offsets given to this and the next helper count from the fog record, those given to word and
    // address from the start of the slot.
    const auto f = [&](std::size_t at) {
        return Common::Load<float>(slot_bytes + FogDetail::RecordOffset + at);
    };
    const auto u = [&](std::size_t at) { return word(FogDetail::RecordOffset + at); };
    LOG_INFO(Render_Vulkan,
             "Orvane fog: on {}, ready {}, noise {:#x} {:#x}, sun shadow {}, map changes {} {} "
             "(made {} {}), darkness changes {} {} (made {} {}), cumulus {} and for the maps {} "
             "{}; depth {:.2f} to {:.1f}; sun ({:.3f} {:.3f} {:.3f}), least extinction {:.5f}, "
             "phases {:.3f} {:.3f}; clouds ({:.3f} {:.3f} {:.3f}); fade to ({:.3f} {:.3f} "
             "{:.3f}) by {:.3f}; height fog top {:.2f} density {:.4f}; depth scale {:.3f}, "
             "darkness scale {:.3f}, noise frequency {:.4f} scale {:.3f} attenuation {:.4f}, "
             "shadow {:.1f} on clouds {:.2f}; cumulus densities {:.4f} {:.4f} {:.4f}, map "
             "densities {:.4f} {:.4f}",
             s.ready, IsReady(), address(NoiseAddresses), address(NoiseAddresses + 8),
             slot_bytes[SunShadowByte] & 1, word(MapCounters), word(MapCounters + 4),
             s.baked_maps[0], s.baked_maps[1], word(DarknessCounters), word(DarknessCounters + 4),
             s.baked_darkness[0], s.baked_darkness[1], u(556), u(624), u(628), f(204),
             f(200) + f(204), f(368), f(372), f(376), f(380), f(416), f(432), f(448), f(452),
             f(456), f(512), f(516), f(520), f(524), f(544), f(548), f(464), f(468), f(412), f(472),
             f(476), f(480), f(484), f(216), f(232), f(248), f(312), f(328));
}

} // namespace Orvane::Fog

namespace Orvane::FogDetail {

// Takes effect at the next Start, when the density shader is chosen; an empty value goes back to
// the setting.
void UseSpeedups(std::optional<bool> on) {
    Fog::TheState().speedups = on;
}

vk::Image VolumeImage(Volume volume) {
    return Fog::VolumeOf(Fog::TheState(), volume).image;
}

std::array<std::uint32_t, 3> Froxels() {
    const auto& f = Fog::TheState().froxels;
    return {f.columns, f.rows, f.slices};
}

// A copy of the state's flags, indices and counters, so a test can compare it with a later one.
State Current() {
    const auto& s = Fog::TheState();
    return State{s.ready,    s.shadows,    s.density_index, s.shadow_index,
                 s.uploaded, s.maps_valid, s.baked_maps,    s.baked_darkness};
}

// Hands out the counts since the last call and leaves zeros behind. A Release in between clears
// them as well.
Recorded TakeRecorded() {
    Recorded out{};
    std::swap(out, Fog::TheState().recorded);
    return out;
}

} // namespace Orvane::FogDetail
