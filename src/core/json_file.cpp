#include <cerrno>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/logging/log.h"
#include "core/json_file.h"

namespace Core::JsonFile {

namespace JsonFileDetail {

std::string ErrnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Makes the rename itself durable; failure here loses nothing, so it is not reported.
void SyncFolder(const std::filesystem::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool ReadBytes(const std::filesystem::path& path, std::string& out, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = ErrnoText(errno);
        return false;
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = ErrnoText(errno);
            ::close(fd);
            return false;
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    out = std::move(bytes);
    return true;
}

} // namespace JsonFileDetail

std::mutex& ConfigJsonMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string ErrorText(const std::exception& e) {
    std::string text = e.what();
    if (const auto pos = text.find("; last read:"); pos != std::string::npos) {
        text.erase(pos);
    }
    return text;
}

ReadResult Read(const std::filesystem::path& path) {
    ReadResult result;
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        result.status = ReadStatus::Unreadable;
        result.error = ec.message();
        return result;
    }
    if (!std::filesystem::exists(status)) {
        result.status = ReadStatus::Missing;
        return result;
    }
    if (!std::filesystem::is_regular_file(std::filesystem::status(path, ec))) {
        result.status = ReadStatus::Unreadable;
        result.error = "not a regular file";
        return result;
    }
    std::string text;
    if (!JsonFileDetail::ReadBytes(path, text, result.error)) {
        result.status = ReadStatus::Unreadable;
        return result;
    }
    try {
        std::istringstream stream(text);
        // The stream form reads one value and leaves whatever follows it alone.
        stream >> result.document;
        result.status = ReadStatus::Ok;
    } catch (const std::exception& e) {
        result.status = ReadStatus::Invalid;
        result.document = nullptr;
        result.error = ErrorText(e);
    }
    return result;
}

std::filesystem::path InvalidPath(const std::filesystem::path& path) {
    std::filesystem::path invalid = path;
    invalid += ".invalid";
    return invalid;
}

bool KeepInvalid(const std::filesystem::path& path, std::string_view reason, bool copy,
                 unsigned mode) {
    const std::filesystem::path target = InvalidPath(path);
    std::string error;
    if (copy) {
        std::string bytes;
        if (JsonFileDetail::ReadBytes(path, bytes, error)) {
            const WriteResult written = WriteDurably(target, bytes, mode);
            if (written.status != WriteStatus::Ok) {
                error = written.error.empty() ? "cannot create the file" : written.error;
            }
        }
    } else {
        std::error_code ec;
        std::filesystem::rename(path, target, ec);
        if (ec) {
            error = ec.message();
        }
    }
    if (!error.empty()) {
        LOG_ERROR(Config, "Could not keep {} as {} ({}): {}", path.string(), target.string(),
                  reason, error);
        return false;
    }
    LOG_ERROR(Config, "Kept {} as {}: {}", path.string(), target.string(), reason);
    return true;
}

WriteResult WriteDurably(const std::filesystem::path& path, std::string_view text, unsigned mode) {
    std::filesystem::path temp = path;
    temp += ".new";
    // A leftover from an interrupted run may carry other permissions: start from nothing.
    ::unlink(temp.c_str());
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        return {WriteStatus::OpenFailed, JsonFileDetail::ErrnoText(errno)};
    }
    std::string error;
    if (!JsonFileDetail::WriteAll(fd, text)) {
        error = "writing " + temp.string() + ": " + JsonFileDetail::ErrnoText(errno);
    } else if (::fsync(fd) != 0) {
        error = "flushing " + temp.string() + ": " + JsonFileDetail::ErrnoText(errno);
    }
    if (::close(fd) != 0 && error.empty()) {
        error = "closing " + temp.string() + ": " + JsonFileDetail::ErrnoText(errno);
    }
    if (error.empty() && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = "replacing " + path.string() + ": " + JsonFileDetail::ErrnoText(errno);
    }
    if (!error.empty()) {
        ::unlink(temp.c_str());
        return {WriteStatus::Failed, std::move(error)};
    }
    JsonFileDetail::SyncFolder(path.parent_path());
    return {};
}

} // namespace Core::JsonFile
