#include "core/file_sys/zar_backend.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include <zarchive/zarchivereader.h>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "core/file_sys/host_backend.h"

namespace Core::FileSys {

namespace {

class ZArchiveFile final : public IFile {
public:
    ZArchiveFile(std::shared_ptr<ZArchiveReader> reader_, ZArchiveNodeHandle node_,
                 std::uint64_t size_, const std::filesystem::path& archive_,
                 const StatRecord& stat_)
        : reader{std::move(reader_)}, node{node_}, size{size_}, archive{archive_}, stat{stat_} {}

    std::int64_t Read(void* buffer, std::uint64_t length) override {
        if (position >= size) {
            return 0;
        }
        const std::uint64_t want = std::min(length, size - position);
        const std::uint64_t got = ReadAt(buffer, want, position);
        if (got == 0 && want != 0) {
            return -1;
        }
        position += got;
        return static_cast<std::int64_t>(got);
    }
    std::int64_t Write(const void*, std::uint64_t) override {
        return -1;
    }
    bool Seek(std::int64_t offset, int whence) override {
        std::int64_t base = 0;
        switch (whence) {
        case 0:
            break;
        case 1:
            base = static_cast<std::int64_t>(position);
            break;
        case 2:
            base = static_cast<std::int64_t>(size);
            break;
        default:
            return false;
        }
        if ((offset < 0 && base + offset < 0) ||
            (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset)) {
            return false;
        }
        position = static_cast<std::uint64_t>(base + offset);
        return true;
    }
    std::int64_t Tell() override {
        return static_cast<std::int64_t>(position);
    }
    std::uint64_t GetSize() override {
        return size;
    }
    bool Commit() override {
        return true;
    }
    bool IsOpen() const override {
        return true;
    }
    std::optional<std::filesystem::path> GetHostPath() const override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> GetBackingPath() const override {
        return archive;
    }
    bool Stat(StatRecord& record) override {
        record = stat;
        record.size = size;
        record.inode = node + 1;
        record.is_directory = false;
        return true;
    }
    Common::FS::IOFile* GetIOFile() override {
        return nullptr;
    }
    FileKind GetKind() const override {
        return FileKind::Archive;
    }
    bool Map(void* buffer, std::uint64_t length, std::uint64_t offset, int protection,
             const MapHooks& hooks) override {
        if (hooks.before && !hooks.before(buffer, length)) {
            return false;
        }
        std::uint64_t done = 0;
        if (offset < size) {
            const std::uint64_t want = std::min(length, size - offset);
            done = ReadAt(buffer, want, offset);
            if (done != want) {
                return false;
            }
        }
        std::memset(static_cast<std::uint8_t*>(buffer) + done, 0, length - done);
        return !hooks.after || hooks.after(buffer, length, protection);
    }
    bool IsReadOnly() const override {
        return true;
    }
    bool IsWritable() const override {
        return false;
    }
    bool IsWriteOnly() const override {
        return false;
    }

private:
    std::uint64_t ReadAt(void* buffer, std::uint64_t length, std::uint64_t offset) {
        try {
            return reader->ReadFromFile(node, offset, length, buffer);
        } catch (const std::exception& e) {
            LOG_ERROR(Core, "Cannot read from the archive {}: {}",
                      Common::FS::PathToUtf8String(archive), e.what());
            return 0;
        }
    }

    std::shared_ptr<ZArchiveReader> reader;
    ZArchiveNodeHandle node;
    std::uint64_t size;
    std::uint64_t position = 0;
    std::filesystem::path archive;
    StatRecord stat;
};

// The archive's own index is checked before the reader trusts it: every section inside the
// file, every folder's children inside the tree, every name inside the name table and every
// file inside the data the offset records cover.
bool ZarIndexIsSound(const std::filesystem::path& archive, std::string& why) {
    constexpr std::size_t FooterSize = 144;
    constexpr std::uint32_t FooterMagic = 0x169f52d6;
    constexpr std::uint32_t FooterVersion = 0x61bf3a01;
    constexpr std::uint64_t EntrySize = 16;
    constexpr std::uint64_t OffsetRecordSize = 40;
    constexpr std::uint64_t BlocksPerRecord = 16;
    constexpr std::uint64_t BlockSize = 64 * 1024;

    Common::FS::IOFile file{archive, Common::FS::FileAccessMode::Read};
    const auto status = file.IsOpen() ? file.Stat() : std::nullopt;
    if (!status) {
        why = "cannot be read";
        return false;
    }
    const std::uint64_t file_size = status->size;
    if (file_size < FooterSize) {
        why = "too short";
        return false;
    }
    std::uint8_t footer[FooterSize];
    if (!file.Seek(static_cast<std::int64_t>(file_size - FooterSize)) ||
        file.ReadRaw(footer, FooterSize) != FooterSize) {
        why = "footer unreadable";
        return false;
    }
    const auto be = [](const std::uint8_t* p, int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v = (v << 8) | p[i];
        }
        return v;
    };
    if (be(footer + 140, 4) != FooterMagic || be(footer + 136, 4) != FooterVersion) {
        why = "wrong magic or version";
        return false;
    }
    if (be(footer + 128, 8) != file_size) {
        why = "size does not match";
        return false;
    }
    struct Section {
        std::uint64_t offset;
        std::uint64_t size;
    } sections[6];
    for (int i = 0; i < 6; ++i) {
        sections[i] = {be(footer + i * 16, 8), be(footer + i * 16 + 8, 8)};
        if (sections[i].offset > file_size || sections[i].size > file_size - sections[i].offset) {
            why = "section out of range";
            return false;
        }
    }
    const Section& records = sections[1];
    const Section& names_section = sections[2];
    const Section& tree_section = sections[3];
    if (tree_section.size == 0 || tree_section.size % EntrySize != 0) {
        why = "bad file tree";
        return false;
    }
    const auto read_section = [&](const Section& section, std::vector<std::uint8_t>& out) {
        out.resize(static_cast<std::size_t>(section.size));
        return file.Seek(static_cast<std::int64_t>(section.offset)) &&
               file.ReadRaw(out.data(), out.size()) == out.size();
    };
    std::vector<std::uint8_t> names;
    std::vector<std::uint8_t> tree;
    if (!read_section(names_section, names) || !read_section(tree_section, tree)) {
        why = "index unreadable";
        return false;
    }
    const std::uint64_t data_limit = records.size / OffsetRecordSize * BlocksPerRecord * BlockSize;
    const std::uint64_t count = tree.size() / EntrySize;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = tree.data() + i * EntrySize;
        const std::uint64_t name_and_type = be(entry, 4);
        const bool is_file = (name_and_type & 0x80000000u) != 0;
        const std::uint64_t name_offset = name_and_type & 0x7FFFFFFFu;
        if (i == 0 && is_file) {
            why = "root is not a folder";
            return false;
        }
        if (i != 0) {
            std::uint64_t length = 0;
            std::uint64_t start = name_offset + 1;
            if (name_offset >= names.size()) {
                why = "name out of range";
                return false;
            }
            length = names[name_offset] & 0x7Fu;
            if ((names[name_offset] & 0x80u) != 0) {
                if (name_offset + 1 >= names.size()) {
                    why = "name out of range";
                    return false;
                }
                length |= static_cast<std::uint64_t>(names[name_offset + 1]) << 7;
                start = name_offset + 2;
            }
            if (start + length > names.size()) {
                why = "name out of range";
                return false;
            }
        }
        const std::uint64_t a = be(entry + 4, 4);
        const std::uint64_t b = be(entry + 8, 4);
        const std::uint64_t c = be(entry + 12, 4);
        if (is_file) {
            const std::uint64_t offset = a | ((c & 0xFFFF) << 32);
            const std::uint64_t size = b | ((c & 0xFFFF0000u) << 16);
            if (offset > data_limit || size > data_limit - offset) {
                why = "file data out of range";
                return false;
            }
        } else if (a > count || b > count - a) {
            why = "folder entries out of range";
            return false;
        }
    }
    return true;
}

} // namespace

std::unique_ptr<ZArchiveBackend> ZArchiveBackend::Open(const std::filesystem::path& archive) {
    std::string why;
    if (!ZarIndexIsSound(archive, why)) {
        LOG_ERROR(Core, "Refusing the archive {}: {}", Common::FS::PathToUtf8String(archive), why);
        return nullptr;
    }
    try {
        std::shared_ptr<ZArchiveReader> reader{ZArchiveReader::OpenFromFile(archive)};
        if (!reader) {
            LOG_ERROR(Core, "Cannot open the archive {}", Common::FS::PathToUtf8String(archive));
            return nullptr;
        }
        return std::unique_ptr<ZArchiveBackend>{new ZArchiveBackend(archive, std::move(reader))};
    } catch (const std::exception& e) {
        LOG_ERROR(Core, "Cannot open the archive {}: {}", Common::FS::PathToUtf8String(archive),
                  e.what());
        return nullptr;
    }
}

ZArchiveBackend::ZArchiveBackend(std::filesystem::path archive_path_,
                                 std::shared_ptr<ZArchiveReader> reader_)
    : archive_path{std::move(archive_path_)}, reader{std::move(reader_)} {
    StatHostPath(archive_path, archive_stat);
}

ZArchiveBackend::~ZArchiveBackend() = default;

namespace {

ZArchiveNodeHandle ZarLookUp(ZArchiveReader& reader, std::string_view path, bool files,
                             bool folders) {
    const auto rel = CleanRelativePath(path);
    if (!rel) {
        return ZARCHIVE_INVALID_NODE;
    }
    try {
        const ZArchiveNodeHandle node = reader.LookUp(*rel, files, folders);
        if (node == ZARCHIVE_INVALID_NODE || (!files && !reader.IsDirectory(node)) ||
            (!folders && !reader.IsFile(node))) {
            return ZARCHIVE_INVALID_NODE;
        }
        return node;
    } catch (const std::exception&) {
        return ZARCHIVE_INVALID_NODE;
    }
}

} // namespace

std::unique_ptr<IFile> ZArchiveBackend::OpenFile(std::string_view path,
                                                 Common::FS::FileAccessMode mode) {
    if (static_cast<std::uint32_t>(mode) != 0 && mode != Common::FS::FileAccessMode::Read) {
        return nullptr;
    }
    const ZArchiveNodeHandle node = ZarLookUp(*reader, path, true, false);
    if (node == ZARCHIVE_INVALID_NODE) {
        return nullptr;
    }
    return std::make_unique<ZArchiveFile>(reader, node, reader->GetFileSize(node), archive_path,
                                          archive_stat);
}

bool ZArchiveBackend::Exists(std::string_view path) {
    return ZarLookUp(*reader, path, true, true) != ZARCHIVE_INVALID_NODE;
}

bool ZArchiveBackend::IsDirectory(std::string_view path) {
    return ZarLookUp(*reader, path, false, true) != ZARCHIVE_INVALID_NODE;
}

bool ZArchiveBackend::Stat(std::string_view path, StatRecord& record) {
    const ZArchiveNodeHandle node = ZarLookUp(*reader, path, true, true);
    if (node == ZARCHIVE_INVALID_NODE) {
        return false;
    }
    record = archive_stat;
    record.is_directory = reader->IsDirectory(node);
    record.size = record.is_directory ? 0 : reader->GetFileSize(node);
    record.inode = node + 1;
    record.valid = true;
    return true;
}

std::optional<std::vector<DirEntry>> ZArchiveBackend::List(std::string_view path) {
    const ZArchiveNodeHandle node = ZarLookUp(*reader, path, false, true);
    if (node == ZARCHIVE_INVALID_NODE) {
        return std::nullopt;
    }
    std::vector<DirEntry> entries;
    const std::uint32_t count = reader->GetDirEntryCount(node);
    for (std::uint32_t i = 0; i < count; ++i) {
        ZArchiveReader::DirEntry entry;
        if (reader->GetDirEntry(node, i, entry)) {
            entries.push_back(DirEntry{std::string{entry.name}, entry.isDirectory});
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

std::optional<std::filesystem::path> ZArchiveBackend::GetHostPath(std::string_view) {
    return std::nullopt;
}

} // namespace Core::FileSys
