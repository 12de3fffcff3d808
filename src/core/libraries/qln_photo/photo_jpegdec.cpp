#include <algorithm>
#include <cstring>
#include <optional>

#include <stb_image.h>

#include "common/logging/log.h"
#include "core/address_space.h"
#include "core/libraries/qln_photo/photo_guest.h"
#include "core/libraries/qln_photo/qln_photo.h"

namespace Libraries::QlnPhoto {

namespace {

constexpr std::uint32_t MaxStream = 0x1000000;
constexpr std::uint64_t LastEndMarker = 0xFFFFFE;
// Bigger pictures are refused before anything is allocated for them.
constexpr std::uint64_t MaxDecodedBytes = 256ull << 20;

struct ImageInfo {
    std::uint32_t width;
    std::uint32_t height;
    std::uint16_t kind;
    std::uint16_t kind2;
    std::uint32_t components;
    std::uint8_t zero[12];
    std::uint32_t out_width;
    std::uint32_t out_height;
};
static_assert(sizeof(ImageInfo) == 36);

// The stream's length: the size as given from 1 to 16 MiB, else up to its first end marker,
// scanning only guest memory that can be read.
std::optional<std::uint32_t> StreamLength(const std::uint8_t* data, std::uint32_t size) {
    if (size != 0 && size <= MaxStream) {
        return size;
    }
    if (!Guest::GuestMayRead(data, 2) || data[0] != 0xFF || data[1] != 0xD8) {
        return std::nullopt;
    }
    // In host pages, each checked before it is read; a pair may straddle two of them. Host
    // pages, not guest ones: a stream in host memory may end just below an unmapped host page
    // that shares its guest page.
    constexpr std::uint64_t page = 4096;
    std::uint64_t readable = 0;
    for (std::uint64_t i = 2; i <= LastEndMarker; ++i) {
        while (readable < i + 2) {
            const auto here = reinterpret_cast<std::uint64_t>(data) + readable;
            const std::uint64_t chunk = page - here % page;
            if (!Core::GuestCanRead(data + readable, chunk)) {
                return std::nullopt;
            }
            readable += chunk;
        }
        if (data[i] == 0xFF && data[i + 1] == 0xD9) {
            return static_cast<std::uint32_t>(i + 2);
        }
    }
    return std::nullopt;
}

struct Header {
    int width = 0;
    int height = 0;
    int components = 0;
};

// Only JPEG streams: stb's JPEG reader is the one that meets a stream beginning with FF D8.
std::optional<Header> ReadHeader(const std::uint8_t* data, std::uint32_t length) {
    if (length < 2 || !Guest::GuestMayRead(data, length) || data[0] != 0xFF || data[1] != 0xD8) {
        return std::nullopt;
    }
    Header h;
    if (stbi_info_from_memory(data, static_cast<int>(length), &h.width, &h.height, &h.components) ==
            0 ||
        h.width <= 0 || h.height <= 0) {
        return std::nullopt;
    }
    return h;
}

ImageInfo InfoOf(const Header& h) {
    const bool colour = h.components >= 3;
    ImageInfo info{};
    info.width = static_cast<std::uint32_t>(h.width);
    info.height = static_cast<std::uint32_t>(h.height);
    info.kind = colour ? 1 : 2;
    info.kind2 = colour ? 2 : 0;
    info.components = colour ? 3 : 1;
    info.out_width = info.width;
    info.out_height = info.height;
    return info;
}

} // namespace

std::int32_t sceJpegDecQueryMemorySize(const void*) {
    return 2048;
}

std::int32_t sceJpegDecCreate(const void* param, void* memory, std::uint32_t memory_size,
                              void** handle) {
    std::uint32_t attribute = 0;
    if (param == nullptr || memory == nullptr || handle == nullptr ||
        !Guest::Read(param, 8, attribute)) {
        return DecInvalid;
    }
    const auto start = reinterpret_cast<std::uint64_t>(memory);
    const std::uint64_t at = (start + 15) & ~std::uint64_t{15};
    if (at < start || at - start + 24 > memory_size) {
        return DecInvalid;
    }
    auto* record = reinterpret_cast<std::uint8_t*>(at);
    if (!Guest::GuestMayWrite(record, 20) || !Guest::GuestMayWrite(handle, sizeof(void*))) {
        return DecInvalid;
    }
    const std::uint32_t fields[3] = {24, attribute, 0};
    std::memcpy(record, &at, 8);
    std::memcpy(record + 8, fields, sizeof(fields));
    *handle = record;
    return 0;
}

std::int32_t sceJpegDecDelete(void* handle) {
    return handle == nullptr ? DecInvalid : 0;
}

std::int32_t sceJpegDecParseHeader(const void* stream, void* info) {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    if (stream == nullptr || info == nullptr || !Guest::Read(stream, 0, data) ||
        !Guest::Read(stream, 8, size) || data == nullptr) {
        return DecInvalid;
    }
    const std::optional<std::uint32_t> length = StreamLength(data, size);
    const std::optional<Header> header = length ? ReadHeader(data, *length) : std::nullopt;
    if (!header || !Guest::Write(info, 0, InfoOf(*header))) {
        LOG_ERROR(Lib_Jpeg, "Not a JPEG stream, size = {}", size);
        return DecInvalid;
    }
    return 0;
}

std::int32_t sceJpegDecDecode(void* handle, const void* param, void* info) {
    const std::uint8_t* data = nullptr;
    std::uint8_t* output = nullptr;
    std::uint32_t size = 0;
    std::uint16_t alpha_request = 0;
    std::uint32_t pitch = 0;
    if (handle == nullptr || param == nullptr || !Guest::Read(param, 0, data) ||
        !Guest::Read(param, 8, output) || !Guest::Read(param, 24, size) ||
        !Guest::Read(param, 42, alpha_request) || !Guest::Read(param, 44, pitch) ||
        data == nullptr || output == nullptr) {
        return DecInvalid;
    }
    const std::optional<std::uint32_t> length = StreamLength(data, size);
    const std::optional<Header> header = length ? ReadHeader(data, *length) : std::nullopt;
    const auto fail = [size] {
        LOG_ERROR(Lib_Jpeg, "Decode failed, size = {}", size);
        return DecInvalid;
    };
    if (!header) {
        return fail();
    }
    const std::uint64_t width = static_cast<std::uint64_t>(header->width);
    const std::uint64_t height = static_cast<std::uint64_t>(header->height);
    const std::uint64_t row = width * 4;
    if (row * height > MaxDecodedBytes) {
        return fail();
    }
    const std::uint64_t used_pitch =
        pitch % 4 == 0 && pitch >= row && pitch <= row + 65536 ? pitch : row;
    // The game gives no size for its buffer: every byte the rows reach must be its to write.
    if (!Guest::GuestMayWrite(output, (height - 1) * used_pitch + row) ||
        (info != nullptr && !Guest::GuestMayWrite(info, sizeof(ImageInfo)))) {
        LOG_ERROR(Lib_Jpeg, "Decode output is not writable, size = {}", size);
        return DecInvalid;
    }
    int w = 0, h = 0, components = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(data, static_cast<int>(*length), &w, &h, &components, 4);
    if (pixels == nullptr || w != header->width || h != header->height) {
        stbi_image_free(pixels);
        return fail();
    }
    std::uint32_t alpha = alpha_request < 256 ? alpha_request : alpha_request >> 8;
    if (alpha == 0) {
        alpha = 255;
    }
    for (std::uint64_t r = 0; r < height; ++r) {
        std::uint8_t* to = output + r * used_pitch;
        std::memcpy(to, pixels + r * row, row);
        if (alpha != 255) {
            for (std::uint64_t x = 3; x < row; x += 4) {
                to[x] = static_cast<std::uint8_t>(alpha);
            }
        }
    }
    stbi_image_free(pixels);
    if (info != nullptr) {
        const ImageInfo out = InfoOf(*header);
        std::memcpy(info, &out, sizeof(out));
    }
    return 0;
}

} // namespace Libraries::QlnPhoto
