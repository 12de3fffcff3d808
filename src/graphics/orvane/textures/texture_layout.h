// What a game texture becomes on the host: whether its descriptor can be converted, its Vulkan
// format and component mapping, and where each mip level lies in the game's memory under the
// console GPU's tiling. Pure functions of the 32-byte image descriptor; no Vulkan calls.
#pragma once

#include <array>
#include <cstdint>

namespace Orvane::Textures {

// The game's image resource descriptor as four little-endian 64-bit words.
using Descriptor = std::array<std::uint64_t, 4>;

// The descriptor fields the texture code reads.
struct DescriptorFields {
    std::uint64_t address = 0; // bytes
    std::uint32_t data_format = 0;
    std::uint32_t number_format = 0;
    std::uint32_t width = 0;  // texels, field + 1
    std::uint32_t height = 0; // texels, field + 1
    std::array<std::uint8_t, 4> selects{};
    std::uint32_t base_level = 0;
    std::uint32_t last_level = 0;
    std::uint32_t tile_mode = 0;
    bool pow2_pad = false;
    std::uint32_t type = 0;
    std::uint32_t depth = 0; // field + 1
    std::uint32_t pitch = 0; // texels, field + 1
    bool alternate_tile_mode = false;
};
DescriptorFields ReadFields(const Descriptor& descriptor);

// Descriptor types.
inline constexpr std::uint32_t Type2D = 9;
inline constexpr std::uint32_t Type3D = 10;
inline constexpr std::uint32_t TypeCube = 11;

// The data and number formats the conversion works with (several of the game's are read as
// another of the same bits).
std::uint32_t RemapDataFormat(std::uint32_t data_format);
std::uint32_t RemapNumberFormat(std::uint32_t data_format, std::uint32_t number_format);
// Levels of the descriptor (1 for multisampled types) and its layers as laid out in memory
// (depth, 6 per cube face set, 1 for a volume, a power of two when padded).
std::uint32_t LevelCount(const DescriptorFields& fields);
std::uint32_t SliceCount(const DescriptorFields& fields);

inline constexpr std::uint32_t MaxLevels = 16;

struct LevelLayout {
    std::uint32_t size = 0;  // bytes, all slices
    std::uint16_t pitch = 0; // elements, or texels for block formats
    std::uint16_t padded_height = 0;
    std::uint32_t offset = 0; // bytes from the texture's address
};

struct Layout {
    std::uint32_t format = 0;               // VkFormat
    std::array<std::uint32_t, 4> mapping{}; // VkComponentSwizzle r, g, b, a
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t first_width = 0;
    std::uint32_t first_height = 0;
    std::uint32_t levels = 0;
    std::uint32_t first_level = 0;
    std::uint32_t first_offset = 0;
    std::uint32_t first_bytes = 0; // from the first level to the end
    std::uint32_t upload_levels = 0;
    std::uint32_t layers = 0; // 6 for a cube, else 1
    std::uint32_t bits_per_element = 0;
    bool block_compressed = false;
    std::uint32_t tile_mode = 0;
    std::uint32_t total_size = 0;
    std::uint32_t micro_tiled_mask = 0; // bit i: level i of a macro-tiled texture is micro-tiled
    std::array<LevelLayout, MaxLevels> level{};
};

// Whether the texture has a tiling, format, element size and selects the host converts.
bool IsConvertible(const Descriptor& descriptor);
// The destination selects x, y, z, w reordered for the host format.
std::array<std::uint8_t, 4> Swizzle(const Descriptor& descriptor);
// Lays the texture out from the requested first level (clamped to the last one). False, with
// *out cleared, when the texture is not convertible or its layout does not fit in 32 bits
// (more bytes than any game texture's data holds).
bool Describe(Layout* out, const Descriptor& descriptor, std::uint32_t first_level);

} // namespace Orvane::Textures
