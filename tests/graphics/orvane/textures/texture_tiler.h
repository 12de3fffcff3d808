// The console GPU's tiled texture layouts, written for the tests from the tiling rules: game
// descriptors made from their fields, element addresses in micro- and macro-tiled levels, and a
// tiler that turns a linear image into the bytes the game would hold.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "graphics/orvane/textures/texture_layout.h"

namespace Test {

Orvane::Textures::Descriptor MakeDescriptor(const Orvane::Textures::DescriptorFields& fields);
// A data format of each element size (8 to 128 bits) that converts with number format 4 (7 for
// 128 bits).
std::uint32_t DataFormatOf(std::uint32_t bits);
std::vector<std::uint8_t> RandomBytes(std::size_t count, std::uint32_t seed);

// Byte address of element (x, y, slice) in a level of pitch x height elements.
std::uint64_t MicroTiledAddress(std::uint32_t x, std::uint32_t y, std::uint32_t slice,
                                std::uint32_t bits, std::uint32_t pitch, std::uint32_t height,
                                std::uint32_t micro_tile_mode);
std::uint64_t MacroTiledAddress(std::uint32_t x, std::uint32_t y, std::uint32_t slice,
                                std::uint32_t bits, std::uint32_t pitch, std::uint32_t height,
                                std::uint32_t tile_mode);

// Byte address, within its level, of the level's element in row order (x across the pitch,
// then y down the padded height, then the slice; 4x4 blocks for block formats).
std::uint64_t TiledAddress(const Orvane::Textures::Layout& layout, std::uint32_t level,
                           std::uint64_t element);

// The levels of `layout` from its first level, each pitch x padded height x slices elements in
// rows (the order the detiler writes), laid out as the game's memory holds them from the first
// level's offset. Linear-aligned textures are returned as they are; empty when an element
// would fall outside its level.
std::vector<std::uint8_t> Tile(const Orvane::Textures::Layout& layout,
                               std::span<const std::uint8_t> linear);

} // namespace Test
