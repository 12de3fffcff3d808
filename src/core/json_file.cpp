/*
 * Reads JSON settings files, puts broken ones aside under a numbered ".invalid" name and writes
 * new content in their place. A save calls ReadForSave, merges into the document it returns, then
 * calls FinishSave; the `dropped` text carries the verdict on the old file from the first to the
 * second. The functions here do not take ConfigJsonMutex themselves, so a writer of config.json
 * holds it across both calls. KeepInvalid adds to a list with its own lock, which TakeKeptFiles
 * empties.
 */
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

// The document builder with a bound on the nesting: copying, merging and writing a document
// recurse once per level, so a file nested thousands deep would overflow the stack or take
// quadratic time in the indented output. The parser itself keeps its own stack.
class BoundedDomBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
    // With `true` the base throws on a syntax error, and Read catches that for its message. A
    // refused level instead ends the parse with a plain false.
    explicit BoundedDomBuilder(nlohmann::json& root) : Base(root, true) {}

    // Enter runs first, so a refused level never reaches the base; returning false stops the
    // parser at once.
    bool start_object(std::size_t elements) {
        return Enter() && Base::start_object(elements);
    }
    // The parser reports an end only for a start that was accepted, so `depth` cannot drop below
    // zero and wrap.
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

    // Lets Read tell a file that is too deep from one that cannot be parsed, since both end the
    // parse.
    bool too_deep = false;

private:
    // `depth` counts the levels already open. With a limit of 64, the 64th nested container finds
    // 63 and is let in; the 65th finds 64 and is refused.
    bool Enter() {
        if (depth >= MaxNestingDepth) {
            too_deep = true;
            return false;
        }
        ++depth;
        return true;
    }

    // Objects and arrays share this count, so mixing them gains no extra levels.
    std::size_t depth = 0;
};

// The name of the series that begins with `first`.
std::filesystem::path KeptName(const std::filesystem::path& first, int number) {
    std::filesystem::path name = first;
    // Number 0 is the bare name: "a.json.invalid" comes first, then "a.json.invalid.1". `+=`
    // extends the file name, where `/=` would add a folder level.
    if (number > 0) {
        name += "." + std::to_string(number);
    }
    return name;
}

// Whether the last copy of the series holds exactly `bytes`.
bool KeptAlready(const std::filesystem::path& first, std::string_view bytes,
                 std::filesystem::path& where) {
    // Counts down, so the highest number present is the one compared. With ".invalid" and
    // ".invalid.1" there, only ".invalid.1" is read, and an equal ".invalid" does not count.
    for (int number = MaxKeptCopies - 1; number >= 0; --number) {
        const std::filesystem::path name = KeptName(first, number);
        std::error_code ec;
        // The link itself is looked at, so a link whose target is gone still counts as an entry of
        // the series.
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
    // The rename itself finds out whether a name is taken. Only EEXIST leads on to the next
    // number; another error would not be cured by a different name, so it ends the search.
    for (int number = 0; number < MaxKeptCopies; ++number) {
        const std::filesystem::path target = KeptName(first, number);
        const int failed = Common::FS::RenameNoReplace(from, target);
        if (failed == 0) {
            Common::FS::SyncFolder(target.parent_path());
            return target;
        }
        if (failed != EEXIST) {
            error = ErrnoText(failed);
            return std::nullopt;
        }
    }
    error = fmt::format("{} kept copies are there already", MaxKeptCopies);
    return std::nullopt;
}

// Guards `kept_files` alone. It is separate from ConfigJsonMutex, so KeepInvalid can be called by
// a writer that holds that one.
std::mutex kept_mutex;
std::vector<KeptFile> kept_files;

} // namespace JsonFileDetail

std::mutex& ConfigJsonMutex() {
    // Made on the first call, which the language keeps to one thread. It is not recursive: a
    // holder must not call anything that locks it again.
    static std::mutex mutex;
    return mutex;
}

std::string ErrorText(const std::exception& e) {
    std::string text = e.what();
    // Cuts from the marker to the end of the message, so "invalid literal; last read: 'abc'"
    // becomes "invalid literal". A text without the marker is returned whole.
    if (const auto pos = text.find("; last read:"); pos != std::string::npos) {
        text.erase(pos);
    }
    return text;
}

ReadResult Read(const std::filesystem::path& path) {
    ReadResult result;
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    // A missing file may be reported through `ec` as well, so that one error passes on to the
    // Missing case. Others must not look like Missing, or a save would go ahead over a file it
    // could not examine.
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
        // The two are kept apart because ReadForSave gives up on an Unreadable file but lets a
        // TooLarge one be moved aside and replaced.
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
            // Drops the part built before the parse stopped, so a save that goes on merges into
            // null and not into half a file.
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
    // Any status other than TooLarge gets this wording, so call it only for a file that was
    // refused for its content.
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
    const std::filesystem::path path = Common::FS::LinkTarget(link_or_file);
    std::string error;
    std::optional<std::filesystem::path> kept;
    if (copy) {
        const Common::FS::FileContents read = Common::FS::ReadRegularFile(path, MaxFileBytes);
        // The copy is staged as "<name>.invalid.new" and renamed once written, so a name of the
        // kept series never holds half a copy.
        std::filesystem::path temp = InvalidPath(path);
        temp += ".new";
        std::filesystem::path already;
        if (!read) {
            error = read.error.Text();
        } else if (JsonFileDetail::KeptAlready(InvalidPath(path), read.bytes, already)) {
            // A file left as it was is refused again at every start; one copy of it is enough.
            LOG_WARNING(Config, "{} is kept as {} already: {}", path.string(), already.string(),
                        reason);
            // Returns before the list below is touched, so TakeKeptFiles does not report the same
            // content again.
            return true;
        } else if (const Common::FS::WriteError staged =
                       Common::FS::StageFile(temp, read.bytes, mode);
                   staged.Failed()) {
            error = staged.TextFor(temp);
        } else {
            kept = JsonFileDetail::RenameToFreeName(temp, InvalidPath(path), error);
            // The staged copy found no name, so it is removed instead of being left beside the
            // file.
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
    // Records the path the caller gave, which may be a link, while `kept` lies beside the file the
    // link names.
    JsonFileDetail::kept_files.push_back({link_or_file, *kept});
    return true;
}

std::vector<KeptFile> TakeKeptFiles() {
    std::scoped_lock lock{JsonFileDetail::kept_mutex};
    // Taking and emptying happen under one lock, so a file kept meanwhile lands in this result or
    // the next, never in both.
    return std::exchange(JsonFileDetail::kept_files, {});
}

Common::FS::WriteError WriteDurably(const std::filesystem::path& link_or_file,
                                    std::string_view text, unsigned mode) {
    return Common::FS::WriteDurably(
        link_or_file, text,
        {.staging = Common::FS::StagingName::New, .follow_links = true, .permissions = mode});
}

bool ReadOnlyByPlayer(const std::filesystem::path& path) {
    struct stat status {};
    // Goes by the mode bits, not by whether this process could write: 0444 counts as locked even
    // for root, 0644 and 0464 do not. A missing file gives false, so a first save can create it.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0) {
        return false;
    }
    // A player who locks the file wants it kept as it is, not replaced by a writable copy.
    LOG_ERROR(Config, "{} is read-only: it is left as it is, changes last until the program ends",
              path.string());
    return true;
}

// `dropped` is set here but never cleared, and FinishSave moves the file aside whenever it is not
// empty, so pass an empty string. For a Missing, Invalid or TooLarge file the returned document is
// null.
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
        // The caller must end its save here; writing on would replace content that was never seen.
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
    // The old file has to leave before the write, which would replace it. If it cannot be kept,
    // nothing is written and it stays in place. If the write fails after the move, its content
    // remains under the kept name.
    if (!dropped.empty() && !KeepInvalid(path, dropped, false, mode)) {
        LOG_ERROR(Config, fmt::runtime(lines.not_replaced), path.string());
        return false;
    }
    const Common::FS::WriteError written = WriteDurably(path, text, mode);
    if (written.failure == Common::FS::WriteFailure::CannotCreate) {
        LOG_ERROR(Config, fmt::runtime(lines.not_opened), path.string());
        return false;
    }
    if (written.Failed()) {
        LOG_ERROR(Config, fmt::runtime(lines.failed), written.TextFor(path));
        return false;
    }
    return true;
}

} // namespace Core::JsonFile
