#include "core/file_sys/host_backend.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "common/logging/log.h"
#include "common/path_util.h"

namespace Core::FileSys {

namespace {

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

bool HostIsInside(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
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

HostFile::HostFile(Common::FS::IOFile file_, bool read_only_)
    : file{std::move(file_)}, read_only{read_only_} {}

void HostFile::SwitchDirection(bool writing) {
    // A stdio stream must be positioned between a read and a following write (and back).
    if (last_was_write != writing) {
        std::fseek(file.GetStream(), 0, SEEK_CUR);
        last_was_write = writing;
    }
}

std::int64_t HostFile::Read(void* buffer, std::uint64_t length) {
    if (!file.IsOpen() || IsWriteOnly()) {
        return -1;
    }
    SwitchDirection(false);
    const std::size_t got = file.ReadRaw(static_cast<std::uint8_t*>(buffer), length);
    if (got < length && std::ferror(file.GetStream())) {
        std::clearerr(file.GetStream());
        return -1;
    }
    return static_cast<std::int64_t>(got);
}

std::int64_t HostFile::Write(const void* buffer, std::uint64_t length) {
    if (!file.IsOpen() || IsReadOnly()) {
        return -1;
    }
    SwitchDirection(true);
    const std::size_t done = file.WriteRaw(static_cast<const std::uint8_t*>(buffer), length);
    file.Flush();
    if (done < length && std::ferror(file.GetStream())) {
        std::clearerr(file.GetStream());
        return done == 0 ? -1 : static_cast<std::int64_t>(done);
    }
    return static_cast<std::int64_t>(done);
}

bool HostFile::Seek(std::int64_t offset, int whence) {
    if (!file.IsOpen() || whence < 0 || whence > 2) {
        return false;
    }
    return file.Seek(offset, static_cast<Common::FS::SeekOrigin>(whence));
}

std::int64_t HostFile::Tell() {
    return file.IsOpen() ? file.Tell() : -1;
}

std::uint64_t HostFile::GetSize() {
    if (!file.IsOpen()) {
        return 0;
    }
    std::fflush(file.GetStream());
    const auto status = file.Stat();
    return status ? status->size : 0;
}

bool HostFile::Commit() {
    return file.IsOpen() && file.Commit();
}

bool HostFile::IsOpen() const {
    return file.IsOpen();
}

std::optional<std::filesystem::path> HostFile::GetHostPath() const {
    return file.GetPath();
}

std::optional<std::filesystem::path> HostFile::GetBackingPath() const {
    return file.GetPath();
}

bool HostFile::Stat(StatRecord& record) {
    if (!file.IsOpen()) {
        return false;
    }
    std::fflush(file.GetStream());
    struct stat st {};
    if (::fstat(::fileno(file.GetStream()), &st) != 0) {
        return false;
    }
    HostFillStat(st, record);
    return true;
}

Common::FS::IOFile* HostFile::GetIOFile() {
    return file.IsOpen() ? &file : nullptr;
}

FileKind HostFile::GetKind() const {
    return FileKind::Host;
}

bool HostFile::Map(void* buffer, std::uint64_t length, std::uint64_t offset, int protection,
                   const MapHooks& hooks) {
    if (!file.IsOpen() || IsWriteOnly()) {
        return false;
    }
    if (hooks.before && !hooks.before(buffer, length)) {
        return false;
    }
    std::fflush(file.GetStream());
    const int fd = ::fileno(file.GetStream());
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint64_t done = 0;
    while (done < length) {
        const ssize_t got =
            ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            LOG_ERROR(Core, "Cannot map {}: {}", Common::FS::PathToUtf8String(file.GetPath()),
                      std::strerror(errno));
            return false;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::uint64_t>(got);
    }
    std::memset(out + done, 0, length - done);
    return !hooks.after || hooks.after(buffer, length, protection);
}

bool HostFile::IsReadOnly() const {
    return read_only || file.GetAccessMode() == Common::FS::FileAccessMode::Read;
}

bool HostFile::IsWritable() const {
    return !IsReadOnly();
}

bool HostFile::IsWriteOnly() const {
    const auto mode = file.GetAccessMode();
    return mode == Common::FS::FileAccessMode::Write || mode == Common::FS::FileAccessMode::Append;
}

HostFsBackend::HostFsBackend(std::filesystem::path root_, bool read_only_)
    : root{std::move(root_)}, read_only{read_only_} {
    std::error_code ec;
    canonical_root = std::filesystem::weakly_canonical(root, ec);
    if (ec) {
        canonical_root = root.lexically_normal();
    }
}

std::optional<std::filesystem::path> HostFsBackend::GetHostPath(std::string_view path) {
    const auto rel = CleanRelativePath(path);
    if (!rel) {
        return std::nullopt;
    }
    std::filesystem::path host = rel->empty() ? root : root / *rel;
    if (read_only) {
        return host;
    }
    // A dangling link would be followed on creation and is refused outright; every other
    // link is resolved and the result must stay below the root.
    std::error_code ec;
    std::filesystem::path prefix = root;
    for (const auto& part : std::filesystem::path{*rel}) {
        prefix /= part;
        const auto status = std::filesystem::symlink_status(prefix, ec);
        if (ec || !std::filesystem::exists(status)) {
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
    return host;
}

std::unique_ptr<IFile> HostFsBackend::OpenFile(std::string_view path,
                                               Common::FS::FileAccessMode mode) {
    using Common::FS::FileAccessMode;
    if (static_cast<std::uint32_t>(mode) == 0) {
        mode = FileAccessMode::Read;
    }
    if (read_only && mode != FileAccessMode::Read) {
        return nullptr;
    }
    const auto host = GetHostPath(path);
    if (!host) {
        return nullptr;
    }
    std::error_code ec;
    const auto status = std::filesystem::status(*host, ec);
    const bool creates = mode == FileAccessMode::Create || mode == FileAccessMode::Append ||
                         mode == FileAccessMode::ReadAppend;
    if (std::filesystem::exists(status) ? !std::filesystem::is_regular_file(status) : !creates) {
        return nullptr;
    }
    Common::FS::IOFile file;
    if (file.Open(*host, mode) != 0) {
        return nullptr;
    }
    return std::make_unique<HostFile>(std::move(file), read_only);
}

bool HostFsBackend::Exists(std::string_view path) {
    const auto host = GetHostPath(path);
    std::error_code ec;
    return host && std::filesystem::exists(*host, ec);
}

bool HostFsBackend::IsDirectory(std::string_view path) {
    const auto host = GetHostPath(path);
    std::error_code ec;
    return host && std::filesystem::is_directory(*host, ec);
}

bool HostFsBackend::Stat(std::string_view path, StatRecord& record) {
    const auto host = GetHostPath(path);
    return host && StatHostPath(*host, record);
}

std::optional<std::vector<DirEntry>> HostFsBackend::List(std::string_view path) {
    const auto host = GetHostPath(path);
    std::error_code ec;
    if (!host || !std::filesystem::is_directory(*host, ec)) {
        return std::nullopt;
    }
    std::vector<DirEntry> entries;
    std::filesystem::directory_iterator it{*host, ec};
    if (ec) {
        return std::nullopt;
    }
    for (; it != std::filesystem::directory_iterator{}; it.increment(ec)) {
        if (ec) {
            break;
        }
        std::error_code entry_ec;
        entries.push_back(DirEntry{Common::FS::PathToUtf8String(it->path().filename()),
                                   it->is_directory(entry_ec)});
    }
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

} // namespace Core::FileSys
