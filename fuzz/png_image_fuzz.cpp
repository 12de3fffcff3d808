// Arbitrary bytes as a PNG picture from outside the program (a release's splash picture or icon,
// a save's icon), decoded as the splash, the window and the overlay decode them. A picture comes
// back whole and within the bound, or not at all.
//
// Input: [bound byte][PNG bytes]; the bound is 1 to 256 pixels a side.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "common/png_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint32_t max_side = std::uint32_t{data[0]} + 1;
    std::string error;
    const auto picture = Common::PngImage::DecodeRgba(
        std::span<const std::uint8_t>(data + 1, size - 1), max_side, error);
    if (picture ? picture->width == 0 || picture->height == 0 || picture->width > max_side ||
                      picture->height > max_side ||
                      picture->rgba.size() != std::size_t{picture->width} * picture->height * 4
                : error.empty()) {
        std::abort();
    }
    return 0;
}
