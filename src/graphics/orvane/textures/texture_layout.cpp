/*
 * Decodes a game texture's descriptor and works out from it the Vulkan format, the component
 * mapping and the place of each mip level in memory. ReadFields unpacks the bits, the two Remap
 * functions fold the game's formats onto those FormatOf has rows for, and Swizzle corrects the
 * channel order where the host's packing differs. IsConvertible is the gate: Describe asks it
 * first, and the later steps rely on what it ruled out. Describe then lays the levels out from
 * level 0, each after the last, with the size rule of the tile mode. The functions keep no state
 * between calls.
 */
#include "graphics/orvane/textures/texture_layout.h"

#include <algorithm>
#include <bit>
#include <limits>

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan_core.h>

#include "common/assert.h"
#include "graphics/amdgpu/tiling.h"

namespace Orvane::Textures {

namespace {

// Bits(word, 52, 6) gives bits 52 to 57. The count must stay below 64, as the shift that builds
// the mask is undefined from there on.
constexpr std::uint64_t Bits(std::uint64_t word, unsigned first, unsigned count) {
    return (word >> first) & ((std::uint64_t{1} << count) - 1);
}

// Remapped data formats.
constexpr std::uint32_t Format8 = 1;
constexpr std::uint32_t Format16 = 2;
constexpr std::uint32_t Format32 = 4;
constexpr std::uint32_t Format10_11_11 = 6;
constexpr std::uint32_t Format11_11_10 = 7;
constexpr std::uint32_t Format10_10_10_2 = 8;
constexpr std::uint32_t Format2_10_10_10 = 9;
constexpr std::uint32_t Format5_6_5 = 16;
constexpr std::uint32_t Format1_5_5_5 = 17;
constexpr std::uint32_t Format5_5_5_1 = 18;
constexpr std::uint32_t Format4_4_4_4 = 19;
constexpr std::uint32_t FormatBc1 = 35;
constexpr std::uint32_t FormatBc7 = 41;

// Remapped number formats.
constexpr std::uint32_t Unorm = 0;
constexpr std::uint32_t Snorm = 1;
constexpr std::uint32_t Uint = 4;
constexpr std::uint32_t Sint = 5;
constexpr std::uint32_t Float = 7;
constexpr std::uint32_t Srgb = 9;

constexpr std::uint32_t LinearAligned = 8;

// Holds because the block formats are numbered without a gap, 35 to 41.
bool IsBlockFormat(std::uint32_t data_format) {
    return data_format >= FormatBc1 && data_format <= FormatBc7;
}

// Bits per element of a remapped data format; 0 for one without a size.
std::uint32_t ElementBits(std::uint32_t data_format) {
    // For a block format the element is a whole 4x4 block. Having a size does not make a format
    // convertible: 32 and 33 have no row in FormatOf, and the 96 bits of 13 are turned down by
    // IsConvertible. 7, 8 and 18 are absent because RemapDataFormat replaces them before this is
    // asked.
    switch (data_format) {
    case 1:
        return 8;
    case 2:
    case 3:
    case 16:
    case 17:
    case 19:
    case 32:
    case 33:
        return 16;
    case 4:
    case 5:
    case 6:
    case 9:
    case 10:
    case 20:
    case 21:
    case 34:
        return 32;
    case 11:
    case 12:
    case 22:
    case 35:
    case 38:
        return 64;
    case 13:
        return 96;
    case 14:
    case 36:
    case 37:
    case 39:
    case 40:
    case 41:
        return 128;
    default:
        return 0;
    }
}

// The host format of a remapped pair; VK_FORMAT_UNDEFINED when there is none.
VkFormat FormatOf(std::uint32_t data_format, std::uint32_t number_format) {
    struct Row {
        VkFormat unorm, snorm, uint, sint, sfloat, srgb;
    };
    constexpr VkFormat N = VK_FORMAT_UNDEFINED;
    // Rows are filled by position, so each must follow the member order of Row. N marks a number
    // format that the data format cannot be read with.
    Row row{N, N, N, N, N, N};
    switch (data_format) {
    case 1:
        row = {VK_FORMAT_R8_UNORM, VK_FORMAT_R8_SNORM, VK_FORMAT_R8_UINT, VK_FORMAT_R8_SINT, N,
               VK_FORMAT_R8_SRGB};
        break;
    case 2:
        row = {VK_FORMAT_R16_UNORM, VK_FORMAT_R16_SNORM,  VK_FORMAT_R16_UINT,
               VK_FORMAT_R16_SINT,  VK_FORMAT_R16_SFLOAT, N};
        break;
    case 3:
        row = {
            VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_SNORM, VK_FORMAT_R8G8_UINT, VK_FORMAT_R8G8_SINT, N,
            VK_FORMAT_R8G8_SRGB};
        break;
    case 4:
        row = {N, N, VK_FORMAT_R32_UINT, VK_FORMAT_R32_SINT, VK_FORMAT_R32_SFLOAT, N};
        break;
    case 5:
        row = {VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16_SNORM,  VK_FORMAT_R16G16_UINT,
               VK_FORMAT_R16G16_SINT,  VK_FORMAT_R16G16_SFLOAT, N};
        break;
    case 6:
        row = {N, N, N, N, VK_FORMAT_B10G11R11_UFLOAT_PACK32, N};
        break;
    case 9:
        row = {VK_FORMAT_A2B10G10R10_UNORM_PACK32,
               VK_FORMAT_A2B10G10R10_SNORM_PACK32,
               VK_FORMAT_A2B10G10R10_UINT_PACK32,
               VK_FORMAT_A2B10G10R10_SINT_PACK32,
               N,
               N};
        break;
    case 10:
        row = {VK_FORMAT_R8G8B8A8_UNORM,
               VK_FORMAT_R8G8B8A8_SNORM,
               VK_FORMAT_R8G8B8A8_UINT,
               VK_FORMAT_R8G8B8A8_SINT,
               N,
               VK_FORMAT_R8G8B8A8_SRGB};
        break;
    case 11:
        row = {N, N, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32_SINT, VK_FORMAT_R32G32_SFLOAT, N};
        break;
    case 12:
        row = {VK_FORMAT_R16G16B16A16_UNORM,  VK_FORMAT_R16G16B16A16_SNORM,
               VK_FORMAT_R16G16B16A16_UINT,   VK_FORMAT_R16G16B16A16_SINT,
               VK_FORMAT_R16G16B16A16_SFLOAT, N};
        break;
    case 13:
        row = {N, N, VK_FORMAT_R32G32B32_UINT, VK_FORMAT_R32G32B32_SINT, VK_FORMAT_R32G32B32_SFLOAT,
               N};
        break;
    case 14:
        row = {N,
               N,
               VK_FORMAT_R32G32B32A32_UINT,
               VK_FORMAT_R32G32B32A32_SINT,
               VK_FORMAT_R32G32B32A32_SFLOAT,
               N};
        break;
    case 16:
        row = {VK_FORMAT_R5G6B5_UNORM_PACK16, N, N, N, N, N};
        break;
    case 17:
        row = {VK_FORMAT_A1R5G5B5_UNORM_PACK16, N, N, N, N, N};
        break;
    case 19:
        row = {VK_FORMAT_B4G4R4A4_UNORM_PACK16, N, N, N, N, N};
        break;
    case 34:
        row = {N, N, N, N, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, N};
        break;
    case 35:
        row = {VK_FORMAT_BC1_RGBA_UNORM_BLOCK, N, N, N, N, VK_FORMAT_BC1_RGBA_SRGB_BLOCK};
        break;
    case 36:
        row = {VK_FORMAT_BC2_UNORM_BLOCK, N, N, N, N, VK_FORMAT_BC2_SRGB_BLOCK};
        break;
    case 37:
        row = {VK_FORMAT_BC3_UNORM_BLOCK, N, N, N, N, VK_FORMAT_BC3_SRGB_BLOCK};
        break;
    case 38:
        row = {VK_FORMAT_BC4_UNORM_BLOCK, VK_FORMAT_BC4_SNORM_BLOCK, N, N, N, N};
        break;
    case 39:
        row = {VK_FORMAT_BC5_UNORM_BLOCK, VK_FORMAT_BC5_SNORM_BLOCK, N, N, N, N};
        break;
    case 40:
        // The two float variants sit in the unorm and snorm columns, so this format is reached
        // through Unorm and Snorm, and Float finds nothing.
        row = {VK_FORMAT_BC6H_UFLOAT_BLOCK, VK_FORMAT_BC6H_SFLOAT_BLOCK, N, N, N, N};
        break;
    case 41:
        row = {VK_FORMAT_BC7_UNORM_BLOCK, N, N, N, N, VK_FORMAT_BC7_SRGB_BLOCK};
        break;
    default:
        return N;
    }
    switch (number_format) {
    case Unorm:
        return row.unorm;
    case Snorm:
        return row.snorm;
    case Uint:
        return row.uint;
    case Sint:
        return row.sint;
    case Float:
        return row.sfloat;
    case Srgb:
        return row.srgb;
    default:
        return N;
    }
}

// Turns a 3-bit channel select into a Vulkan component. 2 and 3 would come out as zero like 0
// does, but IsConvertible rejects a texture that uses them.
std::uint32_t ComponentOf(std::uint8_t select) {
    switch (select) {
    case 1:
        return VK_COMPONENT_SWIZZLE_ONE;
    case 4:
        return VK_COMPONENT_SWIZZLE_R;
    case 5:
        return VK_COMPONENT_SWIZZLE_G;
    case 6:
        return VK_COMPONENT_SWIZZLE_B;
    case 7:
        return VK_COMPONENT_SWIZZLE_A;
    default:
        return VK_COMPONENT_SWIZZLE_ZERO;
    }
}

// Pitch and height alignment, in elements, of a macro-tiled level of one sample.
struct Extent {
    std::uint32_t width;
    std::uint32_t height;
};
Extent MacroTileExtent(std::uint32_t tile_mode, std::uint32_t bits) {
    // The mode is only checked, as both modes share the same extents. The result serves Describe
    // twice: as the alignment of a macro-tiled level and as the size below which a mip is micro
    // tiled.
    ASSERT_MSG(tile_mode == 10 || tile_mode == 14, "No macro tile extent for tile mode {}",
               tile_mode);
    switch (bits) {
    case 8:
        return {256, 128};
    case 16:
        return {128, 128};
    case 32:
    case 64:
        return {128, 64};
    case 128:
        return {64, 64};
    default:
        UNREACHABLE_MSG("No macro tile extent for {} bits", bits);
    }
}

// Works for a multiple that is not a power of two as well, but not for 0. RoundUp(130, 128) is
// 256.
constexpr std::uint64_t RoundUp(std::uint64_t value, std::uint64_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

struct LevelSize {
    std::uint64_t pitch;
    std::uint64_t height;
    std::uint64_t bytes; // one slice
};

// Widens the pitch until the whole slice meets the size alignment, and never pads the height. For
// 100x50 at 32 bits the pitch starts at 112; 50 * 112 = 5600 is not a multiple of 64, so it grows
// by 16 to 128, and the slice takes 25600 bytes.
LevelSize LinearAlignedLevel(std::uint64_t w, std::uint64_t h, std::uint32_t bits) {
    const std::uint64_t element_bytes = (bits + 7) / 8;
    const std::uint64_t pitch_align = std::max<std::uint64_t>(8, 64 / element_bytes);
    const std::uint64_t size_align = std::max<std::uint64_t>(64, 256 / element_bytes);
    std::uint64_t pitch = RoundUp(w, pitch_align);
    while (h * pitch % size_align != 0) {
        pitch += pitch_align;
    }
    return {pitch, h, (h * pitch * bits + 7) / 8};
}

// Pads to whole 8x8 tiles, then widens the pitch until the slice is a multiple of 256 bytes. An
// 8x8 level at 8 bits is only 64 bytes, so its pitch grows from 8 to 32. The loop ends by a pitch
// that is a multiple of 32 at the latest, since the height is a multiple of 8.
LevelSize MicroTiledLevel(std::uint64_t w, std::uint64_t h, std::uint32_t bits) {
    std::uint64_t pitch = RoundUp(w, 8);
    const std::uint64_t height = RoundUp(h, 8);
    while (pitch * height * bits / 8 % 256 != 0) {
        pitch += 8;
    }
    return {pitch, height, pitch * height * bits / 8};
}

} // namespace

DescriptorFields ReadFields(const Descriptor& d) {
    DescriptorFields f;
    // The low 38 bits hold the address in units of 256 bytes; the mask drops the format bits that
    // the shift carries up.
    f.address = (d[0] << 8) & 0x3FFFFFFFFF00ull;
    f.data_format = static_cast<std::uint32_t>(Bits(d[0], 52, 6));
    f.number_format = static_cast<std::uint32_t>(Bits(d[0], 58, 4));
    // Width, height, depth and pitch are stored less one, so none of them can be 0 and the 14-bit
    // ones reach 16384.
    f.width = static_cast<std::uint32_t>(Bits(d[1], 0, 14)) + 1;
    f.height = static_cast<std::uint32_t>(Bits(d[1], 14, 14)) + 1;
    for (unsigned i = 0; i < 4; ++i) {
        // Four selects of 3 bits each, from bit 32 up to bit 43, just below the base level.
        f.selects[i] = static_cast<std::uint8_t>(Bits(d[1], 32 + 3 * i, 3));
    }
    f.base_level = static_cast<std::uint32_t>(Bits(d[1], 44, 4));
    f.last_level = static_cast<std::uint32_t>(Bits(d[1], 48, 4));
    f.tile_mode = static_cast<std::uint32_t>(Bits(d[1], 52, 5));
    f.pow2_pad = Bits(d[1], 57, 1) != 0;
    f.type = static_cast<std::uint32_t>(Bits(d[1], 60, 4));
    f.depth = static_cast<std::uint32_t>(Bits(d[2], 0, 13)) + 1;
    f.pitch = static_cast<std::uint32_t>(Bits(d[2], 13, 14)) + 1;
    f.alternate_tile_mode = Bits(d[3], 24, 1) != 0;
    return f;
}

// Folds packed formats onto ones that have a host format. The original number still matters
// afterwards: 7 and 8 share a row with 6 and 9 but need their channels reordered, so Swizzle works
// from the format before this step.
std::uint32_t RemapDataFormat(std::uint32_t data_format) {
    switch (data_format) {
    case Format11_11_10:
        return Format10_11_11;
    case Format5_5_5_1:
        return Format1_5_5_5;
    case Format10_10_10_2:
        return Format2_10_10_10;
    default:
        return data_format;
    }
}

// Takes the data format as the descriptor gives it, before RemapDataFormat.
std::uint32_t RemapNumberFormat(std::uint32_t data_format, std::uint32_t number_format) {
    switch (number_format) {
    case 0:
        // Vulkan has no normalized formats with 32 bits a channel, so these are read as integers.
        return data_format == 4 || data_format == 11 || data_format == 13 || data_format == 14
                   ? Uint
                   : Unorm;
    case 2:
        return Uint;
    case 3:
    case 6:
        return Sint;
    case 7:
        return data_format == Format8 ? Uint : Float;
    case 9:
        // 38 to 40 have no sRGB row in FormatOf; without this they would be refused instead of
        // read as Unorm.
        return data_format >= 38 && data_format <= 40 ? Unorm : Srgb;
    case 10:
        return Unorm;
    default:
        return number_format;
    }
}

std::uint32_t LevelCount(const DescriptorFields& fields) {
    // Types 14 and 15 have one level whatever last_level holds. It is a 4-bit index otherwise, so
    // there are at most 16 levels.
    return fields.type == 14 || fields.type == 15 ? 1 : fields.last_level + 1;
}

// The slices that take up memory, which can be more than the layers of the image: a padded cube
// has 6 faces but room for 8.
std::uint32_t SliceCount(const DescriptorFields& fields) {
    std::uint32_t slices = fields.type == Type3D ? 1 : fields.depth;
    if (fields.type == TypeCube) {
        slices *= 6;
    }
    return fields.pow2_pad ? std::bit_ceil(slices) : slices;
}

std::array<std::uint8_t, 4> Swizzle(const Descriptor& descriptor) {
    const DescriptorFields f = ReadFields(descriptor);
    auto s = f.selects;
    switch (f.data_format) {
    // A one-channel host format reads its missing alpha as one, so a select of alpha is turned to
    // red, where the data is.
    case Format8:
    case Format16:
    case Format32:
        for (auto& select : s) {
            if (select == 7) {
                select = 4;
            }
        }
        break;
    case Format11_11_10:
    case Format5_6_5:
    case Format1_5_5_5:
        // With plain selects {4, 5, 6, 7} this gives {6, 5, 4, 7}: the red and blue outputs trade
        // sources.
        std::swap(s[0], s[2]);
        break;
    case Format10_10_10_2:
        // Full reversal: {4, 5, 6, 7} becomes {7, 6, 5, 4}.
        s = {s[3], s[2], s[1], s[0]};
        break;
    case Format4_4_4_4:
        // Rotates by one: {4, 5, 6, 7} becomes {5, 6, 7, 4}.
        s = {s[1], s[2], s[3], s[0]};
        break;
    default:
        break;
    }
    return s;
}

bool IsConvertible(const Descriptor& descriptor) {
    const DescriptorFields f = ReadFields(descriptor);
    const std::uint32_t t = f.tile_mode;
    if (t != 8 && t != 9 && t != 10 && t != 13 && t != 14) {
        return false;
    }
    const std::uint32_t data = RemapDataFormat(f.data_format);
    const std::uint32_t number = RemapNumberFormat(f.data_format, f.number_format);
    // Asked with the remapped pair, the same one Describe uses, so a texture that passes here has
    // a format there.
    if (number > 15 || FormatOf(data, number) == VK_FORMAT_UNDEFINED) {
        return false;
    }
    const std::uint32_t bits = ElementBits(data);
    // Leaves 8, 16, 32, 64 and 128 bits, the sizes that MacroTileExtent knows; 96 fails for not
    // being a power of two.
    if (bits == 0 || bits > 128 || !std::has_single_bit(bits)) {
        return false;
    }
    for (const std::uint8_t select : Swizzle(descriptor)) {
        if (select == 2 || select == 3) {
            return false;
        }
    }
    return true;
}

bool Describe(Layout* out, const Descriptor& descriptor, std::uint32_t first_level) {
    *out = {};
    // The output has been cleared by now and is written again only at the end, so a false return
    // leaves an empty layout, not a half-filled one.
    if (!IsConvertible(descriptor)) {
        return false;
    }
    const DescriptorFields f = ReadFields(descriptor);
    const std::uint32_t data = RemapDataFormat(f.data_format);
    Layout l;
    l.format = FormatOf(data, RemapNumberFormat(f.data_format, f.number_format));
    const auto selects = Swizzle(descriptor);
    for (unsigned i = 0; i < 4; ++i) {
        l.mapping[i] = ComponentOf(selects[i]);
    }
    l.width = f.width;
    l.height = f.height;
    l.levels = LevelCount(f);
    // A first level past the end becomes the last one: with 10 levels, 12 gives 9. LevelCount is
    // at least 1, so the subtraction cannot wrap.
    l.first_level = std::min(l.levels - 1, first_level);
    l.first_width = std::max(1u, l.width >> l.first_level);
    l.first_height = std::max(1u, l.height >> l.first_level);
    // Caps the count at a full mip chain, down to 1x1: from a first level of 256x64 that is 9
    // levels, even if the descriptor names more. The levels past it are still laid out below, as
    // they take up memory.
    l.upload_levels = std::min<std::uint32_t>(
        l.levels - l.first_level, std::bit_width(std::max(l.first_width, l.first_height)));
    l.layers = f.type == TypeCube ? 6 : 1;
    l.bits_per_element = ElementBits(data);
    l.block_compressed = IsBlockFormat(data);
    l.tile_mode = f.tile_mode;
    // The tile mode's array mode must be known before anything is laid out in it.
    static_cast<void>(AmdGpu::GetArrayMode(static_cast<AmdGpu::TileMode>(l.tile_mode)));

    const std::uint32_t bits = l.bits_per_element;
    const std::uint64_t slices = SliceCount(f);
    const bool macro = l.tile_mode == 10 || l.tile_mode == 14;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < l.levels; ++i) {
        // Widths come from the pitch, not the visible width, because the pitch is what the memory
        // was laid out with.
        std::uint64_t w = f.pitch >> i;
        std::uint64_t h = f.height >> i;
        if (l.block_compressed) {
            // From here on sizes count 4x4 blocks, rounded up after the mip shift: a level 5
            // texels wide is 2 blocks.
            w = (w + 3) >> 2;
            h = (h + 3) >> 2;
        }
        // Small levels of a long or narrow texture shift down to 0 but still take one element.
        w = std::max<std::uint64_t>(w, 1);
        h = std::max<std::uint64_t>(h, 1);
        if (f.pow2_pad) {
            w = std::bit_ceil(w);
            h = std::bit_ceil(h);
        }
        LevelSize size;
        if (l.tile_mode == LinearAligned) {
            size = LinearAlignedLevel(w, h, bits);
        } else if (!macro) {
            size = MicroTiledLevel(w, h, bits);
        } else {
            const Extent tile = MacroTileExtent(l.tile_mode, bits);
            // A mip smaller than a macro tile in either direction is stored in micro tiles; level
            // 0 never is. At 32 bits the tile is 128x64 in mode 10, so of a 256x256 texture level
            // 1 (128x128) stays macro tiled and level 2 (64x64) does not. The mask counts from
            // level 0 of the texture, not from first_level.
            if (i > 0 && (w < tile.width || h < tile.height)) {
                size = MicroTiledLevel(w, h, bits);
                l.micro_tiled_mask |= 1u << i;
            } else {
                const std::uint64_t pitch = RoundUp(w, tile.width);
                const std::uint64_t height = RoundUp(h, tile.height);
                // A 100x100 level at 32 bits pads to 128x128 and takes 65536 bytes.
                size = {pitch, height, pitch * height * bits / 8};
            }
        }
        if (l.block_compressed) {
            // Pitch and height go back to texels for the record. The byte size was worked out in
            // blocks and must not be scaled with them.
            size.pitch = std::max<std::uint64_t>(32, size.pitch * 4);
            // A linear level holds only its own rows: a taller recorded height would make the
            // copy of a cube's next face start past this one's.
            size.height = l.tile_mode == LinearAligned
                              ? size.height * 4
                              : std::max<std::uint64_t>(32, size.height * 4);
        }
        // The slices of one level lie together, before the next level. The sum is kept in 64 bits
        // so that the checks below see the true values before the casts to 16 and 32 bits cut
        // them.
        const std::uint64_t bytes = size.bytes * slices;
        if (size.pitch > std::numeric_limits<std::uint16_t>::max() ||
            size.height > std::numeric_limits<std::uint16_t>::max() ||
            total + bytes > std::numeric_limits<std::uint32_t>::max()) {
            return false;
        }
        auto& level = l.level[i];
        level.size = static_cast<std::uint32_t>(bytes);
        level.pitch = static_cast<std::uint16_t>(size.pitch);
        level.padded_height = static_cast<std::uint16_t>(size.height);
        level.offset = static_cast<std::uint32_t>(total);
        total += bytes;
    }
    l.total_size = static_cast<std::uint32_t>(total);
    // Level offsets count from level 0, so a reader that starts at first_level has to subtract
    // first_offset. With levels of 65536 and 32768 bytes and a first level of 1, first_offset is
    // 65536 and first_bytes 32768. The bytes run to the end of the last level, including levels
    // that upload_levels leaves out.
    l.first_offset = l.level[l.first_level].offset;
    l.first_bytes = l.total_size - l.first_offset;
    *out = l;
    return true;
}

} // namespace Orvane::Textures
