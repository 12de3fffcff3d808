// The console's JPEG encoding library (libSceJpegEnc), served as a validating stub: handles are
// made and deleted as the console makes them, every encode request is checked against the
// console's rules and logged in full, and no JPEG bytes are written.
#pragma once

#include <cstdint>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::JpegEnc {

namespace JpegEncError {
#include "core/libraries/jpeg/jpegenc_errors.inc"
} // namespace JpegEncError

struct OrbisJpegEncCreateParam {
    std::uint32_t size; // 8
    std::uint32_t attribute;
};
static_assert(sizeof(OrbisJpegEncCreateParam) == 8);

enum OrbisJpegEncPixelFormat : std::uint16_t {
    R8G8B8A8 = 0,
    B8G8R8A8 = 1,
    Y8U8Y8V8 = 10,
    Y8 = 11,
};

struct OrbisJpegEncEncodeParam {
    const void* image;
    void* jpeg;
    std::uint32_t image_size;
    std::uint32_t jpeg_size;
    std::uint32_t image_width;
    std::uint32_t image_height;
    std::uint32_t image_pitch;
    std::uint16_t pixel_format;
    std::uint16_t encode_mode;
    std::uint16_t color_space;
    std::uint8_t sampling_type;
    std::uint8_t compression_ratio;
    std::int32_t restart_interval;
};
static_assert(sizeof(OrbisJpegEncEncodeParam) == 48);

struct OrbisJpegEncOutputInfo {
    std::uint32_t size;
    std::uint32_t height;
};
static_assert(sizeof(OrbisJpegEncOutputInfo) == 8);

constexpr std::int32_t JpegEncMemorySize = 2048;

std::int32_t sceJpegEncQueryMemorySize(const OrbisJpegEncCreateParam* param);
std::int32_t sceJpegEncCreate(const OrbisJpegEncCreateParam* param, void* memory,
                              std::uint32_t memory_size, void** handle);
std::int32_t sceJpegEncEncode(void* handle, const OrbisJpegEncEncodeParam* param,
                              OrbisJpegEncOutputInfo* output);
std::int32_t sceJpegEncDelete(void* handle);

// Whether `handle` is a live encoder handle: 32-byte aligned, readable, holding its own address.
bool IsEncoderHandle(void* handle);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::JpegEnc
