// An open guest file and the stores that serve guest files (a host folder or a ".zar" archive).
// Operations report failure by value; none throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_file.h"

namespace Core::FileSys {

// What a guest stat call needs to know of a file or folder. `inode` 0 marks a record that
// could not be filled usefully.
struct StatRecord {
    std::uint64_t size = 0;
    std::uint32_t inode = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
    std::int64_t atime_sec = 0;
    std::int64_t atime_nsec = 0;
    std::int64_t ctime_sec = 0;
    std::int64_t ctime_nsec = 0;
    bool is_directory = false;
    bool valid = false;
};

// Called around copying file bytes into guest memory: `before` makes the range writable,
// `after` gives it its final protection. Either may be empty.
struct MapHooks {
    std::function<bool(void* buffer, std::uint64_t length)> before;
    std::function<bool(void* buffer, std::uint64_t length, int protection)> after;
};

enum class FileKind : std::uint32_t {
    Host = 0,
    Archive = 1, // also overlay files
    Generated = 2, // made by the program in memory, no dump file behind its bytes
};

class IFile {
public:
    virtual ~IFile() = default;

    // Bytes read; 0 at the end; -1 on error or when nothing is open.
    virtual std::int64_t Read(void* buffer, std::uint64_t length) = 0;
    // Bytes written; -1 when nothing is open or the file is read-only.
    virtual std::int64_t Write(const void* buffer, std::uint64_t length) = 0;
    // whence: 0 from the start, 1 from the current position, 2 from the end.
    virtual bool Seek(std::int64_t offset, int whence) = 0;
    virtual std::int64_t Tell() = 0;
    virtual std::uint64_t GetSize() = 0;
    virtual bool Commit() = 0;
    virtual bool IsOpen() const = 0;
    // The host file's path; none for archive members and generated files.
    virtual std::optional<std::filesystem::path> GetHostPath() const = 0;
    // The host storage holding the file (the archive for its members).
    virtual std::optional<std::filesystem::path> GetBackingPath() const = 0;
    virtual bool Stat(StatRecord& record) = 0;
    // The host file behind this one, with the mode it was opened with; null when none.
    virtual Common::FS::IOFile* GetIOFile() = 0;
    virtual FileKind GetKind() const = 0;
    // Copies `length` bytes from `offset` into `buffer` (zero-filling past the end) between
    // the hooks. False when a hook fails or the file cannot be read.
    virtual bool Map(void* buffer, std::uint64_t length, std::uint64_t offset, int protection,
                     const MapHooks& hooks) = 0;
    virtual bool IsReadOnly() const = 0;
    virtual bool IsWritable() const = 0;
    // Reads are refused (host files opened `Write` or `Append` only).
    virtual bool IsWriteOnly() const = 0;
};

// Read-only bytes served in place of a wrapped file, which still tells where the file is stored
// and fills the stat record (with this file's size). The served file gives its bytes (ReadAt),
// its size, whether it is open and its kind.
class StandInFile : public IFile {
public:
    // Bytes from `position` without moving the file position: 0 at the end, -1 when none could
    // be read.
    virtual std::int64_t ReadAt(std::uint64_t position, void* buffer, std::uint64_t length) = 0;

    std::int64_t Read(void* buffer, std::uint64_t length) override;
    std::int64_t Write(const void* buffer, std::uint64_t length) override;
    bool Seek(std::int64_t offset, int whence) override;
    std::int64_t Tell() override;
    bool Commit() override;
    std::optional<std::filesystem::path> GetHostPath() const override;
    std::optional<std::filesystem::path> GetBackingPath() const override;
    bool Stat(StatRecord& record) override;
    Common::FS::IOFile* GetIOFile() override;
    bool Map(void* buffer, std::uint64_t length, std::uint64_t offset, int protection,
             const MapHooks& hooks) override;
    bool IsReadOnly() const override;
    bool IsWritable() const override;
    bool IsWriteOnly() const override;

protected:
    explicit StandInFile(std::unique_ptr<IFile> wrapped) : wrapped{std::move(wrapped)} {}

    std::unique_ptr<IFile> wrapped;

private:
    std::uint64_t position = 0;
};

// A time handed to SetTimes: seconds and microseconds.
struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t microseconds = 0;
};

// Files read whole for the system itself (pictures, tables of the dump) are far smaller; a
// larger one is taken for damage rather than held in memory.
constexpr std::uint64_t MaxWholeFileBytes = 64ull << 20;

// All of an open file from its start, when it holds at most `max_size` bytes; nothing for a
// larger one (logged, naming `name`) or when a read fails.
std::optional<std::vector<std::uint8_t>> ReadWhole(IFile& file, std::uint64_t max_size,
                                                   std::string_view name);

// The place `offset` bytes from the start (whence 0), from `current` (1) or from `size` (2);
// nothing for another whence or for a place before the start or past the signed range.
std::optional<std::uint64_t> SeekTarget(std::int64_t offset, int whence, std::uint64_t current,
                                        std::uint64_t size);

// One entry of a folder listing.
struct DirEntry {
    std::string name;
    bool is_folder = false;
};

// A host folder or an archive, addressed by paths relative to its root ("a/b", "" = root).
// Callers pass normalised relative paths; implementations still refuse ".." components.
class IBackend {
public:
    virtual ~IBackend() = default;

    // Mode 0 and `Read` read; a read-only back end gives nothing for any other mode. Nothing
    // when the path is not a regular file (unless the mode creates it).
    virtual std::unique_ptr<IFile> OpenFile(std::string_view path,
                                            Common::FS::FileAccessMode mode) = 0;
    // OpenFile for a mode that creates nothing, when a regular file is there; `record` tells
    // what is there either way (valid false: nothing). One look where Stat and OpenFile take two.
    virtual std::unique_ptr<IFile> OpenIfFile(std::string_view path,
                                              Common::FS::FileAccessMode mode, StatRecord& record);
    virtual bool Exists(std::string_view path) = 0;
    virtual bool IsDirectory(std::string_view path) = 0;
    virtual std::optional<std::vector<std::uint8_t>>
    ReadWholeFile(std::string_view path, std::uint64_t max_size = MaxWholeFileBytes);
    virtual bool Stat(std::string_view path, StatRecord& record) = 0;
    // Entries of a folder, no "." or ".."; nothing when it is not a folder.
    virtual std::optional<std::vector<DirEntry>> List(std::string_view path) = 0;
    // The host path a relative path maps to; none for archives or when it would leave the root.
    virtual std::optional<std::filesystem::path> GetHostPath(std::string_view path) = 0;
    // The root joined with the path, links not looked at: a name for the file, never a way to
    // reach it. None for archives.
    virtual std::optional<std::filesystem::path> LexicalHostPath(std::string_view path);
    // Creates a folder (its parent must exist): 0, or the host's error number (EROFS where
    // nothing may be written).
    virtual int MakeDirectory(std::string_view path);

    // Changes to what the back end holds. Each resolves the path and acts on it in one step,
    // never leaving the root, and answers 0 or the host's error number; back ends that hold
    // nothing writable answer EROFS.
    // Creates an empty regular file; EEXIST when something is there and `exclusive` is set.
    virtual int CreateFile(std::string_view path, bool exclusive);
    // EBUSY for the root itself.
    virtual int RemoveDirectory(std::string_view path);
    // Removes a file or a link (never what a link leads to); EBUSY for the root.
    virtual int RemoveFile(std::string_view path);
    virtual int Truncate(std::string_view path, std::uint64_t length);
    // The permission bits (the low 12) of the file or folder.
    virtual int ChangeMode(std::string_view path, std::uint32_t mode);
    // Access then modification time; null sets both to now.
    virtual int SetTimes(std::string_view path, const FileTime* times);
    // A descriptor (O_PATH) of the folder that holds `path`, beneath the root, with the last
    // part of the path in `leaf`; -errno. EBUSY for the root itself. The caller closes it.
    virtual int OpenParent(std::string_view path, std::string& leaf);
    // The folder or archive this back end serves.
    virtual const std::filesystem::path& GetRoot() const = 0;
    virtual bool IsReadOnly() const = 0;
};

// "a//./b/" -> "a/b", "" and "." -> ""; nothing for absolute paths, ".." components or NUL bytes.
std::optional<std::string> CleanRelativePath(std::string_view path);

// Calls `visit` with each component of a '/'-separated path in order, empty ones and "." left
// out. Stops at the first component `visit` returns false for, and then returns false.
template <typename Visit>
bool ForEachPathPart(std::string_view path, Visit&& visit) {
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view part = path.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (!visit(part)) {
            return false;
        }
    }
    return true;
}

} // namespace Core::FileSys
