// The console's PNG encoding library (libScePngEnc): 4-byte pixels from the game's memory become
// a PNG file of 8-bit RGB or RGBA pixels in the game's buffer, written by libpng through a
// bounded writer. The encoder handle is memory the game lends for libpng's write structures.
#pragma once

#include <cstdint>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::PngEnc {

namespace PngEncError {
#include "core/libraries/libpng/pngenc_errors.inc"
} // namespace PngEncError

struct OrbisPngEncCreateParam {
    std::uint32_t unread;
    std::uint32_t attribute;
    std::uint32_t max_image_width;
    std::uint32_t max_filter_number;
};
static_assert(sizeof(OrbisPngEncCreateParam) == 16);

struct OrbisPngEncEncodeParam {
    const void* image_address;
    void* png_address;
    std::uint32_t image_size;
    std::uint32_t png_memory_size;
    std::uint32_t image_width;
    std::uint32_t image_height;
    std::uint32_t image_pitch;  // read for RGB output only
    std::uint16_t pixel_format; // 1: the input is blue, green, red
    std::uint16_t color_space;  // 19: RGBA output; else RGB
    std::uint16_t bit_depth;
    std::uint16_t unread;
    std::uint16_t filter_type; // 15: all filters; else a mask, 1 Sub, 2 Up, 4 Average, 8 Paeth
    std::uint16_t compression_level;
};
static_assert(sizeof(OrbisPngEncEncodeParam) == 48);

struct OrbisPngEncOutputInfo {
    std::uint32_t data_size;
    std::uint32_t processed_height;
};
static_assert(sizeof(OrbisPngEncOutputInfo) == 8);

constexpr std::int32_t PngEncMemorySize = 16;

std::int32_t scePngEncQueryMemorySize(const OrbisPngEncCreateParam* param);
std::int32_t scePngEncCreate(const OrbisPngEncCreateParam* param, void* memory,
                             std::uint32_t memory_size, void** handle);
// The PNG's size in bytes, or an error code.
std::int32_t scePngEncEncode(void* handle, const OrbisPngEncEncodeParam* param,
                             OrbisPngEncOutputInfo* output);
std::int32_t scePngEncDelete(void* handle);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::PngEnc
