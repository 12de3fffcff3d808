/*
 * Turns game textures into Vulkan images in two halves joined by a queue of pending entries.
 * StartUpload checks a descriptor, makes the buffers and, unless it refills, the image, then hands
 * a job to the one upload thread, which copies game memory into mapped staging memory.
 * RecordConversions later takes the finished entries from the front, records detiling, copies and
 * barriers, and publishes the new images. Replaced images and spent buffers wait in a retired list
 * until ReleaseBuffers is told that their frame has finished. The shared state has no lock, so the
 * upload thread stays out of it.
 */
#include "graphics/orvane/texture_conversion.h"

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
#include "common/thread.h"
#include "core/memory.h"
#include "graphics/orvane/texture_detile.h"
#include "graphics/orvane/texture_refresh.h"

namespace Orvane::Textures {

namespace {

constexpr std::uint32_t StartedLines = 8;
constexpr std::uint64_t LargeImageBytes = 1 << 20;
// Frames a replaced image stays alive for the frames in flight that may still sample it.
constexpr std::uint64_t ReplacedFrames = 7;

struct UploadQueue {
    std::mutex mutex;
    std::condition_variable wake;
    // Borrowed pointers: the Pending entry owns the Job, so an entry may be erased only once its
    // job has a result.
    std::deque<Job*> jobs;
};

// The copy thread outlives every static object, so its queue is never destroyed.
UploadQueue& TheQueue() {
    static auto* queue = new UploadQueue;
    return *queue;
}

// One conversion between StartUpload and RecordConversions. `output` is made only for tiled
// layouts, and `image` stays empty for a refill, which writes into the image the slot already has.
struct Pending {
    std::unique_ptr<Job> job;
    Layout layout{};
    std::uint32_t bank_swizzle = 0;
    Image image{};
    Buffer staging{};
    Buffer output{};
    bool refill = false;
};

// Buffers and replaced images kept until the frames that use them have finished.
struct Retired {
    Image image{};
    Buffer staging{};
    Buffer output{};
    std::uint64_t free_after = 0;
};

// `images` and `published_bytes` are running totals; the others go back to 0 when
// TakeConversionCounts hands them over.
struct Figures {
    std::uint32_t images = 0;
    std::uint64_t published_bytes = 0;
    std::uint64_t uploaded_bytes = 0;
    std::uint64_t data_bytes = 0;
    // Also counts textures refused for an unsupported format or for being an oblong cube.
    std::uint32_t no_memory = 0;
    std::uint32_t larger_than_data = 0;
    // Counts each replacement of a slot's image by a new one; the sizes are not compared.
    std::uint32_t made_larger = 0;
    std::uint64_t larger_bytes = 0;
};

struct State {
    Memory* memory = nullptr;
    std::deque<Pending> pending;
    std::vector<Retired> retired;
    // Bytes of the jobs from StartUpload until RecordConversions takes them, held against
    // StagingLimit. Staging buffers in `retired` are no longer part of this sum.
    std::uint64_t in_flight = 0;
    std::uint64_t held_bytes = 0;
    std::uint32_t started_lines = 0;
    std::unordered_map<std::uint32_t, bool> format_support;
    std::array<SlotImage, SlotCount> slots{};
    Figures figures;
};

State& TheState() {
    static auto* state = new State;
    return *state;
}

// Abandoned copies of unreadable game memory, counted on the copy thread.
std::atomic<std::uint32_t> g_unreadable{0};

bool Supported(State& s, vk::Format format) {
    const auto key = static_cast<std::uint32_t>(format);
    if (const auto found = s.format_support.find(key); found != s.format_support.end()) {
        return found->second;
    }
    const Device& device = *s.memory->device;
    const vk::FormatFeatureFlags features =
        device.gpu.getFormatProperties(format, device.dispatch).optimalTilingFeatures;
    using F = vk::FormatFeatureFlagBits;
    // The image is the target of a copy and is then sampled, so the format needs both features.
    const bool supported = (features & F::eSampledImage) && (features & F::eTransferDst);
    s.format_support.emplace(key, supported);
    return supported;
}

void DestroyBuffers(State& s, Pending& p) {
    s.memory->Destroy(p.staging);
    if (p.output.buffer) {
        s.memory->Destroy(p.output);
    }
}

// Makes one region per uploaded level, covering all layers. The image begins at first_level, so
// with first_level 2 the texture's level 3 goes to mip 1.
std::vector<vk::BufferImageCopy> CopyRegions(const Layout& layout) {
    std::vector<vk::BufferImageCopy> regions;
    // Linear texels are copied straight from the staging buffer, behind its first StagingOffset
    // bytes; detiled texels start at 0 in the output buffer.
    const std::uint64_t base = layout.tile_mode == LinearTileMode ? StagingOffset : 0;
    for (std::uint32_t i = 0; i < layout.upload_levels; ++i) {
        const std::uint32_t l = layout.first_level + i;
        if (l >= MaxLevels) {
            break;
        }
        const LevelLayout& level = layout.level[l];
        // The size never reaches 0: a width of 20 gives 5 at level 2 and 1 at level 5, where the
        // shift alone gives 0.
        const std::uint32_t width = std::max(1u, layout.width >> l);
        const std::uint32_t height = std::max(1u, layout.height >> l);
        // Level offsets count from the texture's start but the buffer begins at first_offset, so
        // that is taken off. Vulkan wants a row length no smaller than the copied width, hence the
        // caps at the padded size.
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

// A second call changes the Memory but starts no second thread. StartUpload refuses everything
// until this has run.
bool StartConversions(Memory& memory) {
    TheState().memory = &memory;
    static std::once_flag started;
    std::call_once(started, [] { std::thread(UploadThread).detach(); });
    return true;
}

Memory* ConversionMemory() {
    return TheState().memory;
}

SlotImage& ImageOf(std::uint32_t slot) {
    return TheState().slots[slot % SlotCount];
}

std::uint32_t PendingConversions() {
    return static_cast<std::uint32_t>(TheState().pending.size());
}

std::uint64_t StagingInFlight() {
    return TheState().in_flight;
}

// Starts the copy of one texture without waiting for it. After NoRoom the same request can succeed
// once RecordConversions has taken earlier entries. `generation` is the slot's generation as the
// caller knows it; if the slot's differs later, the work is dropped.
Begun StartUpload(std::uint32_t slot, const Source& source, std::uint32_t generation,
                  std::uint32_t first_level, bool /*fill_plan*/, bool reducible, bool refill) {
    State& s = TheState();
    if (s.memory == nullptr || slot == 0 || slot > LastSlot) {
        return Begun::Refused;
    }
    const std::uint64_t object = SlotAt(slot).object.load(std::memory_order_relaxed);
    Layout layout;
    const bool described = Describe(&layout, source.descriptor, first_level);
    const std::uint64_t address = AddressKey(source.descriptor);
    const std::uint64_t total = described ? layout.total_size : 0;
    // Compared before subtracting, because the unsigned difference would wrap when data_end lies
    // below the address.
    const std::uint64_t in_data = source.data_end > address ? source.data_end - address : 0;
    // A descriptor that Describe rejects has total 0 and ends here too. The whole layout must fit,
    // even if fewer levels are uploaded: with 4096 bytes left, a layout of 5000 is refused.
    if (total == 0 || in_data < total) {
        ++s.figures.larger_than_data;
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
        ++s.figures.no_memory;
        return Begun::Refused;
    }
    const std::uint64_t bytes = layout.first_bytes;
    // The limit applies only while something is in flight, so a texture that alone exceeds
    // StagingLimit still gets its turn.
    if (s.in_flight != 0 && s.in_flight + bytes > StagingLimit) {
        return Begun::NoRoom;
    }

    Pending p;
    p.layout = layout;
    p.refill = refill;
    using U = vk::BufferUsageFlagBits;
    // The StagingOffset bytes in front of the texels leave room for the TilingInfo that
    // RecordConversions writes for tiled textures.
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
    // Each object is tested on its own, since any of them may be the one that failed. The slot
    // record and byte sums are still unchanged, so nothing else has to be undone.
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
        ++s.figures.no_memory;
        return Begun::Refused;
    }

    SlotImage& record = s.slots[slot];
    record.reducible = reducible;
    record.converting = true;
    s.in_flight += bytes;
    s.held_bytes += p.image.bytes;
    p.job = std::make_unique<Job>();
    // Taken before `p` is moved; the Job lives on the heap, so the pointer stays good when its
    // entry moves.
    Job* job = p.job.get();
    job->slot = slot;
    job->generation = generation;
    job->address = address + layout.first_offset;
    job->bytes = bytes;
    job->destination = p.staging.mapped + StagingOffset;
    s.pending.push_back(std::move(p));
    {
        UploadQueue& queue = TheQueue();
        std::scoped_lock lock{queue.mutex};
        queue.jobs.push_back(job);
    }
    TheQueue().wake.notify_one();

    if (s.started_lines < StartedLines) {
        ++s.started_lines;
        LOG_INFO(Render_Vulkan,
                 "Orvane: texture {:#x}: {}x{} {}, {} levels from level {}, tile mode {}, {} of {} "
                 "bytes",
                 object, layout.first_width, layout.first_height, vk::to_string(format),
                 layout.upload_levels, layout.first_level, layout.tile_mode, bytes, total);
    }
    s.figures.uploaded_bytes += bytes;
    s.figures.data_bytes += total;
    return Begun::Started;
}

// Runs one job at a time in queue order and never returns. A result of 0 means not finished, 1
// copied, and 2 given up because the slot's generation changed or the memory cannot be read.
void UploadThread() {
    Common::SetCurrentThreadName("Orvane:Textures");
    UploadQueue& queue = TheQueue();
    for (;;) {
        Job* job = nullptr;
        {
            std::unique_lock lock{queue.mutex};
            queue.wake.wait(lock, [&queue] { return !queue.jobs.empty(); });
            job = queue.jobs.front();
            queue.jobs.pop_front();
        }
        std::uint8_t result = 1;
        for (std::uint64_t offset = 0; offset < job->bytes; offset += ChunkBytes) {
            const std::uint64_t count = std::min(ChunkBytes, job->bytes - offset);
            const auto* from = reinterpret_cast<const void*>(job->address + offset);
            // One hold per chunk: a destroy lands between chunks, never inside one.
            std::scoped_lock lock{SlotMutex()};
            if (static_cast<std::uint32_t>(Lists().generation[job->slot]) != job->generation) {
                result = 2;
                break;
            }
            if (!Core::GuestCanRead(from, count)) {
                g_unreadable.fetch_add(1, std::memory_order_relaxed);
                result = 2;
                break;
            }
            std::memcpy(job->destination + offset, from, count);
        }
        // Last touch of the job, as RecordConversions may free it once the result is nonzero. The
        // release store pairs with the acquire load there and makes the copied bytes visible.
        job->result.store(result, std::memory_order_release);
    }
}

void RecordConversions(vk::CommandBuffer cmd, std::uint64_t frame) {
    State& s = TheState();
    std::size_t taken = 0;
    std::uint64_t sum = 0;
    // Stops at the first unfinished job, so entries leave in the order they were queued. The first
    // is taken whatever its size; others follow while the sum stays within StagingLimit.
    for (const Pending& p : s.pending) {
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
        // The generation is compared again because the slot can change after its copy finished.
        // Entries that fail remain among those taken, so their resources are released below.
        for (std::size_t i = 0; i < taken; ++i) {
            const Job& job = *s.pending[i].job;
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
        SlotImage& record = s.slots[slot];
        s.in_flight -= p.job->bytes;
        record.converting = false;
        // A refill writes into the image the slot has now, so it is dropped if that image is gone
        // or has another first level or size.
        if (live[i] && p.refill &&
            (!record.image.image || record.first_level != p.layout.first_level ||
             record.image.extent != vk::Extent2D{p.layout.first_width, p.layout.first_height})) {
            live[i] = false;
        }
        if (live[i] && p.layout.tile_mode != LinearTileMode) {
            // The parameters go to the front of the staging buffer, which Record gets twice: at
            // StagingOffset for the tiled texels and at 0 for this block.
            const TextureDetile::TilingInfo info =
                TextureDetile::MakeTilingInfo(p.layout, p.bank_swizzle);
            std::memcpy(p.staging.mapped, &info, sizeof(info));
            live[i] = TextureDetile::Record(cmd, p.staging.buffer, StagingOffset, p.output.buffer,
                                            p.staging.buffer, 0, p.layout);
        }
        if (!live[i]) {
            s.held_bytes -= std::min(s.held_bytes, p.image.bytes);
            if (p.image.image) {
                s.memory->DestroyImage(p.image);
            }
            DestroyBuffers(s, p);
            continue;
        }
        const vk::Image target = p.refill ? record.image.image : p.image.image;
        // Starting from eUndefined discards the old texels, which the copy replaces. A refilled
        // image may still be sampled by earlier work, so its copy waits for the shader stages; a
        // new image has nothing to wait for.
        to_copy.push_back(vk::ImageMemoryBarrier2{
            p.refill ? shaders : S::eNone, A::eNone, S::eCopy, A::eTransferWrite,
            vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal,
            VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, target,
            vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, p.layout.upload_levels, 0,
                                      p.layout.layers}});
    }

    if (!to_copy.empty()) {
        // Makes the detiling writes visible to the copies. Recording all detiling before this
        // point lets one barrier serve every texture.
        const vk::MemoryBarrier2 detiled{S::eComputeShader, A::eShaderStorageWrite, S::eCopy,
                                         A::eTransferRead};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, detiled, {}, to_copy}, d);
        for (std::size_t i = 0; i < taken; ++i) {
            if (!live[i]) {
                continue;
            }
            const Pending& p = s.pending[i];
            const vk::Image target = p.refill ? s.slots[p.job->slot].image.image : p.image.image;
            const vk::Buffer from =
                p.layout.tile_mode == LinearTileMode ? p.staging.buffer : p.output.buffer;
            const std::vector<vk::BufferImageCopy> regions = CopyRegions(p.layout);
            cmd.copyBufferToImage(from, target, vk::ImageLayout::eTransferDstOptimal, regions, d);
        }
        for (vk::ImageMemoryBarrier2& barrier : to_copy) {
            barrier.srcStageMask = S::eCopy;
            barrier.srcAccessMask = A::eTransferWrite;
            barrier.dstStageMask = shaders;
            barrier.dstAccessMask = A::eShaderSampledRead;
            barrier.oldLayout = vk::ImageLayout::eTransferDstOptimal;
            barrier.newLayout = vk::ImageLayout::eShaderReadOnlyOptimal;
        }
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_copy}, d);
    }

    for (std::size_t i = 0; i < taken; ++i) {
        Pending& p = s.pending[i];
        if (live[i]) {
            SlotImage& record = s.slots[p.job->slot];
            if (p.refill) {
                // A refill keeps its image and bindless index, so there is nothing to publish.
                record.frame = frame;
            } else {
                if (record.image.image) {
                    ++s.figures.made_larger;
                    s.figures.larger_bytes += p.job->bytes;
                }
                Publish(p.job->slot, p.image, p.layout.first_level, frame);
            }
            // The commands just recorded read these buffers, so they must live until `frame` has
            // finished.
            s.retired.push_back(Retired{{}, p.staging, p.output, frame});
        }
    }
    // Frees the Jobs as well, which is allowed because each taken one has a result and the upload
    // thread is done with it.
    s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(taken));
}

// Puts a finished image into the slot's record and the bindless set. BindImage comes before the
// two-argument Publish, so the index passed on already refers to the new image.
void Publish(std::uint32_t slot, const Image& image, std::uint32_t first_level,
             std::uint64_t frame) {
    State& s = TheState();
    SlotImage& record = s.slots[slot];
    record.frame = frame;
    // Must run before record.image is assigned, because an empty record is what marks the slot's
    // first image.
    ResetMovieState(slot, !record.image.image);
    s.figures.published_bytes += image.bytes;
    if (record.image.image) {
        // Replacements alternate between two indices 0x8000 apart: slot 5 goes from 0x0005 to
        // 0x8005 and next time back. Frames in flight thus still find the old image at the old
        // index.
        const auto index =
            static_cast<std::uint16_t>(SlotAt(slot).index.load(std::memory_order_relaxed) ^ 0x8000);
        BindImage(index, image.view);
        s.figures.published_bytes -= std::min(s.figures.published_bytes, record.image.bytes);
        // With `frame` 100 the old image is marked 107: ReleaseBuffers(106) keeps it and
        // ReleaseBuffers(107) destroys it.
        s.retired.push_back(Retired{record.image, {}, {}, frame + ReplacedFrames});
        record.image = image;
        record.first_level = first_level;
        Textures::Publish(slot, index);
        return;
    }
    record.image = image;
    record.first_level = first_level;
    BindImage(slot, image.view);
    ++s.figures.images;
    Textures::Publish(slot, static_cast<std::uint16_t>(slot));
}

void ReleaseAfter(const Buffer& buffer, std::uint64_t frame) {
    TheState().retired.push_back(Retired{{}, buffer, {}, frame});
}

void ReleaseBuffers(std::uint64_t finished_frame) {
    State& s = TheState();
    // Destroying inside the predicate works because erase_if calls it exactly once per element.
    // The list is not sorted by frame, as replaced images wait longer than buffers, so the whole
    // of it is tested.
    std::erase_if(s.retired, [&s, finished_frame](Retired& r) {
        if (finished_frame < r.free_after) {
            return false;
        }
        if (r.image.image) {
            s.held_bytes -= std::min(s.held_bytes, r.image.bytes);
            s.memory->DestroyImage(r.image);
        }
        if (r.staging.buffer) {
            s.memory->Destroy(r.staging);
        }
        if (r.output.buffer) {
            s.memory->Destroy(r.output);
        }
        return true;
    });
}

// Adds to `out` instead of overwriting it. Images, their bytes and the waiting entries are current
// totals; the other figures cover the time since the last call.
void TakeConversionCounts(Counts& out) {
    State& s = TheState();
    Figures& f = s.figures;
    out.textures += f.images;
    out.texture_bytes += f.published_bytes;
    out.waiting += static_cast<std::uint32_t>(s.pending.size());
    out.uploaded_bytes += std::exchange(f.uploaded_bytes, 0);
    out.data_bytes += std::exchange(f.data_bytes, 0);
    out.larger_than_data +=
        std::exchange(f.larger_than_data, 0) + g_unreadable.exchange(0, std::memory_order_relaxed);
    out.no_memory += std::exchange(f.no_memory, 0);
    out.made_larger += std::exchange(f.made_larger, 0);
    out.resize_uploaded_bytes += std::exchange(f.larger_bytes, 0);
}

} // namespace Orvane::Textures

namespace Orvane::TexturesDetail {

void WaitForCopies() {
    // The copy thread finishes every job it was given.
    for (const auto& p : Textures::TheState().pending) {
        while (p.job->result.load(std::memory_order_acquire) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

void ResetConversions() {
    using namespace Orvane::Textures;
    State& s = TheState();
    if (s.memory == nullptr) {
        return;
    }
    // Comes first because the upload thread may still be writing into staging memory that is
    // destroyed below.
    WaitForCopies();
    for (Pending& p : s.pending) {
        if (p.image.image) {
            s.memory->DestroyImage(p.image);
        }
        DestroyBuffers(s, p);
    }
    s.pending.clear();
    // The largest possible frame number reaches every free_after, so the whole retired list is
    // destroyed.
    ReleaseBuffers(~0ull);
    for (SlotImage& record : s.slots) {
        if (record.image.image) {
            s.memory->DestroyImage(record.image);
        }
        record = SlotImage{};
    }
    s.in_flight = 0;
    s.held_bytes = 0;
    s.started_lines = 0;
    s.figures = {};
    g_unreadable.store(0, std::memory_order_relaxed);
}

} // namespace Orvane::TexturesDetail
