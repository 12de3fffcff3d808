#include <algorithm>
#include <cstring>

#include "common/logging/log.h"
#include "core/file_format/npbind.h"

namespace NpBindDetail {

constexpr std::uint8_t Magic[4] = {0xD2, 0x94, 0xA0, 0x18};
constexpr std::size_t CountOffset = 24;
constexpr std::size_t FieldsPerEntry = 4;
constexpr std::size_t MinEntrySize = 16;
constexpr std::size_t EntryGap = 152;

std::uint64_t ReadBe(const std::uint8_t* at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = (value << 8) | at[i];
    }
    return value;
}

} // namespace NpBindDetail

bool NpBindFile::Load(const std::uint8_t* data, std::size_t size) {
    using namespace NpBindDetail;
    if (data == nullptr || size < HeaderSize) {
        LOG_ERROR(Common_Filesystem, "npbind.dat: {} bytes are too few for the header", size);
        return false;
    }
    if (std::memcmp(data, Magic, sizeof(Magic)) != 0) {
        LOG_ERROR(Common_Filesystem, "npbind.dat: wrong magic");
        return false;
    }
    const std::uint64_t count = ReadBe(data + CountOffset, 8);

    std::vector<NpBindEntry> parsed;
    // Every entry takes at least 16 bytes, so a hostile count cannot reserve much.
    parsed.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, size / MinEntrySize)));
    std::size_t pos = HeaderSize;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (size - pos < MinEntrySize) {
            LOG_ERROR(Common_Filesystem, "npbind.dat: entry {} of {} lies past the end", i, count);
            return false;
        }
        NpBindEntry entry;
        for (std::size_t f = 0; f < FieldsPerEntry; ++f) {
            if (size - pos < 4) {
                LOG_ERROR(Common_Filesystem, "npbind.dat: field {} of entry {} is cut off", f, i);
                return false;
            }
            const auto length = static_cast<std::size_t>(ReadBe(data + pos + 2, 2));
            pos += 4;
            if (size - pos < length) {
                LOG_ERROR(Common_Filesystem, "npbind.dat: field {} of entry {} is cut off", f, i);
                return false;
            }
            entry.fields[f].assign(data + pos, data + pos + length);
            pos += length;
        }
        parsed.push_back(std::move(entry));
        pos += std::min(EntryGap, size - pos);
    }

    std::memcpy(header.data(), data, HeaderSize);
    std::memcpy(trailer_bytes.data(), data + size - TrailerSize, trailer_bytes.size());
    std::memcpy(&trailer_value, data + size - 4, sizeof(trailer_value));
    entries = std::move(parsed);
    return true;
}

std::vector<std::string> NpBindFile::GetNpCommIds() const {
    std::vector<std::string> ids;
    for (const auto& entry : entries) {
        const auto& field = entry.fields[0];
        const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
        if (end != field.begin()) {
            ids.emplace_back(field.begin(), end);
        }
    }
    return ids;
}
