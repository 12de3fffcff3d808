/*
 * Indexes PSARC archives and reads single members out of them. OpenArchives gives each registered
 * archive a file, and IndexArchive checks the header, loads header, entry table and block table as
 * one piece, and turns wanted names into entry indexes with the help of the file list in entry 0.
 * ReadMember rebuilds a member block by block from those tables, and ReadOriginal is the locked
 * and cached way to it. WantMember has to run before OpenArchives, because only names already
 * registered are resolved. Numbers in the archive are big-endian.
 */
#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <zlib.h>

#include "common/logging/log.h"
#include "common/string_util.h"
#include "core/file_sys/fs.h"
#include "core/prompt_packs/prompt_packs.h"
#include "core/prompt_packs/prompt_packs_internal.h"

namespace PromptPacks {

namespace {

constexpr std::uint64_t HeaderSize = 32;
// The 16 bytes ReadEntry skips, plus its fields of 4, 5 and 5 bytes.
constexpr std::uint64_t EntrySize = 30;
// Deflate makes at most 1032 bytes of one stored byte (a 258-byte match in two bits).
constexpr std::uint64_t MaxInflation = 1032;

// One lock for all archives: a read is a seek followed by reads, and two threads on the same file
// would move each other's position. The local static is built on first use, so no initialisation
// order matters.
std::mutex& ReadMutex() {
    static std::mutex mutex;
    return mutex;
}

// The bytes 01 02 03 give 0x010203, or 66051. Past eight bytes the first ones would be shifted
// out.
std::uint64_t BigEndian(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

// The stored length of block-table element `index` (0 meaning a whole block).
std::uint64_t StoredLength(const Archive& archive, std::uint64_t index) {
    // Nothing is bounds-checked here, so callers test BlocksInTable first. A whole block needs the
    // special value 0 because its size may not fit the element: 65536 has a width of 2 bytes,
    // which hold at most 65535.
    const std::uint64_t value =
        BigEndian(archive.table.data() + archive.table_offset + index * archive.width,
                  static_cast<std::size_t>(archive.width));
    return value == 0 ? archive.block_size : value;
}

bool BlocksInTable(const Archive& archive, const EntryInfo& entry) {
    const std::uint64_t blocks = BlockCount(entry.length, archive.block_size);
    // Compared by subtraction, as the first test keeps it from wrapping and no sum can overflow.
    // With 10 elements and first block 8, two blocks pass and three do not.
    return entry.first_block <= archive.table_count &&
           blocks <= archive.table_count - entry.first_block;
}

bool RefuseHeader(const Archive& archive) {
    LOG_ERROR(Loader, "Prompt packs: {} is not a PSARC archive the packs can patch",
              archive.file_name);
    return false;
}

} // namespace

// True on this thread only while OpenArchives opens a file itself; being thread-local, it does not
// affect opens running on other threads.
thread_local bool t_building = false;

// Division rounded up: 65537 bytes in blocks of 65536 make 2, and length 0 makes none. Adding the
// remainder test afterwards avoids the overflow that length + block_size - 1 could have. The block
// size must not be 0, which IndexArchive refuses.
std::uint64_t BlockCount(std::uint64_t length, std::uint64_t block_size) {
    return length / block_size + (length % block_size != 0 ? 1 : 0);
}

// The index must be below entry_count, since the table is read unchecked. Length and offset are
// 5-byte numbers and so stay below 2^40.
EntryInfo ReadEntry(const Archive& archive, std::uint64_t entry) {
    const std::uint8_t* bytes = archive.table.data() + HeaderSize + entry * EntrySize;
    EntryInfo info;
    info.first_block = static_cast<std::uint32_t>(BigEndian(bytes + 16, 4));
    info.length = BigEndian(bytes + 20, 5);
    info.offset = BigEndian(bytes + 25, 5);
    return info;
}

// Registers a member to look for, creating the archive record on first use; the first file name
// given for a key stays. The path has to be in lower case and without leading slashes, because
// IndexArchive compares it with names brought into that form.
void WantMember(ArchiveRegistry& registry, const std::string& key, const std::string& file_name,
                const std::string& path) {
    Archive& archive = registry.archives[key];
    if (archive.file_name.empty()) {
        archive.file_name = file_name;
    }
    // Index 0 means not found, which is free for that use because entry 0 is the file list itself.
    // A repeated request leaves an index already resolved alone.
    archive.names.try_emplace(path, 0);
}

// Succeeds only when every byte has arrived, looping over short reads. After a failure the buffer
// may be partly filled.
bool ReadFully(Core::FileSys::IFile& file, std::uint64_t offset, std::uint8_t* buffer,
               std::uint64_t length) {
    // The range test comes before the cast, which would turn a larger offset negative.
    if (offset > static_cast<std::uint64_t>(INT64_MAX) || !file.Seek(static_cast<std::int64_t>(offset), 0)) {
        return false;
    }
    std::uint64_t done = 0;
    while (done < length) {
        const std::int64_t got = file.Read(buffer + done, length - done);
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

// The archive whose key equals name uses the file the caller has opened; the others are looked for
// next to it. A missing or unusable archive is logged and does not stop the rest.
void OpenArchives(ArchiveRegistry& registry, std::string_view guest_path, std::string_view name,
                  Core::FileSys::IFile* opened) {
    const std::size_t slash = guest_path.rfind('/');
    const std::string folder =
        slash == std::string_view::npos ? std::string{} : std::string{guest_path.substr(0, slash + 1)};
    for (auto& [key, archive] : registry.archives) {
        if (key == name) {
            // Borrowed, not owned: the caller's file has to stay open for as long as members are
            // read from this archive.
            archive.file = opened;
        } else {
            t_building = true;
            archive.own_file = Core::FileSys::MntPoints::GetInstance()->OpenFile(
                folder + archive.file_name, Common::FS::FileAccessMode::Read);
            t_building = false;
            archive.file = archive.own_file.get();
            if (archive.file == nullptr) {
                LOG_ERROR(Loader, "Prompt packs: {}{} is missing", folder, archive.file_name);
                continue;
            }
        }
        if (archive.file != nullptr && !IndexArchive(archive)) {
            // A null file is the mark of an unusable archive that ReadMember and ReadOriginal test
            // for.
            archive.file = nullptr;
        }
    }
}

bool IndexArchive(Archive& archive) {
    if (archive.file == nullptr) {
        return false;
    }
    std::uint8_t header[HeaderSize];
    if (!ReadFully(*archive.file, 0, header, HeaderSize)) {
        return RefuseHeader(archive);
    }
    const std::uint64_t table_length = BigEndian(header + 12, 4);
    const std::uint64_t entry_size = BigEndian(header + 16, 4);
    const std::uint64_t entry_count = BigEndian(header + 20, 4);
    const std::uint64_t block_size = BigEndian(header + 24, 4);
    const std::uint64_t flags = BigEndian(header + 28, 4);
    // These checks protect the arithmetic below: ReadEntry assumes the fixed entry size, a block
    // size of 0 would be divided by, and without entries there is no file list.
    if (std::memcmp(header, "PSAR", 4) != 0 || std::memcmp(header + 8, "zlib", 4) != 0 ||
        (flags & 4) != 0 || entry_size != EntrySize || entry_count == 0 || block_size == 0) {
        return RefuseHeader(archive);
    }
    // The fewest bytes whose range reaches the block size: 65536 gives 2, 65537 gives 3. As the
    // block size is a 4-byte number, the width ends at 4 at most and the shift stays defined.
    std::uint64_t width = 1;
    while ((1ull << (8 * width)) < block_size) {
        ++width;
    }
    const std::uint64_t table_offset = HeaderSize + EntrySize * entry_count;
    // The upper limit is tested before the allocation; the lower one keeps the subtraction for
    // table_count from wrapping.
    if (table_length > MaxTableLength || table_length < table_offset) {
        return RefuseHeader(archive);
    }
    // Read again from offset 0, header included, so that positions in the table equal positions in
    // the file; ReadEntry relies on that.
    archive.table.assign(table_length, 0);
    if (!ReadFully(*archive.file, 0, archive.table.data(), table_length)) {
        archive.table.clear();
        return RefuseHeader(archive);
    }
    archive.table_length = table_length;
    archive.entry_count = entry_count;
    archive.block_size = block_size;
    archive.width = width;
    archive.table_offset = table_offset;
    archive.table_count = (table_length - table_offset) / width;

    archive.compressed = false;
    for (std::uint64_t i = 0; i < entry_count && !archive.compressed; ++i) {
        const EntryInfo entry = ReadEntry(archive, i);
        // Entries whose blocks lie outside the table are passed over, which keeps the element
        // reads below in bounds.
        if (entry.length == 0 || !BlocksInTable(archive, entry)) {
            continue;
        }
        const std::uint64_t blocks = BlockCount(entry.length, block_size);
        for (std::uint64_t b = 0; b < blocks; ++b) {
            // Only the last block can be short: 100000 bytes in blocks of 65536 give 65536 and
            // 34464.
            const std::uint64_t raw = std::min(block_size, entry.length - b * block_size);
            const std::uint64_t element =
                BigEndian(archive.table.data() + table_offset + (entry.first_block + b) * width,
                          static_cast<std::size_t>(width));
            if (element != 0 && element != raw) {
                archive.compressed = true;
                break;
            }
        }
    }

    // ReadMember uses the table, sizes and counts stored above, so the list cannot be read any
    // earlier.
    const std::optional<Bytes> list = ReadMember(archive, 0);
    if (!list) {
        LOG_ERROR(Loader, "Prompt packs: the file list of {} is unreadable", archive.file_name);
        return false;
    }
    std::size_t start = 0;
    // Line n of the list names entry n, hence the start at 1. An empty line still uses up its
    // number.
    for (std::uint64_t k = 1; k < entry_count && start < list->size(); ++k) {
        const auto begin = list->begin() + static_cast<std::ptrdiff_t>(start);
        const auto newline = std::find(begin, list->end(), std::uint8_t{'\n'});
        std::string line{begin, newline};
        start = newline == list->end() ? list->size() : static_cast<std::size_t>(newline - list->begin()) + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t first = line.find_first_not_of('/');
        line = first == std::string::npos ? std::string{} : line.substr(first);
        Common::ToLower(line);
        // Names nobody asked for are dropped. If the list repeats a wanted name, the later entry
        // wins.
        if (const auto found = archive.names.find(line); found != archive.names.end()) {
            found->second = k;
        }
    }
    return true;
}

std::optional<Bytes> ReadMember(const Archive& archive, std::uint64_t entry_index) {
    if (archive.file == nullptr || entry_index >= archive.entry_count) {
        return std::nullopt;
    }
    const EntryInfo entry = ReadEntry(archive, entry_index);
    if (!BlocksInTable(archive, entry) || entry.length > MaxMemberLength) {
        return std::nullopt;
    }
    const std::uint64_t blocks = BlockCount(entry.length, archive.block_size);
    // Every stored block must lie in the file, and a compressed one must be able to inflate to
    // its length, before anything is allocated for it.
    const std::uint64_t file_size = archive.file->GetSize();
    std::uint64_t end = entry.offset;
    for (std::uint64_t b = 0; b < blocks; ++b) {
        const std::uint64_t raw = std::min(archive.block_size, entry.length - b * archive.block_size);
        const std::uint64_t stored = StoredLength(archive, entry.first_block + b);
        end += stored;
        // Deflate's limit in whole numbers: for a raw length of 65536, 65535 / 1032 is 63, so 63
        // stored bytes are refused and 64 pass, as 64 * 1032 = 66048 is enough. raw is at least 1
        // here, so raw - 1 does not wrap.
        if (end > file_size || (stored != raw && (raw - 1) / MaxInflation >= stored)) {
            return std::nullopt;
        }
    }
    Bytes result(entry.length, 0);
    Bytes stored_bytes;
    std::uint64_t offset = entry.offset;
    for (std::uint64_t b = 0; b < blocks; ++b) {
        const std::uint64_t at = b * archive.block_size;
        const std::uint64_t raw = std::min(archive.block_size, entry.length - at);
        const std::uint64_t stored = StoredLength(archive, entry.first_block + b);
        // Equal lengths are the only sign that a block is stored uncompressed.
        if (stored == raw) {
            if (!ReadFully(*archive.file, offset, result.data() + at, raw)) {
                return std::nullopt;
            }
        } else {
            stored_bytes.resize(stored);
            if (!ReadFully(*archive.file, offset, stored_bytes.data(), stored)) {
                return std::nullopt;
            }
            // uncompress takes the room available in produced and returns the bytes written there.
            // The comparison with raw catches a stream that ends early and would leave zeros in
            // the result.
            uLongf produced = static_cast<uLongf>(raw);
            if (uncompress(result.data() + at, &produced, stored_bytes.data(),
                           static_cast<uLong>(stored)) != Z_OK ||
                produced != raw) {
                return std::nullopt;
            }
        }
        offset += stored;
    }
    return result;
}

// Both lookups use at, so a key or path never registered through WantMember throws
// std::out_of_range. The caller gets its own copy of the cached bytes.
std::optional<Bytes> ReadOriginal(ArchiveRegistry& registry, const std::string& key,
                                  const std::string& path) {
    std::scoped_lock lock{ReadMutex()};
    Archive& archive = registry.archives.at(key);
    if (archive.file != nullptr) {
        const std::uint64_t index = archive.names.at(path);
        if (index != 0) {
            if (const auto cached = archive.originals.find(path);
                cached != archive.originals.end()) {
                return cached->second;
            }
            auto bytes = ReadMember(archive, index);
            // Failures are not cached, so a later call tries the file again.
            if (bytes) {
                archive.originals.emplace(path, *bytes);
            }
            return bytes;
        }
    }
    LOG_ERROR(Loader, "Prompt packs: {} has no {}", archive.file_name, path);
    return std::nullopt;
}

} // namespace PromptPacks
