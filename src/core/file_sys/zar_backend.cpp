/*
 * Serves guest files read-only out of a checked archive. Open looks at the file through one
 * descriptor, in the order regular file, index, checksum, and only then gives that same file to
 * ZArchiveReader. Afterwards path requests go through ZarLookUp, which turns a guest path into a
 * node of the wanted kind, and opened files read by node. The back end and its files share the
 * reader; each file has its own position and a copy of the archive's host status.
 */
#include "core/file_sys/zar_backend.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zarchive/zarchivereader.h>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "core/file_sys/host_backend.h"
#include "core/file_sys/zar_check.h"

namespace Core::FileSys {

namespace {

// One open file of the archive. It shares ownership of the reader, so it stays usable after the
// back end that opened it is gone. The position has no lock of its own.
class ZArchiveFile final : public IFile {
public:
    ZArchiveFile(std::shared_ptr<ZArchiveReader> reader_, ZArchiveNodeHandle node_,
                 std::uint64_t size_, const std::filesystem::path& archive_,
                 const StatRecord& stat_)
        : reader{std::move(reader_)}, node{node_}, size{size_}, archive{archive_}, stat{stat_} {}

    std::int64_t Read(void* buffer, std::uint64_t length) override {
        // Also keeps the subtraction below from wrapping around when the position lies past the
        // end.
        if (position >= size) {
            return 0;
        }
        const std::uint64_t want = std::min(length, size - position);
        const std::uint64_t got = ReadAt(buffer, want, position);
        // ReadAt reports a failure as 0 bytes. Here `want` is 0 only for an empty request, so 0
        // bytes for anything else is an error and not the end of the file.
        if (got == 0 && want != 0) {
            return -1;
        }
        // Moves by what was delivered, so after a short read the next one continues where it
        // stopped.
        position += got;
        return static_cast<std::int64_t>(got);
    }
    std::int64_t Write(const void*, std::uint64_t) override {
        return -1;
    }
    bool Seek(std::int64_t offset, int whence) override {
        // A refused target leaves the position as it was.
        const auto target = SeekTarget(offset, whence, position, size);
        if (!target) {
            return false;
        }
        position = *target;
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
        // Whatever the archive does not give per file comes from the archive's own host status;
        // the fields below then replace what differs.
        record = stat;
        record.size = size;
        // The same number as in the back end's Stat, so a file looks alike by path and when open.
        // Adding 1 keeps node 0 from giving inode 0.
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
    // Copies the bytes into `buffer` and clears the rest. With a size of 10,000, an offset of
    // 8,192 and a length of 16,384, 1,808 bytes are read and 14,576 are zeroed. The `before` hook
    // must agree before the buffer is touched; `after` gets the protection once the contents are
    // complete.
    bool Map(void* buffer, std::uint64_t length, std::uint64_t offset, int protection,
             const MapHooks& hooks) override {
        if (hooks.before && !hooks.before(buffer, length)) {
            return false;
        }
        std::uint64_t done = 0;
        // An offset at or past the end reads nothing and gives a buffer of zeros.
        if (offset < size) {
            const std::uint64_t want = std::min(length, size - offset);
            done = ReadAt(buffer, want, offset);
            // Read may return fewer bytes, but a mapping has no way to report a short count, so it
            // fails.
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
    // Keeps the reader's exceptions from reaching the callers: they become 0 bytes, which Read
    // turns into -1 and Map into false.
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

} // namespace

std::unique_ptr<ZArchiveBackend> ZArchiveBackend::Open(const std::filesystem::path& archive,
                                                       std::string* error) {
    // Gives nullptr, so every refusal in Open is a single return that also delivers its reason.
    const auto refuse = [&](std::string_view why) {
        std::string message = fmt::format("The archive {} cannot be used: {}",
                                          Common::FS::PathToUtf8String(archive), why);
        if (error != nullptr) {
            *error = std::move(message);
        } else {
            LOG_ERROR(Core, "{}", message);
        }
        return nullptr;
    };
    // Not blocking: a pipe named like an archive must not hang the start.
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return refuse(fmt::format("it cannot be opened: {}", std::strerror(errno)));
    }
    // Closes the descriptor on every way out, success included: by then the reader has opened the
    // file for itself.
    struct FdCloser {
        int fd;
        ~FdCloser() {
            ::close(fd);
        }
    } closer{fd};
    struct stat st {};
    // Asks the descriptor, not the path, so the answer is about the file that is checked next. A
    // pipe that opened without blocking is turned away here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return refuse("it is not a regular file");
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Reads only the footer and the index, so damage there is found before the whole file has to
    // be hashed.
    if (auto problem = CheckZarIndex(fd, size)) {
        return refuse(*problem);
    }
    // Widened before multiplying, so the product is 64-bit: 5 s and 7 ns give 5,000,000,007. The
    // time is part of what identifies a remembered check.
    const std::int64_t mtime_ns =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (auto problem = CheckZarIntegrity(fd, archive, size, mtime_ns)) {
        return refuse(*problem);
    }
    // The reader opens the file by itself: through this descriptor, so it reads the very file
    // that was checked even if the path has been replaced meanwhile.
    const std::filesystem::path checked_file = fmt::format("/proc/self/fd/{}", fd);
    try {
        std::shared_ptr<ZArchiveReader> reader{ZArchiveReader::OpenFromFile(checked_file)};
        if (!reader) {
            return refuse("its reader refuses it");
        }
        // The constructor is private, which rules out std::make_unique.
        return std::unique_ptr<ZArchiveBackend>{new ZArchiveBackend(archive, std::move(reader))};
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
}

ZArchiveBackend::ZArchiveBackend(std::filesystem::path archive_path_,
                                 std::shared_ptr<ZArchiveReader> reader_)
    : archive_path{std::move(archive_path_)}, reader{std::move(reader_)} {
    // Taken once; Stat and the opened files answer from this copy and do not ask the host again.
    StatHostPath(archive_path, archive_stat);
}

ZArchiveBackend::~ZArchiveBackend() = default;

namespace {

// The node of a guest path, limited to the kinds asked for. An unacceptable path, a missing entry,
// the wrong kind and an exception all give ZARCHIVE_INVALID_NODE, so callers have one value to
// test.
ZArchiveNodeHandle ZarLookUp(ZArchiveReader& reader, std::string_view path, bool files,
                             bool folders) {
    const auto rel = CleanRelativePath(path);
    if (!rel) {
        return ZARCHIVE_INVALID_NODE;
    }
    try {
        const ZArchiveNodeHandle node = reader.LookUp(*rel, files, folders);
        // The kind is checked on the node itself, so callers can go on to ask for a file size or
        // folder entries.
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
    // Accepts no flags at all or exactly Read; a mode with any further flag is refused.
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
    // The reader is asked for a size only when the node is a file.
    record.size = record.is_directory ? 0 : reader->GetFileSize(node);
    record.inode = node + 1;
    record.valid = true;
    return true;
}

std::optional<std::vector<DirEntry>> ZArchiveBackend::List(std::string_view path) {
    const ZArchiveNodeHandle node = ZarLookUp(*reader, path, false, true);
    if (node == ZARCHIVE_INVALID_NODE) {
        // A missing path or a file gives nothing, whereas an empty folder gives an empty list.
        return std::nullopt;
    }
    std::vector<DirEntry> entries;
    const std::uint32_t count = reader->GetDirEntryCount(node);
    for (std::uint32_t i = 0; i < count; ++i) {
        ZArchiveReader::DirEntry entry;
        // An entry the reader does not deliver is left out, so the list can be shorter than
        // `count`.
        if (reader->GetDirEntry(node, i, entry)) {
            entries.push_back(DirEntry{std::string{entry.name}, entry.isDirectory});
        }
    }
    // Makes the order independent of the archive's. Names compare by character code, so "B" comes
    // before "a".
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

std::optional<std::filesystem::path> ZArchiveBackend::GetHostPath(std::string_view) {
    return std::nullopt;
}

} // namespace Core::FileSys
