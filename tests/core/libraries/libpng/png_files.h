// PNG files for the codec tests: written here chunk by chunk (every colour type, bit depth and
// chunk the tests need, and broken ones), or by ImageMagick from raw pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Test::Png {

using Bytes = std::vector<std::uint8_t>;

struct Rgba {
    std::uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<Rgba> pixels; // row by row
};

// A picture whose colours vary by position; `seed` picks another one.
Picture Pattern(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

// A PNG of the picture in the colour type and bit depth given, written here: grey types take
// the red channel quantised to the depth, palettes keep up to 256 distinct colours (a tRNS
// chunk when any is not opaque), types without alpha drop it. Rows are unfiltered.
Bytes Encode(const Picture& picture, int color_type, int bit_depth);

// What a decoder to 8-bit RGBA should give for Encode's file; `filler` stands for missing alpha.
Picture Expected(const Picture& picture, int color_type, int bit_depth, std::uint8_t filler);

// ImageMagick's PNG of the picture, with its own defines (such as "-interlace PNG"); nothing
// when it fails.
std::optional<Bytes> Convert(const Picture& picture, const std::filesystem::path& dir,
                             const std::vector<std::string>& options);

// The chunk boundaries of a file: offsets just past the signature and each chunk.
std::vector<std::size_t> ChunkEnds(const Bytes& png);

// A file with one chunk of the given type and data appended before IEND, CRC right or wrong.
Bytes Chunk(const char* type, const Bytes& data, bool good_crc = true);
// A header-only file (IHDR of the given size, then IDAT data and IEND).
Bytes WithHeader(std::uint32_t width, std::uint32_t height, int color_type, int bit_depth,
                 const Bytes& idat_data);

} // namespace Test::Png
