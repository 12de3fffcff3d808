/*
 * Runs texture conversions on a real GPU, from tiled data in guest pages to a sampled Vulkan
 * image. A typical test fills the pages, gets a slot for a descriptor, calls Start and then Finish
 * with a frame number, and checks the bound index, the plan, the image's contents and the
 * counters. Start can already turn a texture away, but a conversion it accepts may still be
 * dropped later, so results are read after Finish. Slots, staging memory and the copy thread are
 * shared state: SlotMutex guards the lists, and ReleaseOld lets go of images that were replaced or
 * destroyed.
 */
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/textures/texture_detile.h"
#include "graphics/orvane/textures/texture_gpu_fixture.h"
#include "graphics/orvane/textures/texture_objects.h"
#include "shaders/texel_fetch_comp.h"

namespace {

using namespace TextureGpu;
using TextureConversionTest = TextureGpuTest;

// Linux lists one directory per thread here and cuts thread names to 15 characters, which
// "Orvane:Textures" just fits. Expecting exactly one also catches a second copy thread left
// running by a repeated start.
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
    // Each case gets 4 MiB of its own; the check on total_size below keeps one case's data from
    // running into the next.
    constexpr std::uint64_t Stride = 4 << 20;
    std::vector<Case> cases;
    for (const std::uint32_t mode : {8u, 9u, 10u, 13u, 14u}) {
        for (const std::uint32_t bits : {8u, 16u, 32u, 64u, 128u}) {
            cases.push_back(Case{mode, bits, {}, {}, {}});
        }
    }
    // Five modes by five sizes make 25 cases, and the extra stride holds the texture converted
    // from level 2. The loop leaves offset pointing at it.
    GuestPages pages(Stride * (cases.size() + 1));
    ASSERT_NE(pages.data(), nullptr);
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < cases.size(); ++i, offset += Stride) {
        Case& c = cases[i];
        SCOPED_TRACE(fmt::format("tile mode {}, {} bits", c.mode, c.bits));
        DescriptorFields fields = Texture(pages.address() + offset, c.mode, c.bits, 200, 120);
        // One case is a cube, to cover several faces as well; its sides are equal because an
        // oblong cube is refused.
        if (c.mode == 14 && c.bits == 32) {
            fields = Texture(pages.address() + offset, c.mode, c.bits, 136, 136);
            fields.type = T::TypeCube;
        }
        c.layout = Describe(fields);
        ASSERT_LE(c.layout.total_size, Stride);
        c.linear = Fill(pages, offset, c.layout, static_cast<std::uint32_t>(i));
        c.slot = ObjectSlot(fields);
        // The conversions are all started before the one Finish, so that many are pending at once
        // rather than each running alone.
        ASSERT_EQ(Start(c.slot), Begun::Started) << Logged();
    }
    // A conversion from level 2 uploads the levels from there.
    const DescriptorFields later = Texture(pages.address() + offset, 10, 32, 256, 256);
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
        // A slot's first image is bound at the index equal to the slot number; a replacement would
        // be at slot + 32768.
        EXPECT_EQ(IndexOf(c.slot.slot), c.slot.slot);
        ExpectImageHolds(c.slot.slot, c.layout, c.linear);
    }
    ExpectImageHolds(later_slot.slot, later_layout, later_linear);
    EXPECT_EQ(T::PlanOf(later_slot.slot).first_level, 2u);
    T::ReleaseOld(3, 1);
}

TEST_F(TextureConversionTest, StagingInFlightStaysWithin64MiB) {
    // 4096 x 2560 32-bit texels: 40 MiB each.
    const std::uint64_t bytes = 40ull << 20;
    GuestPages pages(bytes);
    ASSERT_NE(pages.data(), nullptr);
    const DescriptorFields fields = Texture(pages.address(), 8, 32, 4096, 2560, false);
    ASSERT_EQ(Describe(fields).first_bytes, bytes);
    // Both slots can describe the same pages because a conversion just reads them.
    const TestSlot first = ObjectSlot(fields);
    const TestSlot second = ObjectSlot(fields);
    ASSERT_EQ(Start(first), Begun::Started) << Logged();
    // Two of them would need 80 MiB. NoRoom is not a refusal: the same slot starts normally once
    // Finish has given the first 40 MiB back.
    EXPECT_EQ(Start(second), Begun::NoRoom);
    EXPECT_EQ(T::StagingInFlight(), bytes);
    Finish(1);
    EXPECT_EQ(T::StagingInFlight(), 0u);
    EXPECT_EQ(IndexOf(first.slot), first.slot);
    ASSERT_EQ(Start(second), Begun::Started);
    Finish(2);
    EXPECT_EQ(IndexOf(second.slot), second.slot);
    T::ReleaseOld(4, 2);
}

TEST_F(TextureConversionTest, ADestroyOrUnreadableMemoryAbandonsTheConversion) {
    constexpr std::uint64_t Half = 512 << 10;
    GuestPages pages(2 * Half);
    ASSERT_NE(pages.data(), nullptr);
    // 512 x 512 32-bit texels: four chunks, the last two unmapped; a bare descriptor's data has
    // no bound of its own.
    const DescriptorFields fields = Texture(pages.address(), 8, 32, 512, 512, false);
    // The end address of ~0 gets past the size check in Start, so the failure comes from reading
    // the unmapped half and not from the bound.
    const TestSlot unreadable = MakeSlot(fields, ~0ull);
    ASSERT_EQ(munmap(pages.data() + Half, Half), 0);
    // Destroyed after the start and before its first chunk.
    const DescriptorFields other = Texture(pages.address(), 8, 32, 256, 256, false);
    const TestSlot destroyed = ObjectSlot(other);
    const TestSlot kept = ObjectSlot(other);
    ASSERT_EQ(Start(unreadable), Begun::Started);
    {
        // The mutex is held over both calls so that the copy thread gets no chance to take the
        // first chunk between them.
        std::scoped_lock lock{T::SlotMutex()};
        ASSERT_EQ(Start(destroyed), Begun::Started);
        T::Forget(destroyed.slot);
    }
    ASSERT_EQ(Start(kept), Begun::Started);
    Finish(1);
    for (const std::uint32_t slot : {unreadable.slot, destroyed.slot}) {
        EXPECT_EQ(IndexOf(slot), 0u) << slot;
        EXPECT_FALSE(T::PlanOf(slot).image.image) << slot;
    }
    EXPECT_EQ(IndexOf(kept.slot), kept.slot);
    EXPECT_EQ(T::PendingConversions(), 0u);
    T::Counts counts;
    T::TakeCounts(counts);
    // Memory that turns out to be unreadable is counted like a layout larger than its data. The
    // destroyed texture adds to neither counter, and only the kept one counts as converted.
    EXPECT_EQ(counts.larger_than_data, 1u);
    EXPECT_EQ(counts.textures, 1u);
}

// The copy thread among the game's other threads: texture objects given slots by the init
// hook's work are converted while a game thread destroys every other one and capture threads
// keep reading their indices. Under ThreadSanitizer (scripts/tsan-textures.sh) this shows the
// slot mutex and the lock-free reads are enough.
TEST_F(TextureConversionTest, DestroysAndCaptureReadsDuringTheCopyLeaveOnlyLiveTexturesBound) {
    // 512x512 32-bit macro-tiled texels: four chunks each, after one page of GNF header whose
    // data covers them all.
    constexpr std::uint32_t Count = 24;
    constexpr std::uint64_t Bytes = 512 * 512 * 4;
    constexpr std::uint64_t Header = 4096;
    GuestPages pages(Header + Count * Bytes);
    ASSERT_NE(pages.data(), nullptr);
    std::memcpy(pages.data(), "GNF ", 4);
    const auto stream = static_cast<std::uint32_t>(Header + Count * Bytes - 8);
    std::memcpy(pages.data() + T::Game::GnfStreamSize, &stream, sizeof(stream));
    // Sized once and not resized later, so the reader threads can walk it while the main thread
    // works.
    std::vector<TextureTest::Object> objects(Count);
    std::vector<std::uint32_t> slots(Count);
    for (std::uint32_t i = 0; i < Count; ++i) {
        const DescriptorFields fields =
            Texture(pages.address() + Header + i * Bytes, 10, 32, 512, 512, false);
        Fill(pages, Header + i * Bytes, Describe(fields), i);
        objects[i].Set(::Test::MakeDescriptor(fields), pages.data());
        T::OnInit(objects[i].Address());
        slots[i] = objects[i].SlotField();
        ASSERT_NE(slots[i], 0u) << Logged();
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        // The readers take no lock. They hold references to stop and objects, so they must be
        // joined before those go out of scope.
        readers.emplace_back([&] {
            while (!stop.load()) {
                for (const TextureTest::Object& object : objects) {
                    const std::uint32_t index = T::ImageIndex(object.Address());
                    // Each object is converted once and never replaced, so the second index of its
                    // slot, slot + 32768, must not turn up.
                    EXPECT_TRUE(index == 0 || index == object.SlotField()) << index;
                }
            }
        });
    }
    for (std::uint32_t i = 0; i < Count; ++i) {
        TestSlot s;
        s.slot = slots[i];
        {
            // These slots came from OnInit and not from the fixture's helpers, so the TestSlot is
            // put together by hand. Source and generation are read under one lock so that they
            // belong to the same state of the slot.
            std::scoped_lock lock{T::SlotMutex()};
            s.source = T::Lists().sources[s.slot];
            s.generation = static_cast<std::uint32_t>(T::Lists().generation[s.slot]);
        }
        // EXPECT rather than ASSERT while threads are running: an early return would destroy
        // joinable std::thread objects, which ends the program.
        EXPECT_EQ(Start(s), Begun::Started) << Logged();
    }
    std::thread game([&] {
        // Destroys objects 1, 3 and so on up to 23; the yield gives the copy thread and the
        // readers a chance to run in between.
        for (std::uint32_t i = 1; i < Count; i += 2) {
            T::OnDestroy(objects[i].Address());
            std::this_thread::yield();
        }
    });
    // The destroys are finished before Finish runs, while the readers go on until after it, so
    // they also read indices while images are being bound.
    game.join();
    Finish(1);
    stop = true;
    for (std::thread& reader : readers) {
        reader.join();
    }

    for (std::uint32_t i = 0; i < Count; ++i) {
        SCOPED_TRACE(i);
        const bool live = i % 2 == 0;
        // A destroyed object reads as 0. Its slot number was saved in slots beforehand, so the
        // plan can still be looked up below.
        EXPECT_EQ(T::ImageIndex(objects[i].Address()), live ? slots[i] : 0u);
        EXPECT_EQ(static_cast<bool>(T::PlanOf(slots[i]).image.image), live);
    }
    EXPECT_EQ(T::PendingConversions(), 0u);
    T::ReleaseOld(3, 1);
}

TEST_F(TextureConversionTest, ALayoutPastItsDataIsRefusedAndCounted) {
    GuestPages pages(1 << 20);
    ASSERT_NE(pages.data(), nullptr);
    const DescriptorFields fields = Texture(pages.address(), 13, 32, 64, 64);
    const std::uint64_t total = Describe(fields).total_size;
    // The data ends one byte before the layout does, the smallest shortfall there is, which tests
    // the exact edge of the comparison.
    const TestSlot short_data = MakeSlot(fields, pages.address() + total - 1);
    EXPECT_EQ(Start(short_data), Begun::Refused);
    EXPECT_EQ(T::PendingConversions(), 0u);
    EXPECT_TRUE(LoggedContains(
        fmt::format("Orvane: texture {:#x} not converted: a layout of {} bytes, {} in the GNF data",
                    T::Owner(T::SlotAt(short_data.slot)), total, total - 1)))
        << Logged();
    T::Counts counts;
    T::TakeCounts(counts);
    EXPECT_EQ(counts.larger_than_data, 1u);

    // The game may call any shape a cube; the GPU makes only square ones.
    auto oblong = Texture(pages.address(), 13, 32, 64, 32);
    oblong.type = T::TypeCube;
    EXPECT_EQ(Start(ObjectSlot(oblong)), Begun::Refused);
    EXPECT_EQ(T::PendingConversions(), 0u);
    T::TakeCounts(counts);
    // A cube the GPU can't make is counted under no_memory, not under larger_than_data.
    EXPECT_EQ(counts.no_memory, 1u);
}

TEST_F(TextureConversionTest, ATiledTexturePastTheDevicesBufferRangeIsCountedAndNotBound) {
    GuestPages pages(1 << 20);
    ASSERT_NE(pages.data(), nullptr);
    const DescriptorFields fields = Texture(pages.address(), 13, 32, 64, 64);
    const Layout layout = Describe(fields);
    Fill(pages, 0, layout, 1);
    const TestSlot s = ObjectSlot(fields);
    // A limit one byte below what the texture needs. Start doesn't look at it and accepts the
    // texture; the conversion then fails on the way through Finish, and has to give back its
    // staging memory and clear converting even though no image was bound.
    Orvane::TextureDetileDetail::LimitRange(layout.first_bytes - 1);
    ASSERT_EQ(Start(s), Begun::Started);
    Finish(1);
    Orvane::TextureDetileDetail::LimitRange(0);
    EXPECT_EQ(IndexOf(s.slot), 0u);
    EXPECT_FALSE(T::PlanOf(s.slot).image.image);
    EXPECT_FALSE(T::PlanOf(s.slot).converting);
    EXPECT_EQ(T::PendingConversions(), 0u);
    EXPECT_EQ(T::StagingInFlight(), 0u);
    T::Counts counts;
    T::TakeCounts(counts);
    EXPECT_EQ(counts.no_memory, 1u);
    EXPECT_EQ(counts.textures, 0u);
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
    // Counts the occurrences by searching on from one character past each hit.
    for (std::size_t at = logged.find("levels from level"); at != std::string::npos;
         at = logged.find("levels from level", at + 1)) {
        ++lines;
    }
    // Only the log is capped; the counters below still cover all nine conversions.
    EXPECT_EQ(lines, 8u) << logged;
    EXPECT_TRUE(LoggedContains(fmt::format(
        "Orvane: texture {:#x}: 16x16 R8G8B8A8Uint, {} levels from level 0, tile mode 8, {} of {} "
        "bytes",
        T::Owner(T::SlotAt(slots[0].slot)), layout.upload_levels, layout.first_bytes,
        layout.total_size)))
        << logged;
    T::Counts counts;
    T::TakeCounts(counts);
    EXPECT_EQ(counts.textures, 9u);
    EXPECT_EQ(counts.uploaded_bytes, 9u * layout.first_bytes);
    EXPECT_EQ(counts.data_bytes, 9u * layout.total_size);
    T::ReleaseOld(3, 1);
}

TEST_F(TextureConversionTest, ReplacementsAlternateIndicesAndRefillsKeepTheirImage) {
    GuestPages pages(1 << 20);
    ASSERT_NE(pages.data(), nullptr);
    const DescriptorFields fields = Texture(pages.address(), 14, 32, 128, 128);
    const Layout from_zero = Describe(fields, 0);
    const TestSlot s = ObjectSlot(fields);

    Fill(pages, 0, from_zero, 1);
    // Starts from level 1, so the first image lacks the largest level and the next start can
    // replace it with a larger one.
    ASSERT_EQ(Start(s, 1), Begun::Started);
    Finish(1);
    EXPECT_EQ(IndexOf(s.slot), s.slot);
    // A larger version binds at the other index.
    const auto larger = Fill(pages, 0, from_zero, 2);
    ASSERT_EQ(Start(s, 0), Begun::Started);
    Finish(2);
    // The new image goes to the slot's other index, so that the old one can stay at its own until
    // it is released.
    EXPECT_EQ(IndexOf(s.slot), s.slot + 32768);
    ExpectImageHolds(s.slot, from_zero, larger);
    T::Counts counts;
    T::TakeCounts(counts);
    // Going from first level 1 to 0 is counted as a resize with its own byte total, and textures
    // stays at 1 because the slot was already counted.
    EXPECT_EQ(counts.made_larger, 1u);
    EXPECT_EQ(counts.resize_uploaded_bytes, from_zero.first_bytes);
    EXPECT_EQ(counts.textures, 1u);

    // A refill writes into the current image; one from another first level is dropped.
    const auto refilled = Fill(pages, 0, from_zero, 3);
    // The third argument asks for a refill, which overwrites the current image, so the index
    // doesn't move and the frame becomes 3.
    ASSERT_EQ(Start(s, 0, true), Begun::Started);
    Finish(3);
    EXPECT_EQ(IndexOf(s.slot), s.slot + 32768);
    EXPECT_EQ(T::PlanOf(s.slot).frame, 3u);
    ExpectImageHolds(s.slot, from_zero, refilled);
    // The guest data changes once more, so that a refill that was wrongly let through would show
    // in the image. It starts from level 1 while the current image starts from level 0, so both
    // the contents and frame 3 must stay.
    Fill(pages, 0, from_zero, 4);
    ASSERT_EQ(Start(s, 1, true), Begun::Started);
    Finish(4);
    ExpectImageHolds(s.slot, from_zero, refilled);
    EXPECT_EQ(T::PlanOf(s.slot).frame, 3u);

    // A slot is replaced again only once its replaced image is gone with its frames.
    T::ReleaseOld(11, 9);
    EXPECT_FALSE(T::PlanOf(s.slot).replaced.image);
    // With the replaced image gone, the slot's first index is free again and this conversion binds
    // there, completing the alternation.
    ASSERT_EQ(Start(s, 0), Begun::Started);
    Finish(5);
    EXPECT_EQ(IndexOf(s.slot), s.slot);
    T::ReleaseOld(102, 100);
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

// Builds 16 bytes: two alpha endpoints, 48 bits of alpha indices and the 8-byte colour half. The
// green value must be below 64; 13, for example, becomes the bytes 0xA0 and 0xF9 in Bc1Block, the
// endpoint 0xF9A0 with red 31, green 13 and blue 0.
std::vector<std::uint8_t> Bc3Block(std::uint32_t green) {
    // Alpha 255 and 0, index 0 on even columns and 1 on odd, then the colours of Bc1Block.
    std::uint64_t indices = 0;
    for (std::uint32_t i = 0; i < 16; ++i) {
        // Texels run row by row, and rows are four wide, so i % 2 is also the parity of the
        // column. Texels 1, 3 and 5 set bits 3, 9 and 15, which makes the first two index bytes
        // 0x08 and 0x82.
        indices |= std::uint64_t{i % 2} << (3 * i);
    }
    std::vector<std::uint8_t> block{255, 0};
    for (std::uint32_t i = 0; i < 6; ++i) {
        block.push_back(static_cast<std::uint8_t>(indices >> (8 * i)));
    }
    const auto colours = Bc1Block(green);
    block.insert(block.end(), colours.begin(), colours.end());
    return block;
}

// Ignores its argument, so these blocks are all alike: the BC7 case checks the decoding but can't
// notice blocks in the wrong place.
std::vector<std::uint8_t> Bc7Block(std::uint32_t) {
    // Mode 6: endpoint 0 of red 127, green 0, blue 127, alpha 127 with p-bit 1, endpoint 1 all
    // 0, every index 0: (255, 1, 255, 255) everywhere.
    std::array<std::uint64_t, 2> bits{};
    // Sets bits upwards from position at, lowest bit first, across the border between the two
    // words. It only ORs, so each field must be written once into cleared bits.
    const auto put = [&bits](std::uint32_t at, std::uint64_t value) {
        for (std::uint32_t i = 0; value != 0; ++i, value >>= 1) {
            bits[(at + i) / 64] |= (value & 1) << ((at + i) % 64);
        }
    };
    // Six zero bits and a one select mode 6. The p-bit becomes the lowest bit of each channel of
    // endpoint 0: red is 127 * 2 + 1 = 255 and green is 0 * 2 + 1 = 1, which is the g of 1/255
    // expected below.
    put(0, 1 << 6);
    put(7, 127);
    put(35, 127);
    put(49, 127);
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
        // The element size is that of a whole block: 8 bytes give 64 bits for BC1, and 16 bytes
        // give 128 for BC3 and BC7.
        auto fields = Texture(pages.address() + i * Stride, c.tile_mode,
                              static_cast<std::uint32_t>(c.block(0).size() * 8), Size, Size, false);
        fields.data_format = c.data_format;
        fields.number_format = 0;
        const Layout layout = Describe(fields);
        ASSERT_TRUE(layout.block_compressed);
        // The pitch is in texels, so it is rounded up to whole blocks: 16 texels give 4 blocks.
        // The expected colours need it, because padding blocks at the end of a row use up block
        // numbers too.
        c.pitch_blocks = (layout.level[0].pitch + 3) / 4;
        std::vector<std::uint8_t> linear;
        // Numbers the blocks in linear order, padding and further levels included, and wraps at 64
        // because green has 6 bits.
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

    // The 16 bytes of push constants match the struct pushed below: an 8-byte address, then two
    // 4-byte values.
    Orvane::Pipeline fetch = Orvane::CreateComputePipeline(device(), Shaders::texel_fetch_comp, 16,
                                                           std::array{T::SetLayout()}, nullptr);
    ASSERT_TRUE(fetch.pipeline);
    // Four floats per texel. One buffer serves all cases, since each is checked before the next
    // dispatch overwrites it.
    Buffer texels = memory().CreateBuffer(16 * Size * Size, vk::BufferUsageFlagBits::eStorageBuffer,
                                          Placement::Readback);
    const auto& d = device().dispatch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct {
            std::uint64_t address;
            std::uint32_t index, width;
        } const push{texels.address, IndexOf(c.slot.slot), Size};
        ASSERT_NE(push.index, 0u);
        RunCommands([&](vk::CommandBuffer cmd) {
            cmd.bindPipeline(vk::PipelineBindPoint::eCompute, fetch.pipeline, d);
            cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, fetch.layout, 0, T::Set(), {},
                                   d);
            cmd.pushConstants(fetch.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(push),
                              &push, d);
            cmd.dispatch(Size / 8, Size / 8, 1, d);
            // Without this barrier the shader's writes need not be visible to the host when it
            // reads the mapped buffer.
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
                // Works the block number out again from the position. With a pitch of 4 blocks,
                // texel (6, 9) lies in block 2 * 4 + 1 = 9, so its green is 9/63.
                want[1] = static_cast<float>((y / 4 * c.pitch_blocks + x / 4) % 64) / 63;
            }
            for (std::uint32_t k = 0; k < 4; ++k) {
                // Counts channels, not texels. The tolerance of one and a half 8-bit steps leaves
                // room for decoders that round the 5- and 6-bit endpoints differently, yet is well
                // below the 1/63 between neighbouring blocks.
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
