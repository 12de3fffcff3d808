#include <cstring>
#include <utility>

#include "common/logging/log.h"
#include "core/file_format/psf.h"

namespace PsfDetail {

constexpr std::uint8_t Magic[4] = {0x00, 'P', 'S', 'F'};
constexpr std::uint32_t Version = 0x00000101;
constexpr std::size_t HeaderSize = 0x14;
constexpr std::size_t IndexEntrySize = 0x10;

std::uint16_t ReadU16(std::span<const std::uint8_t> data, std::size_t offset) {
    std::uint16_t value = 0;
    std::memcpy(&value, data.data() + offset, sizeof(value));
    return value;
}

std::uint32_t ReadU32(std::span<const std::uint8_t> data, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, data.data() + offset, sizeof(value));
    return value;
}

// Whether [offset, offset + length) lies inside data.
bool Fits(std::span<const std::uint8_t> data, std::uint64_t offset, std::uint64_t length) {
    return offset <= data.size() && length <= data.size() - offset;
}

} // namespace PsfDetail

PSF::PSF(PSF&& other) noexcept
    : entries(std::exchange(other.entries, {})),
      map_binaries(std::exchange(other.map_binaries, {})),
      map_strings(std::exchange(other.map_strings, {})),
      map_integers(std::exchange(other.map_integers, {})) {}

PSF& PSF::operator=(PSF&& other) noexcept {
    if (this != &other) {
        entries = std::exchange(other.entries, {});
        map_binaries = std::exchange(other.map_binaries, {});
        map_strings = std::exchange(other.map_strings, {});
        map_integers = std::exchange(other.map_integers, {});
    }
    return *this;
}

PSF& PSF::Instance() {
    static PSF instance;
    return instance;
}

bool PSF::Open(std::span<const std::uint8_t> data) {
    using namespace PsfDetail;
    if (data.size() < HeaderSize || std::memcmp(data.data(), Magic, sizeof(Magic)) != 0 ||
        ReadU32(data, 0x04) != Version) {
        LOG_ERROR(Core, "PSF: not a parameter file (bad magic or version)");
        return false;
    }
    const std::uint32_t key_table = ReadU32(data, 0x08);
    const std::uint32_t data_table = ReadU32(data, 0x0C);
    const std::uint32_t count = ReadU32(data, 0x10);
    if (!Fits(data, HeaderSize, std::uint64_t{count} * IndexEntrySize) ||
        !Fits(data, key_table, 0) || !Fits(data, data_table, 0)) {
        LOG_ERROR(Core, "PSF: the index of {} entries does not fit the file", count);
        return false;
    }

    PSF parsed;
    parsed.entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = HeaderSize + std::size_t{i} * IndexEntrySize;
        const std::uint16_t key_offset = ReadU16(data, at);
        const auto format = static_cast<PSFEntryFmt>(ReadU16(data, at + 0x02));
        const std::uint32_t used_len = ReadU32(data, at + 0x04);
        const std::uint32_t max_len = ReadU32(data, at + 0x08);
        const std::uint32_t value_offset = ReadU32(data, at + 0x0C);

        const std::uint64_t key_at = std::uint64_t{key_table} + key_offset;
        const std::uint64_t value_at = std::uint64_t{data_table} + value_offset;
        if (!Fits(data, key_at, 1)) {
            LOG_ERROR(Core, "PSF: the key of entry {} lies outside the file", i);
            return false;
        }
        const auto* key_begin = reinterpret_cast<const char*>(data.data() + key_at);
        const auto* key_nul = static_cast<const char*>(
            std::memchr(key_begin, '\0', static_cast<std::size_t>(data.size() - key_at)));
        if (key_nul == nullptr) {
            LOG_ERROR(Core, "PSF: the key of entry {} has no end", i);
            return false;
        }
        if (used_len > max_len || !Fits(data, value_at, used_len)) {
            LOG_ERROR(Core, "PSF: the value of entry {} lies outside the file", i);
            return false;
        }

        const std::size_t index = parsed.entries.size();
        const auto value = data.subspan(static_cast<std::size_t>(value_at), used_len);
        switch (format) {
        case PSFEntryFmt::Binary:
            parsed.map_binaries.emplace(index,
                                        std::vector<std::uint8_t>(value.begin(), value.end()));
            break;
        case PSFEntryFmt::Text: {
            const auto* text = reinterpret_cast<const char*>(value.data());
            const auto* nul = static_cast<const char*>(std::memchr(text, '\0', value.size()));
            parsed.map_strings.emplace(
                index, std::string(text, nul != nullptr ? nul - text : value.size()));
            break;
        }
        case PSFEntryFmt::Integer:
            if (used_len != sizeof(std::uint32_t)) {
                LOG_ERROR(Core, "PSF: the integer entry {} is {} bytes long", i, used_len);
                return false;
            }
            parsed.map_integers.emplace(index, ReadU32(value, 0));
            break;
        default:
            LOG_WARNING(Core, "PSF: entry {} has the unknown format {:#06x}; skipped",
                        std::string_view(key_begin, key_nul), static_cast<unsigned>(format));
            continue;
        }
        parsed.entries.push_back({std::string(key_begin, key_nul), format, max_len});
    }
    *this = std::move(parsed);
    return true;
}

std::optional<std::size_t> PSF::FindEntry(std::string_view key, PSFEntryFmt format) const {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].key == key && entries[i].param_fmt == format) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> PSF::GetString(std::string_view key) const {
    const auto index = FindEntry(key, PSFEntryFmt::Text);
    if (!index) {
        return std::nullopt;
    }
    return std::string_view{map_strings.at(*index)};
}
