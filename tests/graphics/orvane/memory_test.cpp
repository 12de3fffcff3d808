/*
 * Checks device memory from the arithmetic up to the driver: placing ranges in a block, choosing
 * memory types, counting heaps and caps, then real buffers and images. The first tests work on
 * made-up heap tables and need no GPU; those on MemoryTest and AllocatorReuseTest use the device
 * of Test::GpuTest. Driver failures, short budgets and call counts are staged by copying the
 * Device and replacing entries of the copy's dispatch table before an allocator is built on it.
 * The replacements are plain functions, so what they share lives in the Counted namespace, which
 * the reuse fixture sets up again for its tests.
 */
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/memory.h"

namespace {

using Orvane::Gpu::BlockSpace;
using Orvane::Gpu::HeapBudget;
using testing::HasSubstr;
using P = vk::MemoryPropertyFlagBits;

constexpr std::uint64_t MiB = 1ull << 20;
constexpr std::uint64_t GiB = 1ull << 30;

TEST(BlockSpaceTest, LiveAllocationsNeverOverlapNorSharePagesAcrossKinds) {
    constexpr std::uint64_t Size = 1 << 20;
    // Small enough against the sizes below that buffers and images often become neighbours on a
    // page.
    constexpr std::uint64_t Granularity = 1024;
    BlockSpace space{Size, Granularity};
    struct Live {
        std::uint64_t offset;
        std::uint64_t size;
        bool linear;
    };
    // The test's own model of what is allocated. New ranges are compared with this list, not with
    // anything the space reports.
    std::vector<Live> live;
    // A fixed seed gives the same sequence on every run, so a failing step number can be
    // reproduced.
    std::mt19937 random{7};
    for (int step = 0; step < 4000; ++step) {
        // About one step in three frees a random allocation. Allocations outnumber frees, so the
        // space fills up, and the holes left behind have mixed sizes.
        if (!live.empty() && random() % 3 == 0) {
            const std::size_t victim = random() % live.size();
            space.Free(live[victim].offset);
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(victim));
            continue;
        }
        // Sizes run from 1 to 20000 bytes and alignments from 1 to 256 in powers of two.
        const std::uint64_t size = 1 + random() % 20000;
        const std::uint64_t alignment = std::uint64_t{1} << (random() % 9);
        const bool linear = random() % 2 == 0;
        const auto offset = space.Allocate(size, alignment, linear);
        // A refusal is expected once the space is full or broken into small holes; it leaves the
        // model as it was.
        if (!offset) {
            continue;
        }
        ASSERT_EQ(*offset % alignment, 0u);
        ASSERT_LE(*offset + size, Size);
        for (const Live& other : live) {
            // Ranges are half open, so one may start exactly where another ends.
            ASSERT_TRUE(*offset + size <= other.offset || other.offset + other.size <= *offset)
                << "overlap at step " << step;
            if (other.linear != linear) {
                // Pages are compared by the last byte of one range and the first of the other. A
                // range ending at 1500 has its last byte on page 1, so a neighbour of the other
                // kind may start at 2048 but not at 1600. A range ending at 1024 stays on page 0,
                // hence the - 1.
                const bool apart = (*offset + size - 1) / Granularity < other.offset / Granularity ||
                                   (other.offset + other.size - 1) / Granularity <
                                       *offset / Granularity;
                ASSERT_TRUE(apart) << "a buffer and an image share a page at step " << step;
            }
        }
        live.push_back({*offset, size, linear});
    }
    // Freeing what the model still holds must leave nothing behind, so bookkeeping lost while
    // splitting or joining ranges would show here.
    for (const Live& allocation : live) {
        space.Free(allocation.offset);
    }
    EXPECT_TRUE(space.Empty());
}

TEST(BlockSpaceTest, RefusesWhatCannotFit) {
    BlockSpace space{4096, 1};
    // A zero size is refused even though the space is empty, and so is an alignment of 3, which is
    // not a power of two.
    EXPECT_FALSE(space.Allocate(0, 1, true).has_value());
    EXPECT_FALSE(space.Allocate(4097, 1, true).has_value());
    EXPECT_FALSE(space.Allocate(16, 3, true).has_value());
    EXPECT_EQ(space.Allocate(4000, 1, true), std::optional<std::uint64_t>{0});
    // Only 96 bytes are left after the first 4000.
    EXPECT_FALSE(space.Allocate(100, 1, true).has_value());
    // 4000 is 125 * 32, so no padding is needed and the range ends at 4064. With a granularity of
    // 1 the other kind may follow directly.
    EXPECT_EQ(space.Allocate(64, 32, false), std::optional<std::uint64_t>{4000});
}

// Builds a property table from heaps (size, device local or not) and types (flags, heap index).
// Positions in the lists become the heap and type numbers the tests expect. Vulkan's arrays are
// fixed at 16 heaps and 32 types, and the lists are not checked against that.
vk::PhysicalDeviceMemoryProperties Heaps(std::vector<std::pair<std::uint64_t, bool>> heaps,
                                         std::vector<std::pair<vk::MemoryPropertyFlags, std::uint32_t>> types) {
    vk::PhysicalDeviceMemoryProperties props;
    props.memoryHeapCount = static_cast<std::uint32_t>(heaps.size());
    for (std::size_t i = 0; i < heaps.size(); ++i) {
        props.memoryHeaps[i].size = heaps[i].first;
        props.memoryHeaps[i].flags = heaps[i].second
                                         ? vk::MemoryHeapFlags{vk::MemoryHeapFlagBits::eDeviceLocal}
                                         : vk::MemoryHeapFlags{};
    }
    props.memoryTypeCount = static_cast<std::uint32_t>(types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        props.memoryTypes[i].propertyFlags = types[i].first;
        props.memoryTypes[i].heapIndex = types[i].second;
    }
    return props;
}

// A discrete GPU: 8 GiB of video memory with a 256 MiB window the CPU can write, and 16 GiB of
// system memory in two kinds.
vk::PhysicalDeviceMemoryProperties DiscreteHeaps() {
    // By number, type 0 is plain video memory, type 1 uncached system memory, type 2 cached system
    // memory and type 3 the window in video memory that the CPU can write.
    return Heaps({{8 * GiB, true}, {16 * GiB, false}, {256 * MiB, true}},
                 {{P::eDeviceLocal, 0},
                  {P::eHostVisible | P::eHostCoherent, 1},
                  {P::eHostVisible | P::eHostCoherent | P::eHostCached, 1},
                  {P::eDeviceLocal | P::eHostVisible | P::eHostCoherent, 2}});
}

TEST(MemoryTypesTest, PlacementsPickTheirMemory) {
    using Orvane::Gpu::Allocator;
    using Orvane::MemoryDetail::RequestFor;
    using Orvane::Placement;
    const auto props = DiscreteHeaps();
    // ChooseTypes returns a list in order of preference, so its front is the type tried first. The
    // mask 0xF admits all four types.
    const auto first = [&](Placement placement, bool integrated) {
        return Allocator::ChooseTypes(props, RequestFor(placement), 0xF, integrated).front();
    };
    EXPECT_EQ(first(Placement::DeviceLocal, false), 0u);
    // Uploads prefer the window in video memory, staging the plain system memory, and readback the
    // cached kind, which the CPU reads faster.
    EXPECT_EQ(first(Placement::Upload, false), 3u);
    EXPECT_EQ(first(Placement::Staging, false), 1u);
    EXPECT_EQ(first(Placement::Readback, false), 2u);
    // The type bits of a resource or a filter keep types out altogether.
    EXPECT_THAT(Allocator::ChooseTypes(props, RequestFor(Placement::Upload), 0x6, false),
                testing::ElementsAre(1u, 2u));
    // The mask leaves type 0 alone, which the CPU cannot map, so the list is empty. A caller has
    // to check for that before taking the front.
    EXPECT_TRUE(Allocator::ChooseTypes(props, RequestFor(Placement::Readback), 0x1, false).empty());
}

TEST(MemoryHeapsTest, LargestHeapAndSmallHeapTypes) {
    using namespace Orvane::MemoryDetail;
    const auto equal = Heaps({{4 * GiB, true}, {4 * GiB, false}},
                             {{P::eDeviceLocal, 0}, {P::eHostVisible, 1}, {P::eHostVisible, 0}});
    // On a tie the first heap wins.
    EXPECT_EQ(LargestHeap(equal), 0u);
    // The result has one bit for each type outside the given heap. Types 0 and 2 lie on heap 0,
    // which leaves bit 1.
    EXPECT_EQ(SmallHeapTypes(equal, 0), 0b010u);
    // Size alone decides: the 16 GiB of system memory beat the 8 GiB of video memory.
    EXPECT_EQ(LargestHeap(DiscreteHeaps()), 1u);
}

TEST(MemoryHeapsTest, TypeFilterKeepsOutSmallHeapsWithoutRoom) {
    using Orvane::MemoryDetail::TypeFilter;
    const auto props = Heaps({{16 * GiB, true}, {512 * MiB, true}},
                             {{P::eDeviceLocal, 0}, {P::eDeviceLocal | P::eHostVisible, 1}});
    // Heap 0 keeps a zero budget, which must not matter: the filter looks at the heaps of the
    // types in the mask.
    std::vector<HeapBudget> budgets(2);
    budgets[1].budget = 512 * MiB;
    budgets[1].usage = 480 * MiB;
    // 20 MiB wanted: the margin is 40 MiB, which the small heap lacks.
    EXPECT_EQ(TypeFilter(props, budgets, 0b10, 20 * MiB), ~0b10u);
    // 1 MiB wanted: the 16 MiB floor fits in the 32 MiB left.
    EXPECT_EQ(TypeFilter(props, budgets, 0b10, 1 * MiB), 0u);
    // Nothing outside the largest heap: never a filter.
    EXPECT_EQ(TypeFilter(props, budgets, 0, 20 * MiB), 0u);
}

TEST(MemoryHeapsTest, CountedHeapsOfDiscreteAndIntegratedGpus) {
    using Orvane::MemoryDetail::CountHeaps;
    // Heap 0 is video memory, heap 1 system memory and heap 2 the small window, which is device
    // local too.
    const auto props = DiscreteHeaps();
    std::vector<HeapBudget> budgets(3);
    budgets[0] = {.block_bytes = 100 * MiB, .usage = 500 * MiB, .budget = 7 * GiB};
    budgets[1] = {.block_bytes = 10 * MiB, .usage = 1 * GiB, .budget = 12 * GiB};
    budgets[2] = {.block_bytes = 64 * MiB, .usage = 70 * MiB, .budget = 200 * MiB};
    // The largest value, so the smaller of budget and cap is the budget.
    constexpr std::uint64_t NoCap = ~0ull;

    // The large heap's usage is above the blocks in both: the small device heap does not count,
    // but its blocks do; system memory never counts on a discrete GPU.
    auto counted = CountHeaps(props, budgets, false, 0, NoCap);
    // Heaps 0 and 2 hold 100 + 64 = 164 MiB of blocks. A usage of 500 MiB on heap 0 alone is above
    // that, so it is taken to cover the window as well, and adding heap 2 would count it twice.
    EXPECT_EQ(counted.used, 500 * MiB);
    EXPECT_EQ(counted.budget, 7 * GiB);
    EXPECT_EQ(counted.blocks, 164 * MiB);

    // Now 150 MiB is below the 164 MiB of blocks, so heap 0 cannot be reporting for both. Heap 2
    // is added: 150 + 70 = 220 MiB used, and its 200 MiB join the budget.
    budgets[0].usage = 150 * MiB;
    counted = CountHeaps(props, budgets, false, 0, NoCap);
    EXPECT_EQ(counted.used, 220 * MiB);
    EXPECT_EQ(counted.budget, 7 * GiB + 200 * MiB);

    // A cap below the counted budget replaces it.
    counted = CountHeaps(props, budgets, false, 0, 2 * GiB);
    EXPECT_EQ(counted.budget, 2 * GiB);

    // On an integrated GPU system memory counts as well: its 1 GiB of usage is added, and its
    // blocks make 100 + 10 + 64 = 174 MiB.
    counted = CountHeaps(props, budgets, true, 1, NoCap);
    EXPECT_EQ(counted.used, 150 * MiB + 1 * GiB + 70 * MiB);
    EXPECT_EQ(counted.blocks, 174 * MiB);
}

TEST(MemoryHeapsTest, CapRules) {
    using Orvane::MemoryDetail::CapFor;
    using Orvane::MemoryDetail::LeadingNumber;
    struct Case {
        std::uint64_t megabytes;
        bool integrated;
        std::uint64_t ram;
        std::uint64_t cap;
    };
    // A size given in megabytes wins on both kinds of GPU. Without one a discrete GPU has no cap,
    // and an integrated one gets the RAM less 6 GiB but at least 1 GiB: 16 gives 10, 7 gives 1,
    // and 6 or an unknown 0 are raised to 1 instead of wrapping below zero. The last case must
    // stay at the largest value, since turning that many megabytes into bytes would overflow.
    const Case cases[] = {
        {2048, false, 0, 2 * GiB},     {2048, true, 16 * GiB, 2 * GiB},
        {0, false, 16 * GiB, ~0ull},   {0, true, 16 * GiB, 10 * GiB},
        {0, true, 6 * GiB, 1 * GiB},   {0, true, 7 * GiB, 1 * GiB},
        {0, true, 0, 1 * GiB},         {~0ull, false, 0, ~0ull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CapFor(c.megabytes, c.integrated, c.ram), c.cap) << c.megabytes << " " << c.ram;
    }
    EXPECT_EQ(LeadingNumber("2048"), 2048u);
    EXPECT_EQ(LeadingNumber("12MB"), 12u);
    // No leading digit gives 0, the same value CapFor takes as no size given.
    EXPECT_EQ(LeadingNumber("lots"), 0u);
    EXPECT_EQ(LeadingNumber(""), 0u);
    // Too many digits for 64 bits stop at the largest value instead of wrapping to a small one,
    // which would become a tiny cap.
    EXPECT_EQ(LeadingNumber("99999999999999999999999"), ~0ull);
}

TEST(MemoryHeapsTest, ImageEstimates) {
    using Orvane::MemoryDetail::EstimateBytes;
    // The two numbers after the extent are layers and mip levels.
    EXPECT_EQ(EstimateBytes(vk::Format::eR16G16B16A16Sfloat, {1920, 1080, 1}, 1, 1),
              1920u * 1080 * 8);
    EXPECT_EQ(EstimateBytes(vk::Format::eB10G11R11UfloatPack32, {1920, 1080, 1}, 1, 1),
              1920u * 1080 * 4);
    // 64x64 texels are 16 x 16 blocks of 16 bytes, 4096 bytes. With mips the estimate adds a
    // third, 4096 * 4 / 3 = 5461, rather than summing the levels, which would give 5488 because
    // the smallest still take whole blocks.
    EXPECT_EQ(EstimateBytes(vk::Format::eBc7UnormBlock, {64, 64, 1}, 1, 7), 5461u);
    // Five texels need two blocks in each direction, so a layer has 4 blocks of 8 bytes, times 6
    // layers.
    EXPECT_EQ(EstimateBytes(vk::Format::eBc1RgbUnormBlock, {5, 5, 1}, 6, 1), 4u * 8 * 6);
    EXPECT_EQ(EstimateBytes(vk::Format::eR16G16B16A16Sfloat, {160, 90, 64}, 1, 1),
              160u * 90 * 64 * 8);
    // A format without a known size counts as nothing instead of failing.
    EXPECT_EQ(EstimateBytes(vk::Format::eUndefined, {64, 64, 1}, 1, 1), 0u);
}

class MemoryTest : public Test::GpuTest {
protected:
    // The variable belongs to the whole process. It is removed even when a test stopped early at
    // an assertion, or it would cap the memory of the tests that follow.
    void TearDown() override {
        unsetenv("ORVANE_VRAM_MB");
        GpuTest::TearDown();
    }
};

TEST_F(MemoryTest, FourPlacementsWithDeviceAddresses) {
    using Orvane::Placement;
    using U = vk::BufferUsageFlagBits;
    struct Case {
        Placement placement;
        bool mapped;
        vk::MemoryPropertyFlags required;
    };
    // Device-local memory has no required flags here because its type depends on the GPU. The
    // other three must be coherent, so that CPU writes and reads need no flush or invalidate.
    const Case cases[] = {{Placement::DeviceLocal, false, {}},
                          {Placement::Upload, true, P::eHostCoherent},
                          {Placement::Staging, true, P::eHostCoherent},
                          {Placement::Readback, true, P::eHostCoherent}};
    const auto& props = memory().allocator->MemoryProperties();
    for (const Case& c : cases) {
        Orvane::Buffer buffer = memory().CreateBuffer(12, U::eStorageBuffer, c.placement);
        ASSERT_TRUE(buffer.buffer);
        EXPECT_NE(buffer.address, 0u);
        // The record keeps the size asked for, even where the allocation behind it is larger.
        EXPECT_EQ(buffer.size, 12u);
        EXPECT_EQ(buffer.mapped != nullptr, c.mapped);
        const auto flags = props.memoryTypes[buffer.allocation->memory_type].propertyFlags;
        EXPECT_EQ(flags & c.required, c.required);
        if (buffer.mapped != nullptr) {
            // Writes the whole buffer, so a pointer that is not really mapped would fault here.
            std::fill_n(buffer.mapped, 12, std::uint8_t{0x5A});
        }
        memory().Destroy(buffer);
        // Destroy clears the caller's record, so a stale handle or address cannot be used by
        // mistake.
        EXPECT_FALSE(buffer.buffer);
        EXPECT_EQ(buffer.address, 0u);
    }
    EXPECT_FALSE(LoggedContains("Orvane memory:"));
    // An empty record, as a failed creation leaves, may be destroyed.
    Orvane::Buffer none{};
    memory().Destroy(none);
    EXPECT_EQ(none.allocation, nullptr);
}

TEST_F(MemoryTest, LargeDeviceBuffersAreLoggedWithTheirPlace) {
    using U = vk::BufferUsageFlagBits;
    // The same size as the buffer below but in system memory, to show that size alone does not
    // bring a log line.
    Orvane::Buffer staging = memory().CreateBuffer(9 * MiB, U::eTransferSrc, Orvane::Placement::Staging);
    EXPECT_FALSE(LoggedContains("Orvane memory:"));
    Orvane::Buffer large = memory().CreateBuffer(9 * MiB, U::eStorageBuffer,
                                                 Orvane::Placement::DeviceLocal);
    ASSERT_TRUE(large.buffer);
    const std::string line = LoggedLine("Orvane memory:");
    // The place is the calling file, and the match stops before the line number so that edits
    // above do not break it. 9 * 2^20 bytes print as 9.0, so a MB here is 2^20 bytes.
    EXPECT_THAT(line, HasSubstr("Orvane memory: 9.0 MB for a buffer at memory_test.cpp:"));
    memory().Destroy(large);
    memory().Destroy(staging);
}

TEST_F(MemoryTest, LiveAllocationsOfTheDeviceNeverOverlap) {
    using U = vk::BufferUsageFlagBits;
    std::vector<Orvane::Buffer> buffers;
    std::vector<Orvane::Image> textures;
    std::mt19937 random{11};
    for (int i = 0; i < 120; ++i) {
        // Every fourth allocation is a texture, so 30 textures and 90 buffers are mixed in the
        // order they are made.
        if (i % 4 == 0) {
            textures.push_back(memory().CreateTexture(vk::Format::eR8G8B8A8Unorm,
                                                      {static_cast<std::uint32_t>(1 + random() % 200),
                                                       static_cast<std::uint32_t>(1 + random() % 200)},
                                                      1, false, {}, false));
            ASSERT_TRUE(textures.back().image);
        } else {
            buffers.push_back(memory().CreateBuffer(1 + random() % 300000, U::eStorageBuffer,
                                                    Orvane::Placement::DeviceLocal));
            ASSERT_TRUE(buffers.back().buffer);
        }
        // Frees the oldest buffer now and then, 17 times in all, as step 0 has none yet. The holes
        // let later allocations land between live ones, where an overlap would show. 103
        // allocations stay live.
        if (i % 7 == 0 && !buffers.empty()) {
            memory().Destroy(buffers.front());
            buffers.erase(buffers.begin());
        }
    }
    std::vector<const Orvane::Gpu::Allocation*> live;
    for (const auto& buffer : buffers) {
        live.push_back(buffer.allocation);
    }
    for (const auto& texture : textures) {
        live.push_back(texture.allocation);
    }
    for (std::size_t a = 0; a < live.size(); ++a) {
        for (std::size_t b = a + 1; b < live.size(); ++b) {
            // Offsets count from the start of their own device memory, so ranges in different
            // memories cannot be compared.
            if (live[a]->memory != live[b]->memory) {
                continue;
            }
            EXPECT_TRUE(live[a]->offset + live[a]->size <= live[b]->offset ||
                        live[b]->offset + live[b]->size <= live[a]->offset);
        }
    }
    // Many small allocations share a few blocks.
    memory().ReadBudget(1);
    // Read after ReadBudget, which brings the counts up to date with the allocations made above.
    EXPECT_GT(memory().blocks, 0u);
    EXPECT_LT(memory().allocator->HeapBudgets()[0].block_count + 0, live.size());
    for (auto& buffer : buffers) {
        memory().Destroy(buffer);
    }
    for (auto& texture : textures) {
        memory().DestroyImage(texture);
    }
}

TEST_F(MemoryTest, ImagesArraysVolumesAndCubes) {
    using U = vk::ImageUsageFlagBits;
    Orvane::Image target = memory().CreateImage(vk::Format::eR16G16B16A16Sfloat, {320, 180},
                                                U::eColorAttachment | U::eSampled,
                                                vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
    ASSERT_TRUE(target.image);
    EXPECT_TRUE(target.view);
    EXPECT_EQ(target.format, static_cast<std::uint32_t>(vk::Format::eR16G16B16A16Sfloat));
    EXPECT_EQ(target.extent, (vk::Extent2D{320, 180}));
    // At least the texel data: 320 x 180 at 8 bytes. The driver may ask for more for alignment or
    // its own layout.
    EXPECT_GE(target.bytes, 320u * 180 * 8);

    // A view in another format than the image's needs the mutable flag, and the list names the
    // formats such views may use.
    const vk::Format views[] = {vk::Format::eR8G8B8A8Unorm, vk::Format::eR8G8B8A8Srgb};
    Orvane::Image array = memory().CreateImage(vk::Format::eR8G8B8A8Unorm, {64, 64},
                                               U::eSampled, vk::ImageAspectFlagBits::eColor, 6,
                                               3, vk::ImageCreateFlagBits::eMutableFormat, views);
    ASSERT_TRUE(array.image && array.view);

    Orvane::Image depth = memory().CreateImage(vk::Format::eD32Sfloat, {128, 128},
                                               U::eDepthStencilAttachment,
                                               vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
    ASSERT_TRUE(depth.image && depth.view);

    Orvane::Image volume = memory().CreateVolume(vk::Format::eR16G16B16A16Sfloat, {160, 90}, 64,
                                                 U::eStorage | U::eSampled);
    ASSERT_TRUE(volume.image && volume.view);
    // The record keeps width and height; the 64 slices are not part of this extent.
    EXPECT_EQ(volume.extent, (vk::Extent2D{160, 90}));
    // 160 x 90 x 64 texels of 8 bytes: 7 MiB, just under the line that is logged.
    EXPECT_FALSE(LoggedContains("volume at"));

    const vk::ComponentMapping swizzle{vk::ComponentSwizzle::eB, vk::ComponentSwizzle::eG,
                                       vk::ComponentSwizzle::eR, vk::ComponentSwizzle::eOne};
    // Seven levels take 64 down to 1. The levels of 2 and 1 texels are smaller than a 4x4 block,
    // which a compressed image has to accept.
    Orvane::Image cube = memory().CreateTexture(vk::Format::eBc1RgbaUnormBlock, {64, 64}, 7,
                                                true, swizzle, true);
    ASSERT_TRUE(cube.image && cube.view);
    Orvane::Image flat = memory().CreateTexture(vk::Format::eR8G8B8A8Unorm, {1, 1}, 1, false, {},
                                                false);
    ASSERT_TRUE(flat.image && flat.view);

    // Goes through pointers so that the cleared fields are those of the images above and not of
    // copies.
    for (Orvane::Image* image : {&target, &array, &depth, &volume, &cube, &flat}) {
        memory().DestroyImage(*image);
        EXPECT_FALSE(image->image);
        EXPECT_EQ(image->allocation, nullptr);
    }
    Orvane::Image none{};
    memory().DestroyImage(none);
}

TEST_F(MemoryTest, BudgetReservationsAndTheirWarning) {
    memory().ReadBudget(3);
    // The subtraction below is unsigned, so a budget under the headroom would wrap to a huge room
    // and make the reservations meaningless.
    ASSERT_GT(memory().budget, Orvane::Memory::Headroom());
    const std::uint64_t room = memory().budget - memory().used - Orvane::Memory::Headroom();
    // A half and a quarter leave a quarter of the room. Another half would reach 1.25 times the
    // room and is refused, and so is the whole.
    EXPECT_TRUE(memory().Reserve(room / 2));
    EXPECT_TRUE(memory().Reserve(room / 4));
    EXPECT_FALSE(memory().Reserve(room / 2));
    EXPECT_FALSE(memory().Reserve(room));
    const std::string logged = Logged();
    // Two reservations were refused, yet the message stands in the log a single time.
    EXPECT_EQ(logged.find("uploads wait for room"), logged.rfind("uploads wait for room"));
    EXPECT_THAT(LoggedLine("uploads wait for room"), HasSubstr("Orvane: device memory is "));
    // A new frame clears the reservations: the refused one fits now.
    memory().ReadBudget(4);
    EXPECT_TRUE(memory().Reserve(room / 2));
}

TEST_F(MemoryTest, VramVariableCapsAndWins) {
    // The cap at the start depends on the GPU and the RAM, so it is remembered instead of written
    // down as a number.
    const std::uint64_t before = memory().cap;
    setenv("ORVANE_VRAM_MB", "2048", 1);
    memory().CapBudget(0);
    EXPECT_EQ(memory().cap, 2 * GiB);
    // The variable wins over the 512 passed in. The cap does not change, so it is not logged a
    // second time.
    memory().CapBudget(512);
    EXPECT_EQ(memory().cap, 2 * GiB);
    const std::string logged = Logged();
    EXPECT_EQ(logged.find("capped at 2048 MB"), logged.rfind("capped at 2048 MB"));
    EXPECT_NE(logged.find("Orvane memory: device-local budget capped at 2048 MB"),
              std::string::npos);

    // Not a number: one warning naming it, then the leading digits (none: no cap of its own).
    setenv("ORVANE_VRAM_MB", "lots", 1);
    memory().CapBudget(1024);
    // Called twice with the same bad text to show that the warning is not repeated.
    memory().CapBudget(1024);
    EXPECT_THAT(LoggedLine("ORVANE_VRAM_MB"), HasSubstr("\"lots\""));
    const std::string again = Logged();
    EXPECT_EQ(again.find("ORVANE_VRAM_MB"), again.rfind("ORVANE_VRAM_MB"));
    // With the variable gone and nothing passed in, the cap has to return to its starting value
    // and not stay at an earlier one.
    unsetenv("ORVANE_VRAM_MB");
    memory().CapBudget(0);
    EXPECT_EQ(memory().cap, before);
}

// Takes the place of vkAllocateMemory in a dispatch table, so its signature and calling convention
// must match the driver's function.
VKAPI_ATTR VkResult VKAPI_CALL RefuseMemory(VkDevice, const VkMemoryAllocateInfo*,
                                            const VkAllocationCallbacks*, VkDeviceMemory*) {
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

// Returns a different error from RefuseMemory, so the log shows which call failed.
VKAPI_ATTR VkResult VKAPI_CALL RefuseViews(VkDevice, const VkImageViewCreateInfo*,
                                           const VkAllocationCallbacks*, VkImageView*) {
    return VK_ERROR_OUT_OF_HOST_MEMORY;
}

TEST_F(MemoryTest, FailedAllocationsReportOnce) {
    // A copy, so the fixture's own device keeps the real function.
    Orvane::Device refusing = device();
    refusing.dispatch.vkAllocateMemory = &RefuseMemory;
    Orvane::Memory broken{refusing};
    // Succeeds although allocations are refused: creating the allocator takes no device memory by
    // itself.
    ASSERT_TRUE(broken.Create());
    using U = vk::BufferUsageFlagBits;
    Orvane::Buffer first = broken.CreateBuffer(100, U::eStorageBuffer, Orvane::Placement::Upload);
    Orvane::Buffer second = broken.CreateBuffer(200, U::eStorageBuffer,
                                                Orvane::Placement::DeviceLocal);
    EXPECT_FALSE(first.buffer);
    EXPECT_FALSE(second.buffer);
    EXPECT_EQ(first.address, 0u);
    const std::string logged = Logged();
    const std::string report = LoggedLine("an allocation failed with");
    EXPECT_THAT(report, HasSubstr("Orvane memory: an allocation failed with ErrorOutOfDeviceMemory; heap 0 of"));
    EXPECT_THAT(report, HasSubstr("budget in use"));
    EXPECT_THAT(report, HasSubstr("; the driver takes"));
    // The report on the heaps comes once for both failures, while the lines below name each buffer
    // by its size.
    EXPECT_EQ(logged.find("an allocation failed"), logged.rfind("an allocation failed"));
    EXPECT_TRUE(LoggedContains("Orvane: no memory for a buffer of 100 bytes"));
    EXPECT_TRUE(LoggedContains("Orvane: no memory for a buffer of 200 bytes"));

    Orvane::Image volume = broken.CreateVolume(vk::Format::eR16G16B16A16Sfloat, {160, 90}, 64,
                                               vk::ImageUsageFlagBits::eSampled);
    EXPECT_FALSE(volume.image);
    EXPECT_TRUE(LoggedContains("Orvane: no memory for a 160x90x64 R16G16B16A16Sfloat volume"));
    // Destroying the record of a failed creation has to be harmless, so callers need no check of
    // their own.
    broken.DestroyImage(volume);
}

// A view the driver refuses makes no image: the image is freed and the record is all zero.
TEST_F(MemoryTest, RefusedViewGivesNoImage) {
    Orvane::Device refusing = device();
    refusing.dispatch.vkCreateImageView = &RefuseViews;
    Orvane::Memory broken{refusing};
    ASSERT_TRUE(broken.Create());
    using U = vk::ImageUsageFlagBits;
    // The image and its memory succeed and then the view fails, so both have to be undone before
    // the empty record is returned.
    const Orvane::Image image = broken.CreateImage(vk::Format::eR8G8B8A8Unorm, {64, 32},
                                                   U::eSampled, vk::ImageAspectFlagBits::eColor,
                                                   1, 1, {}, {});
    EXPECT_FALSE(image.image);
    EXPECT_EQ(image.allocation, nullptr);
    EXPECT_EQ(image.bytes, 0u);
    EXPECT_TRUE(LoggedContains(
        "Orvane: no view for a 64x32 R8G8B8A8Unorm image: ErrorOutOfHostMemory"));
    const Orvane::Image volume = broken.CreateVolume(vk::Format::eR8G8B8A8Unorm, {8, 8}, 8,
                                                     U::eSampled);
    EXPECT_FALSE(volume.image);
    const Orvane::Image texture = broken.CreateTexture(vk::Format::eR8G8B8A8Unorm, {8, 8}, 1,
                                                       false, {}, false);
    EXPECT_FALSE(texture.image);
    broken.ReadBudget(0);
    // None of the three attempts may leave an allocation behind in heap 0. The callers got empty
    // records and could not free one themselves.
    EXPECT_EQ(broken.allocator->HeapBudgets()[0].allocation_count, 0u);
}

namespace Counted {
// The driver's functions, which the counting ones below pass on to. A dispatch entry is a bare
// function pointer and cannot carry state, so this state is global.
PFN_vkAllocateMemory real_allocate = nullptr;
PFN_vkFreeMemory real_free = nullptr;
PFN_vkGetPhysicalDeviceMemoryProperties2 real_properties = nullptr;
int allocations = 0;
int frees = 0;
// Refuses a single allocation: CountAllocate clears it as it reads it.
bool refuse_next = false;
} // namespace Counted

VKAPI_ATTR VkResult VKAPI_CALL CountAllocate(VkDevice device, const VkMemoryAllocateInfo* info,
                                             const VkAllocationCallbacks* callbacks,
                                             VkDeviceMemory* memory) {
    // Reads and clears the flag in one step, so a retry straight after the refusal reaches the
    // driver. A refused call is not counted.
    if (std::exchange(Counted::refuse_next, false)) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    ++Counted::allocations;
    return Counted::real_allocate(device, info, callbacks, memory);
}

VKAPI_ATTR void VKAPI_CALL CountFree(VkDevice device, VkDeviceMemory memory,
                                     const VkAllocationCallbacks* callbacks) {
    ++Counted::frees;
    Counted::real_free(device, memory, callbacks);
}

// A driver budget 32 MiB above nothing in use: every heap is short.
VKAPI_ATTR void VKAPI_CALL ShortBudget(VkPhysicalDevice gpu,
                                       VkPhysicalDeviceMemoryProperties2* properties) {
    // The chain is taken off while the driver fills in the plain properties, then put back, so the
    // budget numbers come from here alone. Leaving it off would hide the structure from the
    // caller.
    void* chained = properties->pNext;
    properties->pNext = nullptr;
    Counted::real_properties(gpu, properties);
    properties->pNext = chained;
    auto* budget = static_cast<VkPhysicalDeviceMemoryBudgetPropertiesEXT*>(chained);
    // Vulkan structures begin with their type, which tells whether the first one in the chain is
    // the budget.
    if (budget != nullptr &&
        budget->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT) {
        // Fills the whole fixed arrays, whatever number of heaps the device has.
        std::fill(std::begin(budget->heapUsage), std::end(budget->heapUsage), 0);
        std::fill(std::begin(budget->heapBudget), std::end(budget->heapBudget), 32 * MiB);
    }
}

class AllocatorReuseTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // Tests build their allocators on this copy. It is a member so that it outlives them.
        counting = device();
        // The real functions must be saved before the entries are replaced. The other way round,
        // CountAllocate would find itself and call itself without end.
        Counted::real_allocate = counting.dispatch.vkAllocateMemory;
        Counted::real_free = counting.dispatch.vkFreeMemory;
        Counted::real_properties = counting.dispatch.vkGetPhysicalDeviceMemoryProperties2;
        counting.dispatch.vkAllocateMemory = &CountAllocate;
        counting.dispatch.vkFreeMemory = &CountFree;
        // The counters are global and would carry over from the test before.
        Counted::allocations = Counted::frees = 0;
        Counted::refuse_next = false;
    }

    struct Made {
        vk::Buffer buffer;
        Orvane::Gpu::Allocation* allocation = nullptr;
    };

    // A failure is recorded but does not stop the test, because a function that returns a value
    // cannot use ASSERT. Callers check the allocation for null before they read it.
    static Made Make(Orvane::Gpu::Allocator& allocator, std::uint64_t bytes) {
        const vk::BufferCreateInfo info{{}, bytes, vk::BufferUsageFlagBits::eStorageBuffer};
        Made made;
        EXPECT_EQ(allocator.CreateBuffer(info, {}, made.buffer, made.allocation),
                  vk::Result::eSuccess);
        return made;
    }

    // Finds the heap through a live allocation, as its number differs between devices. The
    // allocation must not be destroyed yet. The result is a copy, so it stays as it was when later
    // calls change the heap.
    static HeapBudget HeapOf(Orvane::Gpu::Allocator& allocator, const Made& made) {
        const auto& props = allocator.MemoryProperties();
        return allocator.HeapBudgets()[props.memoryTypes[made.allocation->memory_type].heapIndex];
    }

    Orvane::Device counting;
};

// 1 MiB blocks holding two 400 KiB buffers each, at most 2 MiB of them kept empty: a second
// burst reuses the kept blocks, which still count as the heap's blocks and usage but not as
// allocations, and the allocator's end gives them back.
TEST_F(AllocatorReuseTest, EmptyBlocksAreKeptUpToTheCapAndReused) {
    std::vector<vk::DeviceMemory> kept;
    {
        Orvane::Gpu::Allocator allocator{counting, false, MiB, 2 * MiB};
        std::vector<Made> burst;
        for (int i = 0; i < 6; ++i) {
            burst.push_back(Make(allocator, 400 << 10));
            ASSERT_NE(burst.back().allocation, nullptr);
        }
        // Two buffers take 800 KiB of a 1024 KiB block and a third does not fit in the 224 left,
        // so six buffers need three blocks.
        EXPECT_EQ(Counted::allocations, 3);
        // Stays allocated through the loop below, because HeapOf needs a live allocation to find
        // the heap.
        const Made probe = burst.front();
        for (const Made& made : burst) {
            if (std::find(kept.begin(), kept.end(), made.allocation->memory) == kept.end()) {
                kept.push_back(made.allocation->memory);
            }
        }
        for (std::size_t i = 1; i < burst.size(); ++i) {
            allocator.DestroyBuffer(burst[i].buffer, burst[i].allocation);
        }
        const HeapBudget held = HeapOf(allocator, probe);
        // One block still holds the probe. The other two are empty and just fill the 2 MiB that
        // may be kept.
        EXPECT_EQ(held.block_count, 3u);
        EXPECT_EQ(held.allocation_count, 1u);
        allocator.DestroyBuffer(probe.buffer, probe.allocation);
        // The probe's block is now empty as well. Keeping it would make 3 MiB, so one block goes
        // back to the driver.
        EXPECT_EQ(Counted::frees, 1);

        burst.clear();
        // Four buffers fill exactly the two blocks that were kept.
        for (int i = 0; i < 4; ++i) {
            burst.push_back(Make(allocator, 400 << 10));
            ASSERT_NE(burst.back().allocation, nullptr);
            EXPECT_NE(std::find(kept.begin(), kept.end(), burst.back().allocation->memory),
                      kept.end());
        }
        EXPECT_EQ(Counted::allocations, 3);
        const Made last = burst.back();
        for (const Made& made : burst) {
            // Compared by address, since Made has no equality. The last buffer stays alive for
            // HeapOf, as the probe did.
            if (&made != &burst.back()) {
                allocator.DestroyBuffer(made.buffer, made.allocation);
            }
        }
        const HeapBudget before = HeapOf(allocator, last);
        allocator.DestroyBuffer(last.buffer, last.allocation);
        EXPECT_EQ(before.allocation_count, 1u);
        std::uint64_t blocks = 0;
        std::uint64_t bytes = 0;
        std::uint64_t allocations = 0;
        std::uint64_t usage = 0;
        // Sums over the heaps, because which of them holds the blocks depends on the device.
        for (const HeapBudget& heap : allocator.HeapBudgets()) {
            blocks += heap.block_count;
            bytes += heap.block_bytes;
            // Counts and bytes go into one sum: both are unsigned, so zero means that both are
            // zero.
            allocations += heap.allocation_count + heap.allocation_bytes;
            usage += heap.usage;
        }
        EXPECT_EQ(blocks, 2u);
        EXPECT_EQ(bytes, 2 * MiB);
        EXPECT_EQ(allocations, 0u);
        EXPECT_EQ(usage, 2 * MiB);
        EXPECT_EQ(Counted::frees, 1);
    }
    // The allocator's destructor returned the two kept blocks, so the frees match the three
    // allocations.
    EXPECT_EQ(Counted::frees, 3);
}

// A short heap keeps nothing, and an allocation the driver refuses takes the kept blocks back
// from the driver's hands first.
TEST_F(AllocatorReuseTest, ShortHeapsAndRefusedAllocationsGiveEmptyBlocksBack) {
    Orvane::Device short_heaps = counting;
    short_heaps.dispatch.vkGetPhysicalDeviceMemoryProperties2 = &ShortBudget;
    {
        Orvane::Gpu::Allocator allocator{short_heaps, true, MiB, 4 * MiB};
        const Made made = Make(allocator, 400 << 10);
        ASSERT_NE(made.allocation, nullptr);
        allocator.DestroyBuffer(made.buffer, made.allocation);
        // The block goes back at once although 4 MiB could be kept: the short budget comes before
        // the cap.
        EXPECT_EQ(Counted::frees, 1);
        for (const HeapBudget& heap : allocator.HeapBudgets()) {
            EXPECT_EQ(heap.block_count, 0u);
            EXPECT_EQ(heap.budget, 32 * MiB);
        }
    }

    // The first allocator has already added to the counters, and the numbers below are for the
    // second one alone.
    Counted::allocations = Counted::frees = 0;
    Orvane::Gpu::Allocator allocator{counting, false, MiB, 4 * MiB};
    std::vector<Made> burst;
    // Six buffers take three blocks again. At 3 MiB these stay under the cap of 4, so freeing the
    // buffers returns nothing.
    for (int i = 0; i < 6; ++i) {
        burst.push_back(Make(allocator, 400 << 10));
    }
    for (const Made& made : burst) {
        allocator.DestroyBuffer(made.buffer, made.allocation);
    }
    EXPECT_EQ(Counted::frees, 0);
    // Larger than half a block: memory of its own, refused once.
    Counted::refuse_next = true;
    // 700 KiB is above the 512 KiB that half a block allows. The first try is refused, the three
    // empty blocks are returned, and the second try reaches the driver.
    const Made large = Make(allocator, 700 << 10);
    ASSERT_NE(large.allocation, nullptr);
    EXPECT_EQ(Counted::frees, 3);
    const HeapBudget heap = HeapOf(allocator, large);
    EXPECT_EQ(heap.block_count, 1u);
    // The one block left is the buffer's own memory, as large as its allocation and not the usual
    // 1 MiB.
    EXPECT_EQ(heap.block_bytes, large.allocation->size);
    allocator.DestroyBuffer(large.buffer, large.allocation);
}

// A burst of texture conversions as large as may be in flight: 64 MiB of 4 MiB textures, each
// staged 256 bytes past its tiling block, and their detiled output. Freed and made again, it
// finds every block it needs kept, so its pages are met before.
TEST_F(AllocatorReuseTest, ABurstOfTextureConversionsIsMadeAgainInKeptBlocks) {
    Orvane::Memory memory{counting};
    ASSERT_TRUE(memory.Create());
    using U = vk::BufferUsageFlagBits;
    const auto burst = [&memory] {
        std::vector<Orvane::Buffer> made;
        // Sixteen rounds of 4 MiB make the 64 MiB. All buffers exist before the first is
        // destroyed; freeing inside this loop would let a single block serve every round.
        for (int i = 0; i < 16; ++i) {
            made.push_back(memory.CreateBuffer(
                4 * MiB + 256, U::eTransferSrc | U::eUniformBuffer | U::eStorageBuffer,
                Orvane::Placement::Staging));
            made.push_back(memory.CreateBuffer(4 * MiB, U::eTransferSrc | U::eStorageBuffer,
                                               Orvane::Placement::DeviceLocal));
        }
        for (Orvane::Buffer& buffer : made) {
            EXPECT_TRUE(buffer.buffer);
            memory.Destroy(buffer);
        }
    };
    burst();
    // How many blocks a burst takes depends on the device, so the number is remembered and
    // compared instead of fixed.
    const int allocations = Counted::allocations;
    EXPECT_GT(allocations, 0);
    burst();
    EXPECT_EQ(Counted::allocations, allocations);
    // Nothing was freed between or after the bursts, so the amount Memory lets its allocator keep
    // covers a whole burst.
    EXPECT_EQ(Counted::frees, 0);
}

} // namespace
