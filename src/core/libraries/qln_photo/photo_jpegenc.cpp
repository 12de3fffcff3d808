/*
 * Encodes the game's pixel buffer as a JPEG into a buffer the game supplies. The request is copied
 * into host memory and checked, and for a 1024x1024 picture the renderer's own image is first laid
 * over the game's pixels when it can be read and its rows match. The pixels are then packed
 * without row gaps, compressed by stb_image_write and copied out once the size is known to fit. A
 * 1024x1024 result also goes to the gallery unless it is suspiciously small.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include <stb_image_write.h>

#include "common/logging/log.h"
#include "core/libraries/qln_photo/photo_gallery.h"
#include "core/libraries/qln_photo/photo_guest.h"
#include "core/libraries/qln_photo/qln_photo.h"
#include "graphics/orvane/photo/photo.h"

namespace Libraries::QlnPhoto {

namespace {

constexpr std::uint32_t PhotoSide = 1024;
// A photo whose JPEG is shorter than this many bytes still reaches the game but is not stored in
// the gallery.
constexpr std::size_t SmallestPhoto = 30000;

// Mirrors the record in guest memory byte for byte, so the order and widths of the fields must
// stay: width sits at offset 24, format at 36, quality at 43.
struct EncodeParam {
    const std::uint8_t* source;
    std::uint8_t* output;
    std::uint32_t source_size;
    std::uint32_t output_size;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t pitch;
    std::uint16_t format;
    std::uint16_t word38;
    std::uint16_t colour;
    std::uint8_t byte42;
    std::uint8_t quality;
    std::uint32_t word44;
};
static_assert(sizeof(EncodeParam) == 48);

// Whether the format's row of the table holds for the rest of the request.
bool FormatFits(const EncodeParam& p) {
    switch (p.format) {
    case 0:
    case 1:
        return p.colour == 1 && p.byte42 != 0 && p.pitch / 4 >= p.width;
    case 10:
        // Two neighbouring pixels share four bytes, so an odd width counts as the next even one:
        // width 5 needs a pitch of at least 12.
        return p.colour == 1 && p.byte42 != 0 && p.pitch / 2 >= p.width + (p.width & 1);
    case 11:
        return p.colour == 2 && p.byte42 == 0 && p.pitch >= p.width;
    default:
        return false;
    }
}

// Copies the request into p before testing it, so later steps use the very values that were
// checked. The first failing test picks the error code.
std::int32_t CheckEncodeParam(const void* param, EncodeParam& p) {
    if (param == nullptr || !Guest::Read(param, 0, p)) {
        LOG_ERROR(Lib_Jpeg, "Invalid encode param");
        return EncInvalidPointer;
    }
    if (p.source == nullptr ||
        (p.format != 11 && reinterpret_cast<std::uint64_t>(p.source) % 4 != 0) ||
        p.output == nullptr) {
        LOG_ERROR(Lib_Jpeg, "Invalid encode param");
        return EncInvalidPointer;
    }
    if (p.source_size == 0 || p.output_size == 0) {
        LOG_ERROR(Lib_Jpeg, "Invalid encode param");
        return EncInvalidSize;
    }
    // Multiplied in 64 bits, since a large pitch and height would wrap a 32-bit product and pass
    // the limits below.
    const std::uint64_t span = std::uint64_t{p.pitch} * p.height;
    // A width or height of 0 gets through here and is turned down later in sceJpegEncEncode.
    if (p.width > 65535 || p.height > 65535 || p.pitch == 0 || p.pitch > 0x0FFFFFFF ||
        (p.format != 11 && p.pitch % 4 != 0) || span >= (1ull << 31) || span > p.source_size ||
        p.word38 > 1 || (p.colour != 1 && p.colour != 2) || p.byte42 > 2 || p.word44 > 65535 ||
        !FormatFits(p)) {
        LOG_ERROR(Lib_Jpeg, "Invalid encode param");
        return EncInvalidParam;
    }
    return 0;
}

std::uint8_t Cut(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// The source without row gaps: R, G, B or grey.
std::vector<std::uint8_t> Pack(const EncodeParam& p) {
    const std::size_t components = p.format == 11 ? 1 : 3;
    std::vector<std::uint8_t> out(std::size_t{p.width} * p.height * components);
    std::uint8_t* to = out.data();
    for (std::uint32_t y = 0; y < p.height; ++y) {
        const std::uint8_t* row = p.source + std::size_t{p.pitch} * y;
        for (std::uint32_t x = 0; x < p.width; ++x) {
            switch (p.format) {
            case 0:
                *to++ = row[4 * x];
                *to++ = row[4 * x + 1];
                *to++ = row[4 * x + 2];
                break;
            case 1:
                *to++ = row[4 * x + 2];
                *to++ = row[4 * x + 1];
                *to++ = row[4 * x];
                break;
            case 10: {
                // Pixels 4 and 5 both use bytes 8 to 11: byte 8 is the brightness of the first,
                // byte 10 that of the second, and bytes 9 and 11 are the colour they share.
                const std::uint8_t* pair = row + 4 * (x / 2);
                const int yv = (x % 2 == 0 ? pair[0] : pair[2]);
                // The conversion is fixed point scaled by 256, and -4640 is -16 * 298 + 128, the
                // black level plus half a unit for rounding. With u and v at 0, a yv of 16 gives 0
                // and 235 gives 255.
                const int u = pair[1] - 128;
                const int v = pair[3] - 128;
                *to++ = Cut((298 * yv + 409 * v - 4640) >> 8);
                *to++ = Cut((298 * yv - 100 * u - 208 * v - 4640) >> 8);
                *to++ = Cut((298 * yv + 516 * u - 4640) >> 8);
                break;
            }
            default:
                *to++ = row[x];
                break;
            }
        }
    }
    return out;
}

// The renderer's own drawing of the photo over the game's pixels, when their rows match.
void ReadPhotoTarget(const EncodeParam& p) {
    std::vector<std::uint8_t> photo;
    std::uint32_t width = 0, height = 0, stride = 0;
    if (!Orvane::Photo::Read(photo, width, height, stride)) {
        LOG_WARNING(Lib_Jpeg, "No photo target to read, encoding the guest buffer as it is");
        return;
    }
    // The rows are copied as one block, which lines up only if both strides agree.
    if (stride != p.pitch) {
        LOG_WARNING(Lib_Jpeg,
                    "Photo target rows are {} bytes, the encoder expects {}; encoding the guest "
                    "buffer as it is",
                    stride, p.pitch);
        return;
    }
    // Limited by the smaller height and by what the photo holds; with equal strides the copy stays
    // inside the pitch * height bytes of the source.
    const std::size_t bytes =
        std::min<std::size_t>(std::size_t{stride} * std::min(p.height, height), photo.size());
    // The game's own buffer is overwritten, because Pack reads its pixels from there.
    auto* source = const_cast<std::uint8_t*>(p.source);
    if (Guest::GuestMayWrite(source, bytes)) {
        std::memcpy(source, photo.data(), bytes);
    }
}

} // namespace

std::int32_t sceJpegEncEncode(void* handle, const void* param, void* output) {
    if (!JpegEnc::IsEncoderHandle(handle)) {
        LOG_ERROR(Lib_Jpeg, "Invalid handle");
        return EncInvalidHandle;
    }
    EncodeParam p{};
    if (const std::int32_t error = CheckEncodeParam(param, p); error != 0) {
        return error;
    }
    if (!Guest::GuestMayRead(p.source, std::uint64_t{p.pitch} * p.height)) {
        LOG_ERROR(Lib_Jpeg, "Invalid encode param");
        return EncInvalidPointer;
    }
    const bool photo = p.width == PhotoSide && p.height == PhotoSide;
    if (photo) {
        // Has to come before Pack, which would otherwise take the old pixels.
        ReadPhotoTarget(p);
    }
    const std::vector<std::uint8_t> packed = Pack(p);
    // Quality is held within 1 to 100: 0 becomes 1 and 200 becomes 100.
    const int quality = p.quality == 0 ? 1 : std::min<int>(p.quality, 100);
    std::vector<std::uint8_t> jpeg;
    // stb_image_write hands over the file in pieces, so each call adds to the end of the vector
    // passed as context.
    const auto append = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(context);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        out->insert(out->end(), bytes, bytes + size);
    };
    if (p.width == 0 || p.height == 0 ||
        stbi_write_jpg_to_func(append, &jpeg, static_cast<int>(p.width), static_cast<int>(p.height),
                               p.format == 11 ? 1 : 3, packed.data(), quality) == 0 ||
        jpeg.empty()) {
        LOG_ERROR(Lib_Jpeg, "Encoding {}x{} failed", p.width, p.height);
        return EncInvalidParam;
    }
    // Tested before the copy, so a buffer that is too small receives no partial JPEG.
    if (jpeg.size() > p.output_size) {
        LOG_ERROR(Lib_Jpeg, "Output buffer too small: need {} bytes, have {}", jpeg.size(),
                  p.output_size);
        return EncInvalidSize;
    }
    if (!Guest::GuestMayWrite(p.output, jpeg.size())) {
        LOG_ERROR(Lib_Jpeg, "Invalid encode param");
        return EncInvalidPointer;
    }
    std::memcpy(p.output, jpeg.data(), jpeg.size());
    if (output != nullptr) {
        const std::uint32_t record[2] = {static_cast<std::uint32_t>(jpeg.size()), p.height};
        // The size and height record is optional: if it is null or cannot be written, the call
        // still succeeds.
        if (Guest::GuestMayWrite(output, sizeof(record))) {
            std::memcpy(output, record, sizeof(record));
        }
    }
    if (photo) {
        // The game already has its JPEG here, so the gallery's outcome does not alter the return
        // value.
        if (jpeg.size() >= SmallestPhoto) {
            static_cast<void>(Gallery::Save(jpeg.data(), jpeg.size()));
        } else {
            LOG_WARNING(Lib_Jpeg, "Photo of {} bytes looks empty and is not saved", jpeg.size());
            Gallery::ClearPending();
        }
    }
    return static_cast<std::int32_t>(jpeg.size());
}

} // namespace Libraries::QlnPhoto
