// Reads arbitrary bytes as a game texture descriptor and a requested first level. A refused
// descriptor lays out nothing; an accepted one is laid out within its 16 level records, every
// level inside the total, or refused as too large, and never reaches the fatal paths.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "graphics/orvane/textures/texture_layout.h"

namespace {

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Orvane::Textures;
    Descriptor descriptor{};
    std::memcpy(descriptor.data(), data, std::min(size, sizeof(descriptor)));
    std::uint32_t first = 0;
    if (size > sizeof(descriptor)) {
        std::memcpy(&first, data + sizeof(descriptor),
                    std::min(size - sizeof(descriptor), sizeof(first)));
    }

    for (const std::uint8_t select : Swizzle(descriptor)) {
        Check(select <= 7);
    }
    const bool convertible = IsConvertible(descriptor);
    Layout layout;
    const bool described = Describe(&layout, descriptor, first);
    Check(convertible || !described);
    if (!described) {
        Check(layout.total_size == 0 && layout.levels == 0 && layout.format == 0);
        return 0;
    }
    Check(layout.format != 0);
    for (const std::uint32_t component : layout.mapping) {
        // ZERO, ONE, R, G, B or A.
        Check(component >= 1 && component <= 6);
    }
    Check(layout.levels >= 1 && layout.levels <= MaxLevels);
    Check(layout.first_level < layout.levels);
    Check(layout.first_level == std::min(first, layout.levels - 1));
    Check(layout.upload_levels >= 1 && layout.upload_levels <= layout.levels - layout.first_level);
    Check(layout.first_width >= 1 && layout.first_height >= 1);
    Check(layout.layers == 1 || layout.layers == 6);
    const std::uint32_t bits = layout.bits_per_element;
    Check(bits == 8 || bits == 16 || bits == 32 || bits == 64 || bits == 128);
    std::uint64_t running = 0;
    for (std::uint32_t i = 0; i < MaxLevels; ++i) {
        const LevelLayout& level = layout.level[i];
        if (i >= layout.levels) {
            Check(level.size == 0 && level.pitch == 0 && level.offset == 0);
            continue;
        }
        Check(level.offset == running && level.size > 0 && level.size % 8 == 0);
        Check(level.pitch > 0 && level.padded_height > 0);
        // The detiler reads whole elements of whole rows.
        const std::uint64_t pitch = layout.block_compressed ? (level.pitch + 3u) >> 2 : level.pitch;
        const std::uint64_t height =
            layout.block_compressed ? (level.padded_height + 3u) >> 2 : level.padded_height;
        Check(level.size % (bits / 8) == 0);
        Check(std::uint64_t{level.size} * 8 % (pitch * height * bits) == 0);
        running += level.size;
    }
    Check(running == layout.total_size);
    Check(layout.micro_tiled_mask >> layout.levels == 0 && (layout.micro_tiled_mask & 1) == 0);
    Check(layout.first_offset == layout.level[layout.first_level].offset);
    Check(layout.first_offset + layout.first_bytes == layout.total_size);
    return 0;
}
