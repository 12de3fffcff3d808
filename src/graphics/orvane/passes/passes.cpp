/*
 * Gives the render passes their shared Vulkan objects and barriers, checks packet counts and
 * indirect commands before they are drawn, and tracks pipelines made on build threads. Making a
 * set runs layout, pool, sets in that order and stops at the first failure, leaving what was made
 * to the caller. The checks compare without sums that could wrap, count each refusal and log the
 * first one. A pipeline gate goes through WaitAndReset, Begin, Check and End, after which Built
 * answers for drawing. The test hooks keep their step and call texts behind one mutex, while the
 * shadow draw counts have no lock and stay on the render thread.
 */
#include "graphics/orvane/passes/passes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/pipeline.h"

namespace Orvane::PassesDetail {

namespace {
std::mutex g_mutex;
// Empty means that no step is to fail.
std::string g_failing;
std::vector<std::string> g_calls;
std::vector<std::string> g_steps;
// Render thread only.
ShadowDraws g_shadow_draws;

void CountShadowDraw(std::array<std::uint32_t, 3>& counts, std::uint32_t cascade) {
    // A cascade past the last counter is ignored, so with three counters 0 to 2 count and 3 does
    // nothing.
    if (cascade < counts.size()) {
        ++counts[cascade];
    }
}
} // namespace

ShadowDraws TakeShadowDraws() {
    // Reading also zeroes the counts, so two calls in a row give the second one zeros.
    return std::exchange(g_shadow_draws, {});
}

void NoteParticleShadows(std::uint32_t cascade) {
    CountShadowDraw(g_shadow_draws.particles, cascade);
}

void FailStep(std::string_view step) {
    std::scoped_lock lock{g_mutex};
    g_failing = step;
}

std::vector<std::string> Calls() {
    std::scoped_lock lock{g_mutex};
    // The copy is made under the lock, so the caller can walk it while other threads add calls.
    return g_calls;
}

void NoteCall(std::string call) {
    std::scoped_lock lock{g_mutex};
    g_calls.push_back(std::move(call));
}

void ClearCalls() {
    std::scoped_lock lock{g_mutex};
    g_calls.clear();
}

std::vector<std::string> Steps() {
    std::scoped_lock lock{g_mutex};
    return g_steps;
}

void ClearSteps() {
    std::scoped_lock lock{g_mutex};
    g_steps.clear();
}

} // namespace Orvane::PassesDetail

namespace Orvane {

// clang-format off
const char* const SectionNames[SectionCount] = {
    "uploads",          "deformers",         "kernels",          "sim copies",
    "sim update",       "sim clear",         "sim move",         "sim spawn",
    "sim samples",      "point lights",      "self translucent", "shadow opaque 0",
    "shadow alpha 0",   "shadow leaves 0",   "shadow particles 0", "shadow opaque 1",
    "shadow alpha 1",   "shadow leaves 1",   "shadow particles 1", "shadow opaque 2",
    "shadow alpha 2",   "shadow leaves 2",   "shadow particles 2", "fog bake",
    "fog density",      "fog shadow",        "fog scatter",      "world opaque",
    "world decals",     "metaballs",         "vegetation",       "particle surfaces",
    "surfaces end",     "lines",             "character depth",  "occlusion",
    "velocity",         "light",             "lambert",          "enemies forward",
    "characters",       "sky",               "enemies alpha",    "character glass",
    "contours",         "low opaque",        "effects bg",       "low transparent",
    "glass",            "water",             "effects fg",       "fog apply",
    "particles",        "effects topmost",   "meter",            "bloom",
    "motion blur",      "antialias",         "composite",        "ui",
    "present",
};
// clang-format on

bool EnterStep(std::string_view step) {
    std::scoped_lock lock{PassesDetail::g_mutex};
    // Noted before the failure test, so a step chosen to fail still shows up in Steps.
    PassesDetail::g_steps.emplace_back(step);
    if (!PassesDetail::g_failing.empty() && PassesDetail::g_failing == step) {
        LOG_ERROR(Render_Vulkan, "Orvane: {} failed", step);
        return false;
    }
    return true;
}

void ClearForSampling(const Device& device, vk::CommandBuffer cmd, vk::Image image,
                      vk::PipelineStageFlags2 after, vk::PipelineStageFlags2 readers) {
    // Coming from the undefined layout lets the image be in any layout beforehand, at the price of
    // its contents, which the clear overwrites anyway.
    ImageBarrier(device, cmd, image, Use::Undefined(after), Use::ClearTarget);
    // The layout named here has to be the one ClearTarget moved the image into.
    cmd.clearColorImage(image, vk::ImageLayout::eTransferDstOptimal,
                        vk::ClearColorValue{std::array<float, 4>{0, 0, 0, 0}}, FirstLevel(),
                        device.dispatch);
    ImageBarrier(device, cmd, image, Use::ClearTarget, Use::Sampled(readers));
}

void MemoryBarrier(const Device& device, vk::CommandBuffer cmd, vk::PipelineStageFlags2 src_stage,
                   vk::AccessFlags2 src_access, vk::PipelineStageFlags2 dst_stage,
                   vk::AccessFlags2 dst_access) {
    // A named local, because the dependency info only points at the barrier and it must live until
    // the call has recorded it.
    const vk::MemoryBarrier2 barrier{src_stage, src_access, dst_stage, dst_access};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, barrier, {}, {}}, device.dispatch);
}

vk::Sampler MakeSampler(const Device& device, vk::Filter filter, vk::SamplerAddressMode uv,
                        vk::SamplerAddressMode w) {
    vk::SamplerCreateInfo info{};
    info.magFilter = filter;
    info.minFilter = filter;
    info.mipmapMode = vk::SamplerMipmapMode::eNearest;
    info.addressModeU = uv;
    info.addressModeV = uv;
    info.addressModeW = w;
    // Used only when an address mode clamps to the border; the clamped sampler below never reads
    // it.
    info.borderColor = vk::BorderColor::eFloatTransparentBlack;
    info.minLod = 0.0f;
    info.maxLod = 0.0f;
    const auto made = device.device.createSampler(info, nullptr, device.dispatch);
    return made.result == vk::Result::eSuccess ? made.value : vk::Sampler{};
}

vk::Sampler MakeClampedSampler(const Device& device, vk::Filter filter) {
    const auto edge = vk::SamplerAddressMode::eClampToEdge;
    return MakeSampler(device, filter, edge, edge);
}

SetStep MakeSetsStep(const Device& device, std::span<const vk::DescriptorSetLayoutBinding> bindings,
                     vk::DescriptorSetLayout& layout, vk::DescriptorPool& pool,
                     std::span<vk::DescriptorSet> sets) {
    // Both handles are overwritten without being destroyed, so a caller that starts again must
    // release the old ones first. If the layout fails, the pool is not touched.
    layout = MakeSetLayout(device, bindings);
    if (!layout) {
        return SetStep::Layout;
    }
    const auto count = static_cast<std::uint32_t>(sets.size());
    pool = MakePool(device, {{bindings, count}});
    if (!pool) {
        return SetStep::Pool;
    }
    // Allocation takes one layout for each set, so the single layout is repeated: three sets pass
    // three equal handles.
    const std::vector<vk::DescriptorSetLayout> layouts(sets.size(), layout);
    return AllocateSets(device, pool, layouts, sets.data()) ? SetStep::Made : SetStep::Sets;
}

bool MakeSets(const Device& device, std::span<const vk::DescriptorSetLayoutBinding> bindings,
              vk::DescriptorSetLayout& layout, vk::DescriptorPool& pool,
              std::span<vk::DescriptorSet> sets) {
    return MakeSetsStep(device, bindings, layout, pool, sets) == SetStep::Made;
}

bool MakeOneSet(const Device& device, std::span<const vk::DescriptorSetLayoutBinding> bindings,
                vk::DescriptorSetLayout& layout, vk::DescriptorPool& pool, vk::DescriptorSet& set) {
    return MakeSets(device, bindings, layout, pool, {&set, 1});
}

void DestroySetObjects(const Device& device, vk::Sampler& sampler, vk::DescriptorSetLayout& layout,
                       vk::DescriptorPool& pool) {
    // The pool goes first, and its sets with it, before the layout they were made from.
    DestroyAll(device, pool, layout, sampler);
}

bool RoomFits(const Scene::Room& room, std::uint64_t offset, std::uint64_t slot_size) {
    const std::uint64_t bytes = SceneRing::RoomBytes(room);
    // The size is tested first so that the subtraction cannot wrap, and offset plus bytes, which
    // could, is never formed. With a slot of 100 bytes and a room of 60, offset 40 fits and 41
    // does not.
    return bytes <= slot_size && offset <= slot_size - bytes;
}

bool CountFits(std::uint32_t count, std::uint32_t room, const Scene::Room& rooms,
               std::uint64_t offset, std::uint64_t slot_size, std::uint32_t& refused, bool& logged,
               const CountRefusal& say) {
    if (count <= room && RoomFits(rooms, offset, slot_size)) {
        return true;
    }
    ++refused;
    // The flag belongs to the caller, so the line is said once per flag, while the count above
    // rises every time.
    if (!std::exchange(logged, true)) {
        LOG_WARNING(Render_Vulkan,
                    "Orvane {}: the packet {} {} {} for a room of {}, or its room does not fit its "
                    "slot of {} bytes; {} then (said once)",
                    say.pass, say.claims, count, say.items, room, slot_size, say.nothing);
    }
    return false;
}

bool NamesRecords(const SceneRing::DrawIndexedCommand& command, std::uint32_t records) {
    // The first test keeps the subtraction from wrapping. With 10 records and a first instance of
    // 8, two instances pass and three do not. A first instance equal to the record count is
    // refused even when no instances are drawn, so zero records refuse every command.
    return command.first_instance < records &&
           command.instance_count <= records - command.first_instance;
}

bool DrawsNamedRecords(const SceneRing::DrawIndexedCommand& command, std::uint32_t records,
                       std::uint32_t& skipped, bool& logged, std::string_view pass) {
    if (NamesRecords(command, records)) {
        return true;
    }
    ++skipped;
    if (!std::exchange(logged, true)) {
        LOG_WARNING(Render_Vulkan,
                    "Orvane {}: a command names {} records from {} with room for {}; it is not "
                    "drawn (said once)",
                    pass, command.instance_count, command.first_instance, records);
    }
    return false;
}

std::vector<CommandRun> NamingRuns(std::uint64_t commands, std::uint32_t count,
                                   std::uint32_t records, std::uint32_t& skipped) {
    std::vector<CommandRun> runs;
    for (std::uint32_t i = 0; i < count; ++i) {
        SceneRing::DrawIndexedCommand command;
        std::memcpy(&command,
                    reinterpret_cast<const void*>(commands + std::uint64_t{i} * sizeof(command)),
                    sizeof(command));
        if (!NamesRecords(command, records)) {
            ++skipped;
        } else if (!runs.empty() && runs.back().first + runs.back().count == i) {
            ++runs.back().count;
        } else {
            runs.push_back({i, 1});
        }
    }
    return runs;
}

void PipelineGate::WaitAndReset() {
    std::unique_lock lock{mutex};
    done.wait(lock, [this] { return pending == 0; });
    // Cleared only after the wait, since a build still running could set it again in End.
    built.store(false, std::memory_order_release);
}

void PipelineGate::Begin() {
    std::scoped_lock lock{mutex};
    // Each Begin needs exactly one End: a missing one leaves WaitAndReset blocked for good, and an
    // extra one wraps the unsigned count.
    ++pending;
}

bool PipelineGate::Check(const Device& device, bool all, Pipeline& spare) {
    // The request is used up only by a build that made everything; one that failed by itself
    // leaves it for the next. Destroying the spare makes the forced failure leave a pipeline
    // really missing.
    if (all && fail_next.exchange(false)) {
        Pipeline::Destroy(device, spare);
        return false;
    }
    return all;
}

void PipelineGate::End(const Device& device, bool all) {
    if (all) {
        // Saved while the build still counts as pending, so WaitAndReset cannot return while the
        // device is in use here.
        SavePipelineCache(device);
    }
    // Stored before the count drops, so a waiter's reset always comes after it. The release pairs
    // with the acquire in Built: a thread that reads true also sees the pipelines written before
    // this.
    built.store(all, std::memory_order_release);
    {
        std::scoped_lock lock{mutex};
        // Lowered under the lock, so a waiter cannot miss the change between testing the count and
        // going to sleep.
        --pending;
    }
    done.notify_all();
}

std::int64_t PipelineGate::Milliseconds(std::chrono::steady_clock::time_point start) {
    // The cast cuts off the fraction, so 1.9 ms gives 1.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

bool PipelineGate::Built() const {
    return built.load(std::memory_order_acquire);
}

void PipelineGate::FailNext() {
    fail_next.store(true);
}

} // namespace Orvane
