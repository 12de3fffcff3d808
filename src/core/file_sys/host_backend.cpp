/*
 * Serves files and folders of a host directory tree through paths relative to one root. A back end
 * cleans each path, then opens it by plain host path when read-only, or relative to a root
 * descriptor through OpenBeneath when writable, so that links cannot lead a writable lookup out of
 * the root. Opened regular files become HostFile objects, which keep their own position and a
 * read-ahead window over pread and pwrite. Internal open helpers return a descriptor or a negated
 * errno, while the operations that change the tree return 0 or a positive errno. MoveBeneath
 * renames, and falls back to copy, swap and delete across file systems.
 */
#include "core/file_sys/host_backend.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include "common/logging/log.h"
#include "common/path_util.h"

namespace Core::FileSys {

namespace {

// Shared by path and descriptor lookups, so both give identical records. The inode number is cut
// to its low 32 bits, so it is not a full host identity; MoveBeneath compares the device and the
// whole inode instead.
void HostFillStat(const struct stat& st, StatRecord& record) {
    record.size = static_cast<std::uint64_t>(st.st_size);
    record.inode = static_cast<std::uint32_t>(st.st_ino);
    record.mtime_sec = st.st_mtim.tv_sec;
    record.mtime_nsec = st.st_mtim.tv_nsec;
    record.atime_sec = st.st_atim.tv_sec;
    record.atime_nsec = st.st_atim.tv_nsec;
    record.ctime_sec = st.st_ctim.tv_sec;
    record.ctime_nsec = st.st_ctim.tv_nsec;
    record.is_directory = S_ISDIR(st.st_mode);
    record.valid = true;
}

// Compares whole path elements, not characters: /data/games2 is not inside /data/games, while
// /data/games itself and /data/games/a are. Nothing is resolved here, so both paths must already
// be free of links and ".." parts.
bool HostIsInside(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        // A root written as /data/ iterates as "/", "data" and an empty element, and that last one
        // would match no element of the path.
        if (r->empty() && std::next(r) == root.end()) {
            break; // trailing separator of the root
        }
        if (p == path.end() || *p != *r) {
            return false;
        }
    }
    return true;
}

} // namespace

bool StatHostPath(const std::filesystem::path& path, StatRecord& record) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    HostFillStat(st, record);
    return true;
}

namespace {

// Host transfers of at most this many bytes at a time (the host moves at most about 2 GiB).
constexpr std::uint64_t MaxHostTransfer = 1ull << 30;

std::string HostErrorText(int error) {
    return std::generic_category().message(error);
}

// Reads up to `length` bytes at `offset`, all of them unless the file ends first; -1 on error.
std::int64_t ReadAt(int fd, char* out, std::uint64_t length, std::int64_t offset) {
    std::uint64_t done = 0;
    while (done < length) {
        const std::uint64_t chunk = std::min(length - done, MaxHostTransfer);
        const ssize_t got =
            ::pread(fd, out + done, chunk, offset + static_cast<std::int64_t>(done));
        if (got < 0) {
            // A signal interrupted the call before any byte moved, so the same chunk is simply
            // asked for again.
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        // Zero bytes means the end of the file; the loop ends and the caller gets a short count
        // rather than an error.
        if (got == 0) {
            break;
        }
        done += static_cast<std::uint64_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

} // namespace

// Takes ownership of the descriptor. The mode must match the flags it was opened with, because
// reads, writes and appends are chosen by the mode alone.
HostFile::HostFile(int fd_, std::filesystem::path path_, Common::FS::FileAccessMode mode_,
                   bool read_only_)
    : fd{fd_}, path{std::move(path_)}, mode{mode_}, read_only{read_only_} {}

HostFile::~HostFile() {
    if (stream) {
        return; // the stream closes the descriptor
    }
    if (fd >= 0 && ::close(fd) != 0) {
        LOG_ERROR(Common_Filesystem, "Failed to close the file at path={}, ec_message={}",
                  Common::FS::PathToUtf8String(path), HostErrorText(errno));
    }
}

// Asks the host for its offset only when the cached one is stale. Positional reads and writes
// leave the host offset alone, but an appending write moves it to the new end, so after 10 bytes
// are appended to a file of 100 the next call here finds 110.
bool HostFile::KnowPosition() {
    if (!position_known) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at < 0) {
            return false;
        }
        position = at;
        position_known = true;
    }
    return true;
}

// Serves what it can from the read-ahead window, then fetches the rest from the host. With a
// window of 500 bytes starting at 1000, a position of 1400 and a length of 200, skip is 400, 100
// bytes are copied, and the other 100 are read from position 1500. Returns the byte count, short
// only at the end of the file, or -1.
std::int64_t HostFile::Read(void* buffer, std::uint64_t length) {
    if (fd < 0 || IsWriteOnly() || !KnowPosition()) {
        return -1;
    }
    auto* out = static_cast<char*>(buffer);
    std::uint64_t done = 0;
    // The test against ahead_start must come before the cast: a position before the window would
    // otherwise turn into a huge unsigned distance.
    if (ahead_size != 0 && position >= ahead_start &&
        static_cast<std::uint64_t>(position - ahead_start) < ahead_size) {
        const auto skip = static_cast<std::size_t>(position - ahead_start);
        done = std::min<std::uint64_t>(length, ahead_size - skip);
        std::memcpy(out, ahead.get() + skip, done);
        position += static_cast<std::int64_t>(done);
    }
    // Also ends a read of length zero, before the window is refilled for nothing.
    if (done == length) {
        return static_cast<std::int64_t>(done);
    }
    const std::uint64_t rest = length - done;
    // A large remainder goes straight into the caller's buffer, which saves a second copy. The
    // window is left as it is, since its bytes still match their own range of the file.
    if (rest >= ReadAheadSize / 2) {
        const std::int64_t got = ReadAt(fd, out + done, rest, position);
        if (got < 0) {
            return -1;
        }
        position += got;
        return static_cast<std::int64_t>(done) + got;
    }
    // A short read takes the bytes after it too, so the next short reads need no host call.
    if (!ahead) {
        ahead = std::make_unique<char[]>(ReadAheadSize);
    }
    // The window is emptied before its buffer is overwritten. If the read then fails, no later
    // call can take half-replaced bytes for the old range.
    ahead_size = 0;
    const std::int64_t got = ReadAt(fd, ahead.get(), ReadAheadSize, position);
    if (got < 0) {
        return -1;
    }
    ahead_start = position;
    // Near the end of the file the window is shorter than the buffer, and at the end it is empty,
    // so the next read asks the host again and sees data added since.
    ahead_size = static_cast<std::size_t>(got);
    const std::uint64_t take = std::min<std::uint64_t>(rest, ahead_size);
    std::memcpy(out + done, ahead.get(), take);
    position += static_cast<std::int64_t>(take);
    return static_cast<std::int64_t>(done + take);
}

// Writes at the cached position, or at the end of the file in the two append modes. Returns the
// bytes written, even if fewer than asked, and -1 only when nothing of a non-empty request was
// written.
std::int64_t HostFile::Write(const void* buffer, std::uint64_t length) {
    if (fd < 0 || IsReadOnly()) {
        return -1;
    }
    // The window may cover the range about to change, and a later read must not return the old
    // bytes.
    ahead_size = 0;
    const bool appending = mode == Common::FS::FileAccessMode::Append ||
                           mode == Common::FS::FileAccessMode::ReadAppend;
    // Appending does not need the position beforehand, because the host picks the place itself.
    if (!appending && !KnowPosition()) {
        return -1;
    }
    const auto* in = static_cast<const char*>(buffer);
    std::uint64_t done = 0;
    while (done < length) {
        // Each call is capped, so a request of 2.5 GiB goes out as 1 GiB, 1 GiB and 0.5 GiB.
        const std::uint64_t chunk = std::min(length - done, MaxHostTransfer);
        const ssize_t put =
            appending ? ::write(fd, in + done, chunk)
                      : ::pwrite(fd, in + done, chunk, position + static_cast<std::int64_t>(done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // Ends on errors and also on a call that wrote nothing, which would otherwise repeat
        // forever.
        if (put <= 0) {
            break;
        }
        done += static_cast<std::uint64_t>(put);
    }
    if (appending) {
        // The host wrote at the end, wherever that was.
        position_known = false;
    } else {
        // Advances by what was really written, so after a partial write the caller can go on with
        // the remaining bytes.
        position += static_cast<std::int64_t>(done);
    }
    if (done < length) {
        return done == 0 ? -1 : static_cast<std::int64_t>(done);
    }
    return static_cast<std::int64_t>(done);
}

// Origins are 0 for the start, 1 for the current position and 2 for the end. Only the cached
// position changes; the host offset is not moved, because reads and writes pass their offset
// explicitly. A target past the end is accepted.
bool HostFile::Seek(std::int64_t offset, int whence) {
    if (fd < 0 || whence < 0 || whence > 2) {
        return false;
    }
    // Keeps an older error from showing up in the log line below.
    errno = 0;
    std::int64_t base = 0;
    bool known = true;
    if (whence == 1) {
        known = KnowPosition();
        // Meaningful only if KnowPosition succeeded; the checks below skip the base when known is
        // false.
        base = position;
    } else if (whence == 2) {
        struct stat st {};
        known = ::fstat(fd, &st) == 0;
        base = st.st_size;
    }
    std::int64_t target = 0;
    // Adding in plain arithmetic could overflow a signed value, which is undefined. A base of 100
    // with an offset of -150 gives -50 and takes the second branch, leaving the old position in
    // place.
    if (known && __builtin_add_overflow(base, offset, &target)) {
        errno = EOVERFLOW;
        known = false;
    } else if (known && target < 0) {
        errno = EINVAL;
        known = false;
    }
    if (!known) {
        LOG_ERROR(Common_Filesystem,
                  "Failed to seek the file at path={}, offset={}, origin={}, ec_message={}",
                  Common::FS::PathToUtf8String(path), offset, whence, HostErrorText(errno));
        return false;
    }
    position = target;
    position_known = true;
    return true;
}

std::int64_t HostFile::Tell() {
    return fd >= 0 && KnowPosition() ? position : -1;
}

// A closed descriptor and a failed status call both give 0, so 0 alone does not prove that the
// file is empty.
std::uint64_t HostFile::GetSize() {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

// This class keeps no written data of its own: Write hands everything to the host at once, so
// fsync is what carries it from the host's caches to the disk.
bool HostFile::Commit() {
    if (fd < 0) {
        return false;
    }
    if (::fsync(fd) != 0) {
        LOG_ERROR(Common_Filesystem, "Failed to commit the file at path={}, ec_message={}",
                  Common::FS::PathToUtf8String(path), HostErrorText(errno));
        return false;
    }
    return true;
}

bool HostFile::IsOpen() const {
    return fd >= 0;
}

std::optional<std::filesystem::path> HostFile::GetHostPath() const {
    return path;
}

std::optional<std::filesystem::path> HostFile::GetBackingPath() const {
    return path;
}

// Reads the status through the descriptor, so it describes the opened file even if its path has
// since been renamed or removed.
bool HostFile::Stat(StatRecord& record) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        return false;
    }
    HostFillStat(st, record);
    return true;
}

// The stream is created on the first call and the same pointer is returned afterwards. It belongs
// to this object and dies with it, so callers must neither delete nor outlive it.
Common::FS::IOFile* HostFile::GetIOFile() {
    if (fd < 0) {
        return nullptr;
    }
    // Its user may change the file (a truncation): nothing read ahead may outlive that.
    ahead_size = 0;
    if (!stream) {
        // The stream takes the descriptor over (and closes it in the end); this file goes on
        // using its number. A second descriptor could fail where this cannot.
        Common::FS::IOFile io;
        if (io.Adopt(fd, path, mode) != 0) {
            // From here on IsOpen is false, and the methods that need the descriptor report
            // failure instead of touching a number the host may have given to another file.
            fd = -1; // closed by the failed adoption
            return nullptr;
        }
        stream.emplace(std::move(io));
    }
    return &*stream;
}

FileKind HostFile::GetKind() const {
    return FileKind::Host;
}

// Fills memory with a copy of the file's bytes rather than a live mapping, and leaves the read
// position alone. The before hook can refuse the range, the after hook receives the protection
// once the bytes are in place. A read error returns false without calling the after hook.
bool HostFile::Map(void* buffer, std::uint64_t length, std::uint64_t offset, int protection,
                   const MapHooks& hooks) {
    if (fd < 0 || IsWriteOnly()) {
        return false;
    }
    if (hooks.before && !hooks.before(buffer, length)) {
        return false;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint64_t done = 0;
    while (done < length) {
        const ssize_t got =
            ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            LOG_ERROR(Core, "Cannot map {}: {}", Common::FS::PathToUtf8String(path),
                      std::strerror(errno));
            return false;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::uint64_t>(got);
    }
    // What lies past the end of the file reads as zeros: for a length of 0x4000 with only 0x1000
    // bytes left in the file, the last 0x3000 bytes are cleared.
    std::memset(out + done, 0, length - done);
    return !hooks.after || hooks.after(buffer, length, protection);
}

// Either the folder's read-only flag or the file's own mode is enough to forbid writing.
bool HostFile::IsReadOnly() const {
    return read_only || mode == Common::FS::FileAccessMode::Read;
}

bool HostFile::IsWritable() const {
    return !IsReadOnly();
}

// OpenAndStat opens Write mode with a descriptor that could also read, so it is this check that
// refuses reads and mappings in that mode.
bool HostFile::IsWriteOnly() const {
    return mode == Common::FS::FileAccessMode::Write || mode == Common::FS::FileAccessMode::Append;
}

HostFsBackend::HostFsBackend(std::filesystem::path root_, bool read_only_)
    : root{std::move(root_)}, read_only{read_only_} {
    std::error_code ec;
    // Accepts a root whose last parts do not exist yet. GetHostPath compares resolved paths with
    // this form, since the given root may itself pass through links.
    canonical_root = std::filesystem::weakly_canonical(root, ec);
    if (ec) {
        canonical_root = root.lexically_normal();
    }
    if (!read_only) {
        // O_PATH gives a handle that serves only as a starting point for lookups. If it cannot be
        // opened the object still exists, but its writable lookups answer ENOENT.
        root_fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root_fd < 0) {
            LOG_ERROR(Core, "Cannot open the folder {}: {}", Common::FS::PathToUtf8String(root),
                      std::strerror(errno));
        }
    }
}

HostFsBackend::~HostFsBackend() {
    if (root_fd >= 0) {
        ::close(root_fd);
    }
}

// Cleans the path and opens it by the rule that fits this folder. Returns a descriptor that the
// caller must close, or a negated errno.
int HostFsBackend::OpenHere(std::string_view path, int flags) const {
    const auto rel = CleanRelativePath(path);
    if (!rel) {
        return -ENOENT;
    }
    // Only a read-only folder opens by the host path.
    return OpenClean(*rel, flags, read_only ? HostPathOf(*rel) : std::filesystem::path{});
}

std::filesystem::path HostFsBackend::HostPathOf(const std::string& rel) const {
    // Joining an empty path would append a trailing separator to the root, so the root is returned
    // unchanged.
    return rel.empty() ? root : root / rel;
}

int HostFsBackend::OpenClean(const std::string& rel, int flags,
                             const std::filesystem::path& host) const {
    // A descriptor of the path itself takes no other flags.
    flags |= (flags & O_PATH) != 0 ? O_CLOEXEC : O_CLOEXEC | O_NOCTTY;
    if (!read_only) {
        return root_fd < 0 ? -ENOENT : OpenBeneath(root_fd, rel, flags, 0666);
    }
    // The host resolves this path in full and follows links wherever they lead, also out of the
    // root; the confinement applies to writable folders only.
    const int fd = ::open(host.c_str(), flags, 0666);
    return fd >= 0 ? fd : -errno;
}

// Gives a host path for callers that will open it themselves. In a writable folder the path is
// checked first: with the root /data and a link /data/a to /etc, a request for a/b resolves to
// /etc/b and is refused.
std::optional<std::filesystem::path> HostFsBackend::GetHostPath(std::string_view path) {
    const auto rel = CleanRelativePath(path);
    if (!rel) {
        return std::nullopt;
    }
    std::filesystem::path host = HostPathOf(*rel);
    if (read_only) {
        return host;
    }
    // A dangling link would be followed on creation and is refused outright; every other
    // link is resolved and the result must stay below the root.
    std::error_code ec;
    std::filesystem::path prefix = root;
    for (const auto& part : std::filesystem::path{*rel}) {
        prefix /= part;
        // The status of the link itself is compared with that of its target: a link that exists
        // while its target does not is dangling.
        const auto status = std::filesystem::symlink_status(prefix, ec);
        if (ec || !std::filesystem::exists(status)) {
            // Nothing exists from this part on, so no later part can be a link.
            break;
        }
        if (std::filesystem::is_symlink(status) && !std::filesystem::exists(prefix, ec)) {
            LOG_WARNING(Core, "Refusing the dangling link {}",
                        Common::FS::PathToUtf8String(prefix));
            return std::nullopt;
        }
    }
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(host, ec);
    if (ec || !HostIsInside(resolved, canonical_root)) {
        LOG_WARNING(Core, "Refusing {}: it leads outside {}", Common::FS::PathToUtf8String(host),
                    Common::FS::PathToUtf8String(root));
        return std::nullopt;
    }
    // The unresolved path is returned; the resolved one served only for the check.
    return host;
}

std::unique_ptr<IFile> HostFsBackend::OpenFile(std::string_view path,
                                               Common::FS::FileAccessMode mode) {
    struct stat st {};
    int error = 0;
    return OpenAndStat(path, mode, st, error);
}

// On success st describes the opened file and error is 0. On failure st is still filled if the
// open worked but found something other than a regular file, and OpenIfFile relies on that, so
// callers must pass st zeroed.
std::unique_ptr<IFile> HostFsBackend::OpenAndStat(std::string_view path,
                                                  Common::FS::FileAccessMode mode, struct stat& st,
                                                  int& error) {
    using Common::FS::FileAccessMode;
    error = EINVAL;
    // A mode without any bits counts as a plain read, also for the read-only check that follows.
    if (static_cast<std::uint32_t>(mode) == 0) {
        mode = FileAccessMode::Read;
    }
    if (read_only && mode != FileAccessMode::Read) {
        error = EROFS;
        return nullptr;
    }
    int flags = 0;
    switch (mode) {
    case FileAccessMode::Read:
        flags = O_RDONLY;
        break;
    // Neither mode creates or truncates: the file must exist and keeps its contents. Only the
    // append modes and Create may make a new file, and only Create empties an old one.
    case FileAccessMode::Write:
    case FileAccessMode::ReadWrite:
        flags = O_RDWR;
        break;
    case FileAccessMode::Append:
        flags = O_WRONLY | O_CREAT | O_APPEND;
        break;
    case FileAccessMode::ReadAppend:
        flags = O_RDWR | O_CREAT | O_APPEND;
        break;
    case FileAccessMode::Create:
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    default:
        return nullptr;
    }
    const auto rel = CleanRelativePath(path);
    if (!rel) {
        error = ENOENT;
        return nullptr;
    }
    std::filesystem::path host = HostPathOf(*rel);
    // Not blocking, so a pipe or a device is found out by its status instead of hanging here.
    const int fd = OpenClean(*rel, flags | O_NONBLOCK, host);
    if (fd < 0) {
        error = -fd;
        return nullptr;
    }
    // O_NONBLOCK stays: it changes nothing for a regular file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A folder can be opened with O_RDONLY, so it is recognised only here and reported as
        // EISDIR.
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return nullptr;
    }
    error = 0;
    return std::make_unique<HostFile>(fd, std::move(host), mode, read_only);
}

// Saves a separate status call when the open already answers the question. A null result with
// record.valid set means that something is there but was not opened; with it unset, no status
// could be had. A folder opened for reading takes the first way: no file, but a record with
// is_directory set.
std::unique_ptr<IFile> HostFsBackend::OpenIfFile(std::string_view path,
                                                 Common::FS::FileAccessMode mode,
                                                 StatRecord& record) {
    record = StatRecord{};
    struct stat st {};
    int error = 0;
    auto file = OpenAndStat(path, mode, st, error);
    // The mode of an existing object includes its type bits and is never zero, so zero means that
    // the open gave no status.
    if (st.st_mode != 0) {
        // The open itself saw what is there.
        HostFillStat(st, record);
        return file;
    }
    // Nothing can be at the path, so a second lookup would only fail again.
    if (error == ENOENT || error == ENOTDIR) {
        return nullptr;
    }
    // Something is there that this mode cannot open (a folder opened for writing, a file
    // without the permission): ask for its status alone.
    Stat(path, record);
    return nullptr;
}

namespace {

// The status of a descriptor that OpenHere gave (closed here); false for an error.
bool HostStatAndClose(int fd, struct stat& st) {
    // Accepts a failed open as it is, so that callers can pass the result of OpenHere directly.
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    return ok;
}

} // namespace

bool HostFsBackend::StatHere(std::string_view path, struct stat& st) const {
    if (!read_only) {
        // O_PATH needs no read permission on the file, so files that cannot be opened still have a
        // status.
        return HostStatAndClose(OpenHere(path, O_PATH), st);
    }
    // Read-only folders follow every link anyway: one status call does.
    const auto rel = CleanRelativePath(path);
    if (!rel) {
        return false;
    }
    const std::filesystem::path host = HostPathOf(*rel);
    return ::stat(host.c_str(), &st) == 0;
}

bool HostFsBackend::Exists(std::string_view path) {
    struct stat st {};
    return StatHere(path, st);
}

bool HostFsBackend::IsDirectory(std::string_view path) {
    struct stat st {};
    return StatHere(path, st) && S_ISDIR(st.st_mode);
}

bool HostFsBackend::Stat(std::string_view path, StatRecord& record) {
    struct stat st {};
    if (!StatHere(path, st)) {
        return false;
    }
    HostFillStat(st, record);
    return true;
}

// Joins the path to the root without looking at the disk: unlike GetHostPath, it checks neither
// links nor the root's boundary on disk.
std::optional<std::filesystem::path> HostFsBackend::LexicalHostPath(std::string_view path) {
    const auto rel = CleanRelativePath(path);
    if (!rel) {
        return std::nullopt;
    }
    return HostPathOf(*rel);
}

std::optional<std::vector<DirEntry>> HostFsBackend::List(std::string_view path) {
    const int fd = OpenHere(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return std::nullopt;
    }
    DIR* dir = ::fdopendir(fd);
    // Only a successful fdopendir takes the descriptor over; closedir then closes it, while after
    // a failure it must be closed by hand.
    if (dir == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    const std::string base{path};
    std::vector<DirEntry> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // The type from the listing saves a status call per entry, but some file systems leave it
        // unknown.
        bool is_folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            // Links count as what they lead to, as far as this back end follows them.
            is_folder =
                IsDirectory(base.empty() ? std::string{name} : base + "/" + std::string{name});
        }
        // The name is copied, because the entry's memory may be reused by the next readdir.
        entries.push_back(DirEntry{std::string{name}, is_folder});
    }
    ::closedir(dir);
    // The host lists entries in no fixed order; sorting by name makes the result repeatable.
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

// Opens the parent within the root's rules and creates a single name in it. For saves/slot1 the
// parent is saves and the name slot1; missing parents are not created.
int HostFsBackend::MakeDirectory(std::string_view path) {
    if (read_only) {
        return EROFS;
    }
    const auto rel = CleanRelativePath(path);
    if (!rel || rel->empty()) {
        return EEXIST;
    }
    const std::filesystem::path target{*rel};
    const std::string parent = target.parent_path().generic_string();
    const std::string name = target.filename().string();
    const int parent_fd = OpenHere(parent, O_PATH | O_DIRECTORY);
    if (parent_fd < 0) {
        return -parent_fd;
    }
    // mkdirat never follows a link in the last part: an existing link gives EEXIST.
    const int result = ::mkdirat(parent_fd, name.c_str(), 0777) == 0 ? 0 : errno;
    ::close(parent_fd);
    return result;
}

namespace {

// The path through which the host reaches what an O_PATH descriptor names (the calls that
// change a file need more than O_PATH gives).
std::string HostFdPath(int fd) {
    // The link in /proc leads to the very object the descriptor holds, so renaming the path
    // meanwhile cannot redirect the change. The text is valid only while the descriptor stays
    // open.
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

// Tries an exclusive creation first, which tells a new file from an existing one in a single step.
// Without exclusive, an existing entry is a success and its contents stay untouched.
int HostFsBackend::CreateFile(std::string_view path, bool exclusive) {
    if (read_only) {
        return EROFS;
    }
    // Not blocking: a pipe that is already there must not hold the caller.
    const int fd = OpenHere(path, O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    if (fd != -EEXIST || exclusive) {
        return -fd;
    }
    // Something is there: fine when it can be reached beneath the root (not a link that
    // leads out or nowhere).
    const int existing = OpenHere(path, O_PATH);
    if (existing < 0) {
        return -existing;
    }
    ::close(existing);
    return 0;
}

// Splits a/b/c into an open descriptor for a/b and the leaf c. The caller closes the descriptor
// and then acts on the leaf by name, so a link there is itself the target and not what it points
// to.
int HostFsBackend::OpenParent(std::string_view path, std::string& leaf) {
    if (read_only) {
        return -EROFS;
    }
    const auto rel = CleanRelativePath(path);
    if (!rel) {
        return -ENOENT;
    }
    if (rel->empty()) {
        // The root has no parent within this back end and cannot be removed through it.
        return -EBUSY;
    }
    const std::filesystem::path target{*rel};
    leaf = target.filename().string();
    return OpenHere(target.parent_path().generic_string(), O_PATH | O_DIRECTORY);
}

int HostFsBackend::RemoveDirectory(std::string_view path) {
    std::string leaf;
    const int dir = OpenParent(path, leaf);
    if (dir < 0) {
        return -dir;
    }
    // The error is saved before the close, which may change errno.
    const int result = ::unlinkat(dir, leaf.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
    ::close(dir);
    return result;
}

int HostFsBackend::RemoveFile(std::string_view path) {
    std::string leaf;
    const int dir = OpenParent(path, leaf);
    if (dir < 0) {
        return -dir;
    }
    // Without AT_REMOVEDIR the host refuses folders, so this call cannot remove one by mistake.
    const int result = ::unlinkat(dir, leaf.c_str(), 0) == 0 ? 0 : errno;
    ::close(dir);
    return result;
}

int HostFsBackend::Truncate(std::string_view path, std::uint64_t length) {
    if (read_only) {
        return EROFS;
    }
    // The host's length is signed, and a larger value would turn negative in the cast.
    if (length > static_cast<std::uint64_t>(INT64_MAX)) {
        return EINVAL;
    }
    // Without O_CREAT a missing file is an error. A file made longer reads as zeros in the added
    // part.
    const int fd = OpenHere(path, O_WRONLY | O_NONBLOCK);
    if (fd < 0) {
        return -fd;
    }
    const int result = ::ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

// The file is reached through O_PATH, which needs no permission on the file itself, so even a file
// with mode 0 can get its permissions back. The mask drops the type bits: 0100644 becomes 0644.
int HostFsBackend::ChangeMode(std::string_view path, std::uint32_t mode) {
    if (read_only) {
        return EROFS;
    }
    const int fd = OpenHere(path, O_PATH);
    if (fd < 0) {
        return -fd;
    }
    struct stat st {};
    int result = 0;
    if (::fstat(fd, &st) != 0) {
        result = errno;
    } else if (S_ISLNK(st.st_mode)) {
        result = EOPNOTSUPP; // the host keeps no permissions on links
    } else if (::chmod(HostFdPath(fd).c_str(), mode & 07777) != 0) {
        result = errno;
    }
    ::close(fd);
    return result;
}

// The two entries are the access time and then the modification time, the order that utimes
// expects. A null pointer sets both to the current time.
int HostFsBackend::SetTimes(std::string_view path, const FileTime* times) {
    if (read_only) {
        return EROFS;
    }
    const int fd = OpenHere(path, O_PATH);
    if (fd < 0) {
        return -fd;
    }
    timeval host[2]{};
    if (times != nullptr) {
        for (int i = 0; i < 2; ++i) {
            host[i].tv_sec = static_cast<time_t>(times[i].seconds);
            host[i].tv_usec = static_cast<suseconds_t>(times[i].microseconds);
        }
    }
    const int result =
        ::utimes(HostFdPath(fd).c_str(), times != nullptr ? host : nullptr) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

namespace {

// Deep enough for any guest path of 255 bytes; deeper host trees are refused, not recursed.
constexpr int MoveMaxDepth = 128;

// Removes `leaf` of `dir` with everything below it. 0 or the first error.
int MoveRemoveTree(int dir, const std::string& leaf, int depth) {
    // Trying a plain unlink first spares a status call and removes links without following them.
    // EISDIR or EPERM suggests a folder, which is then emptied.
    if (::unlinkat(dir, leaf.c_str(), 0) == 0) {
        return 0;
    }
    if (errno != EISDIR && errno != EPERM) {
        return errno;
    }
    if (depth >= MoveMaxDepth) {
        return ELOOP;
    }
    const int sub = ::openat(dir, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
        return errno;
    }
    DIR* listing = ::fdopendir(sub);
    if (listing == nullptr) {
        const int error = errno;
        ::close(sub);
        return error;
    }
    int result = 0;
    // The names are gathered before anything is deleted, since removing entries while reading a
    // folder can disturb the listing.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    for (const auto& name : names) {
        if (const int error = MoveRemoveTree(::dirfd(listing), name, depth + 1); error != 0) {
            result = error;
        }
    }
    ::closedir(listing);
    // A child that fails does not stop its siblings, but the folder itself is only removed when
    // all of them are gone.
    if (result == 0 && ::unlinkat(dir, leaf.c_str(), AT_REMOVEDIR) != 0) {
        result = errno;
    }
    return result;
}

int MoveCopyFileData(int from, int to) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            // The copy must be on the disk before success is reported, because the caller deletes
            // the original afterwards.
            return ::fsync(to) == 0 ? 0 : errno;
        }
        // A write may take only part of the data: if 600 of 1000 bytes are written, the next turn
        // sends the other 400 from offset 600.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return errno;
            }
            done += put;
        }
    }
}

// Copies `from_leaf` of `from_dir` to the new name `to_leaf` of `to_dir`: files, folders and
// links as they are. Anything else (pipes, devices) is refused.
int MoveCopyTree(int from_dir, const std::string& from_leaf, int to_dir, const std::string& to_leaf,
                 int depth) {
    if (depth >= MoveMaxDepth) {
        return ELOOP;
    }
    struct stat st {};
    if (::fstatat(from_dir, from_leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (S_ISLNK(st.st_mode)) {
        // readlinkat adds no terminator, so one byte is kept free for it. The link's text is
        // copied unchanged, which means a relative link is resolved from its new place.
        std::vector<char> target(static_cast<std::size_t>(PATH_MAX) + 1);
        const ssize_t length =
            ::readlinkat(from_dir, from_leaf.c_str(), target.data(), target.size() - 1);
        if (length < 0) {
            return errno;
        }
        target[static_cast<std::size_t>(length)] = '\0';
        return ::symlinkat(target.data(), to_dir, to_leaf.c_str()) == 0 ? 0 : errno;
    }
    if (S_ISREG(st.st_mode)) {
        const int from = ::openat(from_dir, from_leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (from < 0) {
            return errno;
        }
        // O_EXCL guarantees a new file: the copy can neither overwrite something nor write through
        // a link.
        const int to =
            ::openat(to_dir, to_leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     st.st_mode & 07777);
        if (to < 0) {
            const int error = errno;
            ::close(from);
            return error;
        }
        const int result = MoveCopyFileData(from, to);
        ::close(from);
        ::close(to);
        return result;
    }
    if (!S_ISDIR(st.st_mode)) {
        return EINVAL;
    }
    // The folder starts with full owner access, so that a source folder with mode 0500 can still
    // be filled; its real mode is set after the children are in.
    if (::mkdirat(to_dir, to_leaf.c_str(), 0700) != 0) {
        return errno;
    }
    const int from =
        ::openat(from_dir, from_leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int to =
        ::openat(to_dir, to_leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0 || to < 0) {
        const int error = errno;
        if (from >= 0) {
            ::close(from);
        }
        if (to >= 0) {
            ::close(to);
        }
        return error;
    }
    // The listing now owns the source descriptor, which is why closedir is its only close on the
    // way out.
    DIR* listing = ::fdopendir(from);
    if (listing == nullptr) {
        const int error = errno;
        ::close(from);
        ::close(to);
        return error;
    }
    int result = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        result = MoveCopyTree(::dirfd(listing), name, to, name, depth + 1);
        // Stops at the first failure and leaves the partial copy, which MoveBeneath removes.
        if (result != 0) {
            break;
        }
    }
    ::closedir(listing);
    if (result == 0 && (::fchmod(to, st.st_mode & 07777) != 0 || ::fsync(to) != 0)) {
        result = errno;
    }
    ::close(to);
    return result;
}

// Whether the folder open at `dir` is the folder (device, inode) or lies below it.
bool MoveIsWithin(int dir, dev_t device, ino_t inode) {
    // Opens a second descriptor for the same folder, so the climb can close each step without
    // closing the caller's.
    int current = ::openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int depth = 0; current >= 0 && depth < 4096; ++depth) {
        struct stat st {};
        if (::fstat(current, &st) != 0) {
            break;
        }
        if (st.st_dev == device && st.st_ino == inode) {
            ::close(current);
            return true;
        }
        const int parent = ::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat up {};
        // At the top of the file system ".." leads back to the same folder, which ends the climb.
        // The step limit bounds it in any case.
        const bool at_top = parent < 0 || ::fstat(parent, &up) != 0 ||
                            (up.st_dev == st.st_dev && up.st_ino == st.st_ino);
        ::close(current);
        current = parent;
        if (at_top) {
            break;
        }
    }
    if (current >= 0) {
        ::close(current);
    }
    return false;
}

} // namespace

// Moves a leaf from one open folder to another, by rename if asked and possible. The fallback
// copies under a temporary name, renames that over the target, then deletes the original, so the
// target name never shows a half-made copy. The copied flag is set only when the fallback put a
// copy in place.
int MoveBeneath(int old_dir, const std::string& old_leaf, int new_dir, const std::string& new_leaf,
                bool try_rename, bool* copied) {
    if (copied != nullptr) {
        *copied = false;
    }
    if (try_rename) {
        if (::renameat(old_dir, old_leaf.c_str(), new_dir, new_leaf.c_str()) == 0) {
            return 0;
        }
        // Only a move between file systems calls for a copy; other errors are final.
        if (errno != EXDEV) {
            return errno;
        }
    }
    struct stat from {};
    if (::fstatat(old_dir, old_leaf.c_str(), &from, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    struct stat to {};
    if (::fstatat(new_dir, new_leaf.c_str(), &to, AT_SYMLINK_NOFOLLOW) == 0) {
        // Both names already lead to the same object, such as two hard links. Like rename, this
        // succeeds and changes nothing; copying and deleting would be needless.
        if (to.st_dev == from.st_dev && to.st_ino == from.st_ino) {
            return 0;
        }
        const bool from_dir = S_ISDIR(from.st_mode);
        const bool to_dir = S_ISDIR(to.st_mode);
        // This and the next checks repeat the rules of rename before the costly copy begins.
        if (from_dir && !to_dir) {
            return ENOTDIR;
        }
        if (!from_dir && to_dir) {
            return EISDIR;
        }
        if (to_dir) {
            // Only an empty folder may be replaced.
            const int sub = ::openat(new_dir, new_leaf.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            DIR* listing = sub >= 0 ? ::fdopendir(sub) : nullptr;
            if (listing == nullptr) {
                const int error = errno;
                if (sub >= 0) {
                    ::close(sub);
                }
                return error;
            }
            bool empty = true;
            while (const dirent* entry = ::readdir(listing)) {
                const std::string_view name = entry->d_name;
                if (name != "." && name != "..") {
                    empty = false;
                    break;
                }
            }
            ::closedir(listing);
            if (!empty) {
                return ENOTEMPTY;
            }
        }
    } else if (errno != ENOENT) {
        return errno;
    }
    // A folder moved below itself would be copied into its own copy, and the original deleted
    // afterwards would take the result with it.
    if (S_ISDIR(from.st_mode) && MoveIsWithin(new_dir, from.st_dev, from.st_ino)) {
        return EINVAL;
    }

    static std::atomic<std::uint32_t> counter{0};
    // Process number and counter keep concurrent moves apart. The name lies in the target folder,
    // so the final rename stays within one file system.
    const std::string temporary = fmt::format(".orvane-move-{}-{}", ::getpid(), ++counter);
    int result = MoveCopyTree(old_dir, old_leaf, new_dir, temporary, 0);
    if (result == 0 && ::renameat(new_dir, temporary.c_str(), new_dir, new_leaf.c_str()) != 0) {
        result = errno;
    }
    if (result != 0) {
        MoveRemoveTree(new_dir, temporary, 0);
        return result;
    }
    ::fsync(new_dir);
    if (copied != nullptr) {
        *copied = true;
    }
    // The copy is already in place, so a failure here is only logged and the move still counts as
    // done, with the remains of the original left behind.
    if (const int error = MoveRemoveTree(old_dir, old_leaf, 0); error != 0) {
        LOG_WARNING(Core, "Moved {} but cannot remove the original: {}", old_leaf,
                    std::strerror(error));
    }
    return 0;
}

// Opens a path that must stay below root_fd and returns a descriptor or a negated errno. The
// kernel's openat2 does the whole lookup when available; otherwise the path is walked part by
// part. The root descriptor stays the caller's.
int OpenBeneath(int root_fd, std::string_view path, int flags, unsigned mode, bool use_openat2) {
    const std::string rel = path.empty() ? std::string{"."} : std::string{path};
    if (use_openat2) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags);
        // Only a creating open may carry a mode (O_TMPFILE includes O_DIRECTORY's bit).
        const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
        // openat2 rejects a mode on a call that cannot create, where the older calls ignore it.
        how.mode = creates ? mode : 0;
        // Links are followed as long as they stay below the root; absolute links and climbs above
        // it fail with EXDEV.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        // EAGAIN: a rename elsewhere raced the lookup; it is tried again a few times.
        for (int attempt = 0;; ++attempt) {
            const long fd = ::syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof(how));
            if (fd >= 0) {
                return static_cast<int>(fd);
            }
            if (errno == EINTR || (errno == EAGAIN && attempt < 16)) {
                continue;
            }
            // Only a kernel without the call leads to the walk below; a real lookup error must not
            // get a second try under other rules.
            if (errno != ENOSYS) {
                return -errno;
            }
            break;
        }
        static std::once_flag logged;
        std::call_once(logged, [] {
            LOG_WARNING(Core, "This kernel has no openat2: links in writable folders are refused");
        });
    }
    // One part at a time, never following a link.
    int dir = root_fd;
    std::size_t start = 0;
    int result = -ENOENT;
    for (;;) {
        // For a/b/c the walk opens a, then b inside it, and leaves c for the caller's flags.
        const std::size_t slash = rel.find('/', start);
        const std::string part =
            rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Going up could leave the root, and the walk does not track how deep it is.
        if (part == "..") {
            result = -EXDEV;
            break;
        }
        if (slash == std::string::npos) {
            const int fd = ::openat(dir, part.c_str(), flags | O_NOFOLLOW, mode);
            result = fd >= 0 ? fd : -errno;
            struct stat st {};
            // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so it must be
            // detected and refused here.
            if (fd >= 0 && (flags & O_PATH) != 0 && ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
                ::close(fd);
                result = -ELOOP;
            }
            break;
        }
        const int next = ::openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Each folder is released once its child has been looked up, except the root descriptor.
        if (dir != root_fd) {
            ::close(dir);
        }
        if (next < 0) {
            return -errno;
        }
        dir = next;
        start = slash + 1;
    }
    if (dir != root_fd) {
        ::close(dir);
    }
    return result;
}

} // namespace Core::FileSys
