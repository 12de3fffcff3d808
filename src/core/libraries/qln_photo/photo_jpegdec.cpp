#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include <turbojpeg.h>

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

std::uint32_t Word(const std::uint8_t* at) {
    return std::uint32_t{at[0]} << 8 | at[1];
}

// The frame header, found by walking the segments before it; each length is checked against
// the stream before it is followed. Only frames the decoder takes: 8-bit, one, three or four
// components, sequential or progressive, Huffman or arithmetic coded.
std::optional<Header> ReadHeader(const std::uint8_t* data, std::uint32_t length) {
    if (length < 2 || !Guest::GuestMayRead(data, length) || data[0] != 0xFF || data[1] != 0xD8) {
        return std::nullopt;
    }
    std::uint64_t at = 2;
    while (true) {
        if (at >= length || data[at] != 0xFF) {
            return std::nullopt;
        }
        // Any number of fill bytes may stand before a marker.
        while (at < length && data[at] == 0xFF) {
            ++at;
        }
        if (at >= length) {
            return std::nullopt;
        }
        const std::uint8_t marker = data[at++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue; // no length follows
        }
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA || at + 2 > length) {
            return std::nullopt; // no frame before the image or its end
        }
        const std::uint32_t size = Word(data + at);
        if (size < 2 || at + size > length) {
            return std::nullopt;
        }
        const bool frame =
            marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA;
        const bool other_frame =
            marker >= 0xC3 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (other_frame) {
            return std::nullopt;
        }
        if (frame) {
            if (size < 8 || data[at + 2] != 8) {
                return std::nullopt;
            }
            Header h;
            h.height = static_cast<int>(Word(data + at + 3));
            h.width = static_cast<int>(Word(data + at + 5));
            h.components = data[at + 7];
            if (h.width == 0 || h.height == 0 ||
                (h.components != 1 && h.components != 3 && h.components != 4)) {
                return std::nullopt;
            }
            return h;
        }
        at += size;
    }
}

struct Decompressor {
    tjhandle handle = tjInitDecompress();
    ~Decompressor() {
        if (handle != nullptr) {
            tjDestroy(handle);
        }
    }
};

// A channel of a CMYK pixel under its black: c x k / 255, rounded.
std::uint8_t Blend(std::uint8_t colour, std::uint8_t black) {
    const unsigned t = unsigned{colour} * black + 128;
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

// The whole picture as R, G, B, A rows with A = 255; nothing when the stream does not decode
// to the picture its header announced, a warning of the decoder included.
std::unique_ptr<std::uint8_t[]> Decode(const std::uint8_t* data, std::uint32_t length,
                                       const Header& header) {
    Decompressor decompressor;
    int width = 0, height = 0, subsampling = 0, colour_space = 0;
    if (decompressor.handle == nullptr ||
        tjDecompressHeader3(decompressor.handle, data, length, &width, &height, &subsampling,
                            &colour_space) != 0 ||
        width != header.width || height != header.height) {
        return nullptr;
    }
    const bool cmyk = colour_space == TJCS_CMYK || colour_space == TJCS_YCCK;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::unique_ptr<std::uint8_t[]> out{new (std::nothrow) std::uint8_t[pixels * 4]};
    if (out == nullptr ||
        tjDecompress2(decompressor.handle, data, length, out.get(), width, width * 4, height,
                      cmyk ? TJPF_CMYK : TJPF_RGBA, TJFLAG_STOPONWARNING) != 0) {
        return nullptr;
    }
    if (cmyk) {
        for (std::size_t i = 0; i < pixels * 4; i += 4) {
            const std::uint8_t black = out[i + 3];
            for (std::size_t c = 0; c < 3; ++c) {
                out[i + c] = Blend(out[i + c], black);
            }
            out[i + 3] = 255;
        }
    }
    return out;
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
    const std::unique_ptr<std::uint8_t[]> pixels = Decode(data, *length, *header);
    if (pixels == nullptr) {
        return fail();
    }
    std::uint32_t alpha = alpha_request < 256 ? alpha_request : alpha_request >> 8;
    if (alpha == 0) {
        alpha = 255;
    }
    for (std::uint64_t r = 0; r < height; ++r) {
        std::uint8_t* to = output + r * used_pitch;
        std::memcpy(to, pixels.get() + r * row, row);
        if (alpha != 255) {
            for (std::uint64_t x = 3; x < row; x += 4) {
                to[x] = static_cast<std::uint8_t>(alpha);
            }
        }
    }
    if (info != nullptr) {
        const ImageInfo out = InfoOf(*header);
        std::memcpy(info, &out, sizeof(out));
    }
    return 0;
}

} // namespace Libraries::QlnPhoto
