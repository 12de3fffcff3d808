#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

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

// Renames without ever replacing what is at `to`; false with errno EEXIST when something is.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without the flag: a new hard link refuses an existing name as well.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

// The name of the series that begins with `first`.
std::filesystem::path KeptName(const std::filesystem::path& first, int number) {
    std::filesystem::path name = first;
    if (number > 0) {
        name += "." + std::to_string(number);
    }
    return name;
}

// Whether the last copy of the series holds exactly `bytes`.
bool KeptAlready(const std::filesystem::path& first, std::string_view bytes,
                 std::filesystem::path& where) {
    for (int number = MaxKeptCopies - 1; number >= 0; --number) {
        const std::filesystem::path name = KeptName(first, number);
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(name, ec))) {
            continue;
        }
        const Common::FS::FileContents kept = Common::FS::ReadRegularFile(name, MaxFileBytes);
        where = name;
        return kept && kept.bytes == bytes;
    }
    return false;
}

// Moves `from` to `first`, or to "<first>.1", "<first>.2" ... when that is taken.
std::optional<std::filesystem::path> RenameToFreeName(const std::filesystem::path& from,
                                                      const std::filesystem::path& first,
                                                      std::string& error) {
    for (int number = 0; number < MaxKeptCopies; ++number) {
        const std::filesystem::path target = KeptName(first, number);
        if (RenameNoReplace(from, target)) {
            SyncFolder(target.parent_path());
            return target;
        }
        if (errno != EEXIST) {
            error = ErrnoText(errno);
            return std::nullopt;
        }
    }
    error = fmt::format("{} kept copies are there already", MaxKeptCopies);
    return std::nullopt;
}

// Creates `temp` exclusively with `mode`, writes `text` and flushes it; on failure nothing of
// it is left.
WriteResult WriteFresh(const std::filesystem::path& temp, std::string_view text, unsigned mode) {
    // A leftover from an interrupted run may carry other permissions: start from nothing.
    ::unlink(temp.c_str());
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        return {WriteStatus::OpenFailed, ErrnoText(errno)};
    }
    std::string error;
    if (!Common::FS::WriteAll(fd, text)) {
        error = "writing " + temp.string() + ": " + ErrnoText(errno);
    } else if (::fsync(fd) != 0) {
        error = "flushing " + temp.string() + ": " + ErrnoText(errno);
    }
    if (::close(fd) != 0 && error.empty()) {
        error = "closing " + temp.string() + ": " + ErrnoText(errno);
    }
    if (!error.empty()) {
        ::unlink(temp.c_str());
        return {WriteStatus::Failed, std::move(error)};
    }
    return {};
}

std::mutex kept_mutex;
std::vector<KeptFile> kept_files;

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

std::optional<std::filesystem::path> MoveAside(const std::filesystem::path& path,
                                               std::string& error) {
    return JsonFileDetail::RenameToFreeName(path, InvalidPath(path), error);
}

bool KeepInvalid(const std::filesystem::path& link_or_file, std::string_view reason, bool copy,
                 unsigned mode) {
    // The file a link names is kept aside beside itself; the link stays for the next write.
    const std::filesystem::path path = JsonFileDetail::FinalTarget(link_or_file);
    std::string error;
    std::optional<std::filesystem::path> kept;
    if (copy) {
        const Common::FS::FileContents read = Common::FS::ReadRegularFile(path, MaxFileBytes);
        std::filesystem::path temp = InvalidPath(path);
        temp += ".new";
        std::filesystem::path already;
        if (!read) {
            error = read.error.Text();
        } else if (JsonFileDetail::KeptAlready(InvalidPath(path), read.bytes, already)) {
            // A file left as it was is refused again at every start; one copy of it is enough.
            LOG_WARNING(Config, "{} is kept as {} already: {}", path.string(), already.string(),
                        reason);
            return true;
        } else if (const WriteResult written = JsonFileDetail::WriteFresh(temp, read.bytes, mode);
                   written.status != WriteStatus::Ok) {
            error = written.error.empty() ? "cannot create the file" : written.error;
        } else {
            kept = JsonFileDetail::RenameToFreeName(temp, InvalidPath(path), error);
            if (!kept) {
                ::unlink(temp.c_str());
            }
        }
    } else {
        kept = MoveAside(path, error);
    }
    if (!kept) {
        LOG_ERROR(Config, "Could not keep {} as {} ({}): {}", path.string(),
                  InvalidPath(path).string(), reason, error);
        return false;
    }
    LOG_ERROR(Config, "Kept {} as {}: {}", path.string(), kept->string(), reason);
    std::scoped_lock lock{JsonFileDetail::kept_mutex};
    JsonFileDetail::kept_files.push_back({link_or_file, *kept});
    return true;
}

std::vector<KeptFile> TakeKeptFiles() {
    std::scoped_lock lock{JsonFileDetail::kept_mutex};
    return std::exchange(JsonFileDetail::kept_files, {});
}

WriteResult WriteDurably(const std::filesystem::path& link_or_file, std::string_view text,
                         unsigned mode) {
    // The rename replaces the file a link names, so the link itself stays.
    const std::filesystem::path path = JsonFileDetail::FinalTarget(link_or_file);
    std::filesystem::path temp = path;
    temp += ".new";
    WriteResult written = JsonFileDetail::WriteFresh(temp, text, mode);
    if (written.status != WriteStatus::Ok) {
        return written;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        std::string error = "replacing " + path.string() + ": " + JsonFileDetail::ErrnoText(errno);
        ::unlink(temp.c_str());
        return {WriteStatus::Failed, std::move(error)};
    }
    JsonFileDetail::SyncFolder(path.parent_path());
    return {};
}

bool ReadOnlyByPlayer(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0) {
        return false;
    }
    // A player who locks the file wants it kept as it is, not replaced by a writable copy.
    LOG_ERROR(Config, "{} is read-only: it is left as it is, changes last until the program ends",
              path.string());
    return true;
}

WriteResult CreateDurably(const std::filesystem::path& path, std::string_view bytes,
                          unsigned mode) {
    std::filesystem::path temp = path;
    temp += ".new";
    WriteResult written = JsonFileDetail::WriteFresh(temp, bytes, mode);
    if (written.status != WriteStatus::Ok) {
        return written;
    }
    if (!JsonFileDetail::RenameNoReplace(temp, path)) {
        const int error = errno;
        ::unlink(temp.c_str());
        if (error == EEXIST) {
            return {WriteStatus::Taken, path.string() + " is there already"};
        }
        return {WriteStatus::Failed,
                "naming " + path.string() + ": " + JsonFileDetail::ErrnoText(error)};
    }
    JsonFileDetail::SyncFolder(path.parent_path());
    return {};
}

void SyncFolder(const std::filesystem::path& folder) {
    JsonFileDetail::SyncFolder(folder);
}

std::optional<ReadResult> ReadForSave(const std::filesystem::path& path, const SaveLines& lines,
                                      std::string& dropped) {
    ReadResult existing = Read(path);
    switch (existing.status) {
    case ReadStatus::Missing:
    case ReadStatus::Ok:
        break;
    case ReadStatus::Unreadable:
        // The lines were checked against a text where the writer wrote them.
        LOG_ERROR(Config, fmt::runtime(lines.unreadable), path.string(), existing.error);
        return std::nullopt;
    case ReadStatus::Invalid:
    case ReadStatus::TooLarge:
        dropped = WhyKeptAside(existing);
        break;
    }
    return existing;
}

bool FinishSave(const std::filesystem::path& path, const SaveLines& lines,
                const std::string& dropped, std::string_view text, unsigned mode) {
    if (!dropped.empty() && !KeepInvalid(path, dropped, false, mode)) {
        LOG_ERROR(Config, fmt::runtime(lines.not_replaced), path.string());
        return false;
    }
    const WriteResult written = WriteDurably(path, text, mode);
    if (written.status == WriteStatus::OpenFailed) {
        LOG_ERROR(Config, fmt::runtime(lines.not_opened), path.string());
        return false;
    }
    if (written.status != WriteStatus::Ok) {
        LOG_ERROR(Config, fmt::runtime(lines.failed), written.error);
        return false;
    }
    return true;
}

} // namespace Core::JsonFile
