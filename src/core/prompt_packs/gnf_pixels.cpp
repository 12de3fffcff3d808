/*
 * Converts between tiled GNF texel data and linear RGBA rows. ReadGnfHeader decodes the descriptor
 * and sets drawable last, after DataFits has shown that the padded data lies inside the buffer.
 * ReadGnfPixels and WriteGnfPixels repeat that check against the count they are given, then find
 * each texel or block through LayoutOf and ElementOffset. Select and Store apply the channel
 * selects in the two directions.
 */
#include "core/prompt_packs/gnf_pixels.h"
#include "common/unaligned.h"

#include <cstring>
#include <optional>

#include "core/prompt_packs/bc7.h"

namespace PromptPacks {

namespace {

constexpr std::uint32_t kTileModeThin1D = 13;
constexpr std::uint32_t kTypeTexture2D = 9;
constexpr std::uint64_t kHeaderSize = 256;

std::uint32_t Word(const std::uint8_t* bytes, std::size_t offset) {
    return Common::Load<std::uint32_t>(bytes + offset);
}

constexpr std::uint64_t AlignUp8(std::uint64_t value) {
    return (value + 7) & ~std::uint64_t{7};
}

// An element is one texel in 8_8_8_8 and one block of 4x4 texels in BC7. Both counts are rounded
// up to whole micro tiles of 8 elements.
struct Layout {
    std::uint64_t elements_per_row; // padded
    std::uint64_t rows;             // padded
    std::uint64_t element_size;
};

// Example for BC7 with pitch 100 and height 50: 25 by 13 blocks are padded to 32 by 16, which at
// 16 bytes each makes 8192 bytes.
Layout LayoutOf(const GnfTextureInfo& info) {
    if (info.format == GnfFormat8888) {
        return {AlignUp8(info.pitch), AlignUp8(info.height), 4};
    }
    return {AlignUp8((std::uint64_t{info.pitch} + 3) / 4), AlignUp8((std::uint64_t{info.height} + 3) / 4),
            16};
}

// The fields come from 14-bit descriptor fields and a 32-bit offset, so these products stay
// far below 2^64; the sum is still checked before it is compared.
bool DataFits(const GnfTextureInfo& info, std::size_t count) {
    if (info.format != GnfFormat8888 && info.format != GnfFormatBc7) {
        return false;
    }
    // Texels right of the pitch would lie outside the padded rows the size check covers.
    if (info.width == 0 || info.height == 0 || info.width > info.pitch) {
        return false;
    }
    // Texels inside the header would let a pixel write change the header itself.
    if (info.dataOffset < kHeaderSize) {
        return false;
    }
    const Layout layout = LayoutOf(info);
    const std::uint64_t size = layout.elements_per_row * layout.rows * layout.element_size;
    // Must come before the subtraction below, which would wrap for an offset beyond the buffer.
    if (info.dataOffset > count) {
        return false;
    }
    return size <= count - info.dataOffset;
}

// Byte offset of element (ex, ey) in the 8x8 micro tiles of the 1D-thin layout.
std::uint64_t ElementOffset(const GnfTextureInfo& info, const Layout& layout, std::uint32_t ex,
                            std::uint32_t ey) {
    const std::uint64_t tiles_per_row = layout.elements_per_row / 8;
    const std::uint64_t tile = (ey / 8) * tiles_per_row + ex / 8;
    // Interleaves the low three bits of ex and ey, with ex in the even places. Example: ex 5 and
    // ey 3 give 1 + 2 + 8 + 16 = 27.
    const std::uint32_t inner = (ex & 1) | ((ey & 1) << 1) | ((ex & 2) << 1) | ((ey & 2) << 2) |
                                ((ex & 4) << 2) | ((ey & 4) << 3);
    return info.dataOffset + (tile * 64 + inner) * layout.element_size;
}

std::uint8_t Select(std::uint32_t select, const std::uint8_t* texel) {
    switch (select) {
    case 0:
        return 0;
    case 1:
        return 255;
    default:
        return texel[select % 4];
    }
}

// The reverse of Select. A channel with a constant select has no byte in the texel, so its value
// is dropped; if two channels name the same byte, the later one wins.
void Store(const std::array<std::uint32_t, 4>& selects, const std::uint8_t* pixel,
           std::uint8_t* texel) {
    for (int k = 0; k < 4; ++k) {
        if (selects[k] >= 4 && selects[k] <= 7) {
            texel[selects[k] - 4] = pixel[k];
        }
    }
}

} // namespace

GnfTextureInfo ReadGnfHeader(const std::uint8_t* bytes, std::size_t count) {
    GnfTextureInfo info;
    if (bytes == nullptr || count < kHeaderSize) {
        return info;
    }
    if (std::memcmp(bytes, "GNF ", 4) != 0) {
        return info;
    }
    // The length stored in the file must equal count exactly, so callers pass the texture's own
    // length and not the size of a larger buffer around it.
    if (Word(bytes, 12) != count) {
        return info;
    }
    if (bytes[9] == 0) {
        return info;
    }
    const std::uint32_t w0 = Word(bytes, 16);
    const std::uint32_t w1 = Word(bytes, 20);
    const std::uint32_t w2 = Word(bytes, 24);
    const std::uint32_t w3 = Word(bytes, 28);
    const std::uint32_t w4 = Word(bytes, 32);
    const std::uint32_t w7 = Word(bytes, 44);

    info.format = (w1 >> 20) & 0x3F;
    const std::uint32_t last_mip = (w3 >> 16) & 0xF;
    const std::uint32_t tiling = (w3 >> 20) & 0x1F;
    const std::uint32_t type = (w3 >> 28) & 0xF;
    if ((info.format != GnfFormat8888 && info.format != GnfFormatBc7) || type != kTypeTexture2D ||
        tiling != kTileModeThin1D || last_mip != 0) {
        return GnfTextureInfo{};
    }
    // Sizes are stored less one: a w2 of 0x1FC0FF holds 255 and 127 and means 256 by 128 texels.
    info.width = (w2 & 0x3FFF) + 1;
    info.height = ((w2 >> 14) & 0x3FFF) + 1;
    info.pitch = ((w4 >> 13) & 0x3FFF) + 1;
    info.tileMode = tiling;
    for (int k = 0; k < 4; ++k) {
        // Three bits per channel, X lowest. Low bits of 0xFAC give 4, 5, 6, 7, which is plain RGBA
        // order.
        info.dstSel[k] = (w3 >> (3 * k)) & 7;
    }
    info.dataOffset = 8 + std::uint64_t{Word(bytes, 4)} + 256 * std::uint64_t{w0};
    info.word7 = w7;
    if (!DataFits(info, count)) {
        return GnfTextureInfo{};
    }
    info.drawable = true;
    return info;
}

std::vector<std::uint8_t> ReadGnfPixels(const std::uint8_t* bytes, std::size_t count,
                                        const GnfTextureInfo& info) {
    if (!info.drawable || bytes == nullptr || !DataFits(info, count)) {
        return {};
    }
    const Layout layout = LayoutOf(info);
    std::vector<std::uint8_t> out(std::size_t{info.width} * info.height * 4, 0);
    std::uint8_t* px = out.data();
    if (info.format == GnfFormat8888) {
        for (std::uint32_t y = 0; y < info.height; ++y) {
            for (std::uint32_t x = 0; x < info.width; ++x, px += 4) {
                const std::uint8_t* texel = bytes + ElementOffset(info, layout, x, y);
                for (int k = 0; k < 4; ++k) {
                    px[k] = Select(info.dstSel[k], texel);
                }
            }
        }
        return out;
    }
    Bc7Pixels block{};
    // Remembers the block decoded last, so neighbouring texels of a row share one decode. Being
    // empty at first, it differs from any offset and the first texel always decodes.
    std::optional<std::uint64_t> held;
    for (std::uint32_t y = 0; y < info.height; ++y) {
        for (std::uint32_t x = 0; x < info.width; ++x, px += 4) {
            const std::uint64_t offset = ElementOffset(info, layout, x / 4, y / 4);
            if (held != offset) {
                block = DecodeBc7Block(bytes + offset);
                held = offset;
            }
            // Decoded blocks hold 16 texels of four bytes, row by row: x 6, y 5 is column 2 of row
            // 1 and starts at byte 24.
            const std::uint8_t* texel = block.data() + ((x % 4) + 4 * (y % 4)) * 4;
            for (int k = 0; k < 4; ++k) {
                px[k] = Select(info.dstSel[k], texel);
            }
        }
    }
    return out;
}

void WriteGnfPixels(std::uint8_t* bytes, std::size_t count, const GnfTextureInfo& info,
                    const std::uint8_t* pixels, std::size_t pixel_count) {
    // DataFits has to stand before the division, because it is what rules out a width of zero.
    // Dividing the pixel count avoids a product that could overflow.
    if (!info.drawable || bytes == nullptr || pixels == nullptr || !DataFits(info, count) ||
        pixel_count / 4 / info.width < info.height) {
        return;
    }
    const Layout layout = LayoutOf(info);
    const std::size_t row_bytes = std::size_t{info.width} * 4;
    if (info.format == GnfFormat8888) {
        for (std::uint32_t y = 0; y < info.height; ++y) {
            for (std::uint32_t x = 0; x < info.width; ++x) {
                Store(info.dstSel, pixels + y * row_bytes + x * 4,
                      bytes + ElementOffset(info, layout, x, y));
            }
        }
        return;
    }
    const std::uint32_t block_rows = (info.height + 3) / 4;
    const std::uint32_t block_columns = (info.width + 3) / 4;
    for (std::uint32_t by = 0; by < block_rows; ++by) {
        for (std::uint32_t bx = 0; bx < block_columns; ++bx) {
            std::uint8_t* block = bytes + ElementOffset(info, layout, bx, by);
            const Bc7Pixels decoded = DecodeBc7Block(block);
            // Starting from the decoded texels keeps the values that Store does not write, both
            // bytes without a select and texels beyond the texture's edge. At width 10 the third
            // block column covers x 8 to 11, and just 8 and 9 are taken from the pixels.
            Bc7Pixels wanted = decoded;
            for (std::uint32_t i = 0; i < 16; ++i) {
                const std::uint32_t x = bx * 4 + i % 4;
                const std::uint32_t y = by * 4 + i / 4;
                if (x < info.width && y < info.height) {
                    Store(info.dstSel, pixels + y * row_bytes + x * 4, wanted.data() + i * 4);
                }
            }
            if (wanted != decoded) {
                const Bc7Block encoded = EncodeBc7Block(wanted.data());
                std::memcpy(block, encoded.data(), encoded.size());
            }
        }
    }
}

} // namespace PromptPacks
