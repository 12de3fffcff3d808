#include "core/file_sys/file.h"

#include <cerrno>
#include <exception>

#include "common/logging/log.h"

namespace Core::FileSys {

std::optional<std::string> CleanRelativePath(std::string_view path) {
    if (path.find('\0') != std::string_view::npos || (!path.empty() && path.front() == '/')) {
        return std::nullopt;
    }
    std::string result;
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
        if (part == "..") {
            return std::nullopt;
        }
        if (!result.empty()) {
            result += '/';
        }
        result += part;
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
    return -EROFS;
}

} // namespace Core::FileSys
