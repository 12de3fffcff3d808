// The console GPU's fixed tiling parameters, per tile mode, array mode and macro tile mode, and
// what follows from them for one surface. A value outside the tables is a caller's fault and
// ends the process.
#pragma once

#include <cstdint>

#include "graphics/amdgpu/pixel_format.h"

namespace AmdGpu {

ArrayMode GetArrayMode(TileMode mode);
MicroTileMode GetMicroTileMode(TileMode mode);
std::uint32_t GetPipeConfig(TileMode mode);
std::uint32_t GetSampleSplit(TileMode mode);
std::uint32_t GetTileSplitHw(TileMode mode);

std::uint32_t GetMicroTileThickness(ArrayMode mode);
bool IsMacroTiled(ArrayMode mode);
bool IsPrt(ArrayMode mode);

std::uint32_t GetBankWidth(std::uint32_t macro_tile_mode);
std::uint32_t GetBankHeight(std::uint32_t macro_tile_mode);
std::uint32_t GetNumBanks(std::uint32_t macro_tile_mode);
std::uint32_t GetMacrotileAspect(std::uint32_t macro_tile_mode);

std::uint32_t TileSplitBytes(TileMode tile_mode, ArrayMode array_mode,
                             MicroTileMode micro_tile_mode, std::uint32_t bpp);
// The macro tile mode (0 to 15; 8 and up for PRT modes) of a macro-tiled surface.
std::uint32_t CalculateMacrotileMode(TileMode tile_mode, std::uint32_t bpp,
                                     std::uint32_t num_samples);

} // namespace AmdGpu
