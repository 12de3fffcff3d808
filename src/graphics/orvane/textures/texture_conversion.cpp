/*
 * Moves a texture's bytes from game memory into a bindless image in two render-thread steps with a
 * background copy between them. StartUpload checks the layout, makes the buffers and, unless it
 * refills, the image, then puts one job in both the pending list and the locked upload queue.
 * UploadThread takes jobs in order, copies under the slot mutex and ends each with a release store
 * to its result. RecordConversions takes the finished run at the front of the pending list,
 * records detiling, barriers and copies, and publishes the images. The slot's generation ties the
 * steps together: a job whose generation no longer matches is dropped.
 */
#include "graphics/orvane/textures/texture_conversion.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/logging/log.h"
#include "common/stream_copy.h"
#include "common/thread.h"
#include "core/memory.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/textures/texture_detile.h"
#include "graphics/orvane/textures/texture_plan.h"
#include "graphics/orvane/textures/texture_refresh.h"

namespace Orvane::Textures {

namespace {

constexpr std::uint32_t StartedLines = 8;

// Holds plain pointers; each Job is owned by its entry in State::pending and has to live until the
// copy thread has stored a result other than 0.
struct UploadQueue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job*> jobs;
};

// The copy thread outlives every static object, so its queue is never destroyed.
UploadQueue& TheQueue() {
    static auto* queue = new UploadQueue;
    return *queue;
}

// One conversion between StartUpload and RecordConversions. `output` stays empty for linear
// textures, which are copied straight from staging, and `image` stays empty for a refill, which
// writes into the slot's own image.
struct Pending {
    std::unique_ptr<Job> job;
    Layout layout{};
    std::uint32_t bank_swizzle = 0;
    Image image{};
    Buffer staging{};
    Buffer output{};
    bool refill = false;
};

struct State {
    Memory* memory = nullptr;
    std::deque<Pending> pending;
    // Sum of Job::bytes over `pending`: added when a job is queued, taken off when
    // RecordConversions removes it, whether or not it was published.
    std::uint64_t in_flight = 0;
    std::uint32_t started_lines = 0;
    std::unordered_map<std::uint32_t, bool> format_support;
};

State& TheState() {
    static auto* state = new State;
    return *state;
}

// Abandoned copies of unreadable game memory, counted on the copy thread.
std::atomic<std::uint32_t> g_unreadable{0};

// The format must allow both sampling and being a copy target with optimal tiling. The answer is
// cached by format, so the driver is asked once for each.
bool Supported(State& s, vk::Format format) {
    const auto key = static_cast<std::uint32_t>(format);
    if (const auto found = s.format_support.find(key); found != s.format_support.end()) {
        return found->second;
    }
    const Device& device = *s.memory->device;
    const vk::FormatFeatureFlags features =
        device.gpu.getFormatProperties(format, device.dispatch).optimalTilingFeatures;
    using F = vk::FormatFeatureFlagBits;
    const bool supported = (features & F::eSampledImage) && (features & F::eTransferDst);
    s.format_support.emplace(key, supported);
    return supported;
}

// Destroys at once, without waiting for a frame, so it may only be used for buffers that no
// recorded command refers to.
void DestroyBuffers(State& s, Pending& p) {
    s.memory->Destroy(p.staging);
    if (p.output.buffer) {
        s.memory->Destroy(p.output);
    }
}

std::vector<vk::BufferImageCopy> CopyRegions(const Layout& layout) {
    std::vector<vk::BufferImageCopy> regions;
    // A linear texture is copied from the staging buffer, where its bytes follow the tiling block;
    // a detiled one from the output buffer, where they start at 0.
    const std::uint64_t base = layout.tile_mode == LinearTileMode ? StagingOffset : 0;
    for (std::uint32_t i = 0; i < layout.upload_levels; ++i) {
        // Image level i is game level first_level + i. With first_level 2 and a width of 1024,
        // image level 0 is game level 2 and 256 texels wide.
        const std::uint32_t l = layout.first_level + i;
        if (l >= MaxLevels) {
            break;
        }
        const LevelLayout& level = layout.level[l];
        const std::uint32_t width = std::max(1u, layout.width >> l);
        const std::uint32_t height = std::max(1u, layout.height >> l);
        // Offsets are taken relative to first_offset because the buffers begin with the first
        // uploaded level. One region covers all layers of a level, which Vulkan reads one after
        // another, each pitch x padded_height texels apart.
        regions.push_back(vk::BufferImageCopy{
            base + level.offset - layout.first_offset, level.pitch, level.padded_height,
            vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eColor, i, 0, layout.layers},
            vk::Offset3D{0, 0, 0},
            vk::Extent3D{std::min<std::uint32_t>(width, level.pitch),
                         std::min<std::uint32_t>(height, level.padded_height), 1}});
    }
    return regions;
}

} // namespace

bool StartConversions(Memory& memory) {
    TheState().memory = &memory;
    static std::once_flag started;
    // The thread starts once; a later call only changes the memory that new conversions are made
    // in.
    std::call_once(started, [] { std::thread(UploadThread).detach(); });
    return true;
}

Memory* TextureMemory() {
    return TheState().memory;
}

// Relaxed is enough: the count is only a number and orders no other data.
std::uint32_t UnreadableCopies() {
    return g_unreadable.load(std::memory_order_relaxed);
}

// Includes conversions whose copy has finished but which have not been recorded yet.
std::uint32_t PendingConversions() {
    return static_cast<std::uint32_t>(TheState().pending.size());
}

std::uint64_t StagingInFlight() {
    return TheState().in_flight;
}

// Allocates everything before it touches the slot's plan or the queue, so a Refused or NoRoom
// answer leaves both as they were. Only a started conversion sets `converting`, which
// RecordConversions clears again.
Begun StartUpload(std::uint32_t slot, const Source& source, std::uint32_t generation,
                  std::uint32_t first_level, bool fill_plan, bool reducible, bool refill) {
    State& s = TheState();
    if (s.memory == nullptr || slot == 0 || slot > LastSlot) {
        return Begun::Refused;
    }
    const std::uint64_t object = Owner(SlotAt(slot));
    Layout layout;
    const bool described = Describe(&layout, source.descriptor, first_level);
    const std::uint64_t address = AddressKey(source.descriptor);
    const std::uint64_t total = described ? layout.total_size : 0;
    // The comparison keeps the unsigned subtraction from wrapping when the data ends at or before
    // the texture's address.
    const std::uint64_t in_data = source.data_end > address ? source.data_end - address : 0;
    Counts& counts = TheCounts();
    // The whole layout has to fit, not just the uploaded levels. An address of 0x1000 with data up
    // to 0x3000 leaves 0x2000 bytes, so a layout of 0x2800 is refused. A descriptor that Describe
    // rejects has a total of 0 and ends here too.
    if (total == 0 || in_data < total) {
        ++counts.larger_than_data;
        if (TakeSkipLine()) {
            LOG_INFO(
                Render_Vulkan,
                "Orvane: texture {:#x} not converted: a layout of {} bytes, {} in the GNF data",
                object, total, in_data);
        }
        return Begun::Refused;
    }
    const auto format = static_cast<vk::Format>(layout.format);
    // The game may call an oblong texture a cube; the device makes only square ones.
    const bool oblong_cube = layout.layers == 6 && layout.first_width != layout.first_height;
    if (oblong_cube || !Supported(s, format)) {
        ++counts.no_memory;
        return Begun::Refused;
    }
    const std::uint64_t bytes = layout.first_bytes;
    // A texture above the limit may still go when nothing else is in flight, otherwise it could
    // never start. With 40 MiB in flight another 30 MiB gets NoRoom, while 70 MiB alone is
    // started.
    if (s.in_flight != 0 && s.in_flight + bytes > StagingLimit) {
        return Begun::NoRoom;
    }

    Pending p;
    p.layout = layout;
    p.refill = refill;
    using U = vk::BufferUsageFlagBits;
    // One buffer serves three uses: copy source for linear textures, storage input for the detile
    // shader, and uniform buffer for the tiling block in its first StagingOffset bytes.
    p.staging = s.memory->CreateBuffer(bytes + StagingOffset,
                                       U::eTransferSrc | U::eUniformBuffer | U::eStorageBuffer,
                                       Placement::Staging);
    const bool tiled = layout.tile_mode != LinearTileMode;
    if (tiled) {
        p.output = s.memory->CreateBuffer(bytes, U::eTransferSrc | U::eStorageBuffer,
                                          Placement::DeviceLocal);
    }
    if (!refill) {
        const auto& m = layout.mapping;
        p.image =
            s.memory->CreateTexture(format, vk::Extent2D{layout.first_width, layout.first_height},
                                    layout.upload_levels, layout.layers == 6,
                                    vk::ComponentMapping{static_cast<vk::ComponentSwizzle>(m[0]),
                                                         static_cast<vk::ComponentSwizzle>(m[1]),
                                                         static_cast<vk::ComponentSwizzle>(m[2]),
                                                         static_cast<vk::ComponentSwizzle>(m[3])},
                                    bytes >= LargeImageBytes);
    }
    // Any of the three may have been made before another failed, so each handle is tested on its
    // own. The copy thread knows nothing of them yet and no command uses them, so they can be
    // destroyed immediately.
    if (p.staging.mapped == nullptr || (tiled && !p.output.buffer) || (!refill && !p.image.image)) {
        if (p.staging.buffer) {
            s.memory->Destroy(p.staging);
        }
        if (p.output.buffer) {
            s.memory->Destroy(p.output);
        }
        if (p.image.image) {
            s.memory->DestroyImage(p.image);
        }
        ++counts.no_memory;
        return Begun::Refused;
    }

    SlotPlan& record = PlanOf(slot);
    if (fill_plan) {
        FillPlan(record, layout, reducible);
    }
    record.converting = true;
    s.in_flight += bytes;
    HeldBytes() += p.image.bytes;
    p.job = std::make_unique<Job>();
    // The pointer is taken before `p` is moved; the Job itself lives on the heap and stays put
    // when the deque's entries move.
    Job* job = p.job.get();
    job->slot = slot;
    job->generation = generation;
    // Levels before first_level are skipped at the source, so the copy begins with the first byte
    // that will be uploaded.
    job->address = address + layout.first_offset;
    job->bytes = bytes;
    job->destination = p.staging.mapped + StagingOffset;
    // The pending list and the queue receive jobs in the same order, and one thread works through
    // the queue, so results also arrive in that order.
    s.pending.push_back(std::move(p));
    {
        UploadQueue& queue = TheQueue();
        std::scoped_lock lock{queue.mutex};
        queue.jobs.push_back(job);
    }
    // Notified after the mutex is released, so the woken thread does not run straight into a held
    // lock.
    TheQueue().wake.notify_one();

    if (s.started_lines < StartedLines) {
        ++s.started_lines;
        LOG_INFO(Render_Vulkan,
                 "Orvane: texture {:#x}: {}x{} {}, {} levels from level {}, tile mode {}, {} of {} "
                 "bytes",
                 object, layout.first_width, layout.first_height, vk::to_string(format),
                 layout.upload_levels, layout.first_level, layout.tile_mode, bytes, total);
    }
    // The two counts differ when levels are left out: `bytes` covers the uploaded levels, `total`
    // the complete layout.
    counts.uploaded_bytes += bytes;
    counts.data_bytes += total;
    return Begun::Started;
}

void UploadThread() {
    Common::SetCurrentThreadName("Orvane:Textures");
    UploadQueue& queue = TheQueue();
    for (;;) {
        Job* job = nullptr;
        {
            std::unique_lock lock{queue.mutex};
            // The predicate covers spurious wake-ups and jobs that were pushed before this thread
            // began to wait.
            queue.wake.wait(lock, [&queue] { return !queue.jobs.empty(); });
            job = queue.jobs.front();
            queue.jobs.pop_front();
        }
        std::uint8_t result = 1;
        // The last chunk is whatever remains: 600 KiB goes as 256, 256 and 88 KiB.
        for (std::uint64_t offset = 0; offset < job->bytes; offset += ChunkBytes) {
            const std::uint64_t count = std::min(ChunkBytes, job->bytes - offset);
            const auto* from = reinterpret_cast<const void*>(job->address + offset);
            // Staging pages may be new: fault them in before the hold, so that a game thread
            // waiting for the slot mutex waits for the copy alone.
            Common::FaultInForStores(job->destination + offset, count);
            // One hold per chunk: a destroy lands between chunks, never inside one.
            std::scoped_lock lock{SlotMutex()};
            // Checked again for every chunk, because the slot may have been destroyed or reused
            // while the mutex was free between two of them.
            if (static_cast<std::uint32_t>(Lists().generation[job->slot]) != job->generation) {
                result = 2;
                break;
            }
            if (!Core::GuestCanRead(from, count)) {
                g_unreadable.fetch_add(1, std::memory_order_relaxed);
                result = 2;
                break;
            }
            // The staging bytes are read next by the device, not by this thread.
            Common::StreamCopy(job->destination + offset, from, count);
        }
        // The release store makes the copied bytes visible to the render thread's acquire load.
        // Nothing may touch the job after it, since the render thread is then free to delete it.
        job->result.store(result, std::memory_order_release);
    }
}

// Works in passes over the same `taken` entries: decide which are live, record all detiling,
// record all copies between two sets of barriers, then publish. Entries that fail on the way are
// released in the first recording pass and skipped afterwards.
void RecordConversions(vk::CommandBuffer cmd, std::uint64_t frame) {
    State& s = TheState();
    std::size_t taken = 0;
    std::uint64_t sum = 0;
    for (const Pending& p : s.pending) {
        // Stops at the first unfinished job instead of skipping it, so the taken entries are
        // always a run from the front that can be erased in one go. The test on `taken` lets one
        // oversized job through.
        if (p.job->result.load(std::memory_order_acquire) == 0 ||
            (taken != 0 && sum + p.job->bytes > StagingLimit)) {
            break;
        }
        sum += p.job->bytes;
        ++taken;
    }
    if (taken == 0) {
        return;
    }
    std::vector<bool> live(taken);
    {
        std::scoped_lock lock{SlotMutex()};
        for (std::size_t i = 0; i < taken; ++i) {
            const Job& job = *s.pending[i].job;
            // A job can be copied completely and its slot destroyed afterwards, so a result of 1
            // is not enough; the generation is compared once more under the mutex.
            live[i] = job.result.load(std::memory_order_acquire) == 1 &&
                      static_cast<std::uint32_t>(Lists().generation[job.slot]) == job.generation;
        }
    }

    const auto& d = s.memory->device->dispatch;
    using S = vk::PipelineStageFlagBits2;
    using A = vk::AccessFlagBits2;
    const vk::PipelineStageFlags2 shaders =
        S::eVertexShader | S::eFragmentShader | S::eComputeShader;
    std::vector<vk::ImageMemoryBarrier2> to_copy;
    for (std::size_t i = 0; i < taken; ++i) {
        Pending& p = s.pending[i];
        const std::uint32_t slot = p.job->slot;
        SlotPlan& record = PlanOf(slot);
        s.in_flight -= p.job->bytes;
        record.converting = false;
        // The slot's image may have been replaced since the refill was laid out. If its first
        // level or extent differs, the copy regions would no longer fit it, so the refill is
        // dropped.
        if (live[i] && p.refill &&
            (!record.image.image || record.first_level != p.layout.first_level ||
             record.image.extent != vk::Extent2D{p.layout.first_width, p.layout.first_height})) {
            live[i] = false;
        }
        if (live[i] && p.layout.tile_mode != LinearTileMode) {
            const TextureDetile::TilingInfo info =
                TextureDetile::MakeTilingInfo(p.layout, p.bank_swizzle);
            // The tiling block goes into the head of the staging buffer, in front of the texture's
            // bytes, and is bound from there at offset 0.
            std::memcpy(p.staging.mapped, &info, sizeof(info));
            live[i] = TextureDetile::Record(cmd, p.staging.buffer, StagingOffset, p.output.buffer,
                                            p.staging.buffer, 0, p.layout);
            // More bytes than the device binds as one buffer: the slot stays without an image,
            // counted as a texture the device has no room for.
            if (!live[i]) {
                ++TheCounts().no_memory;
            }
        }
        // Nothing recorded refers to these buffers or the new image, as TextureDetile::Record
        // returns false before it records anything. They can go at once, and an image the slot
        // already shows is left alone.
        if (!live[i]) {
            HeldBytes() -= std::min(HeldBytes(), p.image.bytes);
            if (p.image.image) {
                s.memory->DestroyImage(p.image);
            }
            DestroyBuffers(s, p);
            continue;
        }
        const vk::Image target = p.refill ? record.image.image : p.image.image;
        // The Undefined layout discards old contents, which the upload replaces. A refill has to
        // wait for shaders that may still be sampling the image; a new image has no earlier use to
        // wait for.
        to_copy.push_back(Transition(
            target, Use::Undefined(p.refill ? shaders : S::eNone), Use::CopyTarget,
            {vk::ImageAspectFlagBits::eColor, 0, p.layout.upload_levels, 0, p.layout.layers}));
    }

    if (!to_copy.empty()) {
        // One barrier makes every detile dispatch's writes visible to the copies, which is why all
        // dispatches are recorded before the first copy.
        const vk::MemoryBarrier2 detiled{S::eComputeShader, A::eShaderStorageWrite, S::eCopy,
                                         A::eTransferRead};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, detiled, {}, to_copy}, d);
        for (std::size_t i = 0; i < taken; ++i) {
            if (!live[i]) {
                continue;
            }
            const Pending& p = s.pending[i];
            const vk::Image target = p.refill ? PlanOf(p.job->slot).image.image : p.image.image;
            const vk::Buffer from =
                p.layout.tile_mode == LinearTileMode ? p.staging.buffer : p.output.buffer;
            const std::vector<vk::BufferImageCopy> regions = CopyRegions(p.layout);
            cmd.copyBufferToImage(from, target, vk::ImageLayout::eTransferDstOptimal, regions, d);
        }
        // The same entries are turned round for the way back, from copy target to sampled, keeping
        // each image and its subresource range.
        for (vk::ImageMemoryBarrier2& barrier : to_copy) {
            barrier = Transition(barrier.image, Use::CopyTarget, Use::Sampled(shaders),
                                 barrier.subresourceRange);
        }
        ImageBarriers(*s.memory->device, cmd, to_copy);
    }

    Counts& counts = TheCounts();
    for (std::size_t i = 0; i < taken; ++i) {
        Pending& p = s.pending[i];
        if (live[i]) {
            SlotPlan& record = PlanOf(p.job->slot);
            if (p.refill) {
                record.frame = frame;
            } else {
                // Tested before Publish, which stores the new image in the record and would make
                // every conversion look like a replacement.
                if (record.image.image) {
                    ++counts.made_larger;
                    counts.resize_uploaded_bytes += p.job->bytes;
                }
                Publish(p.job->slot, p.image, p.layout.first_level, frame);
            }
            // The frame's commands read these buffers, so they are released by frame number
            // instead of being destroyed here.
            ReleaseAfter(p.staging, frame);
            ReleaseAfter(p.output, frame);
        }
    }
    // Frees the Jobs as well; the copy thread has let go of them, since each has a result other
    // than 0.
    s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(taken));
}

// A slot's first image takes the bindless index equal to the slot. A replacement goes to the other
// of the slot's two indices, so frames in flight keep sampling the old one undisturbed.
void Publish(std::uint32_t slot, const Image& image, std::uint32_t first_level,
             std::uint64_t frame) {
    SlotPlan& record = PlanOf(slot);
    Counts& counts = TheCounts();
    record.frame = frame;
    counts.texture_bytes += image.bytes;
    // Called before `record.image` is assigned, because the second argument tells whether the slot
    // had no image until now.
    ResetMovieState(slot, !record.image.image);
    if (record.image.image) {
        const std::uint16_t old_index = SlotAt(slot).index.load(std::memory_order_relaxed);
        // Flipping the top bit alternates between the two indices: slot 5 goes from 5 to 0x8005
        // and, at the next replacement, back to 5.
        const auto index = static_cast<std::uint16_t>(old_index ^ 0x8000);
        BindImage(index, image.view);
        counts.texture_bytes -= std::min(counts.texture_bytes, record.image.bytes);
        // Unbound and destroyed once the frames that may still sample it have finished.
        record.replaced = record.image;
        record.replaced_index = old_index;
        record.replaced_frame = frame;
        NoteReplaced(slot);
        record.image = image;
        record.first_level = first_level;
        // The index is published only after the view is bound to it, so a reader never picks up an
        // index whose image is not there yet.
        Textures::Publish(slot, index);
        return;
    }
    record.image = image;
    record.first_level = first_level;
    BindImage(slot, image.view);
    ++counts.textures;
    Textures::Publish(slot, static_cast<std::uint16_t>(slot));
}

} // namespace Orvane::Textures

namespace Orvane::TexturesDetail {

void WaitForCopies() {
    // The copy thread finishes every job it was given.
    for (const auto& p : Textures::TheState().pending) {
        // Polls, since the copy thread signals only through `result`. Abandoned jobs end the wait
        // too, as they store 2.
        while (p.job->result.load(std::memory_order_acquire) == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
}

void ResetConversions() {
    using namespace Orvane::Textures;
    State& s = TheState();
    if (s.memory == nullptr) {
        return;
    }
    // Has to come first: until its result is stored, the copy thread may still write into a
    // staging buffer that is destroyed below.
    WaitForCopies();
    for (Pending& p : s.pending) {
        if (p.image.image) {
            s.memory->DestroyImage(p.image);
        }
        DestroyBuffers(s, p);
    }
    s.pending.clear();
    ResetPlan();
    s.in_flight = 0;
    s.started_lines = 0;
    g_unreadable.store(0, std::memory_order_relaxed);
}

} // namespace Orvane::TexturesDetail
