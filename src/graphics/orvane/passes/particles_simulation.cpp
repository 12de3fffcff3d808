// The particles' simulation: the pool made once, the game's effect library, changed
// descriptions and new curves uploaded, then the kernels that list, update, clear, move and
// spawn, the mesh samples and, every 600 frames, a count of the live particles.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "common/logging/log.h"
#include "core/memory.h"
#include "graphics/orvane/capture/particles.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/passes/particles.h"
#include "graphics/orvane/passes/particles_state.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"

namespace Orvane::Particles {

namespace Internal {
namespace {

// Set through RefusePools and read when a pool is made; atomic so that the two may happen on
// different threads.
std::atomic<bool> g_refuse_pools{false};

// Division rounded up: 65 items in groups of 64 need 2 groups, 64 need 1 and 0 need none.
std::uint64_t Groups(std::uint64_t items, std::uint64_t per_group) {
    return (items + per_group - 1) / per_group;
}

void Push(const State& s, vk::CommandBuffer cmd, const Pipeline& pipeline, const void* data,
          std::uint32_t bytes) {
    cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eCompute, 0, bytes, data,
                      s.device->dispatch);
}

// Sets are bound from set 0 upward. Kernels that work through pushed addresses alone pass none,
// and nothing is bound for them.
void Bind(const State& s, vk::CommandBuffer cmd, const Pipeline& pipeline,
          std::span<const vk::DescriptorSet> sets = {}) {
    const auto& d = s.device->dispatch;
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline.pipeline, d);
    if (!sets.empty()) {
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, pipeline.layout, 0, sets, {}, d);
    }
}

// Gives images and library buffers defined contents before their first use. Each has its own flag,
// set only once the image exists, so one that is created on a later frame still gets its clear
// then.
void FirstUseClears(State& s, vk::CommandBuffer cmd) {
    const auto& d = s.device->dispatch;
    if (!s.depth_copy_cleared && s.depth_copy.image) {
        s.depth_copy_cleared = true;
        const auto depth = vk::ImageAspectFlagBits::eDepth;
        // Coming from the undefined use lets the driver discard whatever was in the image, which
        // is fine because the clear covers all of its depth.
        ImageBarrier(*s.device, cmd, s.depth_copy.image, Use::Undefined(), Use::ClearTarget, depth);
        cmd.clearDepthStencilImage(s.depth_copy.image, L::eTransferDstOptimal,
                                   vk::ClearDepthStencilValue{0.0f, 0},
                                   vk::ImageSubresourceRange{depth, 0, 1, 0, 1}, d);
        ImageBarrier(
            *s.device, cmd, s.depth_copy.image, Use::ClearTarget,
            ImageUse{L::eDepthStencilReadOnlyOptimal,
                     S::eFragmentShader | S::eEarlyFragmentTests | S::eLateFragmentTests | S::eCopy,
                     A::eShaderSampledRead | A::eDepthStencilAttachmentRead | A::eTransferWrite},
            depth);
    }
    if (!s.collision_cleared && s.collision.image) {
        s.collision_cleared = true;
        ClearToGeneral(s, cmd, s.collision.image, {0, 0, 0, 0});
    }
    if (!s.curves_cleared) {
        s.curves_cleared = true;
        ClearToGeneral(s, cmd, s.curves.image, {0, 0, 0, 0});
        // The library's parts the game has not given yet read as zeros.
        for (const Buffer* b : {&s.descriptions, &s.effects, &s.constants}) {
            cmd.fillBuffer(b->buffer, 0, VK_WHOLE_SIZE, 0, d);
        }
        // The library copies recorded next write the same buffers; without a barrier the zero fill
        // could land after them and wipe out the data.
        FullBarrier(s, cmd);
    }
}

// The pool's particle and emitter buffers hold no more records than the kernels address, nor
// more bytes than one storage-buffer binding reaches.
std::uint64_t Bounded(std::uint64_t wanted, std::uint64_t least, std::uint64_t record,
                      std::uint64_t records, std::uint64_t range) {
    // The limit is the smaller of the record count and the binding range, the range cut to whole
    // records. With 160-byte records, 20 records and a range of 3,300, both give 3,200. The limit
    // wins over the least size, so a least of 4,000 still yields 3,200.
    const std::uint64_t most = std::min(record * records, range / record * record);
    return std::min(std::max(wanted, least), most);
}

// Makes all of the pool's buffers or none. It succeeds once and the sizes are then fixed: a later
// frame with more particles or emitters is cut to these capacities. On failure pool_made stays
// false, and the next simulated frame tries again.
bool CreatePool(State& s, vk::CommandBuffer cmd, const ParticleHeader& h) {
    using B = vk::BufferUsageFlagBits;
    Memory& m = *s.memory;
    const auto& d = s.device->dispatch;
    const std::uint64_t range = s.device->gpu.getProperties(d).limits.maxStorageBufferRange;
    const std::uint64_t pool_bytes =
        Bounded(h.pool_bytes, MinPoolBytes, ParticleBytes, MaxSlots, range);
    const std::uint64_t object_bytes =
        Bounded(h.object_bytes, MinObjectBytes, EmitterBytes, MaxEmitters, range);
    const bool refused = g_refuse_pools.load(std::memory_order_relaxed);
    // A refused pool returns an empty buffer here, which takes the same path as a real allocation
    // failure below.
    const auto storage = [&](std::uint64_t bytes) {
        if (refused) {
            return Buffer{};
        }
        return m.CreateBuffer(bytes, B::eStorageBuffer | B::eTransferSrc | B::eTransferDst,
                              Placement::DeviceLocal);
    };
    // Two sides of each: a frame reads the state on one and writes the next state to the other.
    for (std::uint32_t side = 0; side < 2; ++side) {
        s.particles[side] = storage(pool_bytes);
        s.emitters[side] = storage(object_bytes);
    }
    // Rounded down, since a size that was not cut to the limit need not be a whole number of
    // records.
    s.particle_capacity = pool_bytes / ParticleBytes;
    s.emitter_capacity = object_bytes / EmitterBytes;
    s.steps = storage(s.emitter_capacity * 4);
    // Sixteen bytes of counts and dispatch arguments come first, then one 4-byte entry per
    // emitter. It also needs indirect usage because later kernels take their group counts from it.
    s.listing =
        m.CreateBuffer(s.emitter_capacity * 4 + 16,
                       B::eStorageBuffer | B::eIndirectBuffer | B::eTransferDst | B::eTransferSrc,
                       Placement::DeviceLocal);
    s.colors = storage(s.emitter_capacity * 16);
    // As big as one whole side of the particles, so CheckAlive can copy any number of slots up to
    // the capacity.
    s.readback = m.CreateBuffer(pool_bytes, B::eTransferDst, Placement::Readback);
    s.slot_indices = m.CreateBuffer(s.particle_capacity * 4, B::eStorageBuffer, Placement::Upload);
    LOG_INFO(Render_Vulkan, "Orvane particles: pool {} bytes for {}, objects {} bytes for {}",
             pool_bytes, h.particles, object_bytes, h.emitters);
    const bool made = s.particles[0].buffer && s.particles[1].buffer && s.emitters[0].buffer &&
                      s.emitters[1].buffer && s.steps.buffer && s.listing.buffer &&
                      s.colors.buffer && s.readback.mapped != nullptr &&
                      s.slot_indices.mapped != nullptr;
    // The buffers that were made are given back too. The next attempt assigns to all of them
    // again, and keeping a partial set would lose those.
    if (!made) {
        for (Buffer* b : {&s.particles[0], &s.particles[1], &s.emitters[0], &s.emitters[1],
                          &s.steps, &s.listing, &s.colors, &s.readback, &s.slot_indices}) {
            m.Destroy(*b);
        }
        // Retried every frame: said again only when the game asks for sizes not asked before.
        const std::pair<std::uint64_t, std::uint64_t> size{h.pool_bytes, h.object_bytes};
        if (std::ranges::find(s.failed_pools, size) == s.failed_pools.end()) {
            s.failed_pools.push_back(size);
            LOG_ERROR(Render_Vulkan, "Orvane particles: no memory for the pool");
        }
        return false;
    }
    // Both sides start as zeros, so the first frame reads no leftover memory as particles or
    // emitters. The listing is left out because each simulated frame rewrites its head before use.
    for (const Buffer* b :
         {&s.particles[0], &s.particles[1], &s.emitters[0], &s.emitters[1], &s.steps}) {
        cmd.fillBuffer(b->buffer, 0, VK_WHOLE_SIZE, 0, d);
    }
    // 0x3F800000 is the float 1.0, so the 16 bytes of each emitter start as four ones until
    // RecordColors has run.
    cmd.fillBuffer(s.colors.buffer, 0, VK_WHOLE_SIZE, 0x3F800000, d);
    auto* indices = reinterpret_cast<std::uint32_t*>(s.slot_indices.mapped);
    // An identity table, entry i holding i, written once because the capacity does not change
    // after this.
    for (std::uint64_t i = 0; i < s.particle_capacity; ++i) {
        indices[i] = static_cast<std::uint32_t>(i);
    }
    s.pool_made = true;
    ++s.recorded.pools_made;
    FullBarrier(s, cmd);
    return true;
}

// Whether the game's bytes at `address` can be read whole; warns once while they cannot.
bool Readable(State& s, std::uint64_t address, std::uint64_t bytes, const char* what) {
    // A null address counts as unreadable without asking.
    if (address != 0 && Core::GuestCanRead(reinterpret_cast<const void*>(address), bytes)) {
        return true;
    }
    // The flag is shared by all the library's ranges, so only the first unreadable one is named in
    // the log; the others are still refused.
    if (!s.library_warned) {
        s.library_warned = true;
        LOG_WARNING(Render_Vulkan,
                    "Orvane particles: the effect library's {} at {:#x} ({} bytes) cannot be "
                    "read; waiting for a later frame (said once)",
                    what, address, bytes);
    }
    return false;
}

// Copies the constants once for the whole run. The flag is set only after the bytes proved
// readable, so a failed attempt is repeated on a later frame. With a single copy, its part of the
// staging buffer is not overwritten while the GPU reads it.
void CopyConstants(State& s, vk::CommandBuffer cmd, const ParticleHeader& h) {
    if (s.constants_copied || h.constants == 0 ||
        !Readable(s, h.constants, ConstantBytes, "constants")) {
        return;
    }
    s.constants_copied = true;
    std::memcpy(s.library_staging.mapped + ConstantsAt, reinterpret_cast<const void*>(h.constants),
                ConstantBytes);
    cmd.copyBuffer(s.library_staging.buffer, s.constants.buffer,
                   vk::BufferCopy{ConstantsAt, 0, ConstantBytes}, s.device->dispatch);
}

// Copies the whole library when its generation changes. The staging buffer is reused, so a new
// copy waits until InFlight frames after the last one, when the GPU no longer reads it. A
// generation that changes meanwhile is not lost: it still differs from the stored one and is
// picked up when the wait ends.
void CopyLibrary(State& s, vk::CommandBuffer cmd, const ParticleHeader& h) {
    if ((s.library_copied && h.generation == s.library_generation) ||
        (s.library_copied && s.frame < s.library_frame + InFlight) || h.descriptions == 0 ||
        h.effects == 0) {
        return;
    }
    // Every range is checked before any byte of the library is taken.
    if (!Readable(s, h.descriptions, DescriptionBytes, "descriptions") ||
        !Readable(s, h.effects, EffectBytes, "effect data") ||
        (h.curves != 0 && !Readable(s, h.curves, LibraryCurveBytes, "curves"))) {
        return;
    }
    const auto& d = s.device->dispatch;
    s.library_copied = true;
    s.library_generation = h.generation;
    s.library_frame = s.frame;
    std::uint8_t* staging = s.library_staging.mapped;
    std::memcpy(staging, reinterpret_cast<const void*>(h.descriptions), DescriptionBytes);
    std::memcpy(staging + EffectsAt, reinterpret_cast<const void*>(h.effects), EffectBytes);
    cmd.copyBuffer(s.library_staging.buffer, s.descriptions.buffer,
                   vk::BufferCopy{0, 0, DescriptionBytes}, d);
    cmd.copyBuffer(s.library_staging.buffer, s.effects.buffer,
                   vk::BufferCopy{EffectsAt, 0, EffectBytes}, d);
    // CopyChanged may write into the same description buffer right after this, and its newer
    // descriptions have to land on top of the library's.
    FullBarrier(s, cmd);
    if (h.curves != 0) {
        std::memcpy(staging + LibraryCurvesAt, reinterpret_cast<const void*>(h.curves),
                    LibraryCurveBytes);
        // The zero row length and height mean tightly packed texels. The band covers the full
        // width and the first CurveRows rows.
        const vk::BufferImageCopy band{
            LibraryCurvesAt,           0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0},
            {CurveWidth, CurveRows, 1}};
        cmd.copyBufferToImage(s.library_staging.buffer, s.curves.image, L::eGeneral, band, d);
    }
    ++s.recorded.library_copies;
    LOG_INFO(Render_Vulkan, "Orvane particles: library copied, generation {}", h.generation);
}

// Copies single changed descriptions straight from the packet's own buffer, so no staging is
// needed. It runs after CopyLibrary so that a change in the same frame wins over the library's
// version.
void CopyChanged(State& s, vk::CommandBuffer cmd, const ParticleHeader& h, std::uint64_t slot_host,
                 std::uint64_t slot_bytes, vk::Buffer slot_buffer, vk::DeviceSize offset) {
    // The count comes from the packet and is cut to the most the area holds. The check below is on
    // the full area rather than on the count, so a slot too small for it gives no changes at all.
    const std::uint32_t count = std::min(h.changed, MaxChanged);
    if (count == 0 ||
        ChangedDescriptionsAt + std::uint64_t{MaxChanged} * ChangedBytes > slot_bytes) {
        return;
    }
    std::vector<vk::BufferCopy> regions;
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint32_t index = 0;
        std::memcpy(&index, reinterpret_cast<const void*>(slot_host + ChangedIndicesAt + 4 * k), 4);
        // An index past the last description would make the copy write outside its table. The
        // entry is dropped and the rest still go through.
        if (index > MaxDescriptionIndex) {
            continue;
        }
        // The source is entry k of the packet, the target is the description's own place: change 2
        // for description 40 goes from place 2 to place 40.
        regions.push_back({offset + ChangedDescriptionsAt + std::uint64_t{k} * ChangedBytes,
                           std::uint64_t{index} * ChangedBytes, ChangedBytes});
    }
    // Vulkan does not allow a copy with no regions, which is what remains when every index was
    // refused.
    if (!regions.empty()) {
        cmd.copyBuffer(slot_buffer, s.descriptions.buffer, regions, s.device->dispatch);
    }
}

void CopyCurves(State& s, vk::CommandBuffer cmd) {
    // This must come before the take. While the staging buffer may still be read, new curves go on
    // waiting in the capture buffer; taking them first would lose them.
    if (s.curves_copied && s.frame < s.curve_frame + InFlight) {
        return;
    }
    // The census appends under the buffer's lock; the copy works on what the take moved out.
    const CaptureBuffer::Contents taken = CaptureBuffer::Take();
    const std::vector<CaptureBuffer::Entry>& entries = taken.entries;
    const std::vector<std::uint8_t>& bytes = taken.bytes;
    if (entries.empty()) {
        return;
    }
    // By now the curves have left the capture buffer, so a batch that does not fit is dropped
    // whole and the log says how many went.
    if (bytes.size() > CurveStagingBytes) {
        LOG_ERROR(Render_Vulkan, "Orvane particles: {} bytes of curves do not fit, {} curves lost",
                  bytes.size(), entries.size());
        return;
    }
    s.curves_copied = true;
    s.curve_frame = s.frame;
    std::memcpy(s.curve_staging.mapped, bytes.data(), bytes.size());
    std::vector<vk::BufferImageCopy> regions;
    for (const CaptureBuffer::Entry& entry : entries) {
        const std::uint32_t count = entry.column_count;
        // Eight bytes per texel, CurveRows rows of count texels each. The offset is tested before
        // it is subtracted, so an entry starting past the end cannot wrap the remaining size.
        const std::uint64_t entry_bytes = std::uint64_t{count} * CurveRows * 8;
        if (count == 0 || entry.offset > bytes.size() ||
            entry_bytes > bytes.size() - entry.offset) {
            continue;
        }
        // A negative start column reads as one far above the image, as an unsigned index.
        const std::uint64_t first = static_cast<std::uint32_t>(entry.start_column);
        // Splits an entry wherever it crosses the right edge of the image. An entry of 5 columns
        // starting 2 before the edge becomes a run of 2 and a run of 3, the second at x 0 one band
        // of CurveRows rows lower.
        for (std::uint32_t at = 0; at < count;) {
            const std::uint64_t column = first + at;
            const auto x = static_cast<std::uint32_t>(column % CurveWidth);
            const std::uint32_t run = std::min(CurveWidth - x, count - at);
            // Columns outside the table get no region. A start of -1 reads as 4,294,967,295 and is
            // refused here, though the loop still moves on by the run so that it ends.
            if (column <= MaxDescriptionIndex) {
                // The row length is the entry's full width, not the run's. Each piece therefore
                // skips the columns of the other pieces when it steps to its next row in the
                // staging data.
                regions.push_back(vk::BufferImageCopy{
                    entry.offset + std::uint64_t{at} * 8,
                    count,
                    CurveRows,
                    {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                    {static_cast<std::int32_t>(x),
                     static_cast<std::int32_t>(column / CurveWidth * CurveRows), 0},
                    {run, CurveRows, 1}});
            }
            at += run;
        }
    }
    if (!regions.empty()) {
        cmd.copyBufferToImage(s.curve_staging.buffer, s.curves.image, L::eGeneral, regions,
                              s.device->dispatch);
    }
    s.curves_total += entries.size();
    ++s.recorded.curve_copies;
    s.recorded.curve_regions.insert(s.recorded.curve_regions.end(), regions.begin(), regions.end());
    LOG_INFO(Render_Vulkan, "Orvane particles: {} curves copied, {} in all", entries.size(),
             s.curves_total);
}

// Counts live particles without waiting for the GPU: one call copies the particles to host memory,
// and a call at least InFlight frames later reads them. A new copy is not started while one is
// pending, so the buffer is not overwritten before it has been read.
void CheckAlive(State& s, vk::CommandBuffer cmd, const ParticleHeader& h) {
    if (s.alive_pending && s.frame >= s.alive_frame + InFlight) {
        s.alive_pending = false;
        std::uint64_t alive = 0;
        for (std::uint64_t i = 0; i < s.alive_slots; ++i) {
            float life = 0.0f;
            // The eighth float of a record, at byte 28, is its remaining life; a slot counts as
            // alive when it is above zero.
            std::memcpy(&life, s.readback.mapped + i * ParticleBytes + 7 * 4, 4);
            alive += life > 0.0f ? 1 : 0;
        }
        LOG_INFO(Render_Vulkan, "Orvane particles: {} alive of a pool of {}", alive,
                 s.particle_capacity);
    }
    if (s.frame % AliveEvery != 0 || s.alive_pending) {
        return;
    }
    const std::uint64_t slots = std::min<std::uint64_t>(s.particle_capacity, h.particles);
    if (slots == 0) {
        return;
    }
    const auto& d = s.device->dispatch;
    // This runs after the sides are swapped, so s.side is the state just written.
    cmd.copyBuffer(s.particles[s.side].buffer, s.readback.buffer,
                   vk::BufferCopy{0, 0, slots * ParticleBytes}, d);
    // Makes the copied bytes visible to the CPU, which reads them on a later frame.
    MemoryBarrier(*s.device, cmd, S::eCopy, A::eTransferWrite, S::eHost, A::eHostRead);
    s.alive_pending = true;
    s.alive_frame = s.frame;
    // Kept because the header's particle count may differ by the time the result is read.
    s.alive_slots = slots;
}

// These blocks are pushed byte for byte, so order and size have to match what the kernels read.
// The addresses come first to keep 8-byte alignment without gaps, and pad fills the last word.
struct ListingConstants {
    std::uint64_t owners, emitters, descriptions, steps, listing;
    std::uint32_t count, pad;
};
struct EmitterConstants {
    std::uint64_t emitters, records, owners, descriptions, written, listing;
};
struct ScaleConstants {
    std::uint64_t records;
    std::uint32_t count;
    float frames;
};
struct MoveConstants {
    std::uint64_t particles, emitters, records, descriptions, written, scene, constants;
};
struct SpawnConstants {
    std::uint64_t records, descriptions, particles, emitters, listing;
};
struct SampleConstants {
    std::uint64_t vertices, descriptions, particles, emitters, entry, weights, palette;
};

// Runs one dispatch for each mesh sample of the packet, on the particles and emitters just
// written. It comes after the spawn kernel and before the sides are swapped, which is why the side
// is passed in.
void MeshSamples(State& s, vk::CommandBuffer cmd, const ParticleHeader& h,
                 const ParticlesDetail::Areas& areas, std::uint64_t slot_host,
                 std::uint64_t slot_device, std::uint64_t slot_bytes, std::uint32_t other) {
    const std::uint32_t count = std::min(h.samples, areas.sample_count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = areas.samples + std::uint64_t{i} * SampleBytes;
        std::uint64_t vertices = 0;
        std::uint64_t weights = 0;
        std::uint64_t palette = 0;
        std::memcpy(&vertices, reinterpret_cast<const void*>(slot_host + at + 112), 8);
        std::memcpy(&weights, reinterpret_cast<const void*>(slot_host + at + 120), 8);
        std::memcpy(&palette, reinterpret_cast<const void*>(slot_host + at + 128), 8);
        // A sample without vertices has nothing to read. The palette is an offset within the slot,
        // not an address, so one at or past the slot's end is refused before it is added to the
        // slot's address.
        if (vertices == 0 || palette >= slot_bytes) {
            continue;
        }
        // The presence of weights chooses the kernel. Without them the palette address is still
        // pushed, so both kernels share one constant layout.
        const bool skinned = weights != 0;
        const Pipeline& p = s.kernels[skinned ? SkinnedSamplesKernel : MeshSamplesKernel];
        Bind(s, cmd, p);
        const SampleConstants c{vertices,
                                s.descriptions.address,
                                s.particles[other].address,
                                s.emitters[other].address,
                                slot_device + at,
                                weights,
                                slot_device + palette};
        Push(s, cmd, p, &c, sizeof(c));
        cmd.dispatch(1, 1, 1, s.device->dispatch);
        // All samples work on the same particle and emitter buffers, so each dispatch waits for
        // the writes of the one before.
        FullBarrier(s, cmd);
        ++(skinned ? s.recorded.skinned_samples : s.recorded.mesh_samples);
    }
}

} // namespace

// Taking the pending curves and letting the result go empties the capture buffer without copying
// anything.
void DropPendingCurves() {
    static_cast<void>(CaptureBuffer::Take());
}

} // namespace Internal

using namespace Internal;

// Records one step of the simulation: uploads, then listing, emitter update, clearing, moving and
// spawning, then mesh samples. The kernels read the current side and write the other, and the swap
// comes last. A frame that returns early does not swap, so the newest state stays current.
void RecordSimulation(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                      std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
                      std::uint64_t game_frames_since) {
    State& s = TheState();
    // Counted even when the frame has no particle work, because the waits for staging and readback
    // and the choice of list buffers go by this number.
    ++s.frame;
    const ParticleHeader h = HeaderOf(header);
    // A drawn frame marks sections 3 to 7 even when the particles have no work in it.
    const auto nothing = [&] {
        for (std::uint32_t section = 3; section <= 7; ++section) {
            PassTimes::Mark(cmd, section);
        }
    };
    if (s.device == nullptr || !s.ready.load(std::memory_order_acquire) || h.skip != 0 ||
        h.emitters == 0 || h.pool_bytes == 0 || h.object_bytes == 0) {
        nothing();
        return;
    }
    const std::uint64_t slot_bytes = SceneRing::SlotBytesAt(slot_host);
    const ParticlesDetail::Areas areas = ParticlesDetail::AreasOf(header, slot_bytes);
    // The tables and blocks used below lie at fixed offsets in the slot, so a slot shorter than
    // the fixed part cannot be used.
    if (slot_bytes < Scene::FixedBytes) {
        nothing();
        return;
    }
    const auto& d = s.device->dispatch;
    FirstUseClears(s, cmd);
    if (!s.pool_made && !CreatePool(s, cmd, h)) {
        nothing();
        return;
    }
    CopyConstants(s, cmd, h);
    CopyLibrary(s, cmd, h);
    CopyChanged(s, cmd, h, slot_host, slot_bytes, slot_buffer, offset);
    CopyCurves(s, cmd);
    // One barrier for all the uploads above, since the kernels read these buffers and the curve
    // image next.
    FullBarrier(s, cmd);
    PassTimes::Mark(cmd, 3);

    const std::uint32_t current = s.side;
    const std::uint32_t other = current ^ 1;
    const std::uint64_t records = slot_device + TableAt;
    // When more than one game frame has passed since the last step, the packet's table is first
    // scaled by that number. The emitter, move and spawn kernels use the same table, so this has
    // to be finished before them.
    if (game_frames_since > 1) {
        const Pipeline& p = s.kernels[FrameScaleKernel];
        Bind(s, cmd, p);
        const ScaleConstants c{records, TableRecords, static_cast<float>(game_frames_since)};
        Push(s, cmd, p, &c, sizeof(c));
        cmd.dispatch(TableRecords / 64, 1, 1, d);
        FullBarrier(s, cmd);
        ++s.recorded.frame_scales;
    }
    // Word 0 starts at zero and words 1 to 3 are a dispatch of 0 by 1 by 1. If the listing kernel
    // lists nothing, the indirect dispatches that read from offset 4 run no groups.
    const std::array<std::uint32_t, 4> start{0, 0, 1, 1};
    cmd.updateBuffer(s.listing.buffer, 0, sizeof(start), start.data(), d);
    FullBarrier(s, cmd);
    // Cut to the pool's capacity as well as the header's count, so a frame with more emitters than
    // the pool was made for does not reach past its buffers.
    const auto listed = static_cast<std::uint32_t>(
        std::min<std::uint64_t>({s.emitter_capacity, h.emitters, MaxEmitters}));
    {
        const Pipeline& p = s.kernels[ListingKernel];
        Bind(s, cmd, p);
        const ListingConstants c{slot_device + OwnersAt,
                                 s.emitters[current].address,
                                 s.descriptions.address,
                                 s.steps.address,
                                 s.listing.address,
                                 listed,
                                 0};
        Push(s, cmd, p, &c, sizeof(c));
        cmd.dispatch(static_cast<std::uint32_t>(Groups(listed, 64)), 1, 1, d);
        FullBarrier(s, cmd);
    }
    {
        // Reads the emitters on the current side and writes the updated ones to the other, which
        // the kernels after it then use.
        const Pipeline& p = s.kernels[EmittersKernel];
        Bind(s, cmd, p, std::span{&s.sets[CurvesSet], 1});
        const EmitterConstants c{s.emitters[current].address, records,
                                 slot_device + OwnersAt,      s.descriptions.address,
                                 s.emitters[other].address,   s.listing.address};
        Push(s, cmd, p, &c, sizeof(c));
        cmd.dispatchIndirect(s.listing.buffer, 4, d);
        FullBarrier(s, cmd);
    }
    PassTimes::Mark(cmd, 4);
    // Despite its name this counts groups of 64 slots, not slots: 1,000 particles give 16.
    const auto slots = static_cast<std::uint32_t>(
        Groups(std::min<std::uint64_t>({s.particle_capacity, h.particles, MaxSlots}), 64));
    {
        // Wipes the target side before anything is written to it. It still holds the state from
        // two steps ago, and slots that the move and spawn kernels leave alone would otherwise
        // bring old particles back.
        const Pipeline& p = s.kernels[ClearKernel];
        Bind(s, cmd, p);
        const std::uint64_t written = s.particles[other].address;
        Push(s, cmd, p, &written, sizeof(written));
        if (slots != 0) {
            cmd.dispatch(slots, 1, 1, d);
        }
        FullBarrier(s, cmd);
    }
    PassTimes::Mark(cmd, 5);
    // While IsSettled is false nothing is carried over from the current side, so the target holds
    // only what is spawned below.
    if (IsSettled() && slots != 0) {
        const Pipeline& p = s.kernels[MoveKernel];
        Bind(s, cmd, p, std::span{&s.sets[CollisionSet], 1});
        // Takes the old particles but the emitters already updated this frame, so the particles
        // move with their emitters' new state.
        const MoveConstants c{
            s.particles[current].address, s.emitters[other].address,  records,
            s.descriptions.address,       s.particles[other].address, slot_device + SceneBlockAt,
            s.constants.address};
        Push(s, cmd, p, &c, sizeof(c));
        cmd.dispatch(slots, 1, 1, d);
        FullBarrier(s, cmd);
        ++s.recorded.moves;
    }
    PassTimes::Mark(cmd, 6);
    {
        // Comes after the move so that new particles are added to the moved ones on the same side.
        const Pipeline& p = s.kernels[SpawnKernel];
        Bind(s, cmd, p, std::span{&s.sets[CurvesSet], 1});
        const SpawnConstants c{records, s.descriptions.address, s.particles[other].address,
                               s.emitters[other].address, s.listing.address};
        Push(s, cmd, p, &c, sizeof(c));
        cmd.dispatchIndirect(s.listing.buffer, 4, d);
        FullBarrier(s, cmd);
        ++s.recorded.spawns;
    }
    PassTimes::Mark(cmd, 7);
    DeviceLost::MarkPass(*s.device, cmd, 5);
    MeshSamples(s, cmd, h, areas, slot_host, slot_device, slot_bytes, other);
    // From here on s.side names the state just written, which is what RecordColors,
    // DownsampleScene and CheckAlive read.
    s.side = other;
    CheckAlive(s, cmd, h);
}

} // namespace Orvane::Particles

namespace Orvane::ParticlesDetail {

// Takes effect the next time a pool is to be made; a pool that already exists is kept.
void RefusePools(bool refuse) {
    Particles::Internal::g_refuse_pools = refuse;
}

} // namespace Orvane::ParticlesDetail
