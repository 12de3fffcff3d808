// Pixel access to the game's prompt textures: GNF files holding one 2D texture without mip
// levels, 1D-thin tiled, in 8_8_8_8 or BC7. Pixels are exchanged as linear 8-bit RGBA with
// straight alpha, rows from the top. Everything works on memory the caller owns; nothing logs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace PromptPacks {

inline constexpr std::uint32_t GnfFormat8888 = 10;
inline constexpr std::uint32_t GnfFormatBc7 = 41;

struct GnfTextureInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pitch = 0;
    std::uint32_t format = 0;
    std::uint32_t tileMode = 0;
    // Destination selects X, Y, Z, W: 0 the constant 0, 1 the constant 255, 4 to 7 the
    // texel's bytes 0 to 3.
    std::array<std::uint32_t, 4> dstSel{};
    // From the texture's first byte.
    std::uint64_t dataOffset = 0;
    std::uint64_t word7 = 0;
    // When false no other field may be relied on.
    bool drawable = false;
};

// Reads the first 48 bytes; drawable only when the texture is one of the kind above and its
// padded texel data lies within `count` bytes.
GnfTextureInfo ReadGnfHeader(const std::uint8_t* bytes, std::size_t count);

// width x height x 4 bytes. Empty when `info` is not drawable or does not fit `count`.
std::vector<std::uint8_t> ReadGnfPixels(const std::uint8_t* bytes, std::size_t count,
                                        const GnfTextureInfo& info);

// Writes the channels whose select names a texel byte; BC7 blocks whose pixels did not change
// keep their bytes. Does nothing when `info` is not drawable for `count` bytes or the pixel
// buffer is shorter than width x height x 4.
void WriteGnfPixels(std::uint8_t* bytes, std::size_t count, const GnfTextureInfo& info,
                    const std::uint8_t* pixels, std::size_t pixel_count);

} // namespace PromptPacks
