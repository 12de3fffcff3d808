// The console GPU's texture vocabulary: data formats, number formats, array modes, micro tile
// modes and tile modes, with their names.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/enum_names.h"

namespace AmdGpu {

// One list feeds both the enum and the cases of NameOf, so the two cannot drift apart. A value may
// appear only once, since a repeated case label does not compile. 15 and 23 to 31 are not defined.
// The numbers in most names are component widths in bits: Format10_11_11 adds up to 32 bits,
// Format16_16_16_16 to 64. Every line but the last ends in a backslash, so an entry added after
// FormatBc7 needs one put on that line, and a // comment within the list would swallow the entries
// after it.
#define ORVANE_DATA_FORMATS(X)                                                                     \
    X(FormatInvalid, 0)                                                                            \
    X(Format8, 1)                                                                                  \
    X(Format16, 2)                                                                                 \
    X(Format8_8, 3)                                                                                \
    X(Format32, 4)                                                                                 \
    X(Format16_16, 5)                                                                              \
    X(Format10_11_11, 6)                                                                           \
    X(Format11_11_10, 7)                                                                           \
    X(Format10_10_10_2, 8)                                                                         \
    X(Format2_10_10_10, 9)                                                                         \
    X(Format8_8_8_8, 10)                                                                           \
    X(Format32_32, 11)                                                                             \
    X(Format16_16_16_16, 12)                                                                       \
    X(Format32_32_32, 13)                                                                          \
    X(Format32_32_32_32, 14)                                                                       \
    X(Format5_6_5, 16)                                                                             \
    X(Format1_5_5_5, 17)                                                                           \
    X(Format5_5_5_1, 18)                                                                           \
    X(Format4_4_4_4, 19)                                                                           \
    X(Format8_24, 20)                                                                              \
    X(Format24_8, 21)                                                                              \
    X(FormatX24_8_32, 22)                                                                          \
    X(FormatGB_GR, 32)                                                                             \
    X(FormatBG_RG, 33)                                                                             \
    X(Format5_9_9_9, 34)                                                                           \
    X(FormatBc1, 35)                                                                               \
    X(FormatBc2, 36)                                                                               \
    X(FormatBc3, 37)                                                                               \
    X(FormatBc4, 38)                                                                               \
    X(FormatBc5, 39)                                                                               \
    X(FormatBc6, 40)                                                                               \
    X(FormatBc7, 41)
// The fixed underlying type lets a cast from any 32-bit number give a valid object, even for a gap
// such as 15. Such a value must be caught before NameOf is called, which ends the process for it.
enum class DataFormat : std::uint32_t { ORVANE_DATA_FORMATS(ORVANE_ENUMERATOR) };

// Says how the bits of a component are read, apart from the widths that DataFormat gives. An 8-bit
// 255 is 1.0 as Unorm, 255.0 as Uscaled and the integer 255 as Uint. Value 8 is not defined, so
// the list must not be renumbered as if it ran without a gap.
#define ORVANE_NUMBER_FORMATS(X)                                                                   \
    X(Unorm, 0)                                                                                    \
    X(Snorm, 1)                                                                                    \
    X(Uscaled, 2)                                                                                  \
    X(Sscaled, 3)                                                                                  \
    X(Uint, 4)                                                                                     \
    X(Sint, 5)                                                                                     \
    X(SnormNz, 6)                                                                                  \
    X(Float, 7)                                                                                    \
    X(Srgb, 9)                                                                                     \
    X(Ubnorm, 10)                                                                                  \
    X(UbnormNz, 11)                                                                                \
    X(Ubint, 12)                                                                                   \
    X(Ubscaled, 13)
// Kept a separate type from DataFormat although the numbers overlap: 4 is Uint here and Format32
// there, and a scoped enum does not let one pass for the other.
enum class NumberFormat : std::uint32_t { ORVANE_NUMBER_FORMATS(ORVANE_ENUMERATOR) };

// How the tiles of a surface are arranged in memory. The sixteen values fill 0 to 15 without a
// gap, so any four-bit number is a defined mode. Their order follows neither dimension nor
// thickness: thick modes stand at 3, 7, 9, 10, 13 and 15 among the thin ones. Code that sorts
// modes into groups has to name them and cannot compare ranges.
enum class ArrayMode : std::uint32_t {
    // The two linear modes store texels row by row, without tiles.
    ArrayLinearGeneral = 0,
    ArrayLinearAligned = 1,
    // The 1D modes have micro tiles of 8x8 texels, which follow one another without being grouped
    // into macro tiles.
    Array1DTiledThin1 = 2,
    // A thick micro tile spans four slices, a thin one a single slice. At 4 bytes a texel, a thin
    // tile takes 8 * 8 * 4 = 256 bytes and a thick one 1024.
    Array1DTiledThick = 3,
    // The 2D and 3D modes group micro tiles into macro tiles, which spread over the memory
    // channels and banks.
    Array2DTiledThin1 = 4,
    ArrayPrtTiledThin1 = 5,
    ArrayPrt2DTiledThin1 = 6,
    Array2DTiledThick = 7,
    // Stands apart from Array2DTiledThin1 at 4, so thick is not simply thin plus one as it is for
    // the 1D pair.
    Array2DTiledXThick = 8,
    // An extra thick micro tile spans eight slices, twice as many as a thick one.
    ArrayPrtTiledThick = 9,
    ArrayPrt2DTiledThick = 10,
    ArrayPrt3DTiledThin1 = 11,
    Array3DTiledThin1 = 12,
    Array3DTiledThick = 13,
    Array3DTiledXThick = 14,
    ArrayPrt3DTiledThick = 15,
};

// The order of texels inside one micro tile, a separate matter from how ArrayMode places the
// tiles.
enum class MicroTileMode : std::uint32_t {
    Display = 0,
    Thin = 1,
    Depth = 2,
    // The value is 4, not 3: an enumerator without its number would shift here, and a table
    // indexed by this enum needs five entries.
    Thick = 4,
};

// Each entry names a combination: the first word matches a MicroTileMode and the rest describes
// the array layout. The first words come in runs: Depth 0 to 7, Display 8 to 12, Thin 13 to 18 and
// Thick 19 to 26, with one more Display entry at 31. 27 to 30 are not defined. The number is an
// index and not a packed field, so neither part can be masked out of it.
#define ORVANE_TILE_MODES(X)                                                                       \
    X(Depth2DThin64, 0)                                                                            \
    X(Depth2DThin128, 1)                                                                           \
    X(Depth2DThin256, 2)                                                                           \
    X(Depth2DThin512, 3)                                                                           \
    X(Depth2DThin1K, 4)                                                                            \
    X(Depth1DThin, 5)                                                                              \
    X(Depth2DThinPrt256, 6)                                                                        \
    X(Depth2DThinPrt1K, 7)                                                                         \
    X(DisplayLinearAligned, 8)                                                                     \
    X(Display1DThin, 9)                                                                            \
    X(Display2DThin, 10)                                                                           \
    X(DisplayThinPrt, 11)                                                                          \
    X(Display2DThinPrt, 12)                                                                        \
    X(Thin1DThin, 13)                                                                              \
    X(Thin2DThin, 14)                                                                              \
    X(Thin3DThin, 15)                                                                              \
    X(ThinThinPrt, 16)                                                                             \
    X(Thin2DThinPrt, 17)                                                                           \
    X(Thin3DThinPrt, 18)                                                                           \
    X(Thick1DThick, 19)                                                                            \
    X(Thick2DThick, 20)                                                                            \
    X(Thick3DThick, 21)                                                                            \
    X(ThickThickPrt, 22)                                                                           \
    X(Thick2DThickPrt, 23)                                                                         \
    X(Thick3DThickPrt, 24)                                                                         \
    X(Thick2DXThick, 25)                                                                           \
    X(Thick3DXThick, 26)                                                                           \
    X(DisplayLinearGeneral, 31)
// A cast can also yield 27 to 30 or a number above 31; NameOf answers those with an empty name,
// where the two format overloads end the process.
enum class TileMode : std::uint32_t { ORVANE_TILE_MODES(ORVANE_ENUMERATOR) };

// The name of a defined format; an undefined one is a caller's fault and ends the process.
std::string_view NameOf(DataFormat format);
// Bound by the same rule as the overload above: 8 and anything over 13 end the process.
std::string_view NameOf(NumberFormat format);
// The name of a tile mode; empty for an undefined one.
std::string_view NameOf(TileMode mode);

} // namespace AmdGpu
