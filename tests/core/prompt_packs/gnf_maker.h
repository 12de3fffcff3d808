// GNF prompt textures made for tests and benchmarks: one 2D, 1D-thin tiled texture with a
// header of 256 bytes and zeroed texel data of the padded size.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Test {

struct GnfSpec {
    std::uint32_t format = 10; // 10 8_8_8_8, 41 BC7
    std::uint32_t width = 8;
    std::uint32_t height = 8;
    std::uint32_t pitch = 0; // 0: the width
    std::array<std::uint32_t, 4> selects{4, 5, 6, 7};
    std::uint32_t type = 9;
    std::uint32_t tiling = 13;
    std::uint32_t last_mip = 0;
    std::uint8_t texture_count = 1;
    // Units of 256 bytes between the header and the texel data.
    std::uint32_t data_units = 0;
    std::uint32_t word7 = 0x12345678;
    // Bytes added to (or, negative, removed from) the padded total.
    std::int64_t extra = 0;
};

inline std::uint32_t PaddedTexelBytes(const GnfSpec& spec) {
    const std::uint32_t pitch = spec.pitch != 0 ? spec.pitch : spec.width;
    auto align8 = [](std::uint32_t v) { return (v + 7) & ~7u; };
    if (spec.format == 41) {
        return align8((pitch + 3) / 4) * align8((spec.height + 3) / 4) * 16;
    }
    return align8(pitch) * align8(spec.height) * 4;
}

inline void PutWord(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    std::memcpy(bytes.data() + offset, &value, 4);
}

inline std::vector<std::uint8_t> MakeGnf(const GnfSpec& spec) {
    const std::uint32_t pitch = spec.pitch != 0 ? spec.pitch : spec.width;
    const std::int64_t total =
        256 + std::int64_t{spec.data_units} * 256 + PaddedTexelBytes(spec) + spec.extra;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(total < 48 ? 48 : total), 0);
    std::memcpy(bytes.data(), "GNF ", 4);
    PutWord(bytes, 4, 248); // the header's contents: the data starts at byte 256
    bytes[8] = 2;
    bytes[9] = spec.texture_count;
    bytes[10] = 8;
    PutWord(bytes, 12, static_cast<std::uint32_t>(bytes.size()));
    PutWord(bytes, 16, spec.data_units);
    PutWord(bytes, 20, spec.format << 20);
    PutWord(bytes, 24, (spec.width - 1) | ((spec.height - 1) << 14));
    PutWord(bytes, 28,
            spec.selects[0] | (spec.selects[1] << 3) | (spec.selects[2] << 6) |
                (spec.selects[3] << 9) | (spec.last_mip << 16) | (spec.tiling << 20) |
                (spec.type << 28));
    PutWord(bytes, 32, (pitch - 1) << 13);
    PutWord(bytes, 44, spec.word7);
    return bytes;
}

} // namespace Test
