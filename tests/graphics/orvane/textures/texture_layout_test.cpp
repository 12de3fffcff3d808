/*
 * Checks on the CPU alone how a texture descriptor is turned into a host format, a channel mapping
 * and a layout of levels in memory. The tests build descriptors from plain fields with
 * MakeDescriptor, then compare what IsConvertible, Swizzle and Describe make of them with tables
 * of expected values. Refusals are tested as closely as successes, since a refused descriptor must
 * also leave a cleared layout. The last test ties the fields to fixed descriptor words in both
 * directions, which is what lets the other tests trust the descriptors they build. Vulkan is
 * needed only for the names of its enums.
 */
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan_core.h>

#include "graphics/orvane/textures/texture_layout.h"
#include "graphics/orvane/textures/texture_tiler.h"

namespace {

using Orvane::Textures::Descriptor;
using Orvane::Textures::DescriptorFields;
using Orvane::Textures::Layout;

// A single 2D texture with its selects in plain order and a pitch equal to its width. last_level
// keeps its default, and the cases that leave it alone expect one level.
DescriptorFields Texture(std::uint32_t data, std::uint32_t number, std::uint32_t tile_mode,
                         std::uint32_t width, std::uint32_t height) {
    DescriptorFields f;
    f.address = 0x10000000;
    f.data_format = data;
    f.number_format = number;
    f.width = width;
    f.height = height;
    f.pitch = width;
    f.selects = {4, 5, 6, 7};
    f.tile_mode = tile_mode;
    f.type = Orvane::Textures::Type2D;
    f.depth = 1;
    return f;
}

// Takes the fields by value and returns the changed copy, so a case can adjust a descriptor inside
// its initializer.
DescriptorFields With(DescriptorFields f, auto change) {
    change(f);
    return f;
}

// The enum values as plain integers, the type the layout's mapping is compared in.
constexpr std::uint32_t R = VK_COMPONENT_SWIZZLE_R;
constexpr std::uint32_t G = VK_COMPONENT_SWIZZLE_G;
constexpr std::uint32_t B = VK_COMPONENT_SWIZZLE_B;
constexpr std::uint32_t A = VK_COMPONENT_SWIZZLE_A;
constexpr std::uint32_t Zero = VK_COMPONENT_SWIZZLE_ZERO;
constexpr std::uint32_t One = VK_COMPONENT_SWIZZLE_ONE;

// One expected level. Pitch and height are the padded ones, counted in texels even for block
// formats: 32x32 texels of BC1 are 8x8 blocks of 8 bytes, 512 bytes. The size covers every slice
// of the level, and the offset counts from the start of the texture.
struct Level {
    std::uint32_t pitch, height, size, offset;
};

// One descriptor and what Describe should say of it. The defaults describe a plain 32-bit texture
// of one level and one layer, so a case names only what differs. Designated initializers must
// follow the order of declaration, so moving a field here breaks the table.
struct Case {
    const char* what;
    // Also the source of the expected width, height and tile mode, which the layout has to pass on
    // unchanged.
    DescriptorFields fields;
    // The level asked for, which may lie past the last one; `first` is the level actually
    // expected.
    std::uint32_t first_request = 0;
    // Expected; the level list may be left empty where the case is about something else.
    VkFormat format;
    // Which channel each output reads, after both the descriptor's selects and the host format's
    // channel order are applied.
    std::array<std::uint32_t, 4> mapping = {R, G, B, A};
    // `levels` counts the whole chain and `upload` only those from `first` down to the 1x1 level.
    // The 256x256 texture has 9 levels, so a start at level 2 leaves 7 to upload.
    std::uint32_t levels = 1, first = 0, first_width = 0, first_height = 0, upload = 1;
    std::uint32_t layers = 1, bits = 32;
    bool block = false;
    // Bit i is set when level i of a macro-tiled texture is laid out in micro tiles. 0x1FC is bits
    // 2 to 8: levels 0 and 1 stay macro-tiled.
    std::uint32_t mask = 0;
    // A total of 0 stands for "not given" and turns off the checks of total size, first offset and
    // first bytes.
    std::uint32_t total = 0, first_offset = 0;
    std::vector<Level> level = {};
};

// Runs each case through IsConvertible and Describe and compares the whole layout. The cases
// differ from one another in as little as possible, so the name of a failing one points at the
// rule that broke.
TEST(TextureLayout, DescribesTheDescriptorsOfEveryRule) {
    // clang-format off
    const std::vector<Case> cases = {
        {.what = "an 11_11_10 float texture swaps its red and blue selects",
         .fields = Texture(7, 7, 8, 16, 16),
         .format = VK_FORMAT_B10G11R11_UFLOAT_PACK32,
         .mapping = {B, G, R, A},
         .first_width = 16, .first_height = 16,
         .total = 1024,
         .level = {{16, 16, 1024, 0}}},
        {.what = "a one-channel texture reads alpha from red; linear 10 wide and 4 high",
         .fields = With(Texture(1, 0, 8, 10, 4), [](auto& f) { f.selects = {4, 0, 1, 7}; }),
         .format = VK_FORMAT_R8_UNORM,
         .mapping = {R, Zero, One, R},
         .first_width = 10, .first_height = 4, .bits = 8,
         .total = 256,
         .level = {{64, 4, 256, 0}}},
        {.what = "a linear texture 10 wide and 1 high is 256 wide",
         .fields = Texture(1, 0, 8, 10, 1),
         .format = VK_FORMAT_R8_UNORM,
         .mapping = {R, G, B, R},
         .first_width = 10, .first_height = 1, .bits = 8,
         .total = 256,
         .level = {{256, 1, 256, 0}}},
        {.what = "a macro-tiled 256x256 32-bit texture is micro-tiled from level 2",
         .fields = With(Texture(10, 0, 10, 256, 256), [](auto& f) { f.last_level = 8; }),
         .format = VK_FORMAT_R8G8B8A8_UNORM,
         .levels = 9, .first_width = 256, .first_height = 256, .upload = 9,
         .mask = 0x1FC,
         .total = 350208,
         .level = {{256, 256, 262144, 0}, {128, 128, 65536, 262144}, {64, 64, 16384, 327680},
                   {32, 32, 4096, 344064}, {16, 16, 1024, 348160}, {8, 8, 256, 349184},
                   {8, 8, 256, 349440}, {8, 8, 256, 349696}, {8, 8, 256, 349952}}},
        {.what = "the same from level 2",
         .fields = With(Texture(10, 0, 10, 256, 256), [](auto& f) { f.last_level = 8; }),
         .first_request = 2,
         .format = VK_FORMAT_R8G8B8A8_UNORM,
         .levels = 9, .first = 2, .first_width = 64, .first_height = 64, .upload = 7,
         .mask = 0x1FC,
         .total = 350208, .first_offset = 327680},
        {.what = "a 4x4 BC1 texture in tile mode 13 is one 8x8-block tile",
         .fields = Texture(35, 0, 13, 4, 4),
         .format = VK_FORMAT_BC1_RGBA_UNORM_BLOCK,
         .first_width = 4, .first_height = 4, .bits = 64, .block = true,
         .total = 512,
         .level = {{32, 32, 512, 0}}},
        {.what = "a linear BC1 cube 4 texels high records the 4 rows its faces hold",
         .fields = With(Texture(35, 0, 8, 4, 4), [](auto& f) { f.type = 11; }),
         .format = VK_FORMAT_BC1_RGBA_UNORM_BLOCK,
         .first_width = 4, .first_height = 4, .layers = 6, .bits = 64, .block = true,
         .total = 3072,
         .level = {{256, 4, 3072, 0}}},
        {.what = "a macro-tiled BC3 texture records texels",
         .fields = Texture(37, 9, 14, 256, 256),
         .format = VK_FORMAT_BC3_SRGB_BLOCK,
         .first_width = 256, .first_height = 256, .bits = 128, .block = true,
         .total = 65536,
         .level = {{256, 256, 65536, 0}}},
        {.what = "a request for level 20 of 5 levels starts at level 4",
         .fields = With(Texture(10, 0, 8, 64, 64), [](auto& f) { f.last_level = 4; }),
         .first_request = 20,
         .format = VK_FORMAT_R8G8B8A8_UNORM,
         .levels = 5, .first = 4, .first_width = 4, .first_height = 4, .upload = 1,
         .total = 22272, .first_offset = 22016,
         .level = {{64, 64, 16384, 0}, {32, 32, 4096, 16384}, {16, 16, 1024, 20480},
                   {16, 8, 512, 21504}, {16, 4, 256, 22016}}},
        {.what = "levels to upload stop at the 1x1 level",
         .fields = With(Texture(10, 0, 8, 16, 16), [](auto& f) { f.last_level = 8; }),
         .format = VK_FORMAT_R8G8B8A8_UNORM,
         .levels = 9, .first_width = 16, .first_height = 16, .upload = 5},
        {.what = "pow2 pad rounds a micro-tiled level up before the 256-byte rule",
         .fields = With(Texture(1, 0, 9, 10, 6), [](auto& f) { f.pow2_pad = true; }),
         .format = VK_FORMAT_R8_UNORM,
         .mapping = {R, G, B, R},
         .first_width = 10, .first_height = 6, .bits = 8,
         .total = 256,
         .level = {{32, 8, 256, 0}}},
        {.what = "a cube has 6 layers",
         .fields = With(Texture(10, 0, 13, 16, 16), [](auto& f) { f.type = 11; }),
         .format = VK_FORMAT_R8G8B8A8_UNORM,
         .first_width = 16, .first_height = 16, .layers = 6,
         .total = 6144,
         .level = {{16, 16, 6144, 0}}},
        {.what = "a padded cube lays out 8 slices",
         .fields = With(Texture(10, 0, 13, 16, 16),
                        [](auto& f) {
                            // Six faces are rounded up to 8 slices in memory, 8 * 1024 = 8192
                            // bytes, while the image still gets 6 layers. Without the padding the
                            // same cube takes 6144.
                            f.type = 11;
                            f.pow2_pad = true;
                        }),
         .format = VK_FORMAT_R8G8B8A8_UNORM,
         .first_width = 16, .first_height = 16, .layers = 6,
         .total = 8192},
        {.what = "a texture of 3 slices lays out 3",
         .fields = With(Texture(10, 0, 13, 16, 16), [](auto& f) { f.depth = 3; }),
         .format = VK_FORMAT_R8G8B8A8_UNORM,
         .first_width = 16, .first_height = 16,
         .total = 3072},
        {.what = "a volume lays out one slice",
         .fields = With(Texture(10, 0, 13, 16, 16),
                        [](auto& f) {
                            // The depth of 4 must not reach the size: one 16x16 slice of 32-bit
                            // texels is 1024 bytes. The 2D texture of depth 3 above does count its
                            // slices.
                            f.type = 10;
                            f.depth = 4;
                        }),
         .format = VK_FORMAT_R8G8B8A8_UNORM,
         .first_width = 16, .first_height = 16,
         .total = 1024},
        {.what = "a multisampled texture has one level",
         .fields = With(Texture(10, 0, 8, 64, 64),
                        [](auto& f) {
                            // The last_level of 3 is ignored for this type, so the total stays at
                            // 64 * 64 * 4 = 16384.
                            f.type = 14;
                            f.last_level = 3;
                        }),
         .format = VK_FORMAT_R8G8B8A8_UNORM,
         .first_width = 64, .first_height = 64,
         .total = 16384},
        {.what = "a macro-tiled 8-bit texture aligns to 256 x 128; level 1 is micro-tiled",
         .fields = With(Texture(1, 0, 14, 300, 130), [](auto& f) { f.last_level = 1; }),
         .format = VK_FORMAT_R8_UNORM,
         .mapping = {R, G, B, R},
         .levels = 2, .first_width = 300, .first_height = 130, .upload = 2, .bits = 8,
         .mask = 0x2,
         .total = 142592,
         .level = {{512, 256, 131072, 0}, {160, 72, 11520, 131072}}},
        {.what = "a macro-tiled 16-bit texture aligns to 128 x 128",
         .fields = Texture(2, 0, 10, 130, 1),
         .format = VK_FORMAT_R16_UNORM,
         .mapping = {R, G, B, R},
         .first_width = 130, .first_height = 1, .bits = 16,
         .total = 65536,
         .level = {{256, 128, 65536, 0}}},
        {.what = "a macro-tiled 64-bit texture aligns to 128 x 64",
         .fields = Texture(12, 7, 14, 1, 65),
         .format = VK_FORMAT_R16G16B16A16_SFLOAT,
         .first_width = 1, .first_height = 65, .bits = 64,
         .total = 131072,
         .level = {{128, 128, 131072, 0}}},
        {.what = "a macro-tiled 128-bit texture aligns to 64 x 64",
         .fields = Texture(14, 7, 10, 64, 64),
         .format = VK_FORMAT_R32G32B32A32_SFLOAT,
         .first_width = 64, .first_height = 64, .bits = 128,
         .total = 65536,
         .level = {{64, 64, 65536, 0}}},
        {.what = "the pitch, not the width, lays out the levels",
         .fields = With(Texture(10, 0, 8, 20, 4), [](auto& f) { f.pitch = 40; }),
         .format = VK_FORMAT_R8G8B8A8_UNORM,
         .first_width = 20, .first_height = 4,
         .total = 768,
         .level = {{48, 4, 768, 0}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Names the case in every failure below, since the checks themselves are shared by all of
        // them.
        SCOPED_TRACE(c.what);
        const Descriptor d = ::Test::MakeDescriptor(c.fields);
        // An ASSERT leaves the whole test, so the cases after a refused one aren't run. The
        // EXPECTs further down let the rest go on.
        ASSERT_TRUE(Orvane::Textures::IsConvertible(d));
        Layout l;
        ASSERT_TRUE(Orvane::Textures::Describe(&l, d, c.first_request));
        EXPECT_EQ(l.format, static_cast<std::uint32_t>(c.format));
        EXPECT_EQ(l.mapping, c.mapping);
        // The width and height of level 0, whichever level was asked for. Only first_width and
        // first_height follow the first level: 256 becomes 64 at level 2.
        EXPECT_EQ(l.width, c.fields.width);
        EXPECT_EQ(l.height, c.fields.height);
        EXPECT_EQ(l.levels, c.levels);
        // A request past the end is held at the last level: 20 becomes 4 in a chain of 5.
        EXPECT_EQ(l.first_level, c.first);
        EXPECT_EQ(l.first_width, c.first_width);
        EXPECT_EQ(l.first_height, c.first_height);
        // Stops where both sides reach 1, even if the descriptor claims more: 16x16 gives 16, 8,
        // 4, 2 and 1, so 5 of its 9 levels.
        EXPECT_EQ(l.upload_levels, c.upload);
        EXPECT_EQ(l.layers, c.layers);
        EXPECT_EQ(l.bits_per_element, c.bits);
        EXPECT_EQ(l.block_compressed, c.block);
        EXPECT_EQ(l.tile_mode, c.fields.tile_mode);
        // Zero for the modes that aren't macro-tiled, even where every level is made of micro
        // tiles.
        EXPECT_EQ(l.micro_tiled_mask, c.mask);
        if (c.total != 0) {
            EXPECT_EQ(l.total_size, c.total);
            EXPECT_EQ(l.first_offset, c.first_offset);
            // What is left from the first level to the end: 350208 - 327680 = 22528 bytes for the
            // start at level 2. The total itself still counts the skipped levels.
            EXPECT_EQ(l.first_bytes, c.total - c.first_offset);
        }
        // Only the levels a case lists are compared, so an empty list checks none here.
        for (std::size_t i = 0; i < c.level.size(); ++i) {
            SCOPED_TRACE(i);
            // The pitch grows until a slice is a multiple of 256 bytes. A linear 32-bit texture of
            // pitch 40 and 4 rows would take 640 bytes, so it gets pitch 48 and 768 bytes. With
            // pow2 pad, 10x6 in 8 bits becomes 16x8 first, only 128 bytes, and then 32x8.
            EXPECT_EQ(l.level[i].pitch, c.level[i].pitch);
            // Macro-tiled levels are padded in height too: 130 rows in steps of 128 become 256.
            EXPECT_EQ(l.level[i].padded_height, c.level[i].height);
            EXPECT_EQ(l.level[i].size, c.level[i].size);
            // Levels follow one another without gaps. In the chain of 5, level 2 starts at 16384 +
            // 4096 = 20480.
            EXPECT_EQ(l.level[i].offset, c.level[i].offset);
        }
        // Entries past the last level must stay zero. Counting from `levels`, not from the list,
        // checks this for the cases that list no levels as well.
        for (std::size_t i = c.levels; i < l.level.size(); ++i) {
            EXPECT_EQ(l.level[i].size, 0u) << "level " << i << " of " << c.levels;
        }
    }
}

// Walks pairs of data and number format and expects either one exact host format or a refusal.
// Number formats the host lacks may be read as a near one, so a row that looks odd can be
// intended: 32-bit data with number format 0 comes out as UINT, while number format 1 is refused.
TEST(TextureLayout, FormatsFollowTheFormatTableAfterRemapping) {
    struct Row {
        std::uint32_t data, number;
        std::optional<VkFormat> format; // none: refused
    };
    // Different data formats may share a host format, as 17 and 18 do. What tells them apart is
    // the order of the channels, which the test of the selects covers.
    const Row rows[] = {
        {1, 0, VK_FORMAT_R8_UNORM},
        {1, 1, VK_FORMAT_R8_SNORM},
        {1, 4, VK_FORMAT_R8_UINT},
        {1, 5, VK_FORMAT_R8_SINT},
        {1, 9, VK_FORMAT_R8_SRGB},
        {1, 7, VK_FORMAT_R8_UINT}, // 8-bit float reads as integers
        {2, 0, VK_FORMAT_R16_UNORM},
        {2, 1, VK_FORMAT_R16_SNORM},
        {2, 4, VK_FORMAT_R16_UINT},
        {2, 5, VK_FORMAT_R16_SINT},
        {2, 7, VK_FORMAT_R16_SFLOAT},
        {2, 9, std::nullopt},
        {3, 0, VK_FORMAT_R8G8_UNORM},
        {3, 1, VK_FORMAT_R8G8_SNORM},
        {3, 4, VK_FORMAT_R8G8_UINT},
        {3, 5, VK_FORMAT_R8G8_SINT},
        {3, 7, std::nullopt},
        {3, 9, VK_FORMAT_R8G8_SRGB},
        {4, 0, VK_FORMAT_R32_UINT},
        {4, 1, std::nullopt},
        {4, 4, VK_FORMAT_R32_UINT},
        {4, 5, VK_FORMAT_R32_SINT},
        {4, 7, VK_FORMAT_R32_SFLOAT},
        {5, 0, VK_FORMAT_R16G16_UNORM},
        {5, 1, VK_FORMAT_R16G16_SNORM},
        {5, 4, VK_FORMAT_R16G16_UINT},
        {5, 5, VK_FORMAT_R16G16_SINT},
        {5, 7, VK_FORMAT_R16G16_SFLOAT},
        {6, 7, VK_FORMAT_B10G11R11_UFLOAT_PACK32},
        {6, 0, std::nullopt},
        {7, 7, VK_FORMAT_B10G11R11_UFLOAT_PACK32},
        {8, 0, VK_FORMAT_A2B10G10R10_UNORM_PACK32},
        {9, 0, VK_FORMAT_A2B10G10R10_UNORM_PACK32},
        {9, 1, VK_FORMAT_A2B10G10R10_SNORM_PACK32},
        {9, 4, VK_FORMAT_A2B10G10R10_UINT_PACK32},
        {9, 5, VK_FORMAT_A2B10G10R10_SINT_PACK32},
        {9, 7, std::nullopt},
        {10, 0, VK_FORMAT_R8G8B8A8_UNORM},
        {10, 1, VK_FORMAT_R8G8B8A8_SNORM},
        {10, 4, VK_FORMAT_R8G8B8A8_UINT},
        {10, 5, VK_FORMAT_R8G8B8A8_SINT},
        {10, 9, VK_FORMAT_R8G8B8A8_SRGB},
        {10, 7, std::nullopt},
        {11, 0, VK_FORMAT_R32G32_UINT},
        {11, 4, VK_FORMAT_R32G32_UINT},
        {11, 5, VK_FORMAT_R32G32_SINT},
        {11, 7, VK_FORMAT_R32G32_SFLOAT},
        {12, 0, VK_FORMAT_R16G16B16A16_UNORM},
        {12, 1, VK_FORMAT_R16G16B16A16_SNORM},
        {12, 4, VK_FORMAT_R16G16B16A16_UINT},
        {12, 5, VK_FORMAT_R16G16B16A16_SINT},
        {12, 7, VK_FORMAT_R16G16B16A16_SFLOAT},
        {12, 6, VK_FORMAT_R16G16B16A16_SINT}, // SNORM_OGL reads as signed integers
        {13, 4, std::nullopt},
        {13, 7, std::nullopt}, // 96 bits
        {14, 0, VK_FORMAT_R32G32B32A32_UINT},
        {14, 4, VK_FORMAT_R32G32B32A32_UINT},
        {14, 5, VK_FORMAT_R32G32B32A32_SINT},
        {14, 7, VK_FORMAT_R32G32B32A32_SFLOAT},
        {16, 0, VK_FORMAT_R5G6B5_UNORM_PACK16},
        {16, 1, std::nullopt},
        {17, 0, VK_FORMAT_A1R5G5B5_UNORM_PACK16},
        {18, 0, VK_FORMAT_A1R5G5B5_UNORM_PACK16},
        {19, 0, VK_FORMAT_B4G4R4A4_UNORM_PACK16},
        {34, 7, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32},
        {34, 0, std::nullopt},
        {35, 0, VK_FORMAT_BC1_RGBA_UNORM_BLOCK},
        {35, 9, VK_FORMAT_BC1_RGBA_SRGB_BLOCK},
        {36, 0, VK_FORMAT_BC2_UNORM_BLOCK},
        {36, 9, VK_FORMAT_BC2_SRGB_BLOCK},
        {37, 0, VK_FORMAT_BC3_UNORM_BLOCK},
        {37, 9, VK_FORMAT_BC3_SRGB_BLOCK},
        {38, 0, VK_FORMAT_BC4_UNORM_BLOCK},
        {38, 1, VK_FORMAT_BC4_SNORM_BLOCK},
        {38, 9, VK_FORMAT_BC4_UNORM_BLOCK}, // sRGB of one channel reads as UNORM
        {39, 0, VK_FORMAT_BC5_UNORM_BLOCK},
        {39, 1, VK_FORMAT_BC5_SNORM_BLOCK},
        {39, 9, VK_FORMAT_BC5_UNORM_BLOCK},
        {40, 0, VK_FORMAT_BC6H_UFLOAT_BLOCK},
        {40, 1, VK_FORMAT_BC6H_SFLOAT_BLOCK},
        {40, 9, VK_FORMAT_BC6H_UFLOAT_BLOCK},
        {41, 0, VK_FORMAT_BC7_UNORM_BLOCK},
        {41, 9, VK_FORMAT_BC7_SRGB_BLOCK},
        {41, 1, std::nullopt},
        // The number formats read as others.
        {10, 2, VK_FORMAT_R8G8B8A8_UINT},
        {10, 3, VK_FORMAT_R8G8B8A8_SINT},
        {10, 6, VK_FORMAT_R8G8B8A8_SINT},
        {10, 10, VK_FORMAT_R8G8B8A8_UNORM},
        {10, 8, std::nullopt},
        {10, 11, std::nullopt},
        {10, 15, std::nullopt},
        // Sized formats without a host format, and undefined ones.
        {0, 0, std::nullopt},
        {15, 0, std::nullopt},
        {20, 4, std::nullopt},
        {21, 4, std::nullopt},
        {22, 4, std::nullopt},
        {32, 0, std::nullopt},
        {33, 0, std::nullopt},
        {42, 0, std::nullopt},
        {63, 15, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "data format " << row.data << ", number format " << row.number);
        // Linear, 8x8 and with plain selects, all of which other tests show to be accepted, so a
        // refusal here comes from the format pair.
        const Descriptor d = ::Test::MakeDescriptor(Texture(row.data, row.number, 8, 8, 8));
        // IsConvertible and Describe must agree on every row, so that a caller who asks the first
        // isn't then refused by the second over a format.
        EXPECT_EQ(Orvane::Textures::IsConvertible(d), row.format.has_value());
        Layout l;
        EXPECT_EQ(Orvane::Textures::Describe(&l, d, 0), row.format.has_value());
        // VK_FORMAT_UNDEFINED is 0, so a refused row also checks that no format is left in the
        // layout.
        EXPECT_EQ(l.format, static_cast<std::uint32_t>(row.format.value_or(VK_FORMAT_UNDEFINED)));
    }
}

// The host formats hold some channels in another order than the data does, and the selects are
// rewritten to make up for it. In these rows 4 to 7 pick red, green, blue and alpha, while 0 and 1
// are the constants zero and one, which stay as they are wherever they stand.
TEST(TextureLayout, SelectsAreReorderedForTheHostFormats) {
    struct Row {
        std::uint32_t data, number;
        std::array<std::uint8_t, 4> in, out;
    };
    // One-channel formats turn alpha (7) into red (4), while the two-channel format 3 keeps its 7.
    // Formats 7, 16 and 17 swap 4 and 6. Format 8 reverses all four, and 19 moves each one up with
    // 7 wrapping to 4. Formats 10 and 18 change nothing.
    const Row rows[] = {
        {1, 0, {7, 7, 7, 7}, {4, 4, 4, 4}},  {2, 0, {4, 0, 1, 7}, {4, 0, 1, 4}},
        {4, 7, {7, 5, 6, 7}, {4, 5, 6, 4}},  {3, 0, {7, 7, 7, 7}, {7, 7, 7, 7}},
        {7, 7, {4, 5, 6, 7}, {6, 5, 4, 7}},  {16, 0, {4, 5, 6, 1}, {6, 5, 4, 1}},
        {17, 0, {4, 5, 6, 7}, {6, 5, 4, 7}}, {8, 0, {4, 5, 6, 7}, {7, 6, 5, 4}},
        {19, 0, {4, 5, 6, 7}, {5, 6, 7, 4}}, {18, 0, {4, 5, 6, 7}, {4, 5, 6, 7}},
        {10, 0, {6, 5, 4, 0}, {6, 5, 4, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.data);
        auto f = Texture(row.data, row.number, 8, 8, 8);
        // Set after Texture, which always fills in the plain order.
        f.selects = row.in;
        const Descriptor d = ::Test::MakeDescriptor(f);
        EXPECT_EQ(Orvane::Textures::Swizzle(d), row.out);
        // The reordered selects must be accepted too, constants included.
        EXPECT_TRUE(Orvane::Textures::IsConvertible(d));
    }
}

// Covers what is refused for reasons other than the format: tile modes, select values and sizes
// too large for the layout's 32-bit fields.
TEST(TextureLayout, RefusesTilingsSelectsAndSizesItCannotConvert) {
    for (std::uint32_t mode = 0; mode < 32; ++mode) {
        // Linear mode 8, micro-tiled 9 and 13, and macro-tiled 10 and 14. A mode added to the
        // converter has to be added here as well.
        const bool converted = mode == 8 || mode == 9 || mode == 10 || mode == 13 || mode == 14;
        EXPECT_EQ(
            Orvane::Textures::IsConvertible(::Test::MakeDescriptor(Texture(10, 0, mode, 64, 64))),
            converted)
            << "tile mode " << mode;
    }
    // Neither value is a constant or a channel. Data format 10 doesn't reorder its selects, so the
    // bad one is tested exactly as written, and one of four is enough for a refusal.
    for (const std::uint8_t select : {2, 3}) {
        auto f = Texture(10, 0, 8, 64, 64);
        f.selects[3] = select;
        EXPECT_FALSE(Orvane::Textures::IsConvertible(::Test::MakeDescriptor(f)));
    }
    // A select that only becomes 2 after reordering refuses as well.
    auto f = Texture(8, 0, 8, 64, 64);
    f.selects = {3, 5, 6, 7};
    EXPECT_FALSE(Orvane::Textures::IsConvertible(::Test::MakeDescriptor(f)));

    // A 16384x16384 cube of 128-bit elements is 24 GiB in its first level alone: its layout
    // cannot be held in 32 bits and must not wrap into a small one.
    auto cube = Texture(14, 7, 14, 16384, 16384);
    cube.type = Orvane::Textures::TypeCube;
    // A full chain, since 16384 >> 14 is 1.
    cube.last_level = 14;
    const Descriptor big = ::Test::MakeDescriptor(cube);
    // IsConvertible says yes because it doesn't judge the size. Only Describe finds that out, so
    // its result has to be checked even after this one.
    ASSERT_TRUE(Orvane::Textures::IsConvertible(big));
    Layout l;
    // A leftover value, to show that a refusal clears the layout and doesn't merely leave it
    // untouched.
    l.total_size = 1;
    EXPECT_FALSE(Orvane::Textures::Describe(&l, big, 0));
    EXPECT_EQ(l.total_size, 0u);
    // 0 is VK_FORMAT_UNDEFINED, so a refused layout can't be taken for a usable one.
    EXPECT_EQ(l.format, 0u);
    // Its 8x8 tail from level 11 on fits.
    EXPECT_FALSE(Orvane::Textures::Describe(&l, big, 11));
    // An eighth of the side is enough to fit: 2048 * 2048 * 16 * 6 is 402653184 bytes, 384 MiB,
    // well inside 32 bits.
    cube.width = cube.height = cube.pitch = 2048;
    // The chain has to shrink with the size: 2048 >> 11 is 1.
    cube.last_level = 11;
    // Uses the layout that was refused before, so a success must fill it in again completely
    // enough for the check below.
    ASSERT_TRUE(Orvane::Textures::Describe(&l, ::Test::MakeDescriptor(cube), 0));
    // No padding is added, since 2048 is already a multiple of the 64 texels that 128-bit macro
    // tiles align to.
    EXPECT_EQ(l.level[0].size, 2048u * 2048 * 16 * 6);
}

// Reads fixed words whose fields are all known, so a shifted or too narrow field shows up as a
// wrong number. The values differ enough that two swapped fields would mostly be noticed.
TEST(TextureLayout, ReadsTheDescriptorFieldsFromTheirBits) {
    const Descriptor d = {0x24a0000000123456, 0x90ea0fac010dc77f, 0x7fe000, 1ull << 24};
    const auto f = Orvane::Textures::ReadFields(d);
    // The address is stored without its low 8 bits: 0x123456 in the first word stands for
    // 0x12345600, so textures start on 256-byte boundaries.
    EXPECT_EQ(f.address, 0x12345600u);
    // Bits 52 to 57 of the first word, with the number format right above them: the top bits 0x24a
    // split into 10 and 9.
    EXPECT_EQ(f.data_format, 10u);
    EXPECT_EQ(f.number_format, 9u);
    // Sizes are stored less one. The low 14 bits of the second word hold 1919, and the next 14
    // hold 1079 for the height.
    EXPECT_EQ(f.width, 1920u);
    EXPECT_EQ(f.height, 1080u);
    // Three bits each, lowest first: 0xfac is 111 110 101 100 in binary, which reads from the
    // right as 4, 5, 6, 7.
    EXPECT_EQ(f.selects, (std::array<std::uint8_t, 4>{4, 5, 6, 7}));
    EXPECT_EQ(f.base_level, 0u);
    EXPECT_EQ(f.last_level, 10u);
    EXPECT_EQ(f.tile_mode, 14u);
    EXPECT_FALSE(f.pow2_pad);
    EXPECT_EQ(f.type, 9u);
    // Also stored less one, so the zero in the low bits of the third word means one slice.
    EXPECT_EQ(f.depth, 1u);
    // 0x7fe000 >> 13 is 1023, again less one. The pitch is smaller than the width here, and
    // ReadFields passes both on without comparing them.
    EXPECT_EQ(f.pitch, 1024u);
    // The single bit set in the fourth word, bit 24.
    EXPECT_TRUE(f.alternate_tile_mode);
    // Packing the fields again must give the same words, so no set bit is lost on the way. This
    // also checks MakeDescriptor, which the other tests build on.
    EXPECT_EQ(::Test::MakeDescriptor(f), d);
}

} // namespace
