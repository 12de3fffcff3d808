#include <atomic>
#include <cstring>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/textures/texture_detile.h"
#include "graphics/orvane/textures/texture_layout.h"
#include "graphics/orvane/textures/texture_tiler.h"

namespace {

using Orvane::Buffer;
using Orvane::Placement;
using Orvane::Textures::DescriptorFields;
using Orvane::Textures::Layout;

DescriptorFields Texture(std::uint32_t tile_mode, std::uint32_t bits, std::uint32_t width,
                         std::uint32_t height) {
    DescriptorFields f;
    f.address = 0x20000000;
    f.data_format = ::Test::DataFormatOf(bits);
    f.number_format = bits == 128 ? 7 : 4;
    f.width = f.pitch = width;
    f.height = height;
    f.selects = {4, 5, 6, 7};
    f.last_level = static_cast<std::uint32_t>(std::bit_width(std::max(width, height))) - 1;
    f.tile_mode = tile_mode;
    f.type = Orvane::Textures::Type2D;
    f.depth = 1;
    return f;
}

// A cube whose macro-tiled levels end at level 1 or 2 and whose last levels are 1x1.
DescriptorFields Cube(std::uint32_t tile_mode, std::uint32_t bits) {
    auto fields = Texture(tile_mode, bits, 520, 300);
    fields.type = Orvane::Textures::TypeCube;
    return fields;
}

Layout Describe(const DescriptorFields& fields, std::uint32_t first_level = 0) {
    Layout layout;
    EXPECT_TRUE(Orvane::Textures::Describe(&layout, ::Test::MakeDescriptor(fields), first_level));
    return layout;
}

// The pixel index bit orders of the 8x8 micro tile: bit i of the index is coordinate bit
// order[i] (0 to 2: x0 to x2, 3 to 5: y0 to y2).
TEST(TextureTiler, MicroTilesPackTheCoordinateBitsInTheirOrder) {
    struct Row {
        std::uint32_t mode, bits;
        std::array<std::uint32_t, 6> order;
    };
    const Row rows[] = {
        {0, 8, {0, 1, 2, 4, 3, 5}},  {0, 16, {0, 1, 2, 3, 4, 5}},  {0, 32, {0, 1, 3, 2, 4, 5}},
        {0, 64, {0, 3, 1, 2, 4, 5}}, {0, 128, {0, 3, 1, 4, 2, 5}}, {1, 8, {0, 3, 1, 4, 2, 5}},
        {1, 32, {0, 3, 1, 4, 2, 5}}, {1, 128, {0, 3, 1, 4, 2, 5}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(fmt::format("micro tile mode {}, {} bits", row.mode, row.bits));
        for (std::uint32_t i = 0; i < 6; ++i) {
            const std::uint32_t bit = row.order[i];
            const std::uint32_t x = bit < 3 ? 1u << bit : 0;
            const std::uint32_t y = bit < 3 ? 0 : 1u << (bit - 3);
            EXPECT_EQ(::Test::MicroTiledAddress(x, y, 0, row.bits, 8, 8, row.mode),
                      (std::uint64_t{1} << i) * row.bits / 8)
                << "coordinate bit " << bit;
        }
        // The next micro tile to the right, the next row of tiles, the next slice.
        const std::uint64_t tile = 64 * row.bits / 8;
        EXPECT_EQ(::Test::MicroTiledAddress(8, 0, 0, row.bits, 24, 16, row.mode), tile);
        EXPECT_EQ(::Test::MicroTiledAddress(0, 8, 0, row.bits, 24, 16, row.mode), 3 * tile);
        EXPECT_EQ(::Test::MicroTiledAddress(0, 0, 1, row.bits, 24, 16, row.mode), 6 * tile);
    }
}

// Every element of every level lands on its own place inside its level, for each tiled mode,
// element size, macro-tiled and micro-tiled level, and slice.
TEST(TextureTiler, EveryElementHasItsOwnPlaceInItsLevel) {
    for (const std::uint32_t mode : {9u, 10u, 13u, 14u}) {
        for (const std::uint32_t bits : {8u, 16u, 32u, 64u, 128u}) {
            SCOPED_TRACE(fmt::format("tile mode {}, {} bits", mode, bits));
            const Layout layout = Describe(Cube(mode, bits));
            if (mode == 10 || mode == 14) {
                ASSERT_NE(layout.micro_tiled_mask, 0u);
                ASSERT_EQ(layout.micro_tiled_mask & 2, 0u) << "level 1 is macro-tiled";
            }
            const std::uint32_t bytes = bits / 8;
            for (std::uint32_t i = 0; i < layout.levels; ++i) {
                SCOPED_TRACE(i);
                const auto& level = layout.level[i];
                std::vector<bool> taken(level.size / bytes);
                for (std::uint64_t e = 0; e < taken.size(); ++e) {
                    const std::uint64_t address = ::Test::TiledAddress(layout, i, e);
                    ASSERT_EQ(address % bytes, 0u);
                    ASSERT_LT(address / bytes, taken.size()) << "element " << e;
                    ASSERT_FALSE(taken[address / bytes]) << "element " << e;
                    taken[address / bytes] = true;
                }
            }
        }
    }
}

class TextureDetileTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        ASSERT_TRUE(Orvane::TextureDetile::Start(device())) << Logged();
    }
    void TearDown() override {
        Orvane::TextureDetile::Stop();
        GpuTest::TearDown();
    }

    // Detiles the tiled bytes of the layout from its first level on the GPU, as the conversion
    // lays them out: the tiling block at 0 of the staging buffer and the bytes from 256.
    std::vector<std::uint8_t> Detile(const Layout& layout, const std::vector<std::uint8_t>& tiled) {
        Buffer staging = memory().CreateBuffer(tiled.size() + 256,
                                               vk::BufferUsageFlagBits::eStorageBuffer |
                                                   vk::BufferUsageFlagBits::eUniformBuffer,
                                               Placement::Staging);
        Buffer output = memory().CreateBuffer(tiled.size(), vk::BufferUsageFlagBits::eStorageBuffer,
                                              Placement::Readback);
        std::vector<std::uint8_t> read;
        if (staging.mapped != nullptr && output.mapped != nullptr) {
            const auto info = Orvane::TextureDetile::MakeTilingInfo(layout, 0);
            std::memcpy(staging.mapped, &info, sizeof(info));
            std::memcpy(staging.mapped + 256, tiled.data(), tiled.size());
            std::memset(output.mapped, 0xEE, tiled.size());
            bool recorded = false;
            const auto& d = device().dispatch;
            RunCommands([&](vk::CommandBuffer cmd) {
                recorded = Orvane::TextureDetile::Record(cmd, staging.buffer, 256, output.buffer,
                                                         staging.buffer, 0, layout);
                const vk::MemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eComputeShader,
                                                 vk::AccessFlagBits2::eShaderStorageWrite,
                                                 vk::PipelineStageFlagBits2::eHost,
                                                 vk::AccessFlagBits2::eHostRead};
                cmd.pipelineBarrier2(vk::DependencyInfo{{}, barrier}, d);
            });
            EXPECT_TRUE(recorded);
            read.assign(output.mapped, output.mapped + tiled.size());
        }
        EXPECT_NE(staging.mapped, nullptr);
        EXPECT_NE(output.mapped, nullptr);
        memory().Destroy(staging);
        memory().Destroy(output);
        return read;
    }

    // Tiles random texels, detiles them and compares the rows, level by level.
    void ExpectRoundTrip(const Layout& layout, std::uint32_t seed) {
        const std::vector<std::uint8_t> linear = ::Test::RandomBytes(layout.first_bytes, seed);
        const std::vector<std::uint8_t> tiled = ::Test::Tile(layout, linear);
        ASSERT_EQ(tiled.size(), linear.size());
        const std::vector<std::uint8_t> read = Detile(layout, tiled);
        ASSERT_EQ(read.size(), linear.size());
        for (std::uint32_t i = layout.first_level; i < layout.levels; ++i) {
            const auto& level = layout.level[i];
            const auto begin = level.offset - layout.first_offset;
            EXPECT_TRUE(std::equal(linear.begin() + begin, linear.begin() + begin + level.size,
                                   read.begin() + begin))
                << "level " << i;
        }
    }
};

// Also with the programs of a device without 64-bit integers, which move the same units in
// 32-bit words.
TEST_F(TextureDetileTest, EveryTiledModeAndElementSizeDetilesAllLevelsOfEveryFace) {
    for (const bool without_int64 : {false, true}) {
        SCOPED_TRACE(without_int64 ? "without 64-bit integers" : "with 64-bit integers");
        Orvane::TextureDetileDetail::StartWithoutInt64(without_int64);
        ASSERT_TRUE(Orvane::TextureDetile::Start(device())) << Logged();
        Orvane::TextureDetileDetail::StartWithoutInt64(false);
        for (const std::uint32_t mode : {9u, 10u, 13u, 14u}) {
            for (const std::uint32_t bits : {8u, 16u, 32u, 64u, 128u}) {
                SCOPED_TRACE(fmt::format("tile mode {}, {} bits", mode, bits));
                ExpectRoundTrip(Describe(Cube(mode, bits)), mode * 1000 + bits);
            }
        }
    }
}

TEST_F(TextureDetileTest, BlockFormatsAndLaterFirstLevelsDetile) {
    // BC3 and BC1 textures count 4x4 blocks; a conversion from level 2 starts in the middle.
    auto bc3 = Texture(14, 128, 1024, 512);
    bc3.data_format = 37;
    bc3.number_format = 0;
    ExpectRoundTrip(Describe(bc3), 1);
    auto bc1 = Texture(13, 64, 300, 200);
    bc1.data_format = 35;
    bc1.number_format = 9;
    ExpectRoundTrip(Describe(bc1), 2);
    const Layout later = Describe(Texture(10, 32, 1024, 1024), 2);
    ASSERT_EQ(later.first_level, 2u);
    ASSERT_NE(later.first_offset, 0u);
    ExpectRoundTrip(later, 3);
}

VkResult FailingSeventhPipeline(VkDevice device, VkPipelineCache cache, std::uint32_t count,
                                const VkComputePipelineCreateInfo* infos,
                                const VkAllocationCallbacks* allocator, VkPipeline* pipelines);
PFN_vkCreateComputePipelines g_real_create = nullptr;
// The builds run on several threads at once.
std::atomic<int> g_creates = 0;

VkResult FailingSeventhPipeline(VkDevice device, VkPipelineCache cache, std::uint32_t count,
                                const VkComputePipelineCreateInfo* infos,
                                const VkAllocationCallbacks* allocator, VkPipeline* pipelines) {
    if (++g_creates == 7) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    return g_real_create(device, cache, count, infos, allocator, pipelines);
}

TEST_F(TextureDetileTest, AFailedPipelineFailsTheStartAndNamesItsModeAndSize) {
    Orvane::Device failing = device();
    g_real_create = failing.dispatch.vkCreateComputePipelines;
    g_creates = 0;
    failing.dispatch.vkCreateComputePipelines = &FailingSeventhPipeline;
    EXPECT_FALSE(Orvane::TextureDetile::Start(failing));
    // The pipelines are made at once, so which one is the seventh made is not known: one line
    // names it, and every other pipeline was still tried.
    const std::string logged = Logged();
    const std::string line = "Orvane: no detile pipeline for tile mode ";
    int named = 0;
    for (const std::uint32_t mode : {9u, 10u, 13u, 14u}) {
        for (const std::uint32_t bits : {8u, 16u, 32u, 64u, 128u}) {
            const std::string text = line + std::to_string(mode) + ", " + std::to_string(bits) +
                                     " bits";
            named += logged.find(text) != std::string::npos ? 1 : 0;
        }
    }
    EXPECT_EQ(named, 1) << logged;
    EXPECT_EQ(g_creates, 20);
    Buffer buffer = memory().CreateBuffer(4096, vk::BufferUsageFlagBits::eStorageBuffer,
                                          Placement::DeviceLocal);
    RunCommands([&](vk::CommandBuffer cmd) {
        EXPECT_FALSE(Orvane::TextureDetile::Record(cmd, buffer.buffer, 0, buffer.buffer,
                                                   buffer.buffer, 0,
                                                   Describe(Texture(13, 32, 8, 8))));
    });
    memory().Destroy(buffer);
}

// 16 MiB of 8-bit elements, to the last one, where an address passes 24 bits.
TEST_F(TextureDetileTest, A4096Square8BitTextureDetilesToItsLastElement) {
    auto fields = Texture(10, 8, 4096, 4096);
    fields.last_level = 0;
    const Layout layout = Describe(fields);
    ASSERT_EQ(layout.first_bytes, 4096u * 4096);
    ExpectRoundTrip(layout, 4);
    auto odd = Texture(13, 8, 4096, 4104);
    odd.last_level = 0;
    ExpectRoundTrip(Describe(odd), 5);
}

// Where the device allows fewer groups, one texture takes many dispatches, each from the
// element the last one stopped at, and the last one a part of the groups (here 129 groups of
// 16,384 elements in two dispatches).
TEST_F(TextureDetileTest, DispatchesSplitAtTheGroupLimitCoverEveryElement) {
    Orvane::TextureDetileDetail::LimitGroups(100);
    for (const std::uint32_t mode : {10u, 13u}) {
        SCOPED_TRACE(mode);
        auto fields = Texture(mode, 8, 2048, 1032);
        fields.last_level = 0;
        ExpectRoundTrip(Describe(fields), 6);
    }
}

} // namespace
