/*
 * Computes tiled addresses one element at a time with integer arithmetic and scatters linear data
 * through them. Tile visits the elements of each level from the first on; TiledAddress turns an
 * element's number into x, y and slice and hands them to MicroTiledAddress or MacroTiledAddress,
 * which share PixelIndex for the place inside an 8x8 micro tile. MakeDescriptor, DataFormatOf and
 * RandomBytes produce input for tests. Nothing is stored between calls.
 */
#include "graphics/orvane/textures/texture_tiler.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>

#include "graphics/amdgpu/tiling.h"

namespace Test {

namespace {

// The value is widened to 64 bits before the shift, so fields above bit 31 survive. It is not
// masked: a value too wide for its field runs into the next one.
std::uint64_t Field(std::uint64_t value, unsigned first) {
    return value << first;
}

std::uint32_t Bit(std::uint32_t value, unsigned bit) {
    return (value >> bit) & 1;
}

// Bit i of the pixel index takes bit order[i] of the coordinates: 0 to 2 are x0 to x2, 3 to 5
// are y0 to y2.
std::uint32_t PixelIndex(std::uint32_t x, std::uint32_t y, std::uint32_t bits,
                         std::uint32_t micro_tile_mode) {
    static constexpr std::uint8_t Display[5][6] = {
        {0, 1, 2, 4, 3, 5}, // 8 bits: x0 x1 x2 y1 y0 y2
        {0, 1, 2, 3, 4, 5}, // 16: x0 x1 x2 y0 y1 y2
        {0, 1, 3, 2, 4, 5}, // 32: x0 x1 y0 x2 y1 y2
        {0, 3, 1, 2, 4, 5}, // 64: x0 y0 x1 x2 y1 y2
        {0, 3, 1, 4, 2, 5}, // 128: x0 y0 x1 y1 x2 y2
    };
    static constexpr std::uint8_t Thin[6] = {0, 3, 1, 4, 2, 5};
    // The row is log2(bits) - 3, so bits must be a power of two from 8 to 128. With 32 bits, x = 5
    // and y = 2, row 2 applies, coords is 21 and the index is 1 + 8 + 16 = 25.
    const std::uint8_t* order = micro_tile_mode == 0 ? Display[std::countr_zero(bits) - 3] : Thin;
    const std::uint32_t coords = (x & 7) | (y & 7) << 3;
    std::uint32_t index = 0;
    for (unsigned i = 0; i < 6; ++i) {
        index |= Bit(coords, order[i]) << i;
    }
    return index;
}

} // namespace

std::uint32_t DataFormatOf(std::uint32_t bits) {
    switch (bits) {
    case 8:
        return 1;
    case 16:
        return 3;
    case 32:
        return 10;
    case 64:
        return 12;
    default:
        return 14;
    }
}

std::vector<std::uint8_t> RandomBytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

Orvane::Textures::Descriptor MakeDescriptor(const Orvane::Textures::DescriptorFields& f) {
    Orvane::Textures::Descriptor d{};
    // The address is kept in units of 256 bytes, so its low 8 bits are lost.
    d[0] = (f.address >> 8) | Field(f.data_format, 52) | Field(f.number_format, 58);
    // Sizes are stored minus one. A size of 0 would wrap and set the bits of the neighbouring
    // fields too.
    d[1] = Field(f.width - 1, 0) | Field(f.height - 1, 14) | Field(f.base_level, 44) |
           Field(f.last_level, 48) | Field(f.tile_mode, 52) | Field(f.pow2_pad, 57) |
           Field(f.type, 60);
    for (unsigned i = 0; i < 4; ++i) {
        d[1] |= Field(f.selects[i], 32 + 3 * i);
    }
    d[2] = Field(f.depth - 1, 0) | Field(f.pitch - 1, 13);
    d[3] = Field(f.alternate_tile_mode, 24);
    return d;
}

std::uint64_t MicroTiledAddress(std::uint32_t x, std::uint32_t y, std::uint32_t slice,
                                std::uint32_t bits, std::uint32_t pitch, std::uint32_t height,
                                std::uint32_t micro_tile_mode) {
    const std::uint64_t tile_bytes = 64 * bits / 8;
    const std::uint64_t slice_bytes = (std::uint64_t{pitch} * height * bits + 7) / 8;
    // The pitch must be a multiple of 8: with 12, a row would count one tile, and its second tile
    // would land on the first tile of the next row.
    const std::uint64_t tile = std::uint64_t{y / 8} * (pitch / 8) + x / 8;
    // With 32 bits, pitch 16, height 8 and micro tile mode 0, element (9, 2) of slice 1 is at 512
    // + 1 * 256 + 17 * 4 = 836.
    return slice * slice_bytes + tile * tile_bytes +
           PixelIndex(x, y, bits, micro_tile_mode) * bits / 8;
}

std::uint64_t MacroTiledAddress(std::uint32_t x, std::uint32_t y, std::uint32_t slice,
                                std::uint32_t bits, std::uint32_t pitch, std::uint32_t height,
                                std::uint32_t tile_mode) {
    const auto mode = static_cast<AmdGpu::TileMode>(tile_mode);
    const std::uint32_t macro = AmdGpu::CalculateMacrotileMode(mode, bits, 1);
    const std::uint32_t pipes = 8; // the only pipe configuration of the converted modes
    const std::uint32_t bank_width = AmdGpu::GetBankWidth(macro);
    const std::uint32_t bank_height = AmdGpu::GetBankHeight(macro);
    const std::uint32_t banks = AmdGpu::GetNumBanks(macro);
    const std::uint32_t aspect = AmdGpu::GetMacrotileAspect(macro);
    const std::uint32_t micro_tile_mode =
        static_cast<std::uint32_t>(AmdGpu::GetMicroTileMode(mode));

    const std::uint64_t tile_bytes = 64 * bits / 8;
    const std::uint64_t element = PixelIndex(x, y, bits, micro_tile_mode) * bits / 8;

    // Pipe of the micro tile.
    const std::uint32_t pipe =
        (Bit(x, 4) ^ Bit(y, 3)) | (Bit(x, 3) ^ Bit(y, 4)) << 1 | (Bit(x, 5) ^ Bit(y, 5)) << 2;
    // Bank of the micro tile, rotated per slice.
    const std::uint32_t tx = x / 8 / (bank_width * pipes);
    const std::uint32_t ty = y / 8 / bank_height;
    std::uint32_t bank = 0;
    // Row bits enter in reverse order, the highest one paired with column bit 0. With 16 banks, tx
    // = 1 and ty = 8 cancel in bit 0 and set bit 1, giving bank 2.
    switch (banks) {
    case 16:
        bank = (Bit(tx, 0) ^ Bit(ty, 3)) | (Bit(tx, 1) ^ Bit(ty, 2) ^ Bit(ty, 3)) << 1 |
               (Bit(tx, 2) ^ Bit(ty, 1)) << 2 | (Bit(tx, 3) ^ Bit(ty, 0)) << 3;
        break;
    case 8:
        bank = (Bit(tx, 0) ^ Bit(ty, 2)) | (Bit(tx, 1) ^ Bit(ty, 1) ^ Bit(ty, 2)) << 1 |
               (Bit(tx, 2) ^ Bit(ty, 0)) << 2;
        break;
    case 4:
        bank = (Bit(tx, 0) ^ Bit(ty, 1)) | (Bit(tx, 1) ^ Bit(ty, 0)) << 1;
        break;
    default:
        bank = Bit(tx, 0) ^ Bit(ty, 0);
        break;
    }
    bank ^= (banks / 2 - 1) * slice;
    // The rotation can exceed the bank count: with 8 banks, bank 5 in slice 3 becomes 5 ^ 9 = 12,
    // which the mask brings back to 4.
    bank &= banks - 1;

    const std::uint64_t macro_pitch = 8 * bank_width * pipes * aspect;
    const std::uint64_t macro_height = 8 * bank_height * banks / aspect;
    const std::uint64_t macro_bytes = macro_pitch * macro_height * bits / 8;
    // Only whole macro tiles count, so pitch and height must already be padded to them.
    const std::uint64_t macros_per_row = pitch / macro_pitch;
    const std::uint64_t macro_offset =
        (y / macro_height * macros_per_row + x / macro_pitch) * macro_bytes;
    const std::uint64_t slice_offset =
        macros_per_row * (height / macro_height) * macro_bytes * slice;
    const std::uint64_t tile_index =
        (y / 8) % bank_height * bank_width + (x / 8 / pipes) % bank_width;

    const unsigned pipe_bits = std::countr_zero(pipes);
    const unsigned bank_bits = std::countr_zero(banks);
    // A macro tile is spread evenly over all pipes and banks, so only that share of its offset
    // counts here. The tile index is already local to one bank and is not shifted.
    const std::uint64_t total = ((slice_offset + macro_offset) >> (pipe_bits + bank_bits)) +
                                tile_index * tile_bytes + element;
    // Pipe and bank are inserted above the low 8 bits. With 8 pipes and 16 banks, total 0x123,
    // pipe 5 and bank 3 give 0x23 + 0x500 + 0x1800 + 0x8000 = 0x9D23.
    return (total & 0xFF) | std::uint64_t{pipe} << 8 | std::uint64_t{bank} << (8 + pipe_bits) |
           (total >> 8) << (8 + pipe_bits + bank_bits);
}

std::uint64_t TiledAddress(const Orvane::Textures::Layout& layout, std::uint32_t level,
                           std::uint64_t element) {
    const auto& record = layout.level[level];
    std::uint32_t pitch = record.pitch;
    std::uint32_t height = record.padded_height;
    if (layout.block_compressed) {
        pitch = (pitch + 3) >> 2;
        height = (height + 3) >> 2;
    }
    const std::uint32_t bits = layout.bits_per_element;
    const auto x = static_cast<std::uint32_t>(element % pitch);
    const auto y = static_cast<std::uint32_t>(element / pitch % height);
    // With pitch 16 and height 4, element 70 is x = 6, y = 0 in slice 1.
    const auto slice = static_cast<std::uint32_t>(element / (std::uint64_t{pitch} * height));
    const bool macro = layout.tile_mode == 10 || layout.tile_mode == 14;
    // A level whose bit is set in the mask is micro-tiled even when the texture's mode is
    // macro-tiled.
    if (macro && (layout.micro_tiled_mask >> level & 1) == 0) {
        return MacroTiledAddress(x, y, slice, bits, pitch, height, layout.tile_mode);
    }
    const std::uint32_t micro_tile_mode = layout.tile_mode == 9 || layout.tile_mode == 10 ? 0 : 1;
    return MicroTiledAddress(x, y, slice, bits, pitch, height, micro_tile_mode);
}

std::vector<std::uint8_t> Tile(const Orvane::Textures::Layout& layout,
                               std::span<const std::uint8_t> linear) {
    std::vector<std::uint8_t> tiled(linear.size());
    if (layout.tile_mode == 8) {
        std::memcpy(tiled.data(), linear.data(), linear.size());
        return tiled;
    }
    const std::uint32_t bytes = layout.bits_per_element / 8;
    for (std::uint32_t i = layout.first_level; i < layout.levels; ++i) {
        const auto& level = layout.level[i];
        const std::uint64_t base = level.offset - layout.first_offset;
        const std::uint64_t count = level.size / bytes;
        for (std::uint64_t e = 0; e < count; ++e) {
            const std::uint64_t address = TiledAddress(layout, i, e);
            // The check is against the level's size only, so the linear data must reach the end of
            // the last level.
            if (address + bytes > level.size) {
                return {};
            }
            std::memcpy(tiled.data() + base + address, linear.data() + base + e * bytes, bytes);
        }
    }
    return tiled;
}

} // namespace Test
