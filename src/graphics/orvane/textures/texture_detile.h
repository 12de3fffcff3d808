// The compute pipelines that turn a game texture's tiled levels into rows that a buffer-to-image
// copy takes: one per tiled mode (9, 10, 13, 14) and element size (8 to 128 bits), fed by push
// descriptors with the tiled bytes, the linear output and the tiling block.
//
// Render thread only.
#pragma once

#include <array>
#include <cstdint>

#include "graphics/orvane/textures/texture_layout.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
}

namespace Orvane::TextureDetile {

struct MipInfo {
    std::uint32_t size = 0;
    std::uint32_t pitch_height = 0; // pitch | padded height << 16, in blocks for block formats
    std::uint32_t offset = 0;       // from the first level converted
};

// The shaders' uniform block, as the CPU writes it.
struct TilingInfo {
    std::uint32_t bank_swizzle = 0;
    std::uint32_t micro_tiled_mips = 0; // from the first level converted
    std::uint32_t num_mips = 0;
    std::array<MipInfo, Textures::MaxLevels> mips{};
};
static_assert(sizeof(TilingInfo) == 204);
// The bytes the block is bound with: the shaders read it in whole 16-byte rows.
inline constexpr vk::DeviceSize TilingInfoRange = 208;

TilingInfo MakeTilingInfo(const Textures::Layout& layout, std::uint32_t bank_swizzle);

// The set layout and the 20 pipelines, in place of those of an earlier Start; false, logged,
// when one could not be made.
bool Start(const Device& device);
void Stop();

// Records the detiling of the layout's levels from its first level: `tiled` from
// `tiled_offset` holds its bytes from the first level in the game's order, `output` from 0
// receives them in rows, and `tiling` at `tiling_offset` holds its MakeTilingInfo block (at
// least TilingInfoRange bytes). The caller orders the writes before and the reads after. False
// when there is no pipeline for the layout or its bytes pass the device's storage buffer range.
bool Record(vk::CommandBuffer cmd, vk::Buffer tiled, vk::DeviceSize tiled_offset, vk::Buffer output,
            vk::Buffer tiling, vk::DeviceSize tiling_offset, const Textures::Layout& layout);

} // namespace Orvane::TextureDetile

namespace Orvane::TextureDetileDetail {
// For tests, until the next Start or Stop: at most `groups` work groups a dispatch.
void LimitGroups(std::uint32_t groups);
// For tests: the most bytes a storage buffer may be bound with, below the device's (0: the
// device's).
void LimitRange(std::uint64_t bytes);
// For tests, while set: Start makes the programs of a device without 64-bit integers.
void StartWithoutInt64(bool without);
} // namespace Orvane::TextureDetileDetail
