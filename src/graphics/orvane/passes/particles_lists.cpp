// The particles' packet areas and records, the draw lists of the particles drawn as meshes (jobs
// grouped here, set-ups, live instances, commands and merged runs built by two kernels) and the
// three reductions of the scene: the collision depth, the quarter-size scene colour and the
// emitters' colours.
#include <algorithm>
#include <cstring>

#include "graphics/orvane/device.h"
#include "graphics/orvane/meshes.h"
#include "graphics/orvane/particle_capture.h"
#include "graphics/orvane/passes/particles.h"
#include "graphics/orvane/passes/particles_state.h"
#include "graphics/orvane/textures.h"

namespace Orvane::ParticlesDetail {

using namespace Particles::Internal;

namespace {
constexpr std::size_t DescriptionRoom = 23;
constexpr std::size_t SampleRoom = 24;
// A record that failed the checks: no list names its kind.
constexpr std::uint32_t SkippedKind = 0xFFFFFFFF;
} // namespace

Areas AreasOf(const Scene::Header& header, std::uint64_t slot_bytes) {
    if (slot_bytes == 0 || SceneRing::RoomBytes(header.room) > slot_bytes) {
        return {};
    }
    const Particles::ParticleHeader h = Particles::HeaderOf(header);
    const ParticleRecords::Areas a = ParticleRecords::AreasOf(header.room);
    Areas out;
    out.descriptions = a.items;
    out.plain = a.entries;
    out.indexed = a.commands;
    out.samples = a.samples;
    out.description_room = header.room[DescriptionRoom];
    const std::uint64_t commands = std::min(h.indexed_commands, out.description_room);
    out.records = (a.commands + std::uint64_t{IndexedBytes} * commands + 63) & ~std::uint64_t{63};
    if (out.records <= a.samples) {
        out.record_count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(h.records, (a.samples - out.records) / sizeof(Record)));
    }
    out.sample_count = std::min(h.samples, header.room[SampleRoom]);
    return out;
}

std::vector<Record> ReadRecords(const Scene::Header& header, std::uint64_t slot_host,
                                std::uint64_t slot_bytes, std::uint32_t* skipped) {
    const Areas areas = AreasOf(header, slot_bytes);
    std::vector<Record> records(areas.record_count);
    if (records.empty()) {
        return records;
    }
    std::memcpy(records.data(), reinterpret_cast<const void*>(slot_host + areas.records),
                records.size() * sizeof(Record));
    std::uint32_t refused = 0;
    for (Record& r : records) {
        // Both command areas hold one entry per draw description of the room.
        const std::uint32_t room = areas.description_room;
        if (r.pipeline > SpecialClass || r.first > room || r.count > room - r.first) {
            r.kind = SkippedKind;
            ++refused;
        }
    }
    if (skipped != nullptr) {
        *skipped = refused;
    }
    return records;
}

bool IsMeshRecord(const Record& r) {
    if (r.indexed == 0) {
        return false;
    }
    if (r.kind == 6) {
        return r.pipeline <= 3 || r.pipeline == 10;
    }
    return r.kind >= 32 && r.kind != SkippedKind &&
           (r.pipeline == 2 || r.pipeline == 5 || r.pipeline == 6);
}

void GroupJobs(std::span<const Record> records,
               std::span<const SceneRing::DrawIndexedCommand> commands, std::uint32_t descriptions,
               Jobs& out) {
    out.jobs.clear();
    out.refs.clear();
    out.runs.clear();
    out.surface_runs = 0;
    out.surface_jobs = 0;
    out.instances = 0;
    out.surface_instances = 0;
    std::vector<std::int32_t> job_of(descriptions, -1);
    std::vector<bool> surface;
    const auto each_command = [&](auto&& visit) {
        for (const Record& r : records) {
            if (!IsMeshRecord(r)) {
                continue;
            }
            for (std::uint32_t n = 0; n < r.count; ++n) {
                const std::uint64_t c = std::uint64_t{r.first} + n;
                if (c >= commands.size()) {
                    break;
                }
                const std::uint32_t draw = commands[c].first_instance >> 20;
                if (draw < descriptions) {
                    visit(r, static_cast<std::uint32_t>(c), draw);
                }
            }
        }
    };
    each_command([&](const Record& r, std::uint32_t c, std::uint32_t draw) {
        if (job_of[draw] < 0) {
            job_of[draw] = static_cast<std::int32_t>(out.jobs.size());
            // A surface job's set-ups are marked 1 until the buffer holding them is known.
            out.jobs.push_back(CompactJob{draw, r.kind >= 32 && r.pipeline == 5 ? 1u : 0u,
                                          commands[c].instance_count, 0, 0, 0,
                                          r.kind == 6 ? 1u : 0u});
            surface.push_back(r.kind == 6);
        }
        ++out.jobs[static_cast<std::size_t>(job_of[draw])].refs;
    });
    std::uint64_t list = descriptions;
    for (const bool surfaces_first : {true, false}) {
        for (std::size_t j = 0; j < out.jobs.size(); ++j) {
            if (surface[j] != surfaces_first) {
                continue;
            }
            out.jobs[j].list = static_cast<std::uint32_t>(std::min<std::uint64_t>(list, ~0u));
            list += out.jobs[j].instances;
            out.instances += out.jobs[j].instances;
            if (surface[j]) {
                out.surface_instances += out.jobs[j].instances;
                ++out.surface_jobs;
            }
        }
    }
    std::uint32_t refs = 0;
    for (CompactJob& job : out.jobs) {
        job.first_ref = refs;
        refs += job.refs;
    }
    out.refs.resize(refs);
    std::vector<std::uint32_t> taken(out.jobs.size(), 0);
    each_command([&](const Record&, std::uint32_t c, std::uint32_t draw) {
        const auto j = static_cast<std::size_t>(job_of[draw]);
        out.refs[out.jobs[j].first_ref + taken[j]++] =
            CompactRef{c, commands[c].index_count, commands[c].first_index, 0};
    });
    for (const bool surfaces_first : {true, false}) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            const Record& r = records[i];
            if (IsMeshRecord(r) && (r.kind == 6) == surfaces_first) {
                out.runs.push_back(MergeRun{r.first, r.count, static_cast<std::uint32_t>(i), 0});
                out.surface_runs += surfaces_first ? 1 : 0;
            }
        }
    }
}

bool Hold(Buffer& buffer, std::uint64_t bytes, vk::BufferUsageFlags usage,
          std::uint32_t placement) {
    if (buffer.buffer && buffer.size >= bytes) {
        return true;
    }
    std::uint64_t size = std::max<std::uint64_t>(2 * buffer.size, 65'536);
    while (size < bytes) {
        if (size > (~std::uint64_t{0} >> 2)) {
            return false;
        }
        size *= 2;
    }
    State& s = TheState();
    s.memory->Destroy(buffer);
    buffer = s.memory->CreateBuffer(size, usage, static_cast<Placement>(placement));
    return static_cast<bool>(buffer.buffer);
}

} // namespace Orvane::ParticlesDetail

namespace Orvane::Particles {

using namespace Internal;
using PacketRecord = ParticlesDetail::Record;

namespace {

struct DrawsConstants {
    std::array<std::uint64_t, 14> draw;
    std::uint64_t jobs;
    std::uint64_t commands;
};
static_assert(sizeof(DrawsConstants) == 128);

struct MergeConstants {
    std::uint64_t runs, commands, merged, taken, live, indices, mesh_indices;
    std::uint32_t slot_start, index_room, slot_room, pad;
};
static_assert(sizeof(MergeConstants) == 72);

constexpr std::uint32_t IndexRoom = 2'097'152;
constexpr std::uint32_t SlotRoom = 131'072;
constexpr std::uint64_t SetupBytes = 160;

void ComputeBarrier(const State& s, vk::CommandBuffer cmd) {
    const vk::MemoryBarrier2 writes{S::eComputeShader | S::eCopy | S::eClear,
                                    A::eShaderStorageWrite | A::eTransferWrite, S::eComputeShader,
                                    A::eShaderStorageRead | A::eShaderStorageWrite};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, writes, {}, {}}, s.device->dispatch);
}

} // namespace

void RecordSamples(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                   const Scene::Room& room, std::uint64_t slot_device) {
    using B = vk::BufferUsageFlagBits;
    State& s = TheState();
    const ParticleHeader h = HeaderOf(header);
    if (s.device == nullptr || !s.ready.load(std::memory_order_acquire) || !s.pool_made ||
        h.shadows + std::uint64_t{h.surfaces} == 0 || room != header.room) {
        return;
    }
    const std::uint64_t slot_bytes = SceneRing::SlotBytesAt(slot_host);
    const ParticlesDetail::Areas areas = ParticlesDetail::AreasOf(header, slot_bytes);
    const std::vector<PacketRecord> records =
        ParticlesDetail::ReadRecords(header, slot_host, slot_bytes);
    const std::uint32_t descriptions = areas.description_room;
    const std::span<const SceneRing::DrawIndexedCommand> commands{
        reinterpret_cast<const SceneRing::DrawIndexedCommand*>(slot_host + areas.indexed),
        descriptions};
    ParticlesDetail::Jobs jobs;
    ParticlesDetail::GroupJobs(records, commands, descriptions, jobs);

    s.list_set = static_cast<std::uint32_t>(s.frame % 3);
    ListBuffers& b = s.lists[s.list_set];
    using ParticlesDetail::Hold;
    const auto upload = static_cast<std::uint32_t>(Placement::Upload);
    const auto device_local = static_cast<std::uint32_t>(Placement::DeviceLocal);
    const std::uint64_t job_bytes = jobs.jobs.size() * sizeof(ParticlesDetail::CompactJob) +
                                    jobs.refs.size() * sizeof(ParticlesDetail::CompactRef);
    const std::uint64_t slot_start = descriptions + jobs.instances;
    // Transfer usage to be cleared and looked at.
    const vk::BufferUsageFlags stored = B::eStorageBuffer | B::eTransferSrc | B::eTransferDst;
    if (!Hold(b[0], job_bytes, stored, upload) ||
        !Hold(b[1], slot_start * 4 + 0x80000, stored, device_local) ||
        !Hold(b[2], std::uint64_t{descriptions} * IndexedBytes, stored | B::eIndirectBuffer,
              device_local) ||
        !Hold(b[3], (descriptions + jobs.surface_instances) * SetupBytes, stored, device_local)) {
        return;
    }
    for (ParticlesDetail::CompactJob& job : jobs.jobs) {
        job.setups = job.setups != 0 ? b[3].address : 0;
    }
    if (!jobs.jobs.empty()) {
        std::memcpy(b[0].mapped, jobs.jobs.data(),
                    jobs.jobs.size() * sizeof(ParticlesDetail::CompactJob));
        std::memcpy(b[0].mapped + jobs.jobs.size() * sizeof(ParticlesDetail::CompactJob),
                    jobs.refs.data(), jobs.refs.size() * sizeof(ParticlesDetail::CompactRef));
    }
    const auto& d = s.device->dispatch;
    ComputeBarrier(s, cmd);
    const std::uint64_t description_address = slot_device + areas.descriptions;
    if (!jobs.jobs.empty()) {
        // Commands of no job draw nothing.
        cmd.fillBuffer(b[2].buffer, 0, std::uint64_t{descriptions} * IndexedBytes, 0, d);
        ComputeBarrier(s, cmd);
        const Pipeline& p = s.kernels[DrawsKernel];
        const std::array<vk::DescriptorSet, 2> sets{Textures::Set(), s.sets[CurvesSet]};
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, p.pipeline, d);
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, p.layout, 0, sets, {}, d);
        DrawConstants draw = FillDrawConstants(s, slot_device, description_address);
        draw.live = b[1].address;
        DrawsConstants c{};
        std::memcpy(c.draw.data(), &draw, sizeof(c.draw));
        c.jobs = b[0].address;
        c.commands = b[2].address;
        cmd.pushConstants(p.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(c), &c, d);
        cmd.dispatch(static_cast<std::uint32_t>(jobs.jobs.size()), 1, 1, d);
    }
    ++s.recorded.lists_built;

    const std::uint64_t mesh_indices = Meshes::IndexAddress();
    const bool merge =
        !jobs.runs.empty() && mesh_indices != 0 &&
        Hold(b[4], jobs.runs.size() * sizeof(ParticlesDetail::MergeRun), stored, upload) &&
        Hold(b[5], std::uint64_t{areas.record_count} * IndexedBytes, stored | B::eIndirectBuffer,
             device_local) &&
        Hold(b[6], 8, stored, device_local) &&
        Hold(b[7], 0x800000, stored | B::eIndexBuffer, device_local);
    if (merge) {
        std::memcpy(b[4].mapped, jobs.runs.data(),
                    jobs.runs.size() * sizeof(ParticlesDetail::MergeRun));
        cmd.fillBuffer(b[6].buffer, 0, 8, 0, d);
        FullBarrier(s, cmd);
        const Pipeline& p = s.kernels[MergeKernel];
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, p.pipeline, d);
        MergeConstants c{b[4].address,
                         b[2].address,
                         b[5].address,
                         b[6].address,
                         b[1].address,
                         b[7].address,
                         mesh_indices,
                         static_cast<std::uint32_t>(slot_start),
                         IndexRoom,
                         SlotRoom,
                         0};
        cmd.pushConstants(p.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(c), &c, d);
        if (jobs.surface_runs != 0) {
            cmd.dispatch(jobs.surface_runs, 1, 1, d);
        }
        const auto others = static_cast<std::uint32_t>(jobs.runs.size()) - jobs.surface_runs;
        if (others != 0) {
            ComputeBarrier(s, cmd);
            c.runs += std::uint64_t{jobs.surface_runs} * sizeof(ParticlesDetail::MergeRun);
            cmd.pushConstants(p.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(c), &c, d);
            cmd.dispatch(others, 1, 1, d);
        }
        s.merged = true;
        s.merged_frame = s.frame;
        ++s.recorded.merges;
    }
    const vk::MemoryBarrier2 to_draws{S::eComputeShader, A::eShaderStorageWrite,
                                      S::eDrawIndirect | S::eIndexInput | S::eVertexShader,
                                      A::eIndirectCommandRead | A::eIndexRead |
                                          A::eShaderStorageRead};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, to_draws, {}, {}}, d);
    s.lists_built = true;
    s.lists_frame = s.frame;
}

void DownsampleScene(vk::CommandBuffer cmd, const Scene::Header& header, bool drawn) {
    State& s = TheState();
    if (s.device == nullptr || !s.ready.load(std::memory_order_acquire) || !s.scene_armed ||
        !s.quarter.image) {
        return;
    }
    s.scene_armed = false;
    const auto& d = s.device->dispatch;
    const vk::Extent2D q = s.quarter.extent;
    const std::uint32_t gx = (q.width + 7) / 8;
    const std::uint32_t gy = (q.height + 7) / 8;
    const vk::MemoryBarrier2 scene_writes{S::eColorAttachmentOutput | S::eComputeShader,
                                          A::eColorAttachmentWrite | A::eShaderStorageWrite,
                                          S::eComputeShader,
                                          A::eShaderSampledRead | A::eShaderStorageWrite};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, scene_writes, {}, {}}, d);
    const bool indirect = drawn && HeaderOf(header).emitters != 0 && s.pool_made;
    if (indirect) {
        const Pipeline& p = s.kernels[ColorsDispatchKernel];
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, p.pipeline, d);
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, p.layout, 0, s.sets[ColorsSet], {},
                               d);
        struct {
            std::uint64_t emitters, descriptions, zero0, zero1, listing, arguments;
            std::uint32_t gx, gy;
        } c{s.emitters[s.side].address, s.descriptions.address,       0,  0,
            s.listing.address,          s.dispatch_arguments.address, gx, gy};
        static_assert(sizeof(c) == 56);
        cmd.pushConstants(p.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(c), &c, d);
        cmd.dispatchIndirect(s.listing.buffer, 4, d);
        FullBarrier(s, cmd);
    }
    const Pipeline& p = s.kernels[SceneReduceKernel];
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, p.pipeline, d);
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, p.layout, 0, s.sets[SceneReduceSet], {},
                           d);
    const std::array<std::uint64_t, 2> c{s.quarter_constants.address, s.dispatch_arguments.address};
    cmd.pushConstants(p.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(c), c.data(), d);
    if (indirect) {
        cmd.dispatchIndirect(s.dispatch_arguments.buffer, 0, d);
    } else {
        cmd.dispatch(gx, gy, 1, d);
    }
    FullBarrier(s, cmd);
    ++s.recorded.scene_reductions;
}

void DownsampleDepth(vk::CommandBuffer cmd, vk::Image scene_depth) {
    State& s = TheState();
    if (s.device == nullptr || !s.ready.load(std::memory_order_acquire) || !s.collision.image ||
        !scene_depth) {
        return;
    }
    const auto& d = s.device->dispatch;
    if (!s.collision_cleared) {
        s.collision_cleared = true;
        ClearToGeneral(s, cmd, s.collision.image, {0, 0, 0, 0});
        FullBarrier(s, cmd);
    }
    const auto depth = vk::ImageAspectFlagBits::eDepth;
    const auto tests = S::eEarlyFragmentTests | S::eLateFragmentTests;
    ImageBarrier(*s.device, cmd, scene_depth, L::eDepthAttachmentOptimal,
                 L::eDepthStencilReadOnlyOptimal, tests, A::eDepthStencilAttachmentWrite,
                 S::eComputeShader, A::eShaderSampledRead, depth);
    const Pipeline& p = s.kernels[DepthReduceKernel];
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, p.pipeline, d);
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, p.layout, 0, s.sets[DepthReduceSet], {},
                           d);
    const std::uint64_t c = s.collision_constants.address;
    cmd.pushConstants(p.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(c), &c, d);
    cmd.dispatch(30, 17, 1, d);
    ImageBarrier(*s.device, cmd, scene_depth, L::eDepthStencilReadOnlyOptimal,
                 L::eDepthAttachmentOptimal, S::eComputeShader, A::eShaderSampledRead, tests,
                 A::eDepthStencilAttachmentRead | A::eDepthStencilAttachmentWrite, depth);
    const vk::MemoryBarrier2 reduced{S::eComputeShader, A::eShaderStorageWrite, S::eComputeShader,
                                     A::eShaderSampledRead};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, reduced, {}, {}}, d);
    ++s.recorded.depth_reductions;
}

void RecordColors(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_device) {
    State& s = TheState();
    if (s.device == nullptr || !s.ready.load(std::memory_order_acquire) || !s.pool_made ||
        HeaderOf(header).emitters == 0 || !s.quarter.image) {
        return;
    }
    const auto& d = s.device->dispatch;
    if (!s.quarter_cleared) {
        s.quarter_cleared = true;
        ClearToGeneral(s, cmd, s.quarter.image, {1, 1, 1, 1});
    }
    FullBarrier(s, cmd);
    const Pipeline& p = s.kernels[ColorsKernel];
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, p.pipeline, d);
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, p.layout, 0, s.sets[ColorsSet], {}, d);
    struct {
        std::uint64_t emitters, descriptions, colors, view, listing;
    } c{s.emitters[s.side].address, s.descriptions.address, s.colors.address,
        slot_device + ColorBlockAt, s.listing.address};
    static_assert(sizeof(c) == 40);
    cmd.pushConstants(p.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(c), &c, d);
    cmd.dispatchIndirect(s.listing.buffer, 4, d);
    FullBarrier(s, cmd);
    s.scene_armed = true;
    ++s.recorded.colors;
}

} // namespace Orvane::Particles
