// The particles' packet areas and records, the draw lists of the particles drawn as meshes (jobs
// grouped here, set-ups, live instances, commands and merged runs built by two kernels) and the
// three reductions of the scene: the collision depth, the quarter-size scene colour and the
// emitters' colours.
#include <algorithm>
#include <array>
#include <cstring>

#include <emmintrin.h>

#include "graphics/orvane/capture/particle_capture.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/particles.h"
#include "graphics/orvane/passes/particles_state.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/textures/textures.h"

namespace Orvane::ParticlesDetail {

using namespace Particles::Internal;

namespace {
// Positions in the header's room array, not counts: entry 23 bounds the draw descriptions, entry
// 24 the samples.
constexpr std::size_t DescriptionRoom = 23;
constexpr std::size_t SampleRoom = 24;
// A record that failed the checks: no list names its kind.
constexpr std::uint32_t SkippedKind = 0xFFFFFFFF;
} // namespace

// Gives the offsets of the packet's areas from the slot's start, with counts cut to what the room
// holds. A slot of zero bytes, or one smaller than its room needs, gives empty areas, so callers
// then see no descriptions, records or samples and do no work on them.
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
    // The records follow the indexed commands, and their offset depends on this count. A header
    // asking for more commands than there are descriptions must not push the records further
    // along, so the count is cut first.
    const std::uint64_t commands = std::min(h.indexed_commands, out.description_room);
    // Rounded up to the next multiple of 64: an end at byte 130 puts the records at 192, and an
    // end at 128 leaves them at 128.
    out.records = (a.commands + std::uint64_t{IndexedBytes} * commands + 63) & ~std::uint64_t{63};
    // The records must end where the samples begin. The test comes before the subtraction because
    // both offsets are unsigned, and records starting past the samples would give a huge
    // remainder. In that case the count keeps its default.
    if (out.records <= a.samples) {
        out.record_count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(h.records, (a.samples - out.records) / sizeof(Record)));
    }
    out.sample_count = std::min(h.samples, header.room[SampleRoom]);
    return out;
}

// Copies the packet's records out of the slot and marks those whose command range or pipeline is
// out of bounds. A refused record stays in its place, so an index into the vector is still the
// record's index in the packet. The vector is resized rather than replaced, which lets a caller
// reuse its storage.
void ReadRecords(const Scene::Header& header, std::uint64_t slot_host, std::uint64_t slot_bytes,
                 std::vector<Record>& records, std::uint32_t* skipped) {
    const Areas areas = AreasOf(header, slot_bytes);
    records.resize(areas.record_count);
    std::uint32_t refused = 0;
    if (!records.empty()) {
        std::memcpy(records.data(), reinterpret_cast<const void*>(slot_host + areas.records),
                    records.size() * sizeof(Record));
    }
    for (Record& r : records) {
        // Both command areas hold one entry per draw description of the room.
        const std::uint32_t room = areas.description_room;
        // The test of first comes before the subtraction so that room - first cannot wrap. With
        // room 100 and first 90, a count of 10 passes and 11 is refused; first may equal room when
        // the count is 0.
        if (r.pipeline > SpecialClass || r.first > room || r.count > room - r.first) {
            r.kind = SkippedKind;
            ++refused;
        }
    }
    // The count is optional: a caller passing null still gets the bad records marked.
    if (skipped != nullptr) {
        *skipped = refused;
    }
}

// For callers that keep no vector between calls; it runs the same checks and allocates anew.
std::vector<Record> ReadRecords(const Scene::Header& header, std::uint64_t slot_host,
                                std::uint64_t slot_bytes, std::uint32_t* skipped) {
    std::vector<Record> records;
    ReadRecords(header, slot_host, slot_bytes, records, skipped);
    return records;
}

namespace {

// Inlined into the walks over every record.
inline bool MeshRecord(const Record& r) {
    // Records drawn without indices are left out first, because the lists built here are made from
    // indexed commands alone.
    if (r.indexed == 0) {
        return false;
    }
    // Kind 6 is what the rest of this code treats as a surface record. It accepts pipelines 0 to 3
    // and 10, while kinds from 32 up accept 2, 5 and 6.
    if (r.kind == 6) {
        return r.pipeline <= 3 || r.pipeline == 10;
    }
    // SkippedKind is itself above 32, so without the explicit test a refused record with pipeline
    // 2, 5 or 6 would come back into the lists with a range that failed the checks.
    return r.kind >= 32 && r.kind != SkippedKind &&
           (r.pipeline == 2 || r.pipeline == 5 || r.pipeline == 6);
}

} // namespace

bool IsMeshRecord(const Record& r) {
    return MeshRecord(r);
}

// Turns the mesh records' commands into one job per draw description, each with a contiguous range
// of refs, and into one merge run per record. Everything is written into the storage of out, which
// must be kept between calls for its sizes and its job_of table to be of use. A command's
// description is its first instance shifted right by 20 bits.
void GroupJobs(std::span<const Record> records,
               std::span<const SceneRing::DrawIndexedCommand> commands, std::uint32_t descriptions,
               Jobs& out) {
    constexpr std::uint32_t None = ~0u;
    // The jobs, refs and runs keep their sizes: they are written in place and cut at the end.
    // Every entry of job_of is -1 between calls: only the entries a call sets are put back.
    if (out.job_of.size() < descriptions) {
        // Growing fills just the new entries with -1; the older ones are already -1 because the
        // previous call put them back before returning.
        out.job_of.resize(descriptions, -1);
    }
    // Room for a run of every record, a ref of every command and a job of each description or
    // command, so that the walk writes in place; it puts the surface records' runs first and
    // the others aside, after them once it ends. The capture gives each command to one record,
    // so the refs never outnumber the commands; records drawing commands again past that are
    // left without jobs (their commands then draw nothing) rather than growing the refs with
    // the square of the room.
    if (out.runs.size() < records.size()) {
        out.runs.resize(records.size());
    }
    if (out.other_runs.size() < records.size()) {
        out.other_runs.resize(records.size());
    }
    const std::uint64_t most = commands.size();
    if (out.refs.size() < most) {
        out.refs.resize(most);
    }
    // A job needs both a description of its own and at least one command, so the smaller of the
    // two counts bounds the jobs and the walk needs no check before adding one.
    const std::uint64_t most_jobs = std::min<std::uint64_t>(descriptions, most);
    if (out.jobs.size() < most_jobs) {
        out.jobs.resize(most_jobs);
    }
    MergeRun* const surface_runs = out.runs.data();
    MergeRun* const other_runs = out.other_runs.data();
    std::uint32_t surface_at = 0;
    std::uint32_t other_at = 0;

    // One walk over the commands writes their refs in walking order. A job's commands come
    // together in every packet the capture writes, and then that order is already the jobs'.
    CompactJob* const jobs = out.jobs.data();
    std::uint32_t job_count = 0;
    CompactRef* const refs = out.refs.data();
    CompactRef* ref = refs;
    std::int32_t* const job_of = out.job_of.data();
    // The first instance of the commands walked last (none at first), their job and where
    // their refs began: a job met again after another's is scattered. The refs of commands
    // past the descriptions are written and taken back when their run ends.
    std::uint64_t key = ~std::uint64_t{0};
    std::uint32_t run_job = None;
    CompactRef* run_start = refs;
    bool scattered = false;
    std::uint64_t surface_instances = 0;
    std::uint64_t other_instances = 0;
    // Closes the current run of commands. Refs of a known job are added to its count; refs
    // belonging to no job are dropped by moving the write position back to where the run began.
    const auto end_run = [&] {
        if (run_job != None) {
            jobs[run_job].refs += static_cast<std::uint32_t>(ref - run_start);
        } else {
            ref = run_start;
        }
    };
    // A ref is the command's index count and first index (its words 0 and 2) beside its index.
    const __m128i words = _mm_setr_epi32(0, -1, -1, 0);
    const __m128i next = _mm_setr_epi32(1, 0, 0, 0);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        if (!MeshRecord(r)) {
            continue;
        }
        // The run is recorded before the command range is checked, so a mesh record whose commands
        // are skipped below still has its run. The third word ties the run back to its record.
        const MergeRun run{r.first, r.count, static_cast<std::uint32_t>(i), 0};
        if (r.kind == 6) {
            surface_runs[surface_at++] = run;
        } else {
            other_runs[other_at++] = run;
        }
        if (r.first >= commands.size()) {
            continue;
        }
        const std::uint64_t count = std::min<std::uint64_t>(r.count, commands.size() - r.first);
        // The refs already written, including those of a run still open, count against the room.
        // Since the remaining room is at least the record's count here, the inner loop can store
        // without a bounds check.
        if (count > most - static_cast<std::uint64_t>(ref - refs)) {
            continue;
        }
        const SceneRing::DrawIndexedCommand* command = commands.data() + r.first;
        const SceneRing::DrawIndexedCommand* const end = command + count;
        __m128i index = _mm_cvtsi32_si128(static_cast<int>(r.first));
        for (; command != end; ++command) {
            // The key is not reset between records, so a run can go on from one record into the
            // next when the first instance stays the same. Its initial value has 64 bits set and
            // differs from a 32-bit first instance, which makes the first command open a run.
            if (command->first_instance != key) [[unlikely]] {
                end_run();
                key = command->first_instance;
                run_start = ref;
                // A first instance of 0x00500003 belongs to description 5; the low 20 bits, 3
                // here, do not take part in choosing the job.
                const std::uint32_t draw = command->first_instance >> 20;
                if (draw >= descriptions) {
                    run_job = None;
                } else if (job_of[draw] < 0) {
                    // The job takes its kind, flag and instance count from the first command that
                    // names the description. Later commands for the same description add refs and
                    // nothing else.
                    run_job = job_count++;
                    job_of[draw] = static_cast<std::int32_t>(run_job);
                    // A surface job's set-ups are marked 1 until the buffer holding them is
                    // known.
                    // Its place in the live list among its own kind's jobs for now.
                    const bool surface = r.kind == 6;
                    // Values, not a reference: the counts stay in registers.
                    const std::uint64_t placed = surface ? surface_instances : other_instances;
                    jobs[run_job] =
                        CompactJob{draw,
                                   r.kind >= 32 && r.pipeline == 5 ? 1u : 0u,
                                   command->instance_count,
                                   static_cast<std::uint32_t>(std::min<std::uint64_t>(placed, ~0u)),
                                   static_cast<std::uint32_t>(ref - refs),
                                   0,
                                   surface ? 1u : 0u};
                    surface_instances += surface ? command->instance_count : 0;
                    other_instances += surface ? 0 : command->instance_count;
                } else {
                    const auto job = static_cast<std::uint32_t>(job_of[draw]);
                    // Two runs in a row with the same description but different low bits stay
                    // contiguous and do not set this. Coming back after another job does, and the
                    // refs are then regrouped after the walk.
                    scattered |= job != run_job;
                    run_job = job;
                }
            }
            // The shuffle copies word 0 over word 1, the mask keeps words 1 and 2, and the index
            // goes into word 0. Command 7 with 36 indices from index 1200 becomes 7, 36, 1200, 0.
            // The load and store are unaligned, so neither array needs 16-byte alignment.
            const __m128i loaded = _mm_loadu_si128(reinterpret_cast<const __m128i*>(command));
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(ref),
                _mm_or_si128(_mm_and_si128(_mm_shuffle_epi32(loaded, 0xE0), words), index));
            ++ref;
            index = _mm_add_epi32(index, next);
        }
    }
    // The last run has no following command to close it. Without this call its refs would be
    // missing from the job's count, or refs of no job would stay in the list.
    end_run();
    std::copy_n(other_runs, other_at, surface_runs + surface_at);
    out.runs.resize(surface_at + other_at);
    out.surface_runs = surface_at;
    const auto written = static_cast<std::uint32_t>(ref - refs);
    out.refs.resize(written);
    out.jobs.resize(job_count);

    // A job met again after another's commands: its refs are brought together, each job's in
    // walking order, the jobs in the order they were made.
    if (scattered) {
        std::uint32_t at = 0;
        // A stable counting sort in two passes, with first_ref doing double duty as the write
        // cursor. If job A has 2 refs and job B has 1, walked as A, B, A, they start at 0 and 2,
        // end at 2 and 3, and subtracting the counts brings back 0 and 2.
        for (CompactJob& job : out.jobs) {
            job.first_ref = at;
            at += job.refs;
        }
        out.walked.resize(written);
        for (const CompactRef& walked : out.refs) {
            const std::uint32_t draw = commands[walked.command].first_instance >> 20;
            CompactJob& job = out.jobs[static_cast<std::size_t>(job_of[draw])];
            out.walked[job.first_ref++] = walked;
        }
        for (CompactJob& job : out.jobs) {
            job.first_ref -= job.refs;
        }
        out.refs.swap(out.walked);
    }
    // The surface jobs' instances come first in the live list, after one entry per
    // description; each kind's jobs in the order they were made.
    const std::array<std::uint64_t, 2> lists{descriptions + surface_instances, descriptions};
    // The surface jobs are counted here rather than in the walk, which has no register to
    // spare.
    std::uint32_t surface_jobs = 0;
    for (CompactJob& job : out.jobs) {
        const bool surface = job.setups != 0;
        job.list = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(lists[surface ? 1 : 0] + job.list, ~0u));
        surface_jobs += surface ? 1 : 0;
        // Puts back the entries this call set, at a cost that follows the jobs rather than the
        // whole table. It has to come after the regrouping above, which still looks jobs up
        // through job_of.
        job_of[job.draw] = -1;
    }
    out.instances = surface_instances + other_instances;
    out.surface_instances = surface_instances;
    out.surface_jobs = surface_jobs;
}

// Keeps a buffer that is already big enough, otherwise replaces it with a larger one. The old
// contents are not carried over, and the address may change, so read it after the call. Usage and
// placement are not compared on a kept buffer: ask for the same ones each time. False means there
// is no buffer to use.
bool Hold(Buffer& buffer, std::uint64_t bytes, vk::BufferUsageFlags usage,
          std::uint32_t placement) {
    if (buffer.buffer && buffer.size >= bytes) {
        return true;
    }
    // Starting from twice the old size keeps slow growth from reallocating every frame. A
    // 65,536-byte buffer asked for 300,000 bytes tries 131,072, then 262,144, and settles on
    // 524,288.
    std::uint64_t size = std::max<std::uint64_t>(2 * buffer.size, 65'536);
    while (size < bytes) {
        // Stops before the doubling could overflow and loop without end on an enormous request;
        // the old buffer is still in place at this point.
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

// Pushed whole to the first kernel: 112 bytes shared with the ordinary draw constants, then two
// addresses. The total of 128 bytes is the push-constant size that Vulkan guarantees, so there is
// no room for another field without going past it.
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

// Counted in 4-byte entries: 2,097,152 indices are the 0x800000 bytes given to b[7], and 131,072
// slots are the 0x80000 bytes added to the end of b[1]. Change a count and its buffer size
// together, since the merge kernel is told the count.
constexpr std::uint32_t IndexRoom = 2'097'152;
constexpr std::uint32_t SlotRoom = 131'072;
constexpr std::uint64_t SetupBytes = 160;

// Makes earlier compute writes, copies and clears visible to the compute work recorded next. It
// does not cover indirect commands or index fetches, which need the wider barrier at the end of
// RecordSamples.
void ComputeBarrier(const State& s, vk::CommandBuffer cmd) {
    MemoryBarrier(*s.device, cmd, S::eComputeShader | S::eCopy | S::eClear,
                  A::eShaderStorageWrite | A::eTransferWrite, S::eComputeShader,
                  A::eShaderStorageRead | A::eShaderStorageWrite);
}

} // namespace

// Builds the frame's mesh draw lists: groups the jobs on the CPU, uploads them, runs the kernel
// that writes live instances and commands, then merges the runs if it can. An early return leaves
// lists_built and lists_frame untouched, so the frame number tells whether the lists are this
// frame's.
void RecordSamples(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                   const Scene::Room& room, std::uint64_t slot_device) {
    using B = vk::BufferUsageFlagBits;
    State& s = TheState();
    // One of the two counts is widened before the sum so that it cannot wrap round to zero, and
    // the room passed in must match the header's because the areas are computed from it.
    const ParticleHeader h = HeaderOf(header);
    if (s.device == nullptr || !s.ready.load(std::memory_order_acquire) || !s.pool_made ||
        h.shadows + std::uint64_t{h.surfaces} == 0 || room != header.room) {
        return;
    }
    const std::uint64_t slot_bytes = SceneRing::SlotBytesAt(slot_host);
    const ParticlesDetail::Areas areas = ParticlesDetail::AreasOf(header, slot_bytes);
    // The records and jobs keep their buffers from frame to frame.
    ParticlesDetail::ReadRecords(header, slot_host, slot_bytes, s.mesh_records);
    const std::uint32_t descriptions = areas.description_room;
    const std::span<const SceneRing::DrawIndexedCommand> commands{
        reinterpret_cast<const SceneRing::DrawIndexedCommand*>(slot_host + areas.indexed),
        descriptions};
    ParticlesDetail::Jobs& jobs = s.jobs;
    ParticlesDetail::GroupJobs(s.mesh_records, commands, descriptions, jobs);

    // Three sets of buffers are used in turn, so writing this frame's uploads leaves those of the
    // two frames before alone.
    s.list_set = static_cast<std::uint32_t>(s.frame % 3);
    ListBuffers& b = s.lists[s.list_set];
    using ParticlesDetail::Hold;
    const auto upload = static_cast<std::uint32_t>(Placement::Upload);
    const auto device_local = static_cast<std::uint32_t>(Placement::DeviceLocal);
    // The refs are packed straight behind the jobs in one buffer, and only the buffer's start
    // address is pushed.
    const std::uint64_t job_bytes = jobs.jobs.size() * sizeof(ParticlesDetail::CompactJob) +
                                    jobs.refs.size() * sizeof(ParticlesDetail::CompactRef);
    // The first entry of b[1] past the live list. With 100 descriptions and 50 instances it is
    // entry 150, byte 600, and the merge kernel's slots begin there.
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
    // Replaces the surface mark of 1 with the real address. It must follow the calls to Hold,
    // which may have moved b[3], and come before the jobs are copied to the upload buffer.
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
    // Kernels are skipped without jobs, since there is nothing to dispatch, yet the lists are
    // still marked as built below.
    if (!jobs.jobs.empty()) {
        // Commands of no job draw nothing.
        cmd.fillBuffer(b[2].buffer, 0, std::uint64_t{descriptions} * IndexedBytes, 0, d);
        ComputeBarrier(s, cmd);
        const Pipeline& p = s.kernels[DrawsKernel];
        const std::array<vk::DescriptorSet, 2> sets{Textures::Set(), s.sets[CurvesSet]};
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, p.pipeline, d);
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, p.layout, 0, sets, {}, d);
        // The live list's address is replaced with this frame's buffer before the constants are
        // copied, so the kernel writes where the draws of this list set will look.
        DrawConstants draw = FillDrawConstants(s, slot_device, description_address);
        draw.live = b[1].address;
        DrawsConstants c{};
        std::memcpy(c.draw.data(), &draw, sizeof(c.draw));
        c.jobs = b[0].address;
        c.commands = b[2].address;
        cmd.pushConstants(p.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(c), &c, d);
        // One workgroup per job, so the group's index is the job's index in b[0].
        cmd.dispatch(static_cast<std::uint32_t>(jobs.jobs.size()), 1, 1, d);
    }
    ++s.recorded.lists_built;

    const std::uint64_t mesh_indices = Meshes::IndexAddress();
    // The conditions are tried in order, so merge buffers are not made when there are no runs or
    // no mesh indices. If one of them cannot be had, the merge is left out and the unmerged
    // commands in b[2] remain complete.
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
        // The eight bytes both merge dispatches share are zeroed each frame. The barrier that
        // follows covers this clear as well as the commands and live list the first kernel has
        // just written.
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
        // Group numbers start at 0 again in the second dispatch, so the address of the runs is
        // moved on instead. With 10 runs of which 3 are surface, it has 7 groups and its run 0 is
        // the fourth. The barrier lets these runs see what the surface runs wrote.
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
    // Hands the results to drawing: commands to the indirect stage, merged indices to index input,
    // and live instances and set-ups to the vertex shader.
    MemoryBarrier(*s.device, cmd, S::eComputeShader, A::eShaderStorageWrite,
                  S::eDrawIndirect | S::eIndexInput | S::eVertexShader,
                  A::eIndirectCommandRead | A::eIndexRead | A::eShaderStorageRead);
    s.lists_built = true;
    s.lists_frame = s.frame;
}

// Reduces the scene into the quarter-size image, but only after RecordColors has armed it, and
// once per arming. When emitters are live, a first kernel writes the dispatch arguments; otherwise
// the whole image is reduced.
void DownsampleScene(vk::CommandBuffer cmd, const Scene::Header& header, bool drawn) {
    State& s = TheState();
    if (s.device == nullptr || !s.ready.load(std::memory_order_acquire) || !s.scene_armed ||
        !s.quarter.image) {
        return;
    }
    s.scene_armed = false;
    const auto& d = s.device->dispatch;
    const vk::Extent2D q = s.quarter.extent;
    // Rounded up so that a partial tile still gets a group: a 480 by 270 image needs 60 by 34.
    const std::uint32_t gx = (q.width + 7) / 8;
    const std::uint32_t gy = (q.height + 7) / 8;
    MemoryBarrier(*s.device, cmd, S::eColorAttachmentOutput | S::eComputeShader,
                  A::eColorAttachmentWrite | A::eShaderStorageWrite, S::eComputeShader,
                  A::eShaderSampledRead | A::eShaderStorageWrite);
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
        // Offset 4 skips the first word of the listing buffer; the three group counts that
        // RecordSimulation starts and the listing kernel is given follow it.
        cmd.dispatchIndirect(s.listing.buffer, 4, d);
        // The arguments just written are fetched by the indirect dispatch below, so they must be
        // visible to that stage first.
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

// Reduces the scene depth into the collision image. The depth image must arrive in its
// depth-writing use, and it is handed back for depth reading and writing.
void DownsampleDepth(vk::CommandBuffer cmd, vk::Image scene_depth) {
    State& s = TheState();
    if (s.device == nullptr || !s.ready.load(std::memory_order_acquire) || !s.collision.image ||
        !scene_depth) {
        return;
    }
    const auto& d = s.device->dispatch;
    // FirstUseClears shares this flag, so whichever runs first clears the image and puts it in the
    // general layout, and the other leaves its contents alone.
    if (!s.collision_cleared) {
        s.collision_cleared = true;
        ClearToGeneral(s, cmd, s.collision.image, {0, 0, 0, 0});
        FullBarrier(s, cmd);
    }
    const auto depth = vk::ImageAspectFlagBits::eDepth;
    ImageBarrier(
        *s.device, cmd, scene_depth, Use::DepthWrite,
        ImageUse{L::eDepthStencilReadOnlyOptimal, S::eComputeShader, A::eShaderSampledRead}, depth);
    const Pipeline& p = s.kernels[DepthReduceKernel];
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, p.pipeline, d);
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, p.layout, 0, s.sets[DepthReduceSet], {},
                           d);
    const std::uint64_t c = s.collision_constants.address;
    cmd.pushConstants(p.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(c), &c, d);
    // The group counts are fixed here, unlike those of DownsampleScene, so they have to change by
    // hand if the collision image's size does.
    cmd.dispatch(30, 17, 1, d);
    ImageBarrier(
        *s.device, cmd, scene_depth,
        ImageUse{L::eDepthStencilReadOnlyOptimal, S::eComputeShader, A::eShaderSampledRead},
        Use::DepthReadWrite, depth);
    MemoryBarrier(*s.device, cmd, S::eComputeShader, A::eShaderStorageWrite, S::eComputeShader,
                  A::eShaderSampledRead);
    ++s.recorded.depth_reductions;
}

// Computes the emitters' colours from the listing that RecordSimulation left, so it has to be
// recorded after the simulation. It finishes by arming DownsampleScene.
void RecordColors(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_device) {
    State& s = TheState();
    if (s.device == nullptr || !s.ready.load(std::memory_order_acquire) || !s.pool_made ||
        HeaderOf(header).emitters == 0 || !s.quarter.image) {
        return;
    }
    const auto& d = s.device->dispatch;
    // No reduction has filled the quarter image before the first run, so it starts as all ones,
    // the same value the colour buffer gets when the pool is made.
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
