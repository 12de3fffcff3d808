// Arbitrary bytes as a font's GPOS table: the kerning feature it names and the pair adjustment of
// two glyphs under it, as a kerning query meets them.
//
// Input: [left glyph, 2 bytes][right glyph, 2 bytes][GPOS table bytes].
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/libraries/font/fontft_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Libraries::Font;
    if (size < 4) {
        return 0;
    }
    const u32 left = (u32{data[0]} << 8) | data[1];
    const u32 right = (u32{data[2]} << 8) | data[3];
    // A copy of exactly the input, so a read past it is caught.
    const std::vector<u8> table(data + 4, data + size);
    const u32 feature = Internal::FindGposKernFeature(table.data(), table.size());
    s16 values[4];
    Internal::FindGposPairAdjustment(table.data(), table.size(), feature, left, right, values);
    // Any offset, not only the one the table names.
    if (table.size() >= 2) {
        const u32 any = (u32{table[0]} << 8) | table[1];
        Internal::FindGposPairAdjustment(table.data(), table.size(), any, left, right, values);
        (void)Internal::GposClassOf(table.data(), table.size(), any, left);
    }
    return 0;
}
