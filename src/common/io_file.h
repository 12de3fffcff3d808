// Host files: a stdio stream with the path and mode it was opened with. Failures come back as
// results (false, 0, an error number) and are logged in "Common.Filesystem"; nothing throws
// except the folder walk of GetDirectorySize and an impossible seek origin (fatal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace Common::FS {

enum class FileAccessMode : std::uint32_t {
    Read = 1,
    Write = 2, // read and write an existing file, no truncation
    ReadWrite = 3,
    Append = 4,
    ReadAppend = 5,
    Create = 8, // create or truncate
};

enum class FileType : std::uint32_t {
    BinaryFile = 0,
    TextFile = 1,
};

enum class SeekOrigin : std::uint32_t {
    SetOrigin = 0,
    CurrentPosition = 1,
    End = 2,
};

struct FileStatus {
    std::uint64_t device = 0;
    std::uint64_t reserved = 0; // with `device`, one 128-bit device key
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::timespec modified{};
    std::timespec accessed{};
    std::timespec changed{};
    bool is_directory = false;
};

class IOFile final {
public:
    IOFile();
    IOFile(const std::string& path, FileAccessMode mode, FileType type = FileType::BinaryFile);
    IOFile(std::string_view path, FileAccessMode mode, FileType type = FileType::BinaryFile);
    IOFile(const std::filesystem::path& path, FileAccessMode mode,
           FileType type = FileType::BinaryFile);
    ~IOFile();

    IOFile(const IOFile&) = delete;
    IOFile& operator=(const IOFile&) = delete;
    IOFile(IOFile&& other) noexcept;
    IOFile& operator=(IOFile&& other) noexcept;

    // 0 on success, else the error number of the failed open (never 0 then).
    int Open(const std::filesystem::path& path, FileAccessMode mode,
             FileType type = FileType::BinaryFile);
    // Takes over `fd`, opened with flags that fit `mode` (creation and truncation are the
    // opener's business), as this file's stream; `path` is what the file reports. 0, or the
    // error number; the descriptor is closed then.
    int Adopt(int fd, const std::filesystem::path& path, FileAccessMode mode,
              FileType type = FileType::BinaryFile);
    void Close();

    // Removes the path; the stream stays open and usable.
    void Unlink();

    [[nodiscard]] bool IsOpen() const {
        return file != nullptr;
    }
    [[nodiscard]] std::FILE* GetStream() const {
        return file;
    }
    [[nodiscard]] const std::filesystem::path& GetPath() const {
        return path;
    }
    [[nodiscard]] FileAccessMode GetAccessMode() const {
        return mode;
    }
    [[nodiscard]] FileType GetType() const {
        return type;
    }

    // -1 with no stream.
    std::int64_t GetFileDescriptor();

    // Up to `length` bytes from the current position; fewer at the end of the file.
    std::string ReadString(std::uint64_t length);

    bool Flush();
    bool Commit();
    bool SetSize(std::uint64_t size);
    std::uint64_t GetSize();
    bool Seek(std::int64_t offset, SeekOrigin origin = SeekOrigin::SetOrigin);
    std::int64_t Tell() const;
    std::optional<FileStatus> Stat();

    // Raw element transfers; the result is the number of whole elements moved. Not logged.
    template <typename T>
    std::size_t ReadRaw(T* data, std::size_t count) {
        static_assert(std::is_trivially_copyable_v<T>);
        return file ? std::fread(data, sizeof(T), count, file) : 0;
    }
    template <typename T>
    std::size_t WriteRaw(const T* data, std::size_t count) {
        static_assert(std::is_trivially_copyable_v<T>);
        return file ? std::fwrite(data, sizeof(T), count, file) : 0;
    }
    template <typename T>
    bool ReadObject(T& object) {
        return ReadRaw(&object, 1) == 1;
    }
    template <typename T>
    bool WriteObject(const T& object) {
        return WriteRaw(&object, 1) == 1;
    }

private:
    std::FILE* file = nullptr;
    std::filesystem::path path;
    FileAccessMode mode = FileAccessMode::Read;
    FileType type = FileType::BinaryFile;
    std::int64_t cached_fd = 0;
};

// Status of a path, links followed; empty when it cannot be read.
std::optional<FileStatus> Stat(const std::filesystem::path& path);

// Why a file from outside was not opened or read whole.
enum class FileFailure : std::uint32_t {
    None = 0,
    Missing = 1,    // nothing at the path
    CannotOpen = 2, // something is there but the open failed
    NotRegular = 3, // a folder, pipe, socket or device
    TooLarge = 4,   // more bytes than the caller's bound
    ReadError = 5,  // the read itself failed
};

struct FileError {
    FileFailure failure = FileFailure::None;
    int error_number = 0;       // of the failed call: Missing, CannotOpen, ReadError
    std::uint64_t size = 0;     // TooLarge: the bytes seen
    std::uint64_t max_size = 0; // TooLarge: the bound
    // In words, for a log line naming the file.
    std::string Text() const;
};

// A regular file opened by OpenRegularFile; the descriptor is the caller's to close.
struct OpenedFile {
    int fd = -1;
    std::uint64_t size = 0; // at the open
    FileError error;
};

// Opens `path` with `flags` (access mode, O_CREAT, O_APPEND, O_TRUNC; O_NONBLOCK and O_CLOEXEC
// are added) and keeps the descriptor only when it names a regular file. The open never waits
// for a pipe's other end, and the type is checked on the descriptor itself, so nothing swapped
// in after a check slips through. The descriptor returned blocks as usual again.
OpenedFile OpenRegularFile(const std::filesystem::path& path, int flags, unsigned mode = 0644);

// Writes all of `text` to the descriptor, going on after interrupted and partial writes; false
// with errno set when a write fails.
bool WriteAll(int fd, std::string_view text);

// Why WriteDurably wrote nothing.
enum class WriteFailure : std::uint32_t {
    None = 0,
    CannotCreate = 1, // the fresh file beside the path
    WriteError = 2,   // writing it, or closing it
    SyncError = 3,    // flushing it to the disk
    CannotRename = 4, // putting it in the path's place
    Taken = 5,        // WriteMode::CreateOnly: something holds the name already
};

struct WriteError {
    WriteFailure failure = WriteFailure::None;
    int error_number = 0;
    bool Failed() const {
        return failure != WriteFailure::None;
    }
    // The step and the error number in words, for a log line naming the file.
    std::string Text() const;
    // The same after the name of `file`, for a log line that names none.
    std::string TextFor(const std::filesystem::path& file) const;
};

enum class WriteMode : std::uint32_t {
    Replace,    // what is at the path is replaced
    CreateOnly, // nothing at the path is ever replaced, a link included: Taken
};

// The name of the fresh file a write fills before it takes the path.
enum class StagingName : std::uint32_t {
    Hidden, // ".<name>.<pid>.<serial>.tmp", this write's own
    New,    // "<name>.new", which the file's readers clear at their start; one left by an
            // interrupted write is removed first, so two writers of one path take turns
};

struct StagedWrite {
    WriteMode mode = WriteMode::Replace;
    StagingName staging = StagingName::Hidden;
    // A link at the path is followed (a chain of them too): the file it names is written beside
    // itself and the link stays. A loop is not followed: the link itself is replaced.
    bool follow_links = false;
    unsigned permissions = 0644; // of the fresh file from its creation on, less the umask
};

// Writes `bytes` as the file `path` so that no one ever sees it half written: into a fresh file
// beside it, flushed to the disk, then renamed to `path` and the folder flushed. On failure the
// fresh file is removed again and `path` stays as it was. Not logged.
WriteError WriteDurably(const std::filesystem::path& path, std::string_view bytes,
                        const StagedWrite& how = {});

// Creates `staged` afresh with `permissions` (one already there is removed first), writes
// `bytes` and flushes them to the disk; on failure nothing of it is left. Its rename is the
// caller's.
WriteError StageFile(const std::filesystem::path& staged, std::string_view bytes,
                     unsigned permissions);

// Renames without ever replacing what is at `to`, a link included: 0, else the error number
// (EEXIST when something is there).
int RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Where a write to `path` lands with its links followed: the file a link (or a chain of them)
// names, which need not exist yet; `path` itself for a loop.
std::filesystem::path LinkTarget(const std::filesystem::path& path);

// Makes renames and creations inside `folder` durable; a failure loses nothing and is not
// reported.
void SyncFolder(const std::filesystem::path& folder);

struct FileContents {
    std::string bytes;
    FileError error;
    explicit operator bool() const {
        return error.failure == FileFailure::None;
    }
};

// The whole of a regular file of at most `max_size` bytes, opened as OpenRegularFile does;
// a file that grows past the bound while it is read is refused too. Not logged.
FileContents ReadRegularFile(const std::filesystem::path& path, std::uint64_t max_size);

// Sum of the sizes of the regular files below `path` (links to files counted, links to folders
// not entered). 0 when nothing is there; a failing walk throws std::filesystem::filesystem_error.
std::uint64_t GetDirectorySize(const std::filesystem::path& path);

} // namespace Common::FS
