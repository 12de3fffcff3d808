// What the texture tests on the GPU share: guest pages at a fixed address, descriptors of test
// textures, slots made as the hooks make them, and reading a slot's image back.
#pragma once

#include <sys/mman.h>

#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/textures/texture_conversion.h"
#include "graphics/orvane/textures/texture_layout.h"
#include "graphics/orvane/textures/texture_plan.h"
#include "graphics/orvane/textures/texture_slots.h"
#include "graphics/orvane/textures/texture_tiler.h"
#include "graphics/orvane/textures/textures.h"

namespace TextureGpu {

namespace T = Orvane::Textures;
using Orvane::Buffer;
using Orvane::Image;
using Orvane::Placement;
using T::Begun;
using T::DescriptorFields;
using T::Layout;

// Guest memory below the 46 bits a descriptor's address holds, and below 512 GiB, where a
// ThreadSanitizer build still lets the program map.
constexpr std::uint64_t GuestBase = 0x6000000000;

// Maps a fixed range of anonymous memory and owns it until destruction, so that a descriptor can
// hold the real address of its texels. A failed mapping leaves the base null: data() is then null
// and address() is 0, so a test has to check one of them before it writes.
class GuestPages {
public:
    explicit GuestPages(std::uint64_t bytes, std::uint64_t at = GuestBase) : bytes_(bytes) {
        // MAP_FIXED_NOREPLACE makes an overlap with an existing mapping an error, where MAP_FIXED
        // would silently replace that mapping. MAP_NORESERVE keeps a large range cheap, since
        // pages take memory only when touched, and untouched ones read as zero.
        void* made = mmap(reinterpret_cast<void*>(at), bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
        if (made != MAP_FAILED) {
            base_ = static_cast<std::uint8_t*>(made);
        }
    }
    ~GuestPages() {
        if (base_ != nullptr) {
            munmap(base_, bytes_);
        }
    }
    // A copy would unmap the same range a second time, perhaps after something else was mapped
    // there. Declaring these also leaves the class without a move.
    GuestPages(const GuestPages&) = delete;
    GuestPages& operator=(const GuestPages&) = delete;

    std::uint8_t* data() const {
        return base_;
    }
    std::uint64_t address() const {
        return reinterpret_cast<std::uint64_t>(base_);
    }

private:
    std::uint8_t* base_ = nullptr;
    std::uint64_t bytes_;
};

// With mips the chain runs down to 1x1: for 520x300 bit_width(520) is 10, so last_level is 9 and
// there are ten levels. At least one side must be nonzero, or the subtraction wraps. Without mips
// there is level 0 alone.
inline DescriptorFields Texture(std::uint64_t address, std::uint32_t tile_mode, std::uint32_t bits,
                                std::uint32_t width, std::uint32_t height, bool mips = true) {
    DescriptorFields f;
    f.address = address;
    f.data_format = ::Test::DataFormatOf(bits);
    f.number_format = bits == 128 ? 7 : 4;
    // Pitch follows width here; a test of padded rows sets the pitch itself afterwards.
    f.width = f.pitch = width;
    f.height = height;
    f.selects = {4, 5, 6, 7};
    f.last_level =
        mips ? static_cast<std::uint32_t>(std::bit_width(std::max(width, height))) - 1 : 0;
    f.tile_mode = tile_mode;
    f.type = T::Type2D;
    f.depth = 1;
    return f;
}

// A refusal is recorded as a test failure, but the layout is still returned and the caller runs on
// with it.
inline Layout Describe(const DescriptorFields& fields, std::uint32_t first_level = 0) {
    Layout layout;
    EXPECT_TRUE(T::Describe(&layout, ::Test::MakeDescriptor(fields), first_level));
    return layout;
}

// What MakeSlot recorded for a slot. Start passes these values on as they were then, even if the
// slot's entry in the lists has changed since.
struct TestSlot {
    std::uint32_t slot = 0;
    std::uint32_t generation = 0;
    T::Source source;
};

// Textures converted on the shared device from guest pages the test maps and fills.
class TextureGpuTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // Slots are reset before Start and conversions after it, so that a test doesn't begin with
        // what an earlier one left behind. If Start fails, the ASSERT leaves SetUp and the test
        // body is skipped, but TearDown still runs.
        Orvane::TexturesDetail::ResetSlots();
        ASSERT_TRUE(T::Start(device(), memory())) << Logged();
        Orvane::TexturesDetail::ResetConversions();
        T::Counts cleared;
        // The counts taken here are dropped on purpose; a test looks only at those it takes
        // itself.
        T::TakeCounts(cleared);
    }
    // The conversions go before the slots they belong to, and the base class comes last, so both
    // resets run before its own teardown.
    void TearDown() override {
        Orvane::TexturesDetail::ResetConversions();
        Orvane::TexturesDetail::ResetSlots();
        GpuTest::TearDown();
    }

    // A slot of a texture object whose data ends `data_end` bytes past its address (all ones:
    // a bare descriptor's slot, without a bound).
    static TestSlot MakeSlot(const DescriptorFields& fields, std::uint64_t data_end) {
        TestSlot made;
        made.source.descriptor = ::Test::MakeDescriptor(fields);
        made.source.data_end = data_end;
        // One lock covers taking the slot, filling in its source, reading its generation and
        // owning it, so no other holder of the mutex sees a half-made slot.
        std::scoped_lock lock{T::SlotMutex()};
        made.slot = T::TakeSlot();
        T::Lists().sources[made.slot] = made.source;
        made.generation = static_cast<std::uint32_t>(T::Lists().generation[made.slot]);
        // Each slot gets its own value, 0x80 apart: slot 3 is owned as 0x7000180.
        T::Own(made.slot, 0x7000000 + made.slot * 0x80, false);
        return made;
    }
    // The bound is the end of the whole layout, all levels and slices, whichever level an upload
    // later starts from.
    static TestSlot ObjectSlot(const DescriptorFields& fields) {
        return MakeSlot(fields, fields.address + Describe(fields).total_size);
    }

    static Begun Start(const TestSlot& s, std::uint32_t first_level = 0, bool refill = false) {
        return T::StartUpload(s.slot, s.source, s.generation, first_level, true, true, refill);
    }

    // Waits for the copies and records the conversions into one submitted frame.
    void Finish(std::uint64_t frame) {
        // The wait must come first: the conversions recorded next work on the bytes those copies
        // deliver.
        Orvane::TexturesDetail::WaitForCopies();
        RunCommands([frame](vk::CommandBuffer cmd) { T::RecordConversions(cmd, frame); });
    }

    // Every uploaded level and layer of the slot's image, in tight rows, level after level.
    std::vector<std::uint8_t> ReadImage(std::uint32_t slot, const Layout& layout) {
        const Image& image = T::PlanOf(slot).image;
        const std::uint32_t bytes = layout.bits_per_element / 8;
        std::vector<vk::BufferImageCopy> regions;
        std::uint64_t total = 0;
        for (std::uint32_t i = 0; i < layout.upload_levels; ++i) {
            // `i` counts the image's mips and `l` the texture's levels. With first_level 2, mip 0
            // of the image is level 2 of the texture.
            const std::uint32_t l = layout.first_level + i;
            // A short side reaches 0 before the long one ends: at level 9 of 520x300 the shifts
            // give 1 and 0, and the height is held at 1.
            const std::uint32_t w = std::max(1u, layout.width >> l);
            const std::uint32_t h = std::max(1u, layout.height >> l);
            // The two zeros after the offset tell Vulkan that rows and slices are tightly packed,
            // which is what the running total assumes.
            regions.push_back(vk::BufferImageCopy{
                total,
                0,
                0,
                vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eColor, i, 0, layout.layers},
                {},
                vk::Extent3D{w, h, 1}});
            // Counts one element per texel, so this suits layouts that aren't block compressed. A
            // 16x16 32-bit texture puts level 0 at 0 and level 1 at 1024.
            total += std::uint64_t{w} * h * layout.layers * bytes;
        }
        Buffer read = memory().CreateBuffer(total, vk::BufferUsageFlagBits::eTransferDst,
                                            Placement::Readback);
        const vk::ImageSubresourceRange all{vk::ImageAspectFlagBits::eColor, 0,
                                            layout.upload_levels, 0, layout.layers};
        const auto& d = device().dispatch;
        using S = vk::PipelineStageFlagBits2;
        using A = vk::AccessFlagBits2;
        // From sampling to the copy source and back.
        const auto layouts = [&](vk::ImageLayout from, vk::ImageLayout to) {
            return vk::ImageMemoryBarrier2{S::eAllCommands,
                                           A::eMemoryRead | A::eMemoryWrite,
                                           S::eAllCommands,
                                           A::eMemoryRead | A::eMemoryWrite,
                                           from,
                                           to,
                                           VK_QUEUE_FAMILY_IGNORED,
                                           VK_QUEUE_FAMILY_IGNORED,
                                           image.image,
                                           all};
        };
        RunCommands([&](vk::CommandBuffer cmd) {
            const auto to_read = layouts(vk::ImageLayout::eShaderReadOnlyOptimal,
                                         vk::ImageLayout::eTransferSrcOptimal);
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_read}, d);
            cmd.copyImageToBuffer(image.image, vk::ImageLayout::eTransferSrcOptimal, read.buffer,
                                  regions, d);
            // The image goes back to the layout it was found in, so it can be sampled or read
            // again afterwards.
            const auto back = layouts(vk::ImageLayout::eTransferSrcOptimal,
                                      vk::ImageLayout::eShaderReadOnlyOptimal);
            // Makes the copied bytes visible to the host, which reads them through the mapping
            // below once the commands have run.
            const vk::MemoryBarrier2 host{S::eCopy, A::eTransferWrite, S::eHost, A::eHostRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, host, {}, back}, d);
        });
        // The bytes are copied out before Destroy, which ends the use of the mapping.
        std::vector<std::uint8_t> out(read.mapped, read.mapped + total);
        memory().Destroy(read);
        return out;
    }

    // The slot's image holds the visible texels of `linear` (the levels from the first, in rows
    // of pitch x padded height per slice).
    void ExpectImageHolds(std::uint32_t slot, const Layout& layout,
                          const std::vector<std::uint8_t>& linear) {
        ASSERT_TRUE(T::PlanOf(slot).image.image);
        const std::vector<std::uint8_t> read = ReadImage(slot, layout);
        const std::uint32_t bytes = layout.bits_per_element / 8;
        // Follows the tight offsets ReadImage gave its regions, so both loops must step by the
        // same sizes.
        std::uint64_t at = 0;
        for (std::uint32_t i = 0; i < layout.upload_levels; ++i) {
            const std::uint32_t l = layout.first_level + i;
            const T::LevelLayout& level = layout.level[l];
            const std::uint32_t w = std::max(1u, layout.width >> l);
            const std::uint32_t h = std::max(1u, layout.height >> l);
            std::uint64_t wrong = 0;
            for (std::uint32_t layer = 0; layer < layout.layers; ++layer) {
                for (std::uint32_t y = 0; y < h; ++y) {
                    // The source steps by padded sizes and the image by visible ones. For a
                    // 300x130 8-bit level with pitch 512 and padded height 256, row 1 of layer 1
                    // is read from (256 + 1) * 512 = 131584 and compared with (130 + 1) * 300 =
                    // 39300, both from the level's start.
                    const std::uint64_t from =
                        level.offset - layout.first_offset +
                        ((std::uint64_t{layer} * level.padded_height + y) * level.pitch) * bytes;
                    const std::uint64_t to = at + (std::uint64_t{layer} * h + y) * w * bytes;
                    // Counts differing rows, so that a broken level gives one failure and not
                    // thousands. Padding is left out of the comparison.
                    wrong += std::memcmp(linear.data() + from, read.data() + to, w * bytes) != 0;
                }
            }
            EXPECT_EQ(wrong, 0u) << "rows differ in level " << l;
            at += std::uint64_t{w} * h * layout.layers * bytes;
        }
    }

    // Writes the game's bytes of random texels from the first level on; returns the texels.
    static std::vector<std::uint8_t> Fill(const GuestPages& pages, std::uint64_t offset,
                                          const Layout& layout, std::uint32_t seed) {
        // The same seed gives a test the same texels again. The returned rows are in the form
        // ExpectImageHolds takes.
        const std::vector<std::uint8_t> linear = ::Test::RandomBytes(layout.first_bytes, seed);
        const std::vector<std::uint8_t> tiled = ::Test::Tile(layout, linear);
        EXPECT_EQ(tiled.size(), linear.size());
        // Bytes before the first level stay as they were. The pages must be mapped and reach past
        // offset + first_offset + first_bytes.
        std::memcpy(pages.data() + offset + layout.first_offset, tiled.data(), tiled.size());
        return linear;
    }

    // Gives 0 for a slot that isn't ready. `ready` is loaded first, so the index is read only
    // after the slot has said it is there.
    std::uint32_t IndexOf(std::uint32_t slot) {
        return T::SlotAt(slot).ready.load() != 0 ? T::SlotAt(slot).index.load() : 0;
    }
};

} // namespace TextureGpu
