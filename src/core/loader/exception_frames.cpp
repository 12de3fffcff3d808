#include "core/loader/exception_frames.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <unordered_map>

namespace Core::Loader {

namespace {

// Pointer encodings of the frame tables: value format in the low nibble, how it applies above.
constexpr std::uint8_t EncOmit = 0xFF;
constexpr std::uint8_t EncAbsPtr = 0x00;
constexpr std::uint8_t EncUleb128 = 0x01;
constexpr std::uint8_t EncUdata2 = 0x02;
constexpr std::uint8_t EncUdata4 = 0x03;
constexpr std::uint8_t EncUdata8 = 0x04;
constexpr std::uint8_t EncSleb128 = 0x09;
constexpr std::uint8_t EncSdata2 = 0x0A;
constexpr std::uint8_t EncSdata4 = 0x0B;
constexpr std::uint8_t EncSdata8 = 0x0C;
constexpr std::uint8_t EncPcRel = 0x10;
constexpr std::uint8_t EncDataRel = 0x30;
constexpr std::uint8_t EncIndirect = 0x80;

constexpr std::uint8_t FrameHeaderVersion = 1;
constexpr std::uint32_t LongLengthMark = 0xFFFFFFFF;

// The image's bytes from `low` on; reads outside fail.
class ImageReader {
public:
    ImageReader(std::span<const std::uint8_t> bytes, std::uint64_t low) : bytes{bytes}, low{low} {}

    bool Holds(std::uint64_t at, std::uint64_t size) const {
        return at >= low && at - low <= bytes.size() && size <= bytes.size() - (at - low);
    }
    std::uint64_t End() const {
        return low + bytes.size();
    }

    template <typename T>
    bool Read(std::uint64_t at, T* out) const {
        if (!Holds(at, sizeof(T))) {
            return false;
        }
        std::memcpy(out, bytes.data() + (at - low), sizeof(T));
        return true;
    }

    // LEB128 of at most ten bytes that ends before `limit`.
    bool ReadLeb(std::uint64_t* at, std::uint64_t limit, bool is_signed, std::uint64_t* out) const {
        std::uint64_t value = 0;
        unsigned shift = 0;
        for (int i = 0; i < 10; ++i) {
            std::uint8_t byte = 0;
            if (*at >= limit || !Read(*at, &byte)) {
                return false;
            }
            ++*at;
            if (shift < 64) {
                value |= std::uint64_t{byte & 0x7Fu} << shift;
            }
            shift += 7;
            if ((byte & 0x80) == 0) {
                if (is_signed && shift < 64 && (byte & 0x40) != 0) {
                    value |= ~std::uint64_t{0} << shift;
                }
                *out = value;
                return true;
            }
        }
        return false;
    }

    // A pointer at *at of `encoding`, ending before `limit`. `data_base` is what a data-relative
    // value counts from (none inside the frame section). `apply` false reads the plain value, as
    // for the length that follows a function's start.
    bool ReadEncoded(std::uint64_t* at, std::uint64_t limit, std::uint8_t encoding,
                     std::optional<std::uint64_t> data_base, bool apply, std::uint64_t* out) const {
        const std::uint64_t field = *at;
        std::uint64_t value = 0;
        const auto fixed = [&]<typename T>(T) {
            T v{};
            if (*at > limit || limit - *at < sizeof(T) || !Read(*at, &v)) {
                return false;
            }
            *at += sizeof(T);
            if constexpr (std::is_signed_v<T>) {
                value = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
            } else {
                value = v;
            }
            return true;
        };
        bool ok = false;
        switch (encoding & 0x0F) {
        case EncAbsPtr:
        case EncUdata8:
            ok = fixed(std::uint64_t{});
            break;
        case EncUdata2:
            ok = fixed(std::uint16_t{});
            break;
        case EncUdata4:
            ok = fixed(std::uint32_t{});
            break;
        case EncSdata2:
            ok = fixed(std::int16_t{});
            break;
        case EncSdata4:
            ok = fixed(std::int32_t{});
            break;
        case EncSdata8:
            ok = fixed(std::int64_t{});
            break;
        case EncUleb128:
            ok = ReadLeb(at, limit, false, &value);
            break;
        case EncSleb128:
            ok = ReadLeb(at, limit, true, &value);
            break;
        default:
            return false;
        }
        if (!ok) {
            return false;
        }
        if (apply) {
            if ((encoding & EncIndirect) != 0) {
                return false; // a pointer to the pointer: never used for what is read here
            }
            switch (encoding & 0x70) {
            case 0x00:
                break;
            case EncPcRel:
                value += field;
                break;
            case EncDataRel:
                if (!data_base) {
                    return false;
                }
                value += *data_base;
                break;
            default:
                return false;
            }
        }
        *out = value;
        return true;
    }

private:
    std::span<const std::uint8_t> bytes;
    std::uint64_t low;
};

// What a frame description needs of its common entry.
struct CommonEntry {
    bool usable = false;
    bool has_augmentation_data = false; // "z": descriptions carry a length-prefixed block
    std::uint8_t pointer_encoding = EncAbsPtr;
    std::uint8_t lsda_encoding = EncOmit;
};

CommonEntry ParseCommonEntry(const ImageReader& image, std::uint64_t at, std::uint64_t end) {
    CommonEntry entry;
    std::uint8_t version = 0;
    if (!image.Read(at, &version) || (version != 1 && version != 3 && version != 4)) {
        return entry;
    }
    ++at;
    std::string augmentation;
    for (std::uint8_t c = 1; c != 0; ++at) {
        if (at >= end || !image.Read(at, &c)) {
            return entry;
        }
        if (c != 0) {
            augmentation.push_back(static_cast<char>(c));
        }
    }
    if (augmentation.empty()) {
        entry.usable = true; // absolute pointers, no landing pads
        return entry;
    }
    if (augmentation[0] != 'z') {
        return entry; // an older form whose descriptions cannot be laid out
    }
    entry.has_augmentation_data = true;
    if (version == 4) {
        at += 2; // address and segment selector sizes
    }
    std::uint64_t ignored = 0;
    if (!image.ReadLeb(&at, end, false, &ignored) || // code alignment
        !image.ReadLeb(&at, end, true, &ignored)) {  // data alignment
        return entry;
    }
    if (version == 1) {
        ++at; // return address register
    } else if (!image.ReadLeb(&at, end, false, &ignored)) {
        return entry;
    }
    std::uint64_t data_size = 0;
    if (!image.ReadLeb(&at, end, false, &data_size) || at > end || data_size > end - at) {
        return entry;
    }
    const std::uint64_t data_end = at + data_size;
    for (std::size_t i = 1; i < augmentation.size(); ++i) {
        std::uint8_t* target = nullptr;
        std::uint8_t personality = 0;
        switch (augmentation[i]) {
        case 'R':
            target = &entry.pointer_encoding;
            break;
        case 'L':
            target = &entry.lsda_encoding;
            break;
        case 'P':
            target = &personality;
            break;
        case 'S':
        case 'B':
            continue;
        default:
            // What follows an unknown letter cannot be placed; what is known so far holds.
            entry.usable = true;
            return entry;
        }
        if (at >= data_end || !image.Read(at++, target)) {
            return entry;
        }
        if (target == &personality) {
            std::uint64_t skipped = 0;
            if (!image.ReadEncoded(&at, data_end, personality & 0x0F, std::nullopt, false,
                                   &skipped)) {
                return entry;
            }
        }
    }
    entry.usable = true;
    return entry;
}

// Reads the header and the section; each function goes to `each`, and the list is sized from
// the header's count when `list` is given.
std::optional<ExceptionFrames> ReadFrames(std::span<const std::uint8_t> bytes, std::uint64_t low,
                                          std::uint64_t header_offset, std::uint64_t header_size,
                                          std::vector<FrameFunction>* list,
                                          const std::function<void(const FrameFunction&)>& each) {
    const ImageReader image(bytes, low);
    // Version, the encoding of the frame section's address, then that address.
    constexpr std::uint64_t HeaderMinimum = 4;
    if (header_size < HeaderMinimum || !image.Holds(header_offset, header_size)) {
        return std::nullopt;
    }
    std::uint8_t version = 0;
    std::uint8_t frames_encoding = 0;
    image.Read(header_offset, &version);
    image.Read(header_offset + 1, &frames_encoding);
    std::uint64_t at = header_offset + 4;
    std::uint64_t frames = 0;
    if (version != FrameHeaderVersion || frames_encoding == EncOmit ||
        !image.ReadEncoded(&at, header_offset + header_size, frames_encoding, header_offset, true,
                           &frames) ||
        !image.Holds(frames, 4)) {
        return std::nullopt;
    }

    ExceptionFrames result;
    result.header_offset = header_offset;
    result.header_size = header_size;
    result.frames_offset = frames;
    // The header counts the descriptions of its search table: the list is sized once by that,
    // as far as the section's bytes could hold them (a description takes 16 at the least).
    std::uint8_t count_encoding = EncOmit;
    image.Read(header_offset + 2, &count_encoding);
    std::uint64_t count = 0;
    if (list != nullptr && count_encoding != EncOmit &&
        image.ReadEncoded(&at, header_offset + header_size, count_encoding, header_offset, true,
                          &count)) {
        list->reserve(std::min<std::uint64_t>(count, (image.End() - frames) / 16));
    }

    std::unordered_map<std::uint64_t, CommonEntry> common_entries;
    // Descriptions mostly share the common entry of the one before: that one is kept at hand.
    std::uint64_t last_common_at = ~std::uint64_t{0};
    const CommonEntry* last_common = nullptr;
    const std::uint64_t image_end = image.End();
    at = frames;
    // The section runs to a zero length or to the last entry that fits the image.
    while (image.Holds(at, 4)) {
        std::uint32_t length32 = 0;
        image.Read(at, &length32);
        if (length32 == 0) {
            at += 4;
            break;
        }
        std::uint64_t length = length32;
        std::uint64_t body = at + 4;
        std::uint64_t id_size = 4;
        if (length32 == LongLengthMark) {
            if (!image.Read(at + 4, &length)) {
                break;
            }
            body = at + 12;
            id_size = 8;
        }
        if (length < id_size || length > image_end - body) {
            break;
        }
        const std::uint64_t end = body + length;
        std::uint64_t id = 0;
        if (id_size == 4) {
            std::uint32_t id32 = 0;
            image.Read(body, &id32);
            id = id32;
        } else {
            image.Read(body, &id);
        }
        if (id != 0) {
            // A description: its common entry lies `id` bytes before the id field.
            const std::uint64_t common_at = body - id;
            if (id <= body && common_at >= frames && common_at < at) {
                auto it = common_entries.end();
                if (common_at != last_common_at) {
                    it = common_entries.find(common_at);
                }
                if (common_at != last_common_at && it == common_entries.end()) {
                    std::uint32_t common_length = 0;
                    std::uint32_t common_id = 1;
                    CommonEntry parsed;
                    if (image.Read(common_at, &common_length) &&
                        image.Read(common_at + 4, &common_id) && common_id == 0 &&
                        common_length != LongLengthMark && common_length >= 4 &&
                        common_length <= image_end - common_at - 4) {
                        parsed =
                            ParseCommonEntry(image, common_at + 8, common_at + 4 + common_length);
                    }
                    it = common_entries.emplace(common_at, parsed).first;
                }
                if (common_at != last_common_at) {
                    last_common_at = common_at;
                    last_common = &it->second;
                }
                const CommonEntry& common = *last_common;
                std::uint64_t cursor = body + id_size;
                std::uint64_t start = 0;
                std::uint64_t size = 0;
                if (common.usable &&
                    image.ReadEncoded(&cursor, end, common.pointer_encoding, std::nullopt, true,
                                      &start) &&
                    image.ReadEncoded(&cursor, end, common.pointer_encoding & 0x0F, std::nullopt,
                                      false, &size)) {
                    bool landing_pads = false;
                    std::uint64_t data_size = 0;
                    if (common.has_augmentation_data && common.lsda_encoding != EncOmit &&
                        image.ReadLeb(&cursor, end, false, &data_size) &&
                        data_size <= end - cursor) {
                        std::uint64_t lsda = 0;
                        std::uint64_t lsda_at = cursor;
                        if (image.ReadEncoded(&lsda_at, cursor + data_size, common.lsda_encoding,
                                              std::nullopt, false, &lsda)) {
                            landing_pads = lsda != 0;
                        } else {
                            landing_pads = true; // unreadable: assume the worst
                        }
                    }
                    if (size != 0) {
                        each({start, size, landing_pads});
                    }
                }
            }
        }
        at = end;
    }
    result.frames_size = at - frames;
    return result;
}

} // namespace

std::optional<ExceptionFrames> ReadExceptionFrames(std::span<const std::uint8_t> image,
                                                   std::uint64_t low, std::uint64_t header_offset,
                                                   std::uint64_t header_size) {
    std::vector<FrameFunction> functions;
    auto result = ReadFrames(image, low, header_offset, header_size, &functions,
                             [&](const FrameFunction& function) { functions.push_back(function); });
    if (result) {
        result->functions = std::move(functions);
    }
    return result;
}

std::optional<ExceptionFrames>
ReadExceptionFrames(std::span<const std::uint8_t> image, std::uint64_t low,
                    std::uint64_t header_offset, std::uint64_t header_size,
                    const std::function<void(const FrameFunction&)>& each) {
    return ReadFrames(image, low, header_offset, header_size, nullptr, each);
}

} // namespace Core::Loader
