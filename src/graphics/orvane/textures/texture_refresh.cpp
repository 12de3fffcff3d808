/*
 * Once a frame, Refresh builds a list of slots without duplicates from the captured indices, the
 * movie surfaces whose frame has moved on and the waiting text jobs, then copies fresh bytes into
 * the images those slots already have. RefreshSlot lays out each slot's descriptor again and goes
 * on only if it still fits the bound image. Surfaces of one-byte elements are offered to the movie
 * path first, and what that path does not claim is copied from the game's memory. Outside a copy
 * the images stay in the sampled layout. The state kept between frames has no lock of its own, so
 * calls must not overlap.
 */
#include "graphics/orvane/textures/texture_refresh.h"

#include <array>
#include <bitset>
#include <cstring>
#include <span>
#include <vector>

#include "common/logging/log.h"
#include "core/memory.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/textures/movies.h"
#include "graphics/orvane/textures/texture_conversion.h"
#include "graphics/orvane/textures/texture_plan.h"
#include "graphics/orvane/textures/texture_slots.h"
#include "graphics/orvane/textures/textures.h"

namespace Orvane::Textures {

namespace {

constexpr std::uint32_t TextJobsPerFrame = 64;
// Each look at a job that has to wait raises its count, and the job goes back to the queue only
// while the count is at most this.
constexpr std::uint32_t TextJobTries = 600;
constexpr std::uint32_t MovieLines = 16;
// Besides the captured slots: the text jobs' and the movie surfaces'.
constexpr std::size_t ExtraSlots = TextJobsPerFrame + Movies::LiveRecords;

// The list and its bitset are rebuilt by each Refresh; the movie map and the frame numbers carry
// over from one frame to the next.
struct RefreshState {
    // The slot showing each movie surface; 0 for none.
    std::array<std::uint32_t, Movies::LiveRecords> movie_map{};
    // The movie frame number last copied into each slot's image. ResetMovieState puts it back to
    // 0, which no written record has, so the next frame counts as new.
    std::array<std::int32_t, SlotCount> last_movie_frame{};
    std::vector<std::uint32_t> list;
    // Mirrors `list`, so that a slot named by several sources is found at once and copied once.
    std::bitset<SlotCount> listed;
    std::uint32_t movie_lines = 0;
    void (*movie_copied)() = nullptr;
};

RefreshState& TheRefresh() {
    // Allocated at first use and never freed, so no destructor runs at exit.
    static auto* state = new RefreshState;
    return *state;
}

// Returns false for a slot already listed. The bitset lookup does not check its range, so `slot`
// must be below SlotCount.
bool Add(RefreshState& r, std::uint32_t slot) {
    if (r.listed[slot]) {
        return false;
    }
    r.listed.set(slot);
    r.list.push_back(slot);
    return true;
}

using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
constexpr vk::PipelineStageFlags2 Shaders = S::eVertexShader | S::eFragmentShader;
constexpr vk::ImageLayout Sampled = vk::ImageLayout::eShaderReadOnlyOptimal;

// One side must be the sampled layout, and `from` tells the direction. Sampled to TransferDst
// waits for the shaders and then allows copy writes; TransferDst to Sampled makes those writes
// visible to the shaders again. The transfer side, whichever it is, decides between read and write
// access.
vk::ImageMemoryBarrier2 Barrier(vk::Image image, vk::ImageLayout from, vk::ImageLayout to) {
    const bool into_copy = from == Sampled;
    const vk::AccessFlags2 copy_access =
        to == vk::ImageLayout::eTransferSrcOptimal || from == vk::ImageLayout::eTransferSrcOptimal
            ? A::eTransferRead
            : A::eTransferWrite;
    const ImageUse copy{into_copy ? to : from, S::eCopy, copy_access};
    if (into_copy) {
        // The shaders have only read the image, so there are no writes to flush and waiting for
        // their stages is enough.
        return Orvane::Transition(image, ImageUse{Sampled, Shaders, A::eNone}, copy);
    }
    return Orvane::Transition(image, copy, Use::Sampled(Shaders));
}

void Transition(vk::CommandBuffer cmd, std::span<const vk::ImageMemoryBarrier2> barriers) {
    ImageBarriers(*TextureMemory()->device, cmd, barriers);
}

// Fills an upload buffer of the layout's bytes with `fill` and copies it into the slot's image;
// nothing is recorded when no buffer could be had or `fill` gives the frame up.
template <typename Fill>
void Upload(vk::CommandBuffer cmd, std::uint64_t frame, std::uint32_t slot, const Layout& layout,
            Fill&& fill) {
    // The buffer is filled before anything is recorded, so giving up leaves the command buffer and
    // the image as they were.
    Memory& memory = *TextureMemory();
    Buffer buffer = memory.CreateBuffer(layout.first_bytes, vk::BufferUsageFlagBits::eTransferSrc,
                                        Placement::Upload);
    if (buffer.mapped == nullptr || !fill(buffer.mapped)) {
        // A missing mapping does not prove there is no buffer, so the handle is checked
        // separately. Destroying it at once is fine, as no command refers to it yet.
        if (buffer.buffer) {
            memory.Destroy(buffer);
        }
        return;
    }
    const Image& image = PlanOf(slot).image;
    const LevelLayout& level = layout.level[layout.first_level];
    // Pitch and padded height describe the rows in the buffer, the extent what reaches the image:
    // with a pitch of 128 and a width of 100, the last 28 texels of each row are skipped. Offset 0
    // means that `fill` must write the first level at the very start of the buffer.
    const vk::BufferImageCopy region{
        0,
        level.pitch,
        level.padded_height,
        vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eColor, 0, 0, 1},
        vk::Offset3D{},
        vk::Extent3D{image.extent.width, image.extent.height, 1}};
    const auto dst = vk::ImageLayout::eTransferDstOptimal;
    Transition(cmd, std::array{Barrier(image.image, Sampled, dst)});
    cmd.copyBufferToImage(buffer.buffer, image.image, dst, region, memory.device->dispatch);
    Transition(cmd, std::array{Barrier(image.image, dst, Sampled)});
    // The copy runs only when the command buffer is executed, so the buffer must outlive this call
    // and is released by frame number.
    ReleaseAfter(buffer, frame);
}

// Copies a movie frame's planes; a frame that changed meanwhile is given up for the next one.
template <typename Reread>
void UploadMovie(vk::CommandBuffer cmd, std::uint64_t frame, std::uint32_t slot,
                 const Layout& layout, const Movies::FrameView& view, Reread&& current_frame) {
    RefreshState& r = TheRefresh();
    Upload(cmd, frame, slot, layout, [&](std::uint8_t* to) {
        // Bytes that CopyPlanes does not write, such as row padding, go up as zeros rather than as
        // leftovers of the buffer's memory.
        std::memset(to, 0, layout.first_bytes);
        Movies::CopyPlanes(view, to, layout.level[layout.first_level].pitch, layout.first_height);
        if (r.movie_copied != nullptr) {
            r.movie_copied();
        }
        // The number is read again after the copy, because the planes may have been overwritten
        // during it and then mix two frames. Returning false makes Upload drop the buffer, and
        // since the slot's last frame number is left alone, the next Refresh tries again.
        if (current_frame() != view.frame_number) {
            return false;
        }
        r.last_movie_frame[slot] = static_cast<std::int32_t>(view.frame_number);
        return true;
    });
}

// A kept surface shown from its source surface's image, when that holds the source's frame.
bool CopyFromSource(vk::CommandBuffer cmd, std::uint32_t slot, std::uint64_t source_key) {
    const RefreshState& r = TheRefresh();
    const std::uint32_t source = FindSlot(source_key);
    // The source needs a slot of its own with a published image; copying a slot onto itself would
    // put one image in two layouts at once.
    if (source == 0 || source > LastSlot || source == slot ||
        SlotAt(source).ready.load(std::memory_order_acquire) == 0) {
        return false;
    }
    const Image& from = PlanOf(source).image;
    const Image& to = PlanOf(slot).image;
    // An image copy neither scales nor converts, so both images must agree in size and format.
    if (!from.image || from.extent != to.extent || from.format != to.format) {
        return false;
    }
    const Movies::FrameView live = Movies::Find(source_key);
    // While the source still has a live record, its image must already hold that record's frame,
    // or the kept surface would show an older one. Without a record the image is taken as it is.
    if (live.frame_number != 0 &&
        r.last_movie_frame[source] != static_cast<std::int32_t>(live.frame_number)) {
        return false;
    }
    const auto src = vk::ImageLayout::eTransferSrcOptimal;
    const auto dst = vk::ImageLayout::eTransferDstOptimal;
    Transition(cmd, std::array{Barrier(from.image, Sampled, src), Barrier(to.image, Sampled, dst)});
    const vk::ImageSubresourceLayers level0{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    const vk::ImageCopy region{
        level0, {}, level0, {}, vk::Extent3D{to.extent.width, to.extent.height, 1}};
    cmd.copyImage(from.image, src, to.image, dst, region, TextureMemory()->device->dispatch);
    Transition(cmd, std::array{Barrier(from.image, src, Sampled), Barrier(to.image, dst, Sampled)});
    return true;
}

// Whether the surface at `address` is a movie's; its frame is then copied or skipped here.
bool RefreshMovie(vk::CommandBuffer cmd, std::uint64_t frame, std::uint32_t slot,
                  std::uint64_t address, const Layout& layout) {
    // Returns true even when nothing was copied, so that RefreshSlot does not overwrite a movie
    // surface with plain bytes from memory. False means that the address is neither a kept nor a
    // live surface.
    RefreshState& r = TheRefresh();
    const Movies::KeptView kept = Movies::Update(address);
    if (kept.source == 0) {
        const Movies::FrameView view = Movies::Find(address);
        // Every written record has a frame number.
        if (view.frame_number == 0) {
            return false;
        }
        // Noted even when there is no frame to copy yet, so that Refresh can list this slot later
        // without its being captured.
        r.movie_map[view.slot] = slot;
        if (static_cast<std::int32_t>(view.frame_number) != r.last_movie_frame[slot] &&
            view.has_frame) {
            UploadMovie(cmd, frame, slot, layout, view,
                        [&] { return Movies::ReadState(view.slot).frame_number; });
        }
        return true;
    }
    // The image already shows this kept frame, so there is nothing to copy or log.
    if (static_cast<std::int32_t>(kept.frame_number) == r.last_movie_frame[slot]) {
        return true;
    }
    // If neither way below applies, the slot's last frame number stays as it was and the surface
    // is tried again when it is next listed.
    const char* how = "later";
    if (kept.frame.has_frame) {
        how = "from the frame copied at the keep";
        UploadMovie(cmd, frame, slot, layout, kept.frame,
                    [&] { return Movies::Update(address).frame_number; });
    } else if (CopyFromSource(cmd, slot, kept.source)) {
        how = "from its source's image";
        // CopyFromSource does not pass through UploadMovie, which otherwise records the number.
        r.last_movie_frame[slot] = static_cast<std::int32_t>(kept.frame_number);
    }
    if (r.movie_lines < MovieLines) {
        ++r.movie_lines;
        LOG_INFO(Render_Vulkan, "Orvane movies: kept surface {:#x} filled {}", address, how);
    }
    return true;
}

// The bytes a copy of the layout's first level reads with its pitch and padded height.
std::uint64_t CopiedBytes(const Layout& layout) {
    // Pitch and height are in texels and are turned into blocks first. With pitch 256 and height
    // 64, 8-bit texels give 256 * 64 * 1 = 16384 bytes, and 4x4 blocks of 64 bits give 64 * 16 * 8
    // = 8192. The product is taken in 64 bits so that a huge pitch cannot wrap it.
    const LevelLayout& level = layout.level[layout.first_level];
    const std::uint32_t block = layout.block_compressed ? 4 : 1;
    return std::uint64_t{level.pitch} / block * (level.padded_height / block) *
           (layout.bits_per_element / 8);
}

void RefreshSlot(vk::CommandBuffer cmd, std::uint64_t frame, std::uint32_t slot) {
    const Image& image = PlanOf(slot).image;
    if (!image.image || SlotAt(slot).ready.load(std::memory_order_acquire) == 0) {
        return;
    }
    Source source;
    {
        // Sources are written under this lock, for example by HandleOf, so the whole descriptor is
        // copied out before use.
        std::scoped_lock lock{SlotMutex()};
        source = Lists().sources[slot];
    }
    Layout layout;
    // The descriptor may no longer match the image, for instance when the image was made smaller
    // or the slot was taken over, so the size is compared. The last test keeps the GPU from
    // reading past the upload buffer, which holds just `first_bytes`.
    if (!Describe(&layout, source.descriptor, 0) || layout.tile_mode != LinearTileMode ||
        layout.upload_levels != 1 || layout.layers != 1 ||
        vk::Extent2D{layout.first_width, layout.first_height} != image.extent ||
        CopiedBytes(layout) > layout.first_bytes) {
        return;
    }
    const std::uint64_t address = AddressKey(source.descriptor);
    if (layout.bits_per_element == 8 && !layout.block_compressed &&
        RefreshMovie(cmd, frame, slot, address, layout)) {
        return;
    }
    // A descriptor's data has no bound: the game may name any address.
    const auto* from = reinterpret_cast<const std::uint8_t*>(address + layout.first_offset);
    if (!Core::GuestCanRead(from, layout.first_bytes)) {
        return;
    }
    Upload(cmd, frame, slot, layout, [&](std::uint8_t* to) {
        std::memcpy(to, from, layout.first_bytes);
        return true;
    });
}

// Takes the text jobs' surfaces into the list, at most 64 a frame; the others wait.
void AddTextJobs(RefreshState& r) {
    // The queue is emptied here. Each job is then listed, dropped or put back with its count
    // raised.
    std::vector<TextJob> jobs = TakeTextJobs();
    std::vector<TextJob> kept;
    std::uint32_t added = 0;
    for (TextJob& job : jobs) {
        const std::uint32_t slot = FindSlot(job.surface);
        if (slot != 0 && slot <= LastSlot && KeyAt(slot).descriptor_slot.load() != 0 &&
            KeyAt(slot).linear.load() != 0 && SlotAt(slot).ready.load() != 0 &&
            PlanOf(slot).image.image) {
            // The image has another size than the surface the job drew, so the job is dropped for
            // good.
            if (PlanOf(slot).image.extent != vk::Extent2D{job.width, job.height}) {
                continue;
            }
            // The surface is copied this frame anyway, so the job is done and takes none of the 64
            // places.
            if (r.listed[slot]) {
                continue;
            }
            if (added < TextJobsPerFrame) {
                Add(r, slot);
                ++added;
                continue;
            }
        }
        // Reached by jobs whose slot is not ready and by those beyond the limit: of 100 ready jobs
        // for different unlisted slots, 64 are listed and 36 come here. Both kinds use up a try.
        if (++job.tries <= TextJobTries) {
            kept.push_back(job);
        }
    }
    if (!kept.empty()) {
        RequeueTextJobs(std::move(kept));
    }
}

} // namespace

// Captured slots go in first, so movie surfaces and text jobs that repeat them add nothing.
void Refresh(vk::CommandBuffer cmd, std::uint64_t frame, std::span<const std::uint32_t> captured) {
    RefreshState& r = TheRefresh();
    r.list.clear();
    r.list.reserve(captured.size() + ExtraSlots);
    r.listed.reset();
    for (const std::uint32_t value : captured) {
        // Captured values are image indices, and the top bit only tells a slot's two indices
        // apart: 0x0005 and 0x8005 both mean slot 5.
        Add(r, value & 0x7FFF);
    }
    for (std::uint32_t i = 0; i < Movies::LiveRecords; ++i) {
        const std::uint32_t slot = r.movie_map[i];
        if (slot == 0) {
            continue;
        }
        const Movies::State state = Movies::ReadState(i);
        // The key must match as well, since the record may have passed to another surface, or the
        // slot to another texture, after the pair was noted.
        if (static_cast<std::int32_t>(state.frame_number) != r.last_movie_frame[slot] &&
            state.key == KeyAt(slot).key.load(std::memory_order_acquire)) {
            Add(r, slot);
        }
    }
    AddTextJobs(r);
    if (TextureMemory() == nullptr) {
        return;
    }
    for (const std::uint32_t slot : r.list) {
        // Slot 0 stands for no slot, and a captured value can also lie past the last usable one.
        if (slot != 0 && slot <= LastSlot) {
            RefreshSlot(cmd, frame, slot);
        }
    }
}

void ResetMovieState(std::uint32_t slot, bool first_image) {
    RefreshState& r = TheRefresh();
    r.last_movie_frame[slot % SlotCount] = 0;
    if (first_image) {
        // A later image of the same texture keeps its entry, so Refresh still finds the slot and
        // fills the new image with the current frame.
        for (std::uint32_t& entry : r.movie_map) {
            if (entry == slot) {
                entry = 0;
            }
        }
    }
}

} // namespace Orvane::Textures

namespace Orvane::TexturesDetail {

// `list` and `listed` need no reset, as each Refresh starts them over. The test callback stays
// set.
void ResetRefresh() {
    auto& r = Textures::TheRefresh();
    r.movie_map.fill(0);
    r.last_movie_frame.fill(0);
    r.movie_lines = 0;
}

void SetMovieCopied(void (*copied)()) {
    Textures::TheRefresh().movie_copied = copied;
}

} // namespace Orvane::TexturesDetail
