// The console's PNG decoding library (libScePngDec): a PNG file in the game's memory becomes
// 8-bit RGBA or BGRA pixels in the game's buffer, through libpng. The decoder handle is memory
// the game lends: it holds libpng's read and info structures.
#pragma once

#include <cstdint>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::PngDec {

namespace PngDecError {
#include "core/libraries/libpng/pngdec_errors.inc"
} // namespace PngDecError

struct OrbisPngDecCreateParam {
    std::uint32_t unread;
    std::uint32_t attribute;
    std::uint32_t max_image_width;
};
static_assert(sizeof(OrbisPngDecCreateParam) == 12);

struct OrbisPngDecDecodeParam {
    const void* png_address;
    void* image_address;
    std::uint32_t png_size;
    std::uint32_t image_size;
    std::uint16_t pixel_format; // 1: blue, green, red; else red, green, blue
    std::uint16_t alpha_value;
    std::uint32_t image_pitch; // 0: four bytes per pixel of the width
};
static_assert(sizeof(OrbisPngDecDecodeParam) == 32);

struct OrbisPngDecParseParam {
    const void* png_address;
    std::uint32_t png_size;
    std::uint32_t unread;
};
static_assert(sizeof(OrbisPngDecParseParam) == 16);

struct OrbisPngDecImageInfo {
    std::uint32_t image_width;
    std::uint32_t image_height;
    std::uint16_t color_space;
    std::uint16_t bit_depth;
    std::uint32_t image_flag; // bit 0: Adam7; bit 1: a transparency chunk
};
static_assert(sizeof(OrbisPngDecImageInfo) == 16);

constexpr std::int32_t PngDecMemorySize = 16;

std::int32_t scePngDecQueryMemorySize(const OrbisPngDecCreateParam* param);
std::int32_t scePngDecCreate(const OrbisPngDecCreateParam* param, void* memory,
                             std::uint32_t memory_size, void** handle);
// On success the size code: (width << 16) | height, or 0 when either is 32768 or more.
std::int32_t scePngDecDecode(void* handle, const OrbisPngDecDecodeParam* param,
                             OrbisPngDecImageInfo* info);
std::int32_t scePngDecDecodeWithInputControl();
std::int32_t scePngDecDelete(void* handle);
std::int32_t scePngDecParseHeader(const OrbisPngDecParseParam* param, OrbisPngDecImageInfo* info);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::PngDec
