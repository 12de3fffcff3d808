// Arbitrary bytes as a font: the face the font library makes of them, its line metrics and the
// collection offset of a face, as an open from the game's memory meets them.
//
// Input: [face index][font bytes].
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/libraries/font/font_internal.h"
#include "core/libraries/font/fontft_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Libraries::Font;
    if (size == 0) {
        return 0;
    }
    const u32 face_index = data[0] % 4;
    // A copy of exactly the input, so a read past it is caught.
    const std::vector<u8> bytes(data + 1, data + size);
    FT_Face face = CreateFreeTypeFaceFromBytes(bytes.data(), bytes.size(), face_index);
    const FaceLineMetrics metrics = ReadFaceLineMetrics(face);
    (void)metrics;
    DoneFreeTypeFace(face);
    (void)Internal::TtcFaceOffset(bytes.data(), bytes.size(), face_index);
    return 0;
}
