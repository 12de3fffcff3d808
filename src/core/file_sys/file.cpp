/*
 * Carries the shared behaviour of read-only files served in place of a wrapped one, and the
 * fallbacks for back ends that cannot be written. Sequential calls share one stored position:
 * reads hand it to ReadAt and advance it, seeks compute it with SeekTarget. Mapping passes its own
 * offset and so leaves the position alone. By default a back end refuses changes with EROFS, and
 * reads whole files through OpenFile and then ReadWhole.
 */
#include "core/file_sys/file.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include "common/logging/log.h"

namespace Core::FileSys {

std::int64_t StandInFile::Read(void* buffer, std::uint64_t length) {
    // The position advances by what was really read, so a short read continues where it stopped
    // and an end or error leaves it in place.
    const std::int64_t got = ReadAt(position, buffer, length);
    if (got > 0) {
        position += static_cast<std::uint64_t>(got);
    }
    return got;
}

std::int64_t StandInFile::Write(const void*, std::uint64_t) {
    return -1;
}

std::optional<std::uint64_t> SeekTarget(std::int64_t offset, int whence, std::uint64_t current,
                                        std::uint64_t size) {
    std::int64_t from = 0;
    switch (whence) {
    case 0:
        break;
    case 1:
        from = static_cast<std::int64_t>(current);
        break;
    case 2:
        from = static_cast<std::int64_t>(size);
        break;
    default:
        return std::nullopt;
    }
    std::int64_t target = 0;
    // The sum is checked for overflow before it is judged. With size 100 and whence 2, offset -10
    // gives 90 and -101 gives nothing; 5 gives 105, as places past the end are allowed.
    if (__builtin_add_overflow(from, offset, &target) || target < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(target);
}

bool StandInFile::Seek(std::int64_t offset, int whence) {
    // Here any other whence counts from the start.
    const int from = whence == 1 || whence == 2 ? whence : 0;
    const auto target = SeekTarget(offset, from, position, GetSize());
    if (!target) {
        return false;
    }
    position = *target;
    return true;
}

std::int64_t StandInFile::Tell() {
    return static_cast<std::int64_t>(position);
}

bool StandInFile::Commit() {
    return true;
}

std::optional<std::filesystem::path> StandInFile::GetHostPath() const {
    return std::nullopt;
}

std::optional<std::filesystem::path> StandInFile::GetBackingPath() const {
    return wrapped->GetBackingPath();
}

bool StandInFile::Stat(StatRecord& record) {
    const bool filled = wrapped->Stat(record);
    // Set after the wrapped file's Stat, which would otherwise leave its own size in the record.
    record.size = GetSize();
    return filled;
}

Common::FS::IOFile* StandInFile::GetIOFile() {
    // Null keeps callers from reading the wrapped host file's bytes instead of those served here.
    return nullptr;
}

bool StandInFile::Map(void* buffer, std::uint64_t length, std::uint64_t offset, int protection,
                      const MapHooks& hooks) {
    // Like every guest file, an empty hook has nothing to do rather than failing the mapping.
    if (hooks.before && !hooks.before(buffer, length)) {
        return false;
    }
    const std::int64_t got = ReadAt(offset, buffer, length);
    const std::uint64_t filled = got > 0 ? static_cast<std::uint64_t>(got) : 0;
    // For a length of 0x4000 with 0x1000 bytes read, the last 0x3000 are cleared.
    std::memset(static_cast<std::uint8_t*>(buffer) + filled, 0, length - filled);
    return !hooks.after || hooks.after(buffer, length, protection);
}

bool StandInFile::IsReadOnly() const {
    return true;
}

bool StandInFile::IsWritable() const {
    return false;
}

bool StandInFile::IsWriteOnly() const {
    return false;
}

std::optional<std::string> CleanRelativePath(std::string_view path) {
    if (path.find('\0') != std::string_view::npos || (!path.empty() && path.front() == '/')) {
        return std::nullopt;
    }
    std::string result;
    const bool clean = ForEachPathPart(path, [&](std::string_view part) {
        if (part == "..") {
            return false;
        }
        // The separator goes before each part but the first, so no slash leads or trails.
        if (!result.empty()) {
            result += '/';
        }
        result += part;
        return true;
    });
    if (!clean) {
        return std::nullopt;
    }
    return result;
}

std::optional<std::vector<std::uint8_t>> ReadWhole(IFile& file, std::uint64_t max_size,
                                                   std::string_view name) {
    const std::uint64_t size = file.GetSize();
    if (size > max_size) {
        LOG_WARNING(Core, "{} holds {} bytes, more than the {} it may have; it is not read", name,
                    size, max_size);
        return std::nullopt;
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    std::uint64_t done = 0;
    // Read may return less than asked: 10 bytes may come as 6 and then 4. A 0 before the announced
    // size counts as failure, which also keeps the loop from running forever. Reading begins at
    // the file's current position, so pass a freshly opened file.
    while (done < size) {
        const std::int64_t got = file.Read(data.data() + done, size - done);
        if (got <= 0) {
            return std::nullopt;
        }
        done += static_cast<std::uint64_t>(got);
    }
    return data;
}

std::optional<std::vector<std::uint8_t>> IBackend::ReadWholeFile(std::string_view path,
                                                                 std::uint64_t max_size) {
    const auto file = OpenFile(path, Common::FS::FileAccessMode::Read);
    if (!file) {
        return std::nullopt;
    }
    return ReadWhole(*file, max_size, path);
}

std::unique_ptr<IFile> IBackend::OpenIfFile(std::string_view path, Common::FS::FileAccessMode mode,
                                            StatRecord& record) {
    // Cleared first, so values from an earlier look do not survive a failed Stat.
    record = StatRecord{};
    if (!Stat(path, record) || record.is_directory) {
        return nullptr;
    }
    return OpenFile(path, mode);
}

std::optional<std::filesystem::path> IBackend::LexicalHostPath(std::string_view) {
    return std::nullopt;
}

int IBackend::MakeDirectory(std::string_view) {
    return EROFS;
}

int IBackend::CreateFile(std::string_view, bool) {
    return EROFS;
}

int IBackend::RemoveDirectory(std::string_view) {
    return EROFS;
}

int IBackend::RemoveFile(std::string_view) {
    return EROFS;
}

int IBackend::Truncate(std::string_view, std::uint64_t) {
    return EROFS;
}

int IBackend::ChangeMode(std::string_view, std::uint32_t) {
    return EROFS;
}

int IBackend::SetTimes(std::string_view, const FileTime*) {
    return EROFS;
}

int IBackend::OpenParent(std::string_view, std::string&) {
    // Negated because a result of zero or more is a descriptor.
    return -EROFS;
}

} // namespace Core::FileSys
