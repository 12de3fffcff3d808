// The particles' resources: samplers, set layouts, pools and sets, the curve image and fixed
// buffers made at Start, the pipelines of Build and the images of each Resize.
#include "graphics/orvane/passes/particles.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/logging/log.h"
#include "graphics/orvane/capture/particle_capture.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/passes/fog.h"
#include "graphics/orvane/passes/particles_state.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/renderer_thread.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures/textures.h"
#include "shaders/full_screen_vert.h"
#include "shaders/particle_clear_comp.h"
#include "shaders/particle_colors_comp.h"
#include "shaders/particle_colors_dispatch_comp.h"
#include "shaders/particle_depth_reduce_comp.h"
#include "shaders/particle_draws_comp.h"
#include "shaders/particle_emitters_comp.h"
#include "shaders/particle_frame_scale_comp.h"
#include "shaders/particle_listing_comp.h"
#include "shaders/particle_merge_comp.h"
#include "shaders/particle_mesh_samples_comp.h"
#include "shaders/particle_mesh_samples_skinned_comp.h"
#include "shaders/particle_move_comp.h"
#include "shaders/particle_scene_reduce_comp.h"
#include "shaders/particle_shadow0_deadline_vert.h"
#include "shaders/particle_shadow0_vert.h"
#include "shaders/particle_shadow1_deadline_vert.h"
#include "shaders/particle_shadow1_vert.h"
#include "shaders/particle_shadow2_deadline_vert.h"
#include "shaders/particle_shadow2_vert.h"
#include "shaders/particle_shadow3_deadline_vert.h"
#include "shaders/particle_shadow3_vert.h"
#include "shaders/particle_shadow4_deadline_vert.h"
#include "shaders/particle_shadow4_vert.h"
#include "shaders/particle_shadow5_deadline_vert.h"
#include "shaders/particle_shadow5_vert.h"
#include "shaders/particle_shadow6_deadline_vert.h"
#include "shaders/particle_shadow6_vert.h"
#include "shaders/particle_shadow7_deadline_vert.h"
#include "shaders/particle_shadow7_vert.h"
#include "shaders/particle_shadow_f0_frag.h"
#include "shaders/particle_shadow_f1_frag.h"
#include "shaders/particle_shadow_f2_frag.h"
#include "shaders/particle_shadow_f3_frag.h"
#include "shaders/particle_spawn_comp.h"
#include "shaders/particle_spawn_counting_comp.h"
#include "shaders/particle_special_frag.h"
#include "shaders/particle_surface0_frag.h"
#include "shaders/particle_surface1_frag.h"
#include "shaders/particle_surface_mesh0_frag.h"
#include "shaders/particle_surface_mesh1_frag.h"
#include "shaders/particle_surface_mesh2_frag.h"
#include "shaders/particle_surface_mesh3_frag.h"
#include "shaders/particle_surface_mesh4_frag.h"
#include "shaders/particle_surface_mesh_vert.h"
#include "shaders/particle_t0_c0_frag.h"
#include "shaders/particle_t0_c10_frag.h"
#include "shaders/particle_t0_c11_frag.h"
#include "shaders/particle_t0_c1_frag.h"
#include "shaders/particle_t0_c2_frag.h"
#include "shaders/particle_t0_c3_frag.h"
#include "shaders/particle_t0_c4_frag.h"
#include "shaders/particle_t0_c5_frag.h"
#include "shaders/particle_t0_c6_frag.h"
#include "shaders/particle_t0_c7_frag.h"
#include "shaders/particle_t0_c8_frag.h"
#include "shaders/particle_t0_c9_frag.h"
#include "shaders/particle_t1_c0_frag.h"
#include "shaders/particle_t1_c10_frag.h"
#include "shaders/particle_t1_c11_frag.h"
#include "shaders/particle_t1_c1_frag.h"
#include "shaders/particle_t1_c2_frag.h"
#include "shaders/particle_t1_c3_frag.h"
#include "shaders/particle_t1_c4_frag.h"
#include "shaders/particle_t1_c5_frag.h"
#include "shaders/particle_t1_c6_frag.h"
#include "shaders/particle_t1_c7_frag.h"
#include "shaders/particle_t1_c8_frag.h"
#include "shaders/particle_t1_c9_frag.h"
#include "shaders/particle_upsample_depth_frag.h"
#include "shaders/particle_upsample_frag.h"
#include "shaders/particle_upsample_write_back_frag.h"
#include "shaders/particle_v0_vert.h"
#include "shaders/particle_v1_vert.h"
#include "shaders/particle_v2_vert.h"
#include "shaders/particle_v3_vert.h"

namespace Orvane::Particles {

namespace Internal {

namespace {

using Code = std::span<const std::uint32_t>;
using T = vk::DescriptorType;

// One-shot: AddKernels clears it as it reads it, so one build fails and the following one is
// whole.
std::atomic<bool> g_fail_build{false};
// Negative takes the setting, 0 forces half resolution off and other values force it on. Start
// reads it, so a change waits for the next Start.
std::atomic<int> g_half_override{-1};
// Read in Resize, so a change shows only after the next one.
std::atomic<bool> g_use_fog{true};

} // namespace

// One object for the whole run. Start and Stop destroy and rebuild it in the same storage, so its
// address does not change.
State& TheState() {
    static State state;
    return state;
}

// Orders all earlier GPU writes before all later reads and writes, whatever the stage. It names no
// image, so it cannot change a layout.
void FullBarrier(const State& s, vk::CommandBuffer cmd) {
    MemoryBarrier(*s.device, cmd, S::eAllCommands, A::eMemoryWrite, S::eAllCommands,
                  A::eMemoryRead | A::eMemoryWrite);
}

// The old contents are discarded, so the image may be in any layout beforehand, even freshly
// created. It ends in the general layout with the clear still unsynchronised against later work; a
// barrier has to follow before a shader reads it.
void ClearToGeneral(const State& s, vk::CommandBuffer cmd, vk::Image image,
                    const std::array<float, 4>& value) {
    const auto color = vk::ImageAspectFlagBits::eColor;
    ImageBarrier(*s.device, cmd, image, Use::Undefined(S::eAllCommands),
                 Use::General(S::eClear, A::eTransferWrite), color);
    cmd.clearColorImage(image, L::eGeneral, vk::ClearColorValue{value},
                        vk::ImageSubresourceRange{color, 0, 1, 0, 1}, s.device->dispatch);
}

namespace {

// The buffers of the simulation and of its lists.
void DestroySimulationBuffers(State& s) {
    // Particles and emitters come in two copies, of which State::side names the current one. The
    // remaining buffers in this row exist once.
    for (Buffer* buffer : {&s.particles[0], &s.particles[1], &s.emitters[0], &s.emitters[1],
                           &s.steps, &s.listing, &s.colors, &s.readback, &s.slot_indices}) {
        s.memory->Destroy(*buffer);
    }
    for (ListBuffers& set : s.lists) {
        for (Buffer& buffer : set) {
            s.memory->Destroy(buffer);
        }
    }
}

} // namespace

// Frees what Start, Build and Resize made along with the simulation's buffers. The null device at
// the end turns a second call into a no-op, so Start and Stop can both call it without asking
// whether anything is running.
void Release(State& s) {
    if (s.device == nullptr) {
        return;
    }
    DestroyAll(*s.device, s.kernels, s.main, s.half_main, s.replace, s.special, s.upsample,
               s.self_translucent, s.shadow, s.surface, s.pool, s.half_pool, s.compute_layout,
               s.draw_layout, s.reduce_layout, s.upsample_layout, s.linear, s.nearest);
    for (Image* image : {&s.curves, &s.scene_copy, &s.depth_copy, &s.half_layer, &s.half_depth,
                         &s.half_depth_copy, &s.quarter, &s.collision}) {
        s.memory->DestroyImage(*image);
    }
    for (Buffer* buffer :
         {&s.curve_staging, &s.library_staging, &s.descriptions, &s.effects, &s.constants,
          &s.quarter_constants, &s.dispatch_arguments, &s.collision_constants}) {
        s.memory->Destroy(*buffer);
    }
    DestroySimulationBuffers(s);
    s.device = nullptr;
}

// Gathers the device addresses that a particle draw receives as push constants. Part of them point
// into the frame's slot at fixed offsets, the others at buffers kept from frame to frame, so the
// result holds for this slot and this side only.
DrawConstants FillDrawConstants(const State& s, std::uint64_t slot_device,
                                std::uint64_t description_address) {
    DrawConstants c{};
    c.draws = description_address;
    // Particles and emitters must come from the same side, since the two copies are switched
    // together through one index.
    c.particles = s.particles[s.side].address;
    c.emitters = s.emitters[s.side].address;
    c.records = slot_device + TableAt;
    c.descriptions = s.descriptions.address;
    c.materials = s.effects.address;
    c.colors = s.colors.address;
    c.light = slot_device + LightBlockAt;
    c.fog = slot_device + FogBlockAt;
    c.instances = s.slot_indices.address;
    c.point_lights = slot_device + PointLightsAt;
    c.light_grid = PointLights::Grid();
    c.shadow_budget = slot_device + ShadowBudgetAt;
    // Lists built in an earlier frame describe an older state of the pool. Unless they were built
    // in this very frame, both list addresses are zero.
    const bool lists = s.lists_built && s.lists_frame == s.frame;
    c.live = lists ? s.lists[s.list_set][1].address : 0;
    c.setups = lists ? s.lists[s.list_set][3].address : 0;
    return c;
}

namespace {

// The bindings of the draws' set, which the full-size and the half-size pools both hold.
std::array<vk::DescriptorSetLayoutBinding, 6> DrawBindings(const State& s) {
    const vk::ShaderStageFlags stages =
        vk::ShaderStageFlagBits::eVertex | vk::ShaderStageFlagBits::eFragment;
    return {vk::DescriptorSetLayoutBinding{0, T::eSampledImage, 1, stages},
            vk::DescriptorSetLayoutBinding{1, T::eSampler, 1, stages, &s.linear},
            vk::DescriptorSetLayoutBinding{2, T::eSampledImage, 1, stages},
            vk::DescriptorSetLayoutBinding{3, T::eSampler, 1, stages, &s.nearest},
            vk::DescriptorSetLayoutBinding{4, T::eSampledImage, 1, stages},
            vk::DescriptorSetLayoutBinding{5, T::eSampledImage, 1, stages}};
}

// Makes the sets that are needed at any particle resolution: three compute, two draw and two
// reduce sets, seven in all. The half-resolution ones are left to MakeHalfSets.
bool MakeSets(State& s) {
    const auto compute = vk::ShaderStageFlagBits::eCompute;
    const std::array<vk::DescriptorSetLayoutBinding, 2> compute_bindings{
        vk::DescriptorSetLayoutBinding{0, T::eSampledImage, 1, compute},
        vk::DescriptorSetLayoutBinding{1, T::eSampler, 1, compute, &s.linear}};
    const std::array<vk::DescriptorSetLayoutBinding, 6> draw_bindings = DrawBindings(s);
    const std::array<vk::DescriptorSetLayoutBinding, 3> reduce_bindings{
        vk::DescriptorSetLayoutBinding{0, T::eSampledImage, 1, compute},
        vk::DescriptorSetLayoutBinding{1, T::eSampler, 1, compute, &s.nearest},
        vk::DescriptorSetLayoutBinding{2, T::eStorageImage, 1, compute}};
    s.compute_layout = MakeSetLayout(*s.device, compute_bindings);
    s.draw_layout = MakeSetLayout(*s.device, draw_bindings);
    s.reduce_layout = MakeSetLayout(*s.device, reduce_bindings);
    if (!s.compute_layout || !s.draw_layout || !s.reduce_layout) {
        return false;
    }
    // The counts here have to agree with the layouts array below, or the pool would run out while
    // the sets are allocated.
    s.pool = MakePool(*s.device, {{compute_bindings, 3}, {draw_bindings, 2}, {reduce_bindings, 2}});
    // The position in this array becomes the position in State::sets, so it has to follow the
    // SetIndex values. A set moved in one place only would get bindings of the wrong kind.
    const std::array<vk::DescriptorSetLayout, 7> layouts{
        s.compute_layout, s.compute_layout, s.draw_layout,  s.draw_layout,
        s.compute_layout, s.reduce_layout,  s.reduce_layout};
    return s.pool && AllocateSets(*s.device, s.pool, layouts, s.sets.data());
}

// Must run after MakeSets, because the half-size draw set reuses draw_layout; that lets the same
// pipeline layouts take either set.
bool MakeHalfSets(State& s) {
    const std::array<vk::DescriptorSetLayoutBinding, 1> upsample{vk::DescriptorSetLayoutBinding{
        0, T::eCombinedImageSampler, 1, vk::ShaderStageFlagBits::eFragment, &s.nearest}};
    s.upsample_layout = MakeSetLayout(*s.device, upsample);
    if (!s.upsample_layout) {
        return false;
    }
    // A pool of its own, so nothing is reserved for these five sets when half resolution is off.
    s.half_pool = MakePool(*s.device, {{DrawBindings(s)}, {upsample, 4}});
    const std::array<vk::DescriptorSetLayout, 5> layouts{
        s.draw_layout, s.upsample_layout, s.upsample_layout, s.upsample_layout, s.upsample_layout};
    // Fills five consecutive entries starting at HalfDrawSet, so the draw set and the four
    // upsample sets must be neighbours in SetIndex, in this order.
    return s.half_pool && AllocateSets(*s.device, s.half_pool, layouts, &s.sets[HalfDrawSet]);
}

// Writes one image binding. The sampler field stays null even for combined image samplers, because
// the layouts carry immutable samplers. The layout given here must be the one the image is in when
// a shader reads it through the set.
void WriteImage(const State& s, SetIndex set, std::uint32_t binding, vk::ImageView view,
                vk::ImageLayout layout, T type = T::eSampledImage) {
    const vk::DescriptorImageInfo image{{}, view, layout};
    const vk::WriteDescriptorSet write{s.sets[set], binding, 0, 1, type, &image};
    s.device->device.updateDescriptorSets(write, {}, s.device->dispatch);
}

// Makes what does not depend on the render size, so that Resize can leave it alone. On failure the
// parts already made stay in the state until the next Release.
bool MakeFixed(State& s) {
    using U = vk::ImageUsageFlagBits;
    using B = vk::BufferUsageFlagBits;
    Memory& m = *s.memory;
    // Transfer source only to be looked at.
    s.curves = m.CreateImage(vk::Format::eR16G16B16A16Sfloat, {CurveWidth, CurveHeight},
                             U::eTransferDst | U::eSampled | U::eTransferSrc,
                             vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
    s.curve_staging = m.CreateBuffer(CurveStagingBytes, B::eTransferSrc, Placement::Staging);
    s.library_staging = m.CreateBuffer(LibraryStagingBytes, B::eTransferSrc, Placement::Staging);
    const vk::BufferUsageFlags stored = B::eStorageBuffer | B::eTransferSrc | B::eTransferDst;
    s.descriptions = m.CreateBuffer(DescriptionBytes, stored, Placement::DeviceLocal);
    s.effects = m.CreateBuffer(EffectBytes, stored, Placement::DeviceLocal);
    s.constants = m.CreateBuffer(ConstantBytes, stored, Placement::DeviceLocal);
    // Staging buffers are tested by their mapped pointer, since the CPU has to write to them; for
    // the device-local ones the handle is enough.
    return s.curves.image && s.curve_staging.mapped != nullptr &&
           s.library_staging.mapped != nullptr && s.descriptions.buffer && s.effects.buffer &&
           s.constants.buffer;
}

// Source and destination factors for colour and alpha, kept short so that the variants below can
// be compared side by side.
struct Blend {
    vk::BlendFactor color_source;
    vk::BlendFactor color_destination;
    vk::BlendFactor alpha_source;
    vk::BlendFactor alpha_destination;
};

vk::PipelineColorBlendAttachmentState BlendState(const Blend& b) {
    return BlendOn(b.color_source, b.color_destination, b.alpha_source, b.alpha_destination);
}

using F = vk::BlendFactor;
// Colour arrives already multiplied by its alpha and covers the target by that amount. Both alpha
// factors are zero, so the target's alpha ends up as 0.
constexpr Blend MainBlend{F::eOne, F::eOneMinusSrcAlpha, F::eZero, F::eZero};
// Same colour rule, but the layer's alpha gathers how much of the background still shows. Starting
// from 1, two particles of alpha 0.5 leave 1 x 0.5 x 0.5 = 0.25.
constexpr Blend HalfBlend{F::eOne, F::eOneMinusSrcAlpha, F::eZero, F::eOneMinusSrcAlpha};
// Overwrites the colour without looking at what was there.
constexpr Blend ReplaceBlend{F::eOne, F::eZero, F::eZero, F::eZero};
// The counterpart of HalfBlend: adds the layer's colour to the scene scaled by the layer's alpha.
// With the 0.25 from the example above, a quarter of the scene colour remains.
constexpr Blend CompositeBlend{F::eOne, F::eSrcAlpha, F::eZero, F::eZero};
// Blends colour as MainBlend does but keeps the target's alpha.
constexpr Blend SelfBlend{F::eOne, F::eOneMinusSrcAlpha, F::eZero, F::eOne};

// Values above 2 fall to the last shader, which AddGraphics asks for with 3 for the special
// pipelines.
Code VertexCode(std::uint32_t v) {
    switch (v) {
    case 0:
        return Shaders::particle_v0_vert;
    case 1:
        return Shaders::particle_v1_vert;
    case 2:
        return Shaders::particle_v2_vert;
    default:
        return Shaders::particle_v3_vert;
    }
}

// Any table other than 0 means the second one. The index c is not checked and must be below 12.
Code FragmentCode(std::uint32_t table, std::uint32_t c) {
    static constexpr std::array<Code, 12> Table0{
        Shaders::particle_t0_c0_frag, Shaders::particle_t0_c1_frag,  Shaders::particle_t0_c2_frag,
        Shaders::particle_t0_c3_frag, Shaders::particle_t0_c4_frag,  Shaders::particle_t0_c5_frag,
        Shaders::particle_t0_c6_frag, Shaders::particle_t0_c7_frag,  Shaders::particle_t0_c8_frag,
        Shaders::particle_t0_c9_frag, Shaders::particle_t0_c10_frag, Shaders::particle_t0_c11_frag};
    static constexpr std::array<Code, 12> Table1{
        Shaders::particle_t1_c0_frag, Shaders::particle_t1_c1_frag,  Shaders::particle_t1_c2_frag,
        Shaders::particle_t1_c3_frag, Shaders::particle_t1_c4_frag,  Shaders::particle_t1_c5_frag,
        Shaders::particle_t1_c6_frag, Shaders::particle_t1_c7_frag,  Shaders::particle_t1_c8_frag,
        Shaders::particle_t1_c9_frag, Shaders::particle_t1_c10_frag, Shaders::particle_t1_c11_frag};
    return table == 0 ? Table0[c] : Table1[c];
}

// The deadline variants are chosen when the device offers device_clock. Both tables have eight
// entries, so v must be below 8.
Code ShadowVertex(std::uint32_t v, bool deadline) {
    static constexpr std::array<Code, 8> Plain{
        Shaders::particle_shadow0_vert, Shaders::particle_shadow1_vert,
        Shaders::particle_shadow2_vert, Shaders::particle_shadow3_vert,
        Shaders::particle_shadow4_vert, Shaders::particle_shadow5_vert,
        Shaders::particle_shadow6_vert, Shaders::particle_shadow7_vert};
    static constexpr std::array<Code, 8> Deadline{
        Shaders::particle_shadow0_deadline_vert, Shaders::particle_shadow1_deadline_vert,
        Shaders::particle_shadow2_deadline_vert, Shaders::particle_shadow3_deadline_vert,
        Shaders::particle_shadow4_deadline_vert, Shaders::particle_shadow5_deadline_vert,
        Shaders::particle_shadow6_deadline_vert, Shaders::particle_shadow7_deadline_vert};
    return deadline ? Deadline[v] : Plain[v];
}

// The shadow class's fragment; class 0 has none.
Code ShadowFragment(std::uint32_t v) {
    // Classes share fragments: 1 and 4 use the first, 3 and 7 the second, 2 and 6 the third, and 5
    // alone the fourth. The -1 of class 0 gives an empty span, so its pipeline has no fragment
    // stage and writes depth alone.
    static constexpr std::array<int, 8> Fragments{-1, 0, 2, 1, 0, 3, 2, 1};
    static constexpr std::array<Code, 4> Codes{
        Shaders::particle_shadow_f0_frag, Shaders::particle_shadow_f1_frag,
        Shaders::particle_shadow_f2_frag, Shaders::particle_shadow_f3_frag};
    return Fragments[v] < 0 ? Code{} : Codes[Fragments[v]];
}

// The shadow classes drawn as triangle lists; the remaining ones are strips. It must agree with
// how the draws' vertices are laid out, as the topology is fixed in the pipeline.
bool IsMeshShadow(std::uint32_t v) {
    return v == 2 || v == 5 || v == 6;
}

// Variants 0 and 1 are strips, 2 is a list. The main draws and the surface draws both ask here,
// which keeps a variant's topology the same in each.
vk::PrimitiveTopology ParticleTopology(std::uint32_t v) {
    return v < 2 ? vk::PrimitiveTopology::eTriangleStrip : vk::PrimitiveTopology::eTriangleList;
}

// Adds the compute pipelines to the batch; nothing is created until Build runs it. The number in
// each line is the size of the push constants, which has to match both the shader and what is
// pushed when the kernel is dispatched.
void AddKernels(State& s, PipelineBatch& batch) {
    const std::array<vk::DescriptorSetLayout, 1> compute{s.compute_layout};
    // The texture set comes first and the pass's own set second, in the same order as for the
    // draws.
    const std::array<vk::DescriptorSetLayout, 2> textured{Textures::SetLayout(), s.compute_layout};
    const std::array<vk::DescriptorSetLayout, 1> reduce{s.reduce_layout};
    const std::span<const vk::DescriptorSetLayout> none;
    auto& k = s.kernels;
    // When a test asked for a failure, the emitter kernel is left out. Its pipeline stays null,
    // and AllBuilt then rejects the whole build.
    if (!g_fail_build.exchange(false)) {
        batch.Add(k[EmittersKernel], Shaders::particle_emitters_comp, 48, compute);
    }
    batch.Add(k[ListingKernel], Shaders::particle_listing_comp, 48, none);
    batch.Add(k[DrawsKernel], Shaders::particle_draws_comp, 128, textured);
    batch.Add(k[MergeKernel], Shaders::particle_merge_comp, 72, none);
    batch.Add(k[FrameScaleKernel], Shaders::particle_frame_scale_comp, 16, none);
    batch.Add(k[ClearKernel], Shaders::particle_clear_comp, 8, none);
    batch.Add(k[MoveKernel], Shaders::particle_move_comp, 56, compute);
    // With the catcher on, spawning uses a counting shader whose push constants are larger than
    // the plain 40 bytes. The choice was stored at Start, so the layout and the pushes can rely on
    // the same flag.
    if (s.catcher) {
        batch.Add(k[SpawnKernel], Shaders::particle_spawn_counting_comp,
                  Catcher::PushConstantBytes(40), compute);
    } else {
        batch.Add(k[SpawnKernel], Shaders::particle_spawn_comp, 40, compute);
    }
    batch.Add(k[MeshSamplesKernel], Shaders::particle_mesh_samples_comp, 56, none);
    batch.Add(k[SkinnedSamplesKernel], Shaders::particle_mesh_samples_skinned_comp, 56, none);
    batch.Add(k[ColorsKernel], Shaders::particle_colors_comp, 40, compute);
    batch.Add(k[ColorsDispatchKernel], Shaders::particle_colors_dispatch_comp, 56, compute);
    batch.Add(k[SceneReduceKernel], Shaders::particle_scene_reduce_comp, 16, reduce);
    batch.Add(k[DepthReduceKernel], Shaders::particle_depth_reduce_comp, 8, reduce);
}

// Adds the drawing pipelines: the main, half-size, replacing and special ones, the upsampling
// steps, self-translucency, shadows and the surface draws. The position in each array is computed
// from the variant numbers, so the code that picks a pipeline has to use the same formulas.
void AddGraphics(State& s, PipelineBatch& batch) {
    const std::array<vk::DescriptorSetLayout, 2> draw{Textures::SetLayout(), s.draw_layout};
    // Common ground of the draws into the scene. Greater-or-equal means that nearer surfaces have
    // the larger depth value here, the reverse of the shadow pipelines below.
    const auto base = [&](Code vertex, Code fragment) {
        GraphicsPipelineInfo info;
        info.vertex = vertex;
        info.fragment = fragment;
        info.color_format = s.color;
        info.depth_format = s.depth;
        info.depth_test = true;
        info.depth_compare = vk::CompareOp::eGreaterOrEqual;
        info.dynamic_depth = true;
        info.push_size = DrawConstantBytes;
        info.set_layouts = draw;
        return info;
    };
    // Takes the description by value, so one info can be reused for several blends without one
    // changing the next.
    const auto blended = [&](Pipeline& target, GraphicsPipelineInfo info, const Blend& blend) {
        const vk::PipelineColorBlendAttachmentState state = BlendState(blend);
        info.blend_state = &state;
        batch.Add(target, info);
    };
    for (std::uint32_t v = 0; v < 3; ++v) {
        for (std::uint32_t c = 0; c < 12; ++c) {
            // Variant 2 takes its fragments from the second table, the other two from the first.
            GraphicsPipelineInfo info = base(VertexCode(v), FragmentCode(v == 2 ? 1 : 0, c));
            info.topology = ParticleTopology(v);
            // Twelve fragments for each vertex variant: v = 2 with c = 5 lands at 29, and the last
            // of the 36 at 35.
            blended(s.main[12 * v + c], info, MainBlend);
            if (s.half) {
                blended(s.half_main[12 * v + c], info, HalfBlend);
            }
            // Only the first four fragments have a replacing version, so that array steps by 4: v
            // = 2 with c = 3 lands at 11.
            if (c < 4) {
                blended(s.replace[4 * v + c], info, ReplaceBlend);
            }
        }
    }
    GraphicsPipelineInfo special = base(VertexCode(3), Shaders::particle_special_frag);
    blended(s.special[0], special, MainBlend);
    blended(s.special[1], special, ReplaceBlend);
    // Added even when half resolution is off; AllBuilt then does not look at it.
    blended(s.special[2], special, HalfBlend);

    if (s.half) {
        const std::array<vk::DescriptorSetLayout, 1> one{s.upsample_layout};
        const std::array<vk::DescriptorSetLayout, 2> two{s.upsample_layout, s.upsample_layout};
        // Fills the half-size path's depth with a full-screen draw. It has no colour format, so
        // depth is its only output.
        GraphicsPipelineInfo depth_pass;
        depth_pass.vertex = Shaders::full_screen_vert;
        depth_pass.fragment = Shaders::particle_upsample_depth_frag;
        depth_pass.depth_format = s.depth;
        // Vulkan writes depth only while the depth test is on, so the test is enabled and made to
        // pass for each fragment.
        depth_pass.depth_test = true;
        depth_pass.depth_write = true;
        depth_pass.depth_compare = vk::CompareOp::eAlways;
        depth_pass.push_size = 4;
        depth_pass.set_layouts = one;
        batch.Add(s.upsample[0], depth_pass);
        GraphicsPipelineInfo composite;
        composite.vertex = Shaders::full_screen_vert;
        composite.fragment = Shaders::particle_upsample_frag;
        composite.color_format = s.color;
        composite.push_size = 4;
        composite.set_layouts = one;
        blended(s.upsample[1], composite, CompositeBlend);
        // Starts from the depth pass, but compares so that only depths at least as near as the
        // stored ones are written. It needs two sets of the same layout, because the shader reads
        // two images and the layout has one binding.
        GraphicsPipelineInfo write_back = depth_pass;
        write_back.fragment = Shaders::particle_upsample_write_back_frag;
        write_back.depth_compare = vk::CompareOp::eGreaterOrEqual;
        write_back.set_layouts = two;
        batch.Add(s.upsample[2], write_back);
    }

    for (std::uint32_t c = 0; c < 4; ++c) {
        for (std::uint32_t test = 0; test < 2; ++test) {
            // These draws go to a target of their own, so the formats are fixed here and do not
            // follow those given to Start.
            GraphicsPipelineInfo info = base(VertexCode(0), FragmentCode(0, c));
            info.topology = vk::PrimitiveTopology::eTriangleStrip;
            info.color_format = vk::Format::eR8G8B8A8Unorm;
            info.depth_format = vk::Format::eD32SfloatS8Uint;
            info.depth_test = test != 0;
            info.stencil_test = true;
            // The depth test is baked in, which is why each fragment gets two pipelines: even
            // places without the test, odd ones with it. For c = 3 they are 6 and 7.
            info.dynamic_depth = false;
            blended(s.self_translucent[2 * c + test], info, SelfBlend);
        }
    }

    const std::array<vk::DescriptorSetLayout, 2> shadow_sets{Textures::SetLayout(), s.draw_layout};
    // ShadowFamily must not go beyond the eight entries of the shadow tables, which are indexed
    // without a check.
    for (std::uint32_t v = 0; v < ShadowFamily; ++v) {
        GraphicsPipelineInfo info;
        info.vertex = ShadowVertex(v, s.device->device_clock);
        info.fragment = ShadowFragment(v);
        info.depth_format = vk::Format::eD16Unorm;
        info.depth_test = true;
        info.depth_write = true;
        // Shadow maps keep the smaller depth as the nearer one, so the comparison is turned round
        // against the scene's.
        info.depth_compare = vk::CompareOp::eLessOrEqual;
        info.depth_bias = true;
        info.dynamic_depth = true;
        info.topology = IsMeshShadow(v) ? vk::PrimitiveTopology::eTriangleList
                                        : vk::PrimitiveTopology::eTriangleStrip;
        info.push_size = DrawConstantBytes;
        info.set_layouts = shadow_sets;
        batch.Add(s.shadow[v], info);
    }

    static constexpr std::array<vk::Format, 3> Surfaces{
        vk::Format::eR8G8B8A8Srgb, vk::Format::eR16G16Sfloat, vk::Format::eR8G8B8A8Unorm};
    static constexpr std::array<Code, 5> MeshFragments{
        Shaders::particle_surface_mesh0_frag, Shaders::particle_surface_mesh1_frag,
        Shaders::particle_surface_mesh2_frag, Shaders::particle_surface_mesh3_frag,
        Shaders::particle_surface_mesh4_frag};
    // Draws into the three surface attachments at once and writes depth, with no blend state set.
    // The single colour format that base filled in is cleared, since the list takes its place.
    const auto surface = [&](Pipeline& target, Code vertex, Code fragment, bool mesh,
                             vk::PrimitiveTopology topology) {
        GraphicsPipelineInfo info = base(vertex, fragment);
        info.color_format = vk::Format::eUndefined;
        info.color_formats = Surfaces;
        info.depth_write = true;
        info.topology = topology;
        // The mesh shaders take a different constant block from the particle ones, so the push
        // size follows the mesh flag.
        info.push_size = mesh ? SurfaceConstantBytes : DrawConstantBytes;
        batch.Add(target, info);
    };
    const auto list = vk::PrimitiveTopology::eTriangleList;
    for (std::uint32_t m = 0; m < 4; ++m) {
        surface(s.surface[m], Shaders::particle_surface_mesh_vert, MeshFragments[m], true, list);
    }
    // Two pipelines for each variant behind the four mesh ones: v = 0 gives 4 and 5, v = 2 gives 8
    // and 9. That leaves 10 for the fifth mesh fragment below.
    for (std::uint32_t v = 0; v < 3; ++v) {
        surface(s.surface[4 + 2 * v], VertexCode(v), Shaders::particle_surface0_frag, false,
                ParticleTopology(v));
        surface(s.surface[5 + 2 * v], VertexCode(v), Shaders::particle_surface1_frag, false,
                ParticleTopology(v));
    }
    surface(s.surface[10], Shaders::particle_surface_mesh_vert, MeshFragments[4], true, list);
}

// Half-size pipelines count only while half resolution is on, as most of them are not even added
// otherwise. The third special one is always added but is likewise left out of the answer then.
bool AllBuilt(const State& s) {
    const bool all = AllMade(s.kernels) && AllMade(s.main) && AllMade(s.replace) &&
                     AllMade(std::span{s.special}.first(2)) && AllMade(s.self_translucent) &&
                     AllMade(s.shadow) && AllMade(s.surface);
    return all &&
           (!s.half || (AllMade(s.half_main) && AllMade(s.upsample) && s.special[2].pipeline));
}

} // namespace

} // namespace Internal

using namespace Internal;

// Copies the particle block out of the frame's header and gives its fields the names used by this
// pass, for example owner_count becomes emitters and no_input becomes skip. Values pass through
// unchanged.
ParticleHeader HeaderOf(const Scene::Header& header) {
    const auto block =
        Renderer::HeaderValue<ParticleRecords::HeaderBlock>(header, ParticleRecords::HeaderBlockAt);
    ParticleHeader h;
    h.descriptions = block.descriptions;
    h.effects = block.second_world;
    h.curves = block.world_value;
    h.constants = block.game_data;
    h.pool_bytes = block.capacity_bytes;
    h.object_bytes = block.owner_bytes;
    h.generation = block.library_generation;
    h.emitters = block.owner_count;
    h.particles = block.pool_size;
    h.draw_descriptions = block.items;
    h.plain_commands = block.entries;
    h.indexed_commands = block.commands;
    h.records = block.batches;
    h.skip = block.no_input;
    h.changed = block.descriptions_copied;
    h.shadows = block.batches_passes_32_34;
    h.surfaces = block.batches_class_6;
    h.samples = block.samples;
    return h;
}

// Makes the fixed resources and hands the pipelines to StartPipelineBuild. A true result does not
// say that the pipelines exist; IsReady tells that. A false one leaves the parts already made for
// the next Start or Stop to free.
bool Start(const Device& device, Memory& memory, vk::Format color, vk::Format depth) {
    State& s = TheState();
    Release(s);
    // Destroying and constructing in place resets each field to its default. Plain assignment is
    // not possible with an atomic member such as ready. Release has to come first, because the
    // handles are lost here.
    s.~State();
    new (&s) State{};
    s.device = &device;
    s.memory = &memory;
    s.color = color;
    s.depth = depth;
    s.catcher = Catcher::On;
    s.linear = MakeClampedSampler(device, vk::Filter::eLinear);
    s.nearest = MakeClampedSampler(device, vk::Filter::eNearest);
    // The samplers come first because MakeSets builds them into the layouts, and MakeFixed comes
    // before the curve image is written into the sets below.
    if (!s.linear || !s.nearest || !MakeSets(s) || !MakeFixed(s)) {
        return false;
    }
    for (SetIndex set : {CurvesSet, DrawLiveSet, DrawCopySet}) {
        WriteImage(s, set, 0, s.curves.view, L::eGeneral);
    }
    // Half resolution is fixed here, since sets and pipelines depend on it; distortion is a plain
    // flag that SetDistortion can change later.
    const Settings::Values settings = Settings::Get();
    const int half = g_half_override.load();
    s.half = half < 0 ? settings.half_resolution_particles : half != 0;
    s.distortion = settings.distortion;
    if (s.half) {
        if (!MakeHalfSets(s)) {
            return false;
        }
        WriteImage(s, HalfDrawSet, 0, s.curves.view, L::eGeneral);
    }
    // Last, because Build reads the layouts, formats and flags set above.
    StartPipelineBuild(&Build);
    return true;
}

// Runs once per Start. If any pipeline is missing it logs and returns without setting the ready
// flag, so IsReady stays false until a later Start builds successfully.
void Build() {
    State& s = TheState();
    const auto began = std::chrono::steady_clock::now();
    PipelineBatch batch(*s.device);
    AddKernels(s, batch);
    AddGraphics(s, batch);
    const bool built = batch.Build() && AllBuilt(s);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - began)
                        .count();
    if (!built) {
        LOG_ERROR(Render_Vulkan, "Orvane particles: a pipeline failed, after {} ms", ms);
        return;
    }
    LOG_INFO(Render_Vulkan, "Orvane particles: pipelines built in {} ms", ms);
    // Comes after the check, so the spawn kernel handed over here is known to exist.
    Catcher::Counts::NoteLayout(s.kernels[SpawnKernel],
                                static_cast<std::uint32_t>(vk::ShaderStageFlagBits::eCompute));
    SavePipelineCache(*s.device);
    // Published last with release order: a thread that sees true through IsReady also sees the
    // finished pipelines.
    s.ready.store(true, std::memory_order_release);
}

// Remakes the images that follow the render size and points the sets at them and at the given
// views. Buffers for the reduce constants and the dispatch arguments are made on the first call
// and kept. It must follow Start, and returns false if the pass was not started.
bool Resize(vk::ImageView scene_depth, vk::ImageView scene_color, vk::Extent2D render) {
    using U = vk::ImageUsageFlagBits;
    using B = vk::BufferUsageFlagBits;
    State& s = TheState();
    if (s.device == nullptr) {
        return false;
    }
    Memory& m = *s.memory;
    const auto depth_aspect = vk::ImageAspectFlagBits::eDepth;
    const auto color_aspect = vk::ImageAspectFlagBits::eColor;
    m.DestroyImage(s.scene_copy);
    m.DestroyImage(s.depth_copy);
    s.render = render;
    s.scene_depth_view = scene_depth;
    s.scene_copy =
        m.CreateImage(s.color, render, U::eTransferDst | U::eSampled, color_aspect, 1, 1, {}, {});
    s.depth_copy =
        m.CreateImage(s.depth, render, U::eTransferDst | U::eSampled | U::eDepthStencilAttachment,
                      depth_aspect, 1, 1, {}, {});
    if (!s.scene_copy.image || !s.depth_copy.image) {
        return false;
    }
    const auto read_only = L::eDepthStencilReadOnlyOptimal;
    // The two draw sets are alike except for their depth: the live set reads the scene's own
    // depth, the copy set reads depth_copy, so that draws can sample a depth while another image
    // is attached.
    for (SetIndex set : {DrawLiveSet, DrawCopySet}) {
        WriteImage(s, set, 5, s.scene_copy.view, L::eShaderReadOnlyOptimal);
    }
    WriteImage(s, DrawCopySet, 2, s.depth_copy.view, read_only);
    // The renderer hands its depth over in the depth read-only layout.
    WriteImage(s, DrawLiveSet, 2, scene_depth, L::eDepthReadOnlyOptimal);
    const vk::ImageView fog = g_use_fog ? Fog::ScatteredView() : vk::ImageView{};
    // Without a fog image, binding 4 is not written; the flag records that the fog must not be
    // read through these sets.
    s.fog_usable = static_cast<bool>(fog);
    if (s.fog_usable) {
        for (SetIndex set : {DrawLiveSet, DrawCopySet}) {
            WriteImage(s, set, 4, fog, L::eGeneral);
        }
    }

    if (s.half) {
        m.DestroyImage(s.half_layer);
        m.DestroyImage(s.half_depth);
        m.DestroyImage(s.half_depth_copy);
        // Rounded up so that an odd last column or row is still covered: 1281 becomes 641, where
        // plain halving would give 640 and drop a pixel.
        const vk::Extent2D half{(render.width + 1) / 2, (render.height + 1) / 2};
        s.half_layer = m.CreateImage(s.color, half, U::eSampled | U::eColorAttachment, color_aspect,
                                     1, 1, {}, {});
        s.half_depth =
            m.CreateImage(s.depth, half, U::eTransferSrc | U::eSampled | U::eDepthStencilAttachment,
                          depth_aspect, 1, 1, {}, {});
        s.half_depth_copy =
            m.CreateImage(s.depth, half, U::eTransferDst | U::eSampled, depth_aspect, 1, 1, {}, {});
        if (!s.half_layer.image || !s.half_depth.image || !s.half_depth_copy.image) {
            return false;
        }
        // Draws at half size read the copy of the half depth and not half_depth itself, which is
        // made to serve as their depth attachment.
        WriteImage(s, HalfDrawSet, 2, s.half_depth_copy.view, L::eShaderReadOnlyOptimal);
        WriteImage(s, HalfDrawSet, 5, s.scene_copy.view, L::eShaderReadOnlyOptimal);
        if (s.fog_usable) {
            WriteImage(s, HalfDrawSet, 4, fog, L::eGeneral);
        }
        const auto combined = T::eCombinedImageSampler;
        WriteImage(s, UpsampleDepthSet, 0, scene_depth, L::eDepthReadOnlyOptimal, combined);
        WriteImage(s, UpsampleLayerSet, 0, s.half_layer.view, L::eShaderReadOnlyOptimal, combined);
        WriteImage(s, UpsampleHalfDepthSet, 0, s.half_depth.view, read_only, combined);
        WriteImage(s, UpsampleBeforeSet, 0, s.half_depth_copy.view, L::eShaderReadOnlyOptimal,
                   combined);
    }

    // Gives the new images three frames before IsSettled says yes: a resize at frame 10 settles at
    // frame 13.
    s.settle_frame = s.frame + 3;
    m.DestroyImage(s.quarter);
    // Rounded down but never below 1, so that a tiny render size gives neither an empty image nor
    // a division by zero in the ratios below.
    const vk::Extent2D quarter{std::max(render.width / 4, 1u), std::max(render.height / 4, 1u)};
    s.quarter = m.CreateImage(vk::Format::eR16G16B16A16Sfloat, quarter,
                              U::eTransferDst | U::eSampled | U::eStorage | U::eTransferSrc,
                              color_aspect, 1, 1, {}, {});
    if (!s.quarter_constants.buffer) {
        s.quarter_constants = m.CreateBuffer(16, B::eStorageBuffer, Placement::Upload);
    }
    if (!s.dispatch_arguments.buffer) {
        s.dispatch_arguments = m.CreateBuffer(
            12, B::eStorageBuffer | B::eIndirectBuffer | B::eTransferSrc, Placement::Upload);
        if (s.dispatch_arguments.mapped != nullptr) {
            // Three group counts of an indirect dispatch. With zeros in place, a dispatch that
            // runs before anything was written to them does no work.
            std::memset(s.dispatch_arguments.mapped, 0, 12);
        }
    }
    if (!s.quarter.image || s.quarter_constants.mapped == nullptr ||
        s.dispatch_arguments.mapped == nullptr) {
        return false;
    }
    const auto width = static_cast<float>(render.width);
    const auto height = static_cast<float>(render.height);
    // The reduced size, then how many render pixels fall on one reduced pixel. Because of the
    // rounding that is not exactly 4: a width of 1281 gives 320 and a ratio of about 4.003.
    const std::array<float, 4> quarter_values{
        static_cast<float>(quarter.width), static_cast<float>(quarter.height),
        width / static_cast<float>(quarter.width), height / static_cast<float>(quarter.height)};
    std::memcpy(s.quarter_constants.mapped, quarter_values.data(), 16);
    // The quarter image is in two sets: the reduce step writes it as a storage image, the colours
    // step samples it. The general layout suits both, so no transition is needed between them.
    WriteImage(s, ColorsSet, 0, s.quarter.view, L::eGeneral);
    WriteImage(s, SceneReduceSet, 0, scene_color, L::eShaderReadOnlyOptimal);
    WriteImage(s, SceneReduceSet, 2, s.quarter.view, L::eGeneral, T::eStorageImage);

    m.DestroyImage(s.collision);
    // Its size is fixed, but it is remade here as well, since what it holds was reduced from the
    // depth of the old size.
    s.collision = m.CreateImage(vk::Format::eR32Sfloat, CollisionExtent,
                                U::eTransferDst | U::eSampled | U::eStorage | U::eTransferSrc,
                                color_aspect, 1, 1, {}, {});
    if (!s.collision_constants.buffer) {
        s.collision_constants = m.CreateBuffer(16, B::eStorageBuffer, Placement::Upload);
    }
    if (!s.collision.image || s.collision_constants.mapped == nullptr) {
        return false;
    }
    // Same form as the quarter values: own size first, then the ratio to the render size, which is
    // the part that changes with each resize.
    const std::array<float, 4> collision_values{
        static_cast<float>(CollisionExtent.width), static_cast<float>(CollisionExtent.height),
        width / static_cast<float>(CollisionExtent.width),
        height / static_cast<float>(CollisionExtent.height)};
    std::memcpy(s.collision_constants.mapped, collision_values.data(), 16);
    WriteImage(s, CollisionSet, 0, s.collision.view, L::eGeneral);
    WriteImage(s, DepthReduceSet, 0, scene_depth, read_only);
    WriteImage(s, DepthReduceSet, 2, s.collision.view, L::eGeneral, T::eStorageImage);

    // The images are new, with undefined contents and layout, so the flags that say they were
    // prepared are taken back.
    s.depth_copy_cleared = false;
    s.scene_copy_ready = false;
    s.collision_cleared = false;
    s.quarter_cleared = false;
    // The scene colour is new as well: nothing of it is reduced before a frame drew it.
    s.scene_armed = false;
    return true;
}

void SetDistortion(bool on) {
    TheState().distortion = on;
    PassesDetail::NoteCall(on ? "Particles::SetDistortion(1)" : "Particles::SetDistortion(0)");
}

// False for the first frames after a resize, while the frame counter has not reached settle_frame.
bool IsSettled() {
    const State& s = TheState();
    return s.frame >= s.settle_frame;
}

// The acquire load pairs with the release store at the end of Build, so pipelines may be used once
// this returns true.
bool IsReady() {
    return TheState().ready.load(std::memory_order_acquire);
}

} // namespace Orvane::Particles

namespace Orvane::ParticlesDetail {

using namespace Particles::Internal;

void FailNextBuild(bool fail) {
    g_fail_build = fail;
}

void UseHalfResolution(int on) {
    g_half_override = on;
}

// Leaves a state like that before the first Start: with the device null, Resize returns false and
// IsReady is false.
void Stop() {
    State& s = TheState();
    Release(s);
    s.~State();
    new (&s) State{};
}

void UseFog(bool on) {
    g_use_fog = on;
}

// Puts the simulation back to its first frame but keeps pipelines, sets and images, so a test can
// start over without a new Start. A field added to the simulation's state needs its reset here
// too.
void ResetSimulation() {
    State& s = TheState();
    if (s.device == nullptr) {
        return;
    }
    DestroySimulationBuffers(s);
    s.frame = 0;
    // The same distance of three frames that Resize uses, counted from frame 0.
    s.settle_frame = 3;
    // The images survive but may hold traces of the earlier run, so they are marked as not
    // cleared.
    s.depth_copy_cleared = s.collision_cleared = s.quarter_cleared = false;
    s.curves_cleared = s.scene_copy_ready = false;
    s.pool_made = false;
    s.particle_capacity = s.emitter_capacity = 0;
    s.side = 0;
    s.constants_copied = s.library_copied = s.curves_copied = false;
    s.library_generation = 0;
    s.library_frame = s.curve_frame = s.curves_total = 0;
    s.alive_pending = false;
    s.alive_frame = s.alive_slots = 0;
    s.failed_pools.clear();
    s.library_warned = false;
    s.list_set = 0;
    s.lists_built = s.merged = s.scene_armed = false;
    s.lists_frame = s.merged_frame = 0;
    s.distortion = true;
    s.recorded = {};
    // Curves still waiting for upload belong to the run that was just dropped.
    DropPendingCurves();
}

// Only particles and emitters have two sides; for the other buffers the side has no effect. The
// mask keeps the index in range, so a running frame number may be passed: 7 gives side 1.
vk::Buffer PoolOf(PoolBuffer which, std::uint32_t side) {
    const State& s = TheState();
    switch (which) {
    case PoolBuffer::Particles:
        return s.particles[side & 1].buffer;
    case PoolBuffer::Emitters:
        return s.emitters[side & 1].buffer;
    case PoolBuffer::Listing:
        return s.listing.buffer;
    case PoolBuffer::Steps:
        return s.steps.buffer;
    case PoolBuffer::Colors:
        return s.colors.buffer;
    }
    return {};
}

// For particles and emitters the size is that of side 0.
std::uint64_t PoolBytes(PoolBuffer which) {
    const State& s = TheState();
    switch (which) {
    case PoolBuffer::Particles:
        return s.particles[0].size;
    case PoolBuffer::Emitters:
        return s.emitters[0].size;
    case PoolBuffer::Listing:
        return s.listing.size;
    case PoolBuffer::Steps:
        return s.steps.size;
    case PoolBuffer::Colors:
        return s.colors.size;
    }
    return 0;
}

std::uint32_t CurrentSide() {
    return TheState().side;
}

std::uint64_t SimulationFrame() {
    return TheState().frame;
}

namespace {
const Image& OwnedImage(Owned which) {
    const State& s = TheState();
    switch (which) {
    case Owned::Curves:
        return s.curves;
    case Owned::Collision:
        return s.collision;
    case Owned::Quarter:
        return s.quarter;
    case Owned::SceneCopy:
        return s.scene_copy;
    case Owned::DepthCopy:
        return s.depth_copy;
    case Owned::HalfLayer:
        return s.half_layer;
    case Owned::HalfDepth:
        return s.half_depth;
    case Owned::HalfDepthCopy:
        // Leaves the switch so that the final return serves this case and also a value outside the
        // enum; a reference has to refer to some image.
        break;
    }
    return s.half_depth_copy;
}
} // namespace

vk::Image ImageOf(Owned which) {
    return OwnedImage(which).image;
}

vk::Extent2D ExtentOf(Owned which) {
    return OwnedImage(which).extent;
}

vk::Buffer ListBuffer(std::uint32_t index) {
    const State& s = TheState();
    // Looks into the list set that is current now, so the same index can name another buffer once
    // list_set has changed. An index of 8 or more gives a null handle.
    return index < 8 ? s.lists[s.list_set][index].buffer : vk::Buffer{};
}

std::vector<float> ReduceConstants(bool collision) {
    const State& s = TheState();
    const Buffer& b = collision ? s.collision_constants : s.quarter_constants;
    // Starts as four zeros, which is what the caller gets while Resize has not made the buffer
    // yet.
    std::vector<float> out(4);
    if (b.mapped != nullptr) {
        std::memcpy(out.data(), b.mapped, 16);
    }
    return out;
}

vk::Buffer DispatchArguments() {
    return TheState().dispatch_arguments.buffer;
}

vk::Buffer Descriptions() {
    return TheState().descriptions.buffer;
}

vk::Buffer Effects() {
    return TheState().effects.buffer;
}

vk::Buffer ConstantBlock() {
    return TheState().constants.buffer;
}

Recorded TakeRecorded() {
    // Returns the counts and starts again from zero. The exchange is not atomic, so it must not
    // overlap with recording on another thread.
    return std::exchange(TheState().recorded, Recorded{});
}

} // namespace Orvane::ParticlesDetail
