/*
 * Runs texture conversions on the GPU and compares the resulting images with the linear texels
 * they were made from. A test builds descriptor fields, derives their layout, writes tiled bytes
 * into guest pages, takes a slot and starts an upload. Finish then waits for the copies and
 * records the conversions, and only after it do the tests read images and indices. Guest bytes
 * have to be in place before the start, because they are copied out on another thread from then
 * on. Slots, counters and staging space are shared by the whole process, so the fixture clears
 * them between tests. Block-compressed textures are checked by sampling them in a compute shader
 * instead of copying the image out.
 */
#include <sys/mman.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/guest_pages.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/texture_conversion.h"
#include "graphics/orvane/texture_gpu_test.h"
#include "graphics/orvane/texture_layout.h"
#include "graphics/orvane/texture_slots.h"
#include "graphics/orvane/texture_tiler.h"
#include "graphics/orvane/textures.h"
#include "shaders/texel_fetch_comp.h"

namespace {

namespace T = Orvane::Textures;
using Orvane::Buffer;
using Orvane::Image;
using Orvane::Placement;
using T::Begun;
using T::DescriptorFields;
using T::Layout;
using Test::GuestPages;

// Describes a single-slice 2D texture with its pitch equal to its width. Callers change the type
// or the formats afterwards where they need a cube or compressed blocks.
DescriptorFields Texture(std::uint64_t address, std::uint32_t tile_mode, std::uint32_t bits,
                         std::uint32_t width, std::uint32_t height, bool mips = true) {
    DescriptorFields f;
    f.address = address;
    f.data_format = ::Test::DataFormatOf(bits);
    f.number_format = bits == 128 ? 7 : 4;
    f.width = f.pitch = width;
    f.height = height;
    f.selects = {4, 5, 6, 7};
    // The full chain runs down to 1 x 1: for 200 x 120, bit_width(200) is 8, so the last level is
    // 7. Without mips it is 0, which leaves one level.
    f.last_level =
        mips ? static_cast<std::uint32_t>(std::bit_width(std::max(width, height))) - 1 : 0;
    f.tile_mode = tile_mode;
    f.type = T::Type2D;
    f.depth = 1;
    return f;
}

// The check is a non-fatal EXPECT because fatal assertions need a function returning void. After a
// failure the caller still gets a layout, so tests assert on the sizes they depend on.
Layout Describe(const DescriptorFields& fields, std::uint32_t first_level = 0) {
    Layout layout;
    EXPECT_TRUE(T::Describe(&layout, ::Test::MakeDescriptor(fields), first_level));
    return layout;
}

// What StartUpload has to be given for a slot: the source and the generation as they were when the
// slot was taken.
struct TestSlot {
    std::uint32_t slot = 0;
    std::uint32_t generation = 0;
    T::Source source;
};

class TextureConversionTest : public Test::TextureGpuTest {
protected:
    // The tests compare exact counts, so whatever was counted before this test is taken out here
    // and dropped.
    void SetUp() override {
        TextureGpuTest::SetUp();
        T::Counts cleared;
        T::TakeCounts(cleared);
    }

    // A slot of a texture object whose data ends `data_end` bytes past its address (all ones:
    // a bare descriptor's slot, without a bound).
    static TestSlot MakeSlot(const DescriptorFields& fields, std::uint64_t data_end) {
        TestSlot made;
        made.source.descriptor = ::Test::MakeDescriptor(fields);
        made.source.data_end = data_end;
        // Held from taking the slot until its object is stored, so that others who take this mutex
        // see the slot, its source and its generation change together.
        std::scoped_lock lock{T::SlotMutex()};
        made.slot = T::TakeSlot();
        T::Lists().sources[made.slot] = made.source;
        made.generation = static_cast<std::uint32_t>(T::Lists().generation[made.slot]);
        // A made-up object address, different for each slot: slot 3 gets 0x7000180. The log lines
        // name a texture by it, so tests read it back from the slot to build the text they expect.
        T::SlotAt(made.slot).object.store(0x7000000 + made.slot * 0x80);
        return made;
    }
    // The bound is passed as an end address, not a length: the guest address plus the layout's
    // total size counted from level 0. The data fits exactly; one byte less is refused.
    static TestSlot ObjectSlot(const DescriptorFields& fields) {
        return MakeSlot(fields, fields.address + Describe(fields).total_size);
    }

    // Started means only that the conversion was begun; the image and index are not settled until
    // Finish has run. With `refill` the texels go into the slot's current image instead of a new
    // one.
    static Begun Start(const TestSlot& s, std::uint32_t first_level = 0, bool refill = false) {
        return T::StartUpload(s.slot, s.source, s.generation, first_level, true, true, refill);
    }

    // Waits for the copies and records the conversions into one submitted frame.
    void Finish(std::uint64_t frame) {
        // The copies run on their own thread. Without this wait the frame could be recorded before
        // the guest bytes had arrived, and the results would depend on timing.
        Orvane::TexturesDetail::WaitForCopies();
        RunCommands([frame](vk::CommandBuffer cmd) { T::RecordConversions(cmd, frame); });
    }

    // Every uploaded level and layer of the slot's image, in tight rows, level after level.
    std::vector<std::uint8_t> ReadImage(std::uint32_t slot, const Layout& layout) {
        const Image& image = T::ImageOf(slot).image;
        // Sizes are counted as one element per texel, so this reads uncompressed formats only.
        const std::uint32_t bytes = layout.bits_per_element / 8;
        std::vector<vk::BufferImageCopy> regions;
        std::uint64_t total = 0;
        for (std::uint32_t i = 0; i < layout.upload_levels; ++i) {
            // The image holds just the uploaded levels, so its mip i is level first_level + i of
            // the layout. Started from level 2, a 256 x 256 texture has a 64 x 64 mip 0.
            const std::uint32_t l = layout.first_level + i;
            const std::uint32_t w = std::max(1u, layout.width >> l);
            const std::uint32_t h = std::max(1u, layout.height >> l);
            // A row length and image height of zero mean tightly packed texels in Vulkan. One
            // region takes in all layers of the level, one after the other.
            regions.push_back(vk::BufferImageCopy{
                total,
                0,
                0,
                vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eColor, i, 0, layout.layers},
                {},
                vk::Extent3D{w, h, 1}});
            // The next level begins right behind: six layers of 136 x 136 32-bit texels put it
            // 443,904 bytes further on. ExpectImageHolds advances by the same sum, and the two
            // must agree.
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
            // Waits on all stages and accesses, so it holds whatever used the image before or uses
            // it next. The queue family stays the same.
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
            // The image goes back to the layout it is sampled in, since a test may refill or read
            // the same image again later.
            const auto back = layouts(vk::ImageLayout::eTransferSrcOptimal,
                                      vk::ImageLayout::eShaderReadOnlyOptimal);
            // Makes the copied bytes visible to the CPU, which reads them through the buffer's
            // mapping below.
            const vk::MemoryBarrier2 host{S::eCopy, A::eTransferWrite, S::eHost, A::eHostRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, host, {}, back}, d);
        });
        // The bytes are copied out first because the mapping is gone once the buffer is destroyed.
        std::vector<std::uint8_t> out(read.mapped, read.mapped + total);
        memory().Destroy(read);
        return out;
    }

    // The slot's image holds the visible texels of `linear` (the levels from the first, in rows
    // of pitch x padded height per slice).
    void ExpectImageHolds(std::uint32_t slot, const Layout& layout,
                          const std::vector<std::uint8_t>& linear) {
        // Stops this helper before it would copy from a null image. The fatal failure returns from
        // here only; the calling test goes on.
        ASSERT_TRUE(T::ImageOf(slot).image.image);
        const std::vector<std::uint8_t> read = ReadImage(slot, layout);
        const std::uint32_t bytes = layout.bits_per_element / 8;
        std::uint64_t at = 0;
        for (std::uint32_t i = 0; i < layout.upload_levels; ++i) {
            const std::uint32_t l = layout.first_level + i;
            const T::LevelLayout& level = layout.level[l];
            const std::uint32_t w = std::max(1u, layout.width >> l);
            const std::uint32_t h = std::max(1u, layout.height >> l);
            std::uint64_t wrong = 0;
            for (std::uint32_t layer = 0; layer < layout.layers; ++layer) {
                for (std::uint32_t y = 0; y < h; ++y) {
                    // `linear` starts at the first uploaded level, hence the subtraction. Pitch
                    // and padded height are in texels and rows: with both at 128 and 4 bytes a
                    // texel, row 2 of layer 1 starts (128 + 2) * 128 * 4 = 66,560 bytes into its
                    // level.
                    const std::uint64_t from =
                        level.offset - layout.first_offset +
                        ((std::uint64_t{layer} * level.padded_height + y) * level.pitch) * bytes;
                    const std::uint64_t to = at + (std::uint64_t{layer} * h + y) * w * bytes;
                    // Compares the visible part of the row and leaves out the padding up to the
                    // pitch, which the image doesn't have. Differing rows are counted, so a bad
                    // level gives one message instead of one for each row.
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
        // The random bytes cover the padding as well, so a conversion that reads with the wrong
        // pitch shows up as differing rows.
        const std::vector<std::uint8_t> linear = ::Test::RandomBytes(layout.first_bytes, seed);
        const std::vector<std::uint8_t> tiled = ::Test::Tile(layout, linear);
        EXPECT_EQ(tiled.size(), linear.size());
        // The tiled bytes go where the first level lies in the guest data. Levels before it are
        // left unwritten.
        std::memcpy(pages.data() + offset + layout.first_offset, tiled.data(), tiled.size());
        return linear;
    }

    // Gives 0 while the slot has no image ready, which is how the tests recognise an abandoned
    // conversion. A ready slot has its own number or that number plus 32768.
    std::uint32_t IndexOf(std::uint32_t slot) {
        return T::SlotAt(slot).ready.load() != 0 ? T::SlotAt(slot).index.load() : 0;
    }
};

// Linux keeps at most 15 characters of a thread's name, and this one has exactly 15. Expecting one
// match also catches a second thread left by the start that each test's SetUp makes.
TEST_F(TextureConversionTest, TheCopyThreadIsNamed) {
    std::size_t named = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        named += name == "Orvane:Textures";
    }
    EXPECT_EQ(named, 1u);
}

TEST_F(TextureConversionTest, EveryTileModeAndElementSizeReadsBackAsItsSource) {
    struct Case {
        std::uint32_t mode, bits;
        Layout layout;
        std::vector<std::uint8_t> linear;
        TestSlot slot;
    };
    // 4 MiB of guest memory for each case, checked against the layout's total size before it is
    // filled, so that no case overwrites its neighbour.
    constexpr std::uint64_t Stride = 4 << 20;
    std::vector<Case> cases;
    for (const std::uint32_t mode : {8u, 9u, 10u, 13u, 14u}) {
        for (const std::uint32_t bits : {8u, 16u, 32u, 64u, 128u}) {
            cases.push_back(Case{mode, bits, {}, {}, {}});
        }
    }
    // Five modes times five sizes are 25 cases; the extra stride holds the texture converted from
    // level 2.
    GuestPages pages(Stride * (cases.size() + 1));
    ASSERT_NE(pages.data(), nullptr);
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < cases.size(); ++i, offset += Stride) {
        Case& c = cases[i];
        SCOPED_TRACE(fmt::format("tile mode {}, {} bits", c.mode, c.bits));
        DescriptorFields fields = Texture(pages.address() + offset, c.mode, c.bits, 200, 120);
        // One case is a cube, to cover several layers. It has to be square, as cubes of other
        // shapes are refused.
        if (c.mode == 14 && c.bits == 32) {
            fields = Texture(pages.address() + offset, c.mode, c.bits, 136, 136);
            fields.type = T::TypeCube;
        }
        c.layout = Describe(fields);
        ASSERT_LE(c.layout.total_size, Stride);
        // The case number is the seed, so each texture has its own texels and an image bound to
        // the wrong slot would differ.
        c.linear = Fill(pages, offset, c.layout, static_cast<std::uint32_t>(i));
        c.slot = ObjectSlot(fields);
        ASSERT_EQ(Start(c.slot), Begun::Started) << Logged();
    }
    // A conversion from level 2 uploads the levels from there.
    const DescriptorFields later = Texture(pages.address() + offset, 10, 32, 256, 256);
    // After the loop `offset` points at the extra stride. Levels 0 and 1 are neither written nor
    // expected here.
    const Layout later_layout = Describe(later, 2);
    ASSERT_EQ(later_layout.first_level, 2u);
    const auto later_linear = Fill(pages, offset, later_layout, 99);
    const TestSlot later_slot = ObjectSlot(later);
    ASSERT_EQ(Start(later_slot, 2), Begun::Started);

    Finish(1);
    EXPECT_EQ(T::PendingConversions(), 0u);
    EXPECT_EQ(T::StagingInFlight(), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("tile mode {}, {} bits", c.mode, c.bits));
        EXPECT_EQ(IndexOf(c.slot.slot), c.slot.slot);
        ExpectImageHolds(c.slot.slot, c.layout, c.linear);
    }
    ExpectImageHolds(later_slot.slot, later_layout, later_linear);
    EXPECT_EQ(T::ImageOf(later_slot.slot).first_level, 2u);
    T::ReleaseBuffers(1);
}

TEST_F(TextureConversionTest, StagingInFlightStaysWithin64MiB) {
    // 4096 x 2560 32-bit texels: 40 MiB each.
    const std::uint64_t bytes = 40ull << 20;
    GuestPages pages(bytes);
    ASSERT_NE(pages.data(), nullptr);
    const DescriptorFields fields = Texture(pages.address(), 8, 32, 4096, 2560, false);
    ASSERT_EQ(Describe(fields).first_bytes, bytes);
    const TestSlot first = ObjectSlot(fields);
    // Both slots use the same guest memory, which is left unfilled: this test is about staging
    // space, not texels.
    const TestSlot second = ObjectSlot(fields);
    ASSERT_EQ(Start(first), Begun::Started) << Logged();
    // 40 MiB are in flight and another 40 would make 80, above the limit of 64. The failed start
    // takes no staging, and the same slot can be started again once the first conversion is
    // finished.
    EXPECT_EQ(Start(second), Begun::NoRoom);
    EXPECT_EQ(T::StagingInFlight(), bytes);
    Finish(1);
    EXPECT_EQ(T::StagingInFlight(), 0u);
    EXPECT_EQ(IndexOf(first.slot), first.slot);
    ASSERT_EQ(Start(second), Begun::Started);
    Finish(2);
    EXPECT_EQ(IndexOf(second.slot), second.slot);
    T::ReleaseBuffers(2);
}

TEST_F(TextureConversionTest, ADestroyOrUnreadableMemoryAbandonsTheConversion) {
    // The large texture is 512 * 512 * 4 bytes, exactly both halves, so a chunk is 256 KiB. The
    // 256 x 256 textures take 256 KiB and lie in the half that stays mapped.
    constexpr std::uint64_t Half = 512 << 10;
    GuestPages pages(2 * Half);
    ASSERT_NE(pages.data(), nullptr);
    // 512 x 512 32-bit texels: four chunks, the last two unmapped; a bare descriptor's data has
    // no bound of its own.
    const DescriptorFields fields = Texture(pages.address(), 8, 32, 512, 512, false);
    const TestSlot unreadable = MakeSlot(fields, ~0ull);
    // Unmapped after the slot is made and before its start, so the copy finds the first two chunks
    // readable and then fails.
    ASSERT_EQ(munmap(pages.data() + Half, Half), 0);
    // Destroyed after the start and before its first chunk.
    const DescriptorFields other = Texture(pages.address(), 8, 32, 256, 256, false);
    const TestSlot destroyed = ObjectSlot(other);
    const TestSlot kept = ObjectSlot(other);
    ASSERT_EQ(Start(unreadable), Begun::Started);
    {
        // Holding the slot mutex over both steps keeps the copy thread from reaching the first
        // chunk before the slot is forgotten.
        std::scoped_lock lock{T::SlotMutex()};
        ASSERT_EQ(Start(destroyed), Begun::Started);
        T::Forget(destroyed.slot);
    }
    // Queued behind the two that are abandoned, to show that they don't hold up or spoil a later
    // conversion.
    ASSERT_EQ(Start(kept), Begun::Started);
    Finish(1);
    for (const std::uint32_t slot : {unreadable.slot, destroyed.slot}) {
        EXPECT_EQ(IndexOf(slot), 0u) << slot;
        EXPECT_FALSE(T::ImageOf(slot).image.image) << slot;
    }
    EXPECT_EQ(IndexOf(kept.slot), kept.slot);
    EXPECT_EQ(T::PendingConversions(), 0u);
    T::Counts counts;
    T::TakeCounts(counts);
    // Only `kept` counts as a converted texture, and just one of the two abandoned conversions
    // counts as larger than its data.
    EXPECT_EQ(counts.larger_than_data, 1u);
    EXPECT_EQ(counts.textures, 1u);
}

TEST_F(TextureConversionTest, ALayoutPastItsDataIsRefusedAndCounted) {
    GuestPages pages(1 << 20);
    ASSERT_NE(pages.data(), nullptr);
    const DescriptorFields fields = Texture(pages.address(), 13, 32, 64, 64);
    const std::uint64_t total = Describe(fields).total_size;
    // The end is one byte short of the layout, the smallest shortfall there can be. The refusal
    // comes from the start itself, so nothing is left pending.
    const TestSlot short_data = MakeSlot(fields, pages.address() + total - 1);
    EXPECT_EQ(Start(short_data), Begun::Refused);
    EXPECT_EQ(T::PendingConversions(), 0u);
    EXPECT_TRUE(LoggedContains(
        fmt::format("Orvane: texture {:#x} not converted: a layout of {} bytes, {} in the GNF data",
                    T::SlotAt(short_data.slot).object.load(), total, total - 1)))
        << Logged();
    T::Counts counts;
    T::TakeCounts(counts);
    EXPECT_EQ(counts.larger_than_data, 1u);

    // The game may call any shape a cube; the GPU makes only square ones.
    auto oblong = Texture(pages.address(), 13, 32, 64, 32);
    // ObjectSlot gives it a bound that fits its layout, so the shape is what gets it refused. It
    // is counted under no_memory, not larger_than_data.
    oblong.type = T::TypeCube;
    EXPECT_EQ(Start(ObjectSlot(oblong)), Begun::Refused);
    EXPECT_EQ(T::PendingConversions(), 0u);
    T::TakeCounts(counts);
    EXPECT_EQ(counts.no_memory, 1u);
}

TEST_F(TextureConversionTest, NineConversionsLogEightLines) {
    GuestPages pages(1 << 20);
    ASSERT_NE(pages.data(), nullptr);
    const DescriptorFields fields = Texture(pages.address(), 8, 32, 16, 16);
    const Layout layout = Describe(fields);
    std::vector<TestSlot> slots;
    for (int i = 0; i < 9; ++i) {
        slots.push_back(ObjectSlot(fields));
        ASSERT_EQ(Start(slots.back()), Begun::Started);
    }
    Finish(1);
    const std::string logged = Logged();
    std::size_t lines = 0;
    // Counts the log lines by a phrase that occurs once in each.
    for (std::size_t at = logged.find("levels from level"); at != std::string::npos;
         at = logged.find("levels from level", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 8u) << logged;
    EXPECT_TRUE(LoggedContains(fmt::format(
        "Orvane: texture {:#x}: 16x16 R8G8B8A8Uint, {} levels from level 0, tile mode 8, {} of {} "
        "bytes",
        T::SlotAt(slots[0].slot).object.load(), layout.upload_levels, layout.first_bytes,
        layout.total_size)))
        << logged;
    T::Counts counts;
    T::TakeCounts(counts);
    // The counters cover all nine conversions; the limit of eight applies to the log lines alone.
    EXPECT_EQ(counts.textures, 9u);
    EXPECT_EQ(counts.uploaded_bytes, 9u * layout.first_bytes);
    EXPECT_EQ(counts.data_bytes, 9u * layout.total_size);
    T::ReleaseBuffers(1);
}

TEST_F(TextureConversionTest, ReplacementsAlternateIndicesAndRefillsKeepTheirImage) {
    GuestPages pages(1 << 20);
    ASSERT_NE(pages.data(), nullptr);
    const DescriptorFields fields = Texture(pages.address(), 14, 32, 128, 128);
    const Layout from_zero = Describe(fields, 0);
    const TestSlot s = ObjectSlot(fields);

    Fill(pages, 0, from_zero, 1);
    // The first version leaves out level 0, so the next start has a larger image to replace it
    // with.
    ASSERT_EQ(Start(s, 1), Begun::Started);
    Finish(1);
    EXPECT_EQ(IndexOf(s.slot), s.slot);
    // A larger version binds at the other index.
    const auto larger = Fill(pages, 0, from_zero, 2);
    ASSERT_EQ(Start(s, 0), Begun::Started);
    Finish(2);
    // A slot has two indices, and a replacement takes the one not in use: slot, then slot + 32768,
    // then slot again at the end of this test.
    EXPECT_EQ(IndexOf(s.slot), s.slot + 32768);
    ExpectImageHolds(s.slot, from_zero, larger);
    T::Counts counts;
    T::TakeCounts(counts);
    // A replacement counts as made larger and under the resize bytes, not as another texture;
    // `textures` stays at 1 from the first conversion.
    EXPECT_EQ(counts.made_larger, 1u);
    EXPECT_EQ(counts.resize_uploaded_bytes, from_zero.first_bytes);
    EXPECT_EQ(counts.textures, 1u);

    // A refill writes into the current image; one from another first level is dropped.
    const auto refilled = Fill(pages, 0, from_zero, 3);
    ASSERT_EQ(Start(s, 0, true), Begun::Started);
    Finish(3);
    // A refill keeps the index as well as the image; the new frame number and texels show that it
    // took place.
    EXPECT_EQ(IndexOf(s.slot), s.slot + 32768);
    EXPECT_EQ(T::ImageOf(s.slot).frame, 3u);
    ExpectImageHolds(s.slot, from_zero, refilled);
    Fill(pages, 0, from_zero, 4);
    // The start is accepted although the current image begins at level 0. The mismatch ends in a
    // drop, so the texels of the third fill and frame 3 remain.
    ASSERT_EQ(Start(s, 1, true), Begun::Started);
    Finish(4);
    ExpectImageHolds(s.slot, from_zero, refilled);
    EXPECT_EQ(T::ImageOf(s.slot).frame, 3u);

    ASSERT_EQ(Start(s, 0), Begun::Started);
    Finish(5);
    EXPECT_EQ(IndexOf(s.slot), s.slot);
    T::ReleaseBuffers(100);
}

// Blocks whose even columns decode to one colour and odd columns to another; the BC1 and BC3
// colours tell blocks apart by their green (6 bits).
std::vector<std::uint8_t> Bc1Block(std::uint32_t green) {
    // Red and blue endpoints (red first: four colours), index 0 on even columns, 1 on odd.
    return {static_cast<std::uint8_t>(green << 5),
            static_cast<std::uint8_t>(0xF8 | green >> 3),
            0x1F,
            0x00,
            0x44,
            0x44,
            0x44,
            0x44};
}

std::vector<std::uint8_t> Bc3Block(std::uint32_t green) {
    // Alpha 255 and 0, index 0 on even columns and 1 on odd, then the colours of Bc1Block.
    std::uint64_t indices = 0;
    // Sixteen 3-bit indices fill 48 bits. Rows are four texels wide, so the parity of i is that of
    // its column; the first bytes come out as 0x08, 0x82, 0x20.
    for (std::uint32_t i = 0; i < 16; ++i) {
        indices |= std::uint64_t{i % 2} << (3 * i);
    }
    std::vector<std::uint8_t> block{255, 0};
    // Lowest byte first. With the two endpoints this makes the 8-byte alpha half, which has to
    // come before the colour half.
    for (std::uint32_t i = 0; i < 6; ++i) {
        block.push_back(static_cast<std::uint8_t>(indices >> (8 * i)));
    }
    const auto colours = Bc1Block(green);
    block.insert(block.end(), colours.begin(), colours.end());
    return block;
}

// Takes a green it doesn't use so that it fits the function pointer in the test's cases. All its
// blocks are alike, so BC7 checks decoding but not where a block ends up.
std::vector<std::uint8_t> Bc7Block(std::uint32_t) {
    // Mode 6: endpoint 0 of red 127, green 0, blue 127, alpha 127 with p-bit 1, endpoint 1 all
    // 0, every index 0: (255, 1, 255, 255) everywhere.
    std::array<std::uint64_t, 2> bits{};
    // Sets bits from the lowest up across the two words and stops when no set bits remain. put(7,
    // 127) sets bits 7 to 13; put(63, 1) sets the top bit of the first word.
    const auto put = [&bits](std::uint32_t at, std::uint64_t value) {
        for (std::uint32_t i = 0; value != 0; ++i, value >>= 1) {
            bits[(at + i) / 64] |= (value & 1) << ((at + i) % 64);
        }
    };
    put(0, 1 << 6);
    put(7, 127);
    put(35, 127);
    put(49, 127);
    // The p-bit is the lowest bit of each channel of endpoint 0: 127 becomes 127 * 2 + 1 = 255 and
    // green 0 becomes 1, the 1/255 the test expects.
    put(63, 1);
    std::vector<std::uint8_t> block(16);
    std::memcpy(block.data(), bits.data(), 16);
    return block;
}

TEST_F(TextureConversionTest, BlockCompressedTexturesSampleAsTheirBlocksDecode) {
    struct Case {
        const char* name;
        std::uint32_t data_format, tile_mode;
        std::vector<std::uint8_t> (*block)(std::uint32_t green);
        // Even columns' green comes from the block number where it is negative.
        std::array<float, 4> even, odd;
        TestSlot slot{};
        std::uint32_t pitch_blocks = 0;
    };
    const float g = 1.0f / 255;
    std::vector<Case> cases{
        {"BC1", 35, 13, Bc1Block, {1, -1, 0, 1}, {0, 0, 1, 1}},
        {"BC3", 37, 14, Bc3Block, {1, -1, 0, 1}, {0, 0, 1, 0}},
        {"BC7", 41, 8, Bc7Block, {1, g, 1, 1}, {1, g, 1, 1}},
    };
    constexpr std::uint32_t Size = 16;
    constexpr std::uint64_t Stride = 64 << 10;
    GuestPages pages(Stride * cases.size());
    ASSERT_NE(pages.data(), nullptr);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // An element is a whole block here: 8 bytes make 64 bits for BC1, 16 make 128 for the
        // others. The formats Texture picks are for plain texels, so both are replaced below.
        auto fields = Texture(pages.address() + i * Stride, c.tile_mode,
                              static_cast<std::uint32_t>(c.block(0).size() * 8), Size, Size, false);
        fields.data_format = c.data_format;
        fields.number_format = 0;
        const Layout layout = Describe(fields);
        ASSERT_TRUE(layout.block_compressed);
        // The pitch is in texels and is rounded up to whole blocks: 64 texels are 16 blocks.
        c.pitch_blocks = (layout.level[0].pitch + 3) / 4;
        std::vector<std::uint8_t> linear;
        // k numbers the blocks in linear order, padding included, and wraps at 64 because green
        // has 6 bits. The expected values below depend on the same numbering.
        for (std::uint32_t k = 0; linear.size() < layout.first_bytes; ++k) {
            const auto block = c.block(k % 64);
            linear.insert(linear.end(), block.begin(), block.end());
        }
        const auto tiled = ::Test::Tile(layout, linear);
        ASSERT_EQ(tiled.size(), linear.size());
        std::memcpy(pages.data() + i * Stride + layout.first_offset, tiled.data(), tiled.size());
        c.slot = ObjectSlot(fields);
        ASSERT_EQ(Start(c.slot), Begun::Started) << Logged();
    }
    Finish(1);

    // The push constants are 16 bytes: an 8-byte buffer address and two 32-bit values. The size
    // has to match the struct pushed below.
    Orvane::Pipeline fetch = Orvane::CreateComputePipeline(device(), Shaders::texel_fetch_comp, 16,
                                                           std::array{T::SetLayout()}, nullptr);
    ASSERT_TRUE(fetch.pipeline);
    // Four floats for each texel, 4096 bytes in all. The cases share the buffer, and each is
    // checked before the next dispatch overwrites it.
    Buffer texels = memory().CreateBuffer(16 * Size * Size, vk::BufferUsageFlagBits::eStorageBuffer,
                                          Placement::Readback);
    const auto& d = device().dispatch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct {
            std::uint64_t address;
            std::uint32_t index, width;
        } const push{texels.address, IndexOf(c.slot.slot), Size};
        // Index 0 means the slot has no image ready, so there would be nothing of this case to
        // sample.
        ASSERT_NE(push.index, 0u);
        RunCommands([&](vk::CommandBuffer cmd) {
            cmd.bindPipeline(vk::PipelineBindPoint::eCompute, fetch.pipeline, d);
            cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, fetch.layout, 0, T::Set(), {},
                                   d);
            cmd.pushConstants(fetch.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(push),
                              &push, d);
            // 2 x 2 groups for 16 x 16 texels, so each group has to cover 8 x 8 of them.
            cmd.dispatch(Size / 8, Size / 8, 1, d);
            const vk::MemoryBarrier2 host{vk::PipelineStageFlagBits2::eComputeShader,
                                          vk::AccessFlagBits2::eShaderStorageWrite,
                                          vk::PipelineStageFlagBits2::eHost,
                                          vk::AccessFlagBits2::eHostRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, host}, d);
        });
        const auto* read = reinterpret_cast<const float*>(texels.mapped);
        std::uint32_t wrong = 0;
        for (std::uint32_t t = 0; t < Size * Size; ++t) {
            const std::uint32_t x = t % Size;
            const std::uint32_t y = t / Size;
            auto want = x % 2 == 0 ? c.even : c.odd;
            if (want[1] < 0) {
                // Works the block number out again from the texel. With 16 blocks in a row, texel
                // (4, 9) lies in block 2 * 16 + 1 = 33, so its green is 33/63, about 0.52.
                want[1] = static_cast<float>((y / 4 * c.pitch_blocks + x / 4) % 64) / 63;
            }
            for (std::uint32_t k = 0; k < 4; ++k) {
                // Leaves room for rounding in the decoder and still tells neighbouring blocks
                // apart: their greens differ by 1/63, about 4/255.
                wrong += std::abs(read[4 * t + k] - want[k]) > 1.5f / 255;
            }
        }
        EXPECT_EQ(wrong, 0u) << "first texel " << read[0] << " " << read[1] << " " << read[2] << " "
                             << read[3];
    }
    memory().Destroy(texels);
    Orvane::Pipeline::Destroy(device(), fetch);
}

} // namespace
