/*
 * Renders the sun's three shadow cascades into two 16-bit depth maps, a two-layer near map and a
 * one-layer far map, and keeps the pass within a time budget where the device has a usable clock.
 * Start builds the objects and Choose makes or swaps the maps; each frame Record draws the casters
 * and Collect later reads that frame set's timestamps. The budget is a loop between the two:
 * Record's compute step stores clock samples, Collect turns them into a tick rate, and the
 * resulting budget goes into later Records. All state is in the file's globals, so Start has to
 * come first.
 */
#include "graphics/orvane/passes/shadows.h"
#include "graphics/orvane/passes/pass_setup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/passes/merged_draws.h"
#include "graphics/orvane/passes/particles.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/renderer_thread.h"
#include "graphics/orvane/textures/textures.h"
#include "shaders/shadow_alpha_frag.h"
#include "shaders/shadow_budget_comp.h"
#include "shaders/shadow_caster_alpha_deadline_speedups_vert.h"
#include "shaders/shadow_caster_alpha_deadline_vert.h"
#include "shaders/shadow_caster_alpha_speedups_vert.h"
#include "shaders/shadow_caster_alpha_vert.h"
#include "shaders/shadow_caster_deadline_speedups_vert.h"
#include "shaders/shadow_caster_deadline_vert.h"
#include "shaders/shadow_caster_speedups_vert.h"
#include "shaders/shadow_caster_vert.h"

namespace Orvane::Shadows {
namespace {

// Byte offset of the shadow data from the frame slot's device address. The budget step writes its
// record at 2048 + 688 = 2736 bytes into the slot.
constexpr std::uint64_t ShadowBlock = 2'048;
constexpr std::uint64_t DeadlineOffset = 688;
// Byte offset in the scene header of twelve 32-bit counts, four kinds for each cascade in turn:
// cascade 2, kind 3 is at 408 + 4 * (4 * 2 + 3) = 452.
constexpr std::size_t CasterCounts = 408;
constexpr std::size_t CascadeMask = 468;
// Byte offset in the scene header of one pair of floats per cascade, constant bias and then slope
// bias: cascade 1 has them at 480 and 484.
constexpr std::size_t DepthBiasPairs = 472;
constexpr std::uint32_t PushBytes = 24;
constexpr double BudgetMs = 250.0;
constexpr std::uint32_t Cascades = 3;
constexpr std::uint32_t Kinds = 4;

// Side lengths, in texels, of the square near and far maps, before the device's limits cut them
// down.
struct Edges {
    std::uint32_t near_edge;
    std::uint32_t far_edge;
};
// By Settings::Quality: original, medium, low, off, max, high, lowest.
constexpr std::array<Edges, 7> EdgeTable{{{2048, 4096},
                                          {2048, 2048},
                                          {1024, 2048},
                                          {1024, 2048},
                                          {8192, 16384},
                                          {4096, 8192},
                                          {1024, 1024}}};

// Push constants of the budget step: where the deadline record goes, where this frame set's clock
// sample goes, and the budget in clock ticks, which is zero until calibration succeeds.
struct BudgetConstants {
    std::uint64_t record;
    std::uint64_t sample_out;
    std::uint64_t budget;
};
static_assert(sizeof(BudgetConstants) == PushBytes);

// Push constants of a caster draw. The explicit `pad` fills the struct to its 24 bytes, so that no
// indeterminate padding is pushed.
struct CasterConstants {
    std::uint64_t scene_casters;
    std::uint64_t shadows;
    std::uint32_t cascade;
    std::uint32_t pad;
};
static_assert(sizeof(CasterConstants) == PushBytes);

const Device* g_device = nullptr;
Memory* g_memory = nullptr;
bool g_budget_on = false;
vk::Sampler g_compare;
vk::Sampler g_point;
vk::DescriptorSetLayout g_layout;
vk::DescriptorPool g_pool;
vk::DescriptorSet g_set;
Image g_near{};
Image g_far{};
// Cascades 0 and 1 are the near map's layers (views of their own), cascade 2 the far map.
std::array<vk::ImageView, 3> g_cascade_views{};
// The sizes the present maps were really made with, after limiting. Choose compares against them
// to avoid a rebuild, and Record takes its viewports from them.
std::uint32_t g_near_edge = 2048;
std::uint32_t g_far_edge = 4096;
bool g_enabled = true;
std::array<Pipeline, Kinds> g_casters{};
Pipeline g_budget{};
Buffer g_samples{};
vk::QueryPool g_queries;
// One flag per frame set: Record sets it once both timestamps are recorded, and Collect clears it.
// Its length also serves as the bound for frame set indices.
std::vector<std::uint8_t> g_pending;
// Zero stands for no budget: either the clock's rate is not measured yet or it was rejected.
std::uint64_t g_budget_ticks = 0;
bool g_calibrated = false;
// The first timestamp and clock sample of the calibration, against which later pairs are measured.
// A zero timestamp means that no pair was taken yet.
std::uint64_t g_ref_timestamp = 0;
std::uint64_t g_ref_clock = 0;
std::uint64_t g_over_budget = 0;
bool g_fail_next_map = false;

// Only the two layer views are destroyed here: the third entry is a copy of the far map's own
// view, which belongs to that image. Views go before the images they look into.
void DestroyMaps() {
    const auto& d = g_device->dispatch;
    for (std::uint32_t layer = 0; layer < 2; ++layer) {
        if (g_cascade_views[layer]) {
            g_device->device.destroyImageView(g_cascade_views[layer], nullptr, d);
        }
    }
    g_cascade_views = {};
    g_memory->DestroyImage(g_near);
    g_memory->DestroyImage(g_far);
}

// Puts the globals back to their starting values, so that a following Start does not inherit an
// old budget, calibration or map size.
void Release() {
    if (g_device == nullptr) {
        return;
    }
    DestroyMaps();
    Destroy(*g_device, g_casters);
    Pipeline::Destroy(*g_device, g_budget);
    g_memory->Destroy(g_samples);
    if (g_queries) {
        g_device->device.destroyQueryPool(g_queries, nullptr, g_device->dispatch);
    }
    DestroyAll(*g_device, g_pool, g_layout, g_compare, g_point);
    g_queries = vk::QueryPool{};
    // The set is freed along with its pool, so only the handle is cleared.
    g_set = vk::DescriptorSet{};
    g_pending.clear();
    g_budget_on = false;
    g_near_edge = 2048;
    g_far_edge = 4096;
    g_enabled = true;
    g_budget_ticks = 0;
    g_calibrated = false;
    g_ref_timestamp = 0;
    g_ref_clock = 0;
    g_over_budget = 0;
}

// Makes two samplers from one description: a comparing one, linear where the device can filter D16
// and nearest otherwise, and then a plain nearest one for reading raw depths.
bool MakeSamplers(const Device& device) {
    const auto& d = device.dispatch;
    const bool linear =
        static_cast<bool>(device.gpu.getFormatProperties(vk::Format::eD16Unorm, d)
                              .optimalTilingFeatures &
                          vk::FormatFeatureFlagBits::eSampledImageFilterLinear);
    vk::SamplerCreateInfo info{};
    info.magFilter = info.minFilter = linear ? vk::Filter::eLinear : vk::Filter::eNearest;
    info.mipmapMode = vk::SamplerMipmapMode::eNearest;
    info.addressModeU = info.addressModeV = info.addressModeW =
        vk::SamplerAddressMode::eClampToEdge;
    info.compareEnable = VK_TRUE;
    // The comparison passes where the receiver's depth is less than the stored one, that is, where
    // nothing nearer to the sun was drawn.
    info.compareOp = vk::CompareOp::eLess;
    info.borderColor = vk::BorderColor::eFloatTransparentBlack;
    const auto compare = device.device.createSampler(info, nullptr, d);
    if (compare.result != vk::Result::eSuccess) {
        return false;
    }
    g_compare = compare.value;
    info.magFilter = info.minFilter = vk::Filter::eNearest;
    info.compareEnable = VK_FALSE;
    info.compareOp = vk::CompareOp::eNever;
    const auto point = device.device.createSampler(info, nullptr, d);
    if (point.result != vk::Result::eSuccess) {
        return false;
    }
    g_point = point.value;
    return true;
}

// Needs MakeSamplers to have run, as the samplers are built into the layout. Bindings 0 and 1 are
// the near map and 2 and 3 the far map, each compared first and then read plainly.
bool MakeMapSet(const Device& device) {
    constexpr auto Combined = vk::DescriptorType::eCombinedImageSampler;
    const auto stages = vk::ShaderStageFlagBits::eFragment | vk::ShaderStageFlagBits::eCompute;
    const std::array<vk::DescriptorSetLayoutBinding, 4> bindings{
        vk::DescriptorSetLayoutBinding{0, Combined, 1, stages, &g_compare},
        vk::DescriptorSetLayoutBinding{1, Combined, 1, stages, &g_point},
        vk::DescriptorSetLayoutBinding{2, Combined, 1, stages, &g_compare},
        vk::DescriptorSetLayoutBinding{3, Combined, 1, stages, &g_point}};
    return MakeOneSet(device, bindings, g_layout, g_pool, g_set);
}

Image MakeMap(std::uint32_t edge, std::uint32_t layers) {
    // The exchange makes the test's failure a single one: the map after it is made normally.
    if (std::exchange(g_fail_next_map, false)) {
        return {};
    }
    // Transfer source too, so that the maps can be read back and checked.
    const auto usage = vk::ImageUsageFlagBits::eDepthStencilAttachment |
                       vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferSrc;
    return g_memory->CreateImage(vk::Format::eD16Unorm, vk::Extent2D{edge, edge}, usage,
                                 vk::ImageAspectFlagBits::eDepth, layers, 1, {}, {});
}

void WriteSet() {
    const auto layout = vk::ImageLayout::eDepthStencilReadOnlyOptimal;
    // This order has to match the bindings of MakeMapSet, where each map appears twice, once per
    // sampler.
    const std::array<vk::ImageView, 4> maps{g_near.view, g_near.view, g_far.view, g_far.view};
    std::array<ImageWrite, 4> writes{};
    for (std::uint32_t binding = 0; binding < 4; ++binding) {
        writes[binding] = ImageWrite{
            g_set, binding, vk::DescriptorType::eCombinedImageSampler, {{}, maps[binding], layout}};
    }
    WriteImages(*g_device, writes);
}

using Code = std::span<const std::uint32_t>;

// By [alpha test][deadline][speedups].
const std::array<std::array<std::array<Code, 2>, 2>, 2> CasterShaders{{
    {{{Code{Shaders::shadow_caster_vert}, Code{Shaders::shadow_caster_speedups_vert}},
      {Code{Shaders::shadow_caster_deadline_vert},
       Code{Shaders::shadow_caster_deadline_speedups_vert}}}},
    {{{Code{Shaders::shadow_caster_alpha_vert}, Code{Shaders::shadow_caster_alpha_speedups_vert}},
      {Code{Shaders::shadow_caster_alpha_deadline_vert},
       Code{Shaders::shadow_caster_alpha_deadline_speedups_vert}}}},
}};

// Builds one pipeline per caster kind. Kinds 2 and 3 test alpha and the odd kinds draw both faces,
// so kind 3 does both. The shader variant is fixed here, so a later change of the speedups setting
// shows only after another Start.
bool BuildCasters(const Device& device) {
    const std::size_t deadline = g_budget_on ? 1 : 0;
    const std::size_t speedups = Settings::ExperimentalSpeedups() ? 1 : 0;
    const Code plain = CasterShaders[0][deadline][speedups];
    const Code alpha = CasterShaders[1][deadline][speedups];
    const vk::DescriptorSetLayout textures = Textures::SetLayout();
    for (std::uint32_t kind = 0; kind < Kinds; ++kind) {
        const bool tested = kind >= 2;
        GraphicsPipelineInfo info;
        info.vertex = tested ? alpha : plain;
        if (tested) {
            info.fragment = Shaders::shadow_alpha_frag;
            info.set_layouts = std::span<const vk::DescriptorSetLayout>{&textures, 1};
        }
        info.depth_format = vk::Format::eD16Unorm;
        info.topology = vk::PrimitiveTopology::eTriangleList;
        info.cull_mode = kind % 2 == 0 ? vk::CullModeFlagBits::eBack : vk::CullModeFlagBits::eNone;
        info.depth_test = true;
        info.depth_write = true;
        info.depth_compare = vk::CompareOp::eLessOrEqual;
        // Only switches the bias on; Record sets its values for each cascade.
        info.depth_bias = true;
        info.push_size = PushBytes;
        g_casters[kind] = CreateGraphicsPipeline(device, info);
        if (!g_casters[kind].pipeline) {
            return false;
        }
    }
    return true;
}

using Renderer::HeaderValue;

// A NaN or infinite bias from the game's header becomes zero, so a bad value costs the bias and
// not the whole cascade.
float Finite(float value) {
    return std::isfinite(value) ? value : 0.0f;
}

// Both maps, all layers, from one layout to another.
void MoveMaps(vk::CommandBuffer cmd, const ImageUse& from, const ImageUse& to) {
    const auto depth = vk::ImageAspectFlagBits::eDepth;
    const std::array<vk::ImageMemoryBarrier2, 2> barriers{
        Transition(g_near.image, from, to, {depth, 0, 1, 0, 2}),
        Transition(g_far.image, from, to, {depth, 0, 1, 0, 1})};
    ImageBarriers(*g_device, cmd, barriers);
}

// Runs before any rendering begins, as query resets and dispatches are not allowed inside it. Each
// frame set owns two queries and eight bytes of samples: set 1 uses queries 2 and 3 and the sample
// at byte 8.
void RecordBudget(vk::CommandBuffer cmd, std::uint64_t slot_device, std::uint32_t frame_set) {
    const auto& d = g_device->dispatch;
    cmd.resetQueryPool(g_queries, 2 * frame_set, 2, d);
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, g_budget.pipeline, d);
    const BudgetConstants constants{slot_device + ShadowBlock + DeadlineOffset,
                                    g_samples.address + 8ull * frame_set, g_budget_ticks};
    cmd.pushConstants(g_budget.layout, vk::ShaderStageFlagBits::eCompute, 0, PushBytes,
                      &constants, d);
    cmd.dispatch(1, 1, 1, d);
    // Stamped once the dispatch is done, close to the moment of the shader's clock sample;
    // Calibrate relies on the two describing about the same time.
    cmd.writeTimestamp2(vk::PipelineStageFlagBits2::eComputeShader, g_queries, 2 * frame_set, d);
    // The caster vertex shaders read what the dispatch wrote, so without this barrier they could
    // see an earlier frame's deadline.
    MemoryBarrier(*g_device, cmd, vk::PipelineStageFlagBits2::eComputeShader,
                  vk::AccessFlagBits2::eShaderStorageWrite,
                  vk::PipelineStageFlagBits2::eVertexShader,
                  vk::AccessFlagBits2::eShaderStorageRead);
}

// Finds how fast the device clock runs by comparing it with the GPU timestamps. If 2 seconds pass
// while the clock gains 200,000,000 ticks, the rate is 0.1 ticks a nanosecond and the budget 0.1 *
// 250 * 1,000,000 = 25,000,000 ticks.
void Calibrate(std::uint64_t start, std::uint32_t frame_set) {
    std::uint64_t sample = 0;
    std::memcpy(&sample, g_samples.mapped + 8ull * frame_set, sizeof(sample));
    // Takes the first pair as reference, and starts over when either counter has gone backwards,
    // since the unsigned subtractions below would wrap to huge values.
    if (g_ref_timestamp == 0 || start < g_ref_timestamp || sample < g_ref_clock) {
        g_ref_timestamp = start;
        g_ref_clock = sample;
        return;
    }
    const double elapsed =
        g_device->timestamp_period * static_cast<double>(start - g_ref_timestamp);
    // Less than a second is too short: the small gap between timestamp and clock sample would
    // weigh too much in the rate.
    if (elapsed < 1e9) {
        return;
    }
    // Set before the rate is checked, so a rejected rate is final until the next Start: the budget
    // stays zero and the warning appears once.
    g_calibrated = true;
    const double rate = static_cast<double>(sample - g_ref_clock) / elapsed;
    if (rate < 0.001 || rate > 100.0) {
        LOG_WARNING(Render_Vulkan,
                    "Orvane: the device clock ran {:.6f} ticks a nanosecond, too far from any "
                    "clock's rate: the shadow pass has no time budget",
                    rate);
        return;
    }
    g_budget_ticks = static_cast<std::uint64_t>(rate * BudgetMs * 1000000.0);
    LOG_INFO(Render_Vulkan,
             "Orvane: the shadow pass's time budget is {:.0f} ms, {} device clock ticks at {:.4f} "
             "ticks a nanosecond",
             BudgetMs, g_budget_ticks, rate);
}

} // namespace

// Makes all three objects before judging them; whatever was made stays in the globals, where the
// next Release frees it. The buffer is host-readable because Calibrate copies the samples from it.
bool StartBudget(const Device& device, Memory& memory, std::uint32_t frame_sets) {
    g_budget = CreateComputePipeline(device, Shaders::shadow_budget_comp, PushBytes, {}, nullptr);
    g_samples = memory.CreateBuffer(std::uint64_t{frame_sets} * 8,
                                    vk::BufferUsageFlagBits::eStorageBuffer |
                                        vk::BufferUsageFlagBits::eShaderDeviceAddress,
                                    Placement::Readback);
    const auto pool = device.device.createQueryPool(
        vk::QueryPoolCreateInfo{{}, vk::QueryType::eTimestamp, 2 * frame_sets}, nullptr,
        device.dispatch);
    if (pool.result == vk::Result::eSuccess) {
        g_queries = pool.value;
    }
    g_pending.assign(frame_sets, 0);
    return g_budget.pipeline && g_samples.mapped != nullptr && g_queries;
}

// After a failure the objects made so far remain until the next Start releases them.
bool Start(const Device& device, Memory& memory, std::uint32_t frame_sets) {
    Release();
    g_device = &device;
    g_memory = &memory;
    g_budget_on = device.timestamp_period != 0.0 && device.device_clock;
    // The order counts: the set's layout needs the samplers, and Choose writes the new maps into
    // the set.
    const bool made = (!g_budget_on || StartBudget(device, memory, frame_sets)) &&
                      MakeSamplers(device) && MakeMapSet(device) &&
                      Choose(Settings::Get().shadow_quality);
    if (!made) {
        LOG_ERROR(Render_Vulkan, "Orvane: the shadow cascades' set, maps or time budget failed");
        return false;
    }
    return BuildCasters(device);
}

// Builds the new maps completely before touching the old ones, so a failure leaves the old maps,
// sizes and on/off state in use. Vulkan requires that no pending commands still use the old views
// when they are destroyed.
bool Choose(Settings::Quality quality) {
    const auto index = static_cast<std::uint32_t>(quality);
    PassesDetail::NoteCall(fmt::format("Shadows::Choose({})", index));
    if (g_device == nullptr || index >= EdgeTable.size()) {
        return false;
    }
    const auto& d = g_device->dispatch;
    const vk::PhysicalDeviceLimits limits = g_device->gpu.getProperties(d).limits;
    vk::ImageFormatProperties format{};
    const bool queried =
        g_device->gpu.getImageFormatProperties(
            vk::Format::eD16Unorm, vk::ImageType::e2D, vk::ImageTiling::eOptimal,
            vk::ImageUsageFlagBits::eDepthStencilAttachment | vk::ImageUsageFlagBits::eSampled,
            {}, &format, d) == vk::Result::eSuccess;
    const std::uint32_t limit = ShadowsDetail::LimitEdge(limits, queried ? &format : nullptr);
    const bool off = quality == Settings::Quality::Off;
    const auto [near_edge, far_edge] = ShadowsDetail::WantedEdges(quality, limit);
    const bool maps = g_near.image && g_far.image;
    // Turning shadows off keeps the maps and only clears the flag, and going back to the same
    // sizes only sets it. Without maps even Off goes on to make them, because the set must have
    // images to show.
    if (maps && (off || (near_edge == g_near_edge && far_edge == g_far_edge))) {
        g_enabled = !off;
        return true;
    }
    Image near_map = MakeMap(near_edge, 2);
    // The far map is tried only after the near one succeeded, so one forced failure is enough to
    // fail the whole change.
    Image far_map = near_map.image ? MakeMap(far_edge, 1) : Image{};
    if (!near_map.image || !far_map.image) {
        g_memory->DestroyImage(near_map);
        g_memory->DestroyImage(far_map);
        return false;
    }
    std::array<vk::ImageView, 2> layers{};
    // Each cascade is rendered with a layer count of one, so each near layer needs a view of its
    // own.
    for (std::uint32_t layer = 0; layer < 2; ++layer) {
        const auto view = g_device->device.createImageView(
            vk::ImageViewCreateInfo{{},
                                    near_map.image,
                                    vk::ImageViewType::e2D,
                                    vk::Format::eD16Unorm,
                                    {},
                                    {vk::ImageAspectFlagBits::eDepth, 0, 1, layer, 1}},
            nullptr, d);
        layers[layer] = view.result == vk::Result::eSuccess ? view.value : vk::ImageView{};
    }
    if (!layers[0] || !layers[1]) {
        for (vk::ImageView view : layers) {
            if (view) {
                g_device->device.destroyImageView(view, nullptr, d);
            }
        }
        g_memory->DestroyImage(near_map);
        g_memory->DestroyImage(far_map);
        return false;
    }
    // Has to come before the assignments below: it destroys what the globals hold at that moment.
    DestroyMaps();
    g_near = near_map;
    g_far = far_map;
    g_near_edge = near_edge;
    g_far_edge = far_edge;
    g_enabled = !off;
    g_cascade_views = {layers[0], layers[1], g_far.view};
    // Reads the map globals, so it must follow their assignment; otherwise the set would still
    // name the destroyed views.
    WriteSet();
    return true;
}

vk::DescriptorSetLayout SetLayout() {
    return g_layout;
}

vk::DescriptorSet Set() {
    return g_set;
}

// Clears and draws each cascade in turn, and leaves both maps readable by fragment and compute
// shaders. With shadows off, the clears to 1.0 and the layout changes still happen, so receivers
// sample a map without casters instead of stale depths.
void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
            std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
            vk::QueryPool pool, std::uint32_t first_query, std::uint32_t frame_set,
            std::uint32_t slot) {
    using S = vk::PipelineStageFlagBits2;
    using A = vk::AccessFlagBits2;
    using L = vk::ImageLayout;
    if (g_device == nullptr || !g_cascade_views[0] || !g_cascade_views[2]) {
        return;
    }
    const auto& d = g_device->dispatch;
    const bool budget = g_budget_on && frame_set < g_pending.size();
    if (budget) {
        RecordBudget(cmd, slot_device, frame_set);
    }
    // Coming from the undefined layout drops last frame's depths, which is fine as each layer is
    // cleared. The source stages make the clears wait for shaders that still read the maps.
    MoveMaps(cmd, Use::Undefined(S::eFragmentShader | S::eComputeShader), Use::DepthReadWrite);
    const CasterConstants base{slot_device + Scene::ArraysOf(header.room).casters,
                               slot_device + ShadowBlock, 0, 0};
    const std::uint32_t mask = HeaderValue<std::uint32_t>(header, CascadeMask);
    const vk::DescriptorSet textures = Textures::Set();
    for (std::uint32_t cascade = 0; cascade < Cascades; ++cascade) {
        const std::uint32_t edge = cascade < 2 ? g_near_edge : g_far_edge;
        const vk::RenderingAttachmentInfo depth = Attachment(
            g_cascade_views[cascade], L::eDepthAttachmentOptimal, vk::AttachmentLoadOp::eClear,
            vk::AttachmentStoreOp::eStore, vk::ClearDepthStencilValue{1.0f, 0});
        vk::RenderingInfo rendering{};
        rendering.renderArea = vk::Rect2D{{0, 0}, {edge, edge}};
        rendering.layerCount = 1;
        rendering.pDepthAttachment = &depth;
        cmd.beginRendering(rendering, d);
        const auto e = static_cast<float>(edge);
        // The negative height, with the origin moved to the bottom edge, turns the picture over so
        // that clip-space y points up.
        cmd.setViewport(0, vk::Viewport{0.0f, e, e, -e, 0.0f, 1.0f}, d);
        cmd.setScissor(0, vk::Rect2D{{0, 0}, {edge, edge}}, d);
        const float unit = cascade < 2 ? 2048.0f : 4096.0f;
        const float constant = Finite(HeaderValue<float>(header, DepthBiasPairs + 8 * cascade));
        const float slope = Finite(HeaderValue<float>(header, DepthBiasPairs + 8 * cascade + 4));
        // Maps larger than the reference edge get a proportionally larger slope bias, while
        // smaller ones keep a factor of one. With a near edge of 8192 and a slope of 2 this gives
        // 0.0625 * 2 * 4 = 0.5. The zero in the middle means no clamp.
        cmd.setDepthBias(constant, 0.0f, 0.0625f * slope * std::max(1.0f, e / unit), d);
        CasterConstants constants = base;
        constants.cascade = cascade;
        // One mask bit per cascade: a mask of 5 draws casters in cascades 0 and 2.
        const bool casters = g_enabled && (mask & (1u << cascade)) != 0;
        for (std::uint32_t kind = 0; kind < Kinds; ++kind) {
            const std::uint32_t count =
                HeaderValue<std::uint32_t>(header, CasterCounts + 4 * (Kinds * cascade + kind));
            if (casters && count != 0) {
                const Pipeline& pipeline = g_casters[kind];
                cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
                // Only these kinds have a texture set in their pipeline layout, for the alpha
                // test.
                if (kind >= 2) {
                    cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline.layout, 0,
                                           textures, {}, d);
                }
                cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0,
                                  PushBytes, &constants, d);
                MergedDraws::DrawShadow(cmd, cascade, kind, slot);
            }
            // Marks are set even when nothing was drawn, so their numbering stays fixed. Cascade 0
            // marks 11 after kind 1, 12 after kind 3, 13 after vegetation and 14 after particles;
            // cascade 1 starts at 15, and cascade 2 ends at 21.
            if (kind % 2 == 1) {
                PassTimes::Mark(cmd, 11 + 4 * cascade + kind / 2);
            }
        }
        // Vegetation depends on the quality setting alone, whereas the particles below also need
        // the cascade's mask bit.
        if (g_enabled) {
            Vegetation::RecordShadow(cmd, header, slot_device, slot_buffer, offset, cascade);
        }
        PassTimes::Mark(cmd, 13 + 4 * cascade);
        if (casters) {
            Particles::RecordShadows(cmd, header, slot_host, slot_device, slot_buffer, offset,
                                     cascade);
        }
        cmd.endRendering(d);
        if (cascade < 2) {
            PassTimes::Mark(cmd, 14 + 4 * cascade);
        }
        // The caller's pool is optional; when given, it takes three timestamps from `first_query`
        // on, one at the end of each cascade.
        if (pool) {
            cmd.writeTimestamp2(S::eAllCommands, pool, first_query + cascade, d);
        }
    }
    // Depth writes finish in the late fragment tests, so the shaders that sample the maps have to
    // wait for that stage.
    MoveMaps(cmd,
             ImageUse{L::eDepthAttachmentOptimal, S::eLateFragmentTests,
                      A::eDepthStencilAttachmentWrite},
             ImageUse{L::eDepthStencilReadOnlyOptimal, S::eFragmentShader | S::eComputeShader,
                      A::eShaderSampledRead});
    if (budget) {
        cmd.writeTimestamp2(S::eAllCommands, g_queries, 2 * frame_set + 1, d);
        // Set last, when both queries of this frame set have been recorded, so that Collect does
        // not ask for stamps that were not written.
        g_pending[frame_set] = 1;
    }
}

// Meant for a frame set whose commands the GPU has finished: the read does not wait, and since the
// flag is cleared first, results that are not ready are dropped and not asked for again.
void Collect(std::uint32_t frame_set) {
    if (!g_budget_on || frame_set >= g_pending.size() || g_pending[frame_set] == 0) {
        return;
    }
    g_pending[frame_set] = 0;
    std::array<std::uint64_t, 2> stamps{};
    std::unique_lock queue{PassTimes::QueueMutex()};
    const vk::Result read = g_device->device.getQueryPoolResults(
        g_queries, 2 * frame_set, 2, sizeof(stamps), stamps.data(), sizeof(std::uint64_t),
        vk::QueryResultFlagBits::e64, g_device->dispatch);
    // The lock covers just the query read, so the arithmetic and logging below do not hold up
    // others who need the mutex.
    queue.unlock();
    if (read != vk::Result::eSuccess || stamps[1] < stamps[0]) {
        return;
    }
    // Until the rate is known, the start stamp only feeds the calibration, and no pass is checked
    // against the budget.
    if (!g_calibrated) {
        Calibrate(stamps[0], frame_set);
        return;
    }
    if (g_budget_ticks == 0) {
        return;
    }
    // Timestamp ticks to milliseconds: at 10 ns a tick, 30,000,000 ticks are 30,000,000 * 10 *
    // 1e-6 = 300 ms, which is past the budget.
    const double ms =
        g_device->timestamp_period * static_cast<double>(stamps[1] - stamps[0]) * 1e-6;
    if (ms >= BudgetMs) {
        ++g_over_budget;
        // True only for powers of two, so the warning comes at passes 1, 2, 4, 8 and so on: 4 & 3
        // is 0, but 6 & 5 is 4. Constant overruns thus do not flood the log.
        if ((g_over_budget & (g_over_budget - 1)) == 0) {
            LOG_WARNING(Render_Vulkan,
                        "Orvane: a shadow pass ran {:.0f} ms, past its budget of {:.0f} ms: the "
                        "shadows it had not drawn by then were left out ({} passes so far)",
                        ms, BudgetMs, g_over_budget);
        }
    }
}

} // namespace Orvane::Shadows

namespace Orvane::ShadowsDetail {

State Current() {
    using namespace Shadows;
    return State{g_near_edge, g_far_edge,   g_enabled,   g_budget_on,
                 g_calibrated, g_budget_ticks, g_over_budget};
}

vk::Image NearMap() {
    return Shadows::g_near.image;
}

vk::Image FarMap() {
    return Shadows::g_far.image;
}

void FailNextMap() {
    Shadows::g_fail_next_map = true;
}

// Replaces the budget without marking the clock as calibrated, so a calibration that succeeds
// later overwrites this value.
void SetBudgetTicks(std::uint64_t ticks) {
    Shadows::g_budget_ticks = ticks;
}

// Gives zero when there is no sample buffer or the index is out of range, so it can be called on
// devices without a budget.
std::uint64_t ClockSample(std::uint32_t frame_set) {
    std::uint64_t sample = 0;
    if (Shadows::g_samples.mapped != nullptr && frame_set < Shadows::g_pending.size()) {
        std::memcpy(&sample, Shadows::g_samples.mapped + 8ull * frame_set, sizeof(sample));
    }
    return sample;
}

// A quality outside the table falls back to its first entry. Each edge is limited by itself: Max
// asks for 8192 and 16384, and a limit of 8192 makes both 8192.
std::pair<std::uint32_t, std::uint32_t> WantedEdges(Settings::Quality quality,
                                                    std::uint32_t limit) {
    const auto index = static_cast<std::size_t>(quality);
    const Shadows::Edges edges =
        Shadows::EdgeTable[index < Shadows::EdgeTable.size() ? index : 0];
    return {std::min(edges.near_edge, limit), std::min(edges.far_edge, limit)};
}

// A map is at once an image, a render target and a viewport, so the smallest of those limits
// decides. Without format properties only the device's general limits count.
std::uint32_t LimitEdge(const vk::PhysicalDeviceLimits& limits,
                        const vk::ImageFormatProperties* format) {
    std::uint32_t edge = std::min({limits.maxImageDimension2D, limits.maxFramebufferWidth,
                                   limits.maxFramebufferHeight, limits.maxViewportDimensions[0],
                                   limits.maxViewportDimensions[1]});
    if (format != nullptr) {
        edge = std::min({edge, format->maxExtent.width, format->maxExtent.height});
    }
    return edge;
}

} // namespace Orvane::ShadowsDetail
