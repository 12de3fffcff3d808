/*
 * Decides whether a path is a game dump and searches a folder tree for one by name. The search
 * puts the same test to the folder itself, then to the named folder and archive directly in it,
 * and only then calls itself on the subfolders with one level less. File system errors count as no
 * match.
 */
#include "core/file_sys/game_dump.h"

#include <system_error>

#include "core/file_sys/game_file.h"

namespace Common::FS {

std::optional<std::filesystem::path> IsGameFolder(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        const std::filesystem::path eboot = path / "eboot.bin";
        if (std::filesystem::exists(path / "sce_sys" / "param.sfo", ec) &&
            std::filesystem::exists(eboot, ec)) {
            return eboot;
        }
        return std::nullopt;
    }
    // An archive counts once its param.sfo can be read; unlike for a folder, "eboot.bin" is not
    // looked for.
    if (Core::FileSys::IsZarFile(path) &&
        Core::FileSys::ReadGameFile(path, "sce_sys/param.sfo").has_value()) {
        return path;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> FindGameFolder(const std::filesystem::path& dir,
                                                    const std::string& name, int depth) {
    // A name is one path component; anything else would search outside `dir`.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return std::nullopt;
    }
    if (auto found = IsGameFolder(dir)) {
        // "games/Quillon/" names the folder "Quillon" as well.
        const std::filesystem::path last =
            dir.has_filename() ? dir.filename() : dir.parent_path().filename();
        if (last == name) {
            return found;
        }
        return std::nullopt;
    }
    if (auto found = IsGameFolder(dir / name)) {
        return found;
    }
    if (auto found = IsGameFolder(dir / (name + ".zar"))) {
        return found;
    }
    // With depth 1, "games" finds "games/a/Quillon" but not "games/a/b/Quillon": "a" is searched
    // with depth 0 and stops here.
    if (depth <= 0) {
        return std::nullopt;
    }
    std::error_code ec;
    std::filesystem::directory_iterator it{dir, ec};
    // Links to folders are followed, so it is the falling depth that ends a cycle.
    for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code status_ec;
        if (!it->is_directory(status_ec) || status_ec) {
            continue;
        }
        if (auto found = FindGameFolder(it->path(), name, depth - 1)) {
            return found;
        }
    }
    return std::nullopt;
}

} // namespace Common::FS
