#include "launcher/update_zip.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <unzip.h>

#include "common/logging/log.h"

namespace Orvane::Launcher::UpdateZip {

// The bytes the archive reads, as minizip's file functions see them.
struct Archive::Memory {
    std::span<const std::uint8_t> bytes;
    std::uint64_t position = 0;
};

namespace {

// A release holds a few thousand files.
constexpr std::size_t MaxEntries = 1 << 20;

// Templates over the memory record, which is private to the archive.
voidpf OpenMemory(voidpf opaque, const void*, int mode) {
    // Read only: the archive is never written to.
    if ((mode & ZLIB_FILEFUNC_MODE_WRITE) != 0) {
        return nullptr;
    }
    return opaque;
}

template <typename M>
uLong ReadMemory(voidpf, voidpf stream, void* buffer, uLong size) {
    auto& memory = *static_cast<M*>(stream);
    const std::uint64_t total = memory.bytes.size();
    if (memory.position >= total) {
        return 0;
    }
    const std::uint64_t count = std::min<std::uint64_t>(size, total - memory.position);
    std::memcpy(buffer, memory.bytes.data() + memory.position, count);
    memory.position += count;
    return static_cast<uLong>(count);
}

uLong WriteMemory(voidpf, voidpf, const void*, uLong) {
    return 0;
}

template <typename M>
ZPOS64_T TellMemory(voidpf, voidpf stream) {
    return static_cast<M*>(stream)->position;
}

template <typename M>
long SeekMemory(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto& memory = *static_cast<M*>(stream);
    const std::uint64_t total = memory.bytes.size();
    std::uint64_t base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = memory.position;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = total;
        break;
    default:
        return -1;
    }
    // Past the end is refused, as the reader never needs it; this also keeps the sum in range.
    if (offset > total || base > total - offset) {
        return -1;
    }
    memory.position = base + offset;
    return 0;
}

int CloseMemory(voidpf, voidpf) {
    return 0;
}

int MemoryError(voidpf, voidpf) {
    return 0;
}

// Zip names use "/" between their parts.
std::vector<std::string_view> NameParts(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        parts.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Why a name may not be unpacked, or nothing when it may.
const char* Unsafe(std::string_view name) {
    if (name.empty()) {
        return "an empty name";
    }
    if (name.find('\0') != std::string_view::npos) {
        return "a NUL byte in its name";
    }
    if (name.front() == '/') {
        return "an absolute name";
    }
    const auto parts = NameParts(name);
    if (std::find(parts.begin(), parts.end(), "..") != parts.end()) {
        return "a \"..\" in its name";
    }
    return nullptr;
}

// True when `path` names something strictly below `base`. Both are lexical: no ".." is left in
// the names that reach here, only "." and empty parts that could name `base` itself.
bool StrictlyInside(const std::filesystem::path& path, const std::filesystem::path& base) {
    const std::filesystem::path relative =
        path.lexically_normal().lexically_relative(base.lexically_normal());
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

} // namespace

std::unique_ptr<Archive> Archive::Open(std::span<const std::uint8_t> bytes) {
    std::unique_ptr<Archive> archive{new Archive()};
    archive->memory = std::make_unique<Memory>();
    archive->memory->bytes = bytes;
    zlib_filefunc64_def functions{};
    functions.zopen64_file = OpenMemory;
    functions.zread_file = ReadMemory<Memory>;
    functions.zwrite_file = WriteMemory;
    functions.ztell64_file = TellMemory<Memory>;
    functions.zseek64_file = SeekMemory<Memory>;
    functions.zclose_file = CloseMemory;
    functions.zerror_file = MemoryError;
    functions.opaque = archive->memory.get();
    archive->zip = unzOpen2_64("update.zip", &functions);
    if (archive->zip == nullptr) {
        return nullptr;
    }
    // Zip names are at most 65,535 bytes long.
    std::vector<char> name(std::numeric_limits<std::uint16_t>::max() + 1);
    for (int status = unzGoToFirstFile(archive->zip); status == UNZ_OK;
         status = unzGoToNextFile(archive->zip)) {
        if (archive->entries.size() == MaxEntries) {
            LOG_ERROR(Loader, "Orvane: the update holds more than {} entries", MaxEntries);
            return nullptr;
        }
        unz_file_info64 info{};
        unz64_file_pos position{};
        if (unzGetCurrentFileInfo64(archive->zip, &info, name.data(), name.size(), nullptr, 0,
                                    nullptr, 0) != UNZ_OK ||
            info.size_filename >= name.size() ||
            unzGetFilePos64(archive->zip, &position) != UNZ_OK) {
            continue;
        }
        Entry entry;
        entry.name.assign(name.data(), info.size_filename);
        entry.folder = !entry.name.empty() && entry.name.back() == '/';
        entry.size = info.uncompressed_size;
        archive->entries.push_back(std::move(entry));
        archive->positions.emplace_back(position.pos_in_zip_directory, position.num_of_file);
    }
    return archive;
}

Archive::~Archive() {
    if (zip != nullptr) {
        unzClose(zip);
    }
}

bool Archive::Extract(std::size_t index, std::ostream& out) {
    if (index >= entries.size()) {
        return false;
    }
    const unz64_file_pos position{positions[index].first, positions[index].second};
    unz_file_info64 info{};
    if (unzGoToFilePos64(zip, &position) != UNZ_OK ||
        unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
        (info.flag & 1) != 0 || unzOpenCurrentFile(zip) != UNZ_OK) {
        // Enciphered entries are never part of a release.
        return false;
    }
    std::array<char, 64 * 1024> buffer;
    bool good = true;
    for (;;) {
        // The reader stops at the entry's stated size, which bounds what is written.
        const int count = unzReadCurrentFile(zip, buffer.data(), buffer.size());
        if (count < 0) {
            good = false;
            break;
        }
        if (count == 0) {
            break;
        }
        if (!out.write(buffer.data(), count)) {
            good = false;
            break;
        }
    }
    // Reports a checksum that does not match once the entry was read to its end.
    const bool closed = unzCloseCurrentFile(zip) == UNZ_OK;
    return good && closed;
}

std::optional<std::vector<Destination>> Plan(const std::vector<Entry>& entries,
                                             const Places& places) {
    constexpr std::string_view AppImageEnd = ".AppImage";
    constexpr std::string_view UserPrefix = "userdata/";
    std::vector<Destination> destinations;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const Entry& entry = entries[index];
        if (const char* why = Unsafe(entry.name)) {
            LOG_ERROR(Loader, "Orvane: the update is refused: entry {} has {}", index, why);
            return std::nullopt;
        }
        if (entry.folder) {
            continue;
        }
        Destination destination;
        destination.index = index;
        const std::filesystem::path* base = nullptr;
        if (entry.name.ends_with(AppImageEnd) && entry.name.find('/') == std::string::npos) {
            destination.path = places.staged;
            destination.app_image = true;
        } else if (entry.name.starts_with(UserPrefix)) {
            base = &places.user_root;
            destination.path = places.user_root / entry.name.substr(UserPrefix.size());
        } else {
            base = &places.program_folder;
            destination.path = places.program_folder / entry.name;
        }
        if (base != nullptr && !StrictlyInside(destination.path, *base)) {
            LOG_ERROR(Loader, "Orvane: the update is refused: entry {} ({}) lands outside {}",
                      index, entry.name, base->string());
            return std::nullopt;
        }
        destinations.push_back(std::move(destination));
    }
    return destinations;
}

} // namespace Orvane::Launcher::UpdateZip
