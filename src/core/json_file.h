// Reading and replacing the JSON files of the user root (config.json, users.json): the
// process-wide lock that every read-merge-write of config.json holds, keeping an unreadable
// file aside instead of overwriting it, and durable replacement through "<name>.new".
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "common/io_file.h"

namespace Core::JsonFile {

// Held by every writer of config.json (the settings store and the port settings) from reading
// the file to replacing it, so no writer loses another's members.
std::mutex& ConfigJsonMutex();

enum class ReadStatus {
    Ok,         // `document` holds the file's first JSON value
    Missing,    // nothing at the path
    Unreadable, // something is there but cannot be read
    Invalid,    // read, but not JSON
    TooLarge,   // more than MaxFileBytes: no settings file, kept aside as a broken one is
};

struct ReadResult {
    ReadStatus status = ReadStatus::Missing;
    nlohmann::json document;
    std::string error; // why it is Unreadable, Invalid or TooLarge
};

// A settings file holds a few KiB; one of several GiB would be read whole into memory.
constexpr std::uint64_t MaxFileBytes = 4ull << 20;

// Settings files nest a few levels; deeper files are refused as Invalid.
constexpr std::size_t MaxNestingDepth = 64;

// Parses the first JSON value of the file (text after it is not examined; no comments).
ReadResult Read(const std::filesystem::path& path);

// The error text of a JSON exception without the parser's "last read" excerpt, which could
// quote a secret from the file.
std::string ErrorText(const std::exception& e);

// The reason KeepInvalid logs for a file read as Invalid or TooLarge.
std::string WhyKeptAside(const ReadResult& result);

// "<name>.invalid" beside `path`.
std::filesystem::path InvalidPath(const std::filesystem::path& path);

// Kept copies of one file are never replaced: the first is "<name>.invalid", later ones
// "<name>.invalid.1" up to "<name>.invalid.<MaxKeptCopies - 1>".
constexpr int MaxKeptCopies = 100;

// Moves the entry at `path` to the first free name of that series; never replaces an entry.
// The name it took; nothing, with the reason in `error`, when every name is taken or the move
// failed.
std::optional<std::filesystem::path> MoveAside(const std::filesystem::path& path,
                                               std::string& error);

// Moves the file aside (`copy` false) or copies it there with `mode` (`copy` true), under the
// first free name of the series above, and logs one Error line with `reason`; a copy that the
// last kept one already holds is not made again. False when that failed (also logged). A
// symbolic link at `path` is followed: the file it names is kept beside itself.
bool KeepInvalid(const std::filesystem::path& path, std::string_view reason, bool copy,
                 unsigned mode);

struct KeptFile {
    std::filesystem::path file; // the file that could not be used
    std::filesystem::path kept; // where its content is now
};

// The files KeepInvalid kept since the last call, in order; each is handed out once.
std::vector<KeptFile> TakeKeptFiles();

// Writes `text` durably as the file at `path` the way the user root's files are written: through
// a fresh "<name>.new" created with `mode` (a leftover one removed first), and a symbolic link at
// `path` followed, so the link stays.
Common::FS::WriteError WriteDurably(const std::filesystem::path& link_or_file,
                                    std::string_view text, unsigned mode);

// Whether the player made the file at `path` read-only: a regular file (a link followed) that
// nobody may write. Its writers then leave it as it is, and this logs that they do.
bool ReadOnlyByPlayer(const std::filesystem::path& path);

// The lines of one file's saves, whole where its writer writes them.
struct SaveLines {
    fmt::format_string<std::string> failed;                  // the reason
    fmt::format_string<std::string, std::string> unreadable; // the path, the reason
    fmt::format_string<std::string> not_replaced;            // the path
    fmt::format_string<std::string> not_opened;              // the path
};

// The file at `path` a save merges into: nothing, logged, when something is there that cannot be
// read. For a file read as Invalid or TooLarge, `dropped` says why it is kept aside.
std::optional<ReadResult> ReadForSave(const std::filesystem::path& path, const SaveLines& lines,
                                      std::string& dropped);

// The end of a save: the file's old content kept aside when `dropped` says why it cannot stay,
// then `text` written durably with `mode`. False, logged, when either fails.
bool FinishSave(const std::filesystem::path& path, const SaveLines& lines,
                const std::string& dropped, std::string_view text, unsigned mode);

} // namespace Core::JsonFile
