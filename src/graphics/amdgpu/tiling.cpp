/*
 * Looks up a surface's tiling parameters in three constant tables and derives its macro tile mode
 * from them. The small getters go through a lookup helper that checks the index and hands back a
 * row by reference. CalculateMacrotileMode chains the steps: tile mode to array mode, then the
 * split from TileSplitBytes, then a row number that the bank and aspect getters take as their
 * argument. Nothing here is mutable, so the functions can be called in any order.
 */
#include "graphics/amdgpu/tiling.h"

#include <algorithm>
#include <bit>

#include "common/assert.h"

namespace AmdGpu {

namespace {

struct TileModeRow {
    ArrayMode array_mode;
    MicroTileMode micro_tile_mode;
    std::uint32_t pipe_config;
    std::uint32_t sample_split;
    std::uint32_t tile_split_hw;
};

constexpr TileModeRow Row(std::uint32_t array, std::uint32_t micro, std::uint32_t pipe,
                          std::uint32_t samples, std::uint32_t split) {
    return {static_cast<ArrayMode>(array), static_cast<MicroTileMode>(micro), pipe, samples, split};
}

// The position in this table is the numeric value of TileMode, here 0 to 26, so moving or dropping
// a row changes what existing mode values mean.
constexpr TileModeRow TileModes[] = {
    Row(4, 2, 12, 1, 64),  Row(4, 2, 12, 1, 128), Row(4, 2, 12, 1, 256), Row(4, 2, 12, 1, 512),
    Row(4, 2, 12, 1, 1024), Row(2, 2, 12, 1, 64), Row(6, 2, 12, 1, 256), Row(6, 2, 12, 1, 1024),
    Row(1, 0, 12, 1, 64),  Row(2, 0, 12, 1, 64),  Row(4, 0, 12, 2, 64),  Row(5, 0, 10, 2, 64),
    Row(6, 0, 12, 2, 64),  Row(2, 1, 12, 1, 64),  Row(4, 1, 12, 2, 64),  Row(12, 1, 10, 2, 64),
    Row(5, 1, 10, 2, 64),  Row(6, 1, 12, 2, 64),  Row(11, 1, 12, 2, 64), Row(3, 4, 12, 1, 64),
    Row(7, 4, 12, 1, 64),  Row(13, 4, 10, 1, 64), Row(9, 4, 10, 1, 64),  Row(10, 4, 12, 1, 64),
    Row(15, 4, 10, 1, 64), Row(8, 4, 12, 1, 64),  Row(14, 4, 10, 1, 64),
};
// DisplayLinearGeneral has its own row outside the table; TileModeOf tests for it only after the
// range check has failed.
constexpr TileModeRow LinearGeneral = Row(0, 0, 0, 1, 64);

struct ArrayModeRow {
    std::uint32_t thickness;
    bool macro_tiled;
    bool prt;
};
// Indexed by the numeric value of ArrayMode, 0 to 15. Rows 0 to 3 are not macro tiled, so a tile
// mode that maps to one of them fails the assertion in CalculateMacrotileMode.
constexpr ArrayModeRow ArrayModes[] = {
    {1, false, false}, {1, false, false}, {1, false, false}, {4, false, false},
    {1, true, false},  {1, true, true},   {1, true, true},   {4, true, false},
    {8, true, false},  {4, true, true},   {4, true, true},   {1, true, true},
    {1, true, false},  {4, true, false},  {8, true, false},  {4, true, true},
};

struct MacroTileRow {
    std::uint32_t bank_width;
    std::uint32_t bank_height;
    std::uint32_t num_banks;
    std::uint32_t aspect;
};
// Rows 8 to 15 serve the PRT array modes: CalculateMacrotileMode adds 8 for them, so both halves
// must stay eight rows long.
constexpr MacroTileRow MacroTileModes[] = {
    {1, 4, 16, 4}, {1, 2, 16, 2}, {1, 1, 16, 2}, {1, 1, 16, 2}, {1, 1, 8, 1}, {1, 1, 4, 1},
    {1, 1, 2, 1},  {1, 1, 2, 1},  {1, 8, 16, 4}, {1, 4, 16, 4}, {1, 2, 16, 2}, {1, 1, 16, 2},
    {1, 1, 8, 1},  {1, 1, 4, 1},  {1, 1, 2, 1},  {1, 1, 2, 1},
};

const TileModeRow& TileModeOf(TileMode mode) {
    const auto index = static_cast<std::uint32_t>(mode);
    if (index < std::size(TileModes)) {
        return TileModes[index];
    }
    if (mode == TileMode::DisplayLinearGeneral) {
        return LinearGeneral;
    }
    UNREACHABLE_MSG("Unknown tile mode = {}", index);
}

const ArrayModeRow& ArrayModeOf(ArrayMode mode) {
    const auto index = static_cast<std::uint32_t>(mode);
    if (index < std::size(ArrayModes)) {
        return ArrayModes[index];
    }
    UNREACHABLE_MSG("Unknown array mode = {}", index);
}

const MacroTileRow& MacroTileModeOf(std::uint32_t mode) {
    if (mode < std::size(MacroTileModes)) {
        return MacroTileModes[mode];
    }
    UNREACHABLE_MSG("Unknown macro tile mode = {}", mode);
}

} // namespace

ArrayMode GetArrayMode(TileMode mode) {
    return TileModeOf(mode).array_mode;
}

MicroTileMode GetMicroTileMode(TileMode mode) {
    return TileModeOf(mode).micro_tile_mode;
}

std::uint32_t GetPipeConfig(TileMode mode) {
    return TileModeOf(mode).pipe_config;
}

std::uint32_t GetSampleSplit(TileMode mode) {
    return TileModeOf(mode).sample_split;
}

std::uint32_t GetTileSplitHw(TileMode mode) {
    return TileModeOf(mode).tile_split_hw;
}

std::uint32_t GetMicroTileThickness(ArrayMode mode) {
    return ArrayModeOf(mode).thickness;
}

bool IsMacroTiled(ArrayMode mode) {
    return ArrayModeOf(mode).macro_tiled;
}

bool IsPrt(ArrayMode mode) {
    return ArrayModeOf(mode).prt;
}

std::uint32_t GetBankWidth(std::uint32_t macro_tile_mode) {
    return MacroTileModeOf(macro_tile_mode).bank_width;
}

std::uint32_t GetBankHeight(std::uint32_t macro_tile_mode) {
    return MacroTileModeOf(macro_tile_mode).bank_height;
}

std::uint32_t GetNumBanks(std::uint32_t macro_tile_mode) {
    return MacroTileModeOf(macro_tile_mode).num_banks;
}

std::uint32_t GetMacrotileAspect(std::uint32_t macro_tile_mode) {
    return MacroTileModeOf(macro_tile_mode).aspect;
}

std::uint32_t TileSplitBytes(TileMode tile_mode, ArrayMode array_mode,
                             MicroTileMode micro_tile_mode, std::uint32_t bpp) {
    std::uint64_t split;
    if (micro_tile_mode == MicroTileMode::Depth) {
        split = GetTileSplitHw(tile_mode);
    } else {
        // The 8 is the 64 elements of a micro tile over 8 bits per byte. With sample split 2, 32
        // bpp and thickness 1 this gives 2 * 32 * 1 * 8 = 512 bytes; 8 bpp gives 128, raised to
        // 256, and 128 bpp gives 2048, which the return cuts to 1024.
        split = std::max<std::uint64_t>(256, std::uint64_t{GetSampleSplit(tile_mode)} * bpp *
                                                 GetMicroTileThickness(array_mode) * 8);
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(split, 1024));
}

std::uint32_t CalculateMacrotileMode(TileMode tile_mode, std::uint32_t bpp,
                                     std::uint32_t num_samples) {
    ASSERT_MSG(num_samples == 1 || num_samples == 2 || num_samples == 4 || num_samples == 8 ||
                   num_samples == 16,
               "Invalid sample count {}", num_samples);
    ASSERT_MSG(bpp >= 1 && bpp <= 128, "Invalid bpp {}", bpp);
    const ArrayMode array_mode = GetArrayMode(tile_mode);
    ASSERT_MSG(IsMacroTiled(array_mode), "Tile mode not macro tiled");
    const std::uint32_t split =
        TileSplitBytes(tile_mode, array_mode, GetMicroTileMode(tile_mode), bpp);
    // The bytes of one micro tile over its samples, held to the split. One sample at 32 bpp,
    // thickness 1 and a split of 256 gives 256 bytes, so 4 units and index 2, or 10 for a PRT
    // mode.
    const std::uint64_t bytes = std::min<std::uint64_t>(
        split, std::uint64_t{num_samples} * bpp * GetMicroTileThickness(array_mode) * 8);
    // Fewer than 64 bytes has no macro tile mode; callers pass 8 or more bits per element.
    const std::uint64_t units = std::max<std::uint64_t>(bytes / 64, 1);
    // Rounds log2 down. Units are at least 1, so the subtraction cannot wrap, and the 1024-byte
    // cap on the split holds them to 16, so the index is at most 4 before the PRT offset.
    const auto index = static_cast<std::uint32_t>(std::bit_width(units) - 1);
    return IsPrt(array_mode) ? index + 8 : index;
}

} // namespace AmdGpu
