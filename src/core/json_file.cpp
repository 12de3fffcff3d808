#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "core/json_file.h"

namespace Core::JsonFile {

namespace JsonFileDetail {

std::string ErrnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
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

// The document builder with a bound on the nesting: copying, merging and writing a document
// recurse once per level, so a file nested thousands deep would overflow the stack or take
// quadratic time in the indented output. The parser itself keeps its own stack.
class BoundedDomBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
    explicit BoundedDomBuilder(nlohmann::json& root) : Base(root, true) {}

    bool start_object(std::size_t elements) {
        return Enter() && Base::start_object(elements);
    }
    bool end_object() {
        --depth;
        return Base::end_object();
    }
    bool start_array(std::size_t elements) {
        return Enter() && Base::start_array(elements);
    }
    bool end_array() {
        --depth;
        return Base::end_array();
    }

    bool too_deep = false;

private:
    bool Enter() {
        if (depth >= MaxNestingDepth) {
            too_deep = true;
            return false;
        }
        ++depth;
        return true;
    }

    std::size_t depth = 0;
};

// Where a write to `path` lands: a link (or a chain of links, the player's way of keeping the
// file elsewhere) is followed to the file it names, which need not exist yet.
std::filesystem::path FinalTarget(const std::filesystem::path& path) {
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
    // A loop: the write fails at the link itself, leaving everything as it was.
    return path;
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
    if (!std::filesystem::exists(std::filesystem::status(path, ec))) {
        // A link to a file not made yet: the first save makes it.
        result.status = ReadStatus::Missing;
        return result;
    }
    const Common::FS::FileContents read = Common::FS::ReadRegularFile(path, MaxFileBytes);
    if (!read) {
        result.status = read.error.failure == Common::FS::FileFailure::TooLarge
                            ? ReadStatus::TooLarge
                            : ReadStatus::Unreadable;
        result.error = read.error.Text();
        return result;
    }
    const std::string& text = read.bytes;
    try {
        // Not strict: one value is read and whatever follows it is left alone.
        JsonFileDetail::BoundedDomBuilder builder{result.document};
        const bool parsed =
            nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, false);
        if (!parsed || builder.too_deep) {
            result.status = ReadStatus::Invalid;
            result.document = nullptr;
            result.error = builder.too_deep
                               ? fmt::format("nested deeper than {} levels", MaxNestingDepth)
                               : "cannot be parsed";
            return result;
        }
        result.status = ReadStatus::Ok;
    } catch (const std::exception& e) {
        result.status = ReadStatus::Invalid;
        result.document = nullptr;
        result.error = ErrorText(e);
    }
    return result;
}

std::string WhyKeptAside(const ReadResult& result) {
    if (result.status == ReadStatus::TooLarge) {
        return "too large for a settings file: " + result.error;
    }
    return "not valid JSON: " + result.error;
}

std::filesystem::path InvalidPath(const std::filesystem::path& path) {
    std::filesystem::path invalid = path;
    invalid += ".invalid";
    return invalid;
}

bool KeepInvalid(const std::filesystem::path& link_or_file, std::string_view reason, bool copy,
                 unsigned mode) {
    // The file a link names is kept aside beside itself; the link stays for the next write.
    const std::filesystem::path path = JsonFileDetail::FinalTarget(link_or_file);
    const std::filesystem::path target = InvalidPath(path);
    std::string error;
    if (copy) {
        const Common::FS::FileContents read = Common::FS::ReadRegularFile(path, MaxFileBytes);
        if (!read) {
            error = read.error.Text();
        } else {
            const WriteResult written = WriteDurably(target, read.bytes, mode);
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

WriteResult WriteDurably(const std::filesystem::path& link_or_file, std::string_view text,
                         unsigned mode) {
    // The rename replaces the file a link names, so the link itself stays.
    const std::filesystem::path path = JsonFileDetail::FinalTarget(link_or_file);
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
    if (!Common::FS::WriteAll(fd, text)) {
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

void SyncFolder(const std::filesystem::path& folder) {
    JsonFileDetail::SyncFolder(folder);
}

} // namespace Core::JsonFile
