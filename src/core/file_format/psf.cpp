#include <algorithm>
#include <cstring>
#include <utility>

#include "common/assert.h"
#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/unaligned.h"
#include "core/file_format/psf.h"
#include "core/file_sys/file.h"

namespace PsfDetail {

constexpr std::uint8_t Magic[4] = {0x00, 'P', 'S', 'F'};
constexpr std::uint32_t Version = 0x00000101;
constexpr std::size_t HeaderSize = 0x14;
constexpr std::size_t IndexEntrySize = 0x10;

std::uint16_t ReadU16(std::span<const std::uint8_t> data, std::size_t offset) {
    return Common::Load<std::uint16_t>(data.data() + offset);
}

std::uint32_t ReadU32(std::span<const std::uint8_t> data, std::size_t offset) {
    return Common::Load<std::uint32_t>(data.data() + offset);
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
      map_integers(std::exchange(other.map_integers, {})),
      last_write(std::exchange(other.last_write, 0)) {}

PSF& PSF::operator=(PSF&& other) noexcept {
    if (this != &other) {
        entries = std::exchange(other.entries, {});
        map_binaries = std::exchange(other.map_binaries, {});
        map_strings = std::exchange(other.map_strings, {});
        map_integers = std::exchange(other.map_integers, {});
        last_write = std::exchange(other.last_write, 0);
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
    std::uint64_t key_bytes = 0;
    std::uint64_t value_bytes = 0;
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
        // A value occupies its maximum length in the file.
        if (used_len > max_len || !Fits(data, value_at, max_len)) {
            LOG_ERROR(Core, "PSF: the value of entry {} lies outside the file", i);
            return false;
        }
        // Keys and values do not share bytes in a well-formed file; holding their totals to
        // the file size keeps a re-encoded set as small as the file it came from.
        key_bytes += static_cast<std::uint64_t>(key_nul - key_begin) + 1;
        value_bytes += max_len;
        if (key_bytes > data.size() || value_bytes > data.size()) {
            LOG_ERROR(Core, "PSF: entry {} overlaps the others", i);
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
            LOG_ERROR(Core, "PSF: entry {} has the unknown format {:#06x}",
                      std::string_view(key_begin, key_nul), static_cast<unsigned>(format));
            return false;
        }
        parsed.entries.push_back({std::string(key_begin, key_nul), format, max_len});
    }
    entries = std::move(parsed.entries);
    map_binaries = std::move(parsed.map_binaries);
    map_strings = std::move(parsed.map_strings);
    map_integers = std::move(parsed.map_integers);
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

std::optional<std::size_t> PSF::FindKey(std::string_view key) const {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].key == key) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::span<const std::uint8_t>> PSF::GetBinary(std::string_view key) const {
    const auto index = FindEntry(key, PSFEntryFmt::Binary);
    if (!index) {
        return std::nullopt;
    }
    return std::span<const std::uint8_t>{map_binaries.at(*index)};
}

std::optional<std::uint32_t> PSF::GetInteger(std::string_view key) const {
    const auto index = FindEntry(key, PSFEntryFmt::Integer);
    if (!index) {
        return std::nullopt;
    }
    return map_integers.at(*index);
}

std::chrono::system_clock::time_point PSF::GetLastWrite() const {
    return std::chrono::system_clock::time_point{
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds{last_write})};
}

void PSF::SetLastWrite(std::chrono::system_clock::time_point when) {
    last_write =
        std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
}

namespace PsfDetail {

constexpr std::uint32_t RoundUp4(std::uint64_t value) {
    return static_cast<std::uint32_t>((value + 3) & ~std::uint64_t{3});
}

// The console's maximum lengths of the well-known text keys; others get their length rounded.
std::uint32_t DefaultMaxLength(std::string_view key, std::uint32_t needed) {
    struct Known {
        std::string_view key;
        std::uint32_t max_len;
    };
    static constexpr Known known[] = {
        {"CONTENT_ID", 48}, {"TITLE", 128}, {"TITLE_ID", 12},
        {"APP_VER", 8},     {"VERSION", 8}, {"CATEGORY", 4},
    };
    for (const auto& entry : known) {
        if (entry.key == key && needed <= entry.max_len) {
            return entry.max_len;
        }
    }
    return std::max<std::uint32_t>(RoundUp4(needed), 4);
}

std::int64_t NowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
    std::memcpy(out.data() + at, &value, sizeof(value));
}

void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    std::memcpy(out.data() + at, &value, sizeof(value));
}

} // namespace PsfDetail

std::optional<std::size_t> PSF::PrepareAdd(std::string_view key, PSFEntryFmt format,
                                           std::uint32_t needed, bool replace,
                                           fmt::format_string<std::string_view> exists) {
    if (const auto index = FindKey(key)) {
        if (!replace) {
            LOG_ERROR(Core, fmt::runtime(exists), key);
            return std::nullopt;
        }
        auto& entry = entries[*index];
        map_binaries.erase(*index);
        map_strings.erase(*index);
        map_integers.erase(*index);
        entry.param_fmt = format;
        entry.max_len = std::max(entry.max_len, PsfDetail::RoundUp4(needed));
        return index;
    }
    entries.push_back({std::string(key), format, PsfDetail::DefaultMaxLength(key, needed)});
    return entries.size() - 1;
}

void PSF::AddBinary(std::string_view key, std::vector<std::uint8_t> value, bool replace) {
    const auto needed = static_cast<std::uint32_t>(value.size());
    if (const auto index = PrepareAdd(key, PSFEntryFmt::Binary, needed, replace,
                                      "PSF: Tried to add binary key that already exists: {}")) {
        map_binaries[*index] = std::move(value);
    }
}

void PSF::AddBinary(std::string_view key, std::uint64_t value, bool replace) {
    std::vector<std::uint8_t> bytes(sizeof(value));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    AddBinary(key, std::move(bytes), replace);
}

void PSF::AddString(std::string_view key, std::string_view value, bool replace) {
    // Stored up to an embedded NUL, as reading it back would.
    value = value.substr(0, value.find('\0'));
    const auto needed = static_cast<std::uint32_t>(value.size() + 1);
    if (const auto index = PrepareAdd(key, PSFEntryFmt::Text, needed, replace,
                                      "PSF: Tried to add string key that already exists: {}")) {
        map_strings[*index] = std::string(value);
    }
}

void PSF::AddInteger(std::string_view key, std::uint32_t value, bool replace) {
    if (const auto index = PrepareAdd(key, PSFEntryFmt::Integer, 4, replace,
                                      "PSF: Tried to add integer key that already exists: {}")) {
        map_integers[*index] = value;
    }
}

std::vector<std::uint8_t> PSF::Encode() const {
    using namespace PsfDetail;
    std::string keys;
    for (const auto& entry : entries) {
        keys += entry.key;
        keys.push_back('\0');
    }
    keys.resize(RoundUp4(keys.size()), '\0');
    const std::size_t key_table = HeaderSize + entries.size() * IndexEntrySize;
    const std::size_t data_table = key_table + keys.size();
    std::size_t data_size = 0;
    for (const auto& entry : entries) {
        data_size += entry.max_len;
    }

    // Key offsets are 16-bit, data offsets and the table positions 32-bit.
    if (keys.size() > 0x10000 || data_table + data_size > 0xFFFFFFFFu) {
        LOG_ERROR(Core, "PSF: {} entries are too large to encode", entries.size());
        return {};
    }
    std::vector<std::uint8_t> out(data_table + data_size);
    std::memcpy(out.data(), Magic, sizeof(Magic));
    Put32(out, 0x04, Version);
    Put32(out, 0x08, static_cast<std::uint32_t>(key_table));
    Put32(out, 0x0C, static_cast<std::uint32_t>(data_table));
    Put32(out, 0x10, static_cast<std::uint32_t>(entries.size()));
    std::memcpy(out.data() + key_table, keys.data(), keys.size());

    std::size_t key_offset = 0;
    std::size_t value_offset = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        std::span<const std::uint8_t> value;
        std::uint8_t integer[4];
        switch (entry.param_fmt) {
        case PSFEntryFmt::Binary:
            value = map_binaries.at(i);
            break;
        case PSFEntryFmt::Text: {
            const std::string& text = map_strings.at(i);
            // The NUL comes from the zero-filled data table.
            value = {reinterpret_cast<const std::uint8_t*>(text.c_str()), text.size() + 1};
            break;
        }
        case PSFEntryFmt::Integer:
            std::memcpy(integer, &map_integers.at(i), sizeof(integer));
            value = integer;
            break;
        }
        const std::size_t used = std::min<std::size_t>(value.size(), entry.max_len);
        const std::size_t at = HeaderSize + i * IndexEntrySize;
        Put16(out, at, static_cast<std::uint16_t>(key_offset));
        Put16(out, at + 0x02, static_cast<std::uint16_t>(entry.param_fmt));
        Put32(out, at + 0x04, static_cast<std::uint32_t>(used));
        Put32(out, at + 0x08, entry.max_len);
        Put32(out, at + 0x0C, static_cast<std::uint32_t>(value_offset));
        if (used != 0) {
            std::memcpy(out.data() + data_table + value_offset, value.data(), used);
        }
        key_offset += entry.key.size() + 1;
        value_offset += entry.max_len;
    }
    return out;
}

bool PSF::Encode(const std::filesystem::path& path) {
    last_write = PsfDetail::NowNanoseconds();
    const std::vector<std::uint8_t> data = Encode();
    if (data.empty()) {
        return false;
    }
    Common::FS::IOFile file(path, Common::FS::FileAccessMode::Create);
    if (!file.IsOpen()) {
        LOG_ERROR(Core, "Failed to open PSF file for writing: {}", path.string());
        return false;
    }
    const std::size_t written = file.WriteRaw(data.data(), data.size());
    if (written != data.size() || !file.Flush()) {
        LOG_ERROR(Core, "Failed to write PSF file. Written {} Expected {}", written, data.size());
        return false;
    }
    return true;
}

bool PSF::OpenFromFile(const std::filesystem::path& path) {
    // A pipe would hold the caller until something wrote to it.
    const Common::FS::FileContents read = Common::FS::ReadRegularFile(path, MaxFileBytes);
    if (!read) {
        if (read.error.failure != Common::FS::FileFailure::Missing) {
            LOG_ERROR(Core, "PSF: could not read {}: {}", path.string(), read.error.Text());
        }
        return false;
    }
    ASSERT_MSG(!read.bytes.empty(), "SFO file at {} is empty!", path.string());
    const std::vector<std::uint8_t> data(read.bytes.begin(), read.bytes.end());
    std::error_code ec;
    if (!Open(data)) {
        return false;
    }
    const auto written = std::filesystem::last_write_time(path, ec);
    if (ec) {
        last_write = 0;
    } else {
        last_write = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::file_clock::to_sys(written).time_since_epoch())
                         .count();
    }
    return true;
}

bool PSF::OpenFromIFile(std::unique_ptr<Core::FileSys::IFile> file) {
    if (!file || !file->IsOpen()) {
        return false;
    }
    const std::uint64_t size = file->GetSize();
    if (size > MaxFileBytes) {
        LOG_ERROR(Core, "PSF: the file holds {} bytes, more than the {} of a parameter file", size,
                  MaxFileBytes);
        return false;
    }
    std::vector<std::uint8_t> data(size);
    if (!file->Seek(0, 0)) {
        return false;
    }
    std::uint64_t done = 0;
    while (done < size) {
        const std::int64_t got = file->Read(data.data() + done, size - done);
        if (got <= 0) {
            LOG_ERROR(Core, "PSF: short read of {} of {} bytes", done, size);
            return false;
        }
        done += static_cast<std::uint64_t>(got);
    }
    return Open(data);
}
