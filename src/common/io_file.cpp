#include "common/io_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/path_util.h"

namespace Common::FS {

namespace {

const char* IoFileModeString(FileAccessMode mode, FileType type) {
    const bool text = type == FileType::TextFile;
    if (type != FileType::BinaryFile && !text) {
        return "";
    }
    switch (mode) {
    case FileAccessMode::Read:
        return text ? "r" : "rb";
    case FileAccessMode::Write:
    case FileAccessMode::ReadWrite:
        return text ? "r+" : "r+b";
    case FileAccessMode::Append:
        return text ? "a" : "ab";
    case FileAccessMode::ReadAppend:
        return text ? "a+" : "a+b";
    case FileAccessMode::Create:
        return text ? "w" : "wb";
    }
    return "";
}

std::string IoFileErrnoText(int error) {
    return std::generic_category().message(error);
}

int ToSeekOrigin(SeekOrigin origin) {
    switch (origin) {
    case SeekOrigin::SetOrigin:
        return SEEK_SET;
    case SeekOrigin::CurrentPosition:
        return SEEK_CUR;
    case SeekOrigin::End:
        return SEEK_END;
    }
    UNREACHABLE_MSG("Impossible SeekOrigin {}", static_cast<std::uint32_t>(origin));
}

FileStatus IoFileStatusFrom(const struct stat& st) {
    FileStatus status;
    status.device = static_cast<std::uint64_t>(st.st_dev);
    status.reserved = 0;
    status.inode = static_cast<std::uint64_t>(st.st_ino);
    status.size = static_cast<std::uint64_t>(st.st_size);
    status.modified = st.st_mtim;
    status.accessed = st.st_atim;
    status.changed = st.st_ctim;
    status.is_directory = S_ISDIR(st.st_mode);
    return status;
}

} // namespace

IOFile::IOFile() = default;

IOFile::IOFile(const std::string& path_, FileAccessMode mode_, FileType type_) {
    Open(path_, mode_, type_);
}

IOFile::IOFile(std::string_view path_, FileAccessMode mode_, FileType type_) {
    Open(std::filesystem::path{path_}, mode_, type_);
}

IOFile::IOFile(const std::filesystem::path& path_, FileAccessMode mode_, FileType type_) {
    Open(path_, mode_, type_);
}

IOFile::~IOFile() {
    Close();
}

IOFile::IOFile(IOFile&& other) noexcept
    : file{std::exchange(other.file, nullptr)}, path{std::move(other.path)}, mode{other.mode},
      type{other.type} {
    other.path.clear();
    other.cached_fd = 0;
}

IOFile& IOFile::operator=(IOFile&& other) noexcept {
    std::swap(file, other.file);
    std::swap(path, other.path);
    std::swap(mode, other.mode);
    std::swap(type, other.type);
    cached_fd = 0;
    other.cached_fd = 0;
    return *this;
}

int IOFile::Open(const std::filesystem::path& path_, FileAccessMode mode_, FileType type_) {
    Close();
    path = path_;
    mode = mode_;
    type = type_;

    errno = 0;
    const char* mode_string = IoFileModeString(mode, type);
    if (*mode_string == '\0') {
        errno = EINVAL;
    } else {
        file = std::fopen(path.c_str(), mode_string);
    }
    const int error = errno;
    if (file != nullptr) {
        // fopen may leave errno set by its internal probing even when it succeeds.
        return 0;
    }
    const int result = error != 0 ? error : EINVAL;
    LOG_ERROR(Common_Filesystem, "Failed to open the file at path={}, error_message={}",
              PathToUtf8String(path), IoFileErrnoText(result));
    return result;
}

int IOFile::Adopt(int fd, const std::filesystem::path& path_, FileAccessMode mode_,
                  FileType type_) {
    Close();
    path = path_;
    mode = mode_;
    type = type_;
    const char* mode_string = IoFileModeString(mode, type);
    errno = 0;
    if (fd >= 0 && *mode_string != '\0') {
        file = ::fdopen(fd, mode_string);
    }
    if (file != nullptr) {
        return 0;
    }
    const int result = errno != 0 ? errno : EINVAL;
    if (fd >= 0) {
        ::close(fd);
    }
    LOG_ERROR(Common_Filesystem, "Failed to open the file at path={}, error_message={}",
              PathToUtf8String(path), IoFileErrnoText(result));
    return result;
}

void IOFile::Close() {
    if (file == nullptr) {
        return;
    }
    errno = 0;
    if (std::fclose(file) != 0) {
        LOG_ERROR(Common_Filesystem, "Failed to close the file at path={}, ec_message={}",
                  PathToUtf8String(path), IoFileErrnoText(errno));
    }
    file = nullptr;
    cached_fd = 0;
}

void IOFile::Unlink() {
    if (file == nullptr) {
        return;
    }
    errno = 0;
    if (::unlink(path.c_str()) != 0) {
        LOG_ERROR(Common_Filesystem, "Failed to unlink the file at path={}, ec_message={}",
                  PathToUtf8String(path), IoFileErrnoText(errno));
    }
}

std::int64_t IOFile::GetFileDescriptor() {
    if (file == nullptr) {
        return -1;
    }
    if (cached_fd == 0) {
        cached_fd = ::fileno(file);
    }
    return cached_fd;
}

std::string IOFile::ReadString(std::uint64_t length) {
    std::string result;
    if (file == nullptr) {
        return result;
    }
    // Chunked so that a huge request never allocates more than the file actually holds.
    constexpr std::uint64_t chunk = 64 * 1024;
    while (length > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min(length, chunk));
        const std::size_t old_size = result.size();
        result.resize(old_size + want);
        const std::size_t got = std::fread(result.data() + old_size, 1, want, file);
        result.resize(old_size + got);
        if (got < want) {
            break;
        }
        length -= got;
    }
    return result;
}

bool IOFile::Flush() {
    if (file == nullptr) {
        return false;
    }
    errno = 0;
    if (std::fflush(file) != 0) {
        LOG_ERROR(Common_Filesystem, "Failed to flush the file at path={}, ec_message={}",
                  PathToUtf8String(path), IoFileErrnoText(errno));
        return false;
    }
    return true;
}

bool IOFile::Commit() {
    if (file == nullptr) {
        return false;
    }
    errno = 0;
    if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) {
        LOG_ERROR(Common_Filesystem, "Failed to commit the file at path={}, ec_message={}",
                  PathToUtf8String(path), IoFileErrnoText(errno));
        return false;
    }
    return true;
}

bool IOFile::SetSize(std::uint64_t size) {
    if (file == nullptr) {
        return false;
    }
    errno = 0;
    if (size > static_cast<std::uint64_t>(INT64_MAX) ||
        ::ftruncate(::fileno(file), static_cast<off_t>(size)) != 0) {
        const int error = errno != 0 ? errno : EFBIG;
        LOG_ERROR(Common_Filesystem, "Failed to resize the file at path={}, size={}, ec_message={}",
                  PathToUtf8String(path), size, IoFileErrnoText(error));
        return false;
    }
    return true;
}

std::uint64_t IOFile::GetSize() {
    if (file == nullptr) {
        return 0;
    }
    Flush();
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        LOG_ERROR(Common_Filesystem, "Failed to retrieve the file size of path={}, ec_message={}",
                  PathToUtf8String(path), ec.message());
        return 0;
    }
    return size;
}

bool IOFile::Seek(std::int64_t offset, SeekOrigin origin) {
    if (file == nullptr) {
        return false;
    }
    errno = 0;
    if (::fseeko(file, static_cast<off_t>(offset), ToSeekOrigin(origin)) != 0) {
        LOG_ERROR(Common_Filesystem,
                  "Failed to seek the file at path={}, offset={}, origin={}, ec_message={}",
                  PathToUtf8String(path), offset, static_cast<std::uint32_t>(origin),
                  IoFileErrnoText(errno));
        return false;
    }
    return true;
}

std::int64_t IOFile::Tell() const {
    if (file == nullptr) {
        return 0;
    }
    return static_cast<std::int64_t>(::ftello(file));
}

std::optional<FileStatus> IOFile::Stat() {
    if (file == nullptr) {
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(::fileno(file), &st) != 0) {
        return std::nullopt;
    }
    return IoFileStatusFrom(st);
}

std::string FileError::Text() const {
    switch (failure) {
    case FileFailure::None:
        return {};
    case FileFailure::NotRegular:
        return "not a regular file";
    case FileFailure::TooLarge:
        return fmt::format("{} bytes, more than {}", size, max_size);
    case FileFailure::Missing:
    case FileFailure::CannotOpen:
    case FileFailure::ReadError:
        break;
    }
    return IoFileErrnoText(error_number);
}

std::string WriteError::Text() const {
    switch (failure) {
    case WriteFailure::None:
        return {};
    case WriteFailure::CannotCreate:
        return "cannot create a file beside it: " + IoFileErrnoText(error_number);
    case WriteFailure::WriteError:
        return "the write failed: " + IoFileErrnoText(error_number);
    case WriteFailure::SyncError:
        return "it could not be flushed to the disk: " + IoFileErrnoText(error_number);
    case WriteFailure::CannotRename:
        return "it could not be put in place: " + IoFileErrnoText(error_number);
    case WriteFailure::Taken:
        return "something holds its name already";
    }
    return {};
}

std::string WriteError::TextFor(const std::filesystem::path& file) const {
    return PathToUtf8String(file) + ": " + Text();
}

namespace {

// Writes all of `bytes` to the fresh file `fd` names, flushes and closes it; on failure the
// file is removed.
WriteError IoFileFillStaged(int fd, const std::filesystem::path& staged, std::string_view bytes) {
    WriteError error;
    if (!WriteAll(fd, bytes)) {
        error = {WriteFailure::WriteError, errno};
    } else if (::fsync(fd) != 0) {
        error = {WriteFailure::SyncError, errno};
    }
    if (::close(fd) != 0 && !error.Failed()) {
        error = {WriteFailure::WriteError, errno};
    }
    if (error.Failed()) {
        ::unlink(staged.c_str());
    }
    return error;
}

int IoFileCreateFresh(const std::filesystem::path& staged, unsigned permissions) {
    return ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  static_cast<mode_t>(permissions));
}

// A hidden name of this write's own beside `path`, created and filled.
WriteError IoFileStageHidden(const std::filesystem::path& path, std::string_view bytes,
                             unsigned permissions, std::filesystem::path& staged) {
    // Unique among this process's writes and other processes' alike.
    static std::atomic<std::uint64_t> serial{0};
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        staged =
            path.parent_path() / fmt::format(".{}.{}.{}.tmp", path.filename().string(), ::getpid(),
                                             serial.fetch_add(1, std::memory_order_relaxed));
        fd = IoFileCreateFresh(staged, permissions);
        if (fd < 0 && errno != EEXIST) {
            return {WriteFailure::CannotCreate, errno};
        }
    }
    if (fd < 0) {
        return {WriteFailure::CannotCreate, EEXIST};
    }
    return IoFileFillStaged(fd, staged, bytes);
}

} // namespace

WriteError StageFile(const std::filesystem::path& staged, std::string_view bytes,
                     unsigned permissions) {
    // A leftover from an interrupted run may carry other permissions: start from nothing.
    ::unlink(staged.c_str());
    const int fd = IoFileCreateFresh(staged, permissions);
    if (fd < 0) {
        return {WriteFailure::CannotCreate, errno};
    }
    return IoFileFillStaged(fd, staged, bytes);
}

int RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system without the flag: a new hard link refuses an existing name as well.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    ::unlink(from.c_str());
    return 0;
}

std::filesystem::path LinkTarget(const std::filesystem::path& path) {
    constexpr int MaxLinks = 40; // the kernel's own bound on a chain
    std::filesystem::path target = path;
    for (int hop = 0; hop < MaxLinks; ++hop) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) {
            return target;
        }
        const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
        if (ec) {
            return target;
        }
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return path;
}

void SyncFolder(const std::filesystem::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

WriteError WriteDurably(const std::filesystem::path& link_or_file, std::string_view bytes,
                        const StagedWrite& how) {
    // The rename replaces the file a link names, so the link itself stays.
    const std::filesystem::path path = how.follow_links ? LinkTarget(link_or_file) : link_or_file;
    std::filesystem::path staged = path;
    WriteError error;
    if (how.staging == StagingName::New) {
        staged += ".new";
        error = StageFile(staged, bytes, how.permissions);
    } else {
        error = IoFileStageHidden(path, bytes, how.permissions, staged);
    }
    if (error.Failed()) {
        return error;
    }
    if (how.mode == WriteMode::CreateOnly) {
        if (const int failed = RenameNoReplace(staged, path); failed != 0) {
            error = {failed == EEXIST ? WriteFailure::Taken : WriteFailure::CannotRename, failed};
        }
    } else if (::rename(staged.c_str(), path.c_str()) != 0) {
        error = {WriteFailure::CannotRename, errno};
    }
    if (error.Failed()) {
        ::unlink(staged.c_str());
        return error;
    }
    // The new name itself survives a crash once the folder is flushed; its contents already do.
    SyncFolder(path.parent_path());
    return {};
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote < 0) {
            return false;
        }
        if (wrote == 0) {
            errno = EIO;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

OpenedFile OpenRegularFile(const std::filesystem::path& path, int flags, unsigned mode) {
    OpenedFile opened;
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        opened.error.error_number = errno;
        opened.error.failure = errno == ENOENT ? FileFailure::Missing : FileFailure::CannotOpen;
        return opened;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        opened.error = {FileFailure::CannotOpen, errno};
        ::close(fd);
        return opened;
    }
    if (!S_ISREG(info.st_mode)) {
        opened.error.failure = FileFailure::NotRegular;
        ::close(fd);
        return opened;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status != -1) {
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    opened.fd = fd;
    opened.size = static_cast<std::uint64_t>(info.st_size);
    return opened;
}

FileContents ReadRegularFile(const std::filesystem::path& path, std::uint64_t max_size) {
    FileContents contents;
    const OpenedFile opened = OpenRegularFile(path, O_RDONLY);
    if (opened.fd < 0) {
        contents.error = opened.error;
        return contents;
    }
    const auto too_large = [&](std::uint64_t size) {
        contents.bytes.clear();
        contents.bytes.shrink_to_fit();
        contents.error.failure = FileFailure::TooLarge;
        contents.error.size = size;
        contents.error.max_size = max_size;
        ::close(opened.fd);
        return std::move(contents);
    };
    if (opened.size > max_size) {
        return too_large(opened.size);
    }
    contents.bytes.reserve(static_cast<std::size_t>(opened.size));
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(opened.fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            contents.bytes.clear();
            contents.error = {FileFailure::ReadError, errno};
            ::close(opened.fd);
            return contents;
        }
        if (got == 0) {
            break;
        }
        // The file may have grown since it was measured.
        if (static_cast<std::uint64_t>(got) > max_size - contents.bytes.size()) {
            return too_large(contents.bytes.size() + static_cast<std::uint64_t>(got));
        }
        contents.bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(opened.fd);
    return contents;
}

std::optional<FileStatus> Stat(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return IoFileStatusFrom(st);
}

std::uint64_t GetDirectorySize(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return 0;
    }
    std::uint64_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
        if (entry.is_regular_file()) {
            total += entry.file_size();
        }
    }
    return total;
}

} // namespace Common::FS
