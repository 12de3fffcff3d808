/*
 * Checks the arguments of the JPEG encoder calls, keeps each encoder's identity in memory the game
 * supplies, and logs an encode request that passes. Create writes a small record holding its own
 * address, and that address is the handle. Encode and Delete accept a handle only while the record
 * still matches, and Delete clears it. There is no table of encoders on this side, so the game's
 * memory holds the whole state.
 */
#include "core/libraries/jpeg/jpegenc.h"

#include <cstring>
#include <string_view>

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/memory.h"

namespace Libraries::JpegEnc {

namespace {

constexpr std::uint32_t CreateParamSize = 8;
// Create rounds up with a literal mask of 31, which is this value minus one; the two must change
// together.
constexpr std::uint32_t HandleAlignment = 32;
constexpr std::uint32_t HandleMarker = 8;
// Limits the restart interval as well as the width and height.
constexpr std::uint32_t MaxDimension = 65535;
constexpr std::uint32_t MaxPitch = 0x10000000;

enum : std::uint16_t { ModeNormal = 0, ModeMjpeg = 1 };
enum : std::uint16_t { ColorYcc = 1, ColorGrayscale = 2 };
enum : std::uint8_t { SamplingFull = 0, Sampling422 = 1, Sampling420 = 2 };

// Create writes the marker at byte 8 by hand, so the order and sizes of these fields must stay as
// they are.
struct HandleRecord {
    std::uint64_t self;
    std::uint32_t marker;
};

} // namespace

// A handle is genuine when the memory it points at begins with that same address. A record made at
// 0x1020 and copied to 0x1040 still holds 0x1020 and is refused there.
bool IsEncoderHandle(void* handle) {
    const auto address = reinterpret_cast<std::uintptr_t>(handle);
    // The pointer comes from the game, so null, alignment and readability are settled before the
    // copy below touches it.
    if (handle == nullptr || address % HandleAlignment != 0 ||
        !Core::GuestCanRead(handle, sizeof(HandleRecord))) {
        return false;
    }
    std::uint64_t self;
    std::memcpy(&self, handle, sizeof(self));
    return self == address;
}

namespace {

// The name helpers run after FieldsValid has accepted the values, so their last case stands for
// the one value left and not for unknown input.
std::string_view PixelFormatName(std::uint16_t format) {
    switch (format) {
    case R8G8B8A8:
        return "ORBIS_JPEG_ENC_PIXEL_FORMAT_R8G8B8A8";
    case B8G8R8A8:
        return "ORBIS_JPEG_ENC_PIXEL_FORMAT_B8G8R8A8";
    case Y8U8Y8V8:
        return "ORBIS_JPEG_ENC_PIXEL_FORMAT_Y8U8Y8V8";
    default:
        return "ORBIS_JPEG_ENC_PIXEL_FORMAT_Y8";
    }
}

std::string_view EncodeModeName(std::uint16_t mode) {
    return mode == ModeNormal ? "ORBIS_JPEG_ENC_ENCODE_MODE_NORMAL"
                              : "ORBIS_JPEG_ENC_ENCODE_MODE_MJPEG";
}

std::string_view ColorSpaceName(std::uint16_t space) {
    return space == ColorYcc ? "ORBIS_JPEG_ENC_COLOR_SPACE_YCC"
                             : "ORBIS_JPEG_ENC_COLOR_SPACE_GRAYSCALE";
}

std::string_view SamplingName(std::uint8_t sampling) {
    switch (sampling) {
    case SamplingFull:
        return "ORBIS_JPEG_ENC_SAMPLING_TYPE_FULL";
    case Sampling422:
        return "ORBIS_JPEG_ENC_SAMPLING_TYPE_422";
    default:
        return "ORBIS_JPEG_ENC_SAMPLING_TYPE_420";
    }
}

// The order decides which error the game sees: an unreadable address first, then a wrong size,
// then a non-zero attribute. Returns 0 when all three pass.
std::int32_t CheckCreateParam(const OrbisJpegEncCreateParam* param) {
    if (param == nullptr || !Core::GuestCanRead(param, sizeof(*param))) {
        LOG_ERROR(Lib_Jpeg, "Invalid create param");
        return JpegEncError::InvalidAddress;
    }
    if (param->size != CreateParamSize) {
        LOG_ERROR(Lib_Jpeg, "Invalid create param");
        return JpegEncError::InvalidSize;
    }
    if (param->attribute != 0) {
        LOG_ERROR(Lib_Jpeg, "Invalid create param");
        return JpegEncError::InvalidParam;
    }
    return 0;
}

// The field rules and the rules of each pixel format's combination.
bool FieldsValid(const OrbisJpegEncEncodeParam& p) {
    const bool y8 = p.pixel_format == Y8;
    // In 64 bits: the product of a wrapped 32-bit multiplication can look small.
    const std::uint64_t extent = std::uint64_t{p.image_pitch} * p.image_height;
    // The rows must fit in the image buffer: a pitch of 7680 and a height of 1080 need an
    // image_size of at least 8294400. Pitches are multiples of 4 except for Y8.
    if (p.image_width > MaxDimension || p.image_height > MaxDimension || p.image_pitch == 0 ||
        p.image_pitch > MaxPitch || (!y8 && p.image_pitch % 4 != 0) || extent > p.image_size) {
        return false;
    }
    // Modes and sampling types start at 0 and are unsigned, so an upper bound is enough. Colour
    // spaces start at 1, so both are named to keep 0 out.
    if (p.encode_mode > ModeMjpeg ||
        (p.color_space != ColorYcc && p.color_space != ColorGrayscale) ||
        p.sampling_type > Sampling420 || p.restart_interval < 0 ||
        static_cast<std::uint32_t>(p.restart_interval) > MaxDimension) {
        return false;
    }
    switch (p.pixel_format) {
    case R8G8B8A8:
    case B8G8R8A8:
        // Four bytes a pixel: a pitch of 7680 holds up to 1920 pixels. Colour input must use 4:2:2
        // or 4:2:0 sampling.
        return p.color_space == ColorYcc && p.sampling_type != SamplingFull &&
               p.image_pitch / 4 >= p.image_width;
    case Y8U8Y8V8:
        // Two neighbouring pixels share four bytes, so an odd width counts as the next even one: a
        // width of 5 needs room for 6 pixels, a pitch of 12.
        return p.color_space == ColorYcc && p.sampling_type != SamplingFull &&
               p.image_pitch / 2 >= p.image_width + (p.image_width & 1);
    case Y8:
        // One byte a pixel with no colour to subsample, hence grayscale with full sampling only.
        return p.color_space == ColorGrayscale && p.sampling_type == SamplingFull &&
               p.image_pitch >= p.image_width;
    default:
        return false;
    }
}

std::int32_t CheckEncodeParam(const OrbisJpegEncEncodeParam* param,
                              OrbisJpegEncOutputInfo* output) {
    // Both structures are tested before any field is read. The output is optional, so null passes,
    // but a pointer that is given must be writable.
    if (param == nullptr || !Core::GuestCanRead(param, sizeof(*param)) ||
        (output != nullptr && !Core::GuestCanWrite(output, sizeof(*output)))) {
        return JpegEncError::InvalidAddress;
    }
    const OrbisJpegEncEncodeParam& p = *param;
    // Y8 images may start at any byte; the other formats need a 4-byte boundary.
    const bool aligned = p.pixel_format == Y8 || reinterpret_cast<std::uintptr_t>(p.image) % 4 == 0;
    if (p.image == nullptr || !aligned || p.jpeg == nullptr) {
        return JpegEncError::InvalidAddress;
    }
    if (p.image_size == 0 || p.jpeg_size == 0) {
        return JpegEncError::InvalidSize;
    }
    return FieldsValid(p) ? 0 : JpegEncError::InvalidParam;
}

} // namespace

std::int32_t sceJpegEncQueryMemorySize(const OrbisJpegEncCreateParam* param) {
    const std::int32_t result = CheckCreateParam(param);
    // One return value carries either the error code or the number of bytes to reserve.
    return result != 0 ? result : JpegEncMemorySize;
}

std::int32_t sceJpegEncCreate(const OrbisJpegEncCreateParam* param, void* memory,
                              std::uint32_t memory_size, void** handle) {
    if (const std::int32_t result = CheckCreateParam(param); result != 0) {
        return result;
    }
    if (memory == nullptr) {
        LOG_ERROR(Lib_Jpeg, "Invalid memory");
        return JpegEncError::InvalidAddress;
    }
    if (memory_size < JpegEncMemorySize) {
        LOG_ERROR(Lib_Jpeg, "Invalid memory");
        return JpegEncError::InvalidSize;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(memory);
    // Rounds up to the next multiple of 32: 0x1001 becomes 0x1020, and 0x1020 stays. The handle
    // can therefore lie up to 31 bytes past the memory the game passed.
    const std::uintptr_t aligned = (address + HandleAlignment - 1) & ~std::uintptr_t{31};
    auto* const record = reinterpret_cast<void*>(aligned);
    // The memory and the handle output are both checked before the first write, so a refused call
    // leaves them unchanged.
    if (!Core::GuestCanWrite(memory, memory_size)) {
        LOG_ERROR(Lib_Jpeg, "Invalid memory");
        return JpegEncError::InvalidAddress;
    }
    if (handle == nullptr || !Core::GuestCanWrite(handle, sizeof(*handle))) {
        LOG_ERROR(Lib_Jpeg, "Invalid handle output");
        return JpegEncError::InvalidAddress;
    }
    const HandleRecord contents{aligned, HandleMarker};
    // The fields are copied one by one, which writes 12 bytes and leaves the structure's tail
    // padding out of the game's memory.
    std::memcpy(record, &contents.self, sizeof(contents.self));
    std::memcpy(static_cast<std::uint8_t*>(record) + 8, &contents.marker, sizeof(contents.marker));
    *handle = record;
    return 0;
}

std::int32_t sceJpegEncEncode(void* handle, const OrbisJpegEncEncodeParam* param,
                              OrbisJpegEncOutputInfo* output) {
    // The handle is judged before the parameters, so a call with both wrong reports InvalidHandle.
    if (!IsEncoderHandle(handle)) {
        LOG_ERROR(Lib_Jpeg, "Invalid handle");
        return JpegEncError::InvalidHandle;
    }
    if (const std::int32_t result = CheckEncodeParam(param, output); result != 0) {
        LOG_ERROR(Lib_Jpeg, "Invalid encode param");
        return result;
    }
    const OrbisJpegEncEncodeParam& p = *param;
    LOG_ERROR(Lib_Jpeg,
              "(STUBBED) image_size = {} , jpeg_size = {} , image_width = {} , image_height = {} , "
              "image_pitch = {} , pixel_format = {} , encode_mode = {} , color_space = {} , "
              "sampling_type = {} , compression_ratio = {} , restart_interval = {}",
              p.image_size, p.jpeg_size, p.image_width, p.image_height, p.image_pitch,
              PixelFormatName(p.pixel_format), EncodeModeName(p.encode_mode),
              ColorSpaceName(p.color_space), SamplingName(p.sampling_type), p.compression_ratio,
              p.restart_interval);
    // CheckEncodeParam let null through and has already tested any other pointer for writing.
    if (output != nullptr) {
        output->size = p.jpeg_size;
        output->height = p.image_height;
    }
    return 0;
}

std::int32_t sceJpegEncDelete(void* handle) {
    // IsEncoderHandle proves only that the record can be read, so writing needs its own test.
    if (!IsEncoderHandle(handle) || !Core::GuestCanWrite(handle, sizeof(std::uint64_t))) {
        LOG_ERROR(Lib_Jpeg, "Invalid handle");
        return JpegEncError::InvalidHandle;
    }
    // A zeroed address can no longer equal the handle's own, so a second Delete or a later Encode
    // gets InvalidHandle. The memory itself stays with the game and is not freed here.
    const std::uint64_t cleared = 0;
    std::memcpy(handle, &cleared, sizeof(cleared));
    return 0;
}

// Each string must stay with its function: the compiler cannot notice two identifiers that have
// been swapped.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libSceJpegEnc"};
    add("K+rocojkr-I", sceJpegEncCreate);
    add("j1LyMdaM+C0", sceJpegEncDelete);
    add("QbrU0cUghEM", sceJpegEncEncode);
    add("o6ZgXfFdWXQ", sceJpegEncQueryMemorySize);
}

} // namespace Libraries::JpegEnc
