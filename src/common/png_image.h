// PNG pictures from outside the program (a release's splash picture and icon, save and trophy
// icons, notification pictures) decoded into 8-bit RGBA by libpng, which checks what it reads.
// Anything but a whole, undamaged PNG of a bounded size is refused before its pixels are
// allocated.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Common::PngImage {

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba; // rows of R, G, B, A bytes, top row first
};

// The picture in `bytes`, whatever colour type and depth the file holds; nothing, with the
// reason in `error`, when it is no PNG, is damaged or cut short, is wider or taller than
// `max_side` pixels, or declares more pixels than its bytes can hold. Not logged.
std::optional<Picture> DecodeRgba(std::span<const std::uint8_t> bytes, std::uint32_t max_side,
                                  std::string& error);

} // namespace Common::PngImage
