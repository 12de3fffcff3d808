/*
 * Reads one whole file out of a game dump without mounting it. The inner path is cleaned first,
 * then the kind of dump picks the archive or the folder reader, and both give nothing on failure.
 * No state is kept, so an archive is opened again for each read.
 */
#include "core/file_sys/game_file.h"

#include <exception>
#include <string>
#include <system_error>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "core/file_sys/file.h"
#include "core/file_sys/zar_backend.h"

namespace Core::FileSys {

namespace {

// "/a//b/./c" -> "a/b/c"; nothing for an empty path or one that climbs out with "..".
std::optional<std::string> GameFileInnerPath(std::string_view inner_path) {
    while (!inner_path.empty() && inner_path.front() == '/') {
        inner_path.remove_prefix(1);
    }
    std::optional<std::string> result = CleanRelativePath(inner_path);
    // An empty result, as from "/", would name the dump itself and not a file in it.
    if (!result || result->empty()) {
        return std::nullopt;
    }
    return result;
}

// Through the archive back end, so the archive passes the same checks as a mounted one.
std::optional<std::vector<std::uint8_t>> ReadFromArchive(const std::filesystem::path& archive,
                                                         const std::string& inner_path) {
    const auto backend = ZArchiveBackend::Open(archive);
    if (!backend) {
        return std::nullopt;
    }
    return backend->ReadWholeFile(inner_path);
}

std::optional<std::vector<std::uint8_t>> ReadFromFolder(const std::filesystem::path& folder,
                                                        const std::string& inner_path) {
    const std::filesystem::path file_path = folder / inner_path;
    const Common::FS::FileContents read = Common::FS::ReadRegularFile(file_path, MaxWholeFileBytes);
    if (!read) {
        // Callers may simply be asking whether the file is there, so a missing one is no error
        // worth logging; other failures are.
        if (read.error.failure != Common::FS::FileFailure::Missing &&
            read.error.failure != Common::FS::FileFailure::NotRegular) {
            LOG_ERROR(Core, "Cannot read the game file {}: {}",
                      Common::FS::PathToUtf8String(file_path), read.error.Text());
        }
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(read.bytes.begin(), read.bytes.end());
}

} // namespace

bool IsZarFile(const std::filesystem::path& path) {
    std::error_code ec;
    // The comparison is case-sensitive, and a folder called "x.zar" is not an archive.
    return path.extension() == ".zar" && std::filesystem::is_regular_file(path, ec);
}

std::optional<std::vector<std::uint8_t>> ReadGameFile(const std::filesystem::path& dump,
                                                      std::string_view inner_path) {
    const std::optional<std::string> inner = GameFileInnerPath(inner_path);
    if (!inner) {
        return std::nullopt;
    }
    if (IsZarFile(dump)) {
        return ReadFromArchive(dump, *inner);
    }
    std::error_code ec;
    // An existing folder wins: the archive beside it is not tried, even when the folder lacks the
    // file.
    if (!std::filesystem::is_directory(dump, ec)) {
        std::filesystem::path archive = dump;
        // Appending keeps dots in the name: "Game-1.02" becomes "Game-1.02.zar", where replacing
        // the extension would give "Game-1.zar".
        archive += ".zar";
        if (IsZarFile(archive)) {
            return ReadFromArchive(archive, *inner);
        }
    }
    return ReadFromFolder(dump, *inner);
}

} // namespace Core::FileSys
